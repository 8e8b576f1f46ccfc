// The exchange half of AlertFrame: zone files, the zone-API client of the current sensor, download, upload,
// the version check and the handlers of what the sensor reports.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "components/sensor/sensor.h"
#include "components/view/modal_loop.h"
#include "components/view/style_manager.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/panels/alert_toolbar_frame.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "plugins/alert/zone_limits.h"
#include "zone_detector/hardware_signals.h"

namespace {
const QString kNameFilter = QStringLiteral("Arventa Sense Zones *.json");
const QString kAddingZone = QStringLiteral("This operation is unavailable while adding a zone.");
const QString kVersionText = QStringLiteral("Checking Arventa Sense version on sensor");

QMainWindow* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<QMainWindow*>(w)) return window;
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ refusals and dialogs

bool AlertFrame::refuseWhileAddingZone(bool constructedBox) {
  if (!evaluation_field_in_progress_) return false;
  if (constructedBox) {
    alert_message_box::show(QStringLiteral("Warning"), kAddingZone, {200, QMessageBox::Warning, false, this});
  } else {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), kAddingZone, QMessageBox::NoButton, this);
    box.addButton(tr("Ok"), QMessageBox::AcceptRole);  // as every other box of the page reads and looks
    box.exec();
  }
  return true;
}

QString AlertFrame::fileDialogDirectory() const {
  if (zone_file_path_.isEmpty()) return QDir::homePath();
  return QFileInfo(zone_file_path_).absolutePath();
}

void AlertFrame::openZoneFile() {
  if (refuseEmptiedField(QStringLiteral("open"), QStringLiteral("opened"), false) || refuseWhileAddingZone(false))
    return;
  visualizer_->stopZoneEditing();
  QFileDialog dialog(mainWindow(), tr("Select Filename"), fileDialogDirectory(), kNameFilter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral(".json"));
  dialog.setModal(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  if (!QFileInfo::exists(file)) return;
  // The file replaces the edited zones: edits not saved are asked about first, as a Download asks.
  QPointer<AlertFrame> self(this);
  if (hasUnsavedZones() &&
      !alert_message_box::ask(QStringLiteral("Open Zone Configuration"),
                              QStringLiteral("Opening will overwrite any existing configuration of zones. Continue?"),
                              tr("Cancel"), tr("Ok"), {500}))
    return;
  if (!self) return;
  zone_file_path_ = file;
  // The file the path names now (the dialog has just looked at it): a read of another file once under the same path
  // that still hangs is not waited for.
  struct stat info {};
  const std::string path = file.toUtf8().toStdString();
  startLoadingZoneFile(zone_file_path_, ::stat(path.c_str(), &info) == 0
                                            ? std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino)
                                            : std::string());
}

void AlertFrame::saveZoneFile() { saveToChosenFile(); }

int AlertFrame::emptiedFieldIndex() const {
  const auto emptied = emptied_field_.lock();
  if (!emptied) return -1;
  const auto& fields = zone_detector_->getEvaluationFieldArray();
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (fields[f] == emptied) return int(f);
  return -1;
}

bool AlertFrame::refuseEmptiedField(QString const& action, QString const& done, bool written) {
  const int index = evaluation_field_in_progress_ ? emptiedFieldIndex() : -1;
  if (index < 0 || zonesInField(index) > 0) return false;
  const QString why = written ? QStringLiteral(", and neither a zone file nor a sensor takes an evaluation field "
                                               "without zones")
                              : QString();
  const QString text = QStringLiteral("%1 has no zone left%2: nothing was %3. Draw a zone in the field or delete it, "
                                      "then %4 again.")
                           .arg(zone_list_rows::fieldLabel(std::size_t(index),
                                                           zone_detector_->getEvaluationField(index)->name),
                                why, done, action);
  alert_message_box::show(QStringLiteral("Warning"), text, {300, QMessageBox::Warning, false, this});
  return true;
}

