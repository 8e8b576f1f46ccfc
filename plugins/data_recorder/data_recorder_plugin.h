#pragma once
// The recording and export plug-in ("Record"): builds and styles its page (data_recorder_frame), passes
// the viewer's sensor selection and global settings on to it, and tells the viewer when it can be used
// (not while the viewer plays a recording back). GUI thread only.
#include <QObject>
#include <QString>

#include "components/view/scanora_plugin_base.h"
#include "components/view/sensor_list.h"

class ScanoraPluginDataRecorder : public QObject, public ScanoraPluginBase {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraPluginInterface_iid FILE "data_recorder.json")
  Q_INTERFACES(ScanoraPluginBase)

 public:
  explicit ScanoraPluginDataRecorder(QObject* parent = nullptr);
  ~ScanoraPluginDataRecorder() override;

  QString getID() override { return QStringLiteral("ScanoraPluginDataRecorder"); }
  QString getVersion() override { return QStringLiteral("1.0.0"); }
  QString getDisplayName() override { return QStringLiteral("Record"); }
  bool enabled() override;
  void init() override;
  bool start() override { return true; }
  bool stop() override { return true; }
  void show() override {}
  // Deletes the page (which stops a running recording or export and saves the defaults).
  void destroy() override;
  void selectedSensorsChanged(const SensorList& sensors) override;
  void addGlobalSetting(const QString& key, const QVariant& value) override;
  void initGlobalSettings();

  // The theme's sheet: a file at the same path under the program's directory overrides the built-in one.
  static QString loadStyleSheet(const QString& name);
  static constexpr const char* kDarkSheet = "/qss/data_recorder.qss";
  static constexpr const char* kDaySheet = "/qss/data_recorder_day_light_mode_on.qss";

 public slots:
  void enabledChanged(bool enabled);
  void setPlaybackMode(PlaybackModelTypes::PlaybackMode mode) override;
  void updateUI(bool dayLightModeOn);

 signals:
  void sensorsChangedSignal(const SensorList& selected_sensors);
  void globalSettingsChanged(const QString& pluginId, const QString& key, const QString& value) override;
  void setGlobalSettings(const QString& key, int value);
};
