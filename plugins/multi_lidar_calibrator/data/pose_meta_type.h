#pragma once
// solvane::Pose as a Qt meta-type, so poses travel by value through queued signals.
#include <QMetaType>

#include "platform/core/pose.h"

Q_DECLARE_METATYPE(solvane::Pose)

namespace solvane {
namespace calibration {

// Registers the pose under "solvane::Pose" (the signal signatures) and "solvane_Pose". Safe to call often.
void registerPoseMetaType();

}  // namespace calibration
}  // namespace solvane
