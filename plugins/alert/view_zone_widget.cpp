/*
 * Builds the common part of a zone row and keeps its colours in step with the day or dark mode and
 * with the selection. Derived rows fill the child widgets through the accessors and connect their
 * own signals. Hovering shows the delete button, and a pin choice leaves the row as a decoded
 * number. The style sheet built in updateUI depends on the selected_ flag, so the flag is set
 * before any restyling.
 */
#include "plugins/alert/view_zone_widget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRegExp>
#include <QStyle>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/pin_selector.h"
#include "zone_detector/zone.h"

ViewZoneWidget::ViewZoneWidget(QWidget* parent, bool showPin, int pin, int pinCount, QString sensorType)
    : QWidget(parent), sensor_type_(std::move(sensorType)) {
  // The selectors in updateUI match this object name; under another name the children would lose
  // their row colours.
  if (objectName().isEmpty()) setObjectName(QStringLiteral("view_zone_widget"));
  setMinimumHeight(34);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(10, 0, 3, 0);
  layout->setSpacing(0);
  type_button_ = new QToolButton(this);
  type_button_->setObjectName(QStringLiteral("zone_type"));
  type_button_->setFixedSize(34, 34);
  name_button_ = new EditableButton(this, QString());
  name_button_->setObjectName(QStringLiteral("zone_name"));
  delete_button_ = new QToolButton(this);
  delete_button_->setObjectName(QStringLiteral("delete_zone"));
  delete_button_->setFixedSize(34, 34);
  delete_button_->setToolTip(QStringLiteral("Delete zone"));
  pin_box_ = new QComboBox(this);
  pin_box_->setObjectName(QStringLiteral("zone_pin_comboBox"));
  index_label_ = new QLabel(QStringLiteral("0"), this);
  index_label_->setObjectName(QStringLiteral("zone_index"));
  layout->addWidget(type_button_, 0, 1);
  layout->addWidget(name_button_, 0, 2);
  layout->addWidget(delete_button_, 0, 3);
  layout->addWidget(pin_box_, 0, 4);
  layout->addWidget(index_label_, 0, 5);
  layout->setColumnStretch(2, 1);

  // The selector is filled before its signal is connected, so filling it does not emit pinChanged.
  pin_selector::fill(pin_box_, pinCount, pin);
  connect(pin_box_, &QComboBox::currentTextChanged, this, &ViewZoneWidget::pinSelected);
  pin_box_->setVisible(showPin);
  // The pin selector and the index label exclude each other at construction; a derived row may
  // still hide the label.
  index_label_->setVisible(!showPin);
  // For this sensor type the pin can be seen but not changed.
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) pin_box_->setEnabled(false);

  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this, &ViewZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

ViewZoneWidget::~ViewZoneWidget() = default;

// The checker is copied into the lambda, so the caller's object need not outlive this call.
void ViewZoneWidget::setZoneNameChecker(std::function<bool(QString const&, QString&)> const& checker) {
  name_button_->setTextChecker([checker](const QString& text, QString& error) {
    // The pattern needs at least one character that is not white space: "  " is refused, " a"
    // passes.
    if (text.isEmpty() || QRegExp(QStringLiteral("^(?!\\s*$).+")).indexIn(text) < 0) {
      error = QStringLiteral("Zone name must not be empty.");
      return false;
    }
    // Without a checker any name that is not blank is accepted.
    return checker ? checker(text, error) : true;
  });
}

void ViewZoneWidget::setTextMaxLength(int length) { name_button_->setMaxLength(length); }

// In day mode the sheet is rebuilt from selected_. In dark mode the row's own sheet is dropped and
// the widget polished again, because Qt does not evaluate property selectors anew when a property
// changes.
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
  const QString icons = dayLightModeOn ? QStringLiteral(":/icons/day_light_mode_on/") : QStringLiteral(":/icons/");
  // One arg() call fills both places, since it replaces every occurrence of the lowest numbered
  // marker.
  delete_button_->setStyleSheet(QStringLiteral("QToolButton{image:url(%1icon-delete.svg);padding: 4px;}"
                                               "QToolButton::hover{image:url(%1icon-delete-hover.svg);padding: 4px;}")
                                    .arg(icons));
  // The selectors form one comma-separated list, so the single block appended below applies to
  // each of them.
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
  if (isEnabled() && !drawing_lock_) delete_button_->show();
}

void ViewZoneWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The drawing lock is not asked here: a button already shown when the lock was set still
  // disappears when the pointer leaves.
  if (isEnabled()) delete_button_->hide();
}

void ViewZoneWidget::pinSelected(QString selectedText) { emit pinChanged(pin_selector::decode(selectedText)); }

// ViewExclusionZoneWidget::updateUI picks its icon by these letters, so a change here must be made
// there too.
QString ViewZoneWidget::kindText(const std::string& typeName) {
  using namespace solvane::filter::detection;
  if (typeName == Polygon::TYPE_NAME) return QStringLiteral("P");
  if (typeName == Sector::TYPE_NAME) return QStringLiteral("A");
  if (typeName == Rectangle::TYPE_NAME) return QStringLiteral("R");
  return {};
}

void ViewZoneWidget::showRenameFailed(const QString& error) {
  alert_message_box::show(QStringLiteral("Zone rename failed"), error, {200, QMessageBox::Warning});
}
