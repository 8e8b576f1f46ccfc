/*
 * Shows one evaluation field as a row whose zone list opens beneath it, or as the row that starts
 * a new field when there is no field. Setting the field or toggling the action button clears the
 * list and, if open, collects the filled slots and builds their rows, the first batch at once and
 * the others in slices from the event loop. The row vectors are indexed by zone slot, and a round
 * counter lets a queued slice notice that its list has been replaced. Clicks in zone rows and the
 * add row come out as signals carrying the field index, while pin choices go straight into the
 * shared pin table.
 */
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"

#include <QComboBox>
#include <QListView>
#include <QTimer>
#include <QToolButton>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/plugin_icons.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "ui_brellin_evaluation_field_widget.h"

// A row with a field takes its open state from `open`. A row without one ignores it and leaves
// `expanded` false until its action button is clicked.
BrellinEvaluationFieldWidget::BrellinEvaluationFieldWidget(QWidget* parent,
                                                           std::shared_ptr<ZoneDetector> const& detector,
                                                           std::shared_ptr<EvaluationField> const& field, int index,
                                                           int selectedZone, bool open, std::shared_ptr<PinTable> pins,
                                                           QString sensorType)
    : QWidget(parent),
      detector_(detector),
      field_(field),
      field_index_(index),
      selected_zone_(selectedZone),
      pins_(std::move(pins)),
      sensor_type_(std::move(sensorType)),
      ui_(new Ui::BrellinEvaluationFieldWidget) {
  ui_->setupUi(this);
  const std::size_t zoneSlots = detector_ ? detector_->getSettings().zonesPerEvaluationField : 0;
  // Both vectors keep one entry per zone slot, and null means that the slot has no such row.
  // Without a detector they are empty, so the loops over slots do nothing.
  add_rows_.assign(zoneSlots, nullptr);
  zone_rows_.assign(zoneSlots, nullptr);
  zone_list_rows::limitName(ui_->brellin_field_name, 20);

  if (field_) {
    // The button passes on only a text that differs from the one it shows; the panel judges each, and a refusal
    // puts the field's name back on the button.
    connect(ui_->brellin_field_name, &EditableButton::finishedEditing, this,
            [this](const QString& text) { emit fieldNameChanged(field_index_, text); });
    setBrellinField(field_, open);
  } else {
    ui_->brellin_delete_field->hide();
    // The text "A" also marks the add state: updateUI tests it to choose the add icon and to skip
    // the expand and collapse icons.
    ui_->brellin_field_action->setText(QStringLiteral("A"));
    ui_->brellin_field_name->setText(QStringLiteral("Add Evaluation Field"));
    ui_->brellin_zones_list->hide();
  }

  QComboBox* codes = ui_->brellin_comboBox;
  codes->setView(new QListView(codes));
  const int fields = detector_ ? int(detector_->getSettings().evaluationFieldCount) : 0;
  // Item i holds the code of index i, so eight fields give "000" to "111" in order.
  for (int i = 0; i < fields; ++i) codes->addItem(code(i));
  codes->setCurrentText(code(field_index_));
  // The combo box is not connected yet, so the starting code has to be decoded by hand; otherwise
  // decodedIndex() would stay at -1 until the first change.
  convertStringBinaryToDecimal(codes->currentText());
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) codes->setEnabled(false);

  connect(ui_->brellin_field_action, &QToolButton::clicked, this,
          &BrellinEvaluationFieldWidget::brellinFieldActionClicked);
  // Connected only after the items and the starting code are in place. Earlier, filling the box
  // would already change its current text and report an index change that nobody asked for.
  connect(codes, &QComboBox::currentTextChanged, this, &BrellinEvaluationFieldWidget::comboBoxTextChanged);
  connect(ui_->brellin_delete_field, &QToolButton::clicked, this, &BrellinEvaluationFieldWidget::confirmDelete);
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &BrellinEvaluationFieldWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

// Frees just the generated form object. The widgets it points to are children of this row, and Qt
// deletes them with it.
BrellinEvaluationFieldWidget::~BrellinEvaluationFieldWidget() { delete ui_; }

QComboBox* BrellinEvaluationFieldWidget::codeSelector() const { return ui_->brellin_comboBox; }