bool AlertFrame::saveToChosenFile() {
  if (refuseEmptiedField(QStringLiteral("save"), QStringLiteral("saved")) || refuseWhileAddingZone(true))
    return false;
  visualizer_->stopZoneEditing();
  const QString start = fileDialogDirectory();
  QFileDialog dialog(mainWindow(), tr("Select Filename"), start, kNameFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral(".json"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    zone_file_path_ = dialog.selectedFiles().first();
    if (!QFileInfo(QDir(start), zone_file_path_).exists() ||
        alert_message_box::ask(tr("Select Filename"),
                               QStringLiteral("The selected file is already exist. Do you want to replace?"), tr("No"),
                               tr("Yes"), {500})) {
      return saveZones(zone_file_path_);
    }
  }
  return false;
}

// ------------------------------------------------------------------ zone files

AlertFrame::ZoneFileRead AlertFrame::fromReading(solvane::zone_reading::Read&& read) {
  QStringList mended;
  for (const std::string& change : read.mended) mended << QString::fromStdString(change);
  return {std::move(read.detector), std::move(read.pins), QString::fromLocal8Bit(read.refused.c_str()), mended,
          QString::fromStdString(read.file)};
}

// What the page and the thread reading a zone file share. The thread holds it until it ends and touches only the
// flag; the page's pointer and the texts are the GUI thread's.
struct AlertFrame::ZoneFileLoad {
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
  QPointer<AlertFrame> page;
  QString path;
  // The edited configuration when the read started: an edit since then is not replaced by the file.
  std::string before;
};

namespace {
// Zone-file reads still running. Their code is the plug-in's, which Qt unloads after main has returned: when the
// application object goes, every read is dropped and waited for (a read stops at its next step) up to a bound
// shared by all; one still held in the kernel then (a file on a share that does not answer) is left to end on its
// own, the plug-in's code kept loaded for it. A read of a file whose earlier read still runs waits behind it on
// that read's thread, so a file that does not answer holds one thread however often it is opened; a path known to
// name another file than when that read began (replaced, a link switched) is read on a thread of its own. A thread
// that has ended is joined when the next read starts.
class ZoneFileReaders {
 public:
  static constexpr std::chrono::seconds kEndWait{2};

  static ZoneFileReaders& instance() {
    static ZoneFileReaders readers;
    return readers;
  }
  // Runs `read` of `file` on a thread of its own, or after the latest read of that path still running unless both
  // know what the path named (`identity`, empty when not known) and it differs; throws std::system_error when no
  // thread can be started.
  void start(const std::string& file, const std::string& identity, std::shared_ptr<std::atomic<bool>> dropped,
             std::function<void()> read) {
    static const bool routine = (qAddPostRoutine([] { ZoneFileReaders::instance().endAll(); }), true);
    (void)routine;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->line->ended()) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto r = running_.rbegin(); r != running_.rend(); ++r) {
      if (r->file != file) continue;
      const bool other = !identity.empty() && !r->identity.empty() && identity != r->identity;
      if (!other && r->line->queue(read)) {
        r->dropped.push_back(std::move(dropped));
        return;
      }
      break;
    }
    auto line = std::make_shared<Line>();
    std::thread thread([read = std::move(read), line]() mutable {
      do read(); while (line->next(read));
    });
    running_.push_back({std::move(thread), file, identity, {std::move(dropped)}, std::move(line)});
  }

 private:
  ~ZoneFileReaders() { endAll(); }  // a program that never destroyed its application object
  // The reads one thread runs in turn, and whether it has ended; shared with the thread, which may outlive this
  // registry.
  class Line {
   public:
    // False once the thread has taken its last read.
    bool queue(std::function<void()> read) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return false;
      waiting_.push_back(std::move(read));
      return true;
    }
    // The thread's next read, or false (and ended) when none waits.
    bool next(std::function<void()>& read) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) {
        ended_ = true;
        changed_.notify_all();
        return false;
      }
      read = std::move(waiting_.front());
      waiting_.pop_front();
      return true;
    }
    bool ended() {
      std::lock_guard<std::mutex> lock(mutex_);
      return ended_;
    }
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock<std::mutex> lock(mutex_);
      return changed_.wait_until(lock, deadline, [this] { return ended_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::function<void()>> waiting_;
    bool ended_ = false;
  };
  struct Running {
    std::thread thread;
    std::string file;
    std::string identity;  // what the path named at its first read's start, when known
    std::vector<std::shared_ptr<std::atomic<bool>>> dropped;  // of every read the thread runs
    std::shared_ptr<Line> line;
  };
  // The library holding this code stays loaded until the process ends.
  static void keepCodeLoaded() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ZoneFileReaders::keepCodeLoaded), &info) && info.dli_fname)
      ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  void endAll() {
    std::list<Running> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running.swap(running_);
    }
    for (auto& r : running)
      for (auto& d : r.dropped) *d = true;
    solvane::zone_reading::workStep("reads dropped");
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (auto& r : running) {
      if (r.line->waitUntil(deadline)) {
        r.thread.join();
        continue;
      }
      LoggingManager::getInstance().getLogger("AlertFrame").warn()
          << "A zone file's read did not end within " << kEndWait.count()
          << " s of the application's end (its storage does not answer); it is left to end on its own";
      keepCodeLoaded();
      r.thread.detach();
    }
  }
  std::mutex mutex_;
  std::list<Running> running_;
};
}  // namespace

bool AlertFrame::loadZones(QString const& path) {
  if (!checkedZoneLimits()) return false;
  dropZoneFileRead(false);
  return takeZoneFile(fromReading(solvane::zone_reading::readZoneFile(
      path.toUtf8().toStdString(), currentZoneLimits(), selected_sensor_type_ == CREST_SPAN_PWR_SENSOR)));
}

void AlertFrame::startLoadingZones(QString const& path) { startLoadingZoneFile(path, std::string()); }

