#pragma once
// What the sector and rectangle handle widgets share: VTK's contour widget with an oriented-glyph
// representation (green nodes, a sphere of radius 3 as active cursor), enabling that keeps the representation
// visible and puts a widget with more than one node into Manipulate, the pieces of VTK's node adding that
// both handle widgets keep, and their left click and end of drawing (SelectAction, AddFinalPointAction), with
// the steps each widget does its own way as virtual hooks. Private to plugins/alert.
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

  // Left click (select()) and the end of a drawing (finishDrawing()), for the callback mapper.
  static void SelectAction(vtkAbstractWidget* widget);
  static void AddFinalPointAction(vtkAbstractWidget* widget);
  // While drawing, drawClick(); once drawn, a click on a node that mayDrag() accepts starts its drag
  // (StartInteractionEvent, Translate). A click that leaves more than two nodes ends the drawing.
  virtual void select();
  // The clicked node, after a first one under it when the node follows the cursor.
  virtual void drawClick();
  // Once the drawing has at least nodesToFinish() nodes: the last node unless one follows the cursor,
  // Manipulate, EndInteractionEvent.
  virtual void finishDrawing();
  // Adds a node at the interactor's event position.
  virtual void addClickedNode() = 0;
  virtual int nodesToFinish() const = 0;
  // Whether the node just activated, at world p, may be dragged; dragStarted() once its drag began.
  virtual bool mayDrag(const double* /*p*/) const { return true; }
  virtual void dragStarted() {}
};
