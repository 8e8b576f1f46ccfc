/*
 * Builds the calibration page: the sensor bars, the two point lists and the manual panel for x, y,
 * z, roll, pitch and yaw. The constructor creates the widgets, connects the manual controls and
 * loads the settings, and only then lets configureUi lay them out, since that step uses both the
 * widgets and the loaded range. Each lock button's toggled signal ends in applyLock, which keeps
 * icon, value box and step buttons in agreement and asks first when a floor-aligned axis is to be
 * unlocked. Point pairs are picked in the reference list first, then in the secondary one.
 */
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSvgWidget>
#include <QVBoxLayout>

#include "components/sensor/sensor_types.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/global_settings_dialog.h"
#include "plugins/multi_lidar_calibrator/page/auto_floor_z_range_adjustment.h"
#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "ui_calibration_widget.h"
#include "ui_manual_adjustment_widget.h"

const QString CalibrationWidget::SETTINGS_FILE = QStringLiteral("solvane.scanora.calibration");

namespace {
// The same entry that saveSettings writes as a group and a key, which QSettings joins with a
// slash. Both spellings must change together, or the saved value is no longer found.
const char kOffsetKey[] = "calibration/calibration_xy_offset_range";
}

CalibrationWidget::CalibrationWidget(QWidget* parent) : QWidget(parent) {
  initCalibratorResources();
  ui = new Ui_CalibrationWidget;
  ui->setupUi(this);
  manualContainer = new QWidget(this);
  manualContainer->setObjectName(QStringLiteral("manual_adjustment_container"));
  manualContainer->setAutoFillBackground(true);
  manualUi = new Ui_manual_adjustment_widget;
  manualUi->setupUi(manualContainer);
  manualContainer->setStyleSheet(qApp->styleSheet());
  zRange = new AutoFloorZRangeAdjustment(this);
  reload = new QSvgWidget(QStringLiteral(":/images/reload.svg"), this);
  reload->setObjectName(QStringLiteral("reload_indicator"));
  reload->setFixedSize(28, 28);
  reload->hide();
  // The combo box takes ownership of the view it is given.
  manualUi->translate_step_size_combo_box->setView(new QListView());
  manualUi->rotation_step_size_combo_box->setView(new QListView());
  referenceListView = new ListWidgetView();
  secondaryListView = new ListWidgetView();
  // The page owns the two list objects, while configureUi places only their list frames in the
  // layout.
  referenceListView->setParent(this);
  secondaryListView->setParent(this);
  connect(ui->align_sensors, &QPushButton::clicked, this, [this] { showPointCloudSelectionList(true); });
  connectManualAdjustmentButtons();
  // Must come before configureUi, which bounds the x and y boxes by the loaded range.
  loadSettings();
  configureUi();
  ui->calibration_header->hide();
  ui->floor_alignment_field->setCheckable(true);
  ui->calibration_field->setCheckable(true);
  referenceListView->setListVisibility(false);
  secondaryListView->setListVisibility(false);
  ui->align_sensors->hide();
  // What comes and goes with the workflow's steps keeps its place, so that no control moves or takes another's
  // place under the pointer: the step tabs above the tool column (shown once a folder is open) and every button
  // of the column (floor alignment hides New, Open and Save; a refinement hides the play button).
  for (QWidget* w : {static_cast<QWidget*>(ui->calibration_header), static_cast<QWidget*>(ui->enable_world_transform),
                     static_cast<QWidget*>(ui->calibration_play_toolButton), static_cast<QWidget*>(ui->new_dir_toolButton),
                     static_cast<QWidget*>(ui->open_toolButton), static_cast<QWidget*>(ui->save_toolButton),
                     static_cast<QWidget*>(ui->remove_sensor_toolButton),
                     static_cast<QWidget*>(ui->fusedPCL_coloring_toolButton)}) {
    // sizePolicy() returns a copy, so the changed policy has to be set back.
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  // The point-pair hand-over: the reference list done, the secondary list picks.
  connect(referenceListView, &ListWidgetView::requiredPointAreaSelectionCompleted, this, [this] {
    referenceListView->setEnable(false);
    secondaryListView->setEnable(true);
    // Without this, the points picked for the secondary list would still reach the reference list
    // as well.
    disconnect(SensorTypes::getInstance(), &SensorTypes::notifyPointCloudSelection, referenceListView,
               &ListWidgetView::pointCloudAreaSelected);
    secondaryListView->pointCloudSelectionMode();
  });
}

CalibrationWidget::~CalibrationWidget() {
  saveSettings();
  // The form objects hold only pointers. The widgets themselves are children of the page and are
  // deleted after this body has run.
  delete ui;
  delete manualUi;
}

// Runs once, from the constructor. Adding a widget to a layout also makes it a child of the widget
// that the layout manages, so the manual panel, the z range and the list frames end up under the
// scroll area's contents.
void CalibrationWidget::configureUi() {
  QWidget* contents = ui->scrollAreaWidgetContents;
  floorAlignedBar = new AdaptiveSensorBar(contents, 10, 8, 5);
  floorAlignedBar->setObjectName(QStringLiteral("floor_aligned_sensor_bar"));
  calibratedConnectedBar = new AdaptiveSensorBar(contents, 10, 8, 5);
  calibratedConnectedBar->setObjectName(QStringLiteral("calibrated_connected_sensor_bar"));
  uncalibratedBar = new AdaptiveSensorBar(contents, 10, 8, 5);
  uncalibratedBar->setObjectName(QStringLiteral("uncalibrated_sensor_bar"));
  calibratedUnconnectedBar = new AdaptiveSensorBar(contents, 10, 8, 5);
  calibratedUnconnectedBar->setObjectName(QStringLiteral("calibrated_unconnected_sensor_bar"));

  auto* column = new QVBoxLayout(contents);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  // The sensor bars take the column's width and wrap their buttons into rows within it.
  for (QWidget* w : {static_cast<QWidget*>(floorAlignedBar), static_cast<QWidget*>(calibratedConnectedBar),
                     static_cast<QWidget*>(uncalibratedBar), static_cast<QWidget*>(calibratedUnconnectedBar)})
    column->addWidget(w, 1, Qt::AlignTop);
  column->addWidget(zRange, 1, Qt::AlignLeft | Qt::AlignTop);

  auto* lists = new QHBoxLayout();
  lists->setSpacing(0);
  auto* spacer = new QWidget(contents);
  spacer->setFixedWidth(25);
  spacer->setStyleSheet(QStringLiteral("QWidget {background-color:transparent;}"));
  lists->addWidget(spacer);
  lists->addWidget(referenceListView->getListFrame(), 0, Qt::AlignLeft | Qt::AlignTop);
  lists->addWidget(secondaryListView->getListFrame(), 0, Qt::AlignLeft | Qt::AlignTop);
  lists->addStretch();
  // Spare height is shared by stretch factor: this row, the manual row and the gaps after them
  // weigh 6 each, a sensor bar only 1.
  column->addLayout(lists, 6);
  column->addStretch(6);
  auto* manualRow = new QHBoxLayout();
  manualRow->addWidget(manualContainer, 0, Qt::AlignLeft | Qt::AlignTop);
  column->addLayout(manualRow, 6);
  column->addStretch(6);
  zRange->hide();
  floorAlignedBar->hide();

  // Relies on the form having given the bar a layout. The indicator was hidden explicitly, so it
  // stays hidden when it is moved here.
  ui->instrctions_bar->layout()->addWidget(reload);
  ui->main_layout->setColumnStretch(0, 1);
  // A spin box clamps to its range: with a limit of 500, setting x to 620 shows 500, and -620
  // shows -500.
  manualUi->x_value->setRange(-xyOffsetRange, xyOffsetRange);
  manualUi->y_value->setRange(-xyOffsetRange, xyOffsetRange);
  for (QToolButton* lock : {manualUi->z_lock_icon, manualUi->pitch_lock_icon, manualUi->roll_lock_icon}) {
    setLockIcon(lock, false);
    lock->setIconSize(QSize(18, 18));
  }
}

void CalibrationWidget::connectManualAdjustmentButtons() {
  auto* m = manualUi;
  connect(m->translate_step_size_combo_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CalibrationWidget::updateTranslateStepSize);
  connect(m->rotation_step_size_combo_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CalibrationWidget::updateRotationStepSize);
  // toggled rather than clicked, so that a lock changed by code runs the same slots as one changed
  // by the user.
  connect(m->x_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockXValue);
  connect(m->y_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockYValue);
  connect(m->z_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockZValue);
  connect(m->yaw_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockYawValue);
  connect(m->pitch_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockPitchValue);
  connect(m->roll_lock_icon, &QToolButton::toggled, this, &CalibrationWidget::lockRollValue);
  // This table and boxes below are matched by index and must keep the same order: entry 3, for
  // example, joins dec_yaw and inc_yaw to yaw_value.
  const std::pair<QToolButton*, QToolButton*> steps[] = {{m->dec_x, m->inc_x},     {m->dec_y, m->inc_y},
                                                         {m->dec_z, m->inc_z},     {m->dec_yaw, m->inc_yaw},
                                                         {m->dec_pitch, m->inc_pitch}, {m->dec_roll, m->inc_roll}};
  CustomSpinBox* boxes[] = {m->x_value, m->y_value, m->z_value, m->yaw_value, m->pitch_value, m->roll_value};
  for (int i = 0; i < 6; ++i) {
    // Stepping uses the box's single step, so the buttons follow the step size chosen in the combo
    // boxes and stop at the box's range.
    connect(steps[i].first, &QToolButton::released, boxes[i], &QAbstractSpinBox::stepDown);
    connect(steps[i].second, &QToolButton::released, boxes[i], &QAbstractSpinBox::stepUp);
  }
}

// Keeps the range within 1 to 5000. A missing or unreadable entry gives 500, and 9000 becomes
// 5000, but 0 or -20 goes back to 500 rather than up to 1.
void CalibrationWidget::loadSettings() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  bool ok = false;
  int value = settings.value(kOffsetKey, 500).toInt(&ok);
  if (!ok) value = 500;
  if (value > 5000) value = 5000;
  if (value < 1) value = 500;
  xyOffsetRange = value;
}

