// Playback sources: the recorded sensors of a replayed recording become sensors of the viewer.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <iostream>

#include "app/dashboard/dashboard_frame.h"
#include "app/main_window.h"
#include "app/scanora_constants.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/view/scanora_plugin_interface.h"
#include "data_recorder/raw_data_player.h"
#include "platform/settings_manager/settings_manager.h"
#include "ui_main_window.h"

using solvane::scanora::LidarClient;

namespace {

constexpr unsigned kPlaybackPort = 4141;

// A client is deleted on the thread it belongs to, whichever thread lets go of it last (the replay
// thread may hold the last share while a delivery ends).
std::shared_ptr<LidarClient> makePlaybackClient(const QString& host, const QString& driver, const QString& name) {
  return std::shared_ptr<LidarClient>(
      new LidarClient(host, QString(), driver, PlaybackModel::PLAYBACK, kPlaybackPort, name), [](LidarClient* c) {
        // A QObject must not be destroyed while another thread may be handing it events, so the
        // deletion is posted to the event loop of the client's own thread.
        if (QThread::currentThread() == c->thread())
          delete c;
        else
          c->deleteLater();
      });
}

// Hands each packet to the client, and a seek to its decoders; the connections hold a share of it, so a
// delivery under way never outlives the client.
void feed(solvane::data_recorder::RawDataPlayer& player, const std::string& source,
          const std::shared_ptr<LidarClient>& client, std::vector<solvane::flux::Connection>& connections) {
  // The captured share keeps the client alive, so clearing playbackClients alone does not end it:
  // its connections have to go as well.
  connections.push_back(player.packetSignals[source].connect([client](const std::shared_ptr<std::vector<char>>& packet) {
    client->slotInputData(std::shared_ptr<const std::vector<char>>(packet));
  }));
  connections.push_back(player.connectSeek([client] { client->dropPartialRevolutions(); }));
}

// The comparison is exact, including case. Models below PEBBLE_1 are passed over, so a text that
// matches only one of those gives UNKNOWN, as does a text that matches nothing.
SensorTypes::EModel modelByName(const QString& text) {
  for (const auto& [model, name] : SensorTypes::modelNames())
    if (model >= SensorTypes::PEBBLE_1 && QString::fromStdString(name) == text) return model;
  return SensorTypes::UNKNOWN;
}

}  // namespace

