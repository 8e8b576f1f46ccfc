// The controller half of AlertFrame: construction and layout, zone limits, sensors and clouds, display mode,
// the relays of panel, toolbar and view, and click blocking while a zone is drawn. Zone files and the
// exchange with the sensor are alert_frame_exchange.cpp.
#include "plugins/alert/alert_frame.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "components/view/view_control_button.h"
#include "platform/pcl/point_types.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/panels/alert_toolbar_frame.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "plugins/alert/view/alert_zone.h"
#include "plugins/alert/plugin_style_sheet.h"
#include "plugins/alert/zone_limits.h"

namespace detection = solvane::filter::detection;

// The order matters: the detector exists before the panel that is built on it, and the widgets
// exist before initConnections() wires them. Signals meant for panel and toolbar can reach them
// only after that call.
AlertFrame::AlertFrame(QWidget* parent) : QFrame(parent), toolbar_info_(std::make_shared<ToolbarZoneSensorInfo>()) {
  // Registered under the qualified names, because Qt looks up argument types by their written name
  // in queued and string-based connections.
  qRegisterMetaType<ToolbarZoneSensorInfo::DisplayGroupLabel>("ToolbarZoneSensorInfo::DisplayGroupLabel");
  qRegisterMetaType<ToolbarZoneSensorInfo::DisplayMode>("ToolbarZoneSensorInfo::DisplayMode");
  readPluginStyleSheet(false);
  setStyleSheet(qApp->styleSheet());
  setFocusPolicy(Qt::ClickFocus);

  initializeZoneDetector();
  visualizer_ = new AlertVisualizer(this);
  visualizer_->setStyleSheet(qApp->styleSheet());
  control_widget_ = new AlertControlWidget(zone_detector_, this);
  control_widget_->setStyleSheet(plugin_style_sheet_);
  control_widget_->setSensorVersion(QString());
  toolbar_frame_ = new AlertToolbarFrame(this);
  toolbar_frame_->setStyleSheet(plugin_style_sheet_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* body = new QFrame(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(control_widget_, 1);
  row->addWidget(visualizer_, 4);
  column->addWidget(toolbar_frame_, 1);
  column->addWidget(body, 5);

  // Only the toolbar is registered here. The panel's widgets follow when it reports
  // updateZoneListFinished, as its rows come and go.
  registerClickableWidgets(toolbar_frame_);
  resetEvaluationFields();
  updateZoneDetector(true);
  initializeTimers();
  initConnections();
  initializeVisualizer();
  // Sent after the connections are made, so that panel and toolbar start with their server
  // controls set for no connection.
  emit serverConnected(false);
  // Queued: the handler runs from the event loop, after the code that emitted the signal has
  // returned.
  connect(this, &AlertFrame::sensorVersionChanged, this, &AlertFrame::sensorVersionUpdated, Qt::QueuedConnection);
  rememberKeptConfiguration();
}

AlertFrame::~AlertFrame() {
  // A zone file still being read ends on its own thread; what it posts finds no page.
  dropZoneFileRead(false);
  // The client goes while the page is still whole. The sensor is shared and may live on, so the
  // page must also withdraw its subscription, whose callback holds a pointer to this page.
  alert_client_.reset();
  if (current_sensor_) current_sensor_->unsubscribeObject(this);
}

// ------------------------------------------------------------------ zone limits and detectors

AlertFrame::ZoneDetectorSettings AlertFrame::zoneLimitsFor(QString const& type, QString const& version,
                                                           bool& known) const {
  // The model decides only for version "2.0". "Fjord" with "2.0" gets the Fjord limits, while
  // "Fjord" with an empty version gets the default ones and still counts as known. Only an
  // unlisted model with version "2.0" sets known to false, and it gets the default limits as well.
  known = true;
  if (version != SENSOR_VERSION_2_0) return default_zone_settings_;
  if (type == CREST_SPAN_SENSOR) return default_zone_settings_;
  if (type == CREST_SPAN_PWR_SENSOR) return crest_span_pwr_zone_settings_;
  if (type == CREST_LITE_SENSOR) return crest_lite_zone_settings_;
  if (type == FJORD_SENSOR) return fjord_zone_settings_;
  known = false;
  return default_zone_settings_;
}

// Makes new, separate detectors for editing and for monitoring, both with the limits of the
// current model and version. Panel and view still hold the old ones afterwards, so the caller has
// to show the new one, as onSensorButtonClicked() does through updateZoneDetector(). An unknown
// model brings a warning, but the page goes on with the default limits.
void AlertFrame::initializeZoneDetector() {
  bool known = true;
  const ZoneDetectorSettings limits = zoneLimitsFor(selected_sensor_type_, sensor_version_, known);
  if (!known)
    alert_message_box::show(QString(), QStringLiteral("Invalid sensor detected"), {200, QMessageBox::Warning, true});
  zone_detector_ = newDetector(limits);
  monitor_zone_detector_ = std::make_shared<ZoneDetector>(limits);
  // A client that already exists must work with the same limits as the two detectors.
  if (alert_client_) alert_client_->setZoneLimits(limits);
}

// The software command starts switched on for Crest Span PWR and off for the other models; the
// panel can change it later through useSoftwareAPICommandUpdated().
std::shared_ptr<AlertFrame::ZoneDetector> AlertFrame::newDetector(ZoneDetectorSettings const& limits) const {
  auto detector = std::make_shared<ZoneDetector>(limits);
  detector->useSoftwareAPICommand = selected_sensor_type_ == CREST_SPAN_PWR_SENSOR;
  return detector;
}

// Replaces the edited configuration as a whole. Names are made unique before the panel lists the
// zones, so the list shows the final names. The result is then remembered as kept, unless zones
// were renamed.
void AlertFrame::takeEditedConfiguration(std::shared_ptr<ZoneDetector> detector, solvane::ZonePins const& pins) {
  zone_detector_ = std::move(detector);
  endFieldInProgress();
  // A configuration an earlier version wrote may name two zones of a field alike: the page's names are unique.
  const QStringList renamed = zone_list_rows::makeZoneNamesUnique(*zone_detector_);
  showEditedConfiguration(&pins);
  rememberKeptConfiguration();
  if (renamed.isEmpty()) return;
  kept_configuration_.clear();  // the new names are edits, not saved yet
  const QString text = QStringLiteral("Zones of an evaluation field bear different names. These held a name another "
                                      "zone of their field holds and were renamed (save or upload to keep the new "
                                      "names):");
  LoggingManager::getInstance().getLogger("AlertFrame").warn()
      << (text + QLatin1Char('\n') + renamed.join(QLatin1Char('\n'))).toStdString();
  showListNote(zone_names_note_, QStringLiteral("zone_names_note"), QStringLiteral("Zone Names Changed"), text, renamed);
}

// Brings the view, the panel and both flags back to rest together. If clicks_enabled_ stayed
// false, eventFilter() would go on swallowing mouse presses although nothing is being drawn.
void AlertFrame::endFieldInProgress() {
  visualizer_->stopZoneEditing();
  control_widget_->evaluationFieldProcessingStatus(false);
  evaluation_field_in_progress_ = false;
  clicks_enabled_ = true;
}

// Counts the zones that are set, not the places: a field of size 3 with one null place gives 2. A
// negative index or an empty field slot gives 0.
int AlertFrame::zonesInField(int field) const {
  const auto f = field >= 0 ? zone_detector_->getEvaluationField(field) : nullptr;
  int count = 0;
  if (f)
    for (std::size_t i = 0; i < f->size(); ++i) count += f->getZone(i) != nullptr;
  return count;
}

// Puts zone_detector_ on the panel and, while configuring, in the view. Null pins mean that the
// caller brings none, and the panel's call without pins is used.
void AlertFrame::showEditedConfiguration(solvane::ZonePins const* pins) {
  // While this is set, evaluationFieldZoneCreated() and exclusionZoneCreated() do not refresh the
  // panel lists. The guard restores the old value on the early return below, too.
  const QScopedValueRollback<bool> showing(showing_configuration_, true);
  showEditedValues();
  if (pins)
    control_widget_->setZoneDetector(zone_detector_, *pins);
  else
    control_widget_->setZoneDetector(zone_detector_);
  // Monitoring, the view shows the sensor's zones: the edited ones are drawn when CONFIGURE comes back.
  if (toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode) return;
  // The view needs the new detector and the field index before updateZones() draws. The index is
  // read after the panel took the detector, since that call may change the selection.
  visualizer_->setZoneDetector(zone_detector_);
  // The view draws the zones of the field the panel opened.
  visualizer_->setEvaluationIndex(control_widget_->selected_field_);
  visualizer_->updateZones();
}

// Empties each field slot the limits allow, on the edited detector only. Exclusion zones are not
// touched.
void AlertFrame::resetEvaluationFields() {
  const auto count = zone_detector_->getSettings().evaluationFieldCount;
  for (std::uint32_t i = 0; i < count; ++i) zone_detector_->setEvaluationField(nullptr, int(i));
}

// True shows the edited zones. False asks the sensor for its zones and points the view at the
// monitoring detector, which keeps the edited one out of the exchange. Without a client, false
// changes nothing.
void AlertFrame::updateZoneDetector(bool configure) {
  if (configure) {
    showEditedConfiguration(nullptr);
  } else if (alert_client_) {
    alert_client_->requestZones();
    visualizer_->setZoneDetector(monitor_zone_detector_);
  }
}

// A field that is set counts even if it holds no zone; only empty slots and an empty exclusion
// list give false.
bool AlertFrame::hasZones(ZoneDetector const& detector) const {
  if (!detector.getExclusionZoneVector().empty()) return true;
  for (const auto& field : detector.getEvaluationFieldArray())
    if (field) return true;
  return false;
}

// ------------------------------------------------------------------ look

void AlertFrame::initializeVisualizer() {
  if (visualizer_) visualizer_->initializeVisualizer();
}

// These connections go by text and are checked at run time: a renamed slot or a changed argument
// type still compiles, but the connection fails with a warning. The grid size goes through the
// page because the toolbar has to follow, while the other two reach the view directly.
void AlertFrame::initGlobalSettings() {
  toolbar_frame_->initGlobalSettings();
  visualizer_->initGlobalSettings();
  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, SIGNAL(gridSizeChanged(int)), this, SLOT(updateVisualizerGridField(int)));
  connect(global, SIGNAL(gridAreaSizeChanged(int)), visualizer_, SLOT(updateVisualizerGridAreaSize(int)));
  connect(global, SIGNAL(pointSizeChanged(int)), visualizer_, SLOT(setPointCloudSize(int)));
}

// With an application theme, and if both sheets can be read, the two are combined for the theme
// now on. Without a theme, or if either read fails, only the sheet of the wanted theme is read.
void AlertFrame::readPluginStyleSheet(bool dayLightModeOn) {
  QString dark, day;
  if (!StyleManager::applicationTheme().isEmpty() && plugin_style_sheet::read(plugin_style_sheet::DARK, dark) &&
      plugin_style_sheet::read(plugin_style_sheet::DAY_LIGHT, day)) {
    plugin_style_sheet_ = StyleManager::forThemes(dark, day, dayLightModeOn);
    return;
  }
  plugin_style_sheet::read(dayLightModeOn ? plugin_style_sheet::DAY_LIGHT : plugin_style_sheet::DARK,
                           plugin_style_sheet_);
}

// The plug-in sheet is read again first, because panel and toolbar are handed its text further
// down.
void AlertFrame::updateUI(bool dayLightModeOn) {
  readPluginStyleSheet(dayLightModeOn);
  // The program switches its own sheet on the same signal, perhaps after this handler: copy it once all have run
  // (the program's sheet holds both themes and stays; setting the same text again would restyle the whole page).
  QTimer::singleShot(0, this, [this] {
    if (styleSheet() != qApp->styleSheet()) setStyleSheet(qApp->styleSheet());
  });
  visualizer_->updateUI(dayLightModeOn);
  control_widget_->updateStyle(plugin_style_sheet_);
  toolbar_frame_->setStyleSheet(plugin_style_sheet_);
}

// Clouds are taken only while the page is shown; hideEvent() ends the subscription. Without a
// chosen sensor both calls do nothing.
void AlertFrame::showEvent(QShowEvent* event) {
  subscribeToSensorData(true);
  QFrame::showEvent(event);
}

void AlertFrame::hideEvent(QHideEvent* event) {
  subscribeToSensorData(false);
  QFrame::hideEvent(event);
}

// ------------------------------------------------------------------ sensors and clouds

void AlertFrame::sensorsChangedSignal(SensorList selected_sensors) {
  // The list is built anew from the signal, so sensors missing there drop out. Null entries and
  // sensors without embedded perception are left out before the toolbar gets the list.
  selected_sensors_.clear();
  for (auto it = selected_sensors.cbegin(); it != selected_sensors.cend(); ++it)
    if (it.value() && it.value()->supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION))
      selected_sensors_.insert(it.key(), it.value());
  toolbar_frame_->updateSelectedSensors(selected_sensors_);
}

