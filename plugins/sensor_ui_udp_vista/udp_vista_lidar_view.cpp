#include "plugins/sensor_ui_udp_vista/udp_vista_lidar_view.h"

#include "ui_udp_vista_lidar_view.h"

UdpVistaLidarView::UdpVistaLidarView(QWidget* parent) : QWidget(parent), ui(new Ui_UdpVistaLidarView) {
  ui->setupUi(this);
}

UdpVistaLidarView::~UdpVistaLidarView() { delete ui; }