void AlertFrame::startLoadingZoneFile(QString const& path, std::string const& identity) {
  if (!checkedZoneLimits()) return;
  // The file is what the user took last: an earlier read, a Download or the sensor's own configuration still to
  // come give way to it.
  dropZoneFileRead(false);
  zones_requested_ = false;
  sensor_configuration_requested_ = false;
  sensor_configuration_wanted_ = false;
  auto load = std::make_shared<ZoneFileLoad>();
  load->page = this;
  load->path = path;
  load->before = configurationText();
  const std::string file = path.toUtf8().toStdString();
  const ZoneDetectorSettings limits = currentZoneLimits();
  const bool software = selected_sensor_type_ == CREST_SPAN_PWR_SENSOR;
  zone_file_load_ = load;
  try {
    // Nothing on the GUI thread waits for it. Its result goes to the application object, which finds the page (if
    // it is still there) and drops what the page no longer waits for.
    ZoneFileReaders::instance().start(file, identity, load->dropped, [load, file, limits, software] {
      auto read = std::make_shared<ZoneFileRead>(
          fromReading(solvane::zone_reading::readZoneFile(file, limits, software, load->dropped.get())));
      if (!*load->dropped)
        if (QCoreApplication* app = QCoreApplication::instance())
          QMetaObject::invokeMethod(
              app,
              [load, read] {
                if (load->page) load->page->zoneFileReadEnded(load, *read);
              },
              Qt::QueuedConnection);
      solvane::zone_reading::workStep("file done");
    });
  } catch (const std::system_error&) {
    // No thread to be had: read here.
    zone_file_load_.reset();
    takeZoneFile(fromReading(solvane::zone_reading::readZoneFile(file, limits, software)));
  }
}

void AlertFrame::zoneFileReadEnded(std::shared_ptr<ZoneFileLoad> const& load, ZoneFileRead const& read) {
  if (load != zone_file_load_) return;  // dropped
  if (configurationText() != load->before) {
    dropZoneFileRead(true);
    return;
  }
  zone_file_load_.reset();
  takeZoneFile(read);
}

QString AlertFrame::dropZoneFileRead(bool edited) {
  if (!zone_file_load_) return QString();
  *zone_file_load_->dropped = true;
  const QString path = zone_file_load_->path;
  zone_file_load_.reset();
  if (edited) tellFileNotOpened(path);
  return path;
}

void AlertFrame::tellFileNotOpened(QString const& path) {
  showNote(zone_file_note_, QStringLiteral("zone_file_note"), QStringLiteral("Zone File Not Opened"),
           QStringLiteral("%1 was not opened: the zones were edited while it was being read, and those edits stay. "
                          "Open it again to replace them by the file.")
               .arg(QDir::toNativeSeparators(path)));
}

bool AlertFrame::zoneFileLoading() const { return zone_file_load_ != nullptr; }

AlertFrame::ZoneDetectorSettings AlertFrame::currentZoneLimits() const {
  bool known = true;
  return zoneLimitsFor(selected_sensor_type_, sensor_version_, known);
}

bool AlertFrame::checkedZoneLimits() {
  bool known = true;
  zoneLimitsFor(selected_sensor_type_, sensor_version_, known);
  if (!known)
    alert_message_box::show(QString(), QStringLiteral("Invalid sensor detected"), {200, QMessageBox::Critical, true});
  return true;
}

bool AlertFrame::takeZoneFile(ZoneFileRead const& read) {
  if (!read.detector) {
    alert_message_box::show(QStringLiteral("Load File Failed"), read.refused, {200, QMessageBox::Critical});
    return false;
  }
  solvane::ZonePins pins = read.pins;
  auto* hooks = solvane::filter::detection::HardwareSignals::instance();
  // Without hooks taking pins, a configuration's pins are not taken.
  if (!hooks->enabled) pins.clear();
  try {
    for (const auto& p : pins) hooks->validatePin(p.pin);
  } catch (const std::exception& e) {
    alert_message_box::show(QStringLiteral("Load File Failed"), QString::fromLocal8Bit(e.what()),
                            {200, QMessageBox::Critical});
    return false;
  }
  // The file stays as it is until the user saves over it.
  for (const QString& change : read.mended)
    LoggingManager::getInstance().getLogger("AlertFrame").warn() << change.toStdString();
  takeEditedConfiguration(read.detector, pins);
  if (!read.mended.isEmpty()) {
    kept_configuration_.clear();  // the changed values are edits, not saved yet
    // The log's lines name the file each; the note names it once.
    const QString named = QStringLiteral("Zone file '%1': ").arg(read.file);
    QStringList changes;
    for (const QString& change : read.mended) changes << (change.startsWith(named) ? change.mid(named.size()) : change);
    showListNote(zone_values_note_, QStringLiteral("zone_values_note"), QStringLiteral("Zone Values Changed"),
                 QStringLiteral("%1 holds values this version does not take. They were changed as follows (save or "
                                "upload to keep the new values):")
                     .arg(QDir::toNativeSeparators(read.file)),
                 changes);
  }
  return true;
}

bool AlertFrame::saveZones(QString const& path) {
  solvane::SettingsManager settings;
  zone_detector_->save(settings, ZoneDetector::currentAPIVersion());
  try {
    solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
  } catch (const std::exception& e) {
    alert_message_box::show(QStringLiteral("Save File Failed"), QString::fromLocal8Bit(e.what()),
                            {200, QMessageBox::Critical});
    return false;
  }
  // Written to a temporary file beside the target and renamed over it.
  if (!settings.saveJSON(path.toUtf8().toStdString())) {
    alert_message_box::show(QStringLiteral("Save File Failed"), QString::fromStdString(settings.getLastError()),
                            {200, QMessageBox::Critical});
    return false;
  }
  zones_modified_ = false;
  rememberKeptConfiguration();
  return true;
}