// Can be called repeatedly: showEvent() and onSensorButtonClicked() may both ask for the same
// sensor, and the check below keeps a cloud from being delivered twice. It works on
// current_sensor_, so the old sensor must be unsubscribed before that pointer changes.
void AlertFrame::subscribeToSensorData(bool on) {
  if (!current_sensor_) return;
  if (on) {
    if (current_sensor_->alreadySubscribedToPclUpdates(this)) return;
    current_sensor_->subscribe(
        this, [this](const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud) { updatePointCloud(cloud); },
        Qt::AutoConnection, false);
  } else {
    current_sensor_->unsubscribeObject(this);
  }
}

// One invalid angle is enough to leave both defaults alone, so a new start angle is not paired
// with an old end angle.
void AlertFrame::applyFieldOfViewAngles(Sensor* sensor) {
  // Invalid angles (NaN) leave the defaults of new sectors as they were.
  if (!sensor || std::isnan(sensor->getFovStartAngle()) || std::isnan(sensor->getFovEndAngle())) return;
  visualizer_->updateDefaultStartAngle(sensor->getFovStartAngle());
  visualizer_->updateDefaultEndAngle(sensor->getFovEndAngle());
}

// The sensor is found through sender(), which Qt sets only while a signal is being delivered to
// this object, so this has to run within the subscription's callback. A cloud whose source is not
// confirmed as a sensor is dropped. Name and angles are taken over with each cloud and so follow
// the sensor.
void AlertFrame::updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud) {
  Sensor* sensor = Sensor::validateSignalSource(sender());
  if (!visualizer_ || !sensor) return;
  visualizer_->updatePointCloud(new_cloud);
  visualizer_->updateSensorName(sensor->getName());
  applyFieldOfViewAngles(sensor);
  visualizer_->setPointCloudVisibility(true);
}

