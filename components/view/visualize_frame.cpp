/*
 * Shows the point clouds of the selected sensors in a VTK view, one sensor at a time.
 * selectedSensorsChanged gives each sensor a button; checking it runs selectCloudToView, which
 * switches visibility and camera and then subscribes; delivered clouds go through updatePointCloud
 * into the PCL visualiser. currentSensorId names the shown sensor, sensorClouds keeps the last
 * clouds and sensorCameras the cameras. initializeVisualizer has to run first, as clouds that
 * arrive earlier are dropped. The define must precede the first PCL header so that PCL's templates
 * are compiled for the project's point type.
 */
#define PCL_NO_PRECOMPILE
#include "components/view/visualize_frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <QColor>
#include <QEvent>
#include <QHideEvent>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QSignalMapper>
#include <QTimer>
#include <QToolButton>

#include <Eigen/Core>
#include <pcl/visualization/pcl_visualizer.h>
#include <vtkAutoInit.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDistanceWidget.h>
#include <vtkFloatArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkUnsignedCharArray.h>

#include "QVTKOpenGLNativeWidget.h"
#include "components/sensor/sensor.h"
#include "components/view/control_view_dialog.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/point_cloud_color_handler_custom_mapper.h"
#include "components/view/view_control_button.h"
#include "components/view/view_scaling.h"
#include "components/view/view_utility.h"
#include "components/view/visualize_frame_constants.h"
#include "components/view/visualizer_control_frame.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/ring_color_mapper.h"
#include "ui_visualize_frame.h"

// Registers the object factories of these VTK modules; without them VTK's New() finds no OpenGL
// implementation for classes such as vtkPolyDataMapper.
VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

using solvane::modules::PCL_PointXYZIR;
using solvane::modules::PCL_PointCloudXYZIRConstPtr;

namespace {
const QString kLiveLabel = QStringLiteral("Connect to sensors to visualize the point clouds");
const QString kPlaybackLabel = QStringLiteral("Click the folder icon to select the Vrec directory");
// An unchecked sensor stays subscribed for this long, so that checking it again in the meantime
// keeps its stream running.
constexpr int kUnsubscribeDelayMs = 200;
// Last model number that saveDefaultSettings visits, inclusive; the ring colours of a model above
// it would not be written.
constexpr int kLastModel = 21;

// Returned by pointer because QSettings can be neither copied nor moved. Its destructor writes
// pending changes, so a caller's edits reach the file when the pointer goes out of scope.
std::unique_ptr<QSettings> visualizerSettings() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, VISUALIZER_FRAME_SETTINGS_FILE,
                                     QString());
}

Logger& frameLogger() {
  static Logger logger = LoggingManager::getInstance().getLogger("scanora.view");
  return logger;
}

// A null camera gives a fresh default one, so callers need not check whether the initial camera
// exists yet.
vtkSmartPointer<vtkCamera> copyOf(vtkCamera* camera) {
  auto copy = vtkSmartPointer<vtkCamera>::New();
  if (camera) copy->DeepCopy(camera);
  return copy;
}

using CloudColours = pcl::visualization::PointCloudColorHandler<PCL_PointXYZIR>;
using RingColours = solvane::modules::PointCloudColorHandlerCustomMapper<PCL_PointXYZIR>;

// Refills the data of a cloud actor the visualiser made with the finite points of `cloud` and their colours, in
// place: the same picture as the visualiser's own update, without its new colour array and the value range of
// direct colours every frame. False when the actor has no such data.
bool refillCloudActor(vtkActor* actor, const pcl::PointCloud<PCL_PointXYZIR>& cloud, const CloudColours& colours) {
  vtkMapper* mapper = actor ? actor->GetMapper() : nullptr;
  auto* poly = mapper ? vtkPolyData::SafeDownCast(mapper->GetInputDataObject(0, 0)) : nullptr;
  auto* xyz = poly && poly->GetPoints() ? vtkFloatArray::SafeDownCast(poly->GetPoints()->GetData()) : nullptr;
  if (!xyz) return false;
  const auto finite = [](const PCL_PointXYZIR& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  };
  // Counted with the same test as the copy loop below, which writes through a raw pointer: the two
  // must agree, or the loop would run past the array.
  const vtkIdType n = cloud.is_dense ? vtkIdType(cloud.size())
                                     : vtkIdType(std::count_if(cloud.begin(), cloud.end(), finite));
  poly->GetPoints()->SetNumberOfPoints(n);
  // Taken after the resize, which may move the array's memory.
  float* out = xyz->GetPointer(0);
  for (const PCL_PointXYZIR& p : cloud.points) {
    if (!cloud.is_dense && !finite(p)) continue;
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
    out += 3;
  }
  // Writing through the raw pointer does not change VTK's modification times; without these calls
  // the old points would stay on screen.
  xyz->Modified();
  poly->GetPoints()->Modified();
  // Cell i refers to point i whatever the coordinates are, so the cells can stay while the point
  // count is the same.
  if (!poly->GetVerts() || poly->GetVerts()->GetNumberOfCells() != n) poly->SetVerts(utility::vertexCells(n));

  vtkSmartPointer<vtkDataArray> scalars;
  if (const auto* ring = dynamic_cast<const RingColours*>(&colours)) {
    // Direct colours: the array of the last frame is filled again; their value range plays no part.
    scalars = poly->GetPointData()->GetScalars();
    // After an intensity frame the scalars are floats, not colour bytes, so that array is not
    // reused.
    if (!vtkUnsignedCharArray::SafeDownCast(scalars)) scalars = nullptr;
    // The points are already overwritten here, but on false updatePointCloud removes the whole
    // cloud and adds it anew.
    if (!ring->getColor(scalars)) return false;
    scalars->Modified();
  } else {
    scalars = colours.getColor();
    if (!scalars) return false;
    // These values are coloured through a lookup table, so the mapper's range has to follow this
    // frame's minimum and maximum.
    double range[2];
    scalars->GetRange(range);
    mapper->SetScalarRange(range);
  }
  if (poly->GetPointData()->GetScalars() != scalars) poly->GetPointData()->SetScalars(scalars);
  poly->Modified();
  return true;
}
}  // namespace

