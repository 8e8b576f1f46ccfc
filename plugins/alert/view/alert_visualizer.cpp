// The view half of AlertVisualizer: scene, grid and camera, clouds with live detection, zone colours, the
// field-of-view overlay, interaction styles and the pointer read-out. Zone editing is alert_visualizer_zones.cpp.
#define PCL_NO_PRECOMPILE
#include "plugins/alert/view/alert_visualizer.h"

#include <array>
#include <cfloat>
#include <cmath>

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>

#include <Eigen/Core>
#include <pcl/visualization/pcl_visualizer.h>
#include <vtkAutoInit.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCoordinate.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMatrix4x4.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/view_scaling.h"
#include "components/view/view_utility.h"
#include "components/view/visualize_frame_constants.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/pcl/point_types.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/view/alert_interactor_style.h"
#include "plugins/alert/view/alert_zone.h"
#include "plugins/alert/view/sensor_field_of_view.h"
#include "plugins/alert/view/zone_renderer.h"
#include "plugins/alert/toolbar_zone_sensor_info.h"
#include "zone_detector/zone_detector_pcl.h"

// Shows a sensor's point cloud, a metric grid and coloured alert zones in a Qt widget that
// PCLVisualizer and VTK render into. initializeVisualizer builds the renderer, window and camera,
// and methods that need them return early until it has run. A cloud enters at updatePointCloud, is
// kept in last_cloud_, drawn, and run through zone_detector_, whose result colorZones turns into
// zone colours. Scene changes mostly end in updateVisualizer, which merges them into one render
// per event-loop turn. Camera changes come back through a VTK observer that refits the zones'
// captions.
VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

using solvane::modules::PCL_PointCloudXYZIRConstPtr;
using solvane::modules::PCL_PointXYZIR;
namespace detection = solvane::filter::detection;

namespace {
// One fixed id for the cloud: drawCloud updates it in place under this id, and
// setPointCloudVisibility finds its actor by it.
const char* const kCloudId = "AlertRing";
// Grid area in metres for setDefaultTopView, and for zoomToFit until initGlobalSettings has
// supplied the settings dialog.
constexpr int kFixedAreaWidth = 100;
// Shortest time between repaints caused by pointer movement, so about 20 a second at most from
// that source.
constexpr int kPointerRepaintMs = 50;

// Rows x, y and w of the camera's projection: where it puts a point on the screen. A new cloud resets the clipping
// range, which changes only the depth row.
std::array<double, 12> screenProjection(vtkRenderer* renderer) {
  // The aspect ratio is part of this matrix, so a reshaped view gives different rows even if the
  // camera itself has not moved.
  vtkMatrix4x4* m =
      renderer->GetActiveCamera()->GetCompositeProjectionTransformMatrix(renderer->GetTiledAspectRatio(), -1, 1);
  std::array<double, 12> rows{};
  std::size_t k = 0;
  // Row 2 is the depth row and is left out; 3 rows of 4 columns fill the 12 values.
  for (int row : {0, 1, 3})
    for (int column = 0; column < 4; ++column) rows[k++] = m->GetElement(row, column);
  return rows;
}

PCL_PointXYZIR corner(double x, double y, double z) {
  // The braces zero the fields that are not set below, so a corner carries no stray values.
  PCL_PointXYZIR p{};
  p.x = float(x);
  p.y = float(y);
  p.z = float(z);
  return p;
}
}  // namespace

const QColor AlertVisualizer::VIOLATED_COLOR(255, 0, 0, 50);
const QColor AlertVisualizer::CLEAR_COLOR(0, 0, 255, 50);

// Keeps the VTK and PCL members out of the header, which only forward-declares the types it needs.
struct AlertVisualizer::Private {
  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
  vtkSmartPointer<vtkActor> grid;
  vtkSmartPointer<vtkTextActor> coordinates;
  vtkSmartPointer<vtkCallbackCommand> cameraObserver;
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer;
  solvane::core::ViewScaling<PCL_PointXYZIR> scaling;
  // True from the moment a render is queued until its timer fires; requests in between join that
  // render.
  bool renderQueued = false;
  // A render asked for while the view was hidden: made when it shows (its widget only repeats the last picture).
  bool renderWhenShown = false;
  // The screen projection the zones' captions were last fitted to.
  std::array<double, 12> captionsFittedTo{};
  // False until the first fit, so the all-zero captionsFittedTo is not compared as if it were a
  // real projection.
  bool captionsFitted = false;
};

