/*
 * Shows one evaluation field as a header over a list of zone rows or, when built without a field,
 * as a placeholder that offers to add one. A change of field or of the expanded state clears the
 * list and, if open, rebuilds it from the detector. Edits to the field and its zones leave as
 * signals carrying field_index_, while pin choices go straight into the shared PinTable. The
 * field's index is shown and chosen as a binary code, translated both ways here.
 */
#include "plugins/alert/brellin_evaluation_field_widget.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/alert/add_zone_widget.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/view_evaluation_zone_widget.h"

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
      sensor_type_(std::move(sensorType)) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("BrellinEvaluationFieldWidget"));
  // One row slot per zone the detector allows; without a detector both lists stay empty and the
  // loops over them do nothing.
  const std::size_t zoneSlots = detector_ ? detector_->getSettings().zonesPerEvaluationField : 0;
  add_rows_.assign(zoneSlots, nullptr);
  zone_rows_.assign(zoneSlots, nullptr);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("brellin_eval_field_header"));
  header->setFixedHeight(34);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(5, 0, 8, 0);
  row->setSpacing(0);
  action_button_ = new QToolButton(header);
  action_button_->setObjectName(QStringLiteral("brellin_field_action"));
  action_button_->setFixedSize(34, 34);
  name_button_ = new EditableButton(header, QString());
  name_button_->setObjectName(QStringLiteral("brellin_field_name"));
  name_button_->setMaxLength(20);
  delete_button_ = new QToolButton(header);
  delete_button_->setObjectName(QStringLiteral("brellin_delete_field"));
  delete_button_->setFixedSize(34, 34);
  delete_button_->setToolTip(QStringLiteral("Delete Evaluation Field"));
  code_box_ = new QComboBox(header);
  code_box_->setObjectName(QStringLiteral("brellin_comboBox"));
  code_box_->setFixedWidth(60);
  row->addWidget(action_button_);
  row->addWidget(name_button_, 1);
  row->addWidget(delete_button_);
  row->addWidget(code_box_);
  column->addWidget(header);
  zones_list_ = new QWidget(this);
  zones_list_->setObjectName(QStringLiteral("brellin_zones_list"));
  zones_layout_ = new QVBoxLayout(zones_list_);
  zones_layout_->setContentsMargins(0, 0, 0, 0);
  zones_layout_->setSpacing(0);
  column->addWidget(zones_list_);

  if (field_) {
    connect(name_button_, &EditableButton::finishedEditing, this, [this](const QString& text) {
      // Ending an edit with the text that was last reported emits nothing.
      if (text == last_name_) return;
      last_name_ = text;
      emit fieldNameChanged(field_index_, text);
    });
    setBrellinField(field_, open);
  } else {
    delete_button_->hide();
    // The letter is a marker: updateUI() reads it to pick the add icon and styles it at 1px, so
    // that it hardly shows.
    action_button_->setText(QStringLiteral("A"));
    name_button_->setText(QStringLiteral("Add Evaluation Field"));
    zones_list_->hide();
  }

  code_box_->setView(new QListView(code_box_));
  const int fields = detector_ ? int(detector_->getSettings().evaluationFieldCount) : 0;
  for (int i = 0; i < fields; ++i) code_box_->addItem(code(i));
  // currentTextChanged is connected further down, so the initial code is not reported as a change
  // of index, and decoded_index_ has to be set by hand.
  code_box_->setCurrentText(code(field_index_));
  convertStringBinaryToDecimal(code_box_->currentText());
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) code_box_->setEnabled(false);

  connect(action_button_, &QToolButton::clicked, this, &BrellinEvaluationFieldWidget::brellinFieldActionClicked);
  connect(code_box_, &QComboBox::currentTextChanged, this, &BrellinEvaluationFieldWidget::comboBoxTextChanged);
  connect(delete_button_, &QToolButton::clicked, this, &BrellinEvaluationFieldWidget::confirmDelete);
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &BrellinEvaluationFieldWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

BrellinEvaluationFieldWidget::~BrellinEvaluationFieldWidget() = default;

// Pads to three binary digits for 8 fields and to four otherwise: index 5 gives "101" or "0101".
// The code box is filled with these texts, so a text set later has to come from here to match an
// item.
QString BrellinEvaluationFieldWidget::code(int index) const {
  const int fields = detector_ ? int(detector_->getSettings().evaluationFieldCount) : 0;
  return QStringLiteral("%1").arg(index, fields == 8 ? 3 : 4, 2, QLatin1Char('0'));
}

