#include "plugins/alert/panels/view_zone_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QRegExp>
#include <QStyle>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/panels/pin_selector.h"
#include "plugins/alert/plugin_icons.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "ui_view_zone_widget.h"
#include "zone_detector/zone.h"

namespace {

const char* const ROW_PARTS[] = {"QPushButton", "QLabel", "QFrame", "QToolButton", "QLineEdit"};

// The colours of the row's parts in a theme and selection state.
QString rowBlock(bool dayLightModeOn, bool selected) {
  if (dayLightModeOn)
    return selected ? QStringLiteral("{background-color:#a3bdbc;color: rgba(0, 0, 0, 75%);}")
                    : QStringLiteral("{background-color:#d0e7e6;}");
  return selected ? QStringLiteral("{background-color:#0b2938;color: #cbd7dd;}")
                  : QStringLiteral("{background-color:#183646;}");
}

// The row's parts under a row selector.
QString rowSelector(const QString& row) {
  QStringList parts;
  for (const char* part : ROW_PARTS) parts << row + QLatin1Char(' ') + QLatin1String(part);
  return parts.join(QLatin1Char(','));
}

// The row's own sheet of one theme and selection state.
QString rowSheet(bool dayLightModeOn, bool selected) {
  return rowSelector(QStringLiteral("QWidget#view_zone_widget")) + rowBlock(dayLightModeOn, selected);
}

// The row's own sheet of one theme for both selection states, chosen by the row's `selected` property; the dark
// colours only while its `themed` property holds.
QString rowSheetBySelection(bool dayLightModeOn) {
  QString sheet;
  for (bool selected : {false, true})
    sheet += rowSelector(QStringLiteral("QWidget#view_zone_widget%1[selected=\"%2\"]")
                             .arg(dayLightModeOn ? QString() : QStringLiteral("[themed=\"true\"]"),
                                  selected ? QStringLiteral("true") : QStringLiteral("false"))) +
             rowBlock(dayLightModeOn, selected) + QLatin1Char('\n');
  return sheet;
}

}  // namespace

ViewZoneWidget::ViewZoneWidget(QWidget* parent, bool showPin, int pin, int pinCount, QString sensorType)
    : QWidget(parent), ui_(new Ui::view_zone_widget), sensor_type_(std::move(sensorType)) {
  ui_->setupUi(this);
  setAttribute(Qt::WA_StyledBackground);  // the sheets colour the row by its "selected" property
  QComboBox* pins = ui_->zone_pin_comboBox;
  pin_selector::fill(pins, pinCount, pin, sensor_type_);
  connect(pins, &QComboBox::currentTextChanged, this, &ViewZoneWidget::pinSelected);
  pins->setVisible(showPin);
  ui_->zone_index->setVisible(!showPin);
  // A rename refused with the edit going on says why at once; the box opens once the field's key is handled.
  connect(ui_->zone_name, &EditableButton::editingRefused, this,
          [](const QString&, const QString& error) { showRenameFailed(error); }, Qt::QueuedConnection);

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
    if (error.isEmpty()) zone_list_rows::nameFits(text, error);
    if (error.isEmpty() && checker) checker(text, error);
    return error.isEmpty();
  });
}

void ViewZoneWidget::setTextMaxLength(int length) { zone_list_rows::limitName(ui_->zone_name, length); }

void ViewZoneWidget::setSelectedZone(bool selected) {
  const bool day = GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn();
  if (StyleManager::applicationTheme().isEmpty()) {
    selected_ = selected;
    if (day) {
      updateUI(true);
    } else {
      setStyleSheet(QString());
      style()->unpolish(this);
      style()->polish(this);
    }
    return;
  }
  // In the dark theme a selection leaves the row to the plug-in's sheet, which colours it by `selected`.
  const bool themed = day;
  if (selected == selected_ && themed == themed_) return;
  selected_ = selected;
  themed_ = themed;
  restyleRow();
}

void ViewZoneWidget::restyleRow() {
  QList<QWidget*> widgets = findChildren<QWidget*>();
  widgets.prepend(this);
  for (QWidget* w : widgets) {
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
  update();
}

void ViewZoneWidget::updateUI(bool dayLightModeOn) {
  StyleManager::setSheet(ui_->delete_zone, plugin_icons::deleteButtonSheets(dayLightModeOn));
  if (StyleManager::applicationTheme().isEmpty()) {
    setStyleSheet(rowSheet(dayLightModeOn, selected_));
    return;
  }
  // Both themes and selection states in one text, set once; a switch restyles the row by its properties.
  StyleManager::setSheet(this, StyleManager::forThemes(rowSheetBySelection(false), rowSheetBySelection(true),
                                                       dayLightModeOn));
  if (!themed_) {
    themed_ = true;
    if (!dayLightModeOn) restyleRow();  // the dark colours are the row's own again
  }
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