// Makes no renderer or window; that waits for initializeVisualizer. Only an AlertFrame parent
// supplies toolbar_info_. With another parent it stays null, and the code that reads it falls back
// to defaults.
AlertVisualizer::AlertVisualizer(QWidget* parent)
    : QVTKOpenGLNativeWidget(parent, Qt::WindowFlags()), d_(new Private), parent_(parent) {
  setLogger(LoggingManager::getInstance().getLogger("AlertVisualizer"));
  setStyleSheet(qApp->styleSheet());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setObjectName(QStringLiteral("AlertVTK"));
  // Queued connections look up argument types by the name written in the signal, so the types are
  // registered under their short spellings, such as Zone3dBase::Ptr.
  qRegisterMetaType<std::shared_ptr<detection::Zone>>("Zone::Ptr");
  qRegisterMetaType<Zone3dBase::Ptr>("Zone3dBase::Ptr");
  qRegisterMetaType<ZoneDetector::ResultType>("ZoneDetector::ResultType");
  qRegisterMetaType<DetectionZoneType>("AlertVisualizer::DetectionZoneType");
  if (auto* frame = qobject_cast<AlertFrame*>(parent)) {
    toolbar_info_ = frame->toolbarInfo();
    // This connection is matched by text at run time: renaming the signal or the slot still
    // compiles, and the connection then fails with only a warning.
    connect(this, SIGNAL(firstFrameDataReceived()), frame, SLOT(updateVisualizerGridField()));
    connect(frame, &AlertFrame::sendSelectedSensorType, this, &AlertVisualizer::selectInteractorStyle);
  }
  d_->coordinates = vtkSmartPointer<vtkTextActor>::New();
  d_->coordinates->GetTextProperty()->SetFontSize(12);
  d_->coordinates->GetTextProperty()->SetColor(1, 1, 1);
  const auto background = utility::hexToRgb(QStringLiteral("2e2e2e"));
  d_->coordinates->GetTextProperty()->SetBackgroundColor(background[0], background[1], background[2]);
  d_->coordinates->GetTextProperty()->SetBackgroundOpacity(0.8);
  // Started here because mouseMoveEvent reads elapsed(), which has no meaning on a timer that was
  // never started.
  last_repaint_.start();
}

// Lets go of the overlay and the shapes first, while the renderer and viewer they were made for
// still exist. The camera observer carries this object as its client data, so it is removed before
// the object is gone.
AlertVisualizer::~AlertVisualizer() {
  field_of_view_.reset();
  current_zone_.reset();
  zones_.clear();
  exclusion_zones_.clear();
  if (d_->window) utility::releaseInteractor(d_->window->GetInteractor());
  if (d_->renderer && d_->cameraObserver) d_->renderer->GetActiveCamera()->RemoveObserver(d_->cameraObserver);
  d_->viewer.reset();
}

bool AlertVisualizer::hasViewer() const { return d_->viewer != nullptr; }

vtkRenderer* AlertVisualizer::renderer() const { return d_->renderer.GetPointer(); }

std::shared_ptr<pcl::visualization::PCLVisualizer> AlertVisualizer::viewer() const { return d_->viewer; }