void AlertFrame::showMaxReturn(bool maxOnly) {
  if (current_sensor_) current_sensor_->showMaxReturn(maxOnly);
}

// Moves the page from the last sensor to the one in toolbar_info_, which may be none. First
// everything tied to the last sensor is stopped. Then either the edits stay and only the sensor is
// let go, or the page is emptied, gets detectors for the new model and, with a sensor, starts the
// version check, the clouds and the client.
void AlertFrame::onSensorButtonClicked() {
  // The version check of the sensor chosen before ends here: its time running out must not release this one.
  version_popup_timer_->stop();
  version_timeout_timer_->stop();
  for (QTimer* timer : version_animation_timers_) timer->stop();
  // Its box goes while it shows the check running (only the check's end lets the user close it); one telling how
  // the check ended stays.
  if (QAbstractButton* ok = version_popup_.buttons().value(0); ok && !ok->isEnabled()) version_popup_.hide();
  // Has to come before current_sensor_ is replaced further down, because it unsubscribes from
  // whatever that pointer holds.
  subscribeToSensorData(false);
  // The last sensor's cloud goes with it, also from a view drawn while the page is hidden.
  visualizer_->clearPointCloud();
  // Another sensor (or none): the lost connection of the last one is no longer retried.
  showConnectionLost(false);
  monitor_when_reconnected_ = false;
  // Let go without another chosen: the edits stay on the page.
  if (!toolbar_info_->sensor && editsAtStake()) {
    releaseSensorKeepingZones();
    return;
  }
  // A sensor is what the user took last: a zone file still being read gives way to its configuration. None (released,
  // or its version check failed) brings no configuration: the file is read again for the limits without a sensor.
  const QString dropped = dropZoneFileRead(false);
  const QString reading = toolbar_info_->sensor ? QString() : dropped;
  // From here on the new sensor counts. Type and version of the last one are cleared, so its
  // limits cannot be applied to this one.
  current_sensor_ = toolbar_info_->sensor;
  selected_sensor_type_.clear();
  sensor_version_.clear();
  sensor_version_received_ = false;
  zones_modified_ = true;
  endFieldInProgress();
  visualizer_->hidePointerCoordinates();
  visualizer_->updateZones();
  visualizer_->setEvaluationIndex(-1);
  // What the sensor holds is shown for editing once its version tells its limits.
  sensor_configuration_wanted_ = bool(current_sensor_);
  sensor_configuration_requested_ = false;
  // Set before the detectors are made, as they depend on it. The version is still empty at that
  // point: a Crest Span PWR therefore starts with the default limits, but already with the
  // software command switched on.
  if (toolbar_info_->sensor) selected_sensor_type_ = toolbar_info_->sensor->getPartNumber();
  emit sendSelectedSensorType(selected_sensor_type_);
  initializeZoneDetector();
  // Follows the new detector and precedes showing it, so panel and view are given empty fields.
  resetEvaluationFields();
  updateZoneDetector(true);
  if (current_sensor_) {
    updateSelectedSensorVersion();
    // Runs out after half a second unless it is stopped before; choosing another sensor stops it
    // at the top of this method.
    version_popup_timer_->start(500);
    subscribeToSensorData(true);
    configureAlertClient(current_sensor_->getIp().toUtf8().toStdString());
    if (alert_client_) alert_client_->Start();
  } else {
    // No sensor: the client goes before the page is marked as not connected and the server
    // controls are told.
    releaseAlertClient();
    connected_to_server_ = false;
    updateSelectedSensorVersion();
    emit sendSelectedSensorType(QString());
    emit serverConnected(false);
  }
  // The pins wired for the sensor before do not drive this one's outputs.
  control_widget_->startPinsFrom({});
  // The emptied page becomes the state that later edits are compared with, so this follows all the
  // resets.
  rememberKeptConfiguration();
  // Starts last, as the resets above would otherwise clear what the file brings. The name is empty
  // whenever a sensor was chosen, so the file is read again only without one.
  if (!reading.isEmpty()) startLoadingZones(reading);
}

