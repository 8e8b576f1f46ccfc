/*
 * Computes what a ray from a sensor meets in a room with a box moving through it. For a given
 * time, cast places the box, intersects it with the ray, then adds the point where the ray leaves
 * the room. The hits come out nearest first, and pick relies on that order to choose one return.
 * Nothing is stored between calls, so the same ray and time give the same hits.
 */
#include "tools/fake_sensor/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scanora {
namespace fake {

constexpr double Scene::kRoomMin[3];
constexpr double Scene::kRoomMax[3];
constexpr double Scene::kBoxHalf[3];

double Scene::boxCentreX(double t) {
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  // At t = 2 the sine is 1 and the centre is at x = 5; at t = 6 it is at x = -5.
  return kBoxTravel * std::sin(kTwoPi * t / kBoxPeriod);
}

void Scene::boxBounds(double t, double lo[3], double hi[3]) {
  const double c[3] = {boxCentreX(t), kBoxCentreY, kBoxCentreZ};
  for (int i = 0; i < 3; ++i) {
    lo[i] = c[i] - kBoxHalf[i];
    hi[i] = c[i] + kBoxHalf[i];
  }
}

std::vector<Hit> Scene::cast(const std::array<double, 3>& d, double t) { return cast({0.0, 0.0, 0.0}, d, t); }

std::vector<Hit> Scene::cast(const std::array<double, 3>& o, const std::array<double, 3>& d, double t) {
  std::vector<Hit> hits;
  // Box: slab intersection.
  double lo[3], hi[3];
  boxBounds(t, lo, hi);
  double tmin = 0.0, tmax = std::numeric_limits<double>::infinity();
  bool miss = false;
  for (int i = 0; i < 3 && !miss; ++i) {
    // A ray parallel to this pair of faces can't be divided by d[i]; it misses unless it starts
    // between them.
    if (std::fabs(d[i]) < 1e-15) {
      if (o[i] < lo[i] || o[i] > hi[i]) miss = true;
      continue;
    }
    double a = (lo[i] - o[i]) / d[i], b = (hi[i] - o[i]) / d[i];
    if (a > b) std::swap(a, b);
    // From the origin along +y at t = 0, the y faces give 2.5 and 3.5; x and z are parallel and
    // inside, so the box is crossed from 2.5 to 3.5 m.
    tmin = std::max(tmin, a);
    tmax = std::min(tmax, b);
    if (tmin > tmax) miss = true;
  }
  // tmin stays 0 when the ray starts inside the box, and then no box hit is reported.
  if (!miss && tmin > 0.0) {
    hits.push_back({tmin, kBoxEntryIntensity});
    hits.push_back({tmax, kBoxExitIntensity});
  }
  // Room: leave the box of the walls.
  double exit = std::numeric_limits<double>::infinity();
  int axis = 0;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-15) continue;
    // For a start inside the room, the faced wall on each axis lies ahead, and the nearest of them
    // is where the ray leaves.
    const double s = ((d[i] > 0 ? kRoomMax[i] : kRoomMin[i]) - o[i]) / d[i];
    if (s < exit) exit = s, axis = i;
  }
  std::uint8_t intensity = kWallIntensity;
  if (axis == 2) intensity = d[2] > 0 ? kCeilingIntensity : kFloorIntensity;
  hits.push_back({exit, intensity});
  return hits;
}

Hit Scene::pick(const std::vector<Hit>& hits, unsigned which) {
  if (which == 1) return hits.front();
  if (which == 2) return hits.back();
  // Needs at least one hit, which cast provides through the room. On a box crossing, the exit
  // (150) beats entry (30) and wall (90).
  Hit best = hits.front();
  for (const auto& h : hits)
    if (h.intensity > best.intensity) best = h;
  return best;
}

}  // namespace fake
}  // namespace scanora
