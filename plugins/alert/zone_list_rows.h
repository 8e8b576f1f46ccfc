#pragma once
// What the two evaluation-field rows (EvaluationFieldWidget, BrellinEvaluationFieldWidget) share about the
// zone list under their header. Private to plugins/alert.
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class AddZoneWidget;
class QLayout;
class ViewEvaluationZoneWidget;

namespace solvane {
namespace filter {
namespace detection {
class EvaluationField;
class ZoneDetector;
}  // namespace detection
}  // namespace filter
}  // namespace solvane

namespace zone_list_rows {

// Number of the field's zone slots (of `slots`) that hold a zone in the detector.
int filledSlots(const solvane::filter::detection::ZoneDetector* detector, int field, std::size_t slotCount);

// Takes every item out of the layout and deletes (later) the rows of both lists, leaving their slots empty.
void clear(QLayout* layout, std::vector<AddZoneWidget*>& addRows, std::vector<ViewEvaluationZoneWidget*>& zoneRows);

// The rename check of a field's zone rows: a name that any zone of the field already has (every slot, the
// renamed zone's own included; case-sensitive) is refused with "Name already exists.".
std::function<bool(QString const&, QString&)> uniqueInField(
    std::shared_ptr<solvane::filter::detection::EvaluationField> const& field);

}  // namespace zone_list_rows
