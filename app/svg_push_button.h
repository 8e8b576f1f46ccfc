#pragma once
// A push button whose face is an SVG picture filling the whole button.
#include <QPushButton>
#include <QString>

class QSvgWidget;

class SVGPushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit SVGPushButton(QWidget* parent);
  ~SVGPushButton() override;

  // A picture that cannot be loaded leaves the face empty.
  void loadSvg(QString path);

  QSvgWidget* svgWidget() const { return svg; }

 private:
  QSvgWidget* svg;
};
