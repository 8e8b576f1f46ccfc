#pragma once
// One sensor's zone configuration (evaluation fields, exclusion zones, sensitivity, debounce, trigger level)
// and the per-frame detection on it. Not thread-safe: detection writes the debounce table; users serialise.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/cloud_points.h"
#include "zone_detector/evaluation_field.h"
#include "zone_detector/zone_3d_base.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

struct ZoneDetectorSettings {
  std::uint32_t evaluationFieldCount = 0;
  std::uint32_t zonesPerEvaluationField = 0;
  std::uint32_t maxExclusionZones = 0;
  std::uint32_t fourthValue = 0;  // carried only
};

constexpr int DEFAULT_SENSITIVITY = 10;
extern const std::string TRIGGER_ZONE_ACTIVE_LOW;   // "low"
extern const std::string TRIGGER_ZONE_ACTIVE_HIGH;  // "high"

class ZoneDetector : public LoggedComponent {
 public:
  enum DetectionResult : int { NOT_EVALUATED = -1, CLEAR = 0, VIOLATED = 1 };
  using ResultType = std::vector<DetectionResult>;
  enum TriggerZoneValue { ACTIVE_LOW = 0, ACTIVE_HIGH = 1 };
  using Clock = std::chrono::steady_clock;
  using DebounceEntry = std::pair<DetectionResult, Clock::time_point>;
  using TimeSource = Clock::time_point (*)();
  // A point test: the zone and the point.
  template <typename PointT>
  using PointTest = bool (*)(const std::shared_ptr<const Zone3dBase>&, const PointT&);

  explicit ZoneDetector(const ZoneDetectorSettings& settings);
  ZoneDetector(const std::vector<EvaluationField::Ptr>& fields, const ZoneDetectorSettings& settings);
  ZoneDetector(const ZoneDetector&) = delete;
  // Deep copy of the zones and parameters; keeps this detector's field index, software flag and debounce states.
  ZoneDetector& operator=(const ZoneDetector& other);
  ~ZoneDetector() override;

  // Sizes the field slots and debounce rows to the settings.
  void allocate();
  const ZoneDetectorSettings& getSettings() const { return settings_; }

  // Parameters.
  void setMinPoints(int minPoints) { minPoints_ = minPoints; }
  int getMinPoints() const { return minPoints_; }
  int getMinPointsFromSensitivity(int sensitivity) const;
  int getSensitivityFromMinPoints(int minPoints) const;
  void setDebounceTime(std::chrono::duration<int, std::milli> time) { debounceTime_ = time; }
  std::chrono::duration<int, std::milli> getDebounceTime() const { return debounceTime_; }
  void setTriggerZone(TriggerZoneValue value) { triggerZone_ = value; }
  TriggerZoneValue getTriggerZone() const { return triggerZone_; }
  // Refuses (false, index unchanged) an index at or above the number of evaluation fields.
  bool setEvaluationFieldIndex(unsigned char index);
  unsigned char getEvaluationFieldIndex() const { return evaluationFieldIndex_; }

  // Evaluation fields and zones. Indices out of range give empty pointers or change nothing.
  std::vector<EvaluationField::Ptr>& getEvaluationFieldArray() { return evaluationFields_; }
  const std::vector<EvaluationField::Ptr>& getEvaluationFieldArray() const { return evaluationFields_; }
  void setEvaluationFieldArray(const std::vector<EvaluationField::Ptr>& fields);
  EvaluationField::Ptr getEvaluationField(int field) const;
  Zone3dBase::Ptr getZone(int field, int zone) const;
  void setZone(const Zone3dBase::Ptr& zone, int field, int zoneIndex);
  void setEvaluationField(const EvaluationField::Ptr& field, int index);

  // Exclusion zones, by name.
  const std::vector<Zone3dBase::Ptr>& getExclusionZoneVector() const { return exclusionZones_; }
  void appendExclusionZone(const Zone3dBase::Ptr& zone);
  void updateExclusionZone(const std::string& name, const Zone3dBase::Ptr& zone);
  void eraseExclusionZone(const std::string& name);
  void setExclusionZoneVector(const std::vector<Zone3dBase::Ptr>& zones, bool append);
  bool validateExclusionZoneName(std::string name);
  static bool validateZoneNameLength(const std::string& name);

  // Version of the zone API.
  static std::string currentAPIVersion();
  static bool checkVersion(const std::string& version);
  std::string getVersion() const { return version_; }

  // Settings tree, below the settings object's current node. A load that fails throws and leaves the
  // detector as it was.
  void load(SettingsManager& settings);
  void save(SettingsManager& settings, const std::string& version) const;
  static void validate(std::istream& stream);
  // The same check of a tree already read (from its root), with no limit on the size of its text.
  static void validate(SettingsManager& settings);

  // The same without the process-wide pin hooks, for a thread beside their owner's: the load hands every
  // zone's "pin" back in `pins` (nothing reaches the hooks), the save writes each zone's pin from `pins` (-1 for
  // a zone not listed), and the check of a tree already read (from its root) leaves the pins to the caller.
  using FieldZonePins = std::vector<HardwareSignals::FieldZonePin>;
  void loadReturningPins(SettingsManager& settings, FieldZonePins& pins);
  void saveWithPins(SettingsManager& settings, const std::string& version, const FieldZonePins& pins) const;
  static void validateWithoutPins(SettingsManager& settings);
  static void validateExclusionZone(SettingsManager& settings);

