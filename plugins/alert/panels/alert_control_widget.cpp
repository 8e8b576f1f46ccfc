// The panel itself (sections, settings, sensor model and pins, exclusion zones). The evaluation-field list
// is alert_control_widget_fields.cpp.
#include "plugins/alert/panels/alert_control_widget.h"

#include <QScrollBar>
#include <QStyle>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/panels/alert_settings_widget.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/panels/view_exclusion_zone_widget.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "plugins/alert/zone_limits.h"
#include "ui_alert_control_widget.h"

// The constructor builds in an order the slots depend on: setupUi() fills the pointers in ui_
// first, then a section is shown, then the exclusion add row, the settings page and last the pin
// table are made.
AlertControlWidget::AlertControlWidget(std::shared_ptr<ZoneDetector> const& detector, QWidget* parent)
    : QWidget(parent), ui_(new Ui_alert_control_widget), zone_detector_(detector) {
  qRegisterMetaType<AlertVisualizer::DetectionZoneType>("AlertVisualizer::DetectionZoneType");
  // Qt looks up the argument type of a queued signal by its text, so the name is spelled as the
  // signals declare it; the class's short alias Zone3dBase would not match.
  qRegisterMetaType<std::shared_ptr<Zone3dBase>>("std::shared_ptr<solvane::filter::detection::Zone3dBase>");
  ui_->setupUi(this);
  // Evaluation can be shown this early because its list does not touch add_zone_widget_. The
  // Exclusion section would use that pointer while it is still null if a detector was passed in.
  evaluationPaneClicked();

  connect(ui_->open_PB, &QPushButton::clicked, this, &AlertControlWidget::fileOpenSignal);
  connect(ui_->save_PB, &QPushButton::clicked, this, &AlertControlWidget::fileSaveSignal);
  connect(ui_->upload_PB, &QPushButton::clicked, this, &AlertControlWidget::fileUploadSignal);
  connect(ui_->download_PB, &QPushButton::clicked, this, &AlertControlWidget::fileDownloadSignal);
  connect(ui_->settings_header_button, &QPushButton::clicked, this, &AlertControlWidget::settingPaneClicked);
  connect(ui_->exclusion_header_button, &QPushButton::clicked, this, &AlertControlWidget::exclusionPaneClicked);
  connect(ui_->evaluation_header_button, &QPushButton::clicked, this, &AlertControlWidget::evaluationPaneClicked);

  // This row is made once and reused: updateExclusionZones() takes it out of the layout and puts
  // it back at the end, so these connections are made only here.
  add_zone_widget_ = new AddZoneWidget(ui_->exclusion_scroll_area_widget, false, 0, false, -1, 3, QString());
  connect(add_zone_widget_, &AddZoneWidget::addPolygonClicked, this,
          [this] { startExclusion(AlertVisualizer::PolygonZoneType); });
  connect(add_zone_widget_, &AddZoneWidget::addRectClicked, this,
          [this] { startExclusion(AlertVisualizer::RectangleZoneType); });
  connect(add_zone_widget_, &AddZoneWidget::addArcClicked, this,
          [this] { startExclusion(AlertVisualizer::SectorZoneType); });
  // Unchecking emits toggled() only when the button was checked, and that runs
  // onHideExclusionZonesChecked(false), which enables the rows again before a new zone is started.
  connect(add_zone_widget_, &AddZoneWidget::addZoneStarted, this,
          [this] { ui_->hide_exclusion_zones->setChecked(false); });
  connect(add_zone_widget_, &AddZoneWidget::drawZoneStarted, this, &AlertControlWidget::drawZoneStarted);

  ui_->hide_exclusion_zones->setCheckable(true);
  connect(ui_->hide_exclusion_zones, &QToolButton::toggled, this, &AlertControlWidget::onHideExclusionZonesChecked);

  settings_widget_ = new AlertSettingsWidget(ui_->alert_settings_frame);
  ui_->gridLayout_2->addWidget(settings_widget_);
  connect(settings_widget_, &AlertSettingsWidget::triggerZoneValueChanged, this,
          &AlertControlWidget::triggerZoneValueUpdated);
  connect(settings_widget_, &AlertSettingsWidget::sensitivityValueChanged, this,
          &AlertControlWidget::sensitivityUpdated);
  connect(settings_widget_, &AlertSettingsWidget::debounceTimeValueChanged, this,
          &AlertControlWidget::debounceTimeUpdated);
  connect(settings_widget_, &AlertSettingsWidget::useSoftwareAPICommandChanged, this,
          &AlertControlWidget::useSoftwareAPICommandUpdated);
  // Values travel two ways: the connections above pass the settings page's changes out as
  // ...Updated signals, while the ...Loaded slots emit the ...Changed signals connected here to
  // push loaded values into the page.
  connect(this, &AlertControlWidget::triggerZoneValueChanged, settings_widget_,
          &AlertSettingsWidget::changeTriggerZoneValue);
  connect(this, &AlertControlWidget::sensitivityChanged, settings_widget_, &AlertSettingsWidget::changeSensitivity);
  connect(this, &AlertControlWidget::debounceTimeChanged, settings_widget_, &AlertSettingsWidget::changeDebounceTime);
  connect(this, &AlertControlWidget::useSoftwareAPICommandChanged, settings_widget_,
          &AlertSettingsWidget::changeUseSoftwareAPICommand);

  hardwarePinInstanceInitialization();
}