// ------------------------------------------------------------------ download and upload

void AlertFrame::downloadZones() {
  if (refuseEmptiedField(QStringLiteral("download"), QStringLiteral("downloaded"), false) ||
      refuseWhileAddingZone(false) || !alert_client_)
    return;
  if (zones_modified_ &&
      !askKeepingClient(QStringLiteral("Download Zone Configuration"),
                        QStringLiteral("Downloading will overwrite any existing configuration of zones. Continue?")))
    return;
  zones_requested_ = true;
  sensor_configuration_requested_ = false;  // the answer is the user's download
  dropZoneFileRead(false);
  resetEvaluationFields();
  visualizer_->stopZoneEditing();
  visualizer_->setEvaluationIndex(-1);
  visualizer_->updateZones();
  alert_client_->requestZones();
}

void AlertFrame::uploadZones() {
  if (refuseEmptiedField(QStringLiteral("upload"), QStringLiteral("uploaded")) ||
      refuseWhileAddingZone(false) || !alert_client_ || !uploadFits())
    return;
  if (!askKeepingClient(QStringLiteral("Upload Zone Configuration"),
                        QStringLiteral("Uploading will replace any existing configuration on the sensor. Continue?")))
    return;
  sendUpload();
}

bool AlertFrame::uploadFits() {
  if (!alert_client_) return false;
  const QString title = QStringLiteral("Upload Zone Configuration");
  const QStringList misfits = zonesBeyondLimits(*zone_detector_, alert_client_->zoneLimits());
  if (!misfits.isEmpty()) {
    const auto& limits = alert_client_->zoneLimits();
    alert_message_box::show(
        title,
        QStringLiteral("Not uploaded: %1 takes %2 evaluation fields (0 to %3) of %4 zones each and %5 exclusion "
                       "zones.\n%6")
            .arg(current_sensor_ ? current_sensor_->getName() : QStringLiteral("the sensor"))
            .arg(limits.evaluationFieldCount)
            .arg(int(limits.evaluationFieldCount) - 1)
            .arg(limits.zonesPerEvaluationField)
            .arg(limits.maxExclusionZones)
            .arg(misfits.join(QLatin1Char('\n'))),
        {300, QMessageBox::Critical});
    return false;
  }
  return true;
}

bool AlertFrame::sendUpload() {
  if (!alert_client_) return false;
  const std::string sent = configurationText();
  const auto outcome = alert_client_->uploadZones(zone_detector_);
  upload_pending_ = outcome == solvane::AlertClient::Upload::Sent;
  if (!upload_pending_) {
    onUploadNotSent(outcome);
    return false;
  }
  uploaded_configuration_ = sent;
  return true;
}

void AlertFrame::onUploadNotSent(solvane::AlertClient::Upload why) {
  upload_pending_ = false;
  close_after_upload_ = false;
  if (why == solvane::AlertClient::Upload::NotConnected)
    alert_message_box::show(QStringLiteral("Upload Zone Configuration"),
                            QStringLiteral("Not uploaded: the zone software of %1 is not connected.")
                                .arg(zoneSoftwareName()),
                            {300, QMessageBox::Critical});
  // Refused: the client said why.
}

QStringList AlertFrame::zonesBeyondLimits(ZoneDetector const& detector, ZoneDetectorSettings const& limits) {
  QStringList misfits;
  const auto& fields = detector.getEvaluationFieldArray();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto& field = fields[f];
    if (!field) continue;
    const QString name = zone_list_rows::fieldLabel(f, field->name);
    if (f >= limits.evaluationFieldCount) {
      misfits << name + QStringLiteral(": its code %1 is beyond the sensor's fields.").arg(f);
      continue;
    }
    int beyond = 0;
    for (std::size_t z = limits.zonesPerEvaluationField; z < field->size(); ++z)
      if (field->getZone(z)) ++beyond;
    if (beyond > 0)
      misfits << name + QStringLiteral(": %1 zones beyond the sensor's %2 per field.")
                            .arg(beyond)
                            .arg(limits.zonesPerEvaluationField);
  }
  const std::size_t exclusions = detector.getExclusionZoneVector().size();
  if (exclusions > limits.maxExclusionZones)
    misfits << QStringLiteral("%1 exclusion zones, %2 more than the sensor takes.")
                   .arg(exclusions)
                   .arg(exclusions - limits.maxExclusionZones);
  return misfits;
}

void AlertFrame::onUploadAnswered(bool taken) {
  if (!upload_pending_) return;
  upload_pending_ = false;
  if (taken) kept_configuration_ = uploaded_configuration_;
  const QString sensor = zoneSoftwareName();
  const auto tell = [this, taken, sensor] {
    showNote(upload_note_, QStringLiteral("upload_note"), QStringLiteral("Upload Zone Configuration"),
             taken ? QStringLiteral("%1 took the configuration: it now holds the zones uploaded.").arg(sensor)
                   : QStringLiteral("%1 did not take the configuration: it still holds another one. Its zone "
                                    "software refused the upload; its log says why.")
                         .arg(sensor),
             taken ? QMessageBox::Information : QMessageBox::Warning);
  };
  if (close_after_upload_) {
    close_after_upload_ = false;
    // The close the user asked for, now that the sensor holds the zones; from the event loop, out of any dialog.
    // The note comes only if the viewer stays (another page keeps it open): a closing viewer shows no note.
    if (taken) {
      QPointer<AlertFrame> self(this);
      modal_loop::whenNoneOpen(this, [self, tell] {
        QMainWindow* window = mainWindow();
        if (window) window->close();
        if (self && (!window || window->isVisible())) tell();
      });
      return;
    }
  }
  tell();
}

