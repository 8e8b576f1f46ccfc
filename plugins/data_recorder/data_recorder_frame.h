#pragma once
// The recording plug-in's page: the recording form (output directory, file duration, compression, record
// button, elapsed time and data counters), the table of the viewer's selected sensors in which the user
// ticks the ones to record, and the export page.
//
// Everything runs on the GUI thread except the raw-packet callback, which each ticked sensor's delivery
// thread calls directly while subscribed; it only hands the packet to the relay (raw_packet_relay.h) and
// holds the relay, not the page.
#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QSharedPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_types.h"
#include "components/view/sensor_list.h"
#include "platform/core/pose.h"
#include "platform/core/transform_manager.h"
#include "plugins/data_recorder/dropped_packets.h"
#include "plugins/data_recorder/raw_packet_relay.h"

class ExportDialog;
class GlobalSettingsDialog;
class QSettings;
class QTableWidgetItem;
class ScanoraPluginDataRecorder;
class Ui_data_recorder_frame;

namespace solvane {
class SettingsManager;
class VrecConverter;
namespace client {
class DeviceInfo;
}
namespace data_recorder {
class RawDataRecorder;
}
}  // namespace solvane

// The plug-in's defaults file (INI, user scope, this organisation name, no application name).
inline constexpr char SETTINGS_FILE[] = "solvane.scanora.recorder";

// One row of the sensor table, kept per MAC address while the sensor stays selected.
struct LidarInfo {
  QString name;  // the recorder's sensor id and the base of its file names
  QString mac;
  QString ip;
  int sensorType = 10;  // recorded-data sensor type: 1 Fjord series, 2 Pebble series, 10 other
  SensorTypes::EModel model = SensorTypes::UNKNOWN;
  solvane::Pose pose;  // identity
  bool selected = false;
  std::shared_ptr<solvane::client::DeviceInfo> deviceInfo;
};

class data_recorder_frame : public QFrame {
  Q_OBJECT

 public:
  data_recorder_frame(ScanoraPluginDataRecorder* plugin, QWidget* parent);
  ~data_recorder_frame() override;

  void initGlobalSettings();
  void updateUI(bool dayLightModeOn);
  void setEnableWidgets(bool enable);
  bool sensorSelected() const;
  void allCheckBoxReleased();
  void updateRecordButton();
  void subscribeToSensorData(bool subscribe);
  void showErrorDialog(const QString& text);
  void loadDefaults();
  void saveDefaults();

  // Recording (recording control).
  void startRecording();
  void stopRecording();
  void updateDataLabel();
  std::uint64_t getVrecSizeFromDisk() const;
  // Why the output directory takes no more of the recording (out of space, free space unreadable); empty
  // when it has room.
  QString diskSpaceProblem() const;
  void writeSettingsFile(const QString& path);
  void updateRecordButtonIcon();

  bool isRecording() const { return recording.load(); }
  // The running recording's directory; empty when none.
  QString recordingDirectory() const { return QString::fromStdString(recordingDir); }

  // Period of the elapsed-time and data display while recording.
  static constexpr int kDisplayPeriodMs = 100;
  static constexpr int kValidationPeriodMs = 500;
  static constexpr qint64 kValidationLimitMs = 5000;
  // How far a sensor's file writer may fall behind its packets before it drops the oldest.
  static constexpr std::chrono::seconds kWriterLag{1};
  // Period of the export page's progress poll.
  static constexpr int kExportPollMs = 100;

 public slots:
  void updateSelectedSensors(const SensorList& selected_sensors);
  void updateRawLidarData(solvane::client::SensorClient::ResultType data, Sensor* p_sensor);

 private slots:
  void setGlobalSettings(const QString& key, int value);
  void toggleRecording();
  void updateRecordTimerAndData();
  void getOutputDirectory();
  void lidarSelected(QTableWidgetItem* item);
  void validateRecording();
  void advancedMode();
  void simpleMode();
  void updateCompressButtonTooltipMsg(bool button_state);

  // Export page.
  void showExportPage();
  void initExportPage();
  void getCalibrationFile();
  void getVrecFile();
  void getExportDirectory();
  void toggleExport();
  void updateExportFileFormat();
  void updatePCDOutputType();
  void checkIfExportFinished();
  void backExport();
  void closeProgressBar();
  void exportPointClouds();
  void stopExport();

 private:
  friend class DataRecorderFrameTest;
  // The name a sensor's files carry in the recording directory.
  static std::string recordingFileStem(const QString& name);
  void recorderFailed(const QString& message);
  // Stops the recording and says why in the error dialog, with where its files are; they stay.
  void stopRecordingFor(const QString& reason);
  // Stops the recording when a sensor's writer has failed (naming the sensor and the reason); true then.
  bool stopOnWriterErrors();
  // A ticked sensor left the recording (disconnected, or taken out of the selection): noted on the page;
  // with mayStop, a recording that has no sensor left stops (the page says so and where it was written).
  void sensorLeft(const QSharedPointer<Sensor>& sensor, bool mayStop);
  // What the running recording has lost so far (sensors gone, packets dropped), one line each.
  QString recordingLosses() const;
  void showRecordingStatus(const QString& text);
  bool dayLight() const;
  void exportFailedToStart();
  void saveExportDefaults(QSettings& settings);
  void updateExportLooks(bool dayLightModeOn);

  GlobalSettingsDialog* globalSettingsDialog = nullptr;
  ScanoraPluginDataRecorder* plugin;
  Ui_data_recorder_frame* ui;
  QTimer displayTimer{this};
  QElapsedTimer elapsedTimer;
  QTimer validationTimer{this};
  std::shared_ptr<solvane::data_recorder::RawDataRecorder> recorder;
  std::map<QString, std::shared_ptr<LidarInfo>> lidarInfos;
  std::shared_ptr<solvane::SettingsManager> recordingSettings;
  std::atomic<bool> recording{false};
  solvane::TransformManager transformManager;
  SensorList selectedSensors;

  // Export page.
  QTimer exportTimer;
  std::unique_ptr<solvane::VrecConverter> converter;
  bool exporting = false;
  bool exportStopped = false;
  ExportDialog* exportPage = nullptr;
  std::uint64_t exportProgress = 0;  // the last percentage shown; the bar never goes back
  QString exportedFormat;  // of the running or last export: "PCD", "LAS", "LAZ", "OFF", "OCTO"

  // Shared with the delivery threads' callbacks: a thread that took a callback before the page unsubscribed
  // reaches the relay, which then drops the packet, never the page.
  std::shared_ptr<RawPacketRelay<solvane::data_recorder::RawDataRecorder>> relay =
      std::make_shared<RawPacketRelay<solvane::data_recorder::RawDataRecorder>>();
  // Sensors this frame holds a raw-packet subscription of (also ones that left the selection since).
  QList<QSharedPointer<Sensor>> subscribed;
  std::string recordingDir;     // made by the recorder for the running recording
  std::string recordingOutput;  // the output directory it was made in
  std::string recordingSettingsPath;  // its sensor settings file
  std::shared_ptr<DroppedPackets> droppedPackets;  // by the running recording's writers
  std::shared_ptr<DroppedPackets> refusedPackets;  // longer than a recording holds
  std::string reportedWriterErrors;  // writer failures the running recording was already stopped for
  QStringList recordingNotes;  // sensors that left the running recording, and why
  QSet<QString> leftSensors;   // their names
  // Context of the subscribed sensors' status connections: no subscriber, so a sensor's disconnect, which
  // ends its subscriptions first, leaves these in place.
  QObject sensorWatch;
};
