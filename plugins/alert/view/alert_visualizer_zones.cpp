// The zone-editing half of AlertVisualizer: the zone table that follows the detector, loading shapes from the
// detector, starting and stopping edits, committing accepted outlines into the detector, deletions and the
// toolbar's numeric edits of the zone being edited.
#include <algorithm>
#include <cmath>

#include <QTimer>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <vtkRenderer.h>

#include "alert_server/alert_messages.h"
#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_rectangle.h"
#include "plugins/alert/view/alert_sector.h"
#include "plugins/alert/view/alert_visualizer.h"
#include "plugins/alert/toolbar_zone_sensor_info.h"
#include "plugins/alert/panels/zone_list_rows.h"
#include "zone_detector/zone.h"

namespace detection = solvane::filter::detection;

namespace {
// Detector sectors hold their angles in radians and AlertSector works in degrees, so loading
// multiplies by this factor and committing divides by it: pi / 2 becomes 90 and goes back as pi /
// 2.
constexpr double kToDegrees = 180.0 / M_PI;

QString fieldZoneName(int field, int zone) { return zone_list_rows::defaultZoneName(field, std::size_t(zone)); }
}  // namespace

// ------------------------------------------------------------------ the table

void AlertVisualizer::setZoneDetector(std::shared_ptr<ZoneDetector> const& detector) {
  zone_detector_ = detector;
  allocateZonesList();
  // With the selection at -1, the next selectEvaluationField with an index of 0 or more counts as
  // a change and rebuilds the shapes from the new detector; nothing is loaded here.
  evaluation_index_ = -1;
  allocateZonesList();
}

void AlertVisualizer::allocateZonesList() {
  if (!zone_detector_) return;
  const auto& settings = zone_detector_->getSettings();
  // Resizing keeps the shapes of slots that survive and fills new slots with null, which
  // startZoneEditing reads as an empty slot.
  zones_.resize(settings.evaluationFieldCount);
  for (auto& row : zones_) row.resize(settings.zonesPerEvaluationField);
}

// Choosing the field already shown only redraws; a different index, -1 included, goes through
// updateZones and replaces the shapes.
void AlertVisualizer::selectEvaluationField(int ef_index) {
  zone_category_ = NoZoneCategory;
  if (ef_index != evaluation_index_) {
    evaluation_index_ = ef_index;
    updateZones();
  }
  updateVisualizer();
}

void AlertVisualizer::removeAllZones() {
  // Shapes still to be made are not made.
  pending_shapes_.clear();
  next_shape_ = 0;
  // A slice already queued by loadShapes compares the round it was queued in with this counter, so
  // raising it makes that slice do nothing.
  ++shape_round_;
  if (current_zone_) {
    // Ending the interaction can accept the outline and so reach updateDetector; updateZones sets
    // silent_update_ beforehand so that a rebuild does not write the outgoing shape back.
    current_zone_->stopInteraction();
    editing_stopped_ = 1;
    // The shape leaves with the table: nothing may edit it afterwards.
    setCurrentZoneBoundary(nullptr);
    setCurrentExclusionZone(nullptr);
  }
  for (auto& row : zones_)
    for (auto& slot : row) slot.reset();
  exclusion_zones_.clear();
  if (hasViewer()) {
    editing_stopped_ = 1;
    updateVisualizer();
  }
}

// Rebuilds the shapes from the detector: the zones are first gathered in pending_shapes_, then
// made in batches by loadShapes, the first batch before this method returns.
void AlertVisualizer::updateZones() {
  ++shape_round_;
  pending_shapes_.clear();
  next_shape_ = 0;
  silent_update_ = true;
  holdRendering(true);
  removeAllZones();
  if (zone_detector_ && evaluation_index_ != -1) {
    const auto& settings = zone_detector_->getSettings();
    for (std::uint32_t i = 0; i < settings.zonesPerEvaluationField; ++i) {
      const auto zone = zone_detector_->getZone(evaluation_index_, int(i));
      // The slot number travels with the zone because empty slots are left out: with zones in
      // slots 0 and 3, the second pending shape still goes to slot 3.
      if (zone && zone->zone2d) pending_shapes_.push_back({zone, EvaluationFieldZoneCategory, int(i)});
    }
  }
  // Exclusion zones belong to no evaluation field, so they are gathered even while
  // evaluation_index_ is -1; their slot is -1 because exclusion_zones_ is a plain list.
  if (zone_detector_ && !exclusion_zones_hidden_)
    for (const auto& zone : zone_detector_->getExclusionZoneVector())
      if (zone && zone->zone2d) pending_shapes_.push_back({zone, ExclusionZoneCategory, -1});
  loadShapes(kShapesAtOnce);
  // loadShapes has switched silent_update_ off on its way out; it goes on again so that
  // updateDetector stays inactive while the receivers of these two signals run.
  silent_update_ = true;
  zone_category_ = NoZoneCategory;
  emit efZoneCreated(nullptr);
  emit exclusionZoneCreated(nullptr);
  silent_update_ = false;
}

