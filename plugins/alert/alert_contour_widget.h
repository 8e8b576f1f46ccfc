#pragma once
// What the sector and rectangle handle widgets share: VTK's contour widget with an oriented-glyph
// representation (green nodes, a sphere of radius 3 as active cursor), enabling that keeps the representation
// visible and puts a widget with more than one node into Manipulate, and the pieces of VTK's node adding that
// both handle widgets keep. Private to plugins/alert.
#include <ostream>

#include <vtkContourWidget.h>

class AlertContourWidget : public vtkContourWidget {
 public:
  void SetEnabled(int enabling) override;
  void CreateDefaultRepresentation() override;
  // An open loop of more than one node: Manipulate, closed, rendered.
  void CloseLoop();
  void SetAllowNodePicking(vtkTypeBool allow);

 protected:
  AlertContourWidget() = default;
  ~AlertContourWidget() override = default;

  // VTK's test before a node is added at display (x, y): with more than one node, a click near the first node
  // (more than two nodes) closes the loop, goes to Manipulate and fires EndInteractionEvent. True when the
  // click was used up (the loop closed, or the first node's position could not be read).
  bool closeLoopAt(int x, int y);
  // After a node was added: Start becomes Define (StartInteractionEvent), the representation shows,
  // InteractionEvent fires.
  void nodeAdded();
  // True when a click or move at display (x, y) closes the loop at the first node.
  bool nearFirstNode(int x, int y);
  void renderIfNeeded();
  void printState(ostream& os, vtkIndent indent);
};