EditableButton* BrellinEvaluationFieldWidget::nameButton() const { return ui_->brellin_field_name; }

QToolButton* BrellinEvaluationFieldWidget::actionButton() const { return ui_->brellin_field_action; }

QToolButton* BrellinEvaluationFieldWidget::deleteButton() const { return ui_->brellin_delete_field; }

// The arguments after the index are minimum width, base and fill character. Index 5 becomes "101"
// with eight fields and "0101" with any other number, or without a detector.
QString BrellinEvaluationFieldWidget::code(int index) const {
  const int fields = detector_ ? int(detector_->getSettings().evaluationFieldCount) : 0;
  return QStringLiteral("%1").arg(index, fields == 8 ? 3 : 4, 2, QLatin1Char('0'));
}

// Walks from the rightmost character, which has place value 1, and adds 1 << p for each '1'. For
// "0110" the hits are p = 1 and p = 2, so the result is 2 + 4 = 6. Other characters count as zero,
// and an empty text gives 0.
void BrellinEvaluationFieldWidget::convertStringBinaryToDecimal(QString text) {
  int value = 0;
  for (int p = 0; p < text.size(); ++p)
    if (text.at(text.size() - 1 - p) == QLatin1Char('1')) value += 1 << p;
  decoded_index_ = value;
}

// Asks the detector and not the row vectors, so the count does not depend on whether the list is
// open or only partly built.
int BrellinEvaluationFieldWidget::zoneCount() const {
  return zone_list_rows::filledSlots(detector_.get(), field_index_, add_rows_.size());
}

// Raising row_building_ disowns a slice still queued in the event loop. Without that, it would go
// on adding rows to a list that has just been emptied.
void BrellinEvaluationFieldWidget::clearZoneList() {
  ++row_building_;
  pending_slots_.clear();
  next_pending_ = 0;
  zone_list_rows::clear(ui_->verticalLayout, add_rows_, zone_rows_, this);
}

// Also true for a collapsed or empty list, since clearing sets both sides to 0.
bool BrellinEvaluationFieldWidget::zoneRowsComplete() const { return next_pending_ >= pending_slots_.size(); }

// The order matters: `expanded` is set before updateUI, which picks the arrow icon from it, and
// the old rows go before new ones are built, because the building steps only add.
void BrellinEvaluationFieldWidget::setBrellinField(std::shared_ptr<EvaluationField> const& field, bool open) {
  expanded = open;
  field_ = field;
  ui_->brellin_field_name->setText(QString::fromUtf8(field_ ? field_->name.c_str() : ""));
  clearZoneList();
  updateUI(GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn());
  if (expanded) {
    addBrellinEvaluationZone();
    ui_->brellin_zones_list->show();
  } else {
    ui_->brellin_zones_list->hide();
  }
}

// Starts a new building round. It removes no rows, so the list must have been cleared first, as
// setBrellinField does. The minimum height restarts at 0 because every row added raises it.
void BrellinEvaluationFieldWidget::addBrellinEvaluationZone() {
  ui_->brellin_zones_list->setMinimumHeight(0);
  ++row_building_;
  pending_slots_.clear();
  // Notes slot numbers, not zones, so a later slice looks each zone up again instead of relying on
  // what was there when the list was opened.
  for (std::size_t i = 0; detector_ && i < zone_rows_.size(); ++i)
    if (detector_->getZone(field_index_, int(i))) pending_slots_.push_back(int(i));
  next_pending_ = 0;
  buildZoneRows(kRowsAtOnce);
}

