/*
 * Shows one evaluation field with a slot-by-slot zone list, or an empty row that asks for a new
 * field. setField is the centre: the constructor, the action button and the selection methods go
 * through it, and it rebuilds the rows in a single pass. The action button's text, "A", "E" or
 * "C", records the row's state, and updateUI turns it into an icon. Row clicks leave as signals
 * with the field index added, while a rename of the field is written to the field object first. A
 * drawing flag shared by all instances holds back the delete button on hover.
 */
#include "plugins/alert/panels/evaluation_field_widget.h"

#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/plugin_icons.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "ui_evaluation_field_widget.h"

// One flag for the whole class: while a zone is drawn in one field, enterEvent keeps the delete
// button hidden in the rows of other fields too.
bool EvaluationFieldWidget::zone_drawing_ = false;

// updateUI has to come last, since it reads the action button's text and setField empties that
// button's style sheet.
EvaluationFieldWidget::EvaluationFieldWidget(QWidget* parent, std::shared_ptr<ZoneDetector> const& detector,
                                             std::shared_ptr<EvaluationField> const& field, int index,
                                             int selectedZone, bool expanded)
    : QWidget(parent),
      ui_(new Ui::evaluation_field_widget),
      detector_(detector),
      field_(field),
      field_index_(index),
      expanded_(expanded),
      selected_zone_(selectedZone) {
  ui_->setupUi(this);
  ui_->delete_field->hide();
  const std::size_t zoneSlots = detector_ ? detector_->getSettings().zonesPerEvaluationField : 0;
  // One entry per zone slot in each vector. Without a detector both are empty, and an expanded row
  // lists nothing.
  add_rows_.assign(zoneSlots, nullptr);
  zone_rows_.assign(zoneSlots, nullptr);
  if (field_) {
    setField(field_, expanded);
  } else {
    ui_->field_name->setText(QString());
    ui_->field_action->setText(QStringLiteral("A"));
    ui_->zones_list->hide();
  }
  // Three is a minimum width: index 5 shows as "101", index 9 as "1001".
  ui_->field_index->setText(QStringLiteral("%1").arg(index, 3, 2, QLatin1Char('0')));

  connect(ui_->field_action, &QToolButton::clicked, this, &EvaluationFieldWidget::fieldActionClicked);
  // A click on the name selects the field without opening or closing its list, unlike the action
  // button, which does both.
  connect(ui_->field_name, &EditableButton::clicked, this, [this] { emit selectEvaluationField(field_index_); });
  zone_list_rows::limitName(ui_->field_name, 20);
  // The default rule refuses only an empty name; the length check is added by
  // setEvaluationNameChecker itself.
  setEvaluationNameChecker([](QString const& text, QString& error) {
    if (!text.isEmpty()) return true;
    error = QStringLiteral("Empty text not valid!");
    return false;
  });
  // The new-field row has no object to rename, so its edits are dropped. Otherwise the name is
  // stored as UTF-8, the encoding getName reads back, and the signal follows the write so that
  // receivers already find the new name in the field.
  connect(ui_->field_name, &EditableButton::finishedEditing, this, [this](const QString& text) {
    if (!field_) return;
    field_->name = text.toUtf8().toStdString();
    emit fieldNameChanged(field_index_, text);
  });
  connect(ui_->field_name, &EditableButton::editingFailed, this,
          [](const QString& current, const QString& refused, const QString& error) {
            // If the refused text equals the current name, nothing would have changed, so no
            // message box appears.
            if (current != refused)
              alert_message_box::show(QStringLiteral("Evaluation Name Failed"), error, {200, QMessageBox::Warning});
          });
  // A rename refused with the edit going on says why at once; the box opens once the field's key is handled.
  connect(ui_->field_name, &EditableButton::editingRefused, this,
          [](const QString&, const QString& error) {
            alert_message_box::show(QStringLiteral("Evaluation Name Failed"), error, {200, QMessageBox::Warning});
          },
          Qt::QueuedConnection);
  connect(ui_->delete_field, &QToolButton::clicked, this, &EvaluationFieldWidget::confirmDelete);

  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &EvaluationFieldWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

EvaluationFieldWidget::~EvaluationFieldWidget() { delete ui_; }

// Puts the general length check in front of the given checker, which therefore sees only texts
// that fit. An empty std::function is allowed and accepts every text that passes the first check.
// The lambda holds its own copy, so the caller's object need not outlive the call.
void EvaluationFieldWidget::setEvaluationNameChecker(std::function<bool(QString const&, QString&)> const& checker) {
  ui_->field_name->setTextChecker([checker](QString const& text, QString& error) {
    if (!zone_list_rows::nameFits(text, error)) return false;
    return !checker || checker(text, error);
  });
}

QString EvaluationFieldWidget::getName() const {
  return field_ ? QString::fromUtf8(field_->name.c_str()) : QString();
}

// Rebuilds the whole list without slices. Expanded, each slot gets exactly one row: with four
// slots and zones in 0 and 2, zone rows stand at 0 and 2 and add rows at 1 and 3, in slot order.
// Collapsed, the old rows are removed and none are built.
void EvaluationFieldWidget::setField(std::shared_ptr<EvaluationField> const& field, bool expanded) {
  // Ends the drawing state for every row, not just this one, because the flag is static.
  zone_drawing_ = false;
  field_ = field;
  expanded_ = expanded;
  ui_->field_name->setText(getName());
  // The old rows must leave the layout before new ones are added, or both sets would show.
  zone_list_rows::clear(ui_->verticalLayout, add_rows_, zone_rows_, this);
  QToolButton* action = ui_->field_action;
  if (expanded_) {
    // updateUI looks up the icon by this text, so "E" and "C" must stay in step with the
    // comparisons there.
    action->setText(QStringLiteral("E"));
    for (std::size_t i = 0; i < zone_rows_.size(); ++i) {
      const int slot = int(i);
      if (detector_ && detector_->getZone(field_index_, slot)) {
        const auto inField = detector_->getEvaluationField(field_index_);
        auto* row = new ViewEvaluationZoneWidget(ui_->zones_list, inField, slot, false, -1, 3, QString());
        zone_rows_[i] = row;
        ui_->verticalLayout->addWidget(row);
        row->setTextMaxLength(20);
        // Names are checked against the zones of the same field, so the checker is built from that
        // field.
        row->setZoneNameChecker(zone_list_rows::uniqueInField(inField));
        connect(row, &ViewEvaluationZoneWidget::deleteZone, this, [this](int z) { emit deleteZone(field_index_, z); });
        // The signal goes out before the marks change; setSelectedZone then clears the mark on the
        // other rows.
        connect(row, &ViewEvaluationZoneWidget::selectActiveZone, this, [this](int z) {
          emit selectActiveZone(field_index_, z);
          setSelectedZone(z);
        });
        connect(row, &ViewEvaluationZoneWidget::updateZoneName, this,
                [this](int z, QString const& name) { emit updateEFZoneName(field_index_, z, name); });
        if (slot == selected_zone_) row->setSelectedZone(true);
      } else {
        auto* add = new AddZoneWidget(ui_->zones_list, true, slot, false, -1, 3, QString());
        add_rows_[i] = add;
        ui_->verticalLayout->addWidget(add);
        connect(add, &AddZoneWidget::addPolygonClicked, this,
                [this, slot] { emit startZone(field_index_, slot, AlertVisualizer::PolygonZoneType); });
        connect(add, &AddZoneWidget::addRectClicked, this,
                [this, slot] { emit startZone(field_index_, slot, AlertVisualizer::RectangleZoneType); });
        connect(add, &AddZoneWidget::addArcClicked, this,
                [this, slot] { emit startZone(field_index_, slot, AlertVisualizer::SectorZoneType); });
        // The flag is set first because zoneDrawing passes its value on to the zone rows. The
        // owner is told last, when the rows are already in the drawing state.
        connect(add, &AddZoneWidget::drawZoneStarted, this, [this] {
          zone_drawing_ = true;
          zoneDrawing();
          emit drawZoneStarted();
        });
      }
    }
    ui_->zones_list->show();
  } else {
    action->setText(QStringLiteral("C"));
    ui_->zones_list->hide();
  }
  action->setStyleSheet(QString());
}

// Counts the filled slots before any signal, as a receiver may add or remove zones. A click on an
// existing field toggles the list and selects the field; on the new-field row it only asks for a
// field to be started.
void EvaluationFieldWidget::fieldActionClicked() {
  const int count = zone_list_rows::filledSlots(detector_.get(), field_index_, zone_rows_.size());
  bool newField = false;
  if (field_) {
    setField(field_, !expanded_);
    emit selectEvaluationField(field_index_);
  } else {
    // Made visible before the signal, so a receiver that calls startEvaluationFailed at once has
    // the last word and the button stays hidden.
    ui_->delete_field->show();
    emit startEvaluationField(field_index_);
    newField = true;
  }
  emit sendTotalZonesParEvaluationField(field_index_, count, newField);
}

// Only a confirmed answer emits the signal. The row keeps its field and zones until the owner
// acts.
void EvaluationFieldWidget::confirmDelete() {
  if (alert_message_box::ask(QStringLiteral("Delete Evaluation Field"),
                             QStringLiteral("Deletion of the evaluation field deletes all the defined zones in the "
                                            "field.\nDo you want to continue?"),
                             tr("No"), tr("Yes"), {300, QMessageBox::Critical}))
    emit deleteField(field_index_);
}

// Qt does not re-evaluate style sheet rules that depend on a property when the property changes.
// Unpolishing and polishing the row and its header makes rules on `selected` take effect.
void EvaluationFieldWidget::restyle() {
  setStyleSheet(QString());
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui_->eval_field_header)}) {
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
}