void AlertVisualizer::initializeVisualizer() {
  // A second call changes nothing, so the scene and the camera observer are set up once.
  if (d_->viewer) return;
  d_->renderer = zone_renderer::create();
  d_->window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  // The window goes to the widget before the interactor is used: the widget gives the window a
  // Qt-driven interactor, which setupInteractor takes below.
  setRenderWindow(d_->window);
  // The last argument stops PCLVisualizer from making an interactor of its own, which would
  // compete with the widget's.
  d_->viewer = std::make_shared<pcl::visualization::PCLVisualizer>(d_->renderer, d_->window, "", false);
  d_->viewer->initCameraParameters();
  auto style = vtkSmartPointer<AlertInteractorStyle>::New();
  d_->viewer->setupInteractor(d_->window->GetInteractor(), d_->window, style);
  utility::followWidgetSize(this);
  d_->viewer->setShowFPS(false);
  // Taken back from the viewer, so that actors added from here on go into the renderer the viewer
  // itself draws.
  d_->renderer = d_->viewer->getRendererCollection()->GetFirstRenderer();
  // Without perspective a metre has the same length on the screen at any height, so points seen
  // from above line up with the grid.
  d_->renderer->GetActiveCamera()->ParallelProjectionOn();
  d_->cameraObserver = vtkSmartPointer<vtkCallbackCommand>::New();
  d_->cameraObserver->SetCallback(&AlertVisualizer::cameraModifiedCallbackFunc);
  d_->cameraObserver->SetClientData(this);
  d_->renderer->GetActiveCamera()->AddObserver(vtkCommand::ModifiedEvent, d_->cameraObserver);

  d_->renderer->AddActor(utility::getAxesActor());

  d_->scaling.setGridSize(5.0f);
  d_->scaling.setMinimumGridCellDensity(1);
  const auto background = utility::hexToRgb(constants::DEFAULT_BACKGROUND_COLOR);
  d_->renderer->SetBackground(background[0], background[1], background[2]);
  // -1 picks the default cell size and true places the camera. No cloud has been accepted yet, so
  // the view frames the quarter grid.
  zoomToFit(-1, true);
  d_->renderer->ResetCameraClippingRange();
  d_->renderer->AddActor2D(d_->coordinates);
}

QImage AlertVisualizer::grabView() { return utility::grabRenderWindow(d_->window); }

// ------------------------------------------------------------------ interaction styles

void AlertVisualizer::selectInteractorStyle(const QString& sensorType) {
  if (d_->viewer) {
    vtkRenderWindowInteractor* interactor = d_->window->GetInteractor();
    if (sensorType == FJORD_SENSOR) {
      auto style = vtkSmartPointer<vtkScanoraInteractorStyle>::New();
      d_->viewer->setupInteractor(interactor, d_->window, style);
      style->setRenderer(d_->renderer);
      style->setRendererWindow(d_->window);
    } else {
      d_->viewer->setupInteractor(interactor, d_->window, vtkSmartPointer<AlertInteractorStyle>::New());
    }
  }
  // Sent even when there is no viewer yet and no style was changed.
  emit setTopView(-1);
}

// ------------------------------------------------------------------ grid and camera

void AlertVisualizer::updateDefaultGridCellSize() {
  // 5 m cells are the fallback: no sensor, a range of zero or less, or a range from 15 to 75 m. A
  // range of 10 m gives 1 m cells and 80 m gives 10 m cells.
  int cell = 5;
  if (toolbar_info_ && toolbar_info_->sensor) {
    const double range = toolbar_info_->sensor->getMaxRange();
    if (range > 0 && range < 15)
      cell = 1;
    else if (range > 75)
      cell = 10;
  }
  grid_cell_size_x_ = grid_cell_size_y_ = cell;
}

void AlertVisualizer::setCellSize(int cellSize) {
  if (cellSize < 1)
    updateDefaultGridCellSize();
  else
    grid_cell_size_x_ = grid_cell_size_y_ = cellSize;
  // Written back to the state shared with the frame, so it holds the size actually chosen and not
  // a request such as -1.
  if (toolbar_info_) toolbar_info_->gridCellSize = grid_cell_size_x_;
}

void AlertVisualizer::updateGrid(float width, float depth, int nx, int ny) {
  if (!d_->renderer) return;
  // The old grid must go first, or each change of size would leave another grid in the scene.
  if (d_->grid) d_->renderer->RemoveActor(d_->grid);
  d_->grid = utility::getRGridActor(width, depth, nx, ny);
  d_->renderer->AddActor(d_->grid);
  grid_cells_ = nx;
}

// Rounds the cell count up so the area is covered, then up to an even number so a grid line, not a
// cell, lies in the middle. Area 100 with cell 5 gives 20 cells and a width of 100; with cell 7,
// 14.3 becomes 15, then 16, and the width is 112. The cell size must be at least 1, which the
// methods that set it ensure.
float AlertVisualizer::buildGrid(int area) {
  const double cell = grid_cell_size_x_;
  int n = static_cast<int>(std::ceil(area / cell));
  if (n % 2) ++n;
  const float width = float(n * grid_cell_size_x_);
  const float depth = float(n * grid_cell_size_y_);
  updateGrid(width, depth, n, n);
  return width;
}