// Apart from viewScaling, the members are null until initializeVisualizer fills them, so methods
// that may run earlier test them first. interactorStyle stays null when picking is off.
struct VisualizeFrame::Private {
  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer;
  vtkSmartPointer<vtkScanoraInteractorStyle> interactorStyle;
  solvane::core::ViewScaling<PCL_PointXYZIR> viewScaling;
  vtkSmartPointer<vtkActor> gridActor;
  vtkSmartPointer<vtkDistanceWidget> distanceWidget;
};

VisualizeFrame::VisualizeFrame(std::shared_ptr<PlaybackModel> model, QWidget* parent, bool picking)
    : QFrame(parent), ui(new Ui::VisualizeFrame), d(new Private), pickingEnabled(picking) {
  // The list is an argument of sensorViewsUpdated; a queued connection can carry it only if its
  // type is registered.
  qRegisterMetaType<VisualizeFrame::SensorCameraList>("VisualizeFrame::SensorCameraList");
  ui->setupUi(this);
  // Comes before enableSensorControls and initializeConnections, which both use the buttons made
  // here.
  addViewControlButtons();
  ui->sensor_bar->exclusiveOnly = false;

  ui->channel_comboBox->setView(new QListView(ui->channel_comboBox));
  // The item data carries the channel that channelChanged reads back. Return has to stay at index
  // 2, where updateChannelAvailablity removes it and puts it back.
  ui->channel_comboBox->insertItem(0, QIcon(), QStringLiteral("Intensity"), CHANNEL_INTENSITY);
  ui->channel_comboBox->insertItem(1, QIcon(), QStringLiteral("Ring Based"), CHANNEL_RING_BASED);
  ui->channel_comboBox->insertItem(2, QIcon(), QStringLiteral("Return"), CHANNEL_RETURN);

  globalSettingsDialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  // Set before the connections are made, so it sends no channel; selectedSensorsChanged sends the
  // current one once there are sensors.
  ui->channel_comboBox->setCurrentIndex(1);
  enableSensorControls();
  ui->sensor_bar->setNoSensorLabel(kLiveLabel);
  ui->playback_controls->setModel(model);
  initializeConnections();

  gridCellSize = 5;
  gridCellCount = 20;
  // Reads the background colours that initializeVisualizer and updateUI use later.
  loadDefaultSettings();

  // Stands in for the ring table when updatePointCloud colours by return.
  returnColors = {{0, {50, 205, 50}}, {1, {100, 149, 237}}, {2, {255, 69, 0}}};

  globalSettingsButton = new QToolButton(this);
  globalSettingsButton->setObjectName(QStringLiteral("global_settings_visualizer"));
  globalSettingsButton->setAutoRaise(true);
  globalSettingsButton->setToolTip(QStringLiteral("Global Settings"));
  globalSettingsButton->setCursor(Qt::PointingHandCursor);
  if (QLayout* layout = ui->view_control_frame->layout()) layout->addWidget(globalSettingsButton);
}

VisualizeFrame::~VisualizeFrame() {
  // The clean-up starts with what could still call in: the interactor's observers go while the
  // window exists, then the sensor subscription.
  if (d->window) utility::releaseInteractor(d->window->GetInteractor());
  if (subscribedSensor) subscribedSensor->unsubscribeObject(this);
  delete ui;
  // changeEvent tests this pointer, so it must not dangle during the rest of the destructor.
  ui = nullptr;
  d->interactorStyle = nullptr;
  d->viewer.reset();
  d->gridActor = nullptr;
  sensorCameras.clear();
  // Needs just the colour tables and settings members, so it can run after the form is gone.
  saveDefaultSettings();
  // Made without a parent, so Qt does not delete it with the frame.
  delete viewControlButton;
}

// Key under which sensorCameras keeps the start camera beside those of the sensors, so no sensor
// id may equal it.
QString VisualizeFrame::getInitialCameraName() {
  static const QString name = QStringLiteral("INITIAL_CAMERA");
  return name;
}

void VisualizeFrame::addViewControlButtons() {
  viewControlButton = new ViewControlButton(ui->view_control_frame);
  controlViewDialog = new ControlViewDialog(this);
  controlViewDialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  controlViewDialog->setObjectName(QStringLiteral("controlViewDialog"));
  // 15 is the sum of the four flags. The top and side buttons this builds stay hidden; the
  // dialog's buttons serve those directions here.
  viewControlButton->setupUi(15);
  connect(viewControlButton->getViewButton(), &QToolButton::clicked, controlViewDialog,
          &ControlViewDialog::showDialog);
}

void VisualizeFrame::initializeConnections() {
  connect(controlViewDialog->getTopViewButton(), &QToolButton::clicked, this, &VisualizeFrame::topView);
  connect(controlViewDialog->getBottomViewButton(), &QToolButton::clicked, this, &VisualizeFrame::bottomView);
  connect(controlViewDialog->getLeftViewButton(), &QToolButton::clicked, this, &VisualizeFrame::leftView);
  connect(controlViewDialog->getRightViewButton(), &QToolButton::clicked, this, &VisualizeFrame::rightView);
  connect(controlViewDialog->getFrontViewButton(), &QToolButton::clicked, this, &VisualizeFrame::frontView);
  connect(controlViewDialog->getBackViewButton(), &QToolButton::clicked, this, &VisualizeFrame::backView);
  // clicked passes the checked state: orthographicView takes it as its argument, while
  // perspectiveView has no parameter and ignores it.
  connect(viewControlButton->getPerspectiveButton(), &QToolButton::clicked, this, &VisualizeFrame::perspectiveView);
  connect(viewControlButton->getOrthographicViewButton(), &QToolButton::clicked, this,
          &VisualizeFrame::orthographicView);
  // channelChanged names both a slot without arguments and a signal with a Channel. The empty
  // QOverload picks the slot, which then emits the signal.
  connect(ui->channel_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          QOverload<>::of(&VisualizeFrame::channelChanged));
  connect(globalSettingsDialog, &GlobalSettingsDialog::pointSizeChanged, this, &VisualizeFrame::pointSizeChanged);
  connect(globalSettingsDialog, &GlobalSettingsDialog::gridSizeChanged, this, &VisualizeFrame::gridSizeChanged);
  connect(globalSettingsDialog, &GlobalSettingsDialog::gridAreaSizeChanged, this,
          &VisualizeFrame::gridAreaSizeChanged);
}

