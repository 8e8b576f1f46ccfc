#pragma once
// The 3-D view of the viewer: draws the point cloud of one selected sensor at a time, with the playback
// toolbar, the colour-mode box, the camera buttons and the sensor bar around it.
//
// Only the shown sensor streams into the frame: it holds at most one cloud subscription. The last
// cloud of every sensor that was shown stays in the view (hidden) until the sensor leaves the selection.
// Every sensor keeps its own camera. GUI thread only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include <QFrame>
#include <QImage>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <vtkSmartPointer.h>

#include "components/sensor/channel.h"
#include "components/view/playback_model.h"
#include "components/view/sensor_list.h"
#include "platform/pcl/point_cloud_fwd.h"

class ControlViewDialog;
class GlobalSettingsDialog;
class QPushButton;
class QToolButton;
class Sensor;
class ViewControlButton;
class vtkCamera;

namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}

namespace Ui {
class VisualizeFrame;
}

class VisualizeFrame : public QFrame {
  Q_OBJECT

 public:
  using SensorCameraList = QMap<QString, vtkSmartPointer<vtkCamera>>;
  using ColorMap = std::map<int, std::array<std::uint8_t, 3>>;
  using Direction = Eigen::Matrix<float, 3, 1, 0, 3, 1>;

  VisualizeFrame(std::shared_ptr<PlaybackModel> model, QWidget* parent, bool picking);
  ~VisualizeFrame() override;

  // Name of the initial camera in the camera lists.
  static QString getInitialCameraName();

  void updateUI(bool daylight);
  virtual void updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr cloud, QString id);
  virtual void initializeVisualizer();
  virtual void SetCloudVisibility(const QString& id, bool visible);
  bool isCloudVisible(const QString& id) const;
  void setCloudPointSize(const QString& id, double size);
  void subscribeToCloudUpdates(const QString& id, bool subscribe);

  // Cameras, standard views, grid.
  void updateCameraPosition(const solvane::modules::PCL_PointXYZIR& min, const solvane::modules::PCL_PointXYZIR& max,
                            const Direction& direction);
  void zoomToView(const Direction& direction);
  void setParallelProjection(bool on);
  bool isParallelProjection() const { return parallelProjection; }
  void enableDistanceWidget(bool on);
  void addGrid(float width, float depth, int nx, int ny);
  void updateGrid(float cellX, float cellY, int nx, int ny);
  void initializeGrid();
  void addVtkCoordinateSystem();
  void broadcastUpdatedSensorCameras();

  // Ring colour table of a model for the current theme, read from the settings file on first use.
  ColorMap& getColorMap(int model);
  ColorMap loadColorMap(int model);
  ColorMap loadDaylightColorMap(int model);

  void loadDefaultSettings();
  void saveDefaultSettings();

  // Read access for the host and the tests.
  const QString& getCurrentSensorId() const { return currentSensorId; }
  const SensorCameraList& getSensorCameras() const { return sensorCameras; }
  const SensorList& getSelectedSensors() const { return selectedSensors; }
  QPushButton* getSensorButton(const QString& id) const { return sensorButtons.value(id); }
  QSharedPointer<Sensor> getSubscribedSensor() const { return subscribedSensor; }
  int getGridCellCount() const { return gridCellCount; }
  unsigned getGridCellSize() const { return gridCellSize; }
  unsigned getSensorRange() const { return sensorRange; }
  const QString& getBackgroundColor() const { return backgroundColor; }
  const QString& getDaylightBackgroundColor() const { return daylightBackgroundColor; }
  int getPointSize() const { return pointSize; }
  const ColorMap& getReturnColors() const { return returnColors; }
  bool hasCloud(const QString& id) const;
  // The render window's picture as an RGB image (empty before initializeVisualizer).
  QImage grabView();
  // Active camera of the renderer (null before initializeVisualizer).
  vtkCamera* activeCamera() const;
  class vtkScanoraInteractorStyle* getInteractorStyle() const;

 public slots:
  void selectedSensorsChanged(SensorList selected_sensor_list);
  virtual void selectCloudToView(QString cloud_id);
  virtual void updateChannelAvailablity(QString current_sensor_mac);
  void channelChanged();
  void pointSizeChanged(int value);
  void gridSizeChanged(int grid_size);
  void gridAreaSizeChanged(int grid_area);
  virtual void topView();
  virtual void bottomView();
  virtual void leftView();
  virtual void rightView();
  virtual void frontView();
  virtual void backView();
  virtual void perspectiveView();
  void orthographicView(bool orthographicProjection);
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);
  void playbackStateChanged(PlaybackModel::PlaybackState state);

 signals:
  void sensorViewsUpdated(VisualizeFrame::SensorCameraList sensor_cameras_list);
  void channelChanged(Channel channel);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Private;

  void addViewControlButtons();
  void initializeConnections();
  void repaintView();
  void cancelPendingUnsubscribe(const QString& id);
  // With no sensor shown: shows the sensor of the bar's first button, at once when its cloud is here, else with
  // its first cloud.
  void showFirstSensor();
  // The view and perspective buttons act on the shown sensor's cloud, the colour channel on the selected sensors:
  // with nothing to act on they are disabled.
  void enableSensorControls();

  ControlViewDialog* controlViewDialog = nullptr;
  Ui::VisualizeFrame* ui;
  std::unique_ptr<Private> d;  // visualiser, interactor style, scaling, grid actor, distance widget
  QMap<QString, QPushButton*> sensorButtons;
  QMap<QString, solvane::modules::PCL_PointCloudXYZIRConstPtr> sensorClouds;
  QString currentSensorId;
  SensorCameraList sensorCameras;
  bool pickingEnabled;
  bool initialised = false;
  bool parallelProjection = false;
  SensorList selectedSensors;
  int pointSize = 1;
  PlaybackModel::PlaybackMode playbackMode = PlaybackModel::LIVE;
  std::map<int, ColorMap> colorMaps, daylightColorMaps;
  ColorMap returnColors;
  ViewControlButton* viewControlButton = nullptr;
  unsigned sensorRange = 50;
  unsigned gridCellSize = 5;
  int gridCellCount = 20;
  unsigned gridAreaWidth = 0;
  QSharedPointer<Sensor> subscribedSensor;
  QString backgroundColor, daylightBackgroundColor;
  QToolButton* globalSettingsButton = nullptr;
  GlobalSettingsDialog* globalSettingsDialog = nullptr;
  // Delayed unsubscriptions not yet run, by sensor identifier (a newer check cancels them).
  QMap<QString, int> pendingUnsubscribe;
};

Q_DECLARE_METATYPE(VisualizeFrame::SensorCameraList)
