/*
 * Presents one exclusion zone as a list row without an index label. The constructor reads the name
 * and kind from the zone's outline and connects the base row's buttons to handlers that pass the
 * zone object on. Those handlers use zone_ as it is when they run, so after setZone the row speaks
 * for the new zone.
 */
#include "plugins/alert/panels/view_exclusion_zone_widget.h"

#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/plugin_icons.h"
#include "zone_detector/zone_3d_base.h"

ViewExclusionZoneWidget::ViewExclusionZoneWidget(QWidget* parent, Zone3dBasePtr const& zone, bool showPin, int pin,
                                                 int pinCount, QString sensorType)
    : ViewZoneWidget(parent, showPin, pin, pinCount, std::move(sensorType)), zone_(zone) {
  leadingSpacer()->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  indexLabel()->hide();
  // The conditional yields a temporary, which this const reference keeps alive to the end of the
  // constructor.
  const auto& outline = zone_ ? zone_->zone2d : nullptr;
  nameButton()->setText(outline ? QString::fromUtf8(outline->name().c_str()) : QString());
  setTextMaxLength(20);
  typeButton()->setText(kindText(outline ? outline->type() : std::string()));
  deleteButton()->hide();
  connect(deleteButton(), &QToolButton::clicked, this, [this] { emit deleteZone(zone_); });
  connect(nameButton(), &EditableButton::clicked, this, [this] { emit selectActiveZone(zone_); });
  connect(nameButton(), &EditableButton::finishedEditing, this, [this](const QString& text) {
    if (!zone_) return;
    // The outline gets the name before the signal goes out, so a receiver that reads the zone
    // finds the new one.
    if (zone_->zone2d) zone_->zone2d->setName(text.toUtf8().toStdString());
    emit updateZoneName(zone_, text);
  });
  connect(nameButton(), &EditableButton::editingFailed, this,
          [](const QString& current, const QString& refused, const QString& error) {
            if (current != refused) showRenameFailed(error);
          });
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ViewExclusionZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

ViewExclusionZoneWidget::~ViewExclusionZoneWidget() { zone_.reset(); }

void ViewExclusionZoneWidget::updateUI(bool dayLightModeOn) {
  // A Sector has the text "A" and so "icon-zone-arc.svg", taken from the folder of the given
  // theme; an empty text leaves the icon as it is.
  const QString icon = kindIcon(typeButton()->text());
  if (!icon.isEmpty()) typeButton()->setIcon(plugin_icons::icon(icon, dayLightModeOn));
}
