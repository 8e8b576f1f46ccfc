/*
 * Builds the viewer's window, switches the one visible frame, hosts the UI plug-ins and takes it
 * all down in order. Built-in frames and plug-in windows alike are entries in displayFrames: a
 * released button sends its key through signalMapper to showDisplayFrame, which puts away the old
 * frame and brings up the new one. Sensor selections and camera lists are passed on to the
 * plug-ins, and the grid and point sizes are kept in step with the settings dialog. A close
 * request can be refused or postponed; once the pages agree, destroyPlugins runs, and the
 * destructor calls it again for a window that never closed that way.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSignalMapper>
#include <QToolButton>

#include "app/dashboard/dashboard_frame.h"
#include "app/scanora_constants.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/modal_loop.h"
#include "components/view/scanora_plugin_interface.h"
#include "data_recorder/raw_data_player.h"
#include "platform/snmp/snmp_manager.h"
#include "ui_main_window.h"

namespace {

// setStyleSheet replaces a button's whole sheet, so each of these constants is a complete look and
// not an addition to the one before. Usable and unusable buttons differ in text colour only.
const char* const USABLE_BUTTON =
    "QPushButton{color: #89979e; background: none; border:none; background-color:transparent;"
    "                               font-size: 14px; font-weight:normal;}         "
    "QPushButton:hover{background: none; border:none; background-color:transparent} ";
const char* const UNUSABLE_BUTTON =
    "QPushButton{color: #224051; background: none; border:none; background-color:transparent;"
    "                    font-size: 14px; font-weight:normal;}         "
    "QPushButton:hover{background: none; border:none; background-color:transparent} ";
const char* const SEARCH_RUNNING =
    "QPushButton{color: #224051; background: none; border:none; background-color:transparent;"
    "                   font-size:14px; font-weight:normal}                    "
    "QPushButton:hover{background: none; border:none; background-color:transparent}";
// Unlike USABLE_BUTTON, this look has a :checked rule, which turns the label of the current
// frame's button white.
const char* const SEARCH_FINISHED =
    "QPushButton{color: #89979e; font-size:14px; font-weight:normal}"
    "                                              QPushButton:checked{color: #ffffff}";
const char* const PLUGIN_ENABLED =
    "QPushButton{color: #89979e; font-size:14px; font-weight:normal }"
    "                         QPushButton:checked{color:#ffffff;}";
const char* const PLUGIN_DISABLED =
    "QPushButton{color:#224051 ; background: none; border:none; background-color:transparent;"
    "                        font-size: 14px; font-weight:normal;}           "
    "QPushButton:hover{background: none; border:none; background-color:transparent} ";

}  // namespace

// The order matters: the frames need the playback model, installPlugin needs signalMapper, the
// model and the display area, and startupReplay runs last, when frames, plug-ins and connections
// are all in place.
MainWindow::MainWindow(const PluginManager& host, StyleManager& styles, QWidget* parent)
    : QMainWindow(parent), pluginManager(host), styleManager(styles), ui(new Ui::MainWindow) {
  setWindowIcon(QIcon(":/images/scanora.ico"));
  ui->setupUi(this);
  setWindowTitle(windowTitleText());

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    // The minimum size follows the screen. A 1920 pixel wide area gives 1300, 1280 gives 1280, and
    // 1024 falls into the narrow case and gives 900; the height stays between 600 and 700. Without
    // a primary screen no minimum is set here.
    const int w = avail.width() >= 1280 ? qBound(800, avail.width(), 1300) : qBound(800, avail.width(), 900);
    setMinimumSize(w, qBound(600, avail.height(), 700));
  }

  ui->dashboard_button_layout->setAlignment(Qt::AlignTop);
  for (QLabel* l : {ui->sensors_selected_label, ui->sensors_active_label, ui->sensors_tagged_label,
                    ui->sensors_malfunction_label})
    l->setText("0");
  for (QFrame* f : {ui->sensors_selected_indicator_frame, ui->sensors_active_indicator_frame,
                    ui->sensors_tagged_indicator_frame, ui->sensors_malfunction_indicator_frame})
    f->hide();
  ui->right_top_pane->hide();

  displayLayout = new QHBoxLayout(ui->right_bottom_pane);
  displayLayout->setContentsMargins(0, 0, 0, 0);

  ui->dashboard_button->setProperty("name", "dashboard");
  createPluginButton(ui->dashboard_button, DASHBOARD, true);
  ui->visualize_button->setProperty("name", "visualize");
  createPluginButton(ui->visualize_button, VISUALIZE, true);

  auto* settingMenu = new QMenu(tr("&Setting"), this);
  settingMenu->setObjectName("SettingMenu");
  languageMenu = settingMenu->addMenu(tr("Set Language"));
  languageMenu->setObjectName("subMenuLang");
  ui->toolButton->setMenu(settingMenu);
  ui->toolButton->setPopupMode(QToolButton::InstantPopup);
  ui->toolButton->hide();

  GlobalSettingsDialog::setParent(this);
  globalSettingsDialog = GlobalSettingsDialog::getGlobalSettingsDialog();

  // The player is shared with the playback model, so resetting this window's pointer in
  // destroyPlugins does not by itself end the player.
  player = std::make_shared<solvane::data_recorder::RawDataPlayer>(nullptr);
  playbackModel = std::make_shared<PlaybackModel>(player);

  // Queued connections can carry the two enums only when they are registered, under the same
  // qualified names that the SIGNAL and SLOT texts below use.
  qRegisterMetaType<PlaybackModel::PlaybackMode>("PlaybackModel::PlaybackMode");
  qRegisterMetaType<PlaybackModel::PlaybackState>("PlaybackModel::PlaybackState");

  auto* dashboardFrame = new DashboardFrame(styleManager, sensors, ui->right_bottom_pane);
  // The map key is also the name that the button mapping sends and that dashboard() and
  // showDisplayFrame look up, so the three must stay the same text.
  displayFrames["dashboard"] = {"dashboard", dashboardFrame, ui->dashboard_button, nullptr};
  dashboardFrame->init();

  auto* view = new VisualizeFrame(playbackModel, ui->right_bottom_pane, true);
  displayFrames["visualize"] = {"visualize", view, ui->visualize_button, nullptr};
  view->initializeVisualizer();

  // Called by hand because the connections below report later changes only; this takes over the
  // mode the model already has.
  playbackModeChanged(playbackModel->getPlaybackMode());

  PlaybackModel* model = playbackModel.get();
  // These connections are matched by text at run time. A changed slot signature still compiles,
  // and the connection then fails with no more than a warning on the log.
  connect(model, SIGNAL(playbackModeChanged(PlaybackModel::PlaybackMode)), this,
          SLOT(playbackModeChanged(PlaybackModel::PlaybackMode)));
  connect(model, SIGNAL(playbackStateChanged(PlaybackModel::PlaybackState)), this,
          SLOT(playbackStateChanged(PlaybackModel::PlaybackState)));
  connect(model, SIGNAL(playbackModeChanged(PlaybackModel::PlaybackMode)), view,
          SLOT(playbackModeChanged(PlaybackModel::PlaybackMode)));
  connect(model, SIGNAL(playbackStateChanged(PlaybackModel::PlaybackState)), view,
          SLOT(playbackStateChanged(PlaybackModel::PlaybackState)));
  connect(view, SIGNAL(sensorViewsUpdated(VisualizeFrame::SensorCameraList)), this,
          SLOT(sensorViewsUpdated(VisualizeFrame::SensorCameraList)));
  connect(globalSettingsDialog, SIGNAL(globalValuesChanged()), this, SLOT(initializeGlobalSettings()));
  connect(globalSettingsDialog, SIGNAL(dayLightModeSwitched(bool)), this, SLOT(updateUI(bool)));
  if (auto* layout = dashboardFrame->findChild<QLayout*>("sensors_found_layout")) layout->setAlignment(Qt::AlignTop);
  if (auto* b = dashboardFrame->findChild<QToolButton*>("global_settings_dashboard"))
    connect(b, SIGNAL(clicked()), globalSettingsDialog, SLOT(showDialog()));
  if (auto* b = view->findChild<QToolButton*>("global_settings_visualizer"))
    connect(b, SIGNAL(clicked()), globalSettingsDialog, SLOT(showDialog()));
  view->hide();

  // Takes the first values from the dialog, whose signal brings only later changes.
  initializeGlobalSettings();

  signalMapper = new QSignalMapper(this);
  connect(ui->dashboard_button, SIGNAL(released()), signalMapper, SLOT(map()));
  signalMapper->setMapping(ui->dashboard_button, QStringLiteral("dashboard"));
  connect(ui->visualize_button, SIGNAL(released()), signalMapper, SLOT(map()));
  signalMapper->setMapping(ui->visualize_button, QStringLiteral("visualize"));
  connect(signalMapper, SIGNAL(mapped(QString)), this, SLOT(showDisplayFrame(QString)));

  // Set directly and not through showDisplayFrame, as there is no earlier frame to put away. From
  // here on currentFrame names what the display area holds.
  currentFrame = displayFrames["dashboard"];
  dashboardFrame->start();
  displayLayout->addWidget(dashboardFrame);

  for (std::size_t i = 0; i < pluginManager.uiPlugins.size(); ++i) installPlugin(pluginManager.uiPlugins[i]);

  createLanguageMenu();
  startupReplay();
}

// destroyPlugins does nothing if closeEvent has already run it. Afterwards the window's own player
// pointer is empty, which is why the player is fetched from the playback model.
MainWindow::~MainWindow() {
  destroyPlugins();
  // A manager is created if there is none yet, so that the shutdown call below has an object to
  // work on.
  if (!solvane::SNMPManager::instance_) solvane::SNMPManager::instance_ = new solvane::SNMPManager();
  solvane::SNMPManager::instance_->shutdown();
  // The replay must be over before the clients it feeds go.
  const auto replaying = playbackModel ? playbackModel->getPlayer() : player;
  if (replaying && replaying->isRunning()) replaying->stop();
  // Members go in reverse order of declaration, so playbackClients would be destroyed before
  // rawDataConnections. Cutting the connections here ends the deliveries while the clients still
  // exist.
  for (auto& c : rawDataConnections) c.disconnect();
  // Frees only the struct of pointers; the widgets are children of the window and go with it.
  delete ui;
}

QString MainWindow::windowTitleText() const {
  return QStringLiteral("Scanora v%1").arg(solvane::scanora::SCANORA_VERSION);
}

DashboardFrame* MainWindow::dashboard() const {
  auto it = displayFrames.find("dashboard");
  return it == displayFrames.end() ? nullptr : static_cast<DashboardFrame*>(it->second.frame);
}

VisualizeFrame* MainWindow::visualizer() const {
  auto it = displayFrames.find("visualize");
  return it == displayFrames.end() ? nullptr : static_cast<VisualizeFrame*>(it->second.frame);
}

// Registers the window as observer, makes the button, initialises the plug-in and only then hands
// it the styles and the playback model. Its window is moved into the display area and kept hidden
// until showDisplayFrame picks it.
void MainWindow::installPlugin(ScanoraPluginInterface* plugin) {
  plugin->addObserver(this);
  auto* button = new QPushButton(this);
  const bool on = plugin->enabled();
  const QString name = plugin->getDisplayName();
  // The kind comes from an exact match of the display name: "Record" gives RECORD, while
  // "Recorder" would give OTHER and a button that shows its name as text.
  const PluginButton kind = name == "Record" ? RECORD : name == "Calibrate" ? CALIBRATE : name == "Alert" ? ALERT : OTHER;
  createPluginButton(button, kind, on);
  if (kind == OTHER) button->setText(name);
  button->setEnabled(plugin->enabled());
  plugin->init();
  plugin->setStyleManager(styleManager);
  plugin->setPlaybackModel(playbackModel);
  plugin->getWindow()->setParent(ui->right_bottom_pane);
  plugin->getWindow()->hide();
  plugin->hide();
  ui->dashboard_button_layout->addWidget(button);
  QWidget* window = plugin->getWindow();
  const QString id = plugin->getID();
  // The ID must differ from "dashboard" and "visualize", since dashboard() and visualizer() cast
  // those entries unchecked. A window that is not a QFrame is stored as null, and showDisplayFrame
  // then ignores its button.
  displayFrames[id] = {plugin->getID(), qobject_cast<QFrame*>(window), button, plugin};
  connect(button, SIGNAL(released()), signalMapper, SLOT(map()));
  signalMapper->setMapping(button, plugin->getID());
  installedPlugins.push_back(plugin);
  // The plug-in interface need not be a QObject; one that is not simply has no settings signal to
  // connect.
  if (auto* object = dynamic_cast<QObject*>(plugin))
    connect(object, SIGNAL(globalSettingsChanged(QString, QString, QString)), this,
            SLOT(globalSettingsChanged(QString, QString, QString)));
}

// Applies the common look and behaviour, then what belongs to the kind. DASHBOARD and VISUALIZE
// address the form's own buttons, so callers must pass those same buttons for these kinds.
void MainWindow::createPluginButton(QPushButton* button, PluginButton kind, bool enabled) {
  button->setMinimumHeight(70);
  button->setMinimumWidth(50);
  button->setCheckable(true);
  button->setFlat(true);
  button->setAutoExclusive(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  switch (kind) {
    case DASHBOARD:
      ui->dashboard_button->setIconSize(QSize(50, 50));
      ui->dashboard_button->setToolTip("Dashboard");
      ui->dashboard_button->setChecked(true);
      break;
    case VISUALIZE:
      ui->visualize_button->setIconSize(QSize(50, 70));
      ui->visualize_button->setToolTip("Visualizer");
      break;
    case RECORD:
      button->setProperty("Record", true);
      button->setIconSize(QSize(50, 70));
      button->setToolTip("Recorder");
      break;
    case CALIBRATE:
      button->setProperty("Calibration", true);
      button->setIconSize(QSize(50, 70));
      button->setToolTip("Calibration");
      break;
    case ALERT:
      button->setProperty("Alert", true);
      button->setIconSize(QSize(50, 70));
      button->setToolTip("Arventa Sense");
      break;
    case OTHER:
      break;
  }
  button->setStyleSheet(enabled ? USABLE_BUTTON : UNUSABLE_BUTTON);
}

// Leaves the current frame alone when the name is already shown, unknown or without a frame. All
// checks come before the first change, so a refused switch never leaves the display area empty.
void MainWindow::showDisplayFrame(QString name) {
  if (name == currentFrame.name) return;
  const auto next = displayFrames.find(name);
  if (next == displayFrames.end() || !next->second.frame) return;
  // The old plug-in stops while its window is still visible, and the new one starts only after its
  // window is shown.
  if (currentFrame.plugin) currentFrame.plugin->stop();
  if (currentFrame.frame) {
    currentFrame.frame->hide();
    displayLayout->removeWidget(currentFrame.frame);
  }
  if (currentFrame.button) currentFrame.button->setChecked(false);
  currentFrame = next->second;
  currentFrame.button->setChecked(true);
  setFocus(Qt::OtherFocusReason);
  displayLayout->addWidget(currentFrame.frame);
  currentFrame.frame->show();
  if (currentFrame.plugin) {
    currentFrame.plugin->start();
    // Sent at every start, because changes made while another frame was showing are kept in this
    // window and not passed on at once.
    currentFrame.plugin->addGlobalSetting("gridArea", QVariant(gridAreaWidth));
    currentFrame.plugin->addGlobalSetting("gridSize", QVariant(gridSize));
    currentFrame.plugin->addGlobalSetting("pointSize", QVariant(pointSize));
  }
}

void MainWindow::sensorSearchStarted() {
  for (auto& [name, entry] : displayFrames) {
    entry.button->setEnabled(false);
    // The dashboard's button is disabled like the others but keeps its look.
    if (name != "dashboard") entry.button->setStyleSheet(SEARCH_RUNNING);
  }
}

void MainWindow::sensorSearchComplete() {
  for (auto& [name, entry] : displayFrames) {
    // Frames without a plug-in come back in any case; a plug-in that is disabled itself keeps its
    // button off after the search.
    if (!entry.plugin || entry.plugin->enabled()) {
      entry.button->setEnabled(true);
      entry.button->setStyleSheet(SEARCH_FINISHED);
    }
  }
}

void MainWindow::settingsChanged(const QString&, QStringList) {}

void MainWindow::errorOccured(const QString&, QString) {}

void MainWindow::enabledChanged(const QString& id, bool enabled) {
  const auto it = displayFrames.find(id);
  // An ID without an entry is ignored. The window becomes an observer before the entry is stored,
  // so a report from within init() can end here.
  if (it == displayFrames.end()) return;
  it->second.button->setEnabled(enabled);
  it->second.button->setStyleSheet(enabled ? PLUGIN_ENABLED : PLUGIN_DISABLED);
}

// The list is taken by value, so the recording's sensors can be added without touching the
// sender's list. Plug-ins and the 3-D view then get the same merged selection.
void MainWindow::selectedSensorsChanged(SensorList selected) {
  for (auto it = playbackSensors.cbegin(); it != playbackSensors.cend(); ++it) selected.insert(it.key(), it.value());
  for (ScanoraPluginInterface* plugin : installedPlugins) plugin->selectedSensorsChanged(selected);
  if (VisualizeFrame* view = visualizer()) view->selectedSensorsChanged(selected);
}

void MainWindow::sensorViewsUpdated(VisualizeFrame::SensorCameraList cameras) {
  for (ScanoraPluginInterface* plugin : installedPlugins) plugin->sensorViewsUpdated(cameras);
}

void MainWindow::initializeGlobalSettings() {
  gridSize = globalSettingsDialog->getGridSize();
  gridAreaWidth = globalSettingsDialog->getGridAreaWidth();
  pointSize = globalSettingsDialog->getPointSize();
}

void MainWindow::globalSettingsChanged(QString, QString key, QString value) {
  bool ok = false;
  const int v = value.toInt(&ok, 10);
  // Text that is no whole number, and zero, changes nothing: "abc", "1.5" and "0" are dropped,
  // "20" is taken.
  if (!ok || v == 0) return;
  if (key == "gridArea") {
    gridAreaWidth = v;
    globalSettingsDialog->setGridAreaWidth(v);
  } else if (key == "gridSize") {
    gridSize = v;
    globalSettingsDialog->setGridSize(v);
  } else if (key == "pointSize") {
    pointSize = v;
    globalSettingsDialog->setPointSize(v);
  }
}

// Runs through the reasons not to close, from the cheapest to the one that asks the user, and
// destroys the plug-ins only when none holds.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (closeQuestionOpen) {
    event->ignore();
    return;
  }
  // The two early returns below leave this property true; only a page's refusal sets it back to
  // false.
  setProperty("app_quit", true);
  if (property("long_running_task").toBool()) {
    event->ignore();
    return;
  }
  // Closing destroys the pages: not under a dialog still open anywhere (its exec() would return into them).
  if (modal_loop::open()) {
    event->ignore();
    // Calls close() again once no dialog is open, so all the checks are made afresh.
    modal_loop::whenNoneOpen(this, [this] { close(); });
    return;
  }
  if (!pagesAgreeToClose()) {
    setProperty("app_quit", false);
    event->ignore();
    return;
  }
  destroyPlugins();
  QMainWindow::closeEvent(event);
}

bool MainWindow::pagesAgreeToClose() {
  // Plug-ins that are already destroyed must not be asked again.
  if (pluginsDestroyed) return true;
  // Blocks further close requests while a page's question runs its own event loop, and is undone
  // on every way out, including an early refusal.
  const QScopedValueRollback<bool> asking(closeQuestionOpen, true);
  for (ScanoraPluginInterface* plugin : installedPlugins) {
    auto* object = dynamic_cast<QObject*>(plugin);
    // A plug-in that is no QObject, or has no invokable confirmClose(), counts as agreeing. The
    // first refusal ends the round, and later pages are not asked.
    if (!object || object->metaObject()->indexOfMethod("confirmClose()") < 0) continue;
    bool agreed = true;
    // The direct connection makes the call finish here, so that the answer is in agreed. If the
    // call itself fails, agreed keeps its initial true.
    if (QMetaObject::invokeMethod(object, "confirmClose", Qt::DirectConnection, Q_RETURN_ARG(bool, agreed)) &&
        !agreed)
      return false;
  }
  return true;
}

// Stops the sources before their users: sensors are disconnected and the player stopped, then the
// dashboard and the plug-ins are destroyed. The flag makes a second call harmless.
void MainWindow::destroyPlugins() {
  if (pluginsDestroyed) return;
  for (auto it = sensors.begin(); it != sensors.end(); ++it) it.value()->doDisconnect(true);
  if (player && player->isRunning()) player->stop();
  player.reset();
  if (DashboardFrame* d = dashboard()) d->destroy();
  // A plug-in outlives the window (its library stays loaded): it calls this window no more.
  for (ScanoraPluginInterface* plugin : installedPlugins) {
    // The window stays an observer during destroy(), so reports made there still arrive while its
    // frames and buttons exist.
    plugin->destroy();
    plugin->removeObserver(this);
  }
  pluginsDestroyed = true;
}
