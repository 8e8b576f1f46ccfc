#pragma once
// The zone view of the alert plug-in: the selected sensor's live cloud from above on a metric grid, the zones
// of the selected evaluation field and the exclusion zones as interactive shapes, live detection that colours
// each zone red (violated) or blue (clear), the sensor's field-of-view overlay and the pointer's world
// coordinates.
//
//   AlertVisualizer view(frame);              // an AlertFrame parent shares its toolbar state
//   view.initializeVisualizer();              // once, before clouds flow
//   view.setZoneDetector(detector);           // the zones it shows and detects with
//   view.updateZones();
//   view.selectEvaluationField(0);
//   view.updatePointCloud(cloud);             // shows, detects (configure mode), colours, repaints
//
// Zone editing (second half, alert_visualizer_zones.cpp): one zone at a time is edited; every accepted outline
// is written into the detector and announced (efZoneCreated/efZoneUpdated, exclusionZoneCreated/Updated).
// Reloading shapes from the detector writes nothing back. GUI thread only; nothing is locked.
#include <QPointer>
#include <QString>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

#include "QVTKOpenGLNativeWidget.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/pcl/point_cloud_fwd.h"
#include "plugins/alert/alert_meta_types.h"
#include "zone_detector/zone_detector.h"

class AlertFrame;
class AlertSector;
class AlertZone;
class GlobalSettingsDialog;
class SensorFieldOfView;
class ToolbarZoneSensorInfo;
class vtkObject;
class vtkRenderer;

namespace pcl {
namespace visualization {
class PCLVisualizer;
}
}  // namespace pcl

namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}

class AlertVisualizer : public QVTKOpenGLNativeWidget, public LoggedComponent {
  Q_OBJECT

 public:
  enum DetectionZoneType : int { NoZoneType = 0, PolygonZoneType = 1, SectorZoneType = 2, RectangleZoneType = 3 };
  enum AlertZoneCategory : int { EvaluationFieldZoneCategory = 0, ExclusionZoneCategory = 1, NoZoneCategory = 2 };
  using ZoneDetector = solvane::filter::detection::ZoneDetector;
  using Zone3dBase = solvane::filter::detection::Zone3dBase;
  using Direction = Eigen::Matrix<float, 3, 1, 0, 3, 1>;
  using ZoneTable = std::vector<std::vector<std::shared_ptr<AlertZone>>>;

  // Zone colours.
  static const QColor VIOLATED_COLOR;  // (255, 0, 0, 50)
  static const QColor CLEAR_COLOR;     // (0, 0, 255, 50)

  explicit AlertVisualizer(QWidget* parent);
  ~AlertVisualizer() override;