// With 20 filled slots the first call builds 12 rows, and later turns build 3, 3 and 2, moving
// next_pending_ through 12, 15, 18 and 20. Field, pins and name checker are fetched anew in each
// call.
void BrellinEvaluationFieldWidget::buildZoneRows(std::size_t count) {
  QWidget* list = ui_->brellin_zones_list;
  const bool pwr = sensor_type_ == CREST_SPAN_PWR_SENSOR;
  // The power sensor type, like a missing pin table, gets no output pins: the rows receive a pin
  // count of 0 and pin -1.
  const int pinCount = pwr || !pins_ ? 0 : int(pins_->outputPins());
  const auto field = detector_ ? detector_->getEvaluationField(field_index_) : nullptr;
  const auto unique = zone_list_rows::uniqueInField(field);
  // A slot whose zone has gone still moves next_pending_ on and uses up one place of this batch,
  // so the loop ends even if every zone has vanished.
  for (std::size_t built = 0; built < count && next_pending_ < pending_slots_.size(); ++built) {
    const int slot = pending_slots_[next_pending_++];
    const std::size_t i = std::size_t(slot);
    // The zone may have gone since the list was asked for (the rows are rebuilt after every change).
    if (!field || !field->getZone(i)) continue;
    // Each row claims 34 more pixels: five zones and the add row together ask for 6 * 34 = 204.
    list->setMinimumHeight(list->minimumHeight() + 34);
    const int pin = pwr || !pins_ ? -1 : pins_->at(field_index_, slot);
    auto* row = new ViewEvaluationZoneWidget(list, field, slot, true, pin, pinCount, sensor_type_);
    zone_rows_[i] = row;
    ui_->verticalLayout->addWidget(row);
    row->setTextMaxLength(20);
    row->setZoneNameChecker(unique);
    connect(row, &ViewEvaluationZoneWidget::deleteZone, this,
            [this](int z) { emit brellinDeleteZone(field_index_, z); });
    // The owner hears of the choice first; then the other rows lose their mark, so one zone at
    // most stays selected.
    connect(row, &ViewEvaluationZoneWidget::selectActiveZone, this, [this](int z) {
      emit brellinSelectActiveZone(field_index_, z);
      setSelectedBrellinZone(z);
    });
    connect(row, &ViewEvaluationZoneWidget::updateZoneName, this,
            [this](int z, QString const& name) { emit brellinUpdateEFZoneName(field_index_, z, name); });
    // The row stands for slot i, wherever the field's zones sit (a zone file may use slots 0 and 5).
    connect(row, &ViewZoneWidget::pinChanged, this, [this, slot](int pin) {
      if (pins_) pins_->set(field_index_, slot, pin);
    });
    // selected_zone_ is read when the row is built, so a selection made while later slices are
    // waiting still reaches their rows.
    if (slot == selected_zone_) row->setSelectedZone(true);
  }
  if (next_pending_ < pending_slots_.size()) {
    // The rest from the event loop, a slice per turn: the page answers between them.
    const int building = row_building_;
    // The call keeps the round number it was queued in. If the list is cleared meanwhile,
    // row_building_ goes from, say, 4 to 5 and the call holding 4 does nothing. With `this` as
    // context, Qt drops the call when the widget is destroyed.
    QTimer::singleShot(0, this, [this, building] {
      if (building == row_building_) buildZoneRows(kRowsPerSlice);
    });
    emit zoneRowsAdded();
    return;
  }
  // Reached only when no slot is pending, which keeps the add row below the last zone row.
  addZoneRow(pinCount);
  emit zoneRowsAdded();
}

void BrellinEvaluationFieldWidget::addZoneRow(int pinCount) {
  // The add row offers the lowest free slot.
  QWidget* list = ui_->brellin_zones_list;
  // With zones in slots 0 and 5 this gives 1, so gaps are filled before higher slots.
  const int n = int(zone_list_rows::firstFreeSlot(detector_.get(), field_index_, zone_rows_.size()));
  // A full field gets no add row. The check also keeps n inside add_rows_ below.
  if (std::size_t(n) >= zone_rows_.size()) return;
  list->setMinimumHeight(list->minimumHeight() + 34);
  auto* add = new AddZoneWidget(list, true, n, true, -1, pinCount, sensor_type_);
  add_rows_[std::size_t(n)] = add;
  ui_->verticalLayout->addWidget(add);
  connect(add, &AddZoneWidget::addRectClicked, this,
          [this, n] { emit brellinStartZone(field_index_, n, AlertVisualizer::RectangleZoneType); });
  connect(add, &AddZoneWidget::addPolygonClicked, this,
          [this, n] { emit brellinStartZone(field_index_, n, AlertVisualizer::PolygonZoneType); });
  connect(add, &AddZoneWidget::addArcClicked, this,
          [this, n] { emit brellinStartZone(field_index_, n, AlertVisualizer::SectorZoneType); });
  connect(add, &AddZoneWidget::drawZoneStarted, this, &BrellinEvaluationFieldWidget::brellinDrawZoneStarted);
  connect(add, &AddZoneWidget::pinChanged, this, [this, n](int pin) {
    if (pins_) pins_->set(field_index_, n, pin);
  });
}