// Makes up to count shapes from next_shape_ on. Each takes the path of a user's edit (start, load
// the outline, stop), which is why writing back and rendering are held off meanwhile.
void AlertVisualizer::loadShapes(std::size_t count) {
  // A reload shows what the detector holds: nothing goes back into it.
  silent_update_ = true;
  // The start methods call finishShapes; this flag stops that call from entering loadShapes again
  // from inside the loop.
  loading_shapes_ = true;
  holdRendering(true);
  for (std::size_t made = 0; made < count && next_shape_ < pending_shapes_.size(); ++made) {
    const PendingShape shape = pending_shapes_[next_shape_++];
    // loadShape reads the slot from this member when it opens an edit in the zone table.
    load_zone_index_ = shape.slot;
    const std::string& type = shape.zone->zone2d->type();
    if (type == detection::Polygon::TYPE_NAME)
      createPolygonAlertZone(shape.zone, shape.category);
    else if (type == detection::Sector::TYPE_NAME)
      createSectorAlertZone(shape.zone, shape.category);
    else if (type == detection::Rectangle::TYPE_NAME)
      createRectangleAlertZone(shape.zone, shape.category);
  }
  zone_category_ = NoZoneCategory;
  holdRendering(false);
  loading_shapes_ = false;
  silent_update_ = false;
  // With 50 shapes pending and a count of 20, shapes 0 to 19 are made now and the timer goes on at
  // 20 once control is back in the event loop, so the window can handle events between slices.
  if (next_shape_ < pending_shapes_.size()) {
    const int round = shape_round_;
    QTimer::singleShot(0, this, [this, round] {
      if (round == shape_round_) loadShapes(kShapesPerSlice);
    });
    return;
  }
  // All made: drawn at once.
  updateVisualizer();
}

// Edits and deletions call this first because they need the whole table in place. The list's full
// size as the count covers whatever remains, so no further slice is queued.
void AlertVisualizer::finishShapes() {
  if (!loading_shapes_ && !shapesComplete()) loadShapes(pending_shapes_.size());
}

// ------------------------------------------------------------------ shapes of detector zones

void AlertVisualizer::loadShape(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category,
                                DetectionZoneType zone_type) {
  // The detector zone is set before editing starts because createNewExclusionZone takes the
  // shape's name from it; the null argument asks for a new shape instead of a search for an
  // existing one.
  if (category == ExclusionZoneCategory) {
    setCurrentExclusionZone(zone);
    startExclusionZoneEditing(nullptr, zone_type);
  } else {
    // removeAllZones has emptied the slots before a reload, so this call creates a shape of the
    // given type.
    startZoneEditing(evaluation_index_, load_zone_index_, zone_type);
  }
  if (current_zone_) {
    current_zone_->z_min_ = zone->zMin;
    current_zone_->z_max_ = zone->zMax;
  }
}

// The outline is read before an edit is opened, so a zone of another kind returns without touching
// the current shape.
void AlertVisualizer::createRectangleAlertZone(std::shared_ptr<const Zone3dBase> const& zone,
                                               AlertZoneCategory category) {
  const auto* outline = dynamic_cast<const detection::Rectangle*>(zone ? zone->zone2d.get() : nullptr);
  if (!outline) return;
  std::vector<detection::Point> corners;
  double rotation = 0;
  outline->getRectangle(corners, rotation);
  loadShape(zone, category, RectangleZoneType);
  auto shape = std::dynamic_pointer_cast<AlertRectangle>(current_zone_);
  if (!shape) return;
  shape->loadRectangle(corners, rotation);
  shape->name_ = QString::fromStdString(zone->getName());
  // Closing the edit sets editing_stopped_ back to 1; otherwise startZoneEditing would turn away
  // the next pending shape.
  stopZoneEditing();
}