  // One frame: a result per zone slot of the field in use. PointT is deduced from the test when omitted.
  template <typename PointT, typename CloudT, typename TestT>
  ResultType detect(const CloudT& cloud, TestT test) const;
  template <typename CloudT, typename PointT>
  ResultType detect(const CloudT& cloud, PointTest<PointT> test) const {
    return detect<PointT, CloudT, PointTest<PointT>>(cloud, test);
  }

  // The clock of the debounce table (steady_clock::now unless replaced, e.g. by a test).
  void setTimeSource(TimeSource source) { now_ = source ? source : &Clock::now; }

  // Debounce entry of (field, zone); for inspection.
  const DebounceEntry& debounceState(std::size_t field, std::size_t zone) const { return debounceStates_[field][zone]; }
  // For a detector that replaces `previous`: every (field, zone) slot that holds a zone in both takes the
  // debounce entry of `previous`, as load() keeps them, so a hold that is running goes on.
  void keepDebounceStates(const ZoneDetector& previous);

  bool useSoftwareAPICommand = false;

 private:
  void loadFresh(SettingsManager& settings, FieldZonePins& pins, bool viaHooks);
  void loadInto(SettingsManager& settings, FieldZonePins& pins, bool viaHooks);
  void saveTree(SettingsManager& settings, const std::string& version, const FieldZonePins* pins) const;
  static void validateTree(SettingsManager& settings, bool pinsViaHooks);
  void resetDebounceRow(std::size_t field);

  int minPoints_ = 1;
  unsigned char evaluationFieldIndex_ = 0;
  std::vector<EvaluationField::Ptr> evaluationFields_;
  std::vector<Zone3dBase::Ptr> exclusionZones_;
  mutable std::vector<std::vector<DebounceEntry>> debounceStates_;
  std::chrono::duration<int, std::milli> debounceTime_{0};
  std::string version_;
  TriggerZoneValue triggerZone_ = ACTIVE_HIGH;
  std::map<int, int> sensitivityTable_;
  ZoneDetectorSettings settings_;
  TimeSource now_ = &Clock::now;
};

// Outline only; the height plays no part.
template <typename PointT>
bool within2d(const std::shared_ptr<const Zone3dBase>& zone, const PointT& point) {
  if (!zone->zone2d) return false;
  return zone->zone2d->within(Point(static_cast<double>(pointX(point)), static_cast<double>(pointY(point))));
}

// Height range and outline.
template <typename PointT>
bool within3d(const std::shared_ptr<const Zone3dBase>& zone, const PointT& point) {
  return zone->within(pointX(point), pointY(point), pointZ(point));
}

template <typename PointT, typename CloudT, typename TestT>
ZoneDetector::ResultType ZoneDetector::detect(const CloudT& cloud, TestT test) const {
  ResultType result(settings_.zonesPerEvaluationField, NOT_EVALUATED);
  if (evaluationFieldIndex_ >= evaluationFields_.size()) return result;
  const EvaluationField* field = evaluationFields_[evaluationFieldIndex_].get();
  if (!field || field->getValidZoneIndices().empty()) return result;

  // Const views of the zones, made once per frame so the tests take them by reference.
  std::vector<std::shared_ptr<const Zone3dBase>> zones(field->size());
  for (std::size_t s : field->getValidZoneIndices()) zones[s] = field->getZone(s);
  std::vector<std::shared_ptr<const Zone3dBase>> exclusions(exclusionZones_.begin(), exclusionZones_.end());
  std::vector<int> counter(field->size(), 0);

  const int minPoints = minPoints_;
  if (minPoints > 0) {
    // Zones still short of minPoints; once none is, no further point changes the result.
    std::size_t open = field->getValidZoneIndices().size();
    const auto points = CloudPoints<CloudT>::range(cloud);
    for (auto it = points.first; it != points.second && open > 0; ++it) {
      const PointT& p = *it;
      const float x = pointX(p);
      const float y = pointY(p);
      if (std::isnan(x) || std::isnan(y)) continue;
      const auto& candidates = field->getPossibleZoneIndices(x, y);
      if (candidates.empty()) continue;
      bool excluded = false;
      for (const auto& e : exclusions) {
        if (test(e, p)) {
          excluded = true;
          break;
        }
      }
      if (excluded) continue;
      for (std::size_t s : candidates) {
        if (counter[s] < minPoints && test(zones[s], p) && ++counter[s] == minPoints) --open;
      }
    }
  }

  auto& row = debounceStates_[evaluationFieldIndex_];
  for (std::size_t s : field->getValidZoneIndices()) {
    if (s >= result.size() || s >= row.size()) continue;
    result[s] = counter[s] >= minPoints ? VIOLATED : CLEAR;
    DebounceEntry& entry = row[s];
    const auto now = now_();
    if (entry.first == VIOLATED && result[s] == CLEAR) {
      const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.second);
      if (held.count() < debounceTime_.count()) {
        result[s] = VIOLATED;
        continue;
      }
    }
    entry.first = result[s];
    entry.second = now;
  }
  return result;
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
