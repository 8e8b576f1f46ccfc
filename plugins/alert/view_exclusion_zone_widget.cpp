/*
 * Shows one exclusion zone as a row in the zone list. Unlike the evaluation row it holds the zone
 * itself and passes it in its signals, and it hides the index label. The type letter set in the
 * constructor is also the key by which updateUI picks the icon, so the letter has to be in place
 * before the first updateUI call.
 */
#include "plugins/alert/view_exclusion_zone_widget.h"

#include <QLabel>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "zone_detector/zone_3d_base.h"

ViewExclusionZoneWidget::ViewExclusionZoneWidget(QWidget* parent, Zone3dBasePtr const& zone, bool showPin, int pin,
                                                 int pinCount, QString sensorType)
    : ViewZoneWidget(parent, showPin, pin, pinCount, std::move(sensorType)), zone_(zone) {
  indexLabel()->hide();
  nameButton()->setText(QString::fromStdString(zone_ ? zone_->getName() : std::string()));
  setTextMaxLength(20);
  typeButton()->setText(kindText(zone_ && zone_->zone2d ? zone_->zone2d->type() : std::string()));
  deleteButton()->hide();
  connect(deleteButton(), &QToolButton::clicked, this, [this] { emit deleteZone(zone_); });
  connect(nameButton(), &EditableButton::clicked, this, [this] { emit selectActiveZone(zone_); });
  connect(nameButton(), &EditableButton::finishedEditing, this, [this](const QString& text) {
    if (!zone_) return;
    // The name is stored on the outline, before the signal, so directly connected slots run after
    // the change.
    if (zone_->zone2d) zone_->zone2d->setName(text.toStdString());
    emit updateZoneName(zone_, text);
  });
  connect(nameButton(), &EditableButton::editingFailed, this,
          [](const QString& current, const QString& refused, const QString& error) {
            // A refused text equal to the current name means nothing was changed, so no message
            // appears.
            if (current != refused) showRenameFailed(error);
          });
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ViewExclusionZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

ViewExclusionZoneWidget::~ViewExclusionZoneWidget() { zone_.reset(); }

// Runs beside the base slot of the same name, which is not virtual and is connected separately.
// The icon follows the button's letter: "A" in day mode gives
// ":/icons/day_light_mode_on/icon-zone-arc.svg".
void ViewExclusionZoneWidget::updateUI(bool dayLightModeOn) {
  static const char* const names[] = {"icon-zone-polygon.svg", "icon-zone-arc.svg", "icon-zone-rect.svg"};
  const QString kind = typeButton()->text();
  const int i = kind == QLatin1String("P") ? 0 : kind == QLatin1String("A") ? 1 : kind == QLatin1String("R") ? 2 : -1;
  // An outline of another kind has no letter, and its button keeps the icon it has.
  if (i < 0) return;
  typeButton()->setIcon(
      QIcon((dayLightModeOn ? QStringLiteral(":/icons/day_light_mode_on/") : QStringLiteral(":/icons/")) +
            QLatin1String(names[i])));
}
