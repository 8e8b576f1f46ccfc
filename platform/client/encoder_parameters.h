#pragma once
// Encoder calibration of a sensor: a sine correction of the measured azimuth.
namespace solvane {
namespace client {

struct EncoderParameters {
  double amplitude = 0.0;  // radians
  double phase = 0.0;      // radians
};

}  // namespace client

using client::EncoderParameters;

}  // namespace solvane