void VisualizeFrame::initializeVisualizer() {
  // A second call would replace the window and viewer under the clouds already shown.
  if (initialised) return;
  d->renderer = utility::makeViewRenderer();
  d->window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  // Comes before the viewer is built because the widget gives the window the interactor that
  // setupInteractor receives below.
  ui->visualizer_frame->setRenderWindow(d->window);
  // The last argument keeps PCL from creating an interactor of its own beside the widget's.
  d->viewer = std::make_shared<pcl::visualization::PCLVisualizer>(d->renderer, d->window, "", false);
  d->viewer->initCameraParameters();
  d->viewer->setShowFPS(false);
  if (pickingEnabled) {
    d->interactorStyle = vtkSmartPointer<vtkScanoraInteractorStyle>::New();
    d->viewer->setupInteractor(d->window->GetInteractor(), d->window, d->interactorStyle);
  } else {
    d->viewer->setupInteractor(d->window->GetInteractor(), d->window);
  }
  addVtkCoordinateSystem();
  if (d->interactorStyle) {
    d->interactorStyle->setRenderer(d->window->GetRenderers()->GetFirstRenderer());
    d->interactorStyle->setRendererWindow(d->window);
  }
  const auto bg = utility::hexToRgb(backgroundColor);
  d->renderer->SetBackground(bg[0], bg[1], bg[2]);
  // Also stores the initial camera from which the sensors' cameras are copied, so it needs the
  // renderer set up above.
  initializeGrid();
  // With these two values zoomToView fits the view to cells of 2 x 2 x 2 that hold at least 20
  // points; a cell with 19 does not count.
  d->viewScaling.setGridSize(2.0f);
  d->viewScaling.setMinimumGridCellDensity(20);
  d->renderer->ResetCameraClippingRange();
  d->distanceWidget = vtkSmartPointer<vtkDistanceWidget>::New();
  // Runs after initializeGrid, so the stored initial camera becomes parallel too and later copies
  // inherit it. This matches the orthographic button, which starts checked.
  setParallelProjection(true);
  // Set last: until then the grid slots ignore changes from the settings dialog.
  initialised = true;
}

// Render draws the scene into the window, and update asks Qt to show the result. It can be called
// before the window exists.
void VisualizeFrame::repaintView() {
  if (d->window) d->window->Render();
  ui->visualizer_frame->update();
}

vtkCamera* VisualizeFrame::activeCamera() const { return d->renderer ? d->renderer->GetActiveCamera() : nullptr; }

// Null before initializeVisualizer, and after it as well when picking is off.
vtkScanoraInteractorStyle* VisualizeFrame::getInteractorStyle() const { return d->interactorStyle; }

bool VisualizeFrame::hasCloud(const QString& id) const { return sensorClouds.contains(id); }

QImage VisualizeFrame::grabView() { return utility::grabRenderWindow(d->window); }

// ---------------------------------------------------------------- sensors and clouds

