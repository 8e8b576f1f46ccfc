#pragma once
// Poses and vectors between the rampart frame and the viewer's frame: the two differ by an exchange of x and y
// (z is shared), and the rampart side gives orientations as yaw, pitch and roll.
#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace solvane {
namespace calibration {

class RampartScanoraConversions {
 public:
  struct RampartTransform {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;  // radians; (yaw, pitch, roll) as the core's intrinsic yaw-pitch-roll
    float pitch = 0.0f;
    float roll = 0.0f;
  };

  // Translation and unit rotation in the viewer's frame.
  using ScanoraTransform = std::pair<Eigen::Vector3f, Eigen::Quaternionf>;

  static ScanoraTransform convertRampartToScanora(const RampartTransform& t);
  // Angles in degrees, given roll, pitch, yaw.
  static ScanoraTransform convertRampartToScanora(double x, double y, double z, double roll, double pitch,
                                                  double yaw);
  static Eigen::Vector3f convertScanoraVectorToRampart(const Eigen::Vector3f& v);
};

}  // namespace calibration
}  // namespace solvane
