#pragma once
// The checks a zone configuration from a client passes before it reaches a detector (private to the alert
// server library; the alert page mends the zone files it opens as the host mends its own). Both throw with the reason: std::invalid_argument "Invalid settings received. <reason>"
// when the validator refuses the document, std::runtime_error when the zone library does.
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace vigil {

// Renames a legacy "ZoneDetector2D" child of the "Settings" node to "ZoneDetector" (appended last) and sets
// its "version" to the zone library's current one. Nothing happens without that child.
void migrateLegacyDetector(boost::property_tree::ptree& settingsNode);

// Refuses a document in which an object names a member twice (std::invalid_argument naming the object and
// the member): the checks and the loader would read the first, the conversion between the forms keeps one of
// them. The entries of the topic form ("Zone", "Point"...) repeat.
void requireMembersNamedOnce(const boost::property_tree::ptree& document);

// An external document (JSON API): validator, conversion in place, the zone library's own check. Returns the
// internal tree.
SettingsManager checkExternalSettings(boost::property_tree::ptree& document, unsigned int fields);

// An internal tree ("ZoneTopic"): a member named twice is refused; a legacy "ZoneDetector2D" is renamed (with the current version) in
// `settings`; an entry of the internal form where the conversion does not take it (inside an unknown object,
// a "Zone" beside the fields, an "ExclusionZone" in a field) is refused; a converted copy passes the validator
// and `settings` the zone library's check.
void checkInternalSettings(SettingsManager& settings, unsigned int fields);

// The sensor model's limit on an internal tree: at most its exclusion zones. Throws std::invalid_argument
// "Invalid settings received. <reason>".
void checkModelLimits(const SettingsManager& settings, const filter::detection::ZoneDetectorSettings& limits);

// What a start does with a settings file (external document, a legacy detector already migrated) that an earlier
// version saved and today's checks refuse; an upload is never mended. Each change is one sentence for the log,
// naming the value and what was done with it:
// - of entries whose "index" reads as one number ("1" and "01", "0" and "-0"), evaluation fields or zones of one
//   field, the last stays and the earlier ones are set aside: the zone library fills a slot with the last one,
//   so the zones run as an earlier version ran them;
// - a finite value single precision cannot hold ("1e39", "3.5e38") is clamped to the largest single precision
//   number of its sign (a height, a point, a corner, a radius); a rectangle's rotation is replaced by the angle
//   in [-180, 180] that turns the rectangle as that rotation did; a height beyond double precision ("1e400"),
//   which the load read as its default, is replaced by that default; a member named twice is mended each time;
// - exclusion zones beyond the model's room are set aside, the first ones kept (fewer exclusions: points are
//   reported, never hidden).
// Every list the checks read is mended: a member named twice (a field's second "Zones", a second
// "EvaluationFields", "ExclusionZones", "ZoneDetector" or "Settings"), which the validator reads each time and the
// load skips, is mended as the first one, its log lines naming it (` ("Zones" list 2)`); the model's room is that of
// the list the load reads. Everything else is left to the checks that follow.
std::vector<std::string> mendSavedSettings(boost::property_tree::ptree& document,
                                           const filter::detection::ZoneDetectorSettings& limits);

}  // namespace vigil
}  // namespace solvane
