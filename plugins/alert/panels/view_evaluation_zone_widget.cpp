/*
 * Binds a row of the zone list to one slot of an evaluation field. The constructor takes the name
 * and kind marker from the slot's outline, then turns the signals of the base row's buttons into
 * signals that carry the slot number. The handlers read index_ when they run, so they follow a
 * later setIndex.
 */
#include "plugins/alert/panels/view_evaluation_zone_widget.h"

#include <QLabel>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/plugin_icons.h"
#include "zone_detector/evaluation_field.h"

ViewEvaluationZoneWidget::ViewEvaluationZoneWidget(
    QWidget* parent, std::shared_ptr<solvane::filter::detection::EvaluationField> const& field, int index, bool showPin,
    int pin, int pinCount, QString sensorType)
    : ViewZoneWidget(parent, showPin, pin, pinCount, std::move(sensorType)), field_(field), index_(index) {
  indexLabel()->setText(QString::number(index));
  indexLabel()->setToolTip(QStringLiteral("Digital output %1").arg(index));
  const auto zone = field_ ? field_->getZone(std::size_t(index)) : nullptr;
  const auto& outline = zone ? zone->zone2d : nullptr;
  nameButton()->setText(outline ? QString::fromUtf8(outline->name().c_str()) : QString());
  setTextMaxLength(20);
  typeButton()->setText(kindText(outline ? outline->type() : std::string()));
  // Stays hidden until the base's enterEvent shows it under the pointer.
  deleteButton()->hide();
  connect(deleteButton(), &QToolButton::clicked, this, [this] { emit deleteZone(index_); });
  connect(nameButton(), &EditableButton::clicked, this, [this] { emit selectActiveZone(index_); });
  connect(nameButton(), &EditableButton::finishedEditing, this, [this](const QString& text) {
    if (!field_) return;
    field_->setZoneName(std::size_t(index_), text.toUtf8().toStdString());
    emit updateZoneName(index_, text);
  });
  connect(nameButton(), &EditableButton::editingFailed, this,
          [](const QString& current, const QString& refused, const QString& error) {
            // A checker such as uniqueInField also refuses the zone's own name, so an edit that
            // ends on the unchanged name raises no box.
            if (current != refused) showRenameFailed(error);
          });
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  // updateUI is not virtual: the base constructor connected its own version, which runs first on a
  // switch, and this one adds the icon.
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ViewEvaluationZoneWidget::updateUI);
  // Has to follow the setting of the type text, which updateUI reads to choose the icon.
  updateUI(global->isDayLightModeOn());
}

ViewEvaluationZoneWidget::~ViewEvaluationZoneWidget() { field_.reset(); }

// The style sheet draws the kind's picture from the button text in both themes; day-light mode also sets it
// as the icon.
void ViewEvaluationZoneWidget::updateUI(bool dayLightModeOn) {
  if (!dayLightModeOn) return;
  const QString icon = kindIcon(typeButton()->text());
  if (!icon.isEmpty()) typeButton()->setIcon(plugin_icons::icon(icon, true));
}
