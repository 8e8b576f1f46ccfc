#pragma once
// The calibration page: calibrates several sensors into one world frame. Floor alignment by a plane fit on
// picked floor points, choice of a reference (primary) and of the sensor to calibrate (secondary), manual
// adjustment with six spin boxes, ICP refinement on a worker thread, acceptance, the world-transform edit;
// its own 3-D view of the clouds, the fused cloud of the calibrated sensors and the calibration directory.
//
// Threads: everything runs on the GUI thread except the ICP refinement. The refinement works on snapshots
// (clouds, poses, member sets, axis locks, parameters) taken on the GUI thread when it starts, reads no
// widget, and hands its result back as a queued call; while it runs the main window's "long_running_task"
// is true, and a quit asked for meanwhile ("app_quit") closes the viewer when it ends or is left (a playback
// switch, another directory): from the event loop, since the close destroys the page. A left refinement's
// worker finishes in the background (its result is dropped); the destructor waits for it.
//
// The page's file work goes through CalibrationStore (records, working copy, INI export) and
// CalibrationFileManager (directory, accepted file, dirty flag).
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <QFrame>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStack>
#include <QStateMachine>
#include <QString>
#include <vtkSmartPointer.h>

#include "components/view/playback_model.h"
#include "components/view/sensor_list.h"
#include "components/view/style_manager.h"
#include "components/view/visualize_frame.h"
#include "multi_lidar_cal/register_scans.h"
#include "platform/core/pose.h"
#include "platform/pcl/point_cloud_fwd.h"
#include "plugins/multi_lidar_calibrator/data/calibration_algorithms.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"
#include "plugins/multi_lidar_calibrator/data/pose_meta_type.h"
#include "plugins/multi_lidar_calibrator/page/fused_cloud_display.h"
#include "plugins/multi_lidar_calibrator/page/sensor_button.h"

class CalibrationFileManager;
class CalibrationWidget;
class ControlViewDialog;
class GlobalSettingsDialog;
class QAbstractButton;
class QButtonGroup;
class QMainWindow;
class QPushButton;
class QSignalTransition;
class QState;
class QTimer;
class ScanoraPluginMultiLidarCalibrator;
class Sensor;
class ViewControlButton;
class WorldTransformationManager;
class vtkActor;
class vtkScanoraInteractorStyle;
class AdaptiveSensorBar;
namespace pcl {
namespace visualization {
class PCLVisualizer;
}
}  // namespace pcl
namespace solvane {
class TransformManager;
}
class Ui_multi_lidar_calibrator_frame;
struct CalibrationFrameProbe;

class multi_lidar_calibrator_frame : public QFrame {
  Q_OBJECT
  friend struct CalibrationFrameProbe;

 public:
  using SensorFrameInfo = ::SensorFrameInfo;
  using CloudConstPtr = solvane::modules::PCL_PointCloudXYZIRConstPtr;
  static const QString FUSED_CLOUD_NAME;  // "FUSECLOUDNAME"

  explicit multi_lidar_calibrator_frame(ScanoraPluginMultiLidarCalibrator* plugin, QWidget* parent = nullptr);
  ~multi_lidar_calibrator_frame() override;

  bool enabled() const { return true; }
  // The page's own sheet: on the page, and after the application's sheet on its side panel.
  void setPageStyleSheet(const QString& sheet);
  void setTruncatedFilePath(const QString& path);
  void resetFileTitleBar();
  bool eventFilter(QObject* object, QEvent* event) override;

  // The calibration records (per frame in memory) and the sensor handlers, keyed by MAC.
  const QMap<QString, SensorFrameInfo>& calibratedSensors() const { return store.calibratedSensors(); }
  bool isSensorConnected(const QString& id) const;
  bool isSensorCalibrated(const QString& id) const { return store.calibratedSensors().contains(id); }
  bool isSensorFloorAligned(const QString& id) const { return floorAlignedCloudGenerator.containsSensor(id); }
  bool isRefining() const { return refinementFuture.valid(); }

 signals:
  void floorAlignmentMode();
  void calibrationMode();
  void selectPrimarySensor();
  void selectSecondarySensor();
  void startManualAdjustmentMode();
  void autoAdvanceToSecondarySensor();
  void startWorldTransformEdit();
  void endWorldTransformEdit();
  void calibrationCompleteSignal();
  void refinementCompleteSignal();
  void undoRefinementCompleteSignal();
  void enabledChanged(bool);
  void updateCloudToWorldPose(QString cloud_id, solvane::Pose new_pose);
  void worldTransformUpdated(solvane::Pose new_cloud_to_world_pose);
  void indirectConnectionException();
  void removedAllCalibratedSensors();