// Three things count: a field waiting for its zone, a zone being drawn (clicks blocked) and zones
// not yet saved.
bool AlertFrame::editsAtStake() const {
  return evaluation_field_in_progress_ || !clicks_enabled_ || hasUnsavedZones();
}

// Lets go of the sensor but leaves zone_detector_, model and version alone, so the edits keep the
// limits they were made with. The caller must have ended the cloud subscription already, because
// the sensor pointer is dropped here without unsubscribing.
void AlertFrame::releaseSensorKeepingZones() {
  // Both values are read first, while sensor and client are still there; the note at the end needs
  // them.
  const bool unconfirmed = upload_pending_;
  const QString sensor = zoneSoftwareName();
  current_sensor_.reset();
  sensor_version_received_ = false;
  sensor_configuration_wanted_ = false;
  sensor_configuration_requested_ = false;
  zones_requested_ = false;
  releaseAlertClient();
  connected_to_server_ = false;
  visualizer_->hidePointerCoordinates();
  visualizer_->clearPointCloud();
  if (toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode) {
    // What the sensor reported goes with it.
    toolbar_info_->evaluationFieldIndex = -1;
    // A new, empty detector with the same limits replaces the reported zones. It is another
    // object, so the view has to be given it before it draws again.
    monitor_zone_detector_ = std::make_shared<ZoneDetector>(monitor_zone_detector_->getSettings());
    visualizer_->setZoneDetector(monitor_zone_detector_);
    visualizer_->updateZones();
  }
  updateToolbarInfo(NoFocus);
  emit serverConnected(false);
  // An upload sent and not yet answered (a close may wait for it): its outcome is not known.
  if (unconfirmed)
    showNote(upload_note_, QStringLiteral("upload_note"), QStringLiteral("Upload Zone Configuration"),
             QStringLiteral("The page let go of %1 before it confirmed the configuration uploaded, so whether it "
                            "holds the zones is not known. They stay on the page as not saved.")
                 .arg(sensor));
}

// ------------------------------------------------------------------ display mode and toolbar state

void AlertFrame::onDisplayModeChanged() {
  // Editing ends before the view changes detectors. Monitoring hides the panel, switches live
  // detection off and asks the sensor for its zones. Configuring brings the panel and the edited
  // zones back.
  visualizer_->stopZoneEditing();
  const bool monitor = toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode;
  visualizer_->setLiveDetectionEnabled(!monitor);
  if (monitor) {
    control_widget_->hide();
    updateZoneDetector(false);
  } else {
    control_widget_->show();
    // Needed even if nothing was edited: a configuration that arrived during monitoring was put on
    // the panel, but not in the view.
    updateZoneDetector(true);
    // Asked for only with a connection and a known version, since the version decides which limits
    // apply.
    if (connected_to_server_ && !sensor_version_.isEmpty()) requestSensorConfiguration();
    // Takes up the editing of the zone still selected on the panel. Either index below 0 means
    // that there is no such zone.
    if (control_widget_->selected_field_ >= 0 && control_widget_->selected_zone_ >= 0)
      selectActiveEvaluationFieldZone(control_widget_->selected_field_, control_widget_->selected_zone_);
  }
  updateToolbarInfo(0);
  repaint();
}

// Chooses the toolbar's label in layers. The view's zone type comes first, unless the state is
// NoFocus; then monitoring overrides it, and while configuring a view without a zone category gets
// the default label. A rectangle just selected thus gives RectangleLabel, but MonitorLabel while
// monitoring. With NoFocus and a category present, the last label stays.
void AlertFrame::updateToolbarInfo(int state) {
  if (state != NoFocus) {
    switch (visualizer_->getZoneType()) {
      case AlertVisualizer::SectorZoneType:
        toolbar_info_->displayGroupLabel = ToolbarZoneSensorInfo::SectorLabel;
        break;
      case AlertVisualizer::RectangleZoneType:
        toolbar_info_->displayGroupLabel = ToolbarZoneSensorInfo::RectangleLabel;
        break;
      case AlertVisualizer::PolygonZoneType:
        toolbar_info_->displayGroupLabel = ToolbarZoneSensorInfo::PolygonLabel;
        break;
      default:
        break;
    }
  }
  if (toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode)
    toolbar_info_->displayGroupLabel = ToolbarZoneSensorInfo::MonitorLabel;
  else if (visualizer_->zoneCategory() == AlertVisualizer::NoZoneCategory)
    toolbar_info_->displayGroupLabel = ToolbarZoneSensorInfo::DefaultLabel;
  // Carries false only for a zone whose drawing has just begun, and true for the other states.
  emit toolbarChanged(state != ZoneStarted);
}