void VisualizeFrame::selectedSensorsChanged(SensorList list) {
  // Lists that share their data are equal, so the assignment is skipped.
  if (!selectedSensors.isSharedWith(list)) selectedSensors = list;
  // A sensor that left the selection keeps no subscription of the frame.
  if (subscribedSensor && std::find(list.cbegin(), list.cend(), subscribedSensor) == list.cend()) {
    subscribedSensor->unsubscribeObject(this);
    subscribedSensor.reset();
  }
  // Compared at the end, so that a sensor is picked automatically just when the set of buttons has
  // changed.
  const QStringList before = sensorButtons.keys();
  for (auto it = list.cbegin(); it != list.cend(); ++it) {
    const QString id = it.key();
    const QSharedPointer<Sensor>& sensor = it.value();
    // The unique connection matters because this method runs again with sensors it already knows;
    // a plain one would deliver the channel several times.
    if (sensor)
      connect(this, QOverload<Channel>::of(&VisualizeFrame::channelChanged), sensor.data(), &Sensor::setChannel,
              Qt::UniqueConnection);
    if (!sensorButtons.contains(id)) {
      auto* button = new QPushButton(sensor ? sensor->getName() : id, this);
      button->setMinimumWidth(124);
      button->setMaximumWidth(124);
      button->setCheckable(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->setCursor(Qt::PointingHandCursor);
      // Turns the click, which carries no id, into a signal with the sensor's id. As a child of
      // the button it is deleted with it.
      auto* mapper = new QSignalMapper(button);
      connect(button, &QPushButton::clicked, mapper, QOverload<>::of(&QSignalMapper::map));
      mapper->setMapping(button, id);
      // Connected before selectCloudToView, and Qt calls slots in that order, so the channel list
      // fits the sensor before its cloud is shown.
      connect(mapper, &QSignalMapper::mappedString, this, &VisualizeFrame::updateChannelAvailablity);
      connect(mapper, &QSignalMapper::mappedString, this, &VisualizeFrame::selectCloudToView);
      sensorButtons.insert(id, button);
      ui->sensor_bar->addSensorButton(sensorButtons.size() - 1, button);
    } else if (sensor) {
      sensorButtons.value(id)->setText(sensor->getName());
    }
  }
  // Tells newly connected sensors which channel is selected.
  channelChanged();

  // A copy of the keys, since the loop takes entries out of sensorButtons. The camera of a removed
  // sensor stays in sensorCameras, so the sensor gets its view back if it returns.
  const QStringList ids = sensorButtons.keys();
  for (const QString& id : ids) {
    if (list.contains(id)) continue;
    if (d->viewer) d->viewer->removePointCloud(id.toStdString(), 0);
    sensorClouds.remove(id);
    QPushButton* button = sensorButtons.take(id);
    ui->sensor_bar->removeSensorButton(button);
    delete button;
    // A delayed unsubscription that still fires finds no entry and does nothing.
    pendingUnsubscribe.remove(id);
    if (currentSensorId == id) currentSensorId.clear();
    repaintView();
  }
  enableSensorControls();
  broadcastUpdatedSensorCameras();
  // A hidden frame leaves the choice to showEvent.
  if (isVisible() && sensorButtons.keys() != before) showFirstSensor();
}

// Picks a sensor when none is shown. With a cloud at hand the button is clicked at once; otherwise
// the frame subscribes first and updatePointCloud clicks the button when the first cloud arrives.
void VisualizeFrame::showFirstSensor() {
  if (!currentSensorId.isEmpty()) return;
  QAbstractButton* first = ui->sensor_bar->getFirstButton();
  if (!first) return;
  const QString id = sensorButtons.key(static_cast<QPushButton*>(first));
  if (sensorClouds.contains(id)) {
    first->click();
    return;
  }
  // Its first cloud picks it (updatePointCloud); an unsubscription still pending from an earlier uncheck is outdated.
  cancelPendingUnsubscribe(id);
  subscribeToCloudUpdates(id, true);
}

void VisualizeFrame::cancelPendingUnsubscribe(const QString& id) {
  // A newer check of the same sensor outdates a delayed unsubscription.
  auto it = pendingUnsubscribe.find(id);
  // The timer compares the number it was started with. An uncheck makes it 1, a new check makes it
  // 2, and the timer holding 1 then gives up.
  if (it != pendingUnsubscribe.end()) ++it.value();
}

void VisualizeFrame::selectCloudToView(QString cloud_id) {
  // gridSizeChanged works with this width for as long as a sensor is shown.
  gridAreaWidth = static_cast<unsigned>(globalSettingsDialog->getGridAreaWidth());
  QPushButton* button = sensorButtons.value(cloud_id);
  const bool checked = button && button->isChecked();
  if (checked) {
    // Another sensor's cloud may still be visible, since updatePointCloud keeps the actors of
    // earlier sensors.
    if (!currentSensorId.isEmpty() && currentSensorId != cloud_id) SetCloudVisibility(currentSensorId, false);
    SetCloudVisibility(cloud_id, true);
    // A sensor seen before gets its own camera back, with the view as it was left.
    if (sensorCameras.contains(cloud_id)) {
      if (d->renderer) d->renderer->SetActiveCamera(sensorCameras.value(cloud_id));
      currentSensorId = cloud_id;
    } else {
      auto camera = copyOf(sensorCameras.value(getInitialCameraName()));
      sensorCameras.insert(cloud_id, camera);
      if (d->renderer) d->renderer->SetActiveCamera(camera);
      // Must be set before topView: without a current sensor zoomToView just repaints and would
      // leave the new camera unfitted.
      currentSensorId = cloud_id;
      topView();
      broadcastUpdatedSensorCameras();
    }
  } else {
    SetCloudVisibility(cloud_id, false);
    // Another sensor may already be the current one; its id must survive this uncheck.
    if (currentSensorId == cloud_id) currentSensorId.clear();
  }
  enableSensorControls();
  if (d->renderer) d->renderer->ResetCameraClippingRange();

  QPointer<VisualizeFrame> self(this);
  if (checked) {
    cancelPendingUnsubscribe(cloud_id);
    // A zero delay starts the subscription from the event loop, after the handling of this click
    // has finished.
    QTimer::singleShot(0, this, [self, cloud_id] {
      if (self) self->subscribeToCloudUpdates(cloud_id, true);
    });
  } else {
    // A missing entry starts at 0, so the first uncheck gives 1. The timer acts if the number is
    // still the same after the delay, meaning no check or uncheck came in between.
    const int generation = ++pendingUnsubscribe[cloud_id];
    QTimer::singleShot(kUnsubscribeDelayMs, this, [self, cloud_id, generation] {
      if (!self) return;
      auto it = self->pendingUnsubscribe.find(cloud_id);
      if (it == self->pendingUnsubscribe.end() || it.value() != generation) return;
      self->subscribeToCloudUpdates(cloud_id, false);
    });
  }

  // Draws the cloud already held again, so that it takes the colours of the sensor's present
  // channel even when no new cloud is on its way.
  if (playbackMode == PlaybackModel::PLAYBACK && sensorClouds.contains(cloud_id))
    updatePointCloud(sensorClouds.value(cloud_id), cloud_id);
  // A paused replay delivers its current revolution again: the picked sensor's last cloud may be from
  // elsewhere or cut short.
  if (checked && playbackMode == PlaybackModel::PLAYBACK) {
    if (const auto model = ui->playback_controls->getModel()) model->showPausedPosition();
  }
  // Unchecking one sensor while another is shown changes nothing visible here, so that case skips
  // the repaint.
  if (checked || currentSensorId.isEmpty()) repaintView();
}

// Starts or ends the frame's subscription to a sensor's clouds. An id that is not in the selection
// is ignored, which covers the empty id that showEvent can pass.
void VisualizeFrame::subscribeToCloudUpdates(const QString& id, bool subscribe) {
  auto it = selectedSensors.constFind(id);
  if (it == selectedSensors.constEnd()) return;
  QSharedPointer<Sensor> sensor = it.value();
  if (!sensor) return;
  if (subscribe) {
    // Asks the sensor itself, not subscribedSensor, because that pointer stays set after an
    // unsubscription below.
    if (sensor->alreadySubscribedToPclUpdates(this)) return;
    // The frame follows one sensor at a time, so the previous one is let go before the new one
    // starts.
    if (subscribedSensor) subscribedSensor->unsubscribeObject(this);
    subscribedSensor = sensor;
    // The callback holds a guarded pointer and its own copy of the id, so a cloud delivered after
    // the frame is gone finds null.
    QPointer<VisualizeFrame> self(this);
    const QString cloudId = id;
    sensor->subscribe(
        this,
        [self, cloudId](const PCL_PointCloudXYZIRConstPtr& cloud) {
          if (self) self->updatePointCloud(cloud, cloudId);
        },
        Qt::AutoConnection, false);
  } else {
    sensor->unsubscribeObject(this);
  }
}

// Chooses the colours for a cloud, then refills the sensor's actor or creates it. The first cloud
// to arrive while nothing is shown also selects its sensor.
void VisualizeFrame::updatePointCloud(PCL_PointCloudXYZIRConstPtr cloud, QString id) {
  if (!d->viewer || !cloud) return;
  using Handler = pcl::visualization::PointCloudColorHandler<PCL_PointXYZIR>;
  std::unique_ptr<Handler> handler;
  const QSharedPointer<Sensor> sensor = selectedSensors.value(id);
  if (!sensor) {
    handler.reset(new pcl::visualization::PointCloudColorHandlerGenericField<PCL_PointXYZIR>(cloud, "ring"));
  } else if (sensor->getChannel() == CHANNEL_INTENSITY) {
    handler.reset(new pcl::visualization::PointCloudColorHandlerGenericField<PCL_PointXYZIR>(cloud, "intensity"));
  } else {
    const int model = sensor->getModel();
    // These two models offer no return channel, so they keep their ring colours even while Return
    // is selected for other sensors.
    const bool returns = sensor->getChannel() == CHANNEL_RETURN && model != SensorTypes::ORBIT_VISTA &&
                         model != SensorTypes::ORBIT_CUPOLA;
    std::shared_ptr<solvane::modules::PointColorMapper<PCL_PointXYZIR>> mapper =
        std::make_shared<solvane::modules::RingColorMapper>(cloud, returns ? returnColors : getColorMap(model));
    handler.reset(new solvane::modules::PointCloudColorHandlerCustomMapper<PCL_PointXYZIR>(cloud, mapper, "ring"));
  }

  const std::string key = id.toStdString();
  if (sensorClouds.contains(id)) {
    // Refilling the sensor's actor in place draws the same as removing and adding it, at less cost; the actor
    // keeps its visibility and point size.
    const auto actors = d->viewer->getCloudActorMap();
    const auto it = actors->find(key);
    if (it == actors->end() || !refillCloudActor(it->second.actor, *cloud, *handler)) {
      // Read before the old actor goes: a new actor starts visible, and a hidden sensor would
      // otherwise appear over the shown one.
      const bool visible = isCloudVisible(id);
      d->viewer->removePointCloud(key, 0);
      d->viewer->addPointCloud<PCL_PointXYZIR>(cloud, *handler, key, 0);
      SetCloudVisibility(id, visible);
    }
    sensorClouds.insert(id, cloud);
    repaintView();
    return;
  }
  d->viewer->addPointCloud<PCL_PointXYZIR>(cloud, *handler, key, 0);
  // Stored before the click below, which can lead through selectCloudToView and topView to
  // zoomToView, where this cloud is looked up to fit the camera. In playback the click also
  // re-enters this method, which then takes the refill branch above.
  sensorClouds.insert(id, cloud);
  // Only the shown sensor's cloud is visible.
  SetCloudVisibility(id, !currentSensorId.isEmpty() && currentSensorId == id);
  QPushButton* button = sensorButtons.value(id);
  if (!button) return;
  if (currentSensorId.isEmpty()) button->click();
  repaintView();
}

void VisualizeFrame::SetCloudVisibility(const QString& id, bool visible) {
  if (!d->viewer) return;
  auto actors = d->viewer->getCloudActorMap();
  auto it = actors->find(id.toStdString());
  if (it == actors->end() || !it->second.actor) return;
  it->second.actor->SetVisibility(visible ? 1 : 0);
  // pointSizeChanged resizes just the shown cloud, so the others catch up with the current size
  // when they become visible.
  if (visible) setCloudPointSize(id, pointSize);
}

bool VisualizeFrame::isCloudVisible(const QString& id) const {
  if (!d->viewer) return false;
  auto actors = d->viewer->getCloudActorMap();
  auto it = actors->find(id.toStdString());
  if (it == actors->end() || !it->second.actor) return false;
  return it->second.actor->GetVisibility() != 0;
}

void VisualizeFrame::setCloudPointSize(const QString& id, double size) {
  if (!d->viewer) return;
  d->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, size, id.toStdString(),
                                              0);
}

