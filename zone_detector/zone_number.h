#pragma once
// The numbers of a zone's node (coordinates, heights, angles, radius, rotation) as the zone library holds them:
// read as the settings read numbers, within single precision.
#include <string>

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

// True when single precision holds the value: it rounds to a finite float (NaN included), false for the
// infinities and for finite values of a larger magnitude ("1e39", 3.5e38).
bool fitsSinglePrecision(double value);

// The number at `key` below the current node; std::runtime_error naming the key and its text when single
// precision cannot hold it. Errors of the settings library's read (a missing key, a text that is no number) pass.
double zoneNumber(const SettingsManager& settings, const std::string& key);
// The same with `fallback` for a missing key or a text that is no number.
double zoneNumber(const SettingsManager& settings, const std::string& key, double fallback);

// The same rounded to single precision, for values the zone library saves in it (a polygon's points, heights):
// what is served is what runs.
float zoneFloat(const SettingsManager& settings, const std::string& key);
float zoneFloat(const SettingsManager& settings, const std::string& key, double fallback);

}  // namespace detection
}  // namespace filter
}  // namespace solvane