// ------------------------------------------------------------------ detector settings from the panel

void AlertFrame::triggerZoneValueUpdated(QString text) {
  // Values being loaded into the panel can come back through its change signals. While
  // showEditedValues() runs they are ignored here and in the three methods below, so showing a
  // configuration does not rewrite it.
  if (showing_values_) return;
  // Any text that contains the active-low wording, in either case, means low; everything else
  // counts as high.
  const bool low = text.contains(QString::fromStdString(detection::TRIGGER_ZONE_ACTIVE_LOW), Qt::CaseInsensitive);
  zone_detector_->setTriggerZone(low ? ZoneDetector::ACTIVE_LOW : ZoneDetector::ACTIVE_HIGH);
}

void AlertFrame::sensitivityUpdated(int sensitivity) {
  if (showing_values_) return;
  // The detector stores a minimum number of points, not the sensitivity, and converts in both
  // directions; emitDetectorValues() uses the way back.
  zone_detector_->setMinPoints(zone_detector_->getMinPointsFromSensitivity(sensitivity));
}

void AlertFrame::debounceTimeUpdated(double seconds) {
  if (showing_values_) return;
  // The panel works in seconds, the detector in whole milliseconds: 0.25 becomes 250. Rounding
  // matters, because a product of 249.9999 would be cut to 249 by a plain cast.
  zone_detector_->setDebounceTime(std::chrono::duration<int, std::milli>(int(std::lround(seconds * 1000.0))));
}

void AlertFrame::useSoftwareAPICommandUpdated(bool use) {
  if (!showing_values_) zone_detector_->useSoftwareAPICommand = use;
}

void AlertFrame::showEditedValues() {
  // Set for the whole method: the panel is called directly, so whatever it reports back arrives
  // before the flag is restored.
  const QScopedValueRollback<bool> showing(showing_values_, true);
  control_widget_->selectedSensorType(selected_sensor_type_);
  emitDetectorValues(*zone_detector_);
}

// The reverse of the four update methods above, and it leaves the detector unchanged.
void AlertFrame::emitDetectorValues(ZoneDetector const& detector) {
  emit sensitivityLoaded(detector.getSensitivityFromMinPoints(detector.getMinPoints()));
  emit triggerZoneValueLoaded(detector.getTriggerZone() == ZoneDetector::ACTIVE_HIGH ? QStringLiteral("Active High")
                                                                                     : QStringLiteral("Active Low"));
  // Divided by a floating-point number to keep the fraction: 250 ms gives 0.25, where a
  // whole-number division would give 0.
  emit debounceTimeLoaded(detector.getDebounceTime().count() / 1000.0);
  emit useSoftwareAPICommandLoaded(detector.useSoftwareAPICommand);
}

// ------------------------------------------------------------------ evaluation fields and their zones

void AlertFrame::startEvaluationFieldZone(int field, int zone, ZoneType zone_type) {
  // Beginning a zone counts as a change at once. Editing of the last zone is stopped before the
  // field changes, so the view is not left editing a zone of another field.
  zones_modified_ = true;
  visualizer_->stopZoneEditing();
  visualizer_->selectEvaluationField(field);
  visualizer_->startZoneEditing(field, zone, zone_type);
  updateToolbarInfo(ZoneStarted);
}

// Selecting is no edit, so zones_modified_ stays as it is. NoZoneType is passed because the zone
// already exists and no kind is being chosen.
void AlertFrame::selectActiveEvaluationFieldZone(int field, int zone) {
  visualizer_->stopZoneEditing();
  visualizer_->selectEvaluationField(field);
  visualizer_->startZoneEditing(field, zone, AlertVisualizer::NoZoneType);
  updateToolbarInfo(ZoneSelected);
}

// Selects the field alone: editing stops, no zone is opened, and NoFocus keeps the label from
// being taken from a zone type.
void AlertFrame::selectActiveEvaluationField(int field) {
  visualizer_->stopZoneEditing();
  visualizer_->selectEvaluationField(field);
  updateToolbarInfo(NoFocus);
}

void AlertFrame::evaluationFieldZoneUpdated(int zone) {
  control_widget_->updateEvaluationFieldZone(zone);
  updateToolbarInfo(NoFocus);
}

// Null means that drawing ended without a zone. Clicks are released all the same, but the field
// stays in progress and goes on waiting for its zone.
void AlertFrame::evaluationFieldZoneCreated(Zone3dBase::Ptr zone) {
  if (zone) {
    control_widget_->evaluationFieldProcessingStatus(false);
    evaluation_field_in_progress_ = false;
  }
  clicks_enabled_ = true;
  // A configuration being shown: the panel has just listed it.
  if (!showing_configuration_) control_widget_->updateEvaluationFields();
  updateToolbarInfo(NoFocus);
}

// Count and field are read before the view deletes the zone; afterwards the count would be one too
// low. With two zones in the field nothing is marked, with one the field goes back to being in
// progress.
void AlertFrame::deleteEvaluationFieldZone(int field, int zone) {
  // The field's last zone: it waits for a new one.
  if (zonesInField(field) == 1 && zone_detector_->getZone(field, zone)) {
    control_widget_->evaluationFieldProcessingStatus(true);
    evaluation_field_in_progress_ = true;
    // Remembered so that a refused click can name the field that lost its last zone, instead of
    // speaking of a zone being added.
    emptied_field_ = zone_detector_->getEvaluationField(field);
  }
  visualizer_->deleteEvaluationFieldZone(field, zone);
  zones_modified_ = true;
}

