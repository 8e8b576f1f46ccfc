// The calibration page's 3-D view: clouds of the primary, secondary, calibrated and floor-aligned sensors,
// axes, grid, camera presets fitted to the clouds, coalesced redraws.
#include <cfloat>
#include <cmath>

#include <QSettings>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include "QVTKOpenGLNativeWidget.h"
#include "components/sensor/sensor.h"
#include "components/view/control_view_dialog.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/view_control_button.h"
#include "components/view/view_scaling.h"
#include "components/view/view_utility.h"
#include "components/view/visualize_frame_constants.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"
#include "ui_multi_lidar_calibrator_frame.h"

using solvane::modules::PCL_PointXYZIR;

namespace {

// Turns stored sensor clouds into actors of one PCL visualizer inside a Qt widget and decides when
// to draw them and where the camera stands. Clouds arrive through updatePointCloud, are stored by
// sensor id in receiveCloud, and from there reach the view through the display methods, which
// place them by their world pose. Calibrated sensors appear either as one fused cloud or as
// separate clouds, never both. Camera presets measure the clouds and refit the active camera,
// while sensorCameras keeps named cameras for reuse. The visualizer is built once by
// initializeVisualizer, and the view control buttons must exist before that call.
vtkRenderer* firstRenderer(pcl::visualization::PCLVisualizer& v) {
  return v.getRendererCollection()->GetFirstRenderer();
}

}  // namespace

// The dialog is a popup, so Qt closes it on a click outside; setCameraView also closes it once a
// preset has been applied.
void multi_lidar_calibrator_frame::addViewControlButtons() {
  viewControlButton = new ViewControlButton(ui->view_control_frame);
  viewControlButton->setupUi(15);
  controlViewDialog = new ControlViewDialog(this);
  controlViewDialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  connect(viewControlButton->getViewButton(), &QToolButton::clicked, controlViewDialog, &ControlViewDialog::showDialog);
}

void multi_lidar_calibrator_frame::initializeVisualizer(QString, QString) {
  // One visualizer serves the page for good, so a repeated call changes nothing and keeps the
  // clouds, grid and cameras.
  if (visualizer) return;
  QVTKOpenGLNativeWidget* display = calibrationWidget->form()->display_frame;
  auto window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  display->setRenderWindow(window);
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  // The last argument stops PCL from creating its own interactor; setupInteractor below attaches
  // the one that belongs to the Qt widget.
  visualizer = std::make_shared<pcl::visualization::PCLVisualizer>(renderer, window, "", false);
  visualizer->initCameraParameters();
  visualizer->setShowFPS(false);
  interactorStyle = vtkSmartPointer<vtkScanoraInteractorStyle>::New();
  visualizer->setupInteractor(display->interactor(), display->renderWindow(), interactorStyle);
  // The visualiser sized the window to its own default; what is drawn and picked follows the widget.
  utility::followWidgetSize(display);
  interactorStyle->setRenderer(firstRenderer(*visualizer));
  interactorStyle->setRendererWindow(display->renderWindow());
  interactorStyle->InitPicker();
  // Both lists share the one interactor style, and selecting a sensor in either list replaces the
  // points that can be picked.
  for (ListWidgetView* list : {calibrationWidget->referenceList(), calibrationWidget->secondaryList()}) {
    list->setVTKInteractor(interactorStyle);
    connect(list, &ListWidgetView::sendSelectedSensorPointCloud, this,
            [this](solvane::modules::PCL_PointCloudXYZIRConstPtr cloud) { convertPointCloudToVTKPolyData(cloud); });
  }

  QSettings settings(QSettings::IniFormat, QSettings::UserScope, CalibrationWidget::SETTINGS_FILE, QString());
  backgroundColor = settings.value(QStringLiteral("visualization_colors/background_color"),
                                   constants::DEFAULT_BACKGROUND_COLOR).toString();
  // A missing or malformed saved colour falls back to the default, so hexToRgb below gets a value
  // that passed isHexColor.
  if (backgroundColor.isEmpty() || !utility::isHexColor(backgroundColor)) backgroundColor = constants::DEFAULT_BACKGROUND_COLOR;
  auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  // Daylight mode changes only the colour painted here; backgroundColor still holds the saved one.
  const auto rgb = utility::hexToRgb(dialog->isDayLightModeOn() ? constants::DEFAULT_DAYLIGHT_BACKGROUND_COLOR
                                                                : backgroundColor);
  firstRenderer(*visualizer)->SetBackground(rgb[0], rgb[1], rgb[2]);

  scheduleCloudDisplayUpdate();
  addVtkCoordinateSystem();
  // The lower bound of 1 keeps the division below from dividing by zero.
  gridCellSize = std::max(1, dialog->getGridSize());
  const int area = dialog->getGridAreaWidth();
  int n = area / gridCellSize;
  // An odd cell count is raised to the next even one, for example 5 becomes 6; updateGrid applies
  // the same rule.
  n += n % 2;
  gridCellCount = n;
  addGrid(float(area), float(area), gridCellCount, gridCellCount);
  // This follows addGrid because addGrid stores the initial camera, and orthographicView switches
  // the stored cameras as well as the active one. It also uses viewControlButton, which must be
  // set by now.
  orthographicView(true);
}

