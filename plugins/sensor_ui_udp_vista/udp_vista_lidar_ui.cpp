/*
 * Maps indexes 0 to 3 onto the form's inputs and shows a message with at most one input marked as
 * refused.
 */
#include "plugins/sensor_ui_udp_vista/udp_vista_lidar_ui.h"

#include <QStyle>

#include "ui_udp_vista_lidar_ui.h"

UdpVistaLidarUI::UdpVistaLidarUI(QWidget* parent) : QWidget(parent), ui(new Ui_UdpVistaLidarUI) {
  ui->setupUi(this);
}

UdpVistaLidarUI::~UdpVistaLidarUI() { delete ui; }

QLineEdit* UdpVistaLidarUI::input(int index) const {
  QLineEdit* const inputs[] = {ui->lidar_ip_input, ui->destination_ip_input, ui->subnet_mask_input,
                               ui->frame_rate_input};
  // Null for -1 lets showMessage() leave the focus alone when no input is refused.
  return index >= 0 && index < 4 ? inputs[index] : nullptr;
}

void UdpVistaLidarUI::showMessage(const QString& text, int refused) {
  ui->config_message_label->setText(text);
  ui->config_message_label->setProperty("refused", refused >= 0);
  // Every input is set, so an older mark goes away: refusing 2 and then 0 sets input 2 back to
  // false.
  for (int i = 0; i < 4; ++i) {
    QLineEdit* e = input(i);
    e->setProperty("refused", i == refused);
    // A dynamic property takes effect in the style sheet only after a new polish.
    e->style()->unpolish(e);
    e->style()->polish(e);
  }
  ui->config_message_label->style()->unpolish(ui->config_message_label);
  ui->config_message_label->style()->polish(ui->config_message_label);
  if (QLineEdit* e = input(refused)) e->setFocus();
}
