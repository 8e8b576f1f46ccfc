#pragma once
// Read-only view of a UDP Vista sensor's addresses; its labels are filled by the plug-in.
#include <QWidget>

class Ui_UdpVistaLidarView;

class UdpVistaLidarView : public QWidget {
  Q_OBJECT

 public:
  explicit UdpVistaLidarView(QWidget* parent = nullptr);
  ~UdpVistaLidarView() override;

  Ui_UdpVistaLidarView& form() { return *ui; }

  // What became of the last write; `notTaken` marks it for the style sheet.
  void showStatus(const QString& text, bool notTaken);

 private:
  Ui_UdpVistaLidarView* ui;
};