// The box is a quarter of the grid's width on each side, centred on the origin. Width 100 gives
// half = 50 and corners at -12.5 and 12.5; both corners lie at height 0.
void AlertVisualizer::quarterGridBox(float width, PCL_PointXYZIR& min, PCL_PointXYZIR& max) {
  const int half = static_cast<int>(width / 2);
  min = corner(-half / 4.0, -half / 4.0, 0);
  max = corner(half / 4.0, half / 4.0, 0);
}

// Uses the fixed area even when the settings dialog holds another one. The camera box is recorded
// whether or not the camera moves, and no render is requested here.
void AlertVisualizer::setDefaultTopView(int cellSize, bool resetCamera) {
  setCellSize(cellSize);
  PCL_PointXYZIR min, max;
  quarterGridBox(buildGrid(kFixedAreaWidth), min, max);
  camera_box_[0] = min.x;
  camera_box_[1] = min.y;
  camera_box_[2] = max.x;
  camera_box_[3] = max.y;
  if (resetCamera) updateCameraPosition(min, max, Eigen::Vector3f(0, 0, -1));
}

// Starts from the quarter-grid box and replaces it with the cloud's extents when a sensor and a
// cloud are known. The camera moves only when isInitialized is true; otherwise just the grid, the
// recorded box and the clipping range change.
void AlertVisualizer::zoomToFit(int grid_size, bool isInitialized) {
  setCellSize(grid_size);
  const int area = global_settings_ ? global_settings_->getGridAreaWidth() : kFixedAreaWidth;
  PCL_PointXYZIR min, max;
  quarterGridBox(buildGrid(area), min, max);
  if (isInitialized) updateCameraPosition(min, max, Eigen::Vector3f(0, 0, -1));
  if (toolbar_info_ && toolbar_info_->sensor && last_cloud_) {
    d_->scaling.setGridSize(float(grid_cell_size_x_));
    d_->scaling.setInputCloud(last_cloud_);
    const auto extents = d_->scaling.computeRelevantExtents();
    const PCL_PointXYZIR& hi = extents.first;
    const PCL_PointXYZIR& lo = extents.second;
    // An infinite or NaN lo.x, or a negative hi.x, fails this test and keeps the quarter-grid box.
    if (lo.x <= FLT_MAX && hi.x >= 0) {
      // The box is stretched to include the sensor at the origin: x extents of 2 to 8 become 0 to
      // 8. The top is kept at a height of 1 or more.
      min = corner(std::min(0.0f, lo.x), std::min(0.0f, lo.y), lo.z);
      max = corner(std::max(0.0f, hi.x), std::max(0.0f, hi.y), std::max(1.0f, hi.z));
      if (isInitialized) updateCameraPosition(min, max, Eigen::Vector3f(0, 0, -1));
    }
  }
  camera_box_[0] = min.x;
  camera_box_[1] = min.y;
  camera_box_[2] = max.x;
  camera_box_[3] = max.y;
  if (d_->renderer) d_->renderer->ResetCameraClippingRange();
  updateVisualizer();
}

// Position and focal point set only the viewing direction here; ResetCamera then moves the camera
// back along it until the box fits.
void AlertVisualizer::updateCameraPosition(const PCL_PointXYZIR& min, const PCL_PointXYZIR& max,
                                           const Direction& direction) {
  if (!d_->renderer) return;
  vtkCamera* camera = d_->renderer->GetActiveCamera();
  camera->SetPosition(0, 0, 0);
  camera->SetFocalPoint(direction.x(), direction.y(), direction.z());
  const Eigen::Vector3f crossed = direction.cross(Eigen::Vector3f(0, 0, 1));
  // Looking straight down, the z axis is parallel to the view and cannot serve as up. The cross
  // product is then zero and x points up the screen instead. A level direction such as (1, 0, 0)
  // gives length 1 and keeps z up.
  if (crossed.norm() < 0.001f)
    camera->SetViewUp(1, 0, 0);
  else
    camera->SetViewUp(0, 0, 1);
  d_->renderer->ResetCamera(min.x, max.x, min.y, max.y, min.z, max.z);
}

