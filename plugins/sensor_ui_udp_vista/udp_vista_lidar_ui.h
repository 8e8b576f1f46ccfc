#pragma once
// Edit form of a UDP Vista sensor's network settings and frame rate; filled and read by the plug-in.
#include <QWidget>

class Ui_UdpVistaLidarUI;
class QLineEdit;

class UdpVistaLidarUI : public QWidget {
  Q_OBJECT

 public:
  explicit UdpVistaLidarUI(QWidget* parent = nullptr);
  ~UdpVistaLidarUI() override;

  Ui_UdpVistaLidarUI& form() { return *ui; }
  // The four inputs in form order: own address, target, mask, frame rate.
  QLineEdit* input(int index) const;

  // Shows a message under the inputs and marks input `refused` (-1: none) for the style sheet.
  void showMessage(const QString& text, int refused);
  void clearMessage() { showMessage(QString(), -1); }

 private:
  Ui_UdpVistaLidarUI* ui;
};