void CalibrationWidget::saveSettings() {
  // Must be opened with the same arguments as in loadSettings, or the value would go to a
  // different place from where it is read.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  settings.beginGroup(QStringLiteral("calibration"));
  settings.setValue(QStringLiteral("calibration_xy_offset_range"), xyOffsetRange);
  settings.endGroup();
}

// The boxes are set one by one, and each that changes emits its own valueChanged, so a listener
// can see a mix of old and new values in between. A locked box takes its value too, because
// disabling stops the user's input and not setValue.
void CalibrationWidget::setManualCalibrationValues(float x, float y, float z, float roll, float pitch, float yaw) {
  manualUi->x_value->setValue(double(x));
  manualUi->y_value->setValue(double(y));
  manualUi->z_value->setValue(double(z));
  manualUi->roll_value->setValue(double(roll));
  manualUi->pitch_value->setValue(double(pitch));
  manualUi->yaw_value->setValue(double(yaw));
}

void CalibrationWidget::setManualCalibrationToDefaults() { setManualCalibrationValues(0, 0, 0, 0, 0, 0); }

// Index 0 gives 1.0 and index 1 gives 0.01. For another index, such as the -1 of a combo box
// without a selection, 0.0 serves as a marker and the boxes keep their step.
void CalibrationWidget::updateTranslateStepSize(int index) {
  double step = index == 0 ? 1.0 : index == 1 ? 0.01 : 0.0;
  if (step == 0.0) return;
  for (QDoubleSpinBox* b : {static_cast<QDoubleSpinBox*>(manualUi->x_value), static_cast<QDoubleSpinBox*>(manualUi->y_value),
                            static_cast<QDoubleSpinBox*>(manualUi->z_value)})
    b->setSingleStep(step);
}