 public slots:
  void openFileButtonClicked();
  void setGlobalSettings(const QString& key, int value);
  void playBackStopped();
  void floorAlignmentSelectedSensor(QAbstractButton* button);
  void autoFloorSelected();
  void alignFloorThroughSelectionSelected();
  void updateSelectedSensors(const SensorList& selected_sensors);
  void updateCalibrationFileLocation(const QString& dir_path);
  void initializeVisualizer(QString primary_id = QString(), QString secondary_id = QString());
  void updatePointCloud(solvane::modules::PCL_PointCloudXYZIRConstPtr new_cloud);
  void updatePose(double value);
  void toggleManualAlignment(bool checked);
  void updateSensorViews(const VisualizeFrame::SensorCameraList& sensor_cameras_list);
  void toggleWorldTransform(bool checked);
  void setStyleManager(const StyleManager& sm);
  void setPlaybackModel(std::shared_ptr<PlaybackModel> playback_model);
  void setCameraView(Eigen::Vector3f angle);
  void topView();
  void bottomView();
  void frontView();
  void backView();
  void leftView();
  void rightView();
  void perspectiveView();
  void orthographicView(bool orthographicProjection);
  void restartCalibration();
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);
  void playbackStateChanged(PlaybackModel::PlaybackState playBackState);
  void cloudToWorldPoseUpdated(QString cloud_id, solvane::Pose);
  void removeCalibratedSensor(QString sensor_mac);
  void removeCalibratedSensor(QSharedPointer<const Sensor> sensor);
  void removeSelectedSensorsFromCalibrationFile();
  void cancelCalibration();
  bool updateChangedSecureSensors();
  void removeFloorAlignmentForSecondarySensor();
  void initGlobalSettings();

 private slots:
  void runRegistrationThroughSelection();
  void undoRefineSolution();
  void waitForCalibrationFileSelectedEntered();
  void waitForCalibrationFileSelectedExited();
  void floorAlignmentModeEntered();
  void floorAlignmentModeExited();
  void calibrationModeEntered();
  void waitForPrimaryEntered();
  void waitForPrimaryExited();
  void waitForSecondaryEntered();
  void waitForSecondaryExited();
  void visualizeBothSensorsEntered();
  void refiningSolutionEntered();
  void refiningSolutionExited();
  void undoRefiningSolutionEntered();
  void undoRefiningSolutionExited();
  void manualAdjustmentModeEntered();
  void manualAdjustmentModeExited();
  void calibrationCompleteEntered();
  void calibrationCompleteExited();
  void editWorldTransformEntered();
  void editWorldTransformExited();
  void updatePrimarySensorOnFirst(QAbstractButton* button);
  void updateSecondarySensor(QAbstractButton* button);
  void calibrateFloorAlignedSensor(QAbstractButton* button);
  void hideAllExceptSelectedSensorButtons(bool hide);
  void updateSensorStatus();
  void updateRemoveSensorButton();
  void restartStateMachine();
  void pointSizeChanged(int value);
  void gridSizeChanged(int value);
  void gridAreaSizeChanged(int value);
  void showLiveClouds(bool on);
  bool checkManualAdjustmentValues();
  void storeCurrentManualAdjustmentValues();
  void restoreManualAdjustmentValues();
  void connectSensor(QString id);
  void disconnectSensor(QString id);
  void colorFusedCloud(bool on);
  bool updateTransformManager();
  void onTransformationsFileSaved(bool changes_saved);
  QSharedPointer<Sensor> findSensorInMap(QString cloudId) const;
  void updateSensorNameAndIPForSensorsWithUpdatedPose(QString mac);
  void updateUI(bool dayLightModeOn);
  // The colours of the clouds in the current theme: the calibrated sensors and the reference (one colour), and
  // the sensor being calibrated or floor-aligned. On the day-light view darker shades, at least 3:1 against its
  // background as the 3-D view's day-light ring colours are.
  QColor fusedCloudColour() const;
  QColor selectedCloudColour() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // --- construction (frame) -----------------------------------------------------------------------------------
  void connectWorldTransformManager();
  void initStateMachine();
  void reportFailure(const QString& title, const QString& text);
  // The side panel's sheet: the application's, then the page's, so that the page's rules for its own widgets
  // (by name) win over the application's general ones (a widget's own sheet beats those of its parents).
  void applyPanelStyleSheet();
  // An information box that does not block the page.
  void showNotice(const QString& title, const QString& text);
  // The step buttons disabled, the start button and the play button hidden.
  void resetStepControls();
  // After a playback change: the floor step starts again (when `floorStep`), a calibration step is cancelled.
  void returnToCurrentStep(bool floorStep);

  // --- view ---------------------------------------------------------------------------------------------------
  void scheduleCloudDisplayUpdate();
  bool viewHasCloud(const QString& id) const;
  void removeViewCloud(const QString& id);
  void removeAllViewClouds();
  void displayPointCloud(const QString& id, const CloudConstPtr& cloud, const QColor& colour, const solvane::Pose* pose);
  void displayPointCloud(const QString& id, const CloudConstPtr& cloud,
                         const std::shared_ptr<FusedCloudGenerator::ColorHandler>& handler, const solvane::Pose* pose);
  bool showPrimary();
  void displayPrimaryPointCloud();
  void displaySecondaryPointCloud();
  void displayPrimaryAndSecondaryClouds();
  void receiveCloud(const QString& mac, const CloudConstPtr& cloud);
  void convertPointCloudToVTKPolyData(const CloudConstPtr& cloud);
  void addVtkCoordinateSystem();
  void addGrid(float width, float depth, int nx, int ny);
  void updateGrid(float cellX, float cellY, int nx, int ny);
  void setCloudPointSize(const QString& id, double size);
  std::pair<Eigen::Vector3f, Eigen::Vector3f> getCloudsExtents();
  void updateCameraPosition(const Eigen::Vector3f& min, const Eigen::Vector3f& max, const Eigen::Vector3f& direction);
  void resetCameraView();
  void cleanViewPorts();
  void addViewControlButtons();
  void renderNow();

  // --- workflow -----------------------------------------------------------------------------------------------
  bool isActive(QState* state) const;
  QState* top() const { return stateStack.isEmpty() ? nullptr : stateStack.top(); }
  void addNewEndTransitionToWorldTransform(QState* target);
  void displayWorldTransform(bool shown);
  void revertReferenceSensorPoseUpdates();
  void revertCurrentSecondarySensorPoseUpdates();
  void finishCalibratedSensor(QString& id);
  void connectBar(AdaptiveSensorBar* bar, void (multi_lidar_calibrator_frame::*slot)(QAbstractButton*));
  void disconnectBar(AdaptiveSensorBar* bar, void (multi_lidar_calibrator_frame::*slot)(QAbstractButton*));
  void writeWorkingCopyAtSavePoint();

  // --- sensors ------------------------------------------------------------------------------------------------
  QSharedPointer<Sensor> getSensor(const QString& id) const { return findSensorInMap(id); }
  void updatePrimarySensor(QAbstractButton* button);
  void addButtonToSensorBar(QPushButton* button);
  void removeButtonFromSensorBar(QPushButton* button);
  void resetSensorButtonStatus(const QString& id, QPushButton* button);
  void setButtonBorder(const QString& id, const QString& styleSheet);
  void updateButtonBorders();
  void disconnectSensorButtonsFromGroup(QButtonGroup* group);
  void deselectSensor(const QString& id);
  void deselectCalibrationSensor(QString& id, bool disconnect);
  void deselectCurrentPrimarySensor();
  void deselectCurrentSecondarySensor();
  SensorButton* makeButton(const QString& id, const QString& text, CalibrationStatus status);
  bool lookupLiveSensor(const QString& mac, LiveSensorInfo& info) const;

  // --- manual adjustment and refinement -----------------------------------------------------------------------
  void updatePoseWidgets(const solvane::Pose& pose);
  void updatePoseWidgetsWithSecondayToWorldPose();
  void showManualPoseValues();
  solvane::Pose manualPose() const;
  void emitManualPose();
  void hideManualAlignmentWidgets();
  void showManualAlignmentWidgets();
  void configureManualAdjustment(const solvane::Pose& pose);
  void configureManualAdjustment(const QString& id);
  void refinementFinished(int run, const solvane::calibration::RefinementResult& result, const QString& error);
  // What the page says when a refinement moved nothing: how far off the clouds are and what to try.
  QString refusedRefinementText(const solvane::calibration::RefinementResult& result) const;
  // Its closing advice: the pose stays; move the sensor nearer by hand (or unlock axes, when some were locked).
  QString tryAgainText() const;
  void setLongRunningTask(bool on);
  // The main window no longer waits for the refinement; true when the viewer asked to quit meanwhile.
  bool releaseRefinementTask();
  void quitViewer();
  // Leaves a running refinement at once, as its step's exit does, without its result (the workflow restarts).
  void abandonRefinement();
  // Stops the refinement's worker and drops its result; whether the viewer was asked to quit meanwhile.
  bool dropRefinementResult();
  // Hands the refinement's worker over to finishingRefinements (no wait on the GUI thread).
  void releaseRefinementWorker();

  // --- floor alignment ----------------------------------------------------------------------------------------
  void setWidgetToStartFloorAlignment();
  void deselectFloorAligningSensor();
  void performFloorAlignment();
  void displaySelectedFloorAligningSensorPointCloud();
  bool runFloorAlignmentUsingSelectedPoints(const QString& mac);
  bool runAutomaticFloorAlign(const QString& mac);

  // --- point pairs and files ----------------------------------------------------------------------------------
  void resetRegistrationThroughSelectionWidgetConfigure();
  void saveAlignedCloudInfo();

  ScanoraPluginMultiLidarCalibrator* plugin;
  bool displayUpdatePending = false;
  int liveRedrawCount = 0;
  Ui_multi_lidar_calibrator_frame* ui;
  VisualizeFrame::SensorCameraList sensorCameras;
  CalibrationWidget* calibrationWidget = nullptr;
  std::shared_ptr<pcl::visualization::PCLVisualizer> visualizer;
  vtkSmartPointer<vtkScanoraInteractorStyle> interactorStyle;
  bool floorAlignmentDone = false;
  bool calibrationCompleted = false;
  QString primarySensorId;
  QString secondarySensorId;
  FusedCloudDisplay shownFusedCloud;
  CloudConstPtr shownSecondaryCloud;
  // The cloud the interactor style's picks index.
  CloudConstPtr pickableCloud;
  QStateMachine stateMachine;
  SensorList selectedSensors;
  std::mutex cloudsMutex;
  solvane::calibration::IcpParameters calibrationIcpParameters;
  StyleManager styleManager;
  QStack<QState*> stateStack;
  QState* waitForCalibrationFileSelected = nullptr;
  QState* floorAlignmentModeState = nullptr;
  QState* calibrationModeState = nullptr;
  QState* waitForPrimary = nullptr;
  QState* waitForSecondary = nullptr;
  QState* visualizeBothSensors = nullptr;
  QState* manualAdjustmentMode = nullptr;
  QState* refiningSolution = nullptr;
  QState* undoRefiningSolution = nullptr;
  QState* calibrationComplete = nullptr;
  QState* editWorldTransform = nullptr;
  QSignalTransition* endWorldTransformEditTransition = nullptr;
  QTimer* sensorStatusTimer = nullptr;
  QTimer* displayUpdateTimer = nullptr;
  vtkSmartPointer<vtkActor> gridActor;
  int pointSize = 1;
  int gridCellSize = 0;
  int gridCellCount = 0;
  bool liveClouds = false;
  int playbackMode = 0;
  QSharedPointer<FusedCloudGenerator::CloudTable> latestClouds;
  QSharedPointer<solvane::TransformManager> transformManager;
  WorldTransformationManager* worldTransformationManager = nullptr;
  ViewControlButton* viewControlButton = nullptr;
  ControlViewDialog* controlViewDialog = nullptr;
  FusedCloudGenerator floorAlignedCloudGenerator;
  FusedCloudGenerator calibratedCloudGenerator;
  solvane::Pose savedSecondaryToWorldPose;
  solvane::Pose savedFusedReferencePose;
  CalibrationFileManager* calibrationFileManager = nullptr;
  CalibrationStore store;
  QString backgroundColor;
  bool dayLight = false;
  GlobalSettingsDialog* globalSettingsDialog = nullptr;

  QMap<QString, std::shared_ptr<SensorHandler>> sensorHandlers;
  bool redisplayPending = false;
  QSet<QString> pendingSaveSensors;
  bool autoAdvancedToSecondary = false;
  bool refinementApplied = false;
  bool autoFloor = false;
  // The pose under manual adjustment, exactly (x, y, z in metres; yaw, pitch, roll in degrees): the spin boxes
  // show it rounded, an edit changes only the edited component.
  double manualValues[6] = {0, 0, 0, 0, 0, 0};
  double storedManualValues[6] = {0, 0, 0, 0, 0, 0};
  // Undo as it stood before the running refinement: a refinement that moves nothing leaves it so.
  double undoValuesBefore[6] = {0, 0, 0, 0, 0, 0};
  bool refinementAppliedBefore = false;
  bool refinementMoved = false;  // the running refinement's result was applied
  bool refinementAxesLocked = false;  // some axis was locked when the running refinement started
  std::future<void> refinementFuture;
  // Workers of left refinements that may still be running; their results are stale. Waited for on destruction.
  std::vector<std::future<void>> finishingRefinements;
  int refinementRun = 0;  // counts refinements; a result of an earlier one is stale
  QString refinementNotice;  // said when the running refinement ends
  std::shared_ptr<std::atomic<bool>> refinementCancel;
  // What the refinement's worker runs (its tests hold it to see the page go on meanwhile).
  std::function<solvane::calibration::RefinementResult(const solvane::calibration::RefinementInput&,
                                                       const std::function<bool()>&)>
      refine = solvane::calibration::refineSecondaryPose;
  QPointer<QMainWindow> watchedMainWindow;
  QList<QMetaObject::Connection> stepConnections;
};