// Draws at once instead of waiting for the timer, which the camera presets use for an immediate
// response. A hidden page skips the render but still asks the widget for an update.
void multi_lidar_calibrator_frame::renderNow() {
  QVTKOpenGLNativeWidget* display = calibrationWidget->form()->display_frame;
  if (visualizer && display->renderWindow() && isVisible()) display->renderWindow()->Render();
  display->update();
}

// Merges a burst of changes into one redraw: the first request starts the timer and later ones
// return while the flag is set. The flag must be cleared when the redraw runs, or no further
// request gets through.
void multi_lidar_calibrator_frame::scheduleCloudDisplayUpdate() {
  if (displayUpdatePending) return;
  displayUpdatePending = true;
  displayUpdateTimer->start();
}

bool multi_lidar_calibrator_frame::viewHasCloud(const QString& id) const {
  return visualizer && visualizer->contains(id.toStdString());
}

void multi_lidar_calibrator_frame::removeViewCloud(const QString& id) {
  if (visualizer) visualizer->removePointCloud(id.toStdString());
}

void multi_lidar_calibrator_frame::removeAllViewClouds() {
  if (visualizer) visualizer->removeAllPointClouds();
}

void multi_lidar_calibrator_frame::displayPointCloud(const QString& id, const CloudConstPtr& cloud, const QColor& colour,
                                                     const solvane::Pose* pose) {
  // The colour handler is built from the cloud, so a null cloud has to be turned away before the
  // other overload is called.
  if (!cloud) return;
  displayPointCloud(id, cloud,
                    std::make_shared<FusedCloudGenerator::ColorHandler>(cloud, colour.red(), colour.green(),
                                                                        colour.blue()),
                    pose);
}

void multi_lidar_calibrator_frame::displayPointCloud(const QString& id, const CloudConstPtr& cloud,
                                                     const std::shared_ptr<FusedCloudGenerator::ColorHandler>& handler,
                                                     const solvane::Pose* pose) {
  if (!cloud || !handler || !visualizer) return;
  const std::string key = id.toStdString();
  // The update fails when the view has no cloud under this key, and the cloud is then added. The
  // point size is set only at that moment; an existing actor keeps its size until pointSizeChanged
  // alters it.
  if (!visualizer->updatePointCloud<PCL_PointXYZIR>(cloud, *handler, key)) {
    visualizer->removePointCloud(key);
    visualizer->addPointCloud<PCL_PointXYZIR>(cloud, *handler, key);
    setCloudPointSize(id, pointSize);
  }
  // The points stay in sensor coordinates and the pose is applied to the actor, so a new pose
  // needs no rewritten points. A null pose leaves the actor where it is.
  if (pose) visualizer->updatePointCloudPose(key, solvane::poseToAffine3f(*pose));
  scheduleCloudDisplayUpdate();
}

void multi_lidar_calibrator_frame::displaySecondaryPointCloud() {
  if (secondarySensorId.isEmpty() || !latestClouds->contains(secondarySensorId)) return;
  // The drawn cloud is remembered so that receiveCloud can tell when the secondary on screen holds
  // no points and should be replaced.
  shownSecondaryCloud = latestClouds->value(secondarySensorId);
  const solvane::Pose pose = worldTransformationManager->getCloudToWorldTransform(secondarySensorId);
  displayPointCloud(secondarySensorId, shownSecondaryCloud, selectedCloudColour(), &pose);
}