  // ---- view
  // Hides the cloud and forgets it; the view is drawn again at once (when it next shows, if hidden).
  void clearPointCloud();
  // Cell size below 1: the selected sensor's default. Builds the 100 m grid and, when asked, a camera on the
  // quarter grid around the sensor.
  void setDefaultTopView(int cellSize, bool resetCamera);
  void updateGrid(float width, float depth, int nx, int ny);
  void updateCameraPosition(const solvane::modules::PCL_PointXYZIR& min, const solvane::modules::PCL_PointXYZIR& max,
                            const Direction& direction);
  void initGlobalSettings();
  void updateUI(bool dayLightModeOn);
  static void cameraModifiedCallbackFunc(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

  // ---- zone editing
  // Shapes made when the zones are shown, and per turn of the event loop after that.
  static constexpr std::size_t kShapesAtOnce = 8;
  static constexpr std::size_t kShapesPerSlice = 2;
  // Every shape of the zones shown is made.
  bool shapesComplete() const { return next_shape_ >= pending_shapes_.size(); }
  void allocateZonesList();
  void setEvaluationIndex(int index) { evaluation_index_ = index; }
  void updateZones();
  void removeAllZones();
  void createNewZone(int ef_index, int zone_index, DetectionZoneType zone_type);
  void createNewExclusionZone(DetectionZoneType zone_type);
  void createPolygonAlertZone(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category);
  void createSectorAlertZone(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category);
  void createRectangleAlertZone(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category);
  void selectExclusionZone(Zone3dBase::Ptr zone);
  QString makeNewExclusionZoneName();
  void deleteEvaluationFieldZone(int ef_index, int zone_index);
  void deleteExclusionZone(Zone3dBase::Ptr const& zone);
  void setCurrentZoneBoundary(std::shared_ptr<AlertZone> const& zone);
  void setCurrentExclusionZone(std::shared_ptr<const Zone3dBase> const& zone);
  DetectionZoneType getZoneType() const;
  void updateCurrentSectorAlertZoneAngles(double start, double end, double radius, std::shared_ptr<AlertSector> sector);

  // ---- state the frame and the tests read
  bool hasViewer() const;
  vtkRenderer* renderer() const;
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer() const;
  int editingStopped() const { return editing_stopped_; }
  AlertZoneCategory zoneCategory() const { return zone_category_; }
  int evaluationIndex() const { return evaluation_index_; }
  bool liveDetectionEnabled() const { return live_detection_enabled_; }
  void setLiveDetectionEnabled(bool enabled) { live_detection_enabled_ = enabled; }
  double defaultStartAngle() const { return default_start_angle_; }
  double defaultEndAngle() const { return default_end_angle_; }
  int gridCellSize() const { return grid_cell_size_x_; }
  int gridCellCount() const { return grid_cells_; }
  int pointSize() const { return point_size_; }
  bool exclusionZonesHidden() const { return exclusion_zones_hidden_; }
  const QString& sensorName() const { return sensor_name_; }
  const QString& coordinateText() const { return coordinate_text_; }
  bool coordinatesShown() const;
  // Hides the pointer's coordinate label until the pointer moves over the view again (another sensor's view
  // does not show the last sensor's pointer).
  void hidePointerCoordinates();
  std::shared_ptr<AlertZone> currentZone() const { return current_zone_; }
  std::shared_ptr<const Zone3dBase> currentExclusionZone() const { return current_exclusion_zone_; }
  const ZoneTable& zones() const { return zones_; }
  const std::vector<std::shared_ptr<AlertZone>>& exclusionZones() const { return exclusion_zones_; }
  std::shared_ptr<ZoneDetector> zoneDetector() const { return zone_detector_; }
  std::shared_ptr<SensorFieldOfView> fieldOfView() const { return field_of_view_; }
  solvane::modules::PCL_PointCloudXYZIRConstPtr lastCloud() const { return last_cloud_; }
  // The camera box of the last fit (min x, min y, max x, max y).
  const double* cameraBox() const { return camera_box_; }
  // The render window's picture (empty before initializeVisualizer).
  QImage grabView();

 public slots:
  void initializeVisualizer();
  void updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud);
  void setPointCloudVisibility(bool visible);
  void setPointCloudSize(int point_size);
  void updateSensorName(QString sensor_id);
  void colorZones(int ef_index, ZoneDetector::ResultType violations);
  void updateDefaultStartAngle(double start_angle);
  void updateDefaultEndAngle(double end_angle);
  void zoomToFit(int grid_size = -1, bool isInitialized = false);
  void updateDefaultGridCellSize();
  void updateVisualizerGridAreaSize(int grid_area_size);
  void updateVisualizer();
  void setFieldOfViewMask(double start_angle, double end_angle, double min_range, double max_range);
  void setShowFOV(bool show);

  void setZoneDetector(std::shared_ptr<ZoneDetector> const& detector);
  void selectEvaluationField(int ef_index);
  void startZoneEditing(int ef_index, int zone_index, DetectionZoneType zone_type = NoZoneType);
  void startExclusionZoneEditing(Zone3dBase::Ptr zone, DetectionZoneType zone_type = NoZoneType);
  void stopZoneEditing();
  void updateDetector(AlertZone* zone);
  Zone3dBase::Ptr getExclusionZoneByName(std::string zone_name);
  void hideExclusionZones(bool hide);
  void updateCurrentZoneAlertStartAngle(int start);
  void updateCurrentZoneAlertEndAngle(int end);
  void updateCurrentZoneAlertRadius(double value);
  void updateCurrentZoneRectangle(double x_pos, double y_pos, double width, double height, double rotate);
  void updateCurrentZoneZMin(double z_min);
  void updateCurrentZoneZMax(double z_max);
  void updateCurrentZoneBoundaryName(QString name);

