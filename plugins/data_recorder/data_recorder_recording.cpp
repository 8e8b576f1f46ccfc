// The recorder page: starting, validating and stopping a recording, the packet relay, the counters.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "data_recorder/raw_data_recorder.h"
#include "data_recorder/vrec_format.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/data_recorder/data_recorder_frame.h"
#include "plugins/data_recorder/recording_directory.h"
#include "plugins/data_recorder/recording_settings.h"
#include "plugins/data_recorder/recording_texts.h"
#include "ui_data_recorder_frame.h"

using solvane::data_recorder::RawDataRecorder;
namespace rd = recording_directory;

// The recorded-data library's mapping: the name never escapes the directory, two names never share a file.
std::string data_recorder_frame::recordingFileStem(const QString& name) {
  return solvane::data_recorder::sensorFileBaseName(name.toStdString());
}

void data_recorder_frame::toggleRecording() {
  if (recording)
    stopRecording();
  else
    startRecording();
}

// Setup runs in a fixed order: the recorder, its session directory, the settings file, the relay
// and last the recording flag. An exception in any of these steps goes through stopRecording(),
// which copes with a start that got only part of the way.
void data_recorder_frame::startRecording() {
  subscribeToSensorData(true);  // packets before the relay starts are dropped
  const QString output = ui->output_directory_line_edit->text();
  const std::string refusal = rd::startRefusal(output.toStdString());
  if (!refusal.empty()) {
    // Nothing but the subscription exists at this point, so undoing it is the whole clean-up.
    subscribeToSensorData(false);
    showErrorDialog(QString::fromStdString(refusal));
    return;
  }
  try {
    const bool compress = ui->compress_button->isChecked();
    recorder = std::make_shared<RawDataRecorder>(
        compress ? solvane::data_recorder::GZIP_COMPRESSION : solvane::data_recorder::NO_COMPRESSION, compress ? 1 : 0,
        output.toStdString(), true, RawDataRecorder::CONTINUE_ON_START);
    // A writer held up by the disk or the scheduler drops nothing younger than this; what it drops is
    // counted for the page and the settings file.
    recorder->setBufferTime(kWriterLag);
    droppedPackets = std::make_shared<DroppedPackets>();
    // The callback keeps its own share of the counter, so a late notice still has a valid object
    // after stopRecording() has reset droppedPackets.
    recorder->connectOverflow([dropped = droppedPackets](const std::string& sensor) { dropped->add(sensor); });
    refusedPackets = std::make_shared<DroppedPackets>();
    recorder->connectRefused(
        [refused = refusedPackets](const std::string& sensor, std::size_t) { refused->add(sensor); });
    // stopRecording() leaves the notes and the set of departed sensors as they are; without this
    // the last recording's notes would show up in the new one's status.
    recordingNotes.clear();
    leftSensors.clear();
    showRecordingStatus(QString());
    recordingDir = recorder->getLogSessionPath();
    recordingOutput = output.toStdString();
    for (auto it = selectedSensors.cbegin(); it != selectedSensors.cend(); ++it) {
      const auto info = lidarInfos.find(it.key());
      if (info == lidarInfos.end()) continue;
      const std::string name = info->second->name.toStdString();
      // The sensor's device information as it is now: a driver sensor gets a new one at each connection, a
      // TCP sensor once its device page has been read.
      if (it.value()) info->second->deviceInfo = it.value()->deviceInfo();
      recorder->setLidarInfo(name, info->second->deviceInfo);
      recorder->setSensorType(name, static_cast<solvane::data_recorder::ESensorType>(info->second->sensorType));
    }
    // The product is 64 bits wide: a limit of 5 gives 300'000'000'000, five minutes in
    // nanoseconds, which a 32-bit int could not hold.
    recorder->segment_period = static_cast<std::uint64_t>(ui->max_file_duration->value()) * 60'000'000'000ull;
    const QString settingsPath = QDir(QString::fromStdString(recordingDir)).filePath("sensor_settings.xml");
    writeSettingsFile(settingsPath);
    // Kept for stopRecording(), which adds the dropped packet counts to this same file.
    recordingSettingsPath = settingsPath.toStdString();
    recordingSettings = std::make_shared<solvane::SettingsManager>();
    if (!recordingSettings->loadXML(settingsPath.toStdString()))
      throw std::runtime_error(recordingSettings->getLastError());
    // A failure of the recorder on a sensor's thread stops the recording here, on the GUI thread.
    relay->start(recorder, [this](const std::string& message) {
      // The relay calls this on a delivery thread while holding its mutex, and relay->stop() takes
      // that mutex. Stopping directly from here would deadlock, so the message is copied and
      // queued for the GUI thread.
      const QString text = QString::fromStdString(message);
      QMetaObject::invokeMethod(this, [this, text] { recorderFailed(text); }, Qt::QueuedConnection);
    });
    // Set only when everything above has succeeded: updateRawLidarData() drops packets until then,
    // and after an exception stopRecording() finds the flag false and does not report a written
    // recording.
    recording = true;
  } catch (const std::exception& e) {
    stopRecording();
    showErrorDialog(QString::fromUtf8(e.what()));
    return;
  }
  setEnableWidgets(false);
  ui->start_label->setText(tr("STOP"));
  ui->record_button->setEnabled(true);
  updateRecordButtonIcon();
  validationTimer.start(kValidationPeriodMs);
  // One clock serves both the validation limit and the time shown, so the displayed time includes
  // the wait for the first files.
  elapsedTimer.restart();
}