AlertControlWidget::~AlertControlWidget() {
  // This frees only the struct of pointers. The widgets it names are children of the panel and are
  // deleted later by the QWidget destructor, so ui_ must not be used from here on.
  delete ui_;
  field_index_pairs_.clear();
  pin_mappings_.reset();
  zone_detector_.reset();
}

// ------------------------------------------------------------------ sections

void AlertControlWidget::showSection(Section section) {
  ui_->side_settings_widget->setVisible(section == Section::Settings);
  ui_->exclusion_frame->setVisible(section == Section::Exclusion);
  ui_->evaluation_frame->setVisible(section == Section::Evaluation);
  ui_->settings_header_frame->setMidLineWidth(section == Section::Settings ? 1 : 0);
  ui_->exclusion_header_frame->setMidLineWidth(section == Section::Exclusion ? 1 : 0);
  ui_->evaluation_field_header_frame->setMidLineWidth(section == Section::Evaluation ? 1 : 0);
  for (QWidget* header :
       {static_cast<QWidget*>(ui_->settings_header_frame), static_cast<QWidget*>(ui_->exclusion_header_frame),
        static_cast<QWidget*>(ui_->evaluation_field_header_frame)}) {
    // Qt does not re-evaluate style sheet rules when an ordinary property changes; unpolish and
    // polish make the header pick up rules that depend on the line width just set.
    header->style()->unpolish(header);
    header->style()->polish(header);
  }
  QLayout* layout = ui_->verticalLayout_7;
  // Removing a widget from a layout neither hides nor deletes it, so taking the three out and
  // adding them again only fixes their order from top to bottom.
  for (QWidget* w : {ui_->setting_widget, ui_->exclusion_widget, ui_->evaluation_widget}) layout->removeWidget(w);
  layout->addWidget(ui_->setting_widget);
  layout->addWidget(ui_->exclusion_widget);
  layout->addWidget(ui_->evaluation_widget);
  // Switching sections works without a detector; only the two lists need one. They are rebuilt on
  // showing, so changes made while a section was hidden appear then.
  if (!zone_detector_) return;
  if (section == Section::Exclusion) updateExclusionZones();
  if (section == Section::Evaluation) updateEvaluationFields();
}

void AlertControlWidget::settingPaneClicked() {
  // While a field waits for its first zone the user is held in the Evaluation section.
  // evaluationPaneClicked() has no such check, as it only leads back to the waiting field.
  if (processing_evaluation_field_) {
    emit showWarningDialogPopup();
    return;
  }
  showSection(Section::Settings);
}

void AlertControlWidget::exclusionPaneClicked() {
  if (processing_evaluation_field_) {
    emit showWarningDialogPopup();
    return;
  }
  showSection(Section::Exclusion);
}

void AlertControlWidget::evaluationPaneClicked() { showSection(Section::Evaluation); }