// Works like updateTranslateStepSize, but index 1 means 0.1 here.
void CalibrationWidget::updateRotationStepSize(int index) {
  double step = index == 0 ? 1.0 : index == 1 ? 0.1 : 0.0;
  if (step == 0.0) return;
  for (QDoubleSpinBox* b : {static_cast<QDoubleSpinBox*>(manualUi->roll_value),
                            static_cast<QDoubleSpinBox*>(manualUi->pitch_value),
                            static_cast<QDoubleSpinBox*>(manualUi->yaw_value)})
    b->setSingleStep(step);
}

// The theme is read at each call, and both themes use the same file names in different folders.
void CalibrationWidget::setLockIcon(QToolButton* icon, bool checked) {
  const bool day = GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn();
  const QString name = checked ? QStringLiteral("lock_icon.svg") : QStringLiteral("unlock_icon.svg");
  icon->setIcon(QIcon(day ? QStringLiteral(":/images/day_light_mode_on/") + name : QStringLiteral(":/images/") + name));
  // If this changes the state, toggled calls the lock's slot, which comes back here with the same
  // value. setChecked then has nothing to change, and the recursion ends after one round.
  icon->setChecked(checked);
}

// The button's checked state is where a lock is stored; these queries read it directly.
bool CalibrationWidget::xIsLocked() const { return manualUi->x_lock_icon->isChecked(); }
bool CalibrationWidget::yIsLocked() const { return manualUi->y_lock_icon->isChecked(); }
bool CalibrationWidget::zIsLocked() const { return manualUi->z_lock_icon->isChecked(); }
bool CalibrationWidget::rollIsLocked() const { return manualUi->roll_lock_icon->isChecked(); }
bool CalibrationWidget::pitchIsLocked() const { return manualUi->pitch_lock_icon->isChecked(); }
bool CalibrationWidget::yawIsLocked() const { return manualUi->yaw_lock_icon->isChecked(); }