// The message arrives through the event queue, by which time the recording may already have been
// stopped; it is then ignored.
void data_recorder_frame::recorderFailed(const QString& message) {
  if (!recording) return;
  stopRecordingFor(message);
}

void data_recorder_frame::stopRecordingFor(const QString& reason) {
  // Fetched before the stop, because stopRecording() clears recordingDir.
  const QString dir = recordingDirectory();
  stopRecording();
  showErrorDialog(tr("Recording Stopped\n\n") + reason +
                  (dir.isEmpty() ? QString() : tr("\n\nWhat was recorded until then is in ") + dir));
}

// True means the recording has just been stopped and the recorder released, so a caller must
// return without touching either.
bool data_recorder_frame::stopOnWriterErrors() {
  if (!recorder) return false;
  const std::string errors = recorder->getWriterErrors();
  if (errors.empty()) return false;
  validationTimer.stop();
  // Remembered so that stopRecording() does not repeat in the status line what the dialog already
  // says.
  reportedWriterErrors = errors;
  stopRecordingFor(tr("Writing failed for ") + QString::fromStdString(errors));
  return true;
}

// Notes the departure of a sensor once per recording, however often it is reported, and ends the
// recording when no subscribed sensor remains and the caller allows it.
void data_recorder_frame::sensorLeft(const QSharedPointer<Sensor>& sensor, bool mayStop) {
  if (!recording || !sensor) return;
  const QString name = sensor->getName();
  if (!leftSensors.contains(name)) {
    leftSensors.insert(name);
    const QString why = sensor->getConnectionError();
    // A sensor that is still started was deselected; otherwise the connection ended, and its error
    // text, if there is one, goes into the note.
    if (sensor->isStarted())
      recordingNotes << tr("%1 was taken out of the selection; what it sent until then is recorded.").arg(name);
    else if (why.isEmpty())
      recordingNotes << tr("%1 disconnected; what it sent until then is recorded.").arg(name);
    else
      recordingNotes << tr("%1 disconnected (%2); what it sent until then is recorded.").arg(name, why);
    showRecordingStatus(recordingLosses());
  }
  // While the first files are awaited the validation decides.
  if (!mayStop || validationTimer.isActive()) return;
  // One subscribed sensor that has not left is enough to keep the recording going.
  for (const QSharedPointer<Sensor>& s : subscribed)
    if (s && !leftSensors.contains(s->getName())) return;
  // Added before the stop, since stopRecording() builds its final status from these notes.
  recordingNotes << tr("The recording stopped: no recorded sensor is left.");
  stopRecording();
}

