#include "plugins/sensor_ui_udp_vista/udp_vista_lidar_view.h"

#include <QStyle>

#include "ui_udp_vista_lidar_view.h"

UdpVistaLidarView::UdpVistaLidarView(QWidget* parent) : QWidget(parent), ui(new Ui_UdpVistaLidarView) {
  ui->setupUi(this);
}

UdpVistaLidarView::~UdpVistaLidarView() { delete ui; }

void UdpVistaLidarView::showStatus(const QString& text, bool notTaken) {
  QLabel* label = ui->config_status_label;
  label->setText(text);
  label->setToolTip(text);
  label->setProperty("refused", notTaken);
  // A dynamic property takes effect in the style sheet only after a new polish.
  label->style()->unpolish(label);
  label->style()->polish(label);
}