// Returns true only if the primary was not in the view before this call, which callers take as the
// sign to reset the camera. The check has to come before the drawing, since drawing puts the cloud
// in the view. The primary also becomes the cloud that picks refer to.
bool multi_lidar_calibrator_frame::showPrimary() {
  if (primarySensorId.isEmpty() || !latestClouds->contains(primarySensorId)) return false;
  const bool fresh = !viewHasCloud(primarySensorId);
  const CloudConstPtr cloud = latestClouds->value(primarySensorId);
  const solvane::Pose pose = worldTransformationManager->getCloudToWorldTransform(primarySensorId);
  displayPointCloud(primarySensorId, cloud, fusedCloudColour(), &pose);
  convertPointCloudToVTKPolyData(cloud);
  return fresh;
}

void multi_lidar_calibrator_frame::displayPrimaryPointCloud() {
  auto* w = calibrationWidget->form();
  if (!w->calibration_field->isChecked() || !visualizer) return;
  const bool coloring = w->fusedPCL_coloring_toolButton->isChecked();
  // Live or per-sensor colouring needs one actor for each sensor, so the fused cloud is removed
  // first; otherwise the same points would be drawn twice.
  if (liveClouds || coloring) {
    removeViewCloud(FUSED_CLOUD_NAME);
    bool anyNew = false;
    for (const QString& id : calibratedCloudGenerator.getSensorMacs()) {
      // A secondary that is also in the calibrated set keeps its selection colour instead of the
      // fused or per-sensor one.
      if (id == secondarySensorId) {
        displaySecondaryPointCloud();
        continue;
      }
      const CloudConstPtr cloud = calibratedCloudGenerator.getPointCloud(id);
      if (!cloud) continue;
      // Read before displayPointCloud, which would make the cloud present and hide that it is new.
      anyNew = anyNew || !viewHasCloud(id);
      const solvane::Pose pose = worldTransformationManager->getCloudToWorldTransform(id);
      displayPointCloud(id, cloud,
                        coloring ? calibratedCloudGenerator.getPointCloudColorHandler(id, cloud)
                                 : calibratedCloudGenerator.getFusedPointCloudColorHandler(cloud),
                        &pose);
    }
    // showPrimary stands first because it also draws: with anyNew in front, a new calibrated cloud
    // would short-circuit the test and leave the primary undrawn.
    if (showPrimary() || anyNew) resetCameraView();
    return;
  }
  if (calibratedCloudGenerator.isEmpty()) {
    if (showPrimary()) resetCameraView();
    return;
  }
  // The separate actors left from live or coloured mode give way to the single fused cloud.
  for (const QString& id : calibratedCloudGenerator.getSensorMacs()) removeViewCloud(id);
  const bool fresh = !viewHasCloud(FUSED_CLOUD_NAME);
  shownFusedCloud.show(*visualizer, FUSED_CLOUD_NAME.toStdString(), calibratedCloudGenerator.getWorldParts(nullptr),
                  calibratedCloudGenerator.getFusedCloudColour(), pointSize);
  scheduleCloudDisplayUpdate();
  // The camera is reset only when the fused cloud first appears, so later redraws keep the angle
  // the user has chosen.
  if (fresh) resetCameraView();
}

void multi_lidar_calibrator_frame::displayPrimaryAndSecondaryClouds() {
  if (!isVisible()) return;
  if (!calibratedCloudGenerator.isEmpty() || !primarySensorId.isEmpty()) displayPrimaryPointCloud();
  if (!secondarySensorId.isEmpty()) displaySecondaryPointCloud();
}

// The argument is ignored because displayPrimaryPointCloud reads the checked state from the button
// itself.
void multi_lidar_calibrator_frame::colorFusedCloud(bool) {
  displayPrimaryPointCloud();
  updateButtonBorders();
}

void multi_lidar_calibrator_frame::updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud) {
  // sender() is meaningful only during a signal's slot call, so the id is taken here. Any other
  // caller yields an empty id, which receiveCloud treats as a request to redraw without storing
  // the cloud.
  Sensor* s = qobject_cast<Sensor*>(sender());
  receiveCloud(s ? s->getMac() : QString(), new_cloud);
}

