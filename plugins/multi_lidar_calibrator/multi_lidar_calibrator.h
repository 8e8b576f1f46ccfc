#pragma once
// The calibration plug-in object: the viewer loads it as a UI frame plug-in ("Calibrate"); it makes the
// calibration page, relays the host's events to it and loads the page's style sheet of the current theme.
#include <QObject>
#include <QString>
#include <QVariant>

#include "components/sensor/sensor_meta_types.h"
#include "components/view/playback_model.h"
#include "components/view/scanora_plugin_base.h"
#include "components/view/sensor_list.h"
#include "components/view/visualize_frame.h"

class multi_lidar_calibrator_frame;

class ScanoraPluginMultiLidarCalibrator : public QObject, public ScanoraPluginBase {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraPluginInterface_iid FILE "multi_lidar_calibrator.json")
  Q_INTERFACES(ScanoraPluginBase)

 public:
  ScanoraPluginMultiLidarCalibrator();
  ~ScanoraPluginMultiLidarCalibrator() override;

  QString getID() override { return QStringLiteral("ScanoraPluginMultiLidarCalibrator"); }
  QString getVersion() override { return QStringLiteral("1.0.0"); }
  QString getDisplayName() override { return QStringLiteral("Calibrate"); }
  bool enabled() override;
  void init() override;
  bool start() override;
  bool stop() override { return true; }
  void show() override {}
  void hide() override;
  void destroy() override;
  void selectedSensorsChanged(const QMap<QString, QSharedPointer<Sensor>>& sensors) override;
  void sensorViewsUpdated(const QMap<QString, vtkSmartPointer<vtkCamera>>& cameras) override;
  void setStyleManager(const StyleManager& sm) override;
  void setPlaybackModel(std::shared_ptr<PlaybackModel> model) override;
  void addGlobalSetting(const QString& key, const QVariant& value) override;
  void initGlobalSettings();

  multi_lidar_calibrator_frame* frame() const { return calibrationFrame; }
  const QString& currentStyleSheet() const { return styleSheet; }

 signals:
  void sensorsChangedSignal(SensorList selected_sensors);
  void updatePointCloudSignal(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud, QString cloud_id,
                              QString sensor_mac);
  void updateSensorViews(VisualizeFrame::SensorCameraList camera_list);
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);
  void playbackStateChanged(PlaybackModel::PlaybackState state);
  void vrecFilepathChanged(QString path);
  void globalSettingsChanged(const QString& plugin_id, const QString& key, const QString& value) override;
  void setGlobalSettings(const QString& key, int val);

 public slots:
  void enabledChanged(bool flag);
  void updateUI(bool dayLightModeOn);

 private:
  // The sheet from "qss/<name>" beside the program, else the compiled-in one; false when neither is there.
  bool loadStyleSheet(const QString& name);
  // Loads the theme's sheet and gives the page its sheet: both themes' sheets while the application names the
  // theme on its widgets (the same text at every switch), else the theme's.
  void applyPageStyleSheet(bool dayLightModeOn);

  multi_lidar_calibrator_frame* calibrationFrame = nullptr;
};
