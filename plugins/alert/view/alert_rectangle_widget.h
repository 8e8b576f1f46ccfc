#pragma once
// Handles of a rectangle zone: VTK's contour widget with its own event handlers and eight handles (corners
// and edge middles) on a rectangle turned by a yaw about its centre. Dragging a handle moves the corners or
// edges it stands for along the rectangle's own axes; a drag that would make the rectangle empty or turn it
// inside out is refused.
//
// Handles before the turn, with (cx, cy) the centre: 0 (x max, y max), 1 (cx, y max), 2 (x min, y max),
// 3 (x min, cy), 4 (x min, y min), 5 (cx, y min), 6 (x max, y min), 7 (x max, cy).
// Drawing: the first left click puts two nodes (one follows the cursor, the outline shows the axis-aligned
// box), the second click turns them into the eight handles and fires EndInteractionEvent; each drag ends
// with EndInteractionEvent. The owning AlertRectangle rebuilds the zone on that event.
#include <Eigen/Core>
#include <vtkSmartPointer.h>

#include "plugins/alert/view/alert_contour_widget.h"

class vtkActor;
class vtkContourRepresentation;

class AlertRectangleWidget : public AlertContourWidget {
 public:
  static AlertRectangleWidget* New();
  vtkTypeMacro(AlertRectangleWidget, vtkAbstractWidget);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Places the eight handles of the rectangle spanned by the two corners (at corner1's height), turned by
  // yaw degrees about its centre.
  static void updateNodes(vtkAbstractWidget* widget, Eigen::Vector3f const& corner1, Eigen::Vector3f const& corner2,
                          double yaw);
  void updateNodeHandles();
  void updateRectangle();
  // Turns the handles and fires EndInteractionEvent.
  void setYaw(double yaw);
  double getYaw() const { return yaw_; }
  static int GetActiveNodeIndex(vtkContourRepresentation* representation);

  void showOutline();
  void hideOutline();

  const float* getMinCorner() const { return min_corner_; }
  const float* getMaxCorner() const { return max_corner_; }
  vtkActor* getOutlineActor() const { return outline_actor_.GetPointer(); }

 protected:
  AlertRectangleWidget();
  ~AlertRectangleWidget() override;

  // A right click while drawing: as a left one.
  static void RightSelectAction(vtkAbstractWidget* widget);
  static void MoveAction(vtkAbstractWidget* widget);
  static void EndSelectAction(vtkAbstractWidget* widget);
  static void IgnoreAction(vtkAbstractWidget*) {}

  // The contour lines hide while a drawing click is handled and show again otherwise; the second corner clicked
  // turns the two defining nodes into the eight handles.
  void select() override;
  void drawClick() override;
  void finishDrawing() override;
  void addClickedNode() override;
  int nodesToFinish() const override { return 2; }
  // A grabbed handle is selected, so a drag knows which one it moves.
  void dragStarted() override;
  void setLinesOpacity(double opacity);
  // Turns the two defining nodes into the eight handles once the drawing has three nodes.
  void handlesFromDefiningNodes();

 private:
  AlertRectangleWidget(const AlertRectangleWidget&) = delete;
  void operator=(const AlertRectangleWidget&) = delete;

  vtkSmartPointer<vtkActor> outline_actor_;
  float min_corner_[3] = {0, 0, 0};
  float max_corner_[3] = {0, 0, 0};
  float turned_min_corner_[3] = {0, 0, 0};
  float turned_max_corner_[3] = {0, 0, 0};
  double yaw_ = 0.0;
  double last_mouse_[2] = {0, 0};
};