// Editing stops before the slot is emptied, so the view does not go on editing a zone of a field
// that is gone. The slot is set to null and the other fields keep their indexes.
void AlertFrame::deleteEvaluationField(int field) {
  zones_modified_ = true;
  control_widget_->evaluationFieldProcessingStatus(false);
  evaluation_field_in_progress_ = false;
  visualizer_->stopZoneEditing();
  zone_detector_->setEvaluationField(nullptr, field);
  visualizer_->updateZones();
}

// Empties the slot as deleteEvaluationField() does, and also sets the view's field index to -1
// before drawing.
void AlertFrame::selectBrellinEvaluationFieldIndex(int field) {
  zones_modified_ = true;
  control_widget_->evaluationFieldProcessingStatus(false);
  evaluation_field_in_progress_ = false;
  visualizer_->stopZoneEditing();
  zone_detector_->setEvaluationField(nullptr, field);
  visualizer_->setEvaluationIndex(-1);
  visualizer_->updateZones();
}

// The two indexes are not used: the name goes to the zone the view is editing. NoZoneType then
// makes the restart of editing keep that zone's own type.
void AlertFrame::updateEFZoneName(int, int, QString const& name) {
  zones_modified_ = true;
  visualizer_->updateCurrentZoneBoundaryName(name);
  updateDetectorOnAlertZoneChanged(AlertVisualizer::NoZoneType);
}

// ------------------------------------------------------------------ exclusion zones

void AlertFrame::startExclusionZone(ZoneType zone_type) {
  visualizer_->stopZoneEditing();
  visualizer_->startExclusionZoneEditing(nullptr, zone_type);
  updateToolbarInfo(ZoneStarted);
  zones_modified_ = true;
}

void AlertFrame::selectActiveExclusionZone(Zone3dBase::Ptr zone) {
  visualizer_->stopZoneEditing();
  visualizer_->startExclusionZoneEditing(zone, AlertVisualizer::NoZoneType);
  updateToolbarInfo(ZoneSelected);
}

// The name goes to the view's current zone first. Selecting the zone afterwards stops and restarts
// editing, so the view takes it up again after the change.
void AlertFrame::updateExclusionZoneName(Zone3dBase::Ptr zone, QString name) {
  visualizer_->updateCurrentZoneBoundaryName(name);
  selectActiveExclusionZone(zone);
  zones_modified_ = true;
}

void AlertFrame::exclusionZoneUpdated(Zone3dBase::Ptr zone) {
  control_widget_->updateExclusionZone(zone);
  updateToolbarInfo(NoFocus);
}

void AlertFrame::exclusionZoneCreated(Zone3dBase::Ptr zone) {
  if (zone) {
    clicks_enabled_ = true;
    control_widget_->setSelectedExclusionZoneName(zone->getName());
  }
  // While a configuration is being shown the panel has its list already, as in
  // evaluationFieldZoneCreated().
  if (!showing_configuration_) control_widget_->updateExclusionZones();
  updateToolbarInfo(NoFocus);
}

void AlertFrame::deleteExclusionZone(Zone3dBase::Ptr zone) {
  visualizer_->deleteExclusionZone(zone);
  zones_modified_ = true;
}

// The redraw follows the setting at once, rather than leaving it to the next change of a zone.
void AlertFrame::hideExclusionZones(bool hide) {
  visualizer_->hideExclusionZones(hide);
  visualizer_->updateZones();
}

// ------------------------------------------------------------------ toolbar value editors

void AlertFrame::onSectorZoneRadiusChanged(double radius) {
  // The pattern of the value editors here: change the view's current zone, then stop and restart
  // its editing through updateDetectorOnAlertZoneChanged().
  visualizer_->updateCurrentZoneAlertRadius(radius);
  updateDetectorOnAlertZoneChanged(AlertVisualizer::SectorZoneType);
}

// The radius goes first, with a full stop and restart of editing. The angle is then set on the
// zone as reopened, followed by a second restart. The end angle works the same way.
void AlertFrame::onSectorZoneStartAngleChanged(int start, double radius) {
  onSectorZoneRadiusChanged(radius);
  visualizer_->updateCurrentZoneAlertStartAngle(start);
  updateDetectorOnAlertZoneChanged(AlertVisualizer::SectorZoneType);
}

void AlertFrame::onSectorZoneEndAngleChanged(int end, double radius) {
  onSectorZoneRadiusChanged(radius);
  visualizer_->updateCurrentZoneAlertEndAngle(end);
  updateDetectorOnAlertZoneChanged(AlertVisualizer::SectorZoneType);
}

void AlertFrame::onRectangleChanged(double x_pos, double y_pos, double width, double height, double rotate) {
  visualizer_->updateCurrentZoneRectangle(x_pos, y_pos, width, height, rotate);
  updateDetectorOnAlertZoneChanged(AlertVisualizer::RectangleZoneType);
}

// The label tells which zone type to reopen. With the default or monitor label the view gets the
// new height, but editing is not restarted. onZMaxChanged() does the same for the upper bound.
void AlertFrame::onZMinChanged(ToolbarZoneSensorInfo::DisplayGroupLabel label, double z) {
  visualizer_->updateCurrentZoneZMin(z);
  if (label == ToolbarZoneSensorInfo::RectangleLabel)
    updateDetectorOnAlertZoneChanged(AlertVisualizer::RectangleZoneType);
  if (label == ToolbarZoneSensorInfo::SectorLabel) updateDetectorOnAlertZoneChanged(AlertVisualizer::SectorZoneType);
  if (label == ToolbarZoneSensorInfo::PolygonLabel) updateDetectorOnAlertZoneChanged(AlertVisualizer::PolygonZoneType);
}

