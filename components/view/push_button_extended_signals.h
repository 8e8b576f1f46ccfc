#pragma once
// A push button that also reports double clicks.
#include <QPushButton>

class PushButtonExtendedSignals : public QPushButton {
  Q_OBJECT

 public:
  explicit PushButtonExtendedSignals(QWidget* parent = nullptr);

 signals:
  void doubleClicked();

 protected:
  // The second press of a double click is not handed on as a further press.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
