#pragma once
// Message-board keys the decoding pipelines listen on, and the value type under each. A key is
// MessageBoard::keyExpr(prefix, pipeline id); the three return pipelines of a sensor S listen under
// S + "_max", S + "_first" and S + "_last", its single-return pipeline under S.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "flux/cloud.h"
#include "platform/client/encoder_parameters.h"
#include "platform/client/sensor_client.h"

namespace solvane {
namespace client {
namespace board {

// std::vector<float>: laser vertical angles in degrees, by laser id.
constexpr const char* kLidarAngles = "LidarAngles";
// EncoderParameters: encoder correction.
constexpr const char* kLidarEncoderParams = "LidarEncoderParams";
// std::uint64_t: encoder ticks per revolution.
constexpr const char* kLidarEncoderTicks = "LidarEncoderTicks";
// PointcloudConverterFunction: a driver parser's converter, under the sensor name.
constexpr const char* kPointcloudConverter = "PointcloudConverter";

using LidarAnglesValue = std::vector<float>;
using LidarEncoderParamsValue = EncoderParameters;
using LidarEncoderTicksValue = std::uint64_t;
// Takes one raw packet; returns a cloud when a frame is complete, else null.
using PointcloudConverterFunction =
    std::function<std::unique_ptr<flux::CloudXYZFjordI>(std::shared_ptr<const std::vector<char>>)>;

}  // namespace board
}  // namespace client
}  // namespace solvane