void AlertVisualizer::createPolygonAlertZone(std::shared_ptr<const Zone3dBase> const& zone,
                                             AlertZoneCategory category) {
  const auto* outline = dynamic_cast<const detection::Polygon*>(zone ? zone->zone2d.get() : nullptr);
  if (!outline) return;
  std::vector<detection::Point> points;
  outline->getPolygon(points);
  // An empty outline is passed over silently, while one or two points are logged, since they
  // cannot enclose an area.
  if (points.empty()) return;
  if (points.size() < 3) {
    logger_.warn() << "Tried to load an invalid polygon of size " << points.size();
    return;
  }
  loadShape(zone, category, PolygonZoneType);
  auto shape = std::dynamic_pointer_cast<AlertPolygon>(current_zone_);
  if (!shape) return;
  shape->loadPoints(points);
  // Replaces the name the shape was created with, so that later commits carry the detector's name.
  shape->name_ = QString::fromStdString(zone->getName());
  stopZoneEditing();
}

void AlertVisualizer::createSectorAlertZone(std::shared_ptr<const Zone3dBase> const& zone, AlertZoneCategory category) {
  const auto* outline = dynamic_cast<const detection::Sector*>(zone ? zone->zone2d.get() : nullptr);
  if (!outline) return;
  double minAngle = 0, maxAngle = 0, radius = 0;
  outline->getSector(minAngle, maxAngle, radius);
  if (radius <= 0) {
    logger_.warn() << "Tried to load an invalid sector with radius <= 0 ";
    return;
  }
  // A radius above the limit is only logged; the value is still handed to loadSector unchanged.
  if (radius > AlertSector::kMaxRadius)
    logger_.warn() << "Sector zone " << solvane::vigil::printable(zone->getName()) << " has a radius of " << radius
                   << " m, above the limit of " << AlertSector::kMaxRadius << " m";
  loadShape(zone, category, SectorZoneType);
  auto shape = std::dynamic_pointer_cast<AlertSector>(current_zone_);
  if (!shape) return;
  shape->loadSector(minAngle * kToDegrees, maxAngle * kToDegrees, radius, 0);
  shape->name_ = QString::fromStdString(zone->getName());
  stopZoneEditing();
}

// ------------------------------------------------------------------ starting and stopping edits

std::shared_ptr<AlertZone> AlertVisualizer::makeShape(DetectionZoneType zone_type) {
  // Only sectors and polygons are tested for and any other type gives a rectangle, so the start
  // methods reject NoZoneType before a shape is made.
  std::shared_ptr<AlertZone> shape;
  if (zone_type == SectorZoneType)
    shape = std::make_shared<AlertSector>(renderer(), viewer(), default_start_angle_, default_end_angle_);
  else if (zone_type == PolygonZoneType)
    shape = std::make_shared<AlertPolygon>(renderer(), viewer());
  else
    shape = std::make_shared<AlertRectangle>(renderer(), viewer());
  // Outlines the shape accepts reach updateDetector through this connection, which Qt drops when
  // either object is destroyed.
  connect(shape.get(), &AlertZone::validZone, this, &AlertVisualizer::updateDetector);
  connect(shape.get(), &AlertZone::zoneRefused, this, [this](AlertZone*, QString reason) { emit zoneRefused(reason); });
  return shape;
}

void AlertVisualizer::startZoneEditing(int ef_index, int zone_index, DetectionZoneType zone_type) {
  // Loading has to be over before the edit opens: loadShapes clears zone_category_, and the shapes
  // it makes need the editor idle.
  finishShapes();
  // An edit under way is not replaced; stopZoneEditing has to end it first, which sets
  // editing_stopped_ to 1.
  if (editing_stopped_ != 1 || ef_index < 0 || zone_index < 0) return;
  if (std::size_t(ef_index) >= zones_.size() || std::size_t(zone_index) >= zones_[std::size_t(ef_index)].size()) {
    logger_.warn() << "No zone slot " << ef_index << ":" << zone_index << " in the zone table";
    return;
  }
  auto& slot = zones_[std::size_t(ef_index)][std::size_t(zone_index)];
  // An occupied slot resumes its own shape and ignores zone_type; only an empty one needs a type.
  if (slot) {
    slot->startInteraction();
    setCurrentZoneBoundary(slot);
  } else if (zone_type == NoZoneType) {
    logger_.warn() << "Zone type is required when adding a new zone.";
    return;
  } else {
    createNewZone(ef_index, zone_index, zone_type);
  }
  zone_category_ = EvaluationFieldZoneCategory;
  editing_stopped_ = 0;
  updateVisualizer();
}

