#pragma once
// The container that forms put in a toolbar for the camera buttons of a 3-D view.
#include <QFrame>

namespace Ui {
class ViewControlButtonFrame;
}

class ViewControlButtonFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ViewControlButtonFrame(QWidget* parent = nullptr);
  ~ViewControlButtonFrame() override;

 private:
  Ui::ViewControlButtonFrame* ui;
};