// selected_ has to change before restyle, which is when the style reads the property. Selecting
// leaves the list open or closed as it was.
void EvaluationFieldWidget::setSelectedField(bool selected) {
  if (!field_) return;
  selected_ = selected;
  if (!selected) setField(field_, false);
  restyle();
}

// The new-field row is skipped because setField would replace its "A" with "E" or "C" and so lose
// the add state.
void EvaluationFieldWidget::setFieldPreviousState(bool expanded) {
  if (field_) setField(field_, expanded);
}

// The slot is stored as well, so the next rebuild in setField marks the same zone again.
void EvaluationFieldWidget::setSelectedZone(int zone) {
  selected_zone_ = zone;
  for (std::size_t i = 0; i < zone_rows_.size(); ++i)
    if (zone_rows_[i]) zone_rows_[i]->setSelectedZone(int(i) == zone);
}

// Only the row's own index changes here. The row keeps its place in zone_rows_, and selected_zone_
// keeps its value. Without a selected row nothing happens.
void EvaluationFieldWidget::updateEvaluationFieldZone(int zone) {
  for (ViewEvaluationZoneWidget* row : zone_rows_) {
    if (!row || !row->isSelectedZone()) continue;
    row->setIndex(zone);
    return;
  }
}

// Takes back the delete button that fieldActionClicked showed for the field that could not be
// started.
void EvaluationFieldWidget::startEvaluationFailed() { ui_->delete_field->hide(); }

