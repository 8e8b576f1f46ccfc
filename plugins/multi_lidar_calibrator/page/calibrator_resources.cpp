/*
 * A function-local static runs the resource registration on the first call only.
 */
#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"

#include <QtGlobal>
#include <QDir>

void initCalibratorResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(multi_lidar_calibrator);
    return true;
  }();
  (void)done;
}