void AlertFrame::onZMaxChanged(ToolbarZoneSensorInfo::DisplayGroupLabel label, double z) {
  visualizer_->updateCurrentZoneZMax(z);
  if (label == ToolbarZoneSensorInfo::RectangleLabel)
    updateDetectorOnAlertZoneChanged(AlertVisualizer::RectangleZoneType);
  if (label == ToolbarZoneSensorInfo::SectorLabel) updateDetectorOnAlertZoneChanged(AlertVisualizer::SectorZoneType);
  if (label == ToolbarZoneSensorInfo::PolygonLabel) updateDetectorOnAlertZoneChanged(AlertVisualizer::PolygonZoneType);
}

// Stops and restarts the editing of the current zone after one of its values changed. Zones of
// evaluation fields are found through the panel's selection, exclusion zones by the name of the
// toolbar's zone.
void AlertFrame::updateDetectorOnAlertZoneChanged(ZoneType zone_type) {
  if (visualizer_->zoneCategory() != AlertVisualizer::EvaluationFieldZoneCategory) {
    const std::string name = toolbar_info_->detectorZone ? toolbar_info_->detectorZone->getName() : std::string();
    // Without a name there is nothing to look up. A name that matches no exclusion zone leaves the
    // editing running as well, since the stop comes after the lookup.
    if (name.empty()) return;
    if (auto zone = visualizer_->getExclusionZoneByName(name)) {
      visualizer_->stopZoneEditing();
      visualizer_->startExclusionZoneEditing(zone, AlertVisualizer::NoZoneType);
    }
    return;
  }
  // The view's type is read before editing stops, and serves where the caller gave none, as for a
  // new name.
  const ZoneType type = zone_type == AlertVisualizer::NoZoneType ? visualizer_->getZoneType() : zone_type;
  visualizer_->stopZoneEditing();
  visualizer_->startZoneEditing(control_widget_->selected_field_, control_widget_->selected_zone_, type);
}

// ------------------------------------------------------------------ view and grid

void AlertFrame::updateVisualizerGridField(int custom_cell_size) {
  visualizer_->zoomToFit(custom_cell_size, false);
  updateToolbarInfo(NoFocus);
}

void AlertFrame::updateTopView(int custom_cell_size) {
  visualizer_->zoomToFit(custom_cell_size, true);
  updateToolbarInfo(NoFocus);
}

// ------------------------------------------------------------------ click blocking while a zone is drawn

void AlertFrame::registerClickableWidgets(QObject* object) {
  // Walks the whole object tree and puts this page's filter on buttons, spin boxes and combo
  // boxes. Running it again over the same widgets is fine: Qt moves a filter that is already
  // installed instead of adding a second one.
  if (!object) return;
  if (qobject_cast<QAbstractButton*>(object) || qobject_cast<QAbstractSpinBox*>(object) ||
      qobject_cast<QComboBox*>(object))
    object->installEventFilter(this);
  for (QObject* child : object->children()) registerClickableWidgets(child);
}

// While a zone is drawn, a mouse press on a registered widget is answered with a warning, and
// returning true keeps it from the widget. The three named info widgets stay usable. Other events,
// such as keys, pass as usual.
bool AlertFrame::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && !clicks_enabled_) {
    static const QStringList allowed{QStringLiteral("config_default_info"), QStringLiteral("config_rect_info"),
                                     QStringLiteral("config_sector_info")};
    if (allowed.contains(object->objectName())) return QFrame::eventFilter(object, event);
    showAddingZoneWarning();
    return true;
  }
  return QFrame::eventFilter(object, event);
}

void AlertFrame::showAddingZoneWarning() {
  // A field emptied by a deletion holds the page as a field being added does: say which field and how to go on.
  if (refuseEmptiedField(QStringLiteral("try"), QStringLiteral("done"), false)) return;
  alert_message_box::show(QStringLiteral("Warning"),
                          QStringLiteral("This operation is unavailable while adding a zone."),
                          {200, QMessageBox::Warning, true});
}

// ------------------------------------------------------------------ connections

