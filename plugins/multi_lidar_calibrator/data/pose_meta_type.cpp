/*
 * Makes the pose type known to Qt's run-time type system under two names.
 */
#include "plugins/multi_lidar_calibrator/data/pose_meta_type.h"

namespace solvane {
namespace calibration {

void registerPoseMetaType() {
  qRegisterMetaType<solvane::Pose>();
  qRegisterMetaType<solvane::Pose>("solvane_Pose");
}

}  // namespace calibration
}  // namespace solvane
