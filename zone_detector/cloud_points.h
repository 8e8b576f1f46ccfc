#pragma once
// How detection reaches the points of a cloud and their coordinates.
//
// CloudPoints<Cloud>::range(cloud) gives [first, last) over the points in storage order: the `points` vector
// of a PCL cloud, the Cart<float> column of a flux cloud, or the elements of a container. Other clouds
// specialise CloudPoints.
// pointX/Y/Z read a point's coordinates from members x, y, z or from accessors x(), y(), z().
#include <type_traits>
#include <utility>
#include <vector>

#include "flux/fields.h"

namespace solvane {
namespace filter {
namespace detection {

template <typename CloudT, typename = void>
struct CloudPoints {
  static auto range(const CloudT& cloud) { return std::make_pair(cloud.begin(), cloud.end()); }
};

template <typename CloudT>
struct CloudPoints<CloudT, std::void_t<decltype(std::declval<const CloudT&>().points.data())>> {
  static auto range(const CloudT& cloud) {
    const auto* first = cloud.points.data();
    return std::make_pair(first, first + cloud.points.size());
  }
};

// flux clouds: their Cartesian column.
template <typename CloudT>
struct CloudPoints<CloudT, std::void_t<decltype(std::declval<const CloudT&>()
                                                    .template column<flux::Cart<float, flux::Default>>()
                                                    .data())>> {
  static auto range(const CloudT& cloud) {
    const auto& column = cloud.template column<flux::Cart<float, flux::Default>>();
    const auto* first = column.data();
    return std::make_pair(first, first + column.size());
  }
};

namespace cloud_points_detail {
template <typename P, typename = void>
struct HasMemberX : std::false_type {};
template <typename P>
struct HasMemberX<P, std::void_t<decltype(std::declval<const P&>().x + 0.0f)>> : std::true_type {};
}  // namespace cloud_points_detail

template <typename P>
inline float pointX(const P& p) {
  if constexpr (cloud_points_detail::HasMemberX<P>::value) return p.x; else return p.x();
}
template <typename P>
inline float pointY(const P& p) {
  if constexpr (cloud_points_detail::HasMemberX<P>::value) return p.y; else return p.y();
}
template <typename P>
inline float pointZ(const P& p) {
  if constexpr (cloud_points_detail::HasMemberX<P>::value) return p.z; else return p.z();
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
