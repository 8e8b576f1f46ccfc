#pragma once
// The viewer's top-level window: the left column of frame buttons, the display area showing one frame
// at a time (dashboard, 3-D view or a plug-in window), the recorded-data player and playback model the
// viewer shares, and the hosting of the UI plug-ins.
#include <QMainWindow>
#include <QString>
#include <QTranslator>

#include <map>
#include <memory>
#include <vector>

#include "app/plugin_manager.h"
#include "components/view/playback_model.h"
#include "components/view/scanora_plugin_observer_interface.h"
#include "components/view/sensor_list.h"
#include "components/view/style_manager.h"
#include "components/view/visualize_frame.h"
#include "flux/signal.h"

class DashboardFrame;
class GlobalSettingsDialog;
class QActionGroup;
class QAction;
class QFrame;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QSignalMapper;
class ScanoraPluginInterface;

namespace solvane {
namespace data_recorder {
class RawDataPlayer;
}
namespace scanora {
class LidarClient;
}
}  // namespace solvane

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, public ScanoraPluginObserverInterface {
  Q_OBJECT

 public:
  enum PluginButton { DASHBOARD = 1, VISUALIZE = 2, RECORD = 3, CALIBRATE = 4, ALERT = 5, OTHER = 6 };

  struct DisplayFrame {
    QString name;
    QFrame* frame = nullptr;
    QPushButton* button = nullptr;
    ScanoraPluginInterface* plugin = nullptr;
  };

  MainWindow(const PluginManager& pluginManager, StyleManager& styleManager, QWidget* parent);
  ~MainWindow() override;

  void createPluginButton(QPushButton* button, PluginButton kind, bool enabled);
  void destroyPlugins();
  QStringList getDataPlayerSources() const;

  // Observer operations.
  void settingsChanged(const QString& id, QStringList keys) override;
  void errorOccured(const QString& id, QString message) override;
  void enabledChanged(const QString& id, bool enabled) override;

  // Read access for tests and tools.
  Ui::MainWindow* form() const { return ui; }
  DashboardFrame* dashboard() const;
  VisualizeFrame* visualizer() const;
  const QString& currentFrameName() const { return currentFrame.name; }
  const std::map<QString, DisplayFrame>& frames() const { return displayFrames; }
  const SensorList& getPlaybackSensors() const { return playbackSensors; }
  const std::shared_ptr<PlaybackModel>& getPlaybackModel() const { return playbackModel; }
  const std::shared_ptr<solvane::data_recorder::RawDataPlayer>& getPlayer() const { return player; }
  std::size_t playbackClientCount() const { return playbackClients.size(); }
  std::size_t rawDataConnectionCount() const { return rawDataConnections.size(); }
  QMenu* getLanguageMenu() const { return languageMenu; }
  const QString& getCurrentLanguage() const { return currentLanguage; }
  bool arePluginsDestroyed() const { return pluginsDestroyed; }

  void loadLanguage(const QString& language);

 public slots:
  void showDisplayFrame(QString name);
  void selectedSensorsChanged(SensorList selected_sensor_list);
  void sensorSearchStarted();
  void sensorSearchComplete();
  void sensorViewsUpdated(VisualizeFrame::SensorCameraList sensor_cameras_list);
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);
  void playbackStateChanged(PlaybackModel::PlaybackState playbackState);

 protected slots:
  void slotLanguageChanged(QAction* action);
  void updatePlaybackSources();
  void initializeGlobalSettings();
  void globalSettingsChanged(QString plugin_id, QString key, QString value);
  void updateUI(bool dayLightModeOn);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void installPlugin(ScanoraPluginInterface* plugin);
  void createLanguageMenu();
  void startupReplay();
  void dropPlaybackSources();
  void connectDashboard(bool on);
  QString windowTitleText() const;
  // Tells the user, once per loaded recording, that its sensors are shown without their recorded settings.
  void warnAboutRecordingSettings(const QString& recording, const QString& text);
  // The close guard: every page holding edits of its own is asked whether the viewer may close now. A plug-in
  // object takes part by an invokable "bool confirmClose()", which may ask the user (Cancel keeps the viewer).
  bool pagesAgreeToClose();

  const PluginManager& pluginManager;
  StyleManager& styleManager;
  Ui::MainWindow* ui;
  DisplayFrame currentFrame;
  std::map<QString, DisplayFrame> displayFrames;
  QHBoxLayout* displayLayout = nullptr;
  SensorList sensors;
  bool pluginsDestroyed = false;
  // A page's close question is open: further close requests are part of it.
  bool closeQuestionOpen = false;
  QTranslator translator;
  QString currentLanguage;
  QString languagePath;
  QMenu* languageMenu = nullptr;
  std::shared_ptr<solvane::data_recorder::RawDataPlayer> player;
  std::shared_ptr<PlaybackModel> playbackModel;
  std::vector<solvane::flux::Connection> rawDataConnections;
  std::vector<std::shared_ptr<solvane::scanora::LidarClient>> playbackClients;
  SensorList playbackSensors;
  GlobalSettingsDialog* globalSettingsDialog = nullptr;
  QSignalMapper* signalMapper = nullptr;
  int gridSize = 0;
  int gridAreaWidth = 0;
  int pointSize = 0;
  // The host's UI plug-ins installed so far, in load order.
  std::vector<ScanoraPluginInterface*> installedPlugins;
  // True while the start-up recording replays (until a mode switch drops it).
  bool startupReplayActive = false;
  // The recording whose settings warning the user has seen.
  QString settingsWarningShownFor;
};

// Removes the translator from the application, loads it from ":/languages/" and installs it again when
// the catalogue loaded.
void switchTranslator(QTranslator& translator, const QString& fileName);
