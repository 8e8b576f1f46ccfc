/*
 * Carries zone pins as text from one settings tree to another, keyed by field index and zone
 * index. read() and write() share one walk over the detector's fields and zones, while check()
 * tests the kept texts against a pin count without touching a tree.
 */
#include "alert_server/zone_pins.h"

#include <stdexcept>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace vigil {

using boost::property_tree::ptree;

namespace {

// Gives none when the node is missing or its text is no integer; eachZone() then skips that field
// with its zones, or that zone.
boost::optional<int> indexOf(const ptree& node) {
  auto it = node.find("index");
  if (it == node.not_found()) return boost::none;
  return it->second.get_value_optional<int>();
}

// Calls visit(field index, zone index, zone node) for every zone of the detector node below `root`.
template <typename Tree, typename Visit>
void eachZone(Tree& root, Visit visit) {
  auto detector = root.find("ZoneDetector");
  if (detector == root.not_found()) return;
  for (auto& field : detector->second) {
    if (field.first != "EvaluationField") continue;
    const auto f = indexOf(field.second);
    if (!f) continue;
    for (auto& zone : field.second) {
      if (zone.first != "Zone") continue;
      if (const auto z = indexOf(zone.second)) visit(*f, *z, zone.second);
    }
  }
}

}  // namespace

ZonePins ZonePins::read(const SettingsManager& settings) {
  ZonePins pins;
  eachZone(settings.getCurrentNode(), [&pins](int f, int z, const ptree& zone) {
    auto pin = zone.find("pin");
    if (pin != zone.not_found()) pins.pins_[{f, z}] = pin->second.data();
  });
  return pins;
}

void ZonePins::check(const filter::detection::ZoneDetectorSettings& limits, std::uint32_t outputs) const {
  if (pins_.empty()) return;
  // The table is never allocated, because validate() needs just the pin count.
  HardwareOutputPinMappings table(limits, outputs);
  for (const auto& p : pins_) {
    const std::string& text = p.second;
    std::size_t used = 0;
    int pin = 0;
    try {
      pin = std::stoi(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoi() stops at the first character that is no digit, so the whole text must have been used:
    // "3x" uses 1 of 2 characters and is refused. Empty or overflowing text throws and leaves used
    // at 0.
    if (used == 0 || used != text.size())
      throw std::invalid_argument("Invalid settings received. Output Pin:" + text + " is not a number");
    try {
      table.validate(pin);
    } catch (const std::runtime_error& e) {
      throw std::invalid_argument(std::string("Invalid settings received. ") + e.what());
    }
  }
}

void ZonePins::write(SettingsManager& settings) const {
  if (pins_.empty()) return;
  eachZone(settings.getCurrentNode(), [this](int f, int z, ptree& zone) {
    auto pin = pins_.find({f, z});
    if (pin == pins_.end() || zone.find("pin") != zone.not_found()) return;
    // The "index" exists, as eachZone() visits only zones with a readable one. find() gives an
    // associative iterator, and to_iterator() turns it into the position insert() needs.
    auto index = zone.to_iterator(zone.find("index"));
    zone.insert(std::next(index), ptree::value_type("pin", ptree(pin->second)));
  });
}

}  // namespace vigil
}  // namespace solvane