// The notes come first, then one line per sensor with dropped packets and one per sensor with
// refused packets. The counters exist only around a recording, hence the null checks.
QString data_recorder_frame::recordingLosses() const {
  QStringList lines = recordingNotes;
  if (droppedPackets) {
    // counts() returns a copy, so the writers' notices are not blocked while the lines are put
    // together.
    for (const auto& [sensor, n] : droppedPackets->counts())
      lines << tr("%1 packets of %2 were dropped: writing fell more than %3 s behind.")
                   .arg(n)
                   .arg(QString::fromStdString(sensor))
                   .arg(kWriterLag.count());
  }
  if (refusedPackets) {
    for (const auto& [sensor, n] : refusedPackets->counts())
      lines << tr("%1 packets of %2 were not recorded: each was longer than the %3 bytes a recording holds.")
                   .arg(n)
                   .arg(QString::fromStdString(sensor))
                   .arg(solvane::data_recorder::kMaxPacketBytes);
  }
  return lines.join("\n");
}

void data_recorder_frame::showRecordingStatus(const QString& text) {
  ui->recording_status_label->setText(text);
  ui->recording_status_label->setVisible(!text.isEmpty());
}

// Polled after a start until each selected sensor has its first part file. It ends in one of three
// ways: a writer error stops the recording, all files are there and the display timer takes over,
// or the time limit passes and the recording is undone.
void data_recorder_frame::validateRecording() {
  if (!recorder) {
    validationTimer.stop();
    return;
  }
  if (stopOnWriterErrors()) return;
  QString missing;
  for (const auto& [mac, info] : lidarInfos) {
    // The search ends at the first sensor without a file, so the error message names one sensor
    // even when several are missing.
    if (!info->selected || rd::hasFirstPart(recordingDir, recordingFileStem(info->name))) continue;
    missing = info->name;
    break;
  }
  if (missing.isEmpty()) {
    ui->record_button->setEnabled(true);
    updateRecordButtonIcon();
    validationTimer.stop();
    displayTimer.start(kDisplayPeriodMs);
    return;
  }
  // Within the limit the timer keeps running and the next tick looks again.
  if (elapsedTimer.elapsed() < kValidationLimitMs) return;
  // Copied because stopRecording() clears recordingDir. The stop has to come before the removal,
  // so that the writers have closed their files when the directory is deleted.
  const std::string dir = recordingDir;
  const std::string output = recordingOutput;
  stopRecording();
  rd::removeRecording(dir, output);
  // stopRecording() has just announced where the recording was written; that directory is gone
  // now, so the text is blanked.
  showRecordingStatus(QString());
  validationTimer.stop();
  showErrorDialog(tr("Could not connect to the following sensor(s):\n\n") + missing + "\n" +
                  tr("\nCheck sensor settings or deselect the sensor(s)."));
}

// The single way out of a recording, used for the STOP click, for failures and for a start that
// broke off. Deliveries end first, then the writers finish, then the result is reported, and the
// per-recording state is cleared last because the report reads it.
void data_recorder_frame::stopRecording() {
  // Saved before the flag is cleared; it decides below whether there is a result to report.
  const bool wasRecording = recording;
  subscribeToSensorData(false);
  setEnableWidgets(true);
  ui->start_label->setText(tr("START"));
  ui->record_button->setEnabled(true);
  ui->record_button->setIconSize(QSize(70, 70));
  recording = false;
  displayTimer.stop();
  updateRecordButtonIcon();
  recordingSettings.reset();
  // No delivery thread holds the recorder once the relay has stopped; releasing it finishes the files.
  relay->stop().reset();
  // The writers close their parts here: a part whose last records did not reach the disk is named.
  const std::string writerErrors = recorder ? recorder->finish() : std::string();
  recorder.reset();
  if (wasRecording && !recordingDir.empty()) {
    QStringList status{tr("Recording written to %1").arg(recordingDirectory())};
    // Read after finish(), so packets dropped up to that point are in the text.
    const QString losses = recordingLosses();
    if (!losses.isEmpty()) status << losses;
    // Errors that stopOnWriterErrors() already showed are skipped; a text that changed while the
    // files were being closed is still reported.
    if (!writerErrors.empty() && writerErrors != reportedWriterErrors)
      status << tr("Writing failed for ") + QString::fromStdString(writerErrors);
    const auto dropped = droppedPackets ? droppedPackets->counts() : std::map<std::string, std::uint64_t>();
    // The recording itself is complete by now, so a failure to note the counts only adds a line to
    // the status.
    if (!dropped.empty()) {
      try {
        recordDroppedPackets(recordingSettingsPath, dropped);
      } catch (const std::exception& e) {
        status << tr("The dropped packets could not be noted in the settings file: ") + QString::fromUtf8(e.what());
      }
    }
    showRecordingStatus(status.join("\n"));
  }
  droppedPackets.reset();
  refusedPackets.reset();
  reportedWriterErrors.clear();
  recordingSettingsPath.clear();
  recordingDir.clear();
}