void VisualizeFrame::pointSizeChanged(int value) {
  pointSize = value;
  if (sensorClouds.contains(currentSensorId)) {
    setCloudPointSize(currentSensorId, value);
    repaintView();
  }
}

void VisualizeFrame::channelChanged() {
  emit channelChanged(static_cast<Channel>(ui->channel_comboBox->currentData(Qt::UserRole).toInt()));
}

// Offers the Return channel just for sensors that have it. An item count of 3 means that it is
// listed, 2 that it is not.
void VisualizeFrame::updateChannelAvailablity(QString current_sensor_mac) {
  const QSharedPointer<Sensor> sensor = selectedSensors.value(current_sensor_mac);
  if (!sensor) return;
  QComboBox* box = ui->channel_comboBox;
  const int model = sensor->getModel();
  if (sensor->isPebbleSeriesLidar() || model == SensorTypes::ORBIT_VISTA || model == SensorTypes::ORBIT_CUPOLA) {
    // If Return was selected, the box moves to a remaining item, and that index change sends the
    // new channel to the connected sensors.
    if (box->count() == 3) box->removeItem(2);
  } else if (box->count() == 2) {
    box->insertItem(2, QIcon(), QStringLiteral("Return"), CHANNEL_RETURN);
  }
}

void VisualizeFrame::playbackModeChanged(PlaybackModel::PlaybackMode mode) {
  playbackMode = mode;
  ui->sensor_bar->setNoSensorLabel(mode == PlaybackModel::PLAYBACK ? kPlaybackLabel : kLiveLabel);
}