bool AlertFrame::askKeepingClient(QString const& title, QString const& text) {
  const std::shared_ptr<solvane::AlertClient> asked = alert_client_;
  const QString sensor = zoneSoftwareName();
  return alert_message_box::ask(title, text, tr("Cancel"), tr("Ok"), {500}) && asked &&
         clientStillAsked(asked, sensor, title);
}

bool AlertFrame::clientStillAsked(std::shared_ptr<solvane::AlertClient> const& asked, QString const& sensor,
                                  QString const& title) {
  if (alert_client_ == asked) return true;
  alert_message_box::show(title,
                          QStringLiteral("Nothing was sent: the page let go of %1 while the question was open. The "
                                         "zones on the page stay as they are.")
                              .arg(sensor),
                          {300, QMessageBox::Warning});
  return false;
}

// ------------------------------------------------------------------ the client

void AlertFrame::configureAlertClient(std::string const& host) {
  const auto c = std::make_shared<solvane::AlertClient>(host, zone_detector_, ALERT_ZONE_API_PORT);
  releaseAlertClient();
  alert_client_ = c;
  connect(c.get(), &solvane::AlertClient::receivedZones, this, &AlertFrame::onReceivedZones);
  connect(c.get(), &solvane::AlertClient::connectionStateChanged, this, &AlertFrame::onConnectionStateChanged);
  connect(c.get(), &solvane::AlertClient::receivedViolations, this, &AlertFrame::onReceivedViolations);
  connect(c.get(), &solvane::AlertClient::receivedSensorVersion, this, &AlertFrame::onReceivedSensorVersion);
  connect(c.get(), &solvane::AlertClient::receivedZonesRefused, this, &AlertFrame::onReceivedZonesRefused);
  connect(c.get(), &solvane::AlertClient::uploadAnswered, this, &AlertFrame::onUploadAnswered);
  connect(c.get(), &solvane::AlertClient::uploadNotSent, this, [this](solvane::AlertClient::Upload why) {
    if (upload_pending_) onUploadNotSent(why);  // else the lost connection was told already
  });
  if (!c->isValid())
    alert_message_box::show(QStringLiteral("Sensor Connection Failed"), c->errorText(), {200, QMessageBox::Critical});
}

void AlertFrame::releaseAlertClient() {
  if (!alert_client_) return;
  // A handler of one of its reports may be further down the stack; the client keeps itself until it returns.
  alert_client_->disconnect(this);
  alert_client_.reset();
  upload_pending_ = false;
  close_after_upload_ = false;
  // Its connection goes with it: the server controls stay off until the next client reports one.
  if (connected_to_server_) {
    connected_to_server_ = false;
    emit serverConnected(false);
  }
}

void AlertFrame::onConnectionStateChanged(bool connected) {
  if (alert_client_) alert_client_->requestSensorVersion();
  const bool lost = connected_to_server_ && !connected;
  connected_to_server_ = connected;
  const bool monitor = toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode;
  if (connected) {
    if (monitor && alert_client_) alert_client_->requestZones();
    if (toolbar_info_->sensor) applyFieldOfViewAngles(toolbar_info_->sensor.data());
  } else {
    visualizer_->clearPointCloud();
    if (monitor) {
      toolbar_info_->evaluationFieldIndex = -1;
      visualizer_->removeAllZones();
    } else {
      visualizer_->updateZones();
    }
  }
  if (!connected && upload_pending_) {
    upload_pending_ = false;
    close_after_upload_ = false;
    showNote(upload_note_, QStringLiteral("upload_note"), QStringLiteral("Upload Zone Configuration"),
             QStringLiteral("The connection to %1 was lost before it confirmed the configuration uploaded; download "
                            "its zones once it is back to see what it holds.")
                 .arg(zoneSoftwareName()));
  }
  if (lost) {
    monitor_when_reconnected_ = monitor;
    showConnectionLost(true);
  }
  updateToolbarInfo(NoFocus);
  emit serverConnected(connected_to_server_);
  if (connected) {
    showConnectionLost(false);
    if (monitor_when_reconnected_) {
      // Back to monitoring, as before the loss: the sensor's zones are asked for again and shown.
      monitor_when_reconnected_ = false;
      QComboBox* mode = toolbar_frame_->modeBox();
      const int row = mode ? mode->findText(QStringLiteral("MONITOR"), Qt::MatchExactly) : -1;
      if (row >= 0) mode->setCurrentIndex(row);
    }
  }
}

