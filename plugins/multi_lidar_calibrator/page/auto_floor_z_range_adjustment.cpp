/*
 * Starts the cached z limits from the form's values and lets each spin box's valueChanged keep
 * them current.
 */
#include "plugins/multi_lidar_calibrator/page/auto_floor_z_range_adjustment.h"

#include <QApplication>

#include "ui_auto_floor_z_range_adjustment.h"

AutoFloorZRangeAdjustment::AutoFloorZRangeAdjustment(QWidget* parent)
    : QWidget(parent), ui(new Ui_AutoFloorZRangeAdjustment) {
  ui->setupUi(this);
  // valueChanged reports only later edits, so without these reads both limits would stay 0.0 until
  // the user touches a box.
  zMin = ui->z_min_double_spin_box->value();
  zMax = ui->z_max_spin_box->value();
  connect(ui->z_min_double_spin_box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &AutoFloorZRangeAdjustment::updateZminRange);
  connect(ui->z_max_spin_box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &AutoFloorZRangeAdjustment::updateZmaxRange);
  setStyleSheet(qApp->styleSheet());
}

AutoFloorZRangeAdjustment::~AutoFloorZRangeAdjustment() { delete ui; }