void AlertVisualizer::initGlobalSettings() {
  global_settings_ = GlobalSettingsDialog::getGlobalSettingsDialog();
  // At least 1, because buildGrid divides by the cell size. This bypasses setCellSize, so
  // toolbar_info_ keeps its earlier value.
  const int cell = std::max(1, global_settings_->getGridSize());
  grid_cell_size_x_ = grid_cell_size_y_ = cell;
  buildGrid(global_settings_->getGridAreaWidth());
  updateVisualizer();
}

void AlertVisualizer::updateVisualizerGridAreaSize(int grid_area_size) {
  buildGrid(grid_area_size);
  updateVisualizer();
}

// Only stored; it takes effect when drawCloud next runs.
void AlertVisualizer::setPointCloudSize(int point_size) { point_size_ = point_size; }

// ------------------------------------------------------------------ clouds

void AlertVisualizer::updatePointCloud(PCL_PointCloudXYZIRConstPtr new_cloud) {
  if (!d_->viewer || !new_cloud) return;
  // True again after clearPointCloud, so firstFrameDataReceived is sent once per run of clouds.
  // last_cloud_ is set before the signal, so a slot that calls zoomToFit already fits to the new
  // cloud.
  const bool first = !last_cloud_;
  last_cloud_ = new_cloud;
  if (first) emit firstFrameDataReceived();
  if (new_cloud->is_dense)
    if (auto* frame = qobject_cast<AlertFrame*>(parent_.data())) frame->showMaxReturn(true);

  drawCloud(new_cloud);
  setPointCloudVisibility(true);

  // Detection needs a selected evaluation field, live detection switched on and a detector;
  // without any one of them the zones keep their colours.
  if (evaluation_index_ >= 0 && live_detection_enabled_ && zone_detector_) {
    zone_detector_->setEvaluationFieldIndex(static_cast<unsigned char>(evaluation_index_));
    // A height of 1 is PCL's mark of a cloud without rows, tested in 2D; a cloud with several rows
    // is tested in 3D.
    const auto test =
        new_cloud->height <= 1 ? &detection::within2d<PCL_PointXYZIR> : &detection::within3d<PCL_PointXYZIR>;
    colorZones(evaluation_index_, zone_detector_->detect<PCL_PointXYZIR>(*new_cloud, test));
  }
  // New points may lie outside the old near and far planes and would be cut off without this.
  d_->renderer->ResetCameraClippingRange();
  updateVisualizer();
}

void AlertVisualizer::drawCloud(PCL_PointCloudXYZIRConstPtr const& cloud) {
  const QColor c = day_light_ ? QColor(0x02, 0x20, 0x2d) : QColor(Qt::white);
  pcl::visualization::PointCloudColorHandlerCustom<PCL_PointXYZIR> colour(cloud, c.red(), c.green(), c.blue());
  // The update returns false while no cloud has this id, which is the case for the first one; it
  // is then added.
  if (!d_->viewer->updatePointCloud<PCL_PointXYZIR>(cloud, colour, kCloudId))
    d_->viewer->addPointCloud<PCL_PointXYZIR>(cloud, colour, kCloudId);
  d_->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, point_size_, kCloudId);
}

void AlertVisualizer::setPointCloudVisibility(bool visible) {
  if (!d_->viewer) return;
  auto* actors = d_->viewer->getCloudActorMap().get();
  auto it = actors->find(kCloudId);
  // Before the first cloud is drawn there is no actor, and the call does nothing.
  if (it != actors->end() && it->second.actor) it->second.actor->SetVisibility(visible);
}

// The actor is hidden, not removed, so the next updatePointCloud reuses it and shows it again.
// With last_cloud_ empty, a theme change or zoomToFit no longer uses the old points.
void AlertVisualizer::clearPointCloud() {
  setPointCloudVisibility(false);
  last_cloud_.reset();
  updateVisualizer();
}

void AlertVisualizer::updateSensorName(QString sensor_id) {
  if (d_->renderer && sensor_id != sensor_name_) sensor_name_ = sensor_id;
}