// Stores the cloud even when the page is hidden, but draws only when needed. In live mode it waits
// for about one round of sensors; otherwise it draws just what is absent from the view or was
// shown empty.
void multi_lidar_calibrator_frame::receiveCloud(const QString& mac, const CloudConstPtr& cloud) {
  const bool emptyShown =
      shownFusedCloud.empty() || (shownSecondaryCloud && shownSecondaryCloud->empty());
  bool primaryMissing = false, secondaryMissing = false, floorMissing = false;
  const bool visible = isVisible();
  if (mac.isEmpty()) {
    // Without an id nothing can be looked up, so on a visible page everything counts as missing
    // and is drawn again.
    primaryMissing = secondaryMissing = floorMissing = visible;
  } else {
    std::lock_guard<std::mutex> lock(cloudsMutex);
    if (visible) {
      // These tests must run before the insert below, because they ask whether this sensor has
      // delivered a cloud before.
      primaryMissing = (calibratedCloudGenerator.containsSensor(mac) && !latestClouds->contains(mac)) ||
                       (!primarySensorId.isEmpty() && !viewHasCloud(primarySensorId));
      secondaryMissing = !secondarySensorId.isEmpty() && !viewHasCloud(secondarySensorId);
      floorMissing = floorAlignedCloudGenerator.containsSensor(mac) && !latestClouds->contains(mac);
    }
    latestClouds->insert(mac, cloud);
  }
  if (liveClouds) {
    ++liveRedrawCount;
    // Arrivals are counted rather than matched to sensors: with 3 calibrated sensors, the third
    // cloud triggers one redraw and the count returns to 0. A missing secondary or an empty shown
    // cloud does not wait for the round. With no calibrated sensors, each arrival draws.
    if (liveRedrawCount >= calibratedCloudGenerator.count() || secondaryMissing || emptyShown) {
      displayPrimaryAndSecondaryClouds();
      liveRedrawCount = 0;
    }
  } else {
    // A cloud not drawn yet is drawn when it comes: the reference picked first is shown before a second pick.
    if (emptyShown || primaryMissing) {
      displayPrimaryAndSecondaryClouds();
      liveRedrawCount = 0;
    } else if (secondaryMissing) {
      displayPrimaryAndSecondaryClouds();
    }
    // When paused and nothing was missing, the new cloud is only stored, so the picture stands
    // still and the floor clouds are left alone too.
    if (!primaryMissing && !secondaryMissing && !floorMissing && !emptyShown) return;
  }
  if (calibrationWidget->form()->floor_alignment_field->isChecked()) displaySelectedFloorAligningSensorPointCloud();
}

void multi_lidar_calibrator_frame::showLiveClouds(bool on) {
  // Only the mode changes here; it takes effect at the next arriving cloud or redraw. The tooltip
  // names what the next click will do, so it reads Pause while live.
  liveClouds = on;
  calibrationWidget->form()->calibration_play_toolButton->setToolTip(on ? tr("Pause") : tr("Play"));
}

void multi_lidar_calibrator_frame::convertPointCloudToVTKPolyData(const CloudConstPtr& cloud) {
  if (!interactorStyle || !cloud) return;
  auto points = vtkSmartPointer<vtkPoints>::New();
  // The size must be set first because SetPoint writes by index without growing the array. Point i
  // of the picker is point i of the cloud, so no point may be skipped, or picked indices would
  // refer to the wrong ones.
  points->SetNumberOfPoints(vtkIdType(cloud->size()));
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    const auto& p = (*cloud)[i];
    points->SetPoint(vtkIdType(i), p.x, p.y, p.z);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  interactorStyle->SetPoints(poly);
  // Picks index this cloud, whatever arrives later.
  pickableCloud = cloud;
}

void multi_lidar_calibrator_frame::addVtkCoordinateSystem() {
  if (!visualizer) return;
  firstRenderer(*visualizer)->AddActor(utility::getAxesActor());
}

