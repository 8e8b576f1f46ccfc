#pragma once
// The calibration page's panel: the 3-D view area under an instruction bar, and the side column with the
// file title, the mode buttons, four sensor bars, the point-pair lists, the manual adjustment spin boxes
// (step sizes, axis locks) and the tool and bottom bars. The page drives its widgets directly (by the
// forms' object names); the panel's own logic is the step sizes, the locks and the bound of x and y.
#include <QString>
#include <QWidget>

class AdaptiveSensorBar;
class AutoFloorZRangeAdjustment;
class ListWidgetView;
class QSvgWidget;
class QToolButton;
class Ui_CalibrationWidget;
class Ui_manual_adjustment_widget;

class CalibrationWidget : public QWidget {
  Q_OBJECT

 public:
  static const QString SETTINGS_FILE;  // "solvane.scanora.calibration"

  explicit CalibrationWidget(QWidget* parent = nullptr);
  ~CalibrationWidget() override;

  Ui_CalibrationWidget* form() const { return ui; }
  Ui_manual_adjustment_widget* manualForm() const { return manualUi; }
  QWidget* manualAdjustmentContainer() const { return manualContainer; }
  QSvgWidget* reloadIndicator() const { return reload; }
  AutoFloorZRangeAdjustment* zRangeWidget() const { return zRange; }
  ListWidgetView* referenceList() const { return referenceListView; }
  ListWidgetView* secondaryList() const { return secondaryListView; }

  AdaptiveSensorBar* getFloorAlignedSensorBar() const { return floorAlignedBar; }
  AdaptiveSensorBar* getCalibratedConnectedSensorBar() const { return calibratedConnectedBar; }
  AdaptiveSensorBar* getUncalibratedSensorBar() const { return uncalibratedBar; }
  AdaptiveSensorBar* getCalibratedUnconnectedSensorBar() const { return calibratedUnconnectedBar; }

  void setManualCalibrationValues(float x, float y, float z, float roll, float pitch, float yaw);
  void setManualCalibrationToDefaults();
  void adjustingFloorAlignedSensorSet(bool on) { adjustingFloorAlignedSensor = on; }
  bool isAdjustingFloorAlignedSensor() const { return adjustingFloorAlignedSensor; }
  void lockZPitchRollControls(bool checked);
  // "Remove Floor Alignment": true on Yes.
  bool confirmFloorAlignmentRemove();
  int getXYOffsetRange() const { return xyOffsetRange; }

 signals:
  void startFloorSensorsProcess();
  void removeFloorAlignmentConfirmed();

 public slots:
  void showPointCloudSelectionList(bool status);
  bool xIsLocked() const;
  bool yIsLocked() const;
  bool zIsLocked() const;
  bool rollIsLocked() const;
  bool pitchIsLocked() const;
  bool yawIsLocked() const;
  void lockXValue(bool checked);
  void lockYValue(bool checked);
  void lockZValue(bool checked);
  void lockYawValue(bool checked);
  void lockPitchValue(bool checked);
  void lockRollValue(bool checked);

 private slots:
  void updateTranslateStepSize(int index);
  void updateRotationStepSize(int index);
  void setLockIcon(QToolButton* icon, bool checked);

 private:
  void configureUi();
  void connectManualAdjustmentButtons();
  void loadSettings();
  void saveSettings();
  // Sets the lock and the controls of one axis; `guarded` axes ask before a floor-aligned sensor loses them.
  void applyLock(QToolButton* lock, QWidget* value, QWidget* dec, QWidget* inc, bool checked, bool guarded);
  void releaseFloorLocks();

  bool adjustingFloorAlignedSensor = false;
  ListWidgetView* referenceListView = nullptr;
  ListWidgetView* secondaryListView = nullptr;
  Ui_CalibrationWidget* ui = nullptr;
  QSvgWidget* reload = nullptr;
  AdaptiveSensorBar* floorAlignedBar = nullptr;
  AdaptiveSensorBar* calibratedConnectedBar = nullptr;
  AdaptiveSensorBar* uncalibratedBar = nullptr;
  AdaptiveSensorBar* calibratedUnconnectedBar = nullptr;
  Ui_manual_adjustment_widget* manualUi = nullptr;
  QWidget* manualContainer = nullptr;
  AutoFloorZRangeAdjustment* zRange = nullptr;
  int xyOffsetRange = 500;
};
