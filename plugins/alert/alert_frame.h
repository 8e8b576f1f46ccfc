#pragma once
// Controller of the alert zones plug-in and the widget its plug-in object shows: the toolbar over the control
// panel and the zone view. It keeps the edited zone detector (configure mode) and the monitored one (filled
// from the sensor in monitor mode) with the zone limits of the current sensor's model, follows the host's
// sensor selection, subscribes the view to the current sensor's clouds, relays every edit of the panel and
// the toolbar to the view and the edited detector, and exchanges zones, the API version and violations with
// the sensor's zone API (alert_frame_exchange.cpp: zone files, download, upload, version check).
//
// GUI thread only; the zone-API client reports from its own threads through queued calls.
#include <QFrame>
#include <QMessageBox>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <string>

#include "components/view/sensor_list.h"
#include "plugins/alert/client/alert_client.h"
#include "plugins/alert/view/alert_visualizer.h"
#include "plugins/alert/toolbar_zone_sensor_info.h"

namespace solvane::zone_reading {
struct Read;
}
class AlertControlWidget;
class AlertToolbarFrame;
class QPushButton;
class QTimer;
class Sensor;

class AlertFrame : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString sensorVersion READ sensorVersion)
  Q_PROPERTY(QString selectedSensorType READ selectedSensorType)
  Q_PROPERTY(bool connectedToServer READ connectedToServer)
  Q_PROPERTY(bool zonesModified READ zonesModified)
  Q_PROPERTY(bool zonesRequested READ zonesRequested)
  Q_PROPERTY(bool sensorConfigurationPending READ sensorConfigurationPending)
  Q_PROPERTY(bool unsavedZones READ hasUnsavedZones)

 public:
  using ZoneDetector = solvane::filter::detection::ZoneDetector;
  using ZoneDetectorSettings = solvane::filter::detection::ZoneDetectorSettings;
  using Zone3dBase = solvane::filter::detection::Zone3dBase;
  using ZoneType = AlertVisualizer::DetectionZoneType;
  enum ZoneFocusState : int { NoFocus = 0, ZoneStarted = 1, ZoneSelected = 2 };

  explicit AlertFrame(QWidget* parent);
  ~AlertFrame() override;

  void initGlobalSettings();
  void updateUI(bool dayLightModeOn);
  void subscribeToSensorData(bool on);
  void showMaxReturn(bool maxOnly);
  void initializeZoneDetector();
  void resetEvaluationFields();
  void updateZoneDetector(bool configure);
  void updateToolbarInfo(int state);
  void registerClickableWidgets(QObject* object);
  bool eventFilter(QObject* object, QEvent* event) override;

  // Zone files and the sensor's zone API. loadZones reads and takes the file at once; startLoadingZones reads it on
  // a thread of its own and takes it from the event loop (the page answers meanwhile). A read still under way is
  // dropped, never waited for, when the user takes something else (another file, a Download, a sensor, a field
  // added); one the zones were edited during is not taken, and the page says so.
  bool loadZones(QString const& path);
  void startLoadingZones(QString const& path);
  // A file asked for by startLoadingZones is still being read.
  bool zoneFileLoading() const;
  // The note saying why a zone file was not opened (null before the first).
  QMessageBox* zoneFileNote() const { return zone_file_note_; }
  // The note naming zones renamed when a configuration was taken (null before the first).
  QMessageBox* zoneNamesNote() const { return zone_names_note_; }
  QMessageBox* zoneValuesNote() const { return zone_values_note_; }
  bool saveZones(QString const& path);
  void configureAlertClient(std::string const& host);
  void initializeTimers();
  // Shows (true) or hides the note that the zone software's connection is lost and being retried.
  void showConnectionLost(bool lost);
  void showSensorVersionLoadingPopup();
  void showSensorVersionQuery();
  void updateSelectedSensorVersion();

  // What of the configuration the limits cannot take, one line each (none: it fits).
  static QStringList zonesBeyondLimits(ZoneDetector const& detector, ZoneDetectorSettings const& limits);
  // The note of an upload's outcome (null before the first upload was answered).
  QMessageBox* uploadNote() const { return upload_note_; }

  // Zone limits of a model for a zone API version (default limits unless the version is "2.0"); `known` is
  // false for a model outside the table with version "2.0".
  ZoneDetectorSettings zoneLimitsFor(QString const& sensorType, QString const& version, bool& known) const;

  // State shared with the toolbar and the view, and read access for them and the tests.
  std::shared_ptr<ToolbarZoneSensorInfo> toolbarInfo() const { return toolbar_info_; }
  std::shared_ptr<ZoneDetector> getZoneDetector() const { return zone_detector_; }
  std::shared_ptr<ZoneDetector> getMonitorZoneDetector() const { return monitor_zone_detector_; }
  AlertVisualizer* visualizer() const { return visualizer_; }
  AlertControlWidget* controlWidget() const { return control_widget_; }
  AlertToolbarFrame* toolbarFrame() const { return toolbar_frame_; }
  solvane::AlertClient* alertClient() const { return alert_client_.get(); }
  QSharedPointer<Sensor> currentSensor() const { return current_sensor_; }
  const SensorList& selectedSensors() const { return selected_sensors_; }
  const QString& pluginStyleSheet() const { return plugin_style_sheet_; }
  const QString& sensorVersion() const { return sensor_version_; }
  const QString& selectedSensorType() const { return selected_sensor_type_; }
  const QString& zoneFilePath() const { return zone_file_path_; }
  bool clicksEnabled() const { return clicks_enabled_; }
  bool connectedToServer() const { return connected_to_server_; }
  bool evaluationFieldInProgress() const { return evaluation_field_in_progress_; }
  bool zonesRequested() const { return zones_requested_; }
  // From a sensor's choice until its own configuration was taken for editing, refused, or the user's edits kept.
  bool sensorConfigurationPending() const { return sensor_configuration_wanted_; }
  bool zonesModified() const { return zones_modified_; }
  QMessageBox& versionPopup() { return version_popup_; }
  // The note shown while the zone software's connection is lost (null before the first loss).
  QMessageBox* connectionLostNote() const { return connection_lost_note_; }
  // The note saying why monitor mode shows no zones (null before the first refused configuration).
  QMessageBox* monitorRefusedNote() const { return monitor_refused_note_; }
  QPushButton* detectedSensorButton() const { return detected_sensor_button_; }

 signals:
  void toolbarChanged(bool update_value = true);
  void sensitivityLoaded(int sensitivity);
  void triggerZoneValueLoaded(QString trigger_zone_string);
  void debounceTimeLoaded(double debounce_time);
  void useSoftwareAPICommandLoaded(bool use);
  void serverConnected(bool connected_to_server);
  void sendSelectedSensorType(QString sensorTypeName);
  void sensorVersionChanged();

 public slots:
  void sensorVersionUpdated();
  void initializeVisualizer();
  void sensorsChangedSignal(SensorList selected_sensors);
  void updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud);
  void onDisplayModeChanged();
  void startExclusionZone(ZoneType zone_type);
  void deleteExclusionZone(Zone3dBase::Ptr zone);
  void updateExclusionZoneName(Zone3dBase::Ptr zone, QString name);
  void selectActiveExclusionZone(Zone3dBase::Ptr zone);
  void exclusionZoneUpdated(Zone3dBase::Ptr zone);
  void exclusionZoneCreated(Zone3dBase::Ptr zone);
  void triggerZoneValueUpdated(QString text);
  void sensitivityUpdated(int sensitivity);
  void debounceTimeUpdated(double seconds);
  void useSoftwareAPICommandUpdated(bool use);
  void onSensorButtonClicked();
  void hideExclusionZones(bool hide);
  void onSectorZoneStartAngleChanged(int start, double radius);
  void onSectorZoneEndAngleChanged(int end, double radius);
  void onSectorZoneRadiusChanged(double radius);
  void onZMinChanged(ToolbarZoneSensorInfo::DisplayGroupLabel label, double z);
  void onZMaxChanged(ToolbarZoneSensorInfo::DisplayGroupLabel label, double z);
  void onRectangleChanged(double x_pos, double y_pos, double width, double height, double rotate);
  void updateDetectorOnAlertZoneChanged(ZoneType zone_type = AlertVisualizer::NoZoneType);
  void updateVisualizerGridField(int custom_cell_size = -1);
  void updateTopView(int custom_cell_size = -1);

 public:
  // Evaluation fields and their zones (connected by member-function pointer).
  void startEvaluationFieldZone(int field, int zone, ZoneType zone_type);
  void selectActiveEvaluationFieldZone(int field, int zone);
  void selectActiveEvaluationField(int field);
  void evaluationFieldZoneUpdated(int zone);
  void evaluationFieldZoneCreated(Zone3dBase::Ptr zone);
  void deleteEvaluationFieldZone(int field, int zone);
  void deleteEvaluationField(int field);
  void selectBrellinEvaluationFieldIndex(int field);
  void updateEFZoneName(int field, int zone, QString const& name);

  // Panel file buttons.
  void openZoneFile();
  void saveZoneFile();
  void downloadZones();
  void uploadZones();

  // The viewer is about to close: with zone edits neither saved nor uploaded, asks whether to upload them, save
  // them, discard them or stay (the close question). True when the viewer may close now. Upload keeps it open until
  // the sensor took the zones, then closes it; a refused or lost upload tells why and leaves it open.
  bool confirmClose();
  // Zones edited since they were last loaded, downloaded, saved or taken by the sensor.
  bool hasUnsavedZones() const;
  // Unsaved zones, a field waiting for its first zone, or a zone being drawn: letting go of the sensor without
  // choosing another keeps them on the page.
  bool editsAtStake() const;
  // The close question while it is open (null otherwise).
  QMessageBox* closeQuestion() const { return close_question_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void initConnections();
  void showAddingZoneWarning();
  void emitDetectorValues(ZoneDetector const& detector);
  // The panel shows the edited configuration's model and settings; what it echoes back is not an edit.
  void showEditedValues();
  // An empty detector of these limits for the current model (software selection on for "Crest Span PWR").
  std::shared_ptr<ZoneDetector> newDetector(ZoneDetectorSettings const& limits) const;
  // A configuration (zone file, download, new limits, another sensor) replaces the edited one: the panel, the
  // view and the pin table start from it, every pin from "no pin" and then its own `pins`.
  void takeEditedConfiguration(std::shared_ptr<ZoneDetector> detector, solvane::ZonePins const& pins);
  // The panel (its rows built once, with `pins` when given, as startPinsFrom) and the view on the edited detector.
  void showEditedConfiguration(solvane::ZonePins const* pins);
  // The "This operation is unavailable while adding a zone." refusal (true: refused).
  bool refuseWhileAddingZone(bool constructedBox);
  // An operation refused, the field and the way on named, while the field whose last zone was deleted has none
  // (true: refused). `action`: "save", `done`: "saved"; `written`: a save or upload, which neither a zone file nor a
  // sensor takes with a field without zones (said so).
  bool refuseEmptiedField(QString const& action, QString const& done, bool written = true);
  // The code of the field whose last zone was deleted, wherever it has moved since (-1: none, or gone).
  int emptiedFieldIndex() const;
  QString fileDialogDirectory() const;
  // Lets go of the client; it reports nothing more to the frame.
  void releaseAlertClient();
  // The current sensor left the selection (a switch of the 3-D view to a recording takes every sensor from the
  // pages) or its version check failed, with edits at stake: the page lets go of the sensor and its client only.
  // The zones stay as edited, with the model, version, limits and pins they were made for, until the user replaces
  // them (choosing a sensor asks first; the close asks about them).
  void releaseSensorKeepingZones();
  // The download or upload question with Cancel and Ok: true for Ok when the client asked for is still the
  // current one (while the box is open, the version check may let go of the sensor, or another is chosen).
  bool askKeepingClient(QString const& title, QString const& text);
  // True when `asked`, the client of `sensor` when a question about it was put, is still the current one; otherwise
  // a box titled `title` tells that nothing was sent to that sensor.
  bool clientStillAsked(std::shared_ptr<solvane::AlertClient> const& asked, QString const& sensor,
                        QString const& title);
  void onConnectionStateChanged(bool connected);
  void onReceivedZones(solvane::ZonesShared received, solvane::ZonePins pins);
  void onReceivedViolations(int field, solvane::ZoneViolations results);
  void onReceivedSensorVersion(QString version);
  void onReceivedZonesRefused(QString reason);
  // Shows `text` in the page's non-modal note `note` (made on first use), which the user closes.
  void showNote(QMessageBox*& note, QString const& name, QString const& title, QString const& text,
                QMessageBox::Icon icon = QMessageBox::Warning);
  // As showNote, with `lines` listed under `text`: as many as let the note fit its screen, then how many more
  // there are (the caller logs them all). The note is moved to lie within the screen.
  void showListNote(QMessageBox*& note, QString const& name, QString const& title, QString const& text,
                    QStringList const& lines);
  void onUploadAnswered(bool taken);
  // An upload that was not sent, after uploadZones or later from the client: why, unless the client told.
  void onUploadNotSent(solvane::AlertClient::Upload why);
  // "<name> (<address>, port 4142)" of the current sensor.
  QString zoneSoftwareName() const;
  void versionAnimationStep(int k);
  void applyFieldOfViewAngles(Sensor* sensor);
  bool hasZones(ZoneDetector const& detector) const;
  // Once the current sensor's zone limits are known, in configure mode: asks for its configuration to edit, as
  // long as nothing was edited since the sensor was chosen.
  void requestSensorConfiguration();
  // A zone file read into a detector of the given limits and its pins, or why it was refused.
  struct ZoneFileRead {
    std::shared_ptr<ZoneDetector> detector;  // empty when refused
    solvane::ZonePins pins;
    QString refused;
    QStringList mended;  // values an earlier version saved that were changed, one sentence each
    QString file;        // the zone file read
  };
  static ZoneFileRead fromReading(solvane::zone_reading::Read&& read);
  // A zone file being read on a thread of its own (alert_frame_exchange.cpp).
  struct ZoneFileLoad;
  // startLoadingZones with what the path names (device and inode, empty when not known).
  void startLoadingZoneFile(QString const& path, std::string const& identity);
  // The read file as the edited configuration, or the box saying why it was refused.
  bool takeZoneFile(ZoneFileRead const& read);
  // The read of `load` has ended: taken when it is still the page's and nothing was edited since it started.
  void zoneFileReadEnded(std::shared_ptr<ZoneFileLoad> const& load, ZoneFileRead const& read);
  // Lets go of the zone file still being read, if any, and returns its path; `edited`: the user is told the file was
  // not opened.
  QString dropZoneFileRead(bool edited);
  void tellFileNotOpened(QString const& path);
  // The close question about zones neither saved nor uploaded (none without them): true when the viewer may close.
  bool askAboutUnsavedZones();
  // A configuration replaces the edited one: a field waiting for its first zone and a zone being drawn end.
  void endFieldInProgress();
  // Zones of the edited configuration's field.
  int zonesInField(int field) const;
  ZoneDetectorSettings currentZoneLimits() const;
  // Tells when the current sensor's model is outside the table of limits (the defaults are then used).
  bool checkedZoneLimits();
  // Nothing edited since the sensor was chosen: no zone and no field waiting for its first zone.
  bool editedIsUntouched() const;
  // The edited configuration as a zone file holds it (pins included), every key and text with its bytes as they
  // are: two configurations are the same when these are, whatever their names hold.
  std::string configurationText() const;
  // What is edited now counts as kept (loaded, saved, taken by the sensor), recorded at once.
  void rememberKeptConfiguration();
  // Whether the edited zones fit the sensor's limits (else the user is told which do not).
  bool uploadFits();
  // The save dialog: true once the zones were written to the file chosen.
  bool saveToChosenFile();
  // Sends the edited zones: true when sent (false: the user was told why not).
  bool sendUpload();

  // The plug-in's sheet for the theme: both themes' sheets while the application names the theme on its widgets.
  void readPluginStyleSheet(bool dayLightModeOn);

  QString plugin_style_sheet_;
  AlertVisualizer* visualizer_ = nullptr;
  std::shared_ptr<ZoneDetector> zone_detector_;
  std::shared_ptr<ZoneDetector> monitor_zone_detector_;
  QString zone_file_path_;
  std::shared_ptr<solvane::AlertClient> alert_client_;
  SensorList selected_sensors_;
  QSharedPointer<Sensor> current_sensor_;
  AlertControlWidget* control_widget_ = nullptr;
  AlertToolbarFrame* toolbar_frame_ = nullptr;
  std::shared_ptr<ToolbarZoneSensorInfo> toolbar_info_;
  bool clicks_enabled_ = true;
  bool connected_to_server_ = false;
  // The connection was lost while monitoring: monitoring resumes when it comes back.
  bool monitor_when_reconnected_ = false;
  QMessageBox* connection_lost_note_ = nullptr;
  QMessageBox* monitor_refused_note_ = nullptr;
  QMessageBox* upload_note_ = nullptr;
  QMessageBox* zone_file_note_ = nullptr;
  QMessageBox* zone_names_note_ = nullptr;
  QMessageBox* zone_values_note_ = nullptr;
  // An upload was sent; the configuration the sensor sends back tells whether it took it.
  bool upload_pending_ = false;
  bool evaluation_field_in_progress_ = false;
  // The field whose last zone was deleted while it waits for a new one (none, or a field added); followed by itself,
  // not by its code, which a code change moves.
  std::weak_ptr<solvane::filter::detection::EvaluationField> emptied_field_;
  bool zones_requested_ = false;
  // The current sensor's configuration is still to be shown for editing (set when a sensor is chosen), and the
  // request in flight is that one rather than the user's download.
  bool sensor_configuration_wanted_ = false;
  bool sensor_configuration_requested_ = false;
  bool zones_modified_ = false;
  // The panel is being told the edited values: its echo is ignored.
  bool showing_values_ = false;
  // The panel and the view are being set to the edited configuration.
  bool showing_configuration_ = false;
  QString selected_sensor_type_;
  ZoneDetectorSettings default_zone_settings_{8, 128, 32, 1000};
  ZoneDetectorSettings fjord_zone_settings_{16, 8, 8, 1000};
  ZoneDetectorSettings crest_lite_zone_settings_{16, 128, 32, 1000};
  ZoneDetectorSettings crest_span_pwr_zone_settings_{8, 128, 32, 1000};
  QTimer* version_timeout_timer_ = nullptr;
  QTimer* version_popup_timer_ = nullptr;
  std::array<QTimer*, 3> version_animation_timers_{};
  QString sensor_version_;
  QMessageBox version_popup_;
  bool sensor_version_received_ = false;
  QPushButton* detected_sensor_button_ = nullptr;
  // The edited configuration as it was last kept (configurationText()).
  std::string kept_configuration_;
  QMessageBox* close_question_ = nullptr;
  // The close question's Upload was chosen: the viewer closes once the sensor took the zones.
  bool close_after_upload_ = false;
  // The zone file being read (startLoadingZones), shared with its thread; null when none is.
  std::shared_ptr<ZoneFileLoad> zone_file_load_;
  // The configuration sent by the upload awaiting its answer.
  std::string uploaded_configuration_;
};
