#pragma once
// Row of one zone of an evaluation field, identified by its slot in the field (also the number of its digital
// output). It renames the zone in the field itself after an accepted edit.
#include <memory>

#include "plugins/alert/panels/view_zone_widget.h"

namespace solvane {
namespace filter {
namespace detection {
class EvaluationField;
}
}  // namespace filter
}  // namespace solvane

class ViewEvaluationZoneWidget : public ViewZoneWidget {
  Q_OBJECT

 public:
  ViewEvaluationZoneWidget(QWidget* parent, std::shared_ptr<solvane::filter::detection::EvaluationField> const& field,
                           int index, bool showPin, int pin, int pinCount, QString sensorType);
  ~ViewEvaluationZoneWidget() override;

  int index() const { return index_; }
  void setIndex(int index) { index_ = index; }

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void deleteZone(int index);
  void selectActiveZone(int index);
  void updateZoneName(int index, QString const& zone_name);

 private:
  std::shared_ptr<solvane::filter::detection::EvaluationField> field_;
  int index_;
};