// The argument is the drawing flag, so true means that drawing is going on, whatever the setter's
// name suggests.
void EvaluationFieldWidget::zoneDrawing() {
  for (ViewEvaluationZoneWidget* row : zone_rows_)
    if (row) row->setZoneVisible(zone_drawing_);
}

void EvaluationFieldWidget::enterEvent(QEvent* event) {
  QWidget::enterEvent(event);
  // A row without a field has nothing to delete, so hovering never shows the button there.
  if (field_ && !zone_drawing_) ui_->delete_field->show();
}

// Hides the button in every case, including one that a click has shown on the new-field row.
void EvaluationFieldWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  ui_->delete_field->hide();
}

// Chooses by the button's text, not by expanded_, so it must run after that text is set. A text
// other than the three leaves the action button's sheet as it is.
void EvaluationFieldWidget::updateUI(bool dayLightModeOn) {
  StyleManager::setSheet(ui_->delete_field, plugin_icons::deleteButtonSheets(dayLightModeOn));
  QToolButton* action = ui_->field_action;
  const QString text = action->text();
  if (text == QLatin1String("A"))
    StyleManager::setSheet(action, plugin_icons::fieldActionSheets(QStringLiteral("icon-add-new.svg"), dayLightModeOn));
  else if (text == QLatin1String("E"))
    StyleManager::setSheet(action,
                           plugin_icons::fieldActionSheets(QStringLiteral("icon-list-expanded.svg"), dayLightModeOn));
  else if (text == QLatin1String("C"))
    StyleManager::setSheet(action,
                           plugin_icons::fieldActionSheets(QStringLiteral("icon-list-collapsed.svg"), dayLightModeOn));
}