// Only the last recording warned about is remembered: opening A twice warns once, opening A, B, A
// warns three times. The box is opened without blocking and deletes itself on closing, so the
// caller goes on building the sensors meanwhile.
void MainWindow::warnAboutRecordingSettings(const QString& recording, const QString& text) {
  if (recording == settingsWarningShownFor) return;
  settingsWarningShownFor = recording;
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Sensor settings"),
                              text + "\n" + recording + "\n\n" +
                                  tr("Its sensors are shown by their recorded names and types."),
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QStringList MainWindow::getDataPlayerSources() const {
  QStringList sources;
  const auto replaying = playbackModel ? playbackModel->getPlayer() : player;
  if (!replaying) return sources;
  for (const auto& entry : replaying->readers) sources << QString::fromUtf8(entry.first.c_str());
  return sources;
}

// Connections go before the clients, so that no new packet is routed to a client being let go.
// playbackSensors is not touched here; playbackModeChanged clears it itself.
void MainWindow::dropPlaybackSources() {
  for (auto it = rawDataConnections.rbegin(); it != rawDataConnections.rend(); ++it) it->disconnect();
  rawDataConnections.clear();
  playbackClients.clear();
}

// Rebuilds clients, connections and sensors from the player's sources, then starts the replay.
// Each source gets a client fed with its packets and a Sensor fed with the client's clouds. The
// recording's settings file, if it loads, decides which sources are shown and supplies address,
// model, identifier and driver; otherwise the recorded hardware ID and type have to do. Needs
// playbackModel and its player to exist.
void MainWindow::updatePlaybackSources() {
  const auto replaying = playbackModel->getPlayer();
  playbackSensors.clear();
  for (auto& c : rawDataConnections) c.disconnect();
  rawDataConnections.clear();
  playbackClients.clear();

  const QStringList sources = getDataPlayerSources();
  solvane::SettingsManager tree;
  bool loaded = false;
  const QString path = playbackModel->getVrecPath();
  if (!sources.isEmpty() && !path.isEmpty()) {
    QString file = path + QDir::separator() + "sensor_settings.xml";
    // sensor_settings.xml wins when both files are there; settings.xml is only the fallback.
    if (!QFileInfo::exists(file)) file = path + QDir::separator() + "settings.xml";
    if (!QFileInfo::exists(file)) {
      std::cerr << "Warning: Sensor settings file does not exist in the selected vrec directory." << std::endl;
      warnAboutRecordingSettings(path, tr("Sensor settings file does not exist in the selected vrec directory."));
    } else if (tree.loadXML(file.toStdString())) {
      loaded = true;
      // Later lookups are relative to this node until pathResetToRoot after the loop.
      tree.pathPush("Sensors");
    } else {
      std::cerr << "Warning: Cannot load sensor settings from the selected vrec directory." << std::endl;
      warnAboutRecordingSettings(path, tr("Cannot load sensor settings from the selected vrec directory.") + "\n" +
                                           QString::fromStdString(tree.getLastError()));
    }
  }

  for (const QString& s : sources) {
    const std::string src = s.toUtf8().toStdString();
    const auto type = replaying->getSensorType(src);
    if (type != 0 && type != 1 && type != 2 && type != 10) continue;
    QString identifier = QString::fromUtf8(replaying->getSensorHardwareID(src).c_str()).trimmed();
    const SensorTypes::EModel typeModel = SensorTypes::getSensorTypeDataRecorder(type);
    QString modelText;
    QString address, driver;
    // Asked anew for each source: once the tree reports an error, the source is shown from its
    // recorded data instead of being matched against the settings.
    if (loaded && tree.getLastError().empty()) {
      const int n = tree.getChildCount("Lidar");
      if (n < 1) continue;
      bool matched = false;
      // The first entry with the source's name wins; later duplicates are not read.
      for (int i = 0; i < n && !matched; ++i) {
        tree.pathPush("Lidar", i);
        try {
          if (tree.get<std::string>("name", std::string()) == src && tree.exists("name")) {
            // Set before the other fields are read, so an entry that throws half way still counts
            // as found. If reading "model" throws, the address is kept, the driver stays empty and
            // the recorded identifier remains.
            matched = true;
            address = QString::fromStdString(tree.exists("host") ? tree.get<std::string>("host")
                                                                  : tree.get<std::string>("ip", std::string()));
            modelText = QString::fromStdString(tree.get<std::string>("model", modelText.toStdString()));
            identifier = QString::fromStdString(tree.get<std::string>("mac", identifier.toStdString()));
            driver = QString::fromStdString(tree.get<std::string>("driver", std::string()));
          }
        } catch (const std::exception& e) {
          std::cerr << "Warning: malformed sensor entry in the recording's settings: " << e.what() << std::endl;
        }
        // Stands after the catch so that a throwing entry is left too; otherwise the next index
        // would be looked up inside this one.
        tree.pathPop();
      }
      // With usable settings, a source they do not list is not shown at all.
      if (!matched) continue;
    }
    if (identifier.isEmpty()) identifier = s;
    // Done after both fallbacks, so the client and the key in playbackSensors share one spelling:
    // "0a:1b" from the settings and "0A:1B" from the recording give the same identifier.
    identifier = identifier.toUpper();

    auto client = makePlaybackClient(identifier, driver, s);
    playbackClients.push_back(client);
    feed(*replaying, src, client, rawDataConnections);

    QString mac = identifier;
    // With deleteLater, clearing playbackSensors from code that a sensor's own signal called does
    // not destroy that sensor in the middle of the call.
    auto sensor = QSharedPointer<Sensor>(
        new Sensor(mac, nullptr, typeModel, 0, s, false, false, address, QString()), &QObject::deleteLater);
    const SensorTypes::EModel named = modelByName(modelText);
    // A model named in the settings beats the one derived from the recorded type. For type 0
    // without a usable name setModel is not called and the constructor's typeModel stands; the
    // other types set it explicitly.
    if (type == 0) {
      if (named != SensorTypes::UNKNOWN) sensor->setModel(named);
    } else {
      sensor->setModel(named != SensorTypes::UNKNOWN ? named : typeModel);
    }
    if (type == 1)
      connect(sensor.data(), &Sensor::channelChanged, client.get(), &LidarClient::setChannel, Qt::UniqueConnection);
    playbackSensors.insert(identifier, sensor);
    sensor->setDeviceInfo(replaying->getDeviceInfo(src));
    connect(client.get(),
            qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&, const QString&>(&LidarClient::dataReceived),
            sensor.data(),
            qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&, const QString&>(&Sensor::dataReceivedFromClient),
            Qt::UniqueConnection);
  }
  if (loaded) tree.pathResetToRoot();
  selectedSensorsChanged(SensorList());
  // Comes last, so that whatever the player delivers from here on finds the clients connected.
  replaying->replay(false);
}

// Qt::UniqueConnection makes repeated calls with true harmless, as happens when LIVE is announced
// twice. The signatures are matched as text at run time, so a changed signal or slot must be
// changed in both branches.
void MainWindow::connectDashboard(bool on) {
  DashboardFrame* d = dashboard();
  if (!d) return;
  if (on) {
    connect(d, SIGNAL(selectedSensorsChanged(SensorList)), this, SLOT(selectedSensorsChanged(SensorList)),
            Qt::UniqueConnection);
    connect(d, SIGNAL(sensorSearchStarted()), this, SLOT(sensorSearchStarted()), Qt::UniqueConnection);
    connect(d, SIGNAL(sensorSearchComplete()), this, SLOT(sensorSearchComplete()), Qt::UniqueConnection);
  } else {
    disconnect(d, SIGNAL(selectedSensorsChanged(SensorList)), this, SLOT(selectedSensorsChanged(SensorList)));
    disconnect(d, SIGNAL(sensorSearchStarted()), this, SLOT(sensorSearchStarted()));
    disconnect(d, SIGNAL(sensorSearchComplete()), this, SLOT(sensorSearchComplete()));
  }
}

// Ends what the previous mode showed before the new mode is set up. Leaving for LIVE also resets
// the player and reconnects the dashboard; any other mode cuts the dashboard's signals off. The
// plug-ins are told last, in either case.
void MainWindow::playbackModeChanged(PlaybackModel::PlaybackMode mode) {
  playbackSensors.clear();
  selectedSensorsChanged(SensorList());
  const auto replaying = playbackModel->getPlayer();
  // Runs for a switch to playback too, since the start-up clients would otherwise keep receiving
  // packets. It also undoes the button text and the disabling done by startupReplay.
  if (startupReplayActive) {
    // The start-up replay ends with the first mode switch.
    startupReplayActive = false;
    if (replaying->isRunning()) replaying->stop();
    dropPlaybackSources();
    ui->dashboard_button->setText(QString());
    ui->dashboard_button->setEnabled(true);
  }
  if (mode == PlaybackModel::LIVE) {
    dropPlaybackSources();
    if (replaying->isRunning()) replaying->stop();
    try {
      replaying->reset();
    } catch (const std::exception&) {
      std::cerr << "Exception caught during Reset Data Player" << std::endl;
    }
    connectDashboard(true);
    if (DashboardFrame* d = dashboard()) d->playbackModeChanged(PlaybackModel::LIVE);
  } else {
    connectDashboard(false);
  }
  for (ScanoraPluginInterface* plugin : installedPlugins) plugin->setPlaybackMode(mode);
}

void MainWindow::playbackStateChanged(PlaybackModel::PlaybackState state) {
  switch (state) {
    case PlaybackModel::PLAYING:
    case PlaybackModel::REPLAYING:
      // States handled by the default branch leave the sensors alone, so playing on from one of
      // them keeps the existing clients. After READY or STOPPED the map is empty and the sources
      // are built again.
      if (playbackSensors.isEmpty()) updatePlaybackSources();
      break;
    case PlaybackModel::READY:
    case PlaybackModel::STOPPED:
      // Clients and connections stay for now; updatePlaybackSources replaces them at the next
      // start.
      playbackSensors.clear();
      if (playbackModel->getPlaybackMode() == PlaybackModel::PLAYBACK) selectedSensorsChanged(SensorList());
      break;
    default:
      break;
  }
}

// Replays the recording named in the user's settings in a loop, without the playback controls.
// Unlike updatePlaybackSources it reads no sensor settings, filters no types, leaves each model
// UNKNOWN and keys playbackSensors by source name.
void MainWindow::startupReplay() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE,
                     QString());
  settings.beginGroup("vrec");
  const QString location = settings.value("location", QString()).toString();
  // Written back even when empty, so that the key stands in the file for the user to fill in.
  settings.setValue("location", location);
  settings.endGroup();
  settings.sync();
  if (location.isEmpty()) return;
  if (!QFileInfo::exists(location)) {
    std::cerr << "Warning: Vrec directory " << location.toStdString() << " does not exist" << std::endl;
    return;
  }
  const auto replaying = playbackModel->getPlayer();
  try {
    replaying->loadVrecs(location.toStdString(), true);
  } catch (const std::exception& e) {
    std::cerr << "Warning: cannot load the recording " << location.toStdString() << ": " << e.what() << std::endl;
  }
  // Tells the next playbackModeChanged to stop this replay and give the dashboard button back.
  startupReplayActive = true;
  for (const QString& s : getDataPlayerSources()) {
    const std::string src = s.toUtf8().toStdString();
    QString identifier = QString::fromUtf8(replaying->getSensorHardwareID(src).c_str()).trimmed();
    if (identifier.isEmpty()) identifier = s;
    auto client = makePlaybackClient(s, QString(), QString());
    playbackClients.push_back(client);
    feed(*replaying, src, client, rawDataConnections);
    auto sensor = QSharedPointer<Sensor>(
        new Sensor(identifier, nullptr, SensorTypes::UNKNOWN, 0, s, false, false, QString(), QString()),
        &QObject::deleteLater);
    playbackSensors.insert(s, sensor);
    connect(client.get(),
            qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&, const QString&>(&LidarClient::dataReceived),
            sensor.data(),
            qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&, const QString&>(&Sensor::dataReceivedFromClient),
            Qt::UniqueConnection);
  }
  replaying->loopPlayback();
  replaying->replay(false);

  ui->dashboard_button->setText("Dashboard \n (Disabled in Vrec mode)");
  ui->visualize_button->setEnabled(true);
  if (VisualizeFrame* view = visualizer()) view->show();
  // The live dashboard is stopped and its button disabled below, so the visualizer is the frame
  // shown until the mode is switched.
  if (DashboardFrame* d = dashboard()) d->stop();
  sensorSearchComplete();
  ui->visualize_button->setChecked(true);
  ui->dashboard_button->setChecked(false);
  showDisplayFrame("visualize");
  selectedSensorsChanged(SensorList());
  ui->dashboard_button->setEnabled(false);
}