// Ignores the state passed in and asks the model instead. With a recording loaded the label is
// emptied, so the hint to pick a directory goes away.
void VisualizeFrame::playbackStateChanged(PlaybackModel::PlaybackState) {
  if (playbackMode != PlaybackModel::PLAYBACK) return;
  const auto model = ui->playback_controls->getModel();
  const bool noRecording = !model || model->getPlaybackState() == PlaybackModel::NO_RECORDING;
  ui->sensor_bar->setNoSensorLabel(noRecording ? kPlaybackLabel : QString());
}

// Resumes the sensor that hideEvent unsubscribed, or picks the first one when there are buttons
// but none is shown.
void VisualizeFrame::showEvent(QShowEvent* event) {
  if (!currentSensorId.isEmpty() || sensorButtons.isEmpty())
    subscribeToCloudUpdates(currentSensorId, true);
  else
    showFirstSensor();
  QFrame::showEvent(event);
}

void VisualizeFrame::hideEvent(QHideEvent* event) {
  // The current id is kept, so showEvent knows which sensor to resume.
  if (!currentSensorId.isEmpty()) subscribeToCloudUpdates(currentSensorId, false);
  // Hands out the cameras as the user left them.
  broadcastUpdatedSensorCameras();
  QFrame::hideEvent(event);
}

void VisualizeFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && ui) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}

// The background follows the argument, while the ring colours follow the dialog's daylight switch,
// which getColorMap reads. Clouds drawn after this take their colours from the matching table.
void VisualizeFrame::updateUI(bool daylight) {
  if (d->renderer) {
    const auto bg = utility::hexToRgb(daylight ? daylightBackgroundColor : backgroundColor);
    d->renderer->SetBackground(bg[0], bg[1], bg[2]);
  }
  if (!currentSensorId.isEmpty()) {
    subscribeToCloudUpdates(currentSensorId, false);
    subscribeToCloudUpdates(currentSensorId, true);
  }
  repaintView();
}

// ---------------------------------------------------------------- colours

VisualizeFrame::ColorMap& VisualizeFrame::getColorMap(int model) {
  if (globalSettingsDialog && globalSettingsDialog->isDayLightModeOn()) {
    auto it = daylightColorMaps.find(model);
    if (it == daylightColorMaps.end()) it = daylightColorMaps.emplace(model, loadDaylightColorMap(model)).first;
    return it->second;
  }
  auto it = colorMaps.find(model);
  if (it == colorMaps.end()) it = colorMaps.emplace(model, loadColorMap(model)).first;
  return it->second;
}

namespace {
VisualizeFrame::ColorMap loadRingTable(int model, bool daylight) {
  using solvane::modules::RingColorMapper;
  VisualizeFrame::ColorMap table;
  const auto m = static_cast<SensorTypes::EModel>(model);
  const int rings = Sensor::getModelNumberOfRings(m);
  auto file = visualizerSettings();
  QSettings& settings = *file;
  settings.beginGroup(QString::fromLatin1(daylight ? "%1_daylight_ring_colors" : "%1_ring_colors")
                          .arg(Sensor::getModelName(m)));
  for (int i = 0; i < rings; ++i) {
    const QVariant value = settings.value(QStringLiteral("ring_%1").arg(i));
    const QString text = value.toString();
    // A missing or unreadable entry leaves a gap, and the size check below then brings in the
    // defaults.
    if (!value.isValid() || text.isEmpty() || !QColor::isValidColor(text)) continue;
    QColor color;
    color.setNamedColor(text);
    table[i] = {static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                static_cast<std::uint8_t>(color.blue())};
  }
  settings.endGroup();
  // One gap is enough to replace the whole table, so saved and default colours do not mix as long
  // as the defaults have the colours asked for. The test on rings also keeps the division below
  // from dividing by zero.
  if (static_cast<int>(table.size()) != rings && rings > 0) {
    const bool udp = model == SensorTypes::ORBIT_VISTA || model == SensorTypes::ORBIT_CUPOLA;
    const RingColorMapper::ColorMap defaults =
        udp ? (daylight ? RingColorMapper::getUdpSensorDaylightDefaultColorMap()
                        : RingColorMapper::getUdpSensorDefaultColorMap())
            : (daylight ? RingColorMapper::getDaylightDefaultColorMap() : RingColorMapper::getDefaultColorMap());
    // Spreads the rings evenly over the default table: with 128 defaults and 32 rings the step is
    // 4, so ring 1 takes entry 4 and ring 31 entry 124. With more rings than defaults the step is
    // 0 and they share entry 0.
    const int step = static_cast<int>(defaults.size()) / rings;
    for (int i = 0; i < rings; ++i) {
      auto it = defaults.find(i * step);
      if (it != defaults.end()) table[i] = it->second;
    }
  }
  return table;
}
}  // namespace

VisualizeFrame::ColorMap VisualizeFrame::loadColorMap(int model) { return loadRingTable(model, false); }

VisualizeFrame::ColorMap VisualizeFrame::loadDaylightColorMap(int model) { return loadRingTable(model, true); }

// ---------------------------------------------------------------- settings file

