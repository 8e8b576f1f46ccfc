/*
 * Turns a step count into one setValue() call: with singleStep() 0.5, stepBy(-2) takes 3.0 to 2.0.
 */
#include "plugins/multi_lidar_calibrator/page/custom_spin_box.h"

void CustomSpinBox::stepBy(int steps) {
  if (steps == 0) return;
  setValue(value() + singleStep() * steps);
}