 signals:
  void efZoneUpdated(int zone_index);
  void efZoneCreated(Zone3dBase::Ptr zone);
  void exclusionZoneUpdated(Zone3dBase::Ptr zone);
  void exclusionZoneCreated(Zone3dBase::Ptr zone);
  void firstFrameDataReceived();
  void setTopView(int value);
  // A drawn or edited outline was not accepted; the text says why.
  void zoneRefused(QString reason);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // The coordinate label at display position (x, y), with the world coordinates there.
  void showPointerCoordinates(int x, int y);

 private:
  // The cloud's points in the theme's colour (the actor stays; its arrays take the points).
  void drawCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr const& cloud);
  struct Private;

  void selectInteractorStyle(const QString& sensorType);
  // Grid rule: an even number of cells covering the area; builds the grid. Returns the grid's width.
  float buildGrid(int area);
  // Camera box on the quarter of a grid of that width around the sensor.
  void quarterGridBox(float width, solvane::modules::PCL_PointXYZIR& min, solvane::modules::PCL_PointXYZIR& max);
  void setCellSize(int cellSize);
  std::shared_ptr<AlertZone> makeShape(DetectionZoneType zone_type);
  // The shape of `zone` of `category`, loaded into current_zone_ and committed (Part of a reload).
  void loadShape(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category,
                 DetectionZoneType zone_type);
  std::shared_ptr<Zone3dBase> zoneOfShape(AlertZone* zone) const;
  // While held, what the zone shapes and their handles ask to render is not rendered: the shapes of a whole
  // configuration are made without a render each and drawn once (updateVisualizer) when all are made.
  void holdRendering(bool hold);
  // Makes up to `count` more shapes of the zones updateZones listed (the rest from the event loop, a slice per turn).
  void loadShapes(std::size_t count);
  // Makes every shape still to be made now (before the table is read or changed).
  void finishShapes();
  struct PendingShape {
    std::shared_ptr<const Zone3dBase> zone;
    AlertZoneCategory category;
    int slot;
  };

  std::unique_ptr<Private> d_;
  int editing_stopped_ = 1;
  double default_start_angle_ = -25.0;
  double default_end_angle_ = 25.0;
  int evaluation_index_ = -1;
  int load_zone_index_ = -1;
  int point_size_ = 1;
  // The theme: the cloud is drawn dark on the day-light background, white on the dark one.
  bool day_light_ = false;
  int grid_cell_size_x_ = 5;
  int grid_cell_size_y_ = 5;
  int grid_cells_ = 0;
  bool live_detection_enabled_ = true;
  bool silent_update_ = false;
  // The shapes updateZones still has to make, from next_shape_ on; every updateZones starts a new round.
  std::vector<PendingShape> pending_shapes_;
  std::size_t next_shape_ = 0;
  int shape_round_ = 0;
  bool loading_shapes_ = false;
  ZoneTable zones_;
  std::vector<std::shared_ptr<AlertZone>> exclusion_zones_;
  std::shared_ptr<const Zone3dBase> current_exclusion_zone_;
  std::shared_ptr<AlertZone> current_zone_;
  AlertZoneCategory zone_category_ = NoZoneCategory;
  solvane::modules::PCL_PointCloudXYZIRConstPtr last_cloud_;
  QString sensor_name_;
  std::shared_ptr<ZoneDetector> zone_detector_;
  std::shared_ptr<ToolbarZoneSensorInfo> toolbar_info_;
  std::shared_ptr<SensorFieldOfView> field_of_view_;
  int pointer_x_ = 0;
  int pointer_y_ = 0;
  QElapsedTimer last_repaint_;
  QString coordinate_text_;
  QPointer<QWidget> parent_;
  bool exclusion_zones_hidden_ = false;
  GlobalSettingsDialog* global_settings_ = nullptr;
  double camera_box_[4] = {0, 0, 0, 0};
};

Q_DECLARE_METATYPE(AlertVisualizer::DetectionZoneType)