void AlertFrame::initConnections() {
  // Called once, from the constructor. A second call would double the connections, and the slots
  // would then run twice for each signal.
  AlertControlWidget* panel = control_widget_;
  AlertToolbarFrame* toolbar = toolbar_frame_;
  AlertVisualizer* view = visualizer_;
  connect(panel, &AlertControlWidget::fileOpenSignal, this, &AlertFrame::openZoneFile);
  connect(panel, &AlertControlWidget::fileSaveSignal, this, &AlertFrame::saveZoneFile);
  connect(panel, &AlertControlWidget::fileDownloadSignal, this, &AlertFrame::downloadZones);
  connect(panel, &AlertControlWidget::fileUploadSignal, this, &AlertFrame::uploadZones);
  connect(panel, &AlertControlWidget::showWarningDialogPopup, this, &AlertFrame::showAddingZoneWarning);
  // The view is reset on this request for Fjord only; other models leave it as the user set it.
  connect(panel, &AlertControlWidget::resetTopViewVisualizer, this, [this] {
    if (!visualizer_ || selected_sensor_type_ != FJORD_SENSOR) return;
    visualizer_->setDefaultTopView(-1, true);
    updateToolbarInfo(NoFocus);
  });
  connect(toolbar, &AlertToolbarFrame::detectedSensorPushButton, this,
          [this](QPushButton* button) { detected_sensor_button_ = button; });
  connect(toolbar, &AlertToolbarFrame::displayModeChanged, this, &AlertFrame::onDisplayModeChanged);
  connect(toolbar, &AlertToolbarFrame::pointSizeChanged, view, &AlertVisualizer::setPointCloudSize);
  connect(toolbar, &AlertToolbarFrame::gridSizeChanged, this, &AlertFrame::updateVisualizerGridField);
  // The lambda drops the checked flag that clicked() carries. Connected directly, that flag would
  // arrive as the cell size instead of the default.
  if (toolbar->viewControlButton && toolbar->viewControlButton->getTopViewButton())
    connect(toolbar->viewControlButton->getTopViewButton(), &QToolButton::clicked, this, [this] { updateTopView(); });
  connect(toolbar, &AlertToolbarFrame::sensorButtonClicked, this, &AlertFrame::onSensorButtonClicked);
  connect(toolbar, &AlertToolbarFrame::showFOV, view, &AlertVisualizer::setShowFOV);
  connect(toolbar, &AlertToolbarFrame::fieldOfViewMaskChanged, view, &AlertVisualizer::setFieldOfViewMask);
  connect(panel, &AlertControlWidget::hideExclusionZones, this, &AlertFrame::hideExclusionZones);
  connect(panel, &AlertControlWidget::startExclusionZone, this, &AlertFrame::startExclusionZone);
  connect(panel, &AlertControlWidget::deleteExclusionZone, this, &AlertFrame::deleteExclusionZone);
  connect(panel, &AlertControlWidget::updateExclusionZoneName, this, &AlertFrame::updateExclusionZoneName);
  connect(panel, &AlertControlWidget::selectActiveExclusionZone, this, &AlertFrame::selectActiveExclusionZone);
  connect(view, &AlertVisualizer::exclusionZoneUpdated, this, &AlertFrame::exclusionZoneUpdated);
  connect(view, &AlertVisualizer::exclusionZoneCreated, this, &AlertFrame::exclusionZoneCreated);
  connect(panel, &AlertControlWidget::triggerZoneValueUpdated, this, &AlertFrame::triggerZoneValueUpdated);
  connect(panel, &AlertControlWidget::sensitivityUpdated, this, &AlertFrame::sensitivityUpdated);
  connect(panel, &AlertControlWidget::debounceTimeUpdated, this, &AlertFrame::debounceTimeUpdated);
  connect(panel, &AlertControlWidget::useSoftwareAPICommandUpdated, this, &AlertFrame::useSoftwareAPICommandUpdated);
  // The way back from detector to panel, sent by emitDetectorValues(). With the four connections
  // above this forms a loop, which showing_values_ breaks.
  connect(this, &AlertFrame::triggerZoneValueLoaded, panel, &AlertControlWidget::triggerZoneValueLoaded);
  connect(this, &AlertFrame::sensitivityLoaded, panel, &AlertControlWidget::sensitivityLoaded);
  connect(this, &AlertFrame::debounceTimeLoaded, panel, &AlertControlWidget::debounceTimeLoaded);
  connect(this, &AlertFrame::useSoftwareAPICommandLoaded, panel, &AlertControlWidget::useSoftwareAPICommandLoaded);
  connect(panel, &AlertControlWidget::selectActiveEvaluationField, this, &AlertFrame::selectActiveEvaluationField);
  connect(panel, &AlertControlWidget::selectBrellinEvaluationFieldIndex, this,
          &AlertFrame::selectBrellinEvaluationFieldIndex);
  connect(panel, &AlertControlWidget::startEvaluationFieldZone, this, &AlertFrame::startEvaluationFieldZone);
  connect(panel, &AlertControlWidget::deleteEvaluationFieldZone, this, &AlertFrame::deleteEvaluationFieldZone);
  connect(panel, &AlertControlWidget::selectActiveEvaluationFieldZone, this,
          &AlertFrame::selectActiveEvaluationFieldZone);
  connect(panel, &AlertControlWidget::updateEFZoneName, this, &AlertFrame::updateEFZoneName);
  connect(panel, &AlertControlWidget::deleteEvaluationField, this, &AlertFrame::deleteEvaluationField);
  connect(panel, &AlertControlWidget::evaluationFieldStarted, this, [this] {
    // An edit: a zone file still being read would replace the field.
    dropZoneFileRead(true);
    control_widget_->evaluationFieldProcessingStatus(true);
    evaluation_field_in_progress_ = true;
    // A newly started field is not one emptied by a deletion, so the warning must not name the old
    // one.
    emptied_field_.reset();
  });
  connect(panel, &AlertControlWidget::drawZoneStarted, this, [this] {
    // An edit: a zone file still being read would cut the drawing off.
    dropZoneFileRead(true);
    // Blocks the registered widgets until evaluationFieldZoneCreated(), exclusionZoneCreated()
    // with a zone, or endFieldInProgress() releases them.
    clicks_enabled_ = false;
  });
  // A rebuilt list holds new buttons and selectors without the filter; they would still react to
  // clicks while a zone is drawn.
  connect(panel, &AlertControlWidget::updateZoneListFinished, this,
          [this] { registerClickableWidgets(control_widget_); });
  connect(panel, &AlertControlWidget::updateBrellinEvaluationFieldindex, this, [this](int field) {
    // Unlike selectActiveEvaluationField(), this takes the current zone from the view before
    // editing is stopped.
    visualizer_->setCurrentZoneBoundary(nullptr);
    visualizer_->stopZoneEditing();
    visualizer_->selectEvaluationField(field);
    updateToolbarInfo(NoFocus);
  });
  connect(view, &AlertVisualizer::efZoneUpdated, this, &AlertFrame::evaluationFieldZoneUpdated);
  connect(view, &AlertVisualizer::efZoneCreated, this, &AlertFrame::evaluationFieldZoneCreated);
  connect(view, &AlertVisualizer::setTopView, this, [this](int n) {
    visualizer_->setDefaultTopView(n, true);
    updateToolbarInfo(NoFocus);
  });
  // Shown after the view's mouse handling has finished.
  connect(view, &AlertVisualizer::zoneRefused, this,
          [](QString reason) {
            alert_message_box::show(QStringLiteral("Zone Not Accepted"), reason, {300, QMessageBox::Warning, true});
          },
          Qt::QueuedConnection);
  // One signal switches the server controls on both widgets, so panel and toolbar agree on whether
  // a sensor is connected.
  connect(this, &AlertFrame::serverConnected, panel, &AlertControlWidget::enableServerControls);
  connect(this, &AlertFrame::serverConnected, toolbar, &AlertToolbarFrame::enableServerControls);
}