// guarded marks the axes that a floor alignment fixes: z, pitch and roll. The question comes up
// only when such an axis is unlocked while adjustingFloorAlignedSensor is set; locking goes
// straight through.
void CalibrationWidget::applyLock(QToolButton* lock, QWidget* value, QWidget* dec, QWidget* inc, bool checked,
                                  bool guarded) {
  if (guarded && adjustingFloorAlignedSensor && !checked) {
    if (confirmFloorAlignmentRemove()) {
      emit removeFloorAlignmentConfirmed();
      // Has to be cleared before the locks are released: unchecking the other two buttons calls
      // their guarded slots, which would ask the same question again while the flag is set. The
      // signal above goes out with the flag still set.
      adjustingFloorAlignedSensor = false;
      releaseFloorLocks();
    } else {
      // The click has already unchecked the button. It is checked again with its signals blocked,
      // so that the refused unlock does not send toggled(true) to the lock's slot.
      const QSignalBlocker block(lock);
      setLockIcon(lock, true);
      value->setEnabled(false);
      dec->setEnabled(false);
      inc->setEnabled(false);
    }
    return;
  }
  setLockIcon(lock, checked);
  value->setEnabled(!checked);
  dec->setEnabled(!checked);
  inc->setEnabled(!checked);
}

// Opens all three axes at once, since the floor alignment holds them together. Passing false for
// guarded skips the question, which the user has already answered.
void CalibrationWidget::releaseFloorLocks() {
  auto* m = manualUi;
  applyLock(m->z_lock_icon, m->z_value, m->dec_z, m->inc_z, false, false);
  applyLock(m->pitch_lock_icon, m->pitch_value, m->dec_pitch, m->inc_pitch, false, false);
  applyLock(m->roll_lock_icon, m->roll_value, m->dec_roll, m->inc_roll, false, false);
}

// x, y and yaw are not fixed by a floor alignment, so their locks open without a question.
void CalibrationWidget::lockXValue(bool checked) {
  applyLock(manualUi->x_lock_icon, manualUi->x_value, manualUi->dec_x, manualUi->inc_x, checked, false);
}
void CalibrationWidget::lockYValue(bool checked) {
  applyLock(manualUi->y_lock_icon, manualUi->y_value, manualUi->dec_y, manualUi->inc_y, checked, false);
}
void CalibrationWidget::lockYawValue(bool checked) {
  applyLock(manualUi->yaw_lock_icon, manualUi->yaw_value, manualUi->dec_yaw, manualUi->inc_yaw, checked, false);
}
// For z, pitch and roll the last argument is true, so unlocking may end with the lock still closed
// if the user declines.
void CalibrationWidget::lockZValue(bool checked) {
  applyLock(manualUi->z_lock_icon, manualUi->z_value, manualUi->dec_z, manualUi->inc_z, checked, true);
}
void CalibrationWidget::lockPitchValue(bool checked) {
  applyLock(manualUi->pitch_lock_icon, manualUi->pitch_value, manualUi->dec_pitch, manualUi->inc_pitch, checked, true);
}
void CalibrationWidget::lockRollValue(bool checked) {
  applyLock(manualUi->roll_lock_icon, manualUi->roll_value, manualUi->dec_roll, manualUi->inc_roll, checked, true);
}

// Locking never reaches the question in applyLock, so true can also be passed while a
// floor-aligned sensor is being adjusted.
void CalibrationWidget::lockZPitchRollControls(bool checked) {
  lockZValue(checked);
  lockPitchValue(checked);
  lockRollValue(checked);
}

// Blocks until the box is answered. The buttons are custom ones, so the result is found by
// comparing pointers; anything but Yes, including Escape, counts as a refusal and keeps the
// constraint.
bool CalibrationWidget::confirmFloorAlignmentRemove() {
  QMessageBox box(QMessageBox::Warning, tr("Remove Floor Alignment"),
                  tr("This sensor has been aligned with the floor and \nis constrained in this dimension. Would you "
                     "like \nto remove the floor alignment constraint and \nunlock the pitch, roll, and z axes?"),
                  QMessageBox::NoButton, nullptr);
  box.addButton(tr("No"), QMessageBox::NoRole);
  QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::YesRole);
  box.exec();
  return box.clickedButton() == yes;
}

void CalibrationWidget::showPointCloudSelectionList(bool status) {
  referenceListView->setListVisibility(status);
  // The reference list picks first, and the secondary list stays disabled until
  // requiredPointAreaSelectionCompleted triggers the hand-over connected in the constructor.
  referenceListView->pointCloudSelectionMode();
  secondaryListView->setListVisibility(status);
  referenceListView->setEnable(true);
  secondaryListView->setEnable(false);
  ui->initial_align_button->show();
  // Shown but disabled at the start of a round, when no point pairs have been picked yet.
  ui->initial_align_button->setEnabled(false);
  ui->initial_align_cancel->show();
  // Sent last, so a directly connected slot finds the lists and buttons already prepared.
  emit startFloorSensorsProcess();
}