// Result i belongs to slot i of the field's row. The count is capped by both the row and the
// detector's settings, and empty slots are skipped.
void AlertVisualizer::colorZones(int ef_index, ZoneDetector::ResultType violations) {
  // Shapes still to be made take their colour from the next result.
  if (!zone_detector_ || ef_index < 0 || std::size_t(ef_index) >= zones_.size()) return;
  const auto& row = zones_[std::size_t(ef_index)];
  const std::size_t count = std::min<std::size_t>(row.size(), zone_detector_->getSettings().zonesPerEvaluationField);
  for (std::size_t i = 0; i < count; ++i) {
    if (!row[i]) continue;
    // A result the list does not carry counts as not evaluated.
    const bool violated = i < violations.size() && violations[i] == ZoneDetector::VIOLATED;
    row[i]->color(violated ? VIOLATED_COLOR : CLEAR_COLOR);
  }
  updateVisualizer();
}

void AlertVisualizer::updateDefaultStartAngle(double start_angle) { default_start_angle_ = start_angle; }

void AlertVisualizer::updateDefaultEndAngle(double end_angle) { default_end_angle_ = end_angle; }

// Stops only renders requested through the interactor; updateVisualizer renders through the window
// directly and has its own check, loading_shapes_.
void AlertVisualizer::holdRendering(bool hold) {
  vtkRenderWindowInteractor* interactor = d_->window ? d_->window->GetInteractor() : nullptr;
  if (!interactor) return;
  interactor->SetEnableRender(!hold);
}

void AlertVisualizer::updateVisualizer() {
  // Shapes being made ask for a picture each: the view is drawn once they are all made.
  if (loading_shapes_) return;
  update();
  last_repaint_.restart();
  // A widget repaint only shows the last rendered picture: the scene itself is rendered once per event-loop turn,
  // however many changes asked for it.
  if (d_->renderQueued || !d_->window) return;
  d_->renderQueued = true;
  // Passing this as context drops the timer if the widget is destroyed first. The flag is cleared
  // before rendering so a change made during the render can queue another, and visibility is
  // judged when the timer fires, not when the render was requested.
  QTimer::singleShot(0, this, [this] {
    d_->renderQueued = false;
    d_->renderWhenShown = !isVisible();
    if (d_->window && isVisible()) d_->window->Render();
  });
}

void AlertVisualizer::showEvent(QShowEvent* event) {
  QVTKOpenGLNativeWidget::showEvent(event);
  if (!d_->renderWhenShown) return;
  // Cleared before the new request, whose timer sets it again if the view has been hidden in the
  // meantime.
  d_->renderWhenShown = false;
  updateVisualizer();
}

void AlertVisualizer::updateUI(bool dayLightModeOn) {
  // The program's own sheet may switch after this handler, on the same signal: copy it once all have run.
  QTimer::singleShot(0, this, [this] {
    if (styleSheet() != qApp->styleSheet()) setStyleSheet(qApp->styleSheet());  // the same text would restyle all
  });
  // Must be set before drawCloud, which picks the cloud's colour from it.
  day_light_ = dayLightModeOn;
  if (d_->viewer && last_cloud_) drawCloud(last_cloud_);
  if (d_->renderer) {
    const auto rgb = utility::hexToRgb(dayLightModeOn ? QStringLiteral("c0dedd") : constants::DEFAULT_BACKGROUND_COLOR);
    d_->renderer->SetBackground(rgb[0], rgb[1], rgb[2]);
    d_->window->Render();
  }
  updateVisualizer();
}

// ------------------------------------------------------------------ field of view

void AlertVisualizer::setFieldOfViewMask(double start_angle, double end_angle, double min_range, double max_range) {
  // Each call builds a new overlay, and assigning it to field_of_view_ releases this object's hold
  // on the previous one.
  if (!d_->renderer) return;
  auto overlay =
      std::make_shared<SensorFieldOfView>(d_->renderer, d_->viewer, start_angle, end_angle, min_range, max_range);
  field_of_view_ = overlay;
  overlay->loadSector(start_angle, end_angle, max_range, min_range);
  updateVisualizer();
}

// Hiding discards the overlay. Passing true does nothing by itself: an overlay comes back only
// through setFieldOfViewMask.
void AlertVisualizer::setShowFOV(bool show) {
  if (!show) {
    field_of_view_.reset();
    updateVisualizer();
  }
}

