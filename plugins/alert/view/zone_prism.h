#pragma once
// Drawing pieces the zone shapes share: the prism between the bottom and the top height, its colour, and
// the outline polygon a prism is built on. Private to plugins/alert.
#include <QColor>

#include <vtkSmartPointer.h>

class vtkActor;
class vtkAlgorithmOutput;
class vtkCaptionActor2D;
class vtkPolyData;
class vtkRenderer;

namespace zone_prism {

// One polygon cell over all points of `outline`, in order, set as its polygons.
void setOutlinePolygon(vtkPolyData* outline);

// Extrudes the surface from the top height down to the bottom height (capped) into `actor` (created when
// null), as a surface; triangulated first when `triangulate`. A prism over an algorithm's output follows later
// changes of that output; one over a poly data keeps the outline it had (extrude again after changing it).
void extrude(vtkSmartPointer<vtkActor>& actor, vtkAlgorithmOutput* surface, double top, double bottom,
             bool triangulate);
void extrude(vtkSmartPointer<vtkActor>& actor, vtkPolyData* surface, double top, double bottom, bool triangulate);

// Actor colour (rgb / 255), opacity alpha / 255 and the label's plate (captionPlate, the colour darkened);
// nothing without an actor.
void color(vtkActor* actor, vtkCaptionActor2D* caption, QColor const& color);
// The label in white on a plate of this colour.
void captionPlate(vtkCaptionActor2D* caption, QColor const& plate);

// Removes the actor from the renderer, then adds it again (when both exist).
void redraw(vtkRenderer* renderer, vtkActor* actor);
void erase(vtkRenderer* renderer, vtkActor* actor);

}  // namespace zone_prism