// ------------------------------------------------------------------ detector, model, pins

void AlertControlWidget::setZoneDetector(std::shared_ptr<ZoneDetector> const& detector) {
  // Binding comes first because both lists read the new detector, and because it selects the first
  // field, which the true below then opens.
  bindDetector(detector);
  updateExclusionZones();
  listEvaluationFields(true);
}

void AlertControlWidget::setZoneDetector(
    std::shared_ptr<ZoneDetector> const& detector,
    std::vector<solvane::filter::detection::HardwareSignals::FieldZonePin> const& pins) {
  bindDetector(detector);
  if (pin_mappings_) {
    // allocate() puts the table back to "no pin", so zones missing from the list do not inherit a
    // pin from the previous configuration. The table is filled before the rows are built, since
    // they are given it.
    pin_mappings_->allocate();
    for (const auto& p : pins) pin_mappings_->set(p.field, p.zone, p.pin);
  }
  updateExclusionZones();
  listEvaluationFields(true);
}

void AlertControlWidget::bindDetector(std::shared_ptr<ZoneDetector> const& detector) {
  zone_detector_ = detector;
  // The old selection refers to zones and slots of the previous detector and would point at
  // unrelated ones in the new one.
  selected_exclusion_zone_name_.clear();
  selected_field_ = -1;
  selected_zone_ = -1;
  field_index_pairs_.clear();
  if (zone_detector_) {
    const auto& fields = zone_detector_->getEvaluationFieldArray();
    // The index kept is the slot number, not the position in the list: with only slots 0 and 3
    // filled, the pairs carry 0 and 3. Pins and zones are addressed by that number.
    for (std::size_t s = 0; s < fields.size(); ++s)
      if (fields[s]) field_index_pairs_.append({int(s), fields[s]});
    // A missing table is not made here: listEvaluationFields() drops it for the sensor without
    // pins, and hardwarePinInstanceInitialization() is what makes it again.
    if (pin_mappings_ && !sameZoneLimits(pin_settings_, zone_detector_->getSettings()))
      hardwarePinInstanceInitialization();
  }
  // The first field is chosen and open, as a field the user has just made: its zones are listed and drawn.
  if (!field_index_pairs_.isEmpty()) selected_field_ = field_index_pairs_.front().index;
}

void AlertControlWidget::selectedSensorType(QString const& sensorType) {
  // The type must be stored before the next call, which sends sensor_type_ along with the flag.
  // The pin table is left alone; hardwarePinInstanceInitialization() has to run for a new type to
  // change the pin count.
  sensor_type_ = sensorType;
  useSoftwareAPICommandLoaded(sensorType == CREST_SPAN_PWR_SENSOR);
}

void AlertControlWidget::setSensorVersion(QString version) { sensor_version_ = std::move(version); }

int AlertControlWidget::pinCountOfModel(bool& unknownModel) const {
  unknownModel = false;
  // The version is tested first, so any version but 2.0 gives 3 pins whatever the type and is not
  // reported as unknown. An unmatched type at 2.0 also gets 3, but sets the flag so that the
  // caller can warn.
  if (sensor_version_ != SENSOR_VERSION_2_0) return 3;
  if (sensor_type_ == CREST_SPAN_SENSOR || sensor_type_ == FJORD_SENSOR) return 3;
  if (sensor_type_ == CREST_LITE_SENSOR) return 4;
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) return 0;
  unknownModel = true;
  return 3;
}

void AlertControlWidget::hardwarePinInstanceInitialization() {
  bool unknownModel = false;
  const int count = pinCountOfModel(unknownModel);
  if (unknownModel)
    alert_message_box::show(QString(), QStringLiteral("Invalid sensor detected"), {200, QMessageBox::Warning, true});
  const auto limits =
      zone_detector_ ? zone_detector_->getSettings() : solvane::filter::detection::ZoneDetectorSettings{};
  // Going from 3 pins to a model with 4 makes a new table and loses the pins, while initializing
  // the same model twice keeps them. Anyone who kept a pointer from pinMappings() still holds the
  // old table.
  if (!pin_mappings_ || count != pin_count_ || !sameZoneLimits(limits, pin_settings_)) {
    pin_mappings_ = std::make_shared<PinTable>(limits, std::uint32_t(count));
    pin_mappings_->allocate();
    pin_settings_ = limits;
    pin_count_ = count;
  }
  pin_mappings_->connect();
}