void multi_lidar_calibrator_frame::addGrid(float width, float depth, int nx, int ny) {
  if (!visualizer) return;
  vtkRenderer* renderer = firstRenderer(*visualizer);
  if (gridActor) renderer->RemoveActor(gridActor);
  gridActor = utility::getRGridActor(width, depth, nx, ny);
  renderer->AddActor(gridActor);
  // The starting view covers the middle quarter of the grid's width and depth, seen from above: an
  // area of 100 gives -12.5 to 12.5 on both axes.
  updateCameraPosition(Eigen::Vector3f(-width / 8, -depth / 8, 0), Eigen::Vector3f(width / 8, depth / 8, 0),
                       Eigen::Vector3f(0, 0, -1));
  // A deep copy keeps this starting view unchanged while the user moves the active camera;
  // resetCameraView later builds the fused camera from it.
  auto camera = vtkSmartPointer<vtkCamera>::New();
  camera->DeepCopy(renderer->GetActiveCamera());
  sensorCameras.insert(VisualizeFrame::getInitialCameraName(), camera);
}

void multi_lidar_calibrator_frame::updateGrid(float cellX, float cellY, int nx, int ny) {
  if (!visualizer) return;
  // Skips rebuilding the actor when cell count and cell size are both unchanged. The size is
  // compared as a whole number because gridCellSize is an integer.
  if (nx == gridCellCount && int(cellX) == gridCellSize) return;
  nx += nx % 2;
  ny += ny % 2;
  vtkRenderer* renderer = firstRenderer(*visualizer);
  if (gridActor) renderer->RemoveActor(gridActor);
  // The extent comes from whole cells, so the grid can be larger than the requested area: area 100
  // with cell size 30 gives 4 cells and an extent of 120.
  gridActor = utility::getRGridActor(float(nx) * cellX, float(ny) * cellY, nx, ny);
  renderer->AddActor(gridActor);
  gridCellCount = nx;
  gridCellSize = int(cellX);
}

void multi_lidar_calibrator_frame::gridSizeChanged(int size) {
  if (size > 0 && size != gridCellSize) {
    const int area = GlobalSettingsDialog::getGlobalSettingsDialog()->getGridAreaWidth();
    const int n = int(std::ceil(double(area) / size));
    updateGrid(float(size), float(size), n, n);
  }
  scheduleCloudDisplayUpdate();
}

void multi_lidar_calibrator_frame::gridAreaSizeChanged(int area) {
  // Guards the division below, which needs a positive cell size.
  if (gridCellSize <= 0) return;
  const int n = int(std::ceil(double(area) / gridCellSize));
  if (n != gridCellCount) {
    updateGrid(float(gridCellSize), float(gridCellSize), n, n);
    scheduleCloudDisplayUpdate();
  }
}

void multi_lidar_calibrator_frame::setCloudPointSize(const QString& id, double size) {
  // Ids that are not in the view are skipped, so callers can pass all candidate ids without
  // knowing which mode is being drawn.
  if (!visualizer || !visualizer->contains(id.toStdString())) return;
  visualizer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, size, id.toStdString());
}

void multi_lidar_calibrator_frame::pointSizeChanged(int value) {
  // Stored as well as applied, because clouds added later take their size from this field.
  pointSize = value;
  if (!calibratedCloudGenerator.isEmpty()) {
    setCloudPointSize(FUSED_CLOUD_NAME, value);
    for (const QString& id : calibratedCloudGenerator.getSensorMacs()) setCloudPointSize(id, value);
  }
  if (!primarySensorId.isEmpty()) setCloudPointSize(primarySensorId, value);
  if (!secondarySensorId.isEmpty()) setCloudPointSize(secondarySensorId, value);
  for (const QString& id : floorAlignedCloudGenerator.getSensorMacs()) setCloudPointSize(id, value);
  scheduleCloudDisplayUpdate();
}