void AlertFrame::showConnectionLost(bool lost) {
  if (!lost) {
    if (connection_lost_note_) connection_lost_note_->hide();
    return;
  }
  const QString text =
      QStringLiteral("The connection to the zone software of %1 was lost. Retrying until it answers; %2")
          .arg(zoneSoftwareName(),
               monitor_when_reconnected_ ? QStringLiteral("monitoring and its zones come back then.")
                                         : QStringLiteral("upload and download come back then."));
  LoggingManager::getInstance().getLogger("AlertFrame").warn() << text.toStdString();
  showNote(connection_lost_note_, QStringLiteral("connection_lost_note"), QStringLiteral("Connection Lost"), text);
}

QString AlertFrame::zoneSoftwareName() const {
  const QString sensor = current_sensor_ ? current_sensor_->getName() : QString();
  const QString address = current_sensor_ ? current_sensor_->getIp() : QString();
  return QStringLiteral("%1 (%2, port %3)").arg(sensor, address).arg(ALERT_ZONE_API_PORT);
}

void AlertFrame::showNote(QMessageBox*& note, QString const& name, QString const& title, QString const& text,
                          QMessageBox::Icon icon) {
  if (!note) {
    note = new QMessageBox(this);
    note->setObjectName(name);
    note->setWindowTitle(title);
    // As every other box of the page reads and looks (a standard button brings the style's icon).
    note->addButton(tr("Ok"), QMessageBox::AcceptRole);
    note->setModal(false);
    note->setTextFormat(Qt::PlainText);
  }
  note->setIcon(icon);
  // No minimum label width here: the box wraps a long text only when it measures it at its own width.
  note->setText(text);
  note->show();
}

void AlertFrame::showListNote(QMessageBox*& note, QString const& name, QString const& title, QString const& text,
                              QStringList const& lines) {
  const auto listing = [&](int shown) {
    QString listed = text + QLatin1Char('\n') + QStringList(lines.mid(0, shown)).join(QLatin1Char('\n'));
    if (shown < lines.size())
      listed += QStringLiteral("\n... and %1 more (the log lists every one).").arg(lines.size() - shown);
    return listed;
  };
  showNote(note, name, title, listing(int(lines.size())));
  // A visible box takes the size of its text at once.
  const QRect screen = note->screen()->availableGeometry();
  const int frame = std::max(note->frameGeometry().height() - note->height(), 40);  // a title bar not yet known
  const auto fits = [&] { return note->height() + frame <= screen.height(); };
  if (!fits()) {
    int low = 0, high = int(lines.size()) - 1;  // the most lines that fit lie in [low, high]
    while (low < high) {
      const int middle = (low + high + 1) / 2;
      note->setText(listing(middle));
      if (fits())
        low = middle;
      else
        high = middle - 1;
    }
    note->setText(listing(low));
  }
  // Shown first over the page, a tall box began above the screen.
  const QPoint at = note->frameGeometry().topLeft();
  const int width = note->frameGeometry().width(), height = note->height() + frame;
  note->move(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - width)),
             std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - height)));
}

void AlertFrame::requestSensorConfiguration() {
  if (!sensor_configuration_wanted_ || !alert_client_ || zones_requested_ ||
      toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode)
    return;
  if (!editedIsUntouched()) {
    sensor_configuration_wanted_ = false;  // the user's edits stay
    return;
  }
  zones_requested_ = true;
  sensor_configuration_requested_ = true;
  alert_client_->requestZones();
}

bool AlertFrame::editedIsUntouched() const { return !evaluation_field_in_progress_ && !hasZones(*zone_detector_); }

void AlertFrame::onReceivedZones(solvane::ZonesShared received, solvane::ZonePins pins) {
  const bool monitor = toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode;
  if (!received || (!monitor && !zones_requested_)) return;
  zones_requested_ = false;
  if (!monitor && sensor_configuration_requested_) {
    sensor_configuration_requested_ = false;
    sensor_configuration_wanted_ = false;
    if (!editedIsUntouched()) return;  // edited while it came: the edits stay
    takeEditedConfiguration(received, pins);
    return;
  }
  visualizer_->setEvaluationIndex(-1);
  if (monitor) {
    // Shown only: the panel and the pin table keep the configuration being edited.
    monitor_zone_detector_ = received;
    visualizer_->setZoneDetector(monitor_zone_detector_);
  } else {
    // Only the configuration taken for editing brings its pins into the edited pin table.
    takeEditedConfiguration(received, pins);
  }
}

void AlertFrame::onReceivedZonesRefused(QString reason) {
  if (toolbar_info_->displayMode == ToolbarZoneSensorInfo::MonitorMode) {
    // Monitoring asked for it: without a word the empty view would read as a sensor without zones.
    const QString text = QStringLiteral("The zone configuration of %1 was refused, so its zones are not shown: %2")
                             .arg(zoneSoftwareName(), reason);
    LoggingManager::getInstance().getLogger("AlertFrame").warn() << text.toStdString();
    monitor_zone_detector_ = std::make_shared<ZoneDetector>(monitor_zone_detector_->getSettings());
    visualizer_->setEvaluationIndex(-1);
    visualizer_->setZoneDetector(monitor_zone_detector_);
    showNote(monitor_refused_note_, QStringLiteral("monitor_refused_note"), QStringLiteral("Zones Not Shown"), text);
    return;
  }
  if (!zones_requested_) return;
  zones_requested_ = false;
  sensor_configuration_requested_ = false;
  sensor_configuration_wanted_ = false;
  alert_message_box::show(QStringLiteral("Download Zone Configuration"), reason, {200, QMessageBox::Critical});
}