void VisualizeFrame::loadDefaultSettings() {
  auto file = visualizerSettings();
  QSettings& settings = *file;
  sensorRange = settings.value(QStringLiteral("sensor_range/Fjord"), 50).toUInt();
  // Accepts six hex digits without a '#': "1a2b3c" is taken, "#1a2b3c" is reported and replaced by
  // the fallback.
  auto colour = [&settings](const QString& key, const QString& fallback) {
    if (!settings.contains(key)) return fallback;
    const QString text = settings.value(key).toString();
    if (utility::isHexColor(text)) return text;
    // A bad colour in the file must not end start-up: keep the default.
    frameLogger().warn() << "Invalid colour '" << text.toStdString() << "' for " << key.toStdString()
                         << " in the visualizer settings; using " << fallback.toStdString();
    return fallback;
  };
  backgroundColor = colour(QStringLiteral("visualization_colors/background_color"), constants::DEFAULT_BACKGROUND_COLOR);
  daylightBackgroundColor = colour(QStringLiteral("visualization_colors/daylight_background_color"),
                                   constants::DEFAULT_DAYLIGHT_BACKGROUND_COLOR);
}

void VisualizeFrame::saveDefaultSettings() {
  auto file = visualizerSettings();
  QSettings& settings = *file;
  // Group and key together give the paths that loadDefaultSettings reads, such as
  // visualization_colors/background_color; the two methods must change together.
  settings.beginGroup(QStringLiteral("visualization_colors"));
  settings.setValue(QStringLiteral("background_color"), backgroundColor);
  settings.setValue(QStringLiteral("daylight_background_color"), daylightBackgroundColor);
  settings.endGroup();
  // Ring colours are written as QColor names, so 50, 205, 50 becomes "#32cd32", which
  // loadRingTable parses. The background colours above have no '#'.
  auto writeTable = [&settings](const QString& group, const ColorMap& table) {
    settings.beginGroup(group);
    for (const auto& [ring, rgb] : table)
      settings.setValue(QStringLiteral("ring_%1").arg(ring), QColor(rgb[0], rgb[1], rgb[2], 255).name());
    settings.endGroup();
  };
  // Tables that were not loaded in this run are left out, so their entries in the file stay as
  // they are.
  for (int model = 0; model <= kLastModel; ++model) {
    const QString name = Sensor::getModelName(static_cast<SensorTypes::EModel>(model));
    if (name.isEmpty()) continue;
    auto dark = colorMaps.find(model);
    if (dark != colorMaps.end() && !dark->second.empty())
      writeTable(QStringLiteral("%1_ring_colors").arg(name), dark->second);
    auto day = daylightColorMaps.find(model);
    if (day != daylightColorMaps.end() && !day->second.empty())
      writeTable(QStringLiteral("%1_daylight_ring_colors").arg(name), day->second);
  }
  settings.beginGroup(QStringLiteral("sensor_range"));
  settings.setValue(QStringLiteral("Fjord"), sensorRange);
  settings.endGroup();
}

// ---------------------------------------------------------------- cameras, views, grid

void VisualizeFrame::updateCameraPosition(const PCL_PointXYZIR& min, const PCL_PointXYZIR& max,
                                          const Direction& direction) {
  if (!d->renderer) return;
  vtkCamera* camera = d->renderer->GetActiveCamera();
  // Length of the horizontal part of the direction; near zero means looking straight up or down.
  // Then z would be parallel to the line of sight and cannot be the up vector, so x is used. (0,
  // 0, -1) gives 0 and x up; (-1, 0, -0.5) gives 1 and z up.
  const double side = std::sqrt(double(direction.x()) * direction.x() + double(direction.y()) * direction.y());
  camera->SetFocalPoint(direction.x(), direction.y(), direction.z());
  camera->SetPosition(0, 0, 0);
  if (side < 0.001)
    camera->SetViewUp(1, 0, 0);
  else
    camera->SetViewUp(0, 0, 1);
  // Position and focal point above fix just the direction. ResetCamera keeps it, aims at the
  // centre of the box and moves back until the box fits.
  d->renderer->ResetCamera(min.x, max.x, min.y, max.y, min.z, max.z);
}

void VisualizeFrame::zoomToView(const Direction& direction) {
  if (currentSensorId.isEmpty()) {
    repaintView();
    return;
  }
  auto it = sensorClouds.constFind(currentSensorId);
  // Too few points to span a box; the camera stays as it is.
  if (it == sensorClouds.constEnd() || !it.value() || it.value()->size() < 2) return;
  d->viewScaling.setInputCloud(it.value());
  const auto extents = d->viewScaling.computeRelevantExtents();
  // No cell held enough points, so the corners are still inverted and would give a meaningless
  // camera position.
  if (extents.second.x >= FLT_MAX) return;
  // Extents hold the maximum corner first, while this call takes the minimum first.
  updateCameraPosition(extents.second, extents.first, direction);
  repaintView();
}

void VisualizeFrame::topView() {
  // The direction is where the camera looks, not where it stands: the top view looks down -z, and
  // the left view below looks along -y from the +y side.
  zoomToView(Direction(0, 0, -1));
  controlViewDialog->close();
}
void VisualizeFrame::bottomView() {
  zoomToView(Direction(0, 0, 1));
  controlViewDialog->close();
}
void VisualizeFrame::leftView() {
  zoomToView(Direction(0, -1, 0));
  controlViewDialog->close();
}
void VisualizeFrame::rightView() {
  zoomToView(Direction(0, 1, 0));
  controlViewDialog->close();
}
void VisualizeFrame::frontView() {
  zoomToView(Direction(1, 0, 0));
  controlViewDialog->close();
}
void VisualizeFrame::backView() {
  zoomToView(Direction(-1, 0, 0));
  controlViewDialog->close();
}
void VisualizeFrame::enableSensorControls() {
  // Both buttons lead to zoomToView, which moves no camera without a current sensor. The channel
  // box just needs some sensor, shown or not.
  for (QToolButton* b : {viewControlButton->getViewButton(), viewControlButton->getPerspectiveButton()})
    if (b) b->setEnabled(!currentSensorId.isEmpty());
  ui->channel_comboBox->setEnabled(!sensorButtons.isEmpty());
}