void AlertVisualizer::createNewZone(int ef_index, int zone_index, DetectionZoneType zone_type) {
  finishShapes();
  if (ef_index < 0 || std::size_t(ef_index) >= zones_.size() || zone_index < 0 ||
      std::size_t(zone_index) >= zones_[std::size_t(ef_index)].size())
    return;
  auto shape = makeShape(zone_type);
  // The slot's default name unless another zone of the field holds it.
  const auto field = zone_detector_ ? zone_detector_->getEvaluationField(ef_index) : nullptr;
  shape->name_ = zone_list_rows::freeZoneName(field.get(), evaluation_index_, std::size_t(zone_index));
  // updateDetector files the outline under these two indices, so they must match the table slot
  // the shape is stored in.
  shape->evaluation_field_index_ = ef_index;
  shape->zone_index_ = zone_index;
  zones_[std::size_t(ef_index)][std::size_t(zone_index)] = shape;
  zone_category_ = EvaluationFieldZoneCategory;
  setCurrentZoneBoundary(shape);
  updateVisualizer();
}

void AlertVisualizer::startExclusionZoneEditing(Zone3dBase::Ptr zone, DetectionZoneType zone_type) {
  finishShapes();
  if (zone) {
    selectExclusionZone(zone);
  } else if (zone_type == NoZoneType) {
    logger_.warn() << "Zone type is required when adding a new zone.";
    return;
  } else {
    createNewExclusionZone(zone_type);
  }
  zone_category_ = ExclusionZoneCategory;
  editing_stopped_ = 0;
  updateVisualizer();
}

// Exclusion shapes have no slot index, so the name is what links a shape to its detector zone.
void AlertVisualizer::selectExclusionZone(Zone3dBase::Ptr zone) {
  const QString name = QString::fromStdString(zone ? zone->getName() : std::string());
  for (const auto& shape : exclusion_zones_) {
    if (shape->name_ != name) continue;
    shape->startInteraction();
    setCurrentZoneBoundary(shape);
  }
  // While a current exclusion zone is set, updateDetector replaces a zone instead of appending
  // another.
  setCurrentExclusionZone(zone);
}

void AlertVisualizer::createNewExclusionZone(DetectionZoneType zone_type) {
  auto shape = makeShape(zone_type);
  // During loading the current exclusion zone is the one being loaded and its name is kept; with
  // none set, a free name is made.
  shape->name_ =
      current_exclusion_zone_ ? QString::fromStdString(current_exclusion_zone_->getName()) : makeNewExclusionZoneName();
  exclusion_zones_.push_back(shape);
  setCurrentZoneBoundary(shape);
}

QString AlertVisualizer::makeNewExclusionZoneName() {
  if (!zone_detector_) return QStringLiteral("Exclusion Zone 0");
  const auto& zones = zone_detector_->getExclusionZoneVector();
  // Counting starts at the number of zones and goes up until a name is free: with zones named
  // Exclusion Zone 0 and Exclusion Zone 2, 2 is taken and the result is Exclusion Zone 3. The list
  // is finite, so the loop ends.
  for (std::size_t n = zones.size();; ++n) {
    const QString candidate = QStringLiteral("Exclusion Zone %1").arg(n);
    const std::string text = candidate.toStdString();
    bool taken = false;
    for (const auto& z : zones) taken = taken || (z && z->getName() == text);
    if (!taken) return candidate;
  }
}

AlertVisualizer::Zone3dBase::Ptr AlertVisualizer::getExclusionZoneByName(std::string zone_name) {
  if (!zone_detector_) return nullptr;
  for (const auto& z : zone_detector_->getExclusionZoneVector())
    if (z && z->getName() == zone_name) return z;
  return nullptr;
}

