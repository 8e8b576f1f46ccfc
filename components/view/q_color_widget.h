#pragma once
// Colour editor of the property window: a swatch, the colour's name in a text field and a chooser button.
#include <QColor>
#include <QWidget>

class QLineEdit;
class QPushButton;

class QColorWidget : public QWidget {
  Q_OBJECT

 public:
  explicit QColorWidget(QWidget* parent = nullptr);

  // Takes a valid colour that differs from the current one; false otherwise.
  bool set(const QColor& color);
  void setValue(const QColor& color);
  // A named colour as QColor::setNamedColor reads it; other texts change nothing.
  void setValue(const QString& text);
  QColor value() const { return color; }

 signals:
  void colorChanged(const QColor& color);

 public slots:
  void onChooseColor();
  void onText(const QString& text);
  void onTextDone();

 private:
  QPushButton* swatch;
  QLineEdit* text;
  QPushButton* chooser;
  QColor color;
};
