#pragma once
// Pop-up with the six axis views of a 3-D view; the owner connects the buttons.
#include <QDialog>

class QHBoxLayout;
class QToolButton;

namespace Ui {
class ControlViewDialog;
}

class ControlViewDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ControlViewDialog(QWidget* parent = nullptr);
  ~ControlViewDialog() override;

  QToolButton* getTopViewButton() const { return topViewButton; }
  QToolButton* getBottomViewButton() const { return bottomViewButton; }
  QToolButton* getLeftViewButton() const { return leftViewButton; }
  QToolButton* getRightViewButton() const { return rightViewButton; }
  QToolButton* getFrontViewButton() const { return frontViewButton; }
  QToolButton* getBackViewButton() const { return backViewButton; }

 public slots:
  // Opens the dialog beside the mouse cursor, or closes it when it is open.
  void showDialog();

 private:
  Ui::ControlViewDialog* ui;
  QHBoxLayout* layout = nullptr;
  QToolButton* topViewButton = nullptr;
  QToolButton* bottomViewButton = nullptr;
  QToolButton* leftViewButton = nullptr;
  QToolButton* rightViewButton = nullptr;
  QToolButton* frontViewButton = nullptr;
  QToolButton* backViewButton = nullptr;
};
