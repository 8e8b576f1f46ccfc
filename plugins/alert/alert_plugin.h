#pragma once
// The alert zones plug-in as the viewer loads it: it shows an AlertFrame, styles it with the plug-in's sheet
// of the current theme, and passes the host's sensor selection and its start and stop calls on to it.
#include <QObject>
#include <QString>

#include "components/view/scanora_plugin_base.h"
#include "components/view/sensor_list.h"

class AlertFrame;

class AlertPlugin : public QObject, public ScanoraPluginBase {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraPluginInterface_iid FILE "alert_plugin.json")
  Q_INTERFACES(ScanoraPluginBase)

 public:
  explicit AlertPlugin(QObject* parent = nullptr);
  ~AlertPlugin() override;

  QString getID() override { return QStringLiteral("ScanoraPluginAlert"); }
  QString getVersion() override { return QStringLiteral("0.1.0"); }
  QString getDisplayName() override { return QStringLiteral("Alert"); }
  bool enabled() override { return displayFrame != nullptr; }
  void init() override;
  bool start() override;
  bool stop() override;
  void show() override {}
  void destroy() override;
  void selectedSensorsChanged(const SensorList& sensors) override;

  // The main window's close guard: false keeps the viewer open (the page's zone edits are kept, or an upload of
  // them is under way).
  Q_INVOKABLE bool confirmClose();

  AlertFrame* frame() const;
  const QString& styleSheetText() const { return styleSheet; }

 signals:
  void sensorsChangedSignal(SensorList selected_sensors);
  void globalSettingsChanged(const QString& plugin_id, const QString& key, const QString& value) override;

 public slots:
  void updateUI(bool dayLightModeOn);

 private:
  void initGlobalSettings();
};
