/*
 * Connects the host application to the calibration page and looks after the page's lifetime. init
 * creates the frame and wires it up, and destroy deletes it; methods that may run outside that
 * span check the pointer first. Host calls for sensors and cameras are re-emitted as signals that
 * the frame listens to, and playback changes take the same route from the model through the
 * plugin. Style sheets are read into one shared member, so the order of loading decides which
 * theme remains there.
 */
#include "plugins/multi_lidar_calibrator/multi_lidar_calibrator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtPlugin>

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/scanora_plugin_observer_interface.h"
#include "components/view/style_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"

ScanoraPluginMultiLidarCalibrator::ScanoraPluginMultiLidarCalibrator() : QObject(nullptr) {
  initCalibratorResources();
  solvane::calibration::registerPoseMetaType();
}

ScanoraPluginMultiLidarCalibrator::~ScanoraPluginMultiLidarCalibrator() = default;

// False before init and after destroy, when there is no frame.
bool ScanoraPluginMultiLidarCalibrator::enabled() { return calibrationFrame && calibrationFrame->enabled(); }

bool ScanoraPluginMultiLidarCalibrator::loadStyleSheet(const QString& name) {
  const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qss/") + name);
  const QFileInfo info(path);
  // A regular file in the qss directory beside the application wins over the built-in resource of
  // the same name. The isFile test keeps a directory from being chosen.
  QFile file(info.exists() && info.isFile() ? path : QStringLiteral(":/qss/") + name);
  if (!file.open(QIODevice::ReadOnly)) {
    if (file.fileName() == path) {
      styleSheet.clear();
      return true;
    }
    return false;
  }
  const QByteArray bytes = file.readAll();
  // The text ends at the first zero byte, if there is one: the bytes "a{}", zero, "xyz" give
  // "a{}".
  const int end = bytes.indexOf('\0');
  styleSheet = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
  return true;
}

void ScanoraPluginMultiLidarCalibrator::init() {
  ScanoraPluginBase::init();
  calibrationFrame = new multi_lidar_calibrator_frame(this, nullptr);
  setDisplayFrame(calibrationFrame);
  applyPageStyleSheet(false);
  auto* f = calibrationFrame;
  connect(this, &ScanoraPluginMultiLidarCalibrator::sensorsChangedSignal, f,
          &multi_lidar_calibrator_frame::updateSelectedSensors);
  connect(this, &ScanoraPluginMultiLidarCalibrator::updateSensorViews, f,
          &multi_lidar_calibrator_frame::updateSensorViews);
  // Qt runs the slots of a signal in the order they were connected, so on a mode change the
  // calibration restarts before the frame handles the new mode.
  connect(this, &ScanoraPluginMultiLidarCalibrator::playbackModeChanged, f,
          &multi_lidar_calibrator_frame::restartCalibration);
  connect(this, &ScanoraPluginMultiLidarCalibrator::playbackModeChanged, f,
          &multi_lidar_calibrator_frame::playbackModeChanged);
  connect(this, &ScanoraPluginMultiLidarCalibrator::playbackStateChanged, f,
          &multi_lidar_calibrator_frame::playbackStateChanged);
  connect(this, &ScanoraPluginMultiLidarCalibrator::vrecFilepathChanged, f,
          &multi_lidar_calibrator_frame::restartCalibration);
  connect(f, &multi_lidar_calibrator_frame::enabledChanged, this, &ScanoraPluginMultiLidarCalibrator::enabledChanged);
  initGlobalSettings();
}

void ScanoraPluginMultiLidarCalibrator::initGlobalSettings() {
  calibrationFrame->initGlobalSettings();
  // The unique connection keeps a second call from making updateUI run twice per theme switch.
  connect(GlobalSettingsDialog::getGlobalSettingsDialog(), QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ScanoraPluginMultiLidarCalibrator::updateUI, Qt::UniqueConnection);
}

bool ScanoraPluginMultiLidarCalibrator::start() {
  if (!calibrationFrame) return false;
  calibrationFrame->initializeVisualizer(QString(), QString());
  return true;
}