void AlertFrame::onReceivedViolations(int field, solvane::ZoneViolations results) {
  if (toolbar_info_->displayMode != ToolbarZoneSensorInfo::MonitorMode || field < 0) return;
  // The index comes from the network: only a field of the monitored configuration is shown.
  if (!monitor_zone_detector_ || std::uint32_t(field) >= monitor_zone_detector_->getSettings().evaluationFieldCount)
    return;
  if (field != toolbar_info_->evaluationFieldIndex) {
    toolbar_info_->evaluationFieldIndex = field;
    updateToolbarInfo(NoFocus);
  }
  visualizer_->selectEvaluationField(field);
  visualizer_->colorZones(field, results);
}

// ------------------------------------------------------------------ version check

void AlertFrame::initializeTimers() {
  version_timeout_timer_ = new QTimer(this);
  version_popup_timer_ = new QTimer(this);
  for (auto*& timer : version_animation_timers_) timer = new QTimer(this);
  for (QTimer* timer : {version_timeout_timer_, version_popup_timer_}) timer->setSingleShot(true);
  version_timeout_timer_->setInterval(5000);
  version_popup_timer_->setInterval(500);
  for (int k = 0; k < 3; ++k) {
    version_animation_timers_[std::size_t(k)]->setSingleShot(true);
    version_animation_timers_[std::size_t(k)]->setInterval(500);
    connect(version_animation_timers_[std::size_t(k)], &QTimer::timeout, this, [this, k] { versionAnimationStep(k); });
  }
  connect(version_popup_timer_, &QTimer::timeout, this, [this] {
    if (!sensor_version_received_) showSensorVersionLoadingPopup();
  });
  version_popup_.setWindowFlags(Qt::CustomizeWindowHint);
  version_popup_.setInformativeText(kVersionText);
  version_popup_.setIcon(QMessageBox::Information);
  QPushButton* ok = version_popup_.addButton(tr("Ok"), QMessageBox::AcceptRole);
  ok->setEnabled(false);
  version_popup_.setDefaultButton(ok);
  version_popup_.setModal(false);
}

void AlertFrame::showSensorVersionLoadingPopup() {
  version_popup_.setInformativeText(kVersionText);
  version_popup_.setIcon(QMessageBox::Information);
  if (QAbstractButton* ok = version_popup_.buttons().value(0)) ok->setEnabled(false);
  // Its disabled Ok drawn greyed, as the close question's Upload, in the theme of the moment.
  StyleManager::setSheet(&version_popup_,
                         QStringLiteral("QLabel#qt_msgbox_informativelabel{min-width:300 px;}") + plugin_style_sheet_);
  version_popup_.show();
  version_timeout_timer_->start(5000);
  version_animation_timers_[0]->start(500);
}

void AlertFrame::versionAnimationStep(int k) {
  if (sensor_version_received_) {
    if (version_timeout_timer_->isActive()) version_timeout_timer_->stop();
    showSensorVersionQuery();
  } else if (version_timeout_timer_->isActive()) {
    version_popup_.setInformativeText(kVersionText + QString(k + 1, QLatin1Char('.')));
    version_animation_timers_[std::size_t((k + 1) % 3)]->start(500);
  } else {
    showSensorVersionQuery();
  }
}

void AlertFrame::showSensorVersionQuery() {
  if (QAbstractButton* ok = version_popup_.buttons().value(0)) ok->setEnabled(true);
  if (sensor_version_received_) {
    version_popup_.setInformativeText(QStringLiteral("The detected sensor version: ") + sensor_version_);
    sensor_version_received_ = false;
  } else {
    version_popup_.setInformativeText(QStringLiteral("Network error or unsupported Arventa Sense version"));
    version_popup_.setIcon(QMessageBox::Warning);
    toolbar_frame_->releaseCurrentSensor();
  }
}

void AlertFrame::updateSelectedSensorVersion() {
  if (!control_widget_) return;
  control_widget_->setSensorVersion(sensor_version_);
  control_widget_->hardwarePinInstanceInitialization();
}

void AlertFrame::onReceivedSensorVersion(QString version) {
  sensor_version_ = version;
  sensor_version_received_ = true;
  updateSelectedSensorVersion();
  emit sensorVersionChanged();
  version_timeout_timer_->stop();
}

