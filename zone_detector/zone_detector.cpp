/*
 * Holds one sensor's evaluation fields, exclusion zones and detection parameters, and reads,
 * checks and writes them as a settings tree. Field slots and debounce rows are sized together from
 * settings_, and the other methods index by those sizes. A load fills a temporary detector and
 * takes over its content only at the end, so an exception midway changes nothing here. The
 * debounce table stays outside that exchange, which lets a running hold survive a reload. Pins
 * travel beside the zones, either through the process-wide hooks or in a list owned by the caller.
 * Validation walks the same tree without building a detector and throws at the first problem.
 */
#include "zone_detector/zone_detector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/hardware_signals.h"
#include "zone_detector/settings_path.h"

namespace solvane {
namespace filter {
namespace detection {

// Load lowers the text before comparing it with these two, so they must stay lower case.
const std::string TRIGGER_ZONE_ACTIVE_LOW = "low";
const std::string TRIGGER_ZONE_ACTIVE_HIGH = "high";

namespace {
constexpr std::size_t kMaxSettingsText = 512000;
constexpr int kMaxPolygonPoints = 16;
constexpr unsigned kApiMajor = 2;
constexpr unsigned kApiMinor = 0;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII text.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The copy owns its outline, so later edits to one zone do not show in the other. It is a plain
// Zone3dBase, holding outline and heights only, whatever the source's class.
Zone3dBase::Ptr deepCopy(const Zone3dBase& zone) {
  return std::make_shared<Zone3dBase>(zone.zone2d ? zone.zone2d->makeCopy() : nullptr, zone.zMin, zone.zMax);
}
}  // namespace

ZoneDetector::ZoneDetector(const ZoneDetectorSettings& settings) : version_(currentAPIVersion()) {
  // Sensitivity and point count run in opposite directions: 10 maps to 1 point, 7 to 4 points and
  // 1 to 10 points.
  for (int sensitivity = 10; sensitivity >= 1; --sensitivity) sensitivityTable_[sensitivity] = 11 - sensitivity;
  settings_ = settings;
  // Needs settings_ in place first, since the sizes come from it. It fills new debounce entries
  // with CLEAR, which the loop below turns into NOT_EVALUATED for a detector that has seen no
  // frame.
  allocate();
  for (auto& row : debounceStates_)
    for (auto& entry : row) entry.first = NOT_EVALUATED;
}

ZoneDetector::ZoneDetector(const std::vector<EvaluationField::Ptr>& fields, const ZoneDetectorSettings& settings)
    : ZoneDetector(settings) {
  // An array of the wrong size is refused with a warning, which leaves a usable detector whose
  // field slots are all empty.
  setEvaluationFieldArray(fields);
}

ZoneDetector::~ZoneDetector() = default;

void ZoneDetector::allocate() {
  evaluationFields_.resize(settings_.evaluationFieldCount);
  debounceStates_.resize(settings_.evaluationFieldCount);
  // resize fills only the entries it adds, so existing debounce states survive a repeated call.
  // Code that wants them forgotten has to reset them itself.
  for (auto& row : debounceStates_) row.resize(settings_.zonesPerEvaluationField, DebounceEntry(CLEAR, Clock::time_point()));
}

ZoneDetector& ZoneDetector::operator=(const ZoneDetector& other) {
  // Without this check, a self-assignment would clear the exclusion zones before copying them.
  if (&other == this) return *this;
  settings_ = other.settings_;
  // Has to follow the settings copy and precede the loops below, which index the slots up to the
  // new field count.
  allocate();
  version_ = other.getVersion();
  debounceTime_ = other.getDebounceTime();
  minPoints_ = other.getMinPoints();
  triggerZone_ = other.getTriggerZone();
  exclusionZones_.clear();
  for (const auto& zone : other.exclusionZones_) {
    if (zone) exclusionZones_.push_back(deepCopy(*zone));
  }
  for (std::size_t f = 0; f < settings_.evaluationFieldCount; ++f) {
    // A slot that is empty in the source must end up empty here too, so the old field is dropped
    // before the source is looked at.
    evaluationFields_[f].reset();
    const auto& source = other.evaluationFields_[f];
    if (!source) continue;
    auto field = std::make_shared<EvaluationField>(settings_.zonesPerEvaluationField);
    field->name = source->name;
    for (std::size_t z = 0; z < settings_.zonesPerEvaluationField; ++z) {
      const auto zone = source->getZone(z);
      if (zone) field->setZone(z, deepCopy(*zone));
    }
    evaluationFields_[f] = field;
  }
  return *this;
}

// ---- parameters ----

int ZoneDetector::getMinPointsFromSensitivity(int sensitivity) const {
  const auto it = sensitivityTable_.find(sensitivity);
  // A sensitivity outside 1 to 10 falls back to 1 point, the same as sensitivity 10.
  return it == sensitivityTable_.end() ? 1 : it->second;
}

int ZoneDetector::getSensitivityFromMinPoints(int minPoints) const {
  // The table pairs each point count with exactly one sensitivity, so the first match is the only
  // one. Counts outside 1 to 10 match nothing and are reported as 10.
  for (const auto& [sensitivity, points] : sensitivityTable_) {
    if (points == minPoints) return sensitivity;
  }
  return 10;
}

bool ZoneDetector::setEvaluationFieldIndex(unsigned char index) {
  if (index >= settings_.evaluationFieldCount) {
    // The cast makes the stream print a number; an unsigned char would come out as a character.
    logger_.warn() << "Cannot use evaluation field " << static_cast<int>(index) << ", the detector has "
                   << settings_.evaluationFieldCount << " evaluation fields";
    return false;
  }
  evaluationFieldIndex_ = index;
  return true;
}

// ---- evaluation fields and zones ----

void ZoneDetector::setEvaluationFieldArray(const std::vector<EvaluationField::Ptr>& fields) {
  // The length must equal the configured count because copying and loading index the slots by that
  // count, not by the vector's size.
  if (fields.size() != settings_.evaluationFieldCount) {
    logger_.warn() << "Cannot set " << fields.size() << " evaluation fields, the detector has "
                   << settings_.evaluationFieldCount;
    return;
  }
  // Only the pointers are copied, so the caller and the detector share the fields and see each
  // other's changes.
  evaluationFields_ = fields;
}

EvaluationField::Ptr ZoneDetector::getEvaluationField(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= evaluationFields_.size()) return nullptr;
  return evaluationFields_[static_cast<std::size_t>(field)];
}

Zone3dBase::Ptr ZoneDetector::getZone(int field, int zone) const {
  const auto f = getEvaluationField(field);
  if (!f || zone < 0) return nullptr;
  return f->getZone(static_cast<std::size_t>(zone));
}

void ZoneDetector::setZone(const Zone3dBase::Ptr& zone, int field, int zoneIndex) {
  if (field < 0 || static_cast<std::size_t>(field) >= evaluationFields_.size()) {
    logger_.warn() << "Cannot set a zone into evaluation field " << field << ", the detector has "
                   << evaluationFields_.size() << " evaluation fields";
    return;
  }
  auto& slot = evaluationFields_[static_cast<std::size_t>(field)];
  // Fields are created on first use, so a caller can place a zone into an empty slot directly;
  // slot 2 becomes "EvaluationField2".
  if (!slot) {
    slot = std::make_shared<EvaluationField>(settings_.zonesPerEvaluationField);
    slot->name = "EvaluationField" + std::to_string(field);
  }
  // The name goes onto the caller's own zone object, as the detector shares it. A zone without an
  // outline has nowhere to keep a name and stays unnamed.
  if (zone && zone->zone2d && zone->getName().empty()) zone->zone2d->setName("Zone" + std::to_string(zoneIndex));
  if (zoneIndex < 0) return;
  slot->setZone(static_cast<std::size_t>(zoneIndex), zone);
}

void ZoneDetector::resetDebounceRow(std::size_t field) {
  // The hold in detect starts only from a VIOLATED entry, so this mark makes the next frame's
  // result count at once. The old time stamp can stay because it is then not consulted.
  for (auto& entry : debounceStates_[field]) entry.first = NOT_EVALUATED;
}

void ZoneDetector::keepDebounceStates(const ZoneDetector& previous) {
  // The two detectors may have different shapes; only the slots both of them have are compared.
  const std::size_t fields = std::min(debounceStates_.size(), previous.debounceStates_.size());
  for (std::size_t f = 0; f < fields; ++f) {
    const std::size_t zones = std::min(debounceStates_[f].size(), previous.debounceStates_[f].size());
    for (std::size_t z = 0; z < zones; ++z) {
      const int field = static_cast<int>(f), zone = static_cast<int>(z);
      // A slot filled on one side only keeps its own entry, so a newly added zone does not inherit
      // a violation from an earlier occupant.
      if (getZone(field, zone) && previous.getZone(field, zone)) debounceStates_[f][z] = previous.debounceStates_[f][z];
    }
  }
}

void ZoneDetector::setEvaluationField(const EvaluationField::Ptr& field, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= evaluationFields_.size()) {
    logger_.warn() << "Cannot set evaluation field " << index << ", the detector has " << evaluationFields_.size()
                   << " evaluation fields";
    return;
  }
  // A new field must not inherit a hold from the zones it replaces. The index check above also
  // covers this row, since allocate gives both tables the same length.
  resetDebounceRow(static_cast<std::size_t>(index));
  evaluationFields_[static_cast<std::size_t>(index)] = field;
  if (field && field->name.empty()) field->name = "EvaluationField" + std::to_string(index);
}

// ---- exclusion zones ----

bool ZoneDetector::validateZoneNameLength(const std::string& name) { return !name.empty() && name.size() <= 20; }

bool ZoneDetector::validateExclusionZoneName(std::string name) {
  for (const auto& zone : exclusionZones_) {
    // The comparison is exact and case-sensitive: "Door" and "door" count as different names.
    if (zone && zone->getName() == name) {
      logger_.warn() << "Duplicate Zone Name Entered";
      return false;
    }
  }
  return true;
}

void ZoneDetector::appendExclusionZone(const Zone3dBase::Ptr& zone) {
  if (!zone) {
    logger_.warn() << "Cannot set exclusion zone with empty zone";
    return;
  }
  const std::string name = zone->getName();
  // Also catches a zone without an outline, because getName returns an empty string for it.
  if (name.empty()) {
    logger_.warn() << "Cannot set exclusion zone with empty name";
    return;
  }
  // The limit is tested before the push: with a maximum of 5, the fifth zone is accepted and the
  // sixth refused.
  if (exclusionZones_.size() >= settings_.maxExclusionZones) {
    logger_.warn() << "Cannot add exclusion zone, Maximum allowed exclusion zones is " << settings_.maxExclusionZones;
    return;
  }
  if (!validateZoneNameLength(name)) {
    logger_.warn() << "Cannot append exclusion zone with name length outside of limits";
    return;
  }
  if (!validateExclusionZoneName(name)) {
    logger_.warn() << "Cannot append exclusion zone with repeated name";
    return;
  }
  exclusionZones_.push_back(zone);
}

void ZoneDetector::updateExclusionZone(const std::string& name, const Zone3dBase::Ptr& zone) {
  if (!zone) {
    logger_.warn() << "Cannot update exclusion zone with empty zone";
    return;
  }
  if (zone->getName().empty()) {
    logger_.warn() << "Cannot update exclusion zone with empty name";
    return;
  }
  // Replaces the first zone found under the name and keeps its position in the list. An unknown
  // name changes nothing and gives no warning.
  for (auto& existing : exclusionZones_) {
    if (existing && existing->getName() == name) {
      existing = zone;
      return;
    }
  }
}

void ZoneDetector::eraseExclusionZone(const std::string& name) {
  for (auto it = exclusionZones_.begin(); it != exclusionZones_.end(); ++it) {
    if (*it && (*it)->getName() == name) {
      exclusionZones_.erase(it);
      // Leaves at once, because the erase has invalidated the iterator.
      return;
    }
  }
}

void ZoneDetector::setExclusionZoneVector(const std::vector<Zone3dBase::Ptr>& zones, bool append) {
  // Clearing first keeps the old names and count from blocking the new zones. The argument must be
  // a separate vector, since it is read after this clear and while the list grows.
  if (!append) exclusionZones_.clear();
  // Each zone is judged on its own: a refused one is logged and skipped, and the rest are still
  // added.
  for (const auto& zone : zones) appendExclusionZone(zone);
}

// ---- version ----

std::string ZoneDetector::currentAPIVersion() { return std::to_string(kApiMajor) + "." + std::to_string(kApiMinor); }

bool ZoneDetector::checkVersion(const std::string& version) {
  unsigned major = 0, minor = 0;
  std::sscanf(version.c_str(), "%u.%u", &major, &minor);
  // The major number alone decides: "2.7" is accepted and "3.0" is not.
  return major < 3;
}

// ---- settings tree ----

void ZoneDetector::load(SettingsManager& settings) {
  FieldZonePins pins;
  loadFresh(settings, pins, true);
  // The pins go to the hooks only now that everything was read.
  HardwareSignals::instance()->setPins(pins);
}

void ZoneDetector::loadReturningPins(SettingsManager& settings, FieldZonePins& pins) {
  FieldZonePins read;
  // Reads into a local list so that an exception leaves the caller's pins untouched.
  loadFresh(settings, read, false);
  pins = std::move(read);
}

void ZoneDetector::loadFresh(SettingsManager& settings, FieldZonePins& pins, bool viaHooks) {
  if (settings.exists("ZoneDetector2D")) {
    logger_.debug() << "Replacing ZoneDetector2D with ZoneDetector";
    // Taken as a copy, so the subtree stays valid while its parent is changed and the old node
    // deleted. The rename alters the caller's tree and remains there even if the load later
    // throws.
    const SettingsManager::ptree legacy = *settings.getChildOptional("ZoneDetector2D");
    settings.getCurrentNode().add_child("ZoneDetector", legacy);
    settings.deleteChild("ZoneDetector2D");
  }
  // Read into a detector of the same shape and take its content only when everything was read.
  ZoneDetector fresh(settings_);
  // The temporary starts with the present parameters, so a value the tree omits can keep its
  // setting instead of dropping to a constructor default.
  fresh.setLogger(logger_);
  fresh.minPoints_ = minPoints_;
  fresh.debounceTime_ = debounceTime_;
  fresh.triggerZone_ = triggerZone_;
  fresh.useSoftwareAPICommand = useSoftwareAPICommand;
  fresh.version_ = version_;
  fresh.loadInto(settings, pins, viaHooks);

  // Reached only when nothing threw. The debounce table and the selected field index are not taken
  // over, so detection goes on with the same field and running holds.
  minPoints_ = fresh.minPoints_;
  debounceTime_ = fresh.debounceTime_;
  triggerZone_ = fresh.triggerZone_;
  useSoftwareAPICommand = fresh.useSoftwareAPICommand;
  version_ = fresh.version_;
  exclusionZones_ = std::move(fresh.exclusionZones_);
  evaluationFields_ = std::move(fresh.evaluationFields_);
}

void ZoneDetector::loadInto(SettingsManager& settings, FieldZonePins& pins, bool viaHooks) {
  std::unique_ptr<SettingsPath> node;
  if (settings.exists("ZoneDetector")) {
    // Held in a pointer that outlives this block, because the exclusion zones and fields further
    // down are read below the same node. Without a "ZoneDetector" node they are read from the
    // current one.
    node = std::make_unique<SettingsPath>(settings, "ZoneDetector");
    // Records the version of the running API, not the one written in the tree.
    version_ = currentAPIVersion();
    debounceTime_ = std::chrono::duration<int, std::milli>(settings.get<int>("debounceTimeMs", debounceTime_.count()));
    // Unlike the debounce time, a missing sensitivity does not keep the current value: it becomes
    // 10, which means 1 point.
    minPoints_ = getMinPointsFromSensitivity(settings.get<int>("sensitivity", DEFAULT_SENSITIVITY));
    // Missing text counts as "high", while unknown text warns and leaves the level as it was.
    const std::string level = lower(settings.get<std::string>("triggerActiveLevel", std::string("high")));
    if (level == TRIGGER_ZONE_ACTIVE_LOW) {
      triggerZone_ = ACTIVE_LOW;
    } else if (level == TRIGGER_ZONE_ACTIVE_HIGH) {
      triggerZone_ = ACTIVE_HIGH;
    } else {
      logger_.warn() << "Unidentified triggerActiveLevel value";
    }
    if (settings.exists("useSoftwareAPICommand")) useSoftwareAPICommand = settings.get<bool>("useSoftwareAPICommand");
  }

  exclusionZones_.clear();
  const int exclusionCount = settings.getChildCount("ExclusionZone");
  for (int i = 0; i < exclusionCount; ++i) {
    SettingsPath zoneNode(settings, "ExclusionZone", static_cast<std::size_t>(i));
    // If the shape is unknown, the zone stays without an outline. It then excludes no point and is
    // skipped on saving.
    auto zone = std::make_shared<Zone3dBase>(nullptr, Zone3dBase::DEFAULT_Z_MIN, Zone3dBase::DEFAULT_Z_MAX);
    zone->load(settings);
    exclusionZones_.push_back(zone);
  }

  // allocate keeps slots that exist, so old fields have to be emptied here or they would remain
  // wherever the tree names no replacement.
  for (auto& field : evaluationFields_) field.reset();
  allocate();
  const int fieldCount = settings.getChildCount("EvaluationField");
  for (int i = 0; i < fieldCount; ++i) {
    SettingsPath fieldNode(settings, "EvaluationField", static_cast<std::size_t>(i));
    const int index = settings.get<int>("index");
    // The stored index selects the slot, whatever the node's position, so it has to be checked
    // before it is used. When two nodes give the same index, the later field replaces the earlier.
    if (index < 0 || static_cast<std::uint32_t>(index) >= settings_.evaluationFieldCount) {
      throw std::runtime_error("EvaluationField index " + std::to_string(index) + " is outside the " +
                               std::to_string(settings_.evaluationFieldCount) + " evaluation fields");
    }
    auto field = std::make_shared<EvaluationField>(settings_.zonesPerEvaluationField);
    evaluationFields_[static_cast<std::size_t>(index)] = field;
    field->loadSettings(settings, pins, viaHooks);
  }
}

void ZoneDetector::save(SettingsManager& settings, const std::string& version) const {
  saveTree(settings, version, nullptr);
}

void ZoneDetector::saveWithPins(SettingsManager& settings, const std::string& version,
                                const FieldZonePins& pins) const {
  saveTree(settings, version, &pins);
}

void ZoneDetector::saveTree(SettingsManager& settings, const std::string& version, const FieldZonePins* pins) const {
  // The given pins by (field, zone), the last one of a slot listed twice.
  std::map<std::pair<int, int>, int> pinOf;
  if (pins)
    for (const auto& p : *pins) pinOf[{p.field, p.zone}] = p.pin;
  // The version argument only chooses the node name; the version written below is the detector's
  // own. A tree saved under the older name is renamed by loadFresh when it is read back.
  SettingsPath node(settings, version == "1.0" ? "ZoneDetector2D" : "ZoneDetector");
  settings.set<std::string>("version", version_);
  settings.set<int>("debounceTimeMs", debounceTime_.count());
  // The tree stores sensitivity rather than points: 1 point is written as 10, and 4 points as 7.
  settings.set<int>("sensitivity", getSensitivityFromMinPoints(minPoints_));
  settings.set<std::string>("triggerActiveLevel",
                            triggerZone_ == ACTIVE_HIGH ? TRIGGER_ZONE_ACTIVE_HIGH : TRIGGER_ZONE_ACTIVE_LOW);
  settings.set<bool>("useSoftwareAPICommand", useSoftwareAPICommand);

  // Counts written nodes rather than list positions, so skipped zones leave no gaps among the
  // nodes.
  std::size_t position = 0;
  for (const auto& zone : exclusionZones_) {
    if (!zone || !zone->zone2d) continue;
    SettingsPath zoneNode(settings, "ExclusionZone", position++);
    settings.set<std::string>("name", zone->getName());
    zone->save(settings);
  }

  std::size_t fieldPosition = 0;
  for (std::size_t f = 0; f < evaluationFields_.size(); ++f) {
    const auto& field = evaluationFields_[f];
    if (!field) continue;
    SettingsPath fieldNode(settings, "EvaluationField", fieldPosition++);
    settings.set<std::string>("name", field->name.empty() ? "EvaluationField" + std::to_string(f) : field->name);
    // Nodes are packed but the slot is kept as a value: fields in slots 0 and 3 become nodes 0 and
    // 1 with index 0 and 3. Zones below follow the same scheme.
    settings.set<int>("index", static_cast<int>(f));
    std::size_t zonePosition = 0;
    for (std::size_t z = 0; z < field->size(); ++z) {
      const auto zone = field->getZone(z);
      if (!zone || !zone->zone2d) continue;
      SettingsPath zoneNode(settings, "Zone", zonePosition++);
      settings.set<std::string>("name", zone->getName());
      settings.set<int>("index", static_cast<int>(z));
      if (pins) {
        // Looked up by slot numbers, not by node positions, to match how the pins are listed.
        const auto it = pinOf.find({static_cast<int>(f), static_cast<int>(z)});
        settings.set<int>("pin", it == pinOf.end() ? -1 : it->second);
      } else {
        HardwareSignals::instance()->save(settings, static_cast<int>(f), static_cast<int>(z));
      }
      zone->save(settings);
    }
  }
}

namespace {
int polygonPointCount(const SettingsManager& settings) { return settings.getChildCount("Polygon.Point"); }

// The current zone node's outline: a polygon needs vertices, and no more than the limit. name names the
// zone in the message.
void validatePolygon(SettingsManager& settings, const std::string& name) {
  // Applies to polygons only; other shape texts, including unknown ones, pass without a vertex
  // check.
  if (lower(settings.get<std::string>("shape")) != Polygon::TYPE_NAME) return;
  const int points = polygonPointCount(settings);
  // The limit itself is allowed: 16 vertices pass, 17 throw.
  if (points > kMaxPolygonPoints) {
    throw std::runtime_error("Cannot load configuration file.\nMaximum of " + std::to_string(kMaxPolygonPoints) +
                             " zone Polygon vertices exceeded in Zone '" + name + "'.");
  }
  if (points == 0) {
    throw std::runtime_error("Cannot load configuration file.\nZone Polygon without vertices in Zone '" + name + "'.");
  }
}
}  // namespace

void ZoneDetector::validateExclusionZone(SettingsManager& settings) {
  // Counts below the current node, so validateTree enters "ZoneDetector" before calling this.
  const int count = settings.getChildCount("ExclusionZone");
  if (count < 0) {
    throw std::runtime_error("File contains " + std::to_string(count) + "zones outside the range of allowed zones");
  }
  for (int i = 0; i < count; ++i) {
    SettingsPath zoneNode(settings, "ExclusionZone", static_cast<std::size_t>(i));
    const std::string name = settings.get<std::string>("name");
    // Accepts 1 to 20 bytes, counted by std::string, so a character that takes several bytes in
    // UTF-8 counts more than once.
    if (!validateZoneNameLength(name)) {
      throw std::runtime_error("Exclusion Zone name (" + name + ") length is outside the limits.");
    }
    validatePolygon(settings, name);
  }
}

void ZoneDetector::validate(std::istream& stream) {
  std::string text(kMaxSettingsText, '\0');
  stream.read(&text[0], static_cast<std::streamsize>(kMaxSettingsText));
  // End of file is flagged only when the read asked for more than was there, so a missing flag
  // means the buffer was filled.
  if (!stream.eof()) {
    throw std::runtime_error("Input file size exceeds maximum allowable size of " + std::to_string(kMaxSettingsText) +
                             " bytes.");
  }
  // Cuts the buffer to the bytes really read; otherwise the parser would also get the zero bytes
  // that pad it.
  text.resize(static_cast<std::size_t>(stream.gcount()));

  SettingsManager settings;
  try {
    std::istringstream in(text);
    settings.loadStream(in, SettingsManager::JSON);
  } catch (const std::exception& e) {
    // Parser errors leave as std::runtime_error, the type the checks here throw, with the message
    // kept but the original type dropped.
    throw std::runtime_error(e.what());
  }
  validateTree(settings, true);
}

void ZoneDetector::validate(SettingsManager& settings) {
  // Moves the caller's settings object to its root, so a position deeper in the tree is lost.
  settings.pathResetToRoot();
  validateTree(settings, true);
}

void ZoneDetector::validateWithoutPins(SettingsManager& settings) {
  settings.pathResetToRoot();
  validateTree(settings, false);
}

void ZoneDetector::validateTree(SettingsManager& settings, bool pinsViaHooks) {
  std::unique_ptr<SettingsPath> node;
  if (settings.exists("ZoneDetector")) node = std::make_unique<SettingsPath>(settings, "ZoneDetector");
  validateExclusionZone(settings);

  const int fieldCount = settings.getChildCount("EvaluationField");
  for (int f = 0; f < fieldCount; ++f) {
    SettingsPath fieldNode(settings, "EvaluationField", static_cast<std::size_t>(f));
    const std::string fieldName = settings.get<std::string>("name");
    if (!validateZoneNameLength(fieldName)) {
      throw std::runtime_error("Evaluation Field " + fieldName + " name string length is outside the limits.");
    }
    const int index = settings.get<int>("index");
    const int zoneCount = settings.getChildCount("Zone");
    // A field needs at least one zone to pass, although load itself accepts an empty one.
    if (zoneCount < 1) {
      throw std::runtime_error("<EvaluationField> index " + std::to_string(index) +
                               " does not contain any <Zone> entries");
    }
    for (int z = 0; z < zoneCount; ++z) {
      SettingsPath zoneNode(settings, "Zone", static_cast<std::size_t>(z));
      const std::string zoneName = settings.get<std::string>("name");
      // Skipped for callers that handle pins themselves, which keeps that path away from the
      // process-wide hooks.
      if (pinsViaHooks) HardwareSignals::instance()->validate(settings, f, z);
      if (!validateZoneNameLength(zoneName)) {
        throw std::runtime_error("Zone " + zoneName + " in eval field " + fieldName +
                                 " name string length is outside the limits.");
      }
      // Joins both names because a zone name alone may occur in several fields; the message then
      // reads like "Front: Left".
      validatePolygon(settings, fieldName + ": " + zoneName);
    }
  }
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