// Returns the maximum corner first and the minimum second, the same order computeRelevantExtents
// uses. If no cloud has points, the minimum stays at FLT_MAX, which setCameraView tests for.
std::pair<Eigen::Vector3f, Eigen::Vector3f> multi_lidar_calibrator_frame::getCloudsExtents() {
  // The box starts inside out so that the first merged cloud replaces both corners. Clouds
  // spanning -5 to 3 and -2 to 10 in x then give -5 and 10.
  Eigen::Vector3f mn(FLT_MAX, FLT_MAX, FLT_MAX), mx(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  solvane::core::ViewScaling<PCL_PointXYZIR> scaling;
  scaling.setGridSize(2.0f);
  scaling.setMinimumGridCellDensity(20);
  auto merge = [&](const CloudConstPtr& cloud) {
    if (!cloud || cloud->empty()) return;
    scaling.setInputCloud(cloud);
    const auto extents = scaling.computeRelevantExtents();
    mx = mx.cwiseMax(extents.first.getVector3fMap());
    mn = mn.cwiseMin(extents.second.getVector3fMap());
  };
  // The fused cloud already contains the calibrated sensors, so they are measured one by one only
  // when it is not on screen.
  if (viewHasCloud(FUSED_CLOUD_NAME) && shownFusedCloud.shown()) {
    merge(shownFusedCloud.cloud());
  } else {
    for (const QString& id : calibratedCloudGenerator.getSensorMacs()) merge(calibratedCloudGenerator.getPointCloud(id));
  }
  if (!primarySensorId.isEmpty()) merge(latestClouds->value(primarySensorId));
  if (!secondarySensorId.isEmpty()) merge(latestClouds->value(secondarySensorId));
  for (const QString& id : floorAlignedCloudGenerator.getSensorMacs()) merge(floorAlignedCloudGenerator.getPointCloud(id));
  return {mx, mn};
}

// The vector v is a viewing direction, not a place: position at the origin and focal point at v
// only set the angle. ResetCamera then keeps that angle and moves the camera until the box fits.
void multi_lidar_calibrator_frame::updateCameraPosition(const Eigen::Vector3f& min, const Eigen::Vector3f& max,
                                                        const Eigen::Vector3f& v) {
  if (!visualizer) return;
  vtkRenderer* renderer = firstRenderer(*visualizer);
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetFocalPoint(v.x(), v.y(), v.z());
  camera->SetPosition(0, 0, 0);
  // Looking straight up or down, the z axis would be parallel to the view direction and could not
  // serve as up, so x is used instead.
  if (Eigen::Vector2f(v.x(), v.y()).norm() < 0.001f) camera->SetViewUp(1, 0, 0);
  else camera->SetViewUp(0, 0, 1);
  renderer->ResetCamera(min.x(), max.x(), min.y(), max.y(), min.z(), max.z());
}

void multi_lidar_calibrator_frame::setCameraView(Eigen::Vector3f angle) {
  // With no cloud actors there is nothing to fit, so the camera stays put and only the redraw and
  // closing of the dialog remain.
  if (!visualizer || visualizer->getCloudActorMap()->empty()) {
    renderNow();
    controlViewDialog->close();
    return;
  }
  const auto extents = getCloudsExtents();
  // Clouds may be in the view and yet hold no points; the untouched FLT_MAX would otherwise reach
  // the camera as a bound.
  if (extents.second.x() == FLT_MAX) return;
  // The pair holds the maximum first, hence the swapped order for the min and max parameters.
  updateCameraPosition(extents.second, extents.first, angle);
  renderNow();
  controlViewDialog->close();
}

// Each preset passes the direction in which the camera looks, not the side it stands on: the top
// view looks along -z from above, and the left view looks along -y from the +y side.
void multi_lidar_calibrator_frame::topView() { setCameraView(Eigen::Vector3f(0, 0, -1)); }
void multi_lidar_calibrator_frame::bottomView() { setCameraView(Eigen::Vector3f(0, 0, 1)); }
void multi_lidar_calibrator_frame::leftView() { setCameraView(Eigen::Vector3f(0, -1, 0)); }
void multi_lidar_calibrator_frame::rightView() { setCameraView(Eigen::Vector3f(0, 1, 0)); }
void multi_lidar_calibrator_frame::frontView() { setCameraView(Eigen::Vector3f(1, 0, 0)); }
void multi_lidar_calibrator_frame::backView() { setCameraView(Eigen::Vector3f(-1, 0, 0)); }
// Looks along -x and about 27 degrees downwards. The projection mode is not touched; that belongs
// to orthographicView.
void multi_lidar_calibrator_frame::perspectiveView() { setCameraView(Eigen::Vector3f(-1, 0, -0.5f)); }

void multi_lidar_calibrator_frame::orthographicView(bool on) {
  if (QToolButton* b = viewControlButton->getOrthographicViewButton())
    b->setToolTip(on ? tr("Turn off Orthographic projection") : tr("Turn on Orthographic projection"));
  // Stored cameras are switched along with the active one, so the projection stays the same when
  // another camera becomes active.
  for (auto& camera : sensorCameras)
    if (camera) camera->SetParallelProjection(on);
  if (visualizer) firstRenderer(*visualizer)->GetActiveCamera()->SetParallelProjection(on);
  calibrationWidget->form()->display_frame->update();
  scheduleCloudDisplayUpdate();
}

void multi_lidar_calibrator_frame::resetCameraView() {
  if (!visualizer) return;
  vtkRenderer* renderer = firstRenderer(*visualizer);
  renderer->ResetCameraClippingRange();
  // Only the first reset creates the fused camera and fits it from above; later resets make it
  // active again with the angle it had.
  if (!sensorCameras.contains(FUSED_CLOUD_NAME)) {
    auto camera = vtkSmartPointer<vtkCamera>::New();
    if (auto initial = sensorCameras.value(VisualizeFrame::getInitialCameraName())) camera->DeepCopy(initial);
    sensorCameras.insert(FUSED_CLOUD_NAME, camera);
    // The camera must be active before topView, because updateCameraPosition changes whichever
    // camera the renderer is using.
    renderer->SetActiveCamera(camera);
    topView();
  }
  renderer->SetActiveCamera(sensorCameras.value(FUSED_CLOUD_NAME));
  // The clipping range is worked out again for the camera now active, so newly added clouds are
  // not cut off by old near and far planes.
  renderer->ResetCameraClippingRange();
}

void multi_lidar_calibrator_frame::updateSensorViews(const VisualizeFrame::SensorCameraList& cameras) {
  QState* t = top();
  // Cameras from outside are accepted only with no current state or in one of these three waiting
  // states, so the view does not jump during later steps.
  if (t && t != waitForCalibrationFileSelected && t != waitForPrimary && t != waitForSecondary) return;
  sensorCameras.clear();
  for (auto it = cameras.constBegin(); it != cameras.constEnd(); ++it) {
    if (!it.value()) continue;
    auto camera = vtkSmartPointer<vtkCamera>::New();
    // Copies are stored so that moving a camera here does not move the one it came from.
    camera->DeepCopy(it.value());
    sensorCameras.insert(it.key(), camera);
  }
  if (!visualizer || calibratedCloudGenerator.isEmpty()) return;
  vtkRenderer* renderer = firstRenderer(*visualizer);
  // The fused camera is preferred, then the initial one; with neither, the renderer keeps its
  // current camera.
  if (sensorCameras.contains(FUSED_CLOUD_NAME)) renderer->SetActiveCamera(sensorCameras.value(FUSED_CLOUD_NAME));
  else if (sensorCameras.contains(VisualizeFrame::getInitialCameraName()))
    renderer->SetActiveCamera(sensorCameras.value(VisualizeFrame::getInitialCameraName()));
}

void multi_lidar_calibrator_frame::cleanViewPorts() {
  if (!visualizer) return;
  vtkSmartPointer<vtkRendererCollection> renderers = visualizer->getRendererCollection();
  vtkRenderer* first = renderers->GetFirstRenderer();
  // The remaining renderer takes over the whole window, since the others that shared it are about
  // to go.
  if (renderers->GetNumberOfItems() > 1) first->SetViewport(0, 0, 1, 1);
  while (renderers->GetNumberOfItems() > 1) {
    auto* r = vtkRenderer::SafeDownCast(renderers->GetItemAsObject(renderers->GetNumberOfItems() - 1));
    calibrationWidget->form()->display_frame->renderWindow()->RemoveRenderer(r);
    // Taking the renderer out of the collection lowers the count, which is what ends the loop.
    // Going from the back leaves the first renderer, which the rest of the view uses, untouched.
    renderers->RemoveItem(r);
  }
  removeViewCloud(secondarySensorId);
  removeViewCloud(primarySensorId);
  removeViewCloud(FUSED_CLOUD_NAME);
  for (const QString& id : floorAlignedCloudGenerator.getSensorMacs()) removeViewCloud(id);
  scheduleCloudDisplayUpdate();
}
