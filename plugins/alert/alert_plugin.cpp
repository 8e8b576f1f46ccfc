/*
 * Connects the host's plug-in calls to one AlertFrame, reached through the base's displayFrame.
 * init() creates and styles the frame, start() and stop() act on it, and destroy() deletes it.
 * Theme switches come from the global settings dialog and reload the sheet before the frame is
 * updated.
 */
#include "plugins/alert/alert_plugin.h"

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/plugin_style_sheet.h"

AlertPlugin::AlertPlugin(QObject* parent) : QObject(parent) {}

AlertPlugin::~AlertPlugin() = default;

// Null after destroy() or when displayFrame is of another type, so callers check the result.
AlertFrame* AlertPlugin::frame() const { return qobject_cast<AlertFrame*>(displayFrame); }

bool AlertPlugin::confirmClose() {
  AlertFrame* f = frame();
  // Without a frame there are no edits to lose, and closing is allowed.
  return !f || f->confirmClose();
}

void AlertPlugin::init() {
  ScanoraPluginBase::init();
  auto* alertFrame = new AlertFrame(nullptr);
  setDisplayFrame(alertFrame);
  plugin_style_sheet::read(plugin_style_sheet::DARK, styleSheet);
  // While the program holds both themes' sheet, the frame keeps the copy of it that it made and that a switch
  // would give it (setting another restyles the whole page at the first switch).
  if (StyleManager::applicationTheme().isEmpty()) alertFrame->setStyleSheet(styleSheet);
  connect(this, &AlertPlugin::sensorsChangedSignal, alertFrame, &AlertFrame::sensorsChangedSignal);
  initGlobalSettings();
}

void AlertPlugin::initGlobalSettings() {
  if (AlertFrame* f = frame()) f->initGlobalSettings();
  // The unique connection keeps a second init() from running updateUI() twice per switch.
  connect(GlobalSettingsDialog::getGlobalSettingsDialog(),
          QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this, &AlertPlugin::updateUI,
          Qt::UniqueConnection);
}

bool AlertPlugin::start() {
  AlertFrame* f = frame();
  if (!f) return false;
  f->initializeVisualizer();
  return true;
}

bool AlertPlugin::stop() {
  if (AlertFrame* f = frame()) f->showMaxReturn(false);
  return true;
}

void AlertPlugin::destroy() {
  delete displayFrame;
  // Cleared so that enabled() and frame() report the page as gone instead of using a deleted
  // object.
  displayFrame = nullptr;
  ScanoraPluginBase::destroy();
}

void AlertPlugin::selectedSensorsChanged(const SensorList& sensors) { emit sensorsChangedSignal(sensors); }

void AlertPlugin::updateUI(bool dayLightModeOn) {
  plugin_style_sheet::read(dayLightModeOn ? plugin_style_sheet::DAY_LIGHT : plugin_style_sheet::DARK, styleSheet);
  if (AlertFrame* f = frame()) f->updateUI(dayLightModeOn);
}