// ------------------------------------------------------------------ camera observer and pointer

void AlertVisualizer::cameraModifiedCallbackFunc(vtkObject*, unsigned long, void* clientData, void*) {
  auto* self = static_cast<AlertVisualizer*>(clientData);
  if (!self || !self->zone_detector_ || !self->d_->renderer) return;
  const auto projection = screenProjection(self->d_->renderer);
  if (self->d_->captionsFitted && projection == self->d_->captionsFittedTo) return;
  self->d_->captionsFittedTo = projection;
  self->d_->captionsFitted = true;
  const auto& settings = self->zone_detector_->getSettings();
  // Bounded by both the settings and the table, since the two can differ in size.
  for (std::size_t f = 0; f < settings.evaluationFieldCount && f < self->zones_.size(); ++f)
    for (std::size_t z = 0; z < settings.zonesPerEvaluationField && z < self->zones_[f].size(); ++z)
      if (self->zones_[f][z]) self->zones_[f][z]->scaleCaptionSize(false, 0);
  for (const auto& zone : self->exclusion_zones_)
    if (zone) zone->scaleCaptionSize(false, 0);
}

void AlertVisualizer::mouseMoveEvent(QMouseEvent* event) {
  // The base class runs first, because it passes the event to the interactor, whose position is
  // read below.
  QVTKOpenGLNativeWidget::mouseMoveEvent(event);
  if (!d_->window || !d_->window->GetInteractor()) return;
  const int* position = d_->window->GetInteractor()->GetEventPosition();
  showPointerCoordinates(position[0], position[1]);
  // The label's text follows every move, but a repaint is requested only if more than 50 ms have
  // passed since the last request.
  if (last_repaint_.elapsed() > kPointerRepaintMs) updateVisualizer();
}

// Takes VTK display coordinates: device pixels counted from the bottom left. It only updates the
// label; the caller requests the repaint.
void AlertVisualizer::showPointerCoordinates(int x, int y) {
  if (!d_->renderer) return;
  pointer_x_ = x;
  pointer_y_ = y;
  auto coordinate = vtkSmartPointer<vtkCoordinate>::New();
  coordinate->SetCoordinateSystemToDisplay();
  // Depth 0 is enough for a view straight down: under parallel projection x and y are the same at
  // any depth.
  coordinate->SetValue(pointer_x_, pointer_y_, 0);
  // The pointer refers to storage inside coordinate, so it is valid only while that object lives.
  const double* world = coordinate->GetComputedWorldValue(d_->renderer);
  d_->coordinates->SetDisplayPosition(pointer_x_ + 10, pointer_y_ - 50);
  coordinate_text_ = QStringLiteral("X: %1 m\nY: %2 m ").arg(world[0], 0, 'f', 2).arg(world[1], 0, 'f', 2);
  d_->coordinates->SetInput(coordinate_text_.toUtf8().constData());
  d_->coordinates->SetVisibility(true);
}

bool AlertVisualizer::coordinatesShown() const { return d_->coordinates->GetVisibility() != 0; }

void AlertVisualizer::hidePointerCoordinates() {
  coordinate_text_.clear();
  d_->coordinates->SetInput("");
  d_->coordinates->SetVisibility(false);
  updateVisualizer();
}

void AlertVisualizer::enterEvent(QEvent* event) {
  QVTKOpenGLNativeWidget::enterEvent(event);
  // The label tells where the pointer is now: it may come back from a dialog or another widget anywhere.
  const QPoint at = mapFromGlobal(QCursor::pos());
  // The pointer may have moved on by the time the event is handled; then no label is shown.
  if (!rect().contains(at)) return;
  const double ratio = devicePixelRatioF();
  // Qt counts logical pixels down from the top and VTK device pixels up from the bottom. With
  // height 400, ratio 2 and the pointer at (50, 100), x is 100 and y is 300 * 2 - 1 = 599.
  showPointerCoordinates(int(at.x() * ratio), int((height() - at.y()) * ratio) - 1);
  updateVisualizer();
}

void AlertVisualizer::leaveEvent(QEvent* event) {
  QVTKOpenGLNativeWidget::leaveEvent(event);
  hidePointerCoordinates();
}