void AlertVisualizer::stopZoneEditing() {
  // Does nothing while no edit is open, so deletions and hiding can call it unconditionally.
  if (!current_zone_ || editing_stopped_ != 0) return;
  const std::shared_ptr<AlertZone> zone = current_zone_;
  zone->stopInteraction();
  // The commit must come before the resets below: updateDetector picks its target from
  // zone_category_ and chooses between replacing and appending by current_exclusion_zone_.
  updateDetector(zone.get());
  setCurrentZoneBoundary(nullptr);
  setCurrentExclusionZone(nullptr);
  editing_stopped_ = 1;
  zone_category_ = NoZoneCategory;
  updateVisualizer();
}

void AlertVisualizer::setCurrentZoneBoundary(std::shared_ptr<AlertZone> const& zone) {
  // The toolbar holds its own pointer to the zone being edited; changing both here keeps them on
  // the same shape.
  current_zone_ = zone;
  if (toolbar_info_) toolbar_info_->zone = zone;
}

void AlertVisualizer::setCurrentExclusionZone(std::shared_ptr<const Zone3dBase> const& zone) {
  current_exclusion_zone_ = zone;
  // The toolbar's pointer is to a non-const zone, hence the cast; it shares ownership of the same
  // object.
  if (toolbar_info_) toolbar_info_->detectorZone = std::const_pointer_cast<Zone3dBase>(zone);
}

AlertVisualizer::DetectionZoneType AlertVisualizer::getZoneType() const {
  if (std::dynamic_pointer_cast<AlertPolygon>(current_zone_)) return PolygonZoneType;
  if (std::dynamic_pointer_cast<AlertSector>(current_zone_)) return SectorZoneType;
  if (std::dynamic_pointer_cast<AlertRectangle>(current_zone_)) return RectangleZoneType;
  return NoZoneType;
}

// ------------------------------------------------------------------ committing

std::shared_ptr<AlertVisualizer::Zone3dBase> AlertVisualizer::zoneOfShape(AlertZone* zone) const {
  // Builds a new detector zone from the shape's outline, name and height fields; a null result
  // means there is nothing to commit, and updateDetector then leaves the detector as it was.
  const std::string name = zone->name_.toStdString();
  std::shared_ptr<detection::Zone> outline;
  if (auto* polygon = dynamic_cast<AlertPolygon*>(zone)) {
    const auto vertices = polygon->acceptedVertices();
    if (!vertices || vertices->empty()) return nullptr;
    std::vector<detection::Point> points;
    for (const auto& v : *vertices) points.emplace_back(v.x, v.y);
    outline = std::make_shared<detection::Polygon>(name, points);
  } else if (auto* sector = dynamic_cast<AlertSector*>(zone)) {
    double start = 0, end = 0, radius = 0;
    sector->getSector(start, end, radius);
    // The negated test also turns away NaN, for which radius <= 0 would be false.
    if (!(radius > 0)) return nullptr;
    outline = std::make_shared<detection::Sector>(name, start / kToDegrees, end / kToDegrees, radius);
  } else if (auto* rectangle = dynamic_cast<AlertRectangle*>(zone)) {
    std::vector<detection::Point> corners;
    double rotation = 0;
    rectangle->getRectangle(corners, rotation);
    // A rectangle that was never drawn has no extent: like an empty polygon, it is not a zone.
    if (corners.size() < 2 || corners[0].x() == corners[1].x() || corners[0].y() == corners[1].y()) return nullptr;
    outline = std::make_shared<detection::Rectangle>(name, corners, rotation);
  } else {
    return nullptr;
  }
  return std::make_shared<Zone3dBase>(outline, zone->z_min_, zone->z_max_);
}

// Runs both on the validZone signal and from stopZoneEditing, so one edit can commit more than
// once.
void AlertVisualizer::updateDetector(AlertZone* zone) {
  // A reload shows what the detector holds: nothing goes back into it.
  if (!zone || !zone_detector_ || silent_update_) return;
  const auto zone3d = zoneOfShape(zone);
  if (!zone3d) return;
  if (zone_category_ != EvaluationFieldZoneCategory) {
    // Read before the next line fills the member. After a first append it is set, so a further
    // commit in the same edit updates the zone instead of adding a second.
    const bool replacing = current_exclusion_zone_ != nullptr;
    setCurrentExclusionZone(zone3d);
    if (replacing) {
      zone_detector_->updateExclusionZone(zone3d->getName(), zone3d);
      emit exclusionZoneUpdated(zone3d);
    } else {
      zone_detector_->appendExclusionZone(zone3d);
      // The name is read back after the append so that the shape follows its detector zone;
      // selection and deletion look shapes up by it.
      zone->name_ = QString::fromStdString(zone3d->getName());
      emit exclusionZoneCreated(zone3d);
    }
    return;
  }
  const int field = zone->evaluation_field_index_, index = zone->zone_index_;
  // Asked before setZone, because afterwards the slot is filled and a new zone could not be told
  // from a changed one.
  const bool existed = zone_detector_->getZone(field, index) != nullptr;
  zone_detector_->setZone(zone3d, field, index);
  if (existed)
    emit efZoneUpdated(index);
  else
    emit efZoneCreated(zone3d);
}