// Looks along -x and about 27 degrees down, as the direction drops 0.5 for each 1 forward. The
// projection stays as it is; orthographicView changes that.
void VisualizeFrame::perspectiveView() { zoomToView(Direction(-1, 0, -0.5f)); }

void VisualizeFrame::orthographicView(bool on) {
  if (QToolButton* b = viewControlButton->getOrthographicViewButton())
    b->setToolTip(on ? QStringLiteral("Turn off Orthographic projection")
                     : QStringLiteral("Turn on Orthographic projection"));
  setParallelProjection(on);
}

void VisualizeFrame::setParallelProjection(bool on) {
  parallelProjection = on;
  // The stored cameras change too, the initial one included, so switching sensors or viewing a new
  // one keeps the projection.
  for (auto& camera : sensorCameras)
    if (camera) camera->SetParallelProjection(on);
  if (d->renderer) d->renderer->GetActiveCamera()->SetParallelProjection(on);
  // Distance measuring is tied to parallel projection: enableDistanceWidget refuses to start
  // without it, so leaving it detaches the widget.
  if (!on && d->distanceWidget) d->distanceWidget->SetInteractor(nullptr);
  repaintView();
}

void VisualizeFrame::enableDistanceWidget(bool on) {
  if (!d->distanceWidget) return;
  if (!on) {
    d->distanceWidget->SetInteractor(nullptr);
    return;
  }
  if (!parallelProjection || !d->window) return;
  // The interactor must be set before On, because VTK will not enable a widget that has none.
  d->distanceWidget->SetInteractor(d->window->GetInteractor());
  d->distanceWidget->CreateDefaultRepresentation();
  d->distanceWidget->On();
}

void VisualizeFrame::addVtkCoordinateSystem() {
  if (d->window) d->window->GetRenderers()->GetFirstRenderer()->AddActor(utility::getAxesActor());
}

void VisualizeFrame::initializeGrid() {
  // At least 1, because the area is divided by it below.
  gridCellSize = static_cast<unsigned>(std::max(1, globalSettingsDialog->getGridSize()));
  const unsigned area = static_cast<unsigned>(std::max(0, globalSettingsDialog->getGridAreaWidth()));
  // Rounds an odd count up to an even one, so that a grid line runs through the origin: 100 / 5 =
  // 20 stays 20, 105 / 5 = 21 becomes 22.
  gridCellCount = static_cast<int>((area / gridCellSize + 1) & ~1u);
  globalSettingsDialog->setPointSize(1);
  addGrid(area, area, gridCellCount, gridCellCount);
}

void VisualizeFrame::addGrid(float width, float depth, int nx, int ny) {
  if (!d->renderer) return;
  d->gridActor = utility::getRGridActor(width, depth, nx, ny);
  d->renderer->AddActor(d->gridActor);
  PCL_PointXYZIR lo{}, hi{};
  // The start view frames the middle quarter of each side: a width of 100 gives -12.5 to 12.5.
  lo.x = -width / 8;
  lo.y = -depth / 8;
  lo.z = 0;
  hi.x = width / 8;
  hi.y = depth / 8;
  hi.z = 0;
  updateCameraPosition(lo, hi, Direction(0, 0, -1));
  // Stored as a copy, so moving the active camera does not change the view that new sensors start
  // from.
  sensorCameras.insert(getInitialCameraName(), copyOf(d->renderer->GetActiveCamera()));
  broadcastUpdatedSensorCameras();
}

void VisualizeFrame::updateGrid(float cellX, float cellY, int nx, int ny) {
  if (nx == gridCellCount && cellX == static_cast<float>(gridCellSize)) return;
  if (d->renderer && d->gridActor) d->renderer->RemoveActor(d->gridActor);
  // An odd count grows by one and the cell size stays, so the grid gets wider: 21 cells of 5
  // become 22 and cover 110.
  nx += nx % 2;
  ny += ny % 2;
  d->gridActor = utility::getRGridActor(nx * cellX, ny * cellY, nx, ny);
  if (d->renderer) d->renderer->AddActor(d->gridActor);
  gridCellCount = nx;
  gridCellSize = static_cast<unsigned>(cellX);
  repaintView();
}

void VisualizeFrame::gridSizeChanged(int size) {
  if (!initialised || size <= 0 || static_cast<unsigned>(size) == gridCellSize) return;
  float width;
  // While a sensor is shown, the width noted when it was picked is used; otherwise the dialog is
  // asked again.
  if (!currentSensorId.isEmpty()) {
    width = static_cast<float>(gridAreaWidth);
  } else {
    gridAreaWidth = static_cast<unsigned>(globalSettingsDialog->getGridAreaWidth());
    width = static_cast<float>(gridAreaWidth);
  }
  // Rounded up so that the grid covers the width: 100 with cells of 3 gives 34 cells, 102 wide.
  const int n = static_cast<int>(std::ceil(width / size));
  updateGrid(size, size, n, n);
}

void VisualizeFrame::gridAreaSizeChanged(int area) {
  // The cell size is the divisor below, so zero must not get through.
  if (!initialised || gridCellSize == 0) return;
  const int n = static_cast<int>(std::ceil(static_cast<float>(area) / gridCellSize));
  if (n != gridCellCount) updateGrid(gridCellSize, gridCellSize, n, n);
}

// Sends copies, so a receiver can move its cameras without disturbing this view, and later moves
// here do not reach the receiver until the next broadcast.
void VisualizeFrame::broadcastUpdatedSensorCameras() {
  SensorCameraList copies;
  for (auto it = sensorCameras.cbegin(); it != sensorCameras.cend(); ++it) copies.insert(it.key(), copyOf(it.value()));
  emit sensorViewsUpdated(copies);
}