void AlertControlWidget::startPinsFrom(std::vector<solvane::filter::detection::HardwareSignals::FieldZonePin> const& pins) {
  if (pin_mappings_) {
    pin_mappings_->allocate();
    for (const auto& p : pins) pin_mappings_->set(p.field, p.zone, p.pin);
  }
  // The rows are rebuilt even without a table. Unlike setZoneDetector(), this keeps the selected
  // field and opens its row only if some row was open before.
  updateEvaluationFields();
}

// Zones are looked up in the detector, so this must run while the field is still in its slot;
// moveField() calls it before moving the field. Empty zone slots are skipped and their pins left
// as they are.
void AlertControlWidget::updatePins(int toField, int fromField) {
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR || !pin_mappings_ || !zone_detector_) return;
  const int zones = int(zone_detector_->getSettings().zonesPerEvaluationField);
  for (int i = 0; i < zones; ++i) {
    if (fromField == -1) {
      if (zone_detector_->getZone(toField, i)) pin_mappings_->set(toField, i, -1);
    } else if (zone_detector_->getZone(fromField, i)) {
      pin_mappings_->set(toField, i, pin_mappings_->at(fromField, i));
      // If both fields were the same, this would erase the pin just written; moveField() returns
      // early in that case.
      pin_mappings_->set(fromField, i, -1);
    }
  }
}

// ------------------------------------------------------------------ settings relay

void AlertControlWidget::triggerZoneValueLoaded(QString value) { emit triggerZoneValueChanged(value); }

void AlertControlWidget::sensitivityLoaded(int sensitivity) { emit sensitivityChanged(sensitivity); }

void AlertControlWidget::debounceTimeLoaded(double seconds) { emit debounceTimeChanged(seconds); }

void AlertControlWidget::useSoftwareAPICommandLoaded(bool use) { emit useSoftwareAPICommandChanged(sensor_type_, use); }

void AlertControlWidget::enableServerControls(bool connected) {
  // Only the two server transfers depend on the connection; the open and save buttons keep their
  // state.
  ui_->upload_PB->setEnabled(connected);
  ui_->download_PB->setEnabled(connected);
}

void AlertControlWidget::updateStyle(QString& sheet) {
  StyleManager::setSheet(this, sheet);
  StyleManager::setSheet(settings_widget_, sheet);
  for (auto* row : exclusion_zone_widgets_) StyleManager::setSheet(row, sheet);
  // One arg() call is enough for the four icons, because it replaces each occurrence of %1. The
  // four rules cover on and off, each with its hover state.
  const auto eyeSheet = [](const QString& icons) {
    return QStringLiteral("QToolButton{background-color:transparent;image:url(%1icon-eye-on.svg);border: none;}"
                          "QToolButton:hover{ image:url(%1icon-eye-on-hover.svg);}"
                          "QToolButton:Checked{background-color:transparent;image:url(%1icon-eye-off.svg);border: none;}"
                          "QToolButton:Checked:hover{ image:url(%1icon-eye-off-hover.svg);}")
        .arg(icons);
  };
  StyleManager::setSheet(ui_->hide_exclusion_zones,
                         StyleManager::forThemes(eyeSheet(QStringLiteral(":/icons/")),
                                                 eyeSheet(QStringLiteral(":/icons/day_light_mode_on/")),
                                                 GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn()));
}

// ------------------------------------------------------------------ exclusion zones