// ------------------------------------------------------------------ deleting and hiding

void AlertVisualizer::deleteEvaluationFieldZone(int ef_index, int zone_index) {
  // Pending shapes carry slot numbers taken before the deletion: a zone that moves from slot 5 to
  // 4 would still be loaded into 5.
  finishShapes();
  // An open edit is committed while its slot index is still right, before the slots shift.
  stopZoneEditing();
  if (ef_index < 0 || std::size_t(ef_index) >= zones_.size() || zone_index < 0) return;
  auto& row = zones_[std::size_t(ef_index)];
  const auto field = zone_detector_ ? zone_detector_->getEvaluationField(ef_index) : nullptr;
  const std::size_t k = std::size_t(zone_index);
  const std::size_t size = field ? field->size() : row.size();
  if (k >= size) return;
  // The shapes, the detector's zones (and the panel's pins) close the gap up to the first empty slot.
  const std::size_t end = zone_list_rows::deletionEnd(k, size, [&](std::size_t i) {
    return field ? field->getZone(i) != nullptr : (i < row.size() && row[i] != nullptr);
  });
  // A zone that moves down keeps its name, unless it is the default name of the slot it leaves: that one follows
  // the slot, so that default names go on naming their slots, as long as no other zone of the field holds the new
  // slot's (names stay unique).
  for (std::size_t i = k; i + 1 < end; ++i) {
    bool renamed = false;
    if (field) {
      // Fetched before the move, because its name is compared with the default name of the slot it
      // leaves, i + 1.
      const auto moving = field->getZone(i + 1);
      const std::string slotName = fieldZoneName(ef_index, int(i)).toStdString();
      field->moveZone(i, i + 1);
      renamed = moving && moving->getName() == fieldZoneName(ef_index, int(i + 1)).toStdString() &&
                !zone_list_rows::nameHeld(field.get(), slotName, i);
      if (renamed) field->setZoneName(i, slotName);
    }
    if (i + 1 < row.size()) {
      row[i] = row[i + 1];
      // The shape that moved down stands for its new slot at once, under the detector's name.
      if (row[i]) {
        row[i]->zone_index_ = int(i);
        // Without a detector field there is no stored name to follow, so a moved shape takes its
        // new slot's default.
        if (renamed || !field) row[i]->name_ = fieldZoneName(ef_index, int(i));
        row[i]->drawZoneText();
      }
    }
  }
  if (field) field->setZone(end - 1, nullptr);
  if (end - 1 < row.size()) row[end - 1] = nullptr;
  updateVisualizer();
  emit efZoneCreated(nullptr);
}

void AlertVisualizer::deleteExclusionZone(Zone3dBase::Ptr const& zone) {
  finishShapes();
  stopZoneEditing();
  // Deletion goes by name and not by pointer: stopping an edit may just have replaced the
  // detector's zone with a newly built object.
  const std::string name = zone ? zone->getName() : std::string();
  const QString shapeName = QString::fromStdString(name);
  exclusion_zones_.erase(std::remove_if(exclusion_zones_.begin(), exclusion_zones_.end(),
                                        [&](const std::shared_ptr<AlertZone>& s) { return s->name_ == shapeName; }),
                         exclusion_zones_.end());
  if (zone_detector_) zone_detector_->eraseExclusionZone(name);
  updateVisualizer();
  emit exclusionZoneCreated(nullptr);
}

// Closes an open edit and records the choice; updateZones reads the flag when it next gathers
// shapes.
void AlertVisualizer::hideExclusionZones(bool hide) {
  if (hide == exclusion_zones_hidden_) return;
  stopZoneEditing();
  exclusion_zones_hidden_ = hide;
}

// ------------------------------------------------------------------ toolbar edits

