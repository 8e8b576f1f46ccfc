#pragma once
// The scene the fake sensor scans: a closed room with a glass box sliding across the floor.
// Room coordinates: x forward, y left, z up (metres); a sensor sits at the origin unless placed elsewhere.
#include <array>
#include <cstdint>
#include <vector>

namespace scanora {
namespace fake {

struct Hit {
  double range;             // metres along the ray
  std::uint8_t intensity;   // reflectivity of the surface
};

class Scene {
 public:
  // Room: x in [-10, 10], y in [-8, 8], floor z = -1.5, ceiling z = 2.5.
  static constexpr double kRoomMin[3] = {-10.0, -8.0, -1.5};
  static constexpr double kRoomMax[3] = {10.0, 8.0, 2.5};
  // Box: 1 m x 1 m x 1.5 m standing on the floor, centred on y = 3; its centre slides along x.
  static constexpr double kBoxHalf[3] = {0.5, 0.5, 0.75};
  static constexpr double kBoxCentreY = 3.0;
  static constexpr double kBoxCentreZ = -0.75;
  static constexpr double kBoxTravel = 5.0;    // metres each side of x = 0
  static constexpr double kBoxPeriod = 8.0;    // seconds for one back-and-forth

  static constexpr std::uint8_t kWallIntensity = 90;
  static constexpr std::uint8_t kFloorIntensity = 40;
  static constexpr std::uint8_t kCeilingIntensity = 60;
  static constexpr std::uint8_t kBoxEntryIntensity = 30;   // glass front: weak
  static constexpr std::uint8_t kBoxExitIntensity = 150;   // coated back: strong

  // Box centre x at scene time t (seconds).
  static double boxCentreX(double t);
  static void boxBounds(double t, double lo[3], double hi[3]);

  // Surfaces along the ray from the origin in unit direction d, nearest first: the box's entry and exit
  // when the ray crosses the box, then the room.
  static std::vector<Hit> cast(const std::array<double, 3>& d, double t);
  // The same for a ray starting at `origin` (inside the room).
  static std::vector<Hit> cast(const std::array<double, 3>& origin, const std::array<double, 3>& d, double t);
  // 0: strongest (the first of equals), 1: first, 2: last.
  static Hit pick(const std::vector<Hit>& hits, unsigned which);
};

}  // namespace fake
}  // namespace scanora
