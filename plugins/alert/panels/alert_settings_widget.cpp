/*
 * Passes changes of four form controls out as signals and lets slots set the same controls, so a
 * value set by code leaves the same way as one typed in. Qt emits these signals only when a
 * control's value really changes, so a receiver that sets the same value back starts no loop.
 */
#include "plugins/alert/panels/alert_settings_widget.h"

#include <QListView>

#include "plugins/alert/alert_constants.h"
#include "ui_alert_settings_widget.h"

AlertSettingsWidget::AlertSettingsWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::AlertSettingsWidget) {
  ui_->setupUi(this);
  ui_->output_CB->setView(new QListView(ui_->output_CB));
  connect(ui_->sensitivity_spin_box, QOverload<int>::of(&QSpinBox::valueChanged), this,
          [this](int value) { emit sensitivityValueChanged(value); });
  connect(ui_->debounce_spin_box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double value) { emit debounceTimeValueChanged(value); });
  connect(ui_->output_CB, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { emit triggerZoneValueChanged(text); });
  // A partly checked box counts as on too.
  connect(ui_->use_software_api_checkbox, &QCheckBox::stateChanged, this,
          [this](int state) { emit useSoftwareAPICommandChanged(state != Qt::Unchecked); });
}

AlertSettingsWidget::~AlertSettingsWidget() { delete ui_; }

void AlertSettingsWidget::changeTriggerZoneValue(QString value) {
  // findText gives -1 for a text not in the list. The present row is then kept, since
  // setCurrentIndex(-1) would clear the choice.
  const int row = ui_->output_CB->findText(value);
  if (row >= 0) ui_->output_CB->setCurrentIndex(row);
}

void AlertSettingsWidget::changeSensitivity(int sensitivity) { ui_->sensitivity_spin_box->setValue(sensitivity); }

void AlertSettingsWidget::changeDebounceTime(double time) { ui_->debounce_spin_box->setValue(time); }

void AlertSettingsWidget::changeUseSoftwareAPICommand(QString const& sensorType, bool use) {
  ui_->use_software_api_checkbox->setChecked(use);
  ui_->use_software_api_checkbox->setEnabled(sensorType != CREST_SPAN_PWR_SENSOR || !use);
}