void data_recorder_frame::updateRawLidarData(solvane::client::SensorClient::ResultType data, Sensor* p_sensor) {
  if (!recording || !data) return;
  // The result is not needed: a packet from a source without a name, or one arriving during a
  // stop, is simply not recorded.
  relay->relay(p_sensor, *data);
}

void data_recorder_frame::updateRecordTimerAndData() {
  ui->elapsed_time->setText(elapsedText(elapsedTimer.elapsed()));
  // After such a stop the status label holds the final report, which the lines below would
  // overwrite.
  if (stopOnWriterErrors()) return;
  const QString losses = recordingLosses();
  if (losses != ui->recording_status_label->text()) showRecordingStatus(losses);
  // Comes last because it may itself stop the recording for want of disk space.
  updateDataLabel();
}

// With compression on, the amount is the size of the part files on disk; otherwise it is the sum
// of the recorder's own totals for the selected sensors. 1'500'000 bytes read "1.50 MB".
void data_recorder_frame::updateDataLabel() {
  std::uint64_t bytes = 0;
  if (ui->compress_button->isChecked()) {
    bytes = getVrecSizeFromDisk();
  } else if (recorder) {
    for (int row = 0; row < ui->lidar_table->rowCount(); ++row) {
      const auto info = lidarInfos.find(ui->lidar_table->item(row, 0)->data(Qt::UserRole).toString());
      if (info != lidarInfos.end() && info->second->selected)
        bytes += recorder->getTotalFileSize(info->second->name.toStdString());
    }
  }
  const QString text = dataAmountText(bytes);
  ui->lidar_data_label->setText(text);
  ui->total_data_label->setText(text);
  // Checked after the recorder's totals have been read, since stopping releases the recorder.
  const QString space = diskSpaceProblem();
  if (!space.isEmpty()) stopRecordingFor(space);
}

// With no recording directory set the listing fails and the amount is 0.
std::uint64_t data_recorder_frame::getVrecSizeFromDisk() const { return rd::partFileBytes(recordingDir); }

QString data_recorder_frame::diskSpaceProblem() const {
  return QString::fromStdString(rd::diskSpaceProblem(ui->output_directory_line_edit->text().toStdString()));
}

// The ticked rows in table order; the transforms hold only this recording's sensors.
void data_recorder_frame::writeSettingsFile(const QString& path) {
  std::vector<RecordedSensor> sensors;
  for (int row = 0; row < ui->lidar_table->rowCount(); ++row) {
    const auto it = lidarInfos.find(ui->lidar_table->item(row, 0)->data(Qt::UserRole).toString());
    if (it == lidarInfos.end() || !it->second->selected) continue;
    const LidarInfo& info = *it->second;
    RecordedSensor s;
    s.name = info.name.toStdString();
    s.ip = info.ip.toStdString();
    s.model = Sensor::getModelName(info.model).toStdString();
    s.mac = info.mac.toStdString();
    // A sensor without device information still gets its entry, just without the extra properties.
    // startRecording() refreshes the information before it calls this.
    if (info.deviceInfo) s.properties = info.deviceInfo->properties_to_publish();
    s.pose = info.pose;
    sensors.push_back(std::move(s));
  }
  SensorTypes* types = SensorTypes::getInstance();
  transformManager.clear();
  writeSensorSettings(path.toStdString(), sensors, types->getModelTag(), types->getMacTag(), transformManager);
}