void AlertVisualizer::updateCurrentZoneAlertStartAngle(int start) {
  auto sector = std::dynamic_pointer_cast<AlertSector>(current_zone_);
  if (!sector) return;
  double s = 0, e = 0, r = 0;
  sector->getSector(s, e, r);
  // Skips the reload for a value the shape already has: 45 against 44.995 is ignored, while 45
  // against 45.4 reloads the sector with 45.
  if (std::abs(start - s) < 0.01) return;
  updateCurrentSectorAlertZoneAngles(start, e, r, sector);
}

void AlertVisualizer::updateCurrentZoneAlertEndAngle(int end) {
  auto sector = std::dynamic_pointer_cast<AlertSector>(current_zone_);
  if (!sector) return;
  double s = 0, e = 0, r = 0;
  sector->getSector(s, e, r);
  if (std::abs(end - e) < 0.01) return;
  updateCurrentSectorAlertZoneAngles(s, end, r, sector);
}

void AlertVisualizer::updateCurrentZoneAlertRadius(double value) {
  auto sector = std::dynamic_pointer_cast<AlertSector>(current_zone_);
  if (!sector) return;
  double s = 0, e = 0, r = 0;
  sector->getSector(s, e, r);
  if (std::abs(value - r) < 0.01) return;
  updateCurrentSectorAlertZoneAngles(s, e, value, sector);
}

void AlertVisualizer::updateCurrentSectorAlertZoneAngles(double start, double end, double radius,
                                                         std::shared_ptr<AlertSector> sector) {
  if (!sector) return;
  // Marks the edit as open so that stopZoneEditing commits the change; with the flag at 1 it would
  // return at once.
  editing_stopped_ = 0;
  sector->loadSector(start, end, radius, 0);
  updateVisualizer();
}

void AlertVisualizer::updateCurrentZoneRectangle(double x_pos, double y_pos, double width, double height,
                                                 double rotate) {
  auto rectangle = std::dynamic_pointer_cast<AlertRectangle>(current_zone_);
  if (!rectangle) return;
  editing_stopped_ = 0;
  std::vector<detection::Point> corners;
  double rotation = 0;
  rectangle->getRectangle(corners, rotation);
  if (corners.size() < 2) return;
  double x0 = corners[0].x(), y0 = corners[0].y(), x1 = corners[1].x(), y1 = corners[1].y();
  const double w = x1 - x0, h = y1 - y0;
  // The position is that of corners[1]. If it is exactly unchanged, the call is a change of size
  // or rotation about the centre: corners (0, 0) and (4, 2) with width 6 and height 4 give dw = 2
  // and dh = 2, hence (-1, -1) and (5, 3), still centred on (2, 1).
  if (x_pos == x1 && y_pos == y1) {
    const double dw = width - w, dh = height - h;
    x0 -= dw / 2;
    y0 -= dh / 2;
    x1 += dw / 2;
    y1 += dh / 2;
    // A resize shifts corners[1], so the next call must pass the new position or it is taken as a
    // move.
    rectangle->loadRectangle({detection::Point(x0, y0), detection::Point(x1, y1)}, rotate);
  } else {
    // A move keeps the old size and rotation and ignores those arguments: from corners (0, 0) and
    // (4, 2), a position of (5, 2) gives (1, 0) and (5, 2).
    rectangle->loadRectangle({detection::Point(x_pos - w, y_pos - h), detection::Point(x_pos, y_pos)}, rotation);
  }
  updateVisualizer();
}

void AlertVisualizer::updateCurrentZoneZMin(double z_min) {
  if (!current_zone_) return;
  // zoneOfShape commits the field, while the setter changes the height the shape is drawn with, so
  // both are needed.
  current_zone_->z_min_ = z_min;
  current_zone_->setZoneZMin(z_min);
  updateVisualizer();
}

void AlertVisualizer::updateCurrentZoneZMax(double z_max) {
  if (!current_zone_) return;
  // Field and setter go together here too; setting one alone would let the drawn and the committed
  // upper height differ.
  current_zone_->z_max_ = z_max;
  current_zone_->setZoneZMax(z_max);
  updateVisualizer();
}

void AlertVisualizer::updateCurrentZoneBoundaryName(QString name) {
  // The new name reaches the detector with the next commit, when zoneOfShape reads it.
  if (current_zone_) current_zone_->name_ = name;
}
