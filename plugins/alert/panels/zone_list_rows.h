#pragma once
// What the two evaluation-field rows (EvaluationFieldWidget, BrellinEvaluationFieldWidget) share about the
// zone list under their header. Private to plugins/alert.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AddZoneWidget;
class EditableButton;
class QLayout;
class QObject;
class QWidget;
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

// Deleting slot `deleted` of a field of `slotCount` slots moves the zones after it down by one slot, up to the
// first empty slot: slots deleted .. end - 2 take the zone of the next slot and slot end - 1 ends empty, where
// end (returned) is that first empty slot after `deleted`, or slotCount. `occupied(i)`: slot i holds a zone.
// The detector, the view's shapes and the output pins all move by this rule.
std::size_t deletionEnd(std::size_t deleted, std::size_t slotCount, const std::function<bool(std::size_t)>& occupied);

// Lowest slot of the field that holds no zone; slotCount when every slot holds one.
std::size_t firstFreeSlot(const solvane::filter::detection::ZoneDetector* detector, int field, std::size_t slotCount);

// How messages name an evaluation field: Evaluation field <index> "<name>".
QString fieldLabel(std::size_t index, const std::string& name);

// Zone names are unique within a field, after every step. A slot's default name is "Zone<field>:<slot>".
QString defaultZoneName(int field, std::size_t slot);
// Whether a zone of `field` other than the one in slot `except` is named `name`.
bool nameHeld(const solvane::filter::detection::EvaluationField* field, const std::string& name, std::size_t except);
// The name a new zone in slot `slot` of field number `index` takes: the slot's default name, or when another zone of
// the field holds that, "Zone<index>:<n>" for the first n above the slot that none holds.
QString freeZoneName(const solvane::filter::detection::EvaluationField* field, int index, std::size_t slot);
// Renames every zone of the detector whose name an earlier slot of its field holds to a free name as above;
// returns one line per zone renamed, saying what it was and what it is.
QStringList makeZoneNamesUnique(solvane::filter::detection::ZoneDetector& detector);

// Names of zones and fields take at most kNameBytes bytes of UTF-8, counted as the zone library counts them (a
// letter such as "ü" takes two). While a name is typed its field shows how many bytes it takes ("12/20"), so the
// limit is seen before it is reached; the name button stops at maxLength characters.
constexpr int kNameBytes = 20;
void limitName(EditableButton* name, int maxLength);
// False for a name of more than kNameBytes bytes or holding half a character, `error` then saying so; an empty
// name is left to the caller.
bool nameFits(QString const& name, QString& error);

// A row taken off its list: hidden and silent to `owner` at once, deleted from the event loop once no box is open
// (until then it would stay on screen among the rows made in its place, and act for its list when clicked; a box it
// opened returns into it).
void retire(QWidget* row, QObject* owner);

// Takes every item out of the layout and retires the rows of both lists, leaving their slots empty.
void clear(QLayout* layout, std::vector<AddZoneWidget*>& addRows, std::vector<ViewEvaluationZoneWidget*>& zoneRows,
           QObject* owner);

// The rename check of a field's zone rows: a name that any zone of the field already has (every slot, the
// renamed zone's own included; case-sensitive) is refused with "Name already exists.".
std::function<bool(QString const&, QString&)> uniqueInField(
    std::shared_ptr<solvane::filter::detection::EvaluationField> const& field);

}  // namespace zone_list_rows
