#pragma once
// Row of one exclusion zone. It shares the zone object with the detector and the panel, renames the zone's
// outline itself after an accepted edit, and reports clicks, deletions and renames by the zone object.
#include <memory>

#include "plugins/alert/panels/view_zone_widget.h"

namespace solvane {
namespace filter {
namespace detection {
class Zone3dBase;
}
}  // namespace filter
}  // namespace solvane

class ViewExclusionZoneWidget : public ViewZoneWidget {
  Q_OBJECT

 public:
  using Zone3dBasePtr = std::shared_ptr<solvane::filter::detection::Zone3dBase>;

  ViewExclusionZoneWidget(QWidget* parent, Zone3dBasePtr const& zone, bool showPin, int pin, int pinCount,
                          QString sensorType);
  ~ViewExclusionZoneWidget() override;

  const Zone3dBasePtr& zone() const { return zone_; }
  void setZone(Zone3dBasePtr const& zone) { zone_ = zone; }

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void deleteZone(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone);
  void selectActiveZone(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone);
  void updateZoneName(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone, QString const& zone_name);

 private:
  Zone3dBasePtr zone_;
};
