/*
 * Helpers for the zone rows under an evaluation field: counting the occupied slots, emptying the
 * list before it is rebuilt, and making the check that refuses a duplicate name.
 */
#include "plugins/alert/zone_list_rows.h"

#include <QLayout>

#include "plugins/alert/add_zone_widget.h"
#include "plugins/alert/view_evaluation_zone_widget.h"
#include "zone_detector/zone_detector.h"

namespace zone_list_rows {

int filledSlots(const solvane::filter::detection::ZoneDetector* detector, int field, std::size_t slotCount) {
  int count = 0;
  // A null detector ends the loop at once and gives 0.
  for (std::size_t i = 0; detector && i < slotCount; ++i)
    if (detector->getZone(field, int(i))) ++count;
  return count;
}

void clear(QLayout* layout, std::vector<AddZoneWidget*>& addRows, std::vector<ViewEvaluationZoneWidget*>& zoneRows) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  // Deleting a layout item leaves its widget alive, so the rows go separately, and later, as one
  // of them may be the sender of the signal being handled.
  for (auto& row : addRows) {
    if (row) row->deleteLater();
    row = nullptr;
  }
  for (auto& row : zoneRows) {
    if (row) row->deleteLater();
    row = nullptr;
  }
}

std::function<bool(QString const&, QString&)> uniqueInField(
    std::shared_ptr<solvane::filter::detection::EvaluationField> const& field) {
  // The captured shared pointer keeps the field alive as long as the check; a null field refuses
  // nothing.
  return [field](QString const& name, QString& error) {
    const std::string wanted = name.toUtf8().toStdString();
    for (std::size_t s = 0; field && s < field->size(); ++s) {
      const auto zone = field->getZone(s);
      if (zone && zone->getName() == wanted) {
        error = QStringLiteral("Name already exists.");
        return false;
      }
    }
    return true;
  };
}

}  // namespace zone_list_rows