void AlertFrame::sensorVersionUpdated() {
  bool known = true;
  const ZoneDetectorSettings limits = zoneLimitsFor(selected_sensor_type_, sensor_version_, known);
  if (!known)
    alert_message_box::show(QString(), QStringLiteral("Invalid sensor detected"), {200, QMessageBox::Critical, true});
  if (alert_client_) alert_client_->setZoneLimits(limits);
  // The same limits (a reconnection, a repeated answer): the zones being edited stay.
  if (sameZoneLimits(zone_detector_->getSettings(), limits)) {
    requestSensorConfiguration();
    return;
  }
  monitor_zone_detector_ = std::make_shared<ZoneDetector>(limits);
  // A zone file being read for the limits before is read again for these, also one taken while the question below
  // is open (its loop runs the read's result).
  const QString reading = zone_file_load_ ? zone_file_load_->path : QString();
  if (zones_modified_ && hasZones(*zone_detector_) &&
      !alert_message_box::ask(QStringLiteral("Current configuration will be lost"),
                              QStringLiteral("The sensor's zone limits differ from those of the current configuration. "
                                             "Your current configuration will be lost. Please save your configuration "
                                             "to a file if you want to keep it.\nDo you want to proceed?"),
                              tr("No"), tr("Ok"), {300, QMessageBox::Warning}, true))
    return;
  dropZoneFileRead(false);
  zone_detector_ = newDetector(limits);
  endFieldInProgress();
  resetEvaluationFields();
  updateZoneDetector(toolbar_info_->displayMode != ToolbarZoneSensorInfo::MonitorMode);
  control_widget_->startPinsFrom({});
  rememberKeptConfiguration();
  if (!reading.isEmpty())
    startLoadingZones(reading);
  else
    requestSensorConfiguration();
}

// ------------------------------------------------------------------ closing with edits

namespace {
// Every key and text of the tree with its length: equal for equal trees whatever bytes they hold. (A JSON writer
// refuses a name that is not UTF-8, and two texts it failed to write would compare equal.)
void appendTree(const boost::property_tree::ptree& node, std::string& out) {
  out += std::to_string(node.data().size()) + ':' + node.data() + '{';
  for (const auto& child : node) {
    out += std::to_string(child.first.size()) + ':' + child.first;
    appendTree(child.second, out);
  }
  out += '}';
}
}  // namespace

std::string AlertFrame::configurationText() const {
  solvane::SettingsManager settings;
  zone_detector_->save(settings, ZoneDetector::currentAPIVersion());
  std::string text;
  appendTree(settings.getTree(), text);
  return text;
}

void AlertFrame::rememberKeptConfiguration() { kept_configuration_ = configurationText(); }

bool AlertFrame::hasUnsavedZones() const { return configurationText() != kept_configuration_; }

bool AlertFrame::confirmClose() {
  if (close_question_) return false;
  // A zone file still being read, with nothing edited since it was opened, is what the page is to hold: the file
  // is on disk, so nothing is lost. Edited since: the edits stay (the file is dropped) and the question is about
  // them; the page says the file was not opened only if the viewer stays.
  if (zone_file_load_) {
    if (configurationText() == zone_file_load_->before) return true;
    const QString path = zone_file_load_->path;
    dropZoneFileRead(false);
    QPointer<AlertFrame> self(this);
    const bool closing = askAboutUnsavedZones();
    if (!closing && self) tellFileNotOpened(path);
    return closing;
  }
  return askAboutUnsavedZones();
}

bool AlertFrame::askAboutUnsavedZones() {
  if (!hasUnsavedZones()) return true;
  const bool connected = alert_client_ && connected_to_server_;
  QString text = QStringLiteral("The zones edited on the Alert page are neither saved to a file nor uploaded to a "
                                "sensor: closing the viewer discards them.");
  text += connected ? QStringLiteral("\nUpload sends them to %1 and closes the viewer once it took them.")
                          .arg(zoneSoftwareName())
                    : QStringLiteral("\nUpload needs a sensor whose zone software is connected.");
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Zone Edits Not Saved"), text, QMessageBox::NoButton,
                  mainWindow());
  box.setObjectName(QStringLiteral("close_question"));
  box.setTextFormat(Qt::PlainText);
  // The plug-in's sheet draws a box's disabled button greyed in both themes (the program's day-light sheet draws it
  // in the box's own colour).
  box.setStyleSheet(plugin_style_sheet_);
  QPushButton* upload = box.addButton(tr("Upload"), QMessageBox::AcceptRole);
  upload->setObjectName(QStringLiteral("close_upload"));
  upload->setEnabled(connected);
  QPushButton* save = box.addButton(tr("Save"), QMessageBox::AcceptRole);
  save->setObjectName(QStringLiteral("close_save"));
  QPushButton* discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("close_discard"));
  QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("close_cancel"));
  // Escape and the box's own close keep the viewer and the zones.
  box.setEscapeButton(cancel);
  box.setDefaultButton(connected ? upload : save);
  QPointer<AlertFrame> self(this);
  // The sensor may be let go while the box is open (the 3-D view switched to a recording, the sensor gone).
  const std::shared_ptr<solvane::AlertClient> asked = alert_client_;
  const QString sensor = zoneSoftwareName();
  close_question_ = &box;
  box.exec();
  if (!self) return false;
  close_question_ = nullptr;
  // The last answer rules: a close awaiting an earlier Upload goes only with this one's Upload.
  close_after_upload_ = false;
  QAbstractButton* answer = box.clickedButton();
  if (answer == discard) return true;
  if (answer == save) return saveToChosenFile();
  if (answer == upload && connected && clientStillAsked(asked, sensor, QStringLiteral("Upload Zone Configuration")) &&
      alert_client_ && !refuseEmptiedField(QStringLiteral("upload"), QStringLiteral("uploaded")) && uploadFits() &&
      sendUpload())
    close_after_upload_ = true;
  return false;
}
