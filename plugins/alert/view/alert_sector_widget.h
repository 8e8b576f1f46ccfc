#pragma once
// Handles of a sector zone: VTK's contour widget with its own event handlers so that the sector can only
// grow or shrink along its bisector. Node 0 is the inner node (the sensor origin when drawn by hand), the
// last node the radius node; the vtkSectorSource between them is the sector. A translucent outline of the
// sector shows while it is drawn or edited.
//
// Drawing: the first left click adds the origin node and a radius node at the click: the sector's first edge
// runs through it. The radius node then follows the cursor and the other edge turns with it (the sector spans
// the smaller angle between the two edges); the second left click (or a right click) sets that edge and the
// radius (its distance from the sensor), ends the drawing and fires EndInteractionEvent. Two clicks on
// nearly one ray (less than a degree apart) keep the angles the sector was made with and set the radius.
// Editing: dragging any node but the origin node moves the radius node along its ray (never across the
// origin); the release fires EndInteractionEvent. The owning AlertSector rebuilds the zone on that event.
#include <vtkSmartPointer.h>

#include "plugins/alert/view/alert_contour_widget.h"

class vtkActor;
class vtkSectorSource;

class AlertSectorWidget : public AlertContourWidget {
 public:
  static AlertSectorWidget* New();
  vtkTypeMacro(AlertSectorWidget, vtkAbstractWidget);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Builds the sector source on first use, then sets its height and radii from the nodes.
  void updateSector();
  void showOutline();
  void hideOutline();

  // Angles (degrees) of the bisector new nodes are placed on; the height of the sector's plane.
  void setStartAngle(double angle) { start_angle_ = angle; }
  void setEndAngle(double angle) { end_angle_ = angle; }
  double getStartAngle() const { return start_angle_; }
  double getEndAngle() const { return end_angle_; }
  void setHeight(double height) { height_ = height; }
  double getHeight() const { return height_; }
  // The angles the user's clicks chose (start in [0, 360), end above it), when they chose any.
  bool clickedAngles(double& start, double& end) const;
  void forgetClickedAngles() { clicked_angles_ = false; }
  vtkSectorSource* getSectorSource() const { return sector_source_.GetPointer(); }
  vtkActor* getOutlineActor() const { return outline_actor_.GetPointer(); }

 protected:
  AlertSectorWidget();
  ~AlertSectorWidget() override;

  static void MoveAction(vtkAbstractWidget* widget);

  // The origin node when a drawing starts, then the clicked node on the plane; a right click ends a drawing
  // that has a node.
  void addClickedNode() override;
  int nodesToFinish() const override { return 1; }
  // The origin node stays where it is.
  bool mayDrag(const double* p) const override { return p[0] != 0.0 || p[1] != 0.0; }
  // Moves the radius node to the cursor's projection on its own ray when that projection is positive.
  void radialProjection(int x, int y);
  bool displayToWorld(int x, int y, double world[3]) const;
  // The second edge through world point w, and the radius node there (drawing, or its preview).
  void aimAt(const double w[3]);

 private:
  AlertSectorWidget(const AlertSectorWidget&) = delete;
  void operator=(const AlertSectorWidget&) = delete;

  vtkSmartPointer<vtkSectorSource> sector_source_;
  vtkSmartPointer<vtkActor> outline_actor_;
  double start_angle_ = 0.0;
  double end_angle_ = 0.0;
  double height_ = 0.0;
  double first_bearing_ = 0.0;  // degrees, of the first click
  bool clicked_angles_ = false;
  double clicked_start_ = 0.0;
  double clicked_end_ = 0.0;
};