// Reads from the right and adds 1 << p for a '1' at place p: "0110" adds 2 and 4 and gives 6.
// Other characters count as zero, and an empty text gives 0.
void BrellinEvaluationFieldWidget::convertStringBinaryToDecimal(QString text) {
  int value = 0;
  for (int p = 0; p < text.size(); ++p)
    if (text.at(text.size() - 1 - p) == QLatin1Char('1')) value += 1 << p;
  decoded_index_ = value;
}

// Asks the detector and not the rows, so the zones of a collapsed field, which has no rows, are
// counted too.
int BrellinEvaluationFieldWidget::zoneCount() const {
  int count = 0;
  for (std::size_t i = 0; detector_ && i < add_rows_.size(); ++i)
    if (detector_->getZone(field_index_, int(i))) ++count;
  return count;
}

// Layout items are deleted at once but row widgets through deleteLater(), so a rebuild started
// from a row's own signal does not destroy that row while it is still emitting. The slots go back
// to null because other methods take a non-null one as a live row.
void BrellinEvaluationFieldWidget::clearZoneList() {
  while (QLayoutItem* item = zones_layout_->takeAt(0)) delete item;
  for (auto& row : add_rows_) {
    if (row) row->deleteLater();
    row = nullptr;
  }
  for (auto& row : zone_rows_) {
    if (row) row->deleteLater();
    row = nullptr;
  }
}

void BrellinEvaluationFieldWidget::setBrellinField(std::shared_ptr<EvaluationField> const& field, bool open) {
  // Set before updateUI(), which chooses the arrow icon from it.
  expanded = open;
  field_ = field;
  name_button_->setText(QString::fromStdString(field_ ? field_->name : std::string()));
  clearZoneList();
  updateUI(GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn());
  if (expanded) {
    addBrellinEvaluationZone();
    zones_list_->show();
  } else {
    zones_list_->hide();
  }
}

