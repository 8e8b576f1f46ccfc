/*
 * Shows one slot of an evaluation field as a row in the zone list. The constructor looks the zone
 * up once to fill in the name and type letter, then connects the base row's buttons to signals
 * that carry the slot index. The row keeps the shared field and the index, not the zone, so a
 * rename goes through the field and is then announced.
 */
#include "plugins/alert/view_evaluation_zone_widget.h"

#include <QLabel>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "zone_detector/evaluation_field.h"

ViewEvaluationZoneWidget::ViewEvaluationZoneWidget(
    QWidget* parent, std::shared_ptr<solvane::filter::detection::EvaluationField> const& field, int index, bool showPin,
    int pin, int pinCount, QString sensorType)
    : ViewZoneWidget(parent, showPin, pin, pinCount, std::move(sensorType)), field_(field), index_(index) {
  indexLabel()->setText(QString::number(index));
  indexLabel()->setToolTip(QStringLiteral("Digital output %1").arg(index));
  // A null field or an empty slot gives a null zone; the row is still built, with an empty name.
  const auto zone = field_ ? field_->getZone(std::size_t(index)) : nullptr;
  nameButton()->setText(QString::fromStdString(zone ? zone->getName() : std::string()));
  setTextMaxLength(20);
  typeButton()->setText(kindText(zone && zone->zone2d ? zone->zone2d->type() : std::string()));
  deleteButton()->hide();
  connect(deleteButton(), &QToolButton::clicked, this, [this] { emit deleteZone(index_); });
  connect(nameButton(), &EditableButton::clicked, this, [this] { emit selectActiveZone(index_); });
  connect(nameButton(), &EditableButton::finishedEditing, this, [this](const QString& text) {
    if (!field_) return;
    // The field is renamed before the signal goes out, so a directly connected slot that reads the
    // field comes after the change.
    field_->setZoneName(std::size_t(index_), text.toStdString());
    emit updateZoneName(index_, text);
  });
  connect(nameButton(), &EditableButton::editingFailed, this,
          [](const QString& current, const QString& refused, const QString& error) {
            // The duplicate check also counts the zone's own name, so confirming an unchanged name
            // is refused too; that case gets no message.
            if (current != refused) showRenameFailed(error);
          });
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ViewEvaluationZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

ViewEvaluationZoneWidget::~ViewEvaluationZoneWidget() { field_.reset(); }

// Nothing to add here: the base slot is not virtual and has its own connection, so it still
// restyles the row.
void ViewEvaluationZoneWidget::updateUI(bool) {}