void ScanoraPluginMultiLidarCalibrator::hide() {
  if (window) window->hide();
}

void ScanoraPluginMultiLidarCalibrator::destroy() {
  delete calibrationFrame;
  // Both pointers are cleared before the base class cleans up, so neither it nor a later call such
  // as enabled() meets the deleted frame.
  calibrationFrame = nullptr;
  displayFrame = nullptr;
  ScanoraPluginBase::destroy();
}

void ScanoraPluginMultiLidarCalibrator::selectedSensorsChanged(const QMap<QString, QSharedPointer<Sensor>>& sensors) {
  emit sensorsChangedSignal(sensors);
}

void ScanoraPluginMultiLidarCalibrator::sensorViewsUpdated(const QMap<QString, vtkSmartPointer<vtkCamera>>& cameras) {
  emit updateSensorViews(cameras);
}

void ScanoraPluginMultiLidarCalibrator::setStyleManager(const StyleManager& sm) {
  if (!styleManager.sharesDataWith(sm)) styleManager = sm;
  // Parses the sheet that applyPageStyleSheet loaded last, which is the one for the current theme.
  styleManager.parseStyleSheet(styleSheet);
  if (calibrationFrame) calibrationFrame->setStyleManager(styleManager);
}

void ScanoraPluginMultiLidarCalibrator::setPlaybackModel(std::shared_ptr<PlaybackModel> model) {
  playbackModel = model;
  if (calibrationFrame) calibrationFrame->setPlaybackModel(model);
  if (!model) return;
  // Signal-to-signal connections: the frame listens to the plugin's signals and needs no
  // connection to the model itself.
  connect(model.get(), &PlaybackModel::playbackModeChanged, this, &ScanoraPluginMultiLidarCalibrator::playbackModeChanged);
  connect(model.get(), &PlaybackModel::playbackStateChanged, this,
          &ScanoraPluginMultiLidarCalibrator::playbackStateChanged);
  connect(model.get(), &PlaybackModel::vrecFilepathChanged, this, &ScanoraPluginMultiLidarCalibrator::vrecFilepathChanged);
}

void ScanoraPluginMultiLidarCalibrator::addGlobalSetting(const QString& key, const QVariant& value) {
  const int v = value.toInt();
  // Text that is not a number also converts to 0, so "abc" is dropped just like "0", while "5" is
  // sent on as 5.
  if (v == 0) return;
  emit setGlobalSettings(key, v);
}

void ScanoraPluginMultiLidarCalibrator::enabledChanged(bool flag) {
  for (ScanoraPluginObserverInterface* o : observers) o->enabledChanged(getID(), flag);
}

void ScanoraPluginMultiLidarCalibrator::applyPageStyleSheet(bool dayLightModeOn) {
  const QString dark = QStringLiteral("multi_lidar_calibrator.qss");
  const QString day = QStringLiteral("calibration_day_light_mode_on.qss");
  QString other;
  if (!StyleManager::applicationTheme().isEmpty()) {
    // The theme not in use is loaded first and copied aside, because the next load overwrites
    // styleSheet. Swapping the two loads would leave the wrong theme for setStyleManager to parse.
    // Without an application theme, other stays empty.
    loadStyleSheet(dayLightModeOn ? dark : day);
    other = styleSheet;
  }
  loadStyleSheet(dayLightModeOn ? day : dark);
  if (!calibrationFrame) return;
  // The arguments are the dark sheet, the day sheet and the current mode. In day mode styleSheet
  // holds the day sheet and other the dark one, hence the two opposite choices.
  calibrationFrame->setPageStyleSheet(StyleManager::forThemes(dayLightModeOn ? other : styleSheet,
                                                              dayLightModeOn ? styleSheet : other, dayLightModeOn));
}

void ScanoraPluginMultiLidarCalibrator::updateUI(bool dayLightModeOn) { applyPageStyleSheet(dayLightModeOn); }
