/*
 * Constant tables and packet numbers shared by the driver's contexts; the angle and order tables
 * have one entry for each of 32 slots and must stay aligned slot by slot.
 */
#pragma once
// Beam tables of the UDP Vista sensor family, indexed by firing slot.
#include <array>
#include <cstdint>

namespace solvane {
namespace client {

constexpr std::array<float, 32> vista_vertical_angle = {
    -54.7f, -31.f, -9.f,  3.f,  -51.5f, -28.f, -7.5f, 4.5f, -49.f, -25.f, -6.f,  6.f,  -46.f, -22.f, -4.5f, 7.5f,
    -43.f,  -18.5f, -3.f, 9.f,  -40.f,  -15.f, -1.5f, 11.f, -37.f, -12.f, 0.f,   13.f, -34.f, -10.5f, 1.5f, 15.f};

constexpr std::array<float, 32> cupola_v1_vertical_angle = {
    -2.487f,  -25.174f, -47.201f, -68.819f, -5.596f,  -27.811f, -49.999f, -71.525f,
    -8.591f,  -30.429f, -52.798f, -74.274f, -11.494f, -33.191f, -55.596f, -77.074f,
    -14.324f, -36.008f, -58.26f,  -79.938f, -17.096f, -38.808f, -60.87f,  -82.884f,
    -19.824f, -41.603f, -63.498f, -85.933f, -22.513f, -44.404f, -66.144f, -89.105f};

// The v1 angles with the second and third entry of every four swapped, as firing_order_v2 does to
// firing_order.
constexpr std::array<float, 32> cupola_v2_vertical_angle = {
    -2.487f,  -47.201f, -25.174f, -68.819f, -5.596f,  -49.999f, -27.811f, -71.525f,
    -8.591f,  -52.798f, -30.429f, -74.274f, -11.494f, -55.596f, -33.191f, -77.074f,
    -14.324f, -58.26f,  -36.008f, -79.938f, -17.096f, -60.87f,  -38.808f, -82.884f,
    -19.824f, -63.498f, -41.603f, -85.933f, -22.513f, -66.144f, -44.404f, -89.105f};

// Entry i is 8 * (i % 4) + i / 4, so slot 5 gives 9. That is the slot's rank by angle, counted
// from the lowest in vista_vertical_angle and from the highest in cupola_v1_vertical_angle.
constexpr std::array<std::uint16_t, 32> firing_order = {0, 8,  16, 24, 1, 9,  17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                                        4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};

constexpr std::array<std::uint16_t, 32> firing_order_v2 = {0, 16, 8,  24, 1, 17, 9,  25, 2, 18, 10, 26, 3, 19, 11, 27,
                                                           4, 20, 12, 28, 5, 21, 13, 29, 6, 22, 14, 30, 7, 23, 15, 31};

// Packet geometry.
constexpr std::size_t kPointPacketSize = 1212;
// Shorter device-info datagrams are dropped, longer ones cut to this size.
constexpr std::size_t kDeviceInfoPacketSize = 1206;
constexpr int kPointDataPort = 2368;
constexpr int kDeviceInfoPort = 2369;
// The discovery's run() spells this number out itself, so change both together.
constexpr int kDiscoveryAnswerPort = 20542;
// Byte 159 of a device-info packet from one of the maker's own sensors.
constexpr unsigned char kMakerIdentity = 0x56;

}  // namespace client
}  // namespace solvane