// Adds a row per existing zone and then, if there is room, one for adding the next. The minimum
// height starts at 0 and grows by 34 a row: two zones and the add row make 102. For
// CREST_SPAN_PWR_SENSOR, or without a pin table, the rows get pin count 0 and pin -1.
void BrellinEvaluationFieldWidget::addBrellinEvaluationZone() {
  zones_list_->setMinimumHeight(0);
  const bool pwr = sensor_type_ == CREST_SPAN_PWR_SENSOR;
  const int pinCount = pwr || !pins_ ? 0 : int(pins_->outputPins());
  int n = 0;
  for (std::size_t i = 0; detector_ && i < zone_rows_.size(); ++i) {
    if (!detector_->getZone(field_index_, int(i))) continue;
    zones_list_->setMinimumHeight(zones_list_->minimumHeight() + 34);
    const int pin = pwr || !pins_ ? -1 : pins_->at(field_index_, int(i));
    auto* row = new ViewEvaluationZoneWidget(zones_list_, detector_->getEvaluationField(field_index_), int(i), true,
                                             pin, pinCount, sensor_type_);
    zone_rows_[i] = row;
    zones_layout_->addWidget(row);
    row->setTextMaxLength(20);
    const auto field = detector_->getEvaluationField(field_index_);
    // Refuses a name that a zone of this field already has. The comparison is exact, so case
    // counts, and other fields are not looked at.
    row->setZoneNameChecker([field](QString const& name, QString& error) {
      for (std::size_t s = 0; field && s < field->size(); ++s) {
        const auto zone = field->getZone(s);
        if (zone && zone->getName() == name.toStdString()) {
          error = QStringLiteral("Name already exists.");
          return false;
        }
      }
      return true;
    });
    connect(row, &ViewEvaluationZoneWidget::deleteZone, this,
            [this](int z) { emit brellinDeleteZone(field_index_, z); });
    connect(row, &ViewEvaluationZoneWidget::selectActiveZone, this, [this](int z) {
      emit brellinSelectActiveZone(field_index_, z);
      setSelectedBrellinZone(z);
    });
    connect(row, &ViewEvaluationZoneWidget::updateZoneName, this,
            [this](int z, QString const& name) { emit brellinUpdateEFZoneName(field_index_, z, name); });
    const int slot = n;
    connect(row, &ViewZoneWidget::pinChanged, this, [this, slot](int pin) {
      if (pins_) pins_->set(field_index_, slot, pin);
    });
    if (n == selected_zone_) row->setSelectedZone(true);
    ++n;
  }
  // n is now the number of zones and serves as the slot of the next one, which relies on zones
  // filling the slots from 0 without gaps. With 4 slots and 2 zones the new one goes to slot 2;
  // with 4 zones no add row appears.
  if (std::size_t(n) >= zone_rows_.size()) return;
  zones_list_->setMinimumHeight(zones_list_->minimumHeight() + 34);
  auto* add = new AddZoneWidget(zones_list_, true, n, true, -1, pinCount, sensor_type_);
  add_rows_[std::size_t(n)] = add;
  zones_layout_->addWidget(add);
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

void BrellinEvaluationFieldWidget::brellinFieldActionClicked() {
  // Counted before the signals go out, so the total sent is the one at the time of the click.
  const int count = zoneCount();
  bool newField = false;
  if (field_) {
    setBrellinField(field_, !expanded);
    emit brellinSelectEvaluationField(field_index_);
  } else {
    // A placeholder asks for a field through the signal and shows the delete button already;
    // brellinStartEvaluationFailed() hides that button again.
    expanded = true;
    delete_button_->show();
    emit startBrellinEvaluationField(field_index_);
    newField = true;
  }
  emit brellinSendTotalZonesParEvaluationField(field_index_, count, newField);
}

void BrellinEvaluationFieldWidget::comboBoxTextChanged(QString selectedText) {
  convertStringBinaryToDecimal(selectedText);
  // An existing field does not renumber itself: it reports the old and the new index, and
  // field_index_ stays as it was. A placeholder just takes the new index, which its start signal
  // will then carry.
  if (field_)
    emit fieldIndexChanged(field_index_, decoded_index_);
  else
    field_index_ = decoded_index_;
}

// Setting a different code runs comboBoxTextChanged() just as a choice by the user does, so with a
// field present it also emits fieldIndexChanged().
void BrellinEvaluationFieldWidget::setEvaluationFieldIndex(const int& index) { code_box_->setCurrentText(code(index)); }

void BrellinEvaluationFieldWidget::setEvaluationFieldName(const QString& name) { name_button_->setText(name); }

// The number is kept so that rows rebuilt later can get the highlight again; one that matches no
// row, such as -1, clears it.
void BrellinEvaluationFieldWidget::setSelectedBrellinZone(int zone) {
  selected_zone_ = zone;
  for (std::size_t i = 0; i < zone_rows_.size(); ++i)
    if (zone_rows_[i]) zone_rows_[i]->setSelectedZone(int(i) == zone);
}

void BrellinEvaluationFieldWidget::setSelectedBrellinEvaluationField(bool open) { setBrellinField(field_, open); }

// Skips a placeholder, since setBrellinField() with null would replace its "Add Evaluation Field"
// text by an empty name.
void BrellinEvaluationFieldWidget::setBrellinFieldPreviousState(bool open) {
  if (field_) setBrellinField(field_, open);
}

void BrellinEvaluationFieldWidget::brellinStartEvaluationFailed() { delete_button_->hide(); }

void BrellinEvaluationFieldWidget::confirmDelete() {
  // Deletes nothing itself: after a press on accept it only emits the signal, and on any other
  // answer the field stays.
  if (alert_message_box::ask(QStringLiteral("Delete Evaluation Field"),
                             QStringLiteral("Deletion of the evaluation field deletes all the defined zones in the "
                                            "field.\nDo you want to continue?"),
                             tr("Cancel"), tr("Ok"), {300, QMessageBox::Critical}, true))
    emit brellinDeleteField(field_index_);
}

void BrellinEvaluationFieldWidget::updateUI(bool dayLightModeOn) {
  const QString icons = dayLightModeOn ? QStringLiteral(":/icons/day_light_mode_on/") : QStringLiteral(":/icons/");
  delete_button_->setStyleSheet(QStringLiteral("QToolButton{image:url(%1icon-delete.svg);padding: 4px;}"
                                               "QToolButton::hover{image:url(%1icon-delete-hover.svg);padding: 4px;}")
                                    .arg(icons));
  // The icon depends on expanded as well as on the theme, so setBrellinField() calls this method
  // too, not just the theme switch.
  if (action_button_->text() == QLatin1String("A"))
    action_button_->setStyleSheet(
        QStringLiteral("QToolButton{background-color:transparent;image:url(%1icon-add-new.svg);"
                       "padding: 4px;font-size: 1px;width: 24;height: 24;}")
            .arg(icons));
  else
    action_button_->setIcon(QIcon(
        icons + (expanded ? QStringLiteral("icon-list-expanded.svg") : QStringLiteral("icon-list-collapsed.svg"))));
}
