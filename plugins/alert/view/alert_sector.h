#pragma once
// Sector zone centred on the sensor (the scene's origin): angles in degrees from +x toward +y, radius in
// metres. Drawn and edited through its AlertSectorWidget; every accepted outline rebuilds the prism and the
// label and emits validZone.
//
// A finished sector has an outer radius of at most kMaxRadius: a radius the user drew or changed beyond it
// is cut on acceptance. A radius placed with loadSector (a zone loaded from settings) is kept as given, so a
// reload never changes a configuration; radiusAboveLimit() tells the view to flag it.
#include "plugins/alert/view/alert_zone.h"

class AlertSectorWidget;
class vtkActor;
class vtkObject;

class AlertSector : public AlertZone {
  Q_OBJECT

 public:
  static constexpr double kMaxRadius = 50.0;

  AlertSector(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer,
              double startAngle, double endAngle);
  ~AlertSector() override;

  void startInteraction() override;
  void stopInteraction() override;
  void clear() override;
  void color(QColor const& color) override;
  void getAABB(double* out, bool world) override;
  void setZoneZMax(double z) override;
  void setZoneZMin(double z) override;
  void getAttachmentPoint(double* out) override;

  void drawShape();
  void eraseShape();
  // Keeps the angles as given and their normalised form: start in [0, 360), start < end <= start + 360.
  void setAngles(double start, double end);
  // Places the sector from numbers: the inner and the radius node on the bisector.
  void loadSector(double start, double end, double outerRadius, double innerRadius);
  // The angles as last given and the outer radius; untouched while the shape has no sector yet.
  void getSector(double& start, double& end, double& radius) const;
  void sectorZoneCompleted();
  void endPolygonCommand(vtkObject*, unsigned long, void*);

  double startAngle() const { return start_angle_; }
  double endAngle() const { return end_angle_; }
  double topHeight() const { return top_height_; }
  double bottomHeight() const { return bottom_height_; }
  bool radiusAboveLimit() const;
  AlertSectorWidget* widget() const;
  vtkActor* prism() const;

 private:
  vtkSmartPointer<AlertSectorWidget> widget_;
  vtkSmartPointer<vtkActor> prism_actor_;
  double given_start_angle_ = 0.0;
  double given_end_angle_ = 0.0;
  double start_angle_ = 0.0;
  double end_angle_ = 0.0;
  double top_height_;
  double bottom_height_;
  // Outer radius last placed by loadSector (-1: none); kept on acceptance even above the limit.
  double loaded_radius_ = -1.0;
};