// The count is taken before any signal goes out, because a receiver may change the zones. The
// totals signal comes last in both cases and tells them apart by its final argument.
void BrellinEvaluationFieldWidget::brellinFieldActionClicked() {
  const int count = zoneCount();
  bool newField = false;
  if (field_) {
    setBrellinField(field_, !expanded);
    emit brellinSelectEvaluationField(field_index_);
  } else {
    // No list is built here. The flag is set for the owner, which reads it from the old rows when
    // it rebuilds them.
    expanded = true;
    // Shown before the start signal so that brellinStartEvaluationFailed, if called while the
    // signal is handled, can hide the button for good.
    ui_->brellin_delete_field->show();
    emit startBrellinEvaluationField(field_index_);
    newField = true;
  }
  emit brellinSendTotalZonesParEvaluationField(field_index_, count, newField);
}

void BrellinEvaluationFieldWidget::comboBoxTextChanged(QString selectedText) {
  convertStringBinaryToDecimal(selectedText);
  // An existing field keeps its index here and only reports the wish: choosing "101" in the row of
  // field 2 emits (2, 5). The new-field row takes the index over, so its next start signal carries
  // the chosen code.
  if (field_)
    emit fieldIndexChanged(field_index_, decoded_index_);
  else
    field_index_ = decoded_index_;
}

void BrellinEvaluationFieldWidget::setEvaluationFieldIndex(const int& index) {
  ui_->brellin_comboBox->setCurrentText(code(index));
}

// Changes the shown text only; field_->name is not written here.
void BrellinEvaluationFieldWidget::setEvaluationFieldName(const QString& name) {
  ui_->brellin_field_name->setText(name);
}

// Remembers the slot for rows not yet built and updates those that exist. A number that matches no
// slot, such as -1, clears the mark everywhere.
void BrellinEvaluationFieldWidget::setSelectedBrellinZone(int zone) {
  selected_zone_ = zone;
  for (std::size_t i = 0; i < zone_rows_.size(); ++i)
    if (zone_rows_[i]) zone_rows_[i]->setSelectedZone(int(i) == zone);
}

void BrellinEvaluationFieldWidget::setSelectedBrellinEvaluationField(bool open) { setBrellinField(field_, open); }

// The guard leaves the new-field row alone, since setBrellinField would blank its caption.
void BrellinEvaluationFieldWidget::setBrellinFieldPreviousState(bool open) {
  if (field_) setBrellinField(field_, open);
}

void BrellinEvaluationFieldWidget::brellinStartEvaluationFailed() { ui_->brellin_delete_field->hide(); }

// Nothing is deleted here: a confirmed question only emits the signal, and the owner does the
// rest.
void BrellinEvaluationFieldWidget::confirmDelete() {
  if (alert_message_box::ask(QStringLiteral("Delete Evaluation Field"),
                             QStringLiteral("Deletion of the evaluation field deletes all the defined zones in the "
                                            "field.\nDo you want to continue?"),
                             tr("Cancel"), tr("Ok"), {300, QMessageBox::Critical}, true))
    emit brellinDeleteField(field_index_);
}

// Runs on a day-light switch and also after each change of `expanded`, because the arrow icon is
// set here and nowhere else. The add row returns early, as it has no arrow.
void BrellinEvaluationFieldWidget::updateUI(bool dayLightModeOn) {
  StyleManager::setSheet(ui_->brellin_delete_field, plugin_icons::deleteButtonSheets(dayLightModeOn));
  QToolButton* action = ui_->brellin_field_action;
  if (action->text() == QLatin1String("A")) {
    StyleManager::setSheet(action, plugin_icons::fieldActionSheets(QStringLiteral("icon-add-new.svg"), dayLightModeOn));
    return;
  }
  action->setIcon(plugin_icons::icon(
      expanded ? QStringLiteral("icon-list-expanded.svg") : QStringLiteral("icon-list-collapsed.svg"), dayLightModeOn));
}
