/*
 * Connects the recorder page to its host: it creates the page, passes selection, settings and
 * theme changes on to it, and tells the observers whether the plug-in can be used. init has to
 * come first, since it makes the frame the other calls work on, and destroy takes it away again.
 * Selection and settings reach the page as signals, while theme changes are direct calls that also
 * swap the style sheet. Usability needs both a mode other than playback and an existing page.
 */
#include "plugins/data_recorder/data_recorder_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include "components/view/global_settings_dialog.h"
#include "components/view/scanora_plugin_observer_interface.h"
#include "plugins/data_recorder/data_recorder_frame.h"

ScanoraPluginDataRecorder::ScanoraPluginDataRecorder(QObject* parent) : QObject(parent) {}

ScanoraPluginDataRecorder::~ScanoraPluginDataRecorder() = default;

bool ScanoraPluginDataRecorder::enabled() { return playbackMode != PlaybackModelTypes::PLAYBACK && displayFrame; }

QString ScanoraPluginDataRecorder::loadStyleSheet(const QString& name) {
  // The name is appended without a separator, so it must begin with a slash. A file beside the
  // program takes precedence over the built-in resource of the same name.
  const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() + name);
  const QFileInfo info(beside);
  QFile file(info.exists() && info.isFile() ? beside : ":" + name);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.readAll();
  // The sheet ends at the first zero byte, if there is one; otherwise indexOf gives -1 and the
  // whole file is used.
  const int end = bytes.indexOf('\0');
  return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

void ScanoraPluginDataRecorder::init() {
  ScanoraPluginBase::init();
  auto* frame = new data_recorder_frame(this, nullptr);
  setDisplayFrame(frame);
  frame->setStyleSheet(loadStyleSheet(kDarkSheet));
  connect(this, &ScanoraPluginDataRecorder::sensorsChangedSignal, frame, &data_recorder_frame::updateSelectedSensors);
  initGlobalSettings();
  // The page makes the plug-in usable; the host asked before it existed and registers the plug-in after
  // init, so it hears this from the event loop.
  QMetaObject::invokeMethod(this, [this] { enabledChanged(enabled()); }, Qt::QueuedConnection);
}

void ScanoraPluginDataRecorder::initGlobalSettings() {
  if (auto* frame = qobject_cast<data_recorder_frame*>(displayFrame)) frame->initGlobalSettings();
  connect(GlobalSettingsDialog::getGlobalSettingsDialog(), qOverload<bool>(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ScanoraPluginDataRecorder::updateUI, Qt::UniqueConnection);
}

void ScanoraPluginDataRecorder::updateUI(bool dayLightModeOn) {
  auto* frame = qobject_cast<data_recorder_frame*>(displayFrame);
  if (!frame) return;
  frame->setStyleSheet(loadStyleSheet(dayLightModeOn ? kDaySheet : kDarkSheet));
  frame->updateUI(dayLightModeOn);
}

void ScanoraPluginDataRecorder::destroy() {
  // Runs the page's destructor, which stops a running recording and saves the defaults. The
  // pointer is then cleared because enabled() and updateUI test it.
  delete displayFrame;
  displayFrame = nullptr;
  ScanoraPluginBase::destroy();
}

void ScanoraPluginDataRecorder::selectedSensorsChanged(const SensorList& sensors) { emit sensorsChangedSignal(sensors); }

void ScanoraPluginDataRecorder::setPlaybackMode(PlaybackModelTypes::PlaybackMode mode) {
  ScanoraPluginBase::setPlaybackMode(mode);
  enabledChanged(enabled());
}

void ScanoraPluginDataRecorder::addGlobalSetting(const QString& key, const QVariant& value) {
  const int v = value.toInt();
  // toInt() also gives 0 for a value that isn't a number, so such values are dropped along with a
  // real zero.
  if (v != 0) emit setGlobalSettings(key, v);
}

void ScanoraPluginDataRecorder::enabledChanged(bool enabled) {
  for (ScanoraPluginObserverInterface* observer : observers) observer->enabledChanged(getID(), enabled);
}
