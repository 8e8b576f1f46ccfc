#pragma once
// A 2-D point on the sensor's ground plane, metres.

namespace solvane {
namespace filter {
namespace detection {

class Point {
 public:
  Point() = default;
  Point(double x, double y) { set(x, y); }

  double x() const { return x_; }
  double y() const { return y_; }
  void set(double x, double y) {
    x_ = x;
    y_ = y;
  }

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
