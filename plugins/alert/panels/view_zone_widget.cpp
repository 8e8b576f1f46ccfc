#include "plugins/alert/panels/view_zone_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QRegExp>
#include <QStyle>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/panels/pin_selector.h"
#include "plugins/alert/plugin_icons.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "ui_view_zone_widget.h"
#include "zone_detector/zone.h"

ViewZoneWidget::ViewZoneWidget(QWidget* parent, bool showPin, int pin, int pinCount, QString sensorType)
    : QWidget(parent), ui_(new Ui::view_zone_widget), sensor_type_(std::move(sensorType)) {
  ui_->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);  // the sheets colour the row by its "selected" property
  QComboBox* pins = ui_->zone_pin_comboBox;
  pin_selector::fill(pins, pinCount, pin, sensor_type_);
  connect(pins, &QComboBox::currentTextChanged, this, &ViewZoneWidget::pinSelected);
  pins->setVisible(showPin);
  ui_->zone_index->setVisible(!showPin);

  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this, &ViewZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

ViewZoneWidget::~ViewZoneWidget() { delete ui_; }

EditableButton* ViewZoneWidget::nameButton() const { return ui_->zone_name; }

QToolButton* ViewZoneWidget::deleteButton() const { return ui_->delete_zone; }

QToolButton* ViewZoneWidget::typeButton() const { return ui_->zone_type; }

QComboBox* ViewZoneWidget::pinSelector() const { return ui_->zone_pin_comboBox; }

QLabel* ViewZoneWidget::indexLabel() const { return ui_->zone_index; }

QSpacerItem* ViewZoneWidget::leadingSpacer() const { return ui_->horizontalSpacer; }

void ViewZoneWidget::setZoneNameChecker(std::function<bool(QString const&, QString&)> const& checker) {
  ui_->zone_name->setTextChecker([checker](const QString& text, QString& error) {
    if (text.isEmpty()) error = QStringLiteral("Zone name must not be empty.");
    if (error.isEmpty() && QRegExp(QStringLiteral("^(?!\\s*$).+")).indexIn(text) < 0)
      error = QStringLiteral("Zone name must not be empty.");
    if (error.isEmpty() && checker) checker(text, error);
    return error.isEmpty();
  });
}

void ViewZoneWidget::setTextMaxLength(int length) { zone_list_rows::limitName(ui_->zone_name, length); }

void ViewZoneWidget::setSelectedZone(bool selected) {
  selected_ = selected;
  if (GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn()) {
    updateUI(true);
  } else {
    setStyleSheet(QString());
    style()->unpolish(this);
    style()->polish(this);
  }
}

void ViewZoneWidget::updateUI(bool dayLightModeOn) {
  ui_->delete_zone->setStyleSheet(plugin_icons::deleteButtonSheet(dayLightModeOn));
  const QString selector = QStringLiteral(
      "QWidget#view_zone_widget QPushButton,QWidget#view_zone_widget QLabel,QWidget#view_zone_widget QFrame,"
      "QWidget#view_zone_widget QToolButton,QWidget#view_zone_widget QLineEdit");
  QString block;
  if (dayLightModeOn)
    block = selected_ ? QStringLiteral("{background-color:#a3bdbc;color: rgba(0, 0, 0, 75%);}")
                      : QStringLiteral("{background-color:#d0e7e6;}");
  else
    block = selected_ ? QStringLiteral("{background-color:#0b2938;color: #cbd7dd;}")
                      : QStringLiteral("{background-color:#183646;}");
  setStyleSheet(selector + block);
}

void ViewZoneWidget::enterEvent(QEvent* event) {
  QWidget::enterEvent(event);
  if (isEnabled() && !drawing_lock_) ui_->delete_zone->show();
}

void ViewZoneWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (isEnabled()) ui_->delete_zone->hide();
}

void ViewZoneWidget::pinSelected(QString selectedText) { emit pinChanged(pin_selector::decode(selectedText)); }

QString ViewZoneWidget::kindText(const std::string& typeName) {
  using namespace solvane::filter::detection;
  if (typeName == Polygon::TYPE_NAME) return QStringLiteral("P");
  if (typeName == Sector::TYPE_NAME) return QStringLiteral("A");
  if (typeName == Rectangle::TYPE_NAME) return QStringLiteral("R");
  return {};
}

QString ViewZoneWidget::kindIcon(const QString& kindText) {
  if (kindText == QLatin1String("P")) return QStringLiteral("icon-zone-polygon.svg");
  if (kindText == QLatin1String("A")) return QStringLiteral("icon-zone-arc.svg");
  if (kindText == QLatin1String("R")) return QStringLiteral("icon-zone-rect.svg");
  return {};
}

void ViewZoneWidget::showRenameFailed(const QString& error) {
  alert_message_box::show(QStringLiteral("Zone rename failed"), error, {200, QMessageBox::Warning});
}