void AlertControlWidget::updateExclusionZones() {
  // Deleting a layout item leaves its widget alive, which is why the add row survives this loop
  // while the zone rows are retired separately below.
  QLayout* layout = ui_->exclusion_scroll_area_widget->layout();
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  // A rebuild can be started from a signal of one of these rows, so they are retired rather than
  // deleted on the spot.
  for (auto* row : exclusion_zone_widgets_) zone_list_rows::retire(row, this);
  exclusion_zone_widgets_.clear();
  if (!zone_detector_) return;
  for (const auto& zone : zone_detector_->getExclusionZoneVector()) {
    auto* row = new ViewExclusionZoneWidget(ui_->exclusion_scroll_area_widget, zone, false, -1, 3, QString());
    connect(row, &ViewExclusionZoneWidget::deleteZone, this, &AlertControlWidget::deleteExclusionZone);
    connect(row, &ViewExclusionZoneWidget::updateZoneName, this, &AlertControlWidget::updateExclusionZoneName);
    connect(row, &ViewExclusionZoneWidget::selectActiveZone, this, [this](std::shared_ptr<Zone3dBase> const& z) {
      // An exclusion zone and an evaluation zone are not selected together, so the evaluation zone
      // is dropped before the signal goes out. The new name is stored only after it, so receivers
      // still read the previous one.
      selected_zone_ = -1;
      emit selectActiveExclusionZone(z);
      setSelectedExclusionZoneName(z ? z->getName() : std::string());
    });
    // The checker adds to what the row found: an error already in the string makes it return false
    // even when the name is unique.
    row->setZoneNameChecker([this](QString const& name, QString& error) {
      if (zone_detector_ && !zone_detector_->validateExclusionZoneName(name.toStdString()))
        error = QStringLiteral("Duplicate names not allowed.");
      return error.isEmpty();
    });
    // The selection is held as a name, not as a row, so it survives the rows being replaced.
    if ((zone ? zone->getName() : std::string()) == selected_exclusion_zone_name_) row->setSelectedZone(true);
    // The new rows start enabled, so the state set by onHideExclusionZonesChecked() has to be
    // applied again.
    if (ui_->hide_exclusion_zones->isChecked()) row->setEnabled(false);
    layout->addWidget(row);
    exclusion_zone_widgets_.push_back(row);
  }
  // With a limit of 4, three rows still show the add row and the fourth hides it. Setting AddZone
  // also brings the row back from DrawZone, where it stays after a kind was chosen.
  if (exclusion_zone_widgets_.size() < zone_detector_->getSettings().maxExclusionZones) {
    add_zone_widget_->show();
    add_zone_widget_->setAddMode(AddZoneWidget::AddZone);
    layout->addWidget(add_zone_widget_);
  } else {
    add_zone_widget_->hide();
  }
  ui_->exclusion_scroll_area->verticalScrollBar()->setValue(ui_->exclusion_scroll_area->verticalScrollBar()->minimum());
  emit updateZoneListFinished();
}

void AlertControlWidget::startExclusion(AlertVisualizer::DetectionZoneType zone_type) {
  // Both selections are cleared and the view is reset before the start signal, so that drawing the
  // new zone does not act on a zone chosen earlier.
  selected_zone_ = -1;
  setSelectedExclusionZoneName(std::string());
  emit resetTopViewVisualizer();
  exclusionZoneDrawing(true);
  emit startExclusionZone(zone_type);
}

void AlertControlWidget::exclusionZoneDrawing(bool drawing) {
  for (auto* row : exclusion_zone_widgets_) row->setZoneVisible(drawing);
}

void AlertControlWidget::onHideExclusionZonesChecked(bool checked) {
  emit hideExclusionZones(checked);
  for (auto* row : exclusion_zone_widgets_) row->setEnabled(!checked);
}

void AlertControlWidget::setSelectedExclusionZoneName(std::string const& name) {
  // An empty name deselects the rows of named zones. Nothing is emitted here, so the frame can
  // call this without starting another selection round.
  for (auto* row : exclusion_zone_widgets_)
    row->setSelectedZone((row->zone() ? row->zone()->getName() : std::string()) == name);
  selected_exclusion_zone_name_ = name;
}

void AlertControlWidget::updateExclusionZone(std::shared_ptr<Zone3dBase> const& zone) {
  // Only the first selected row takes the new zone object, without a list rebuild; with no row
  // selected the call does nothing.
  for (auto* row : exclusion_zone_widgets_) {
    if (!row->isSelectedZone()) continue;
    row->setZone(zone);
    return;
  }
}

void AlertControlWidget::updateEvaluationFieldZone(int) {}
