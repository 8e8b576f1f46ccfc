/*
 * Turns a flat outline into a capped prism actor and handles its colour, label plate and place in
 * a renderer. Both public extrusions run through one chain: optional triangulation, linear
 * extrusion, mapper, actor. They differ in whether the mapper is static. The caller owns the actor
 * and passes it back in for later extrusions, colouring and redrawing.
 */
#include "plugins/alert/view/zone_prism.h"

#include <vtkActor.h>
#include <vtkAlgorithmOutput.h>
#include <vtkCaptionActor2D.h>
#include <vtkCellArray.h>
#include <vtkLinearExtrusionFilter.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolygon.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkTextProperty.h>
#include <vtkTrivialProducer.h>
#include <vtkTriangleFilter.h>

namespace zone_prism {

void setOutlinePolygon(vtkPolyData* outline) {
  const vtkIdType count = outline->GetNumberOfPoints();
  auto polygon = vtkSmartPointer<vtkPolygon>::New();
  polygon->GetPointIds()->SetNumberOfIds(count);
  for (vtkIdType i = 0; i < count; ++i) polygon->GetPointIds()->SetId(i, i);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->InsertNextCell(polygon);
  // Replaces earlier polygons, so a repeated call does not pile up cells.
  outline->SetPolys(cells);
}

namespace {
// A prism whose outline never changes afterwards (`fixed`) gets a static mapper: drawing it, culling it and
// fitting the clipping range to it then skip its pipeline's update, every frame.
void extrudeFrom(vtkSmartPointer<vtkActor>& actor, vtkLinearExtrusionFilter* extrusion, double top, double bottom,
                 bool fixed) {
  extrusion->SetExtrusionTypeToNormalExtrusion();
  // The move from top to bottom: top 2 and bottom -1 give (0, 0, -3), so the surface must already
  // lie at the top height.
  extrusion->SetVector(0, 0, bottom - top);
  extrusion->CappingOn();
  extrusion->Update();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  // The connection keeps the filters alive once the local pointers are gone, and carries later
  // input changes to a mapper that is not static.
  mapper->SetInputConnection(extrusion->GetOutputPort());
  mapper->SetStatic(fixed);
  // An existing actor is reused and only its mapper replaced, so a renderer already holding it
  // shows the new prism.
  if (!actor) actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetRepresentationToSurface();
  actor->GetProperty()->SetLineWidth(1.0f);
}

void extrudeOutput(vtkSmartPointer<vtkActor>& actor, vtkAlgorithmOutput* surface, double top, double bottom,
                   bool triangulate, bool fixed) {
  auto extrusion = vtkSmartPointer<vtkLinearExtrusionFilter>::New();
  if (triangulate) {
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(surface);
    // Line cells survive triangulation and are extruded into walls.
    triangles->PassLinesOn();
    triangles->Update();
    extrusion->SetInputConnection(triangles->GetOutputPort());
  } else {
    extrusion->SetInputConnection(surface);
  }
  extrudeFrom(actor, extrusion, top, bottom, fixed);
}
}  // namespace

void extrude(vtkSmartPointer<vtkActor>& actor, vtkAlgorithmOutput* surface, double top, double bottom,
             bool triangulate) {
  extrudeOutput(actor, surface, top, bottom, triangulate, false);
}

void extrude(vtkSmartPointer<vtkActor>& actor, vtkPolyData* surface, double top, double bottom, bool triangulate) {
  // Wraps the bare data in an output port so that it can enter the same chain as an algorithm's
  // output.
  auto producer = vtkSmartPointer<vtkTrivialProducer>::New();
  producer->SetOutput(surface);
  extrudeOutput(actor, producer->GetOutputPort(), top, bottom, triangulate, true);
}

void color(vtkActor* actor, vtkCaptionActor2D* caption, QColor const& c) {
  if (!actor) return;
  actor->GetProperty()->SetColor(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0);
  actor->GetProperty()->SetOpacity(c.alpha() / 255.0);
  // rgb() leaves the alpha out, so a translucent zone still gets a full-strength plate colour;
  // darker(200) halves the brightness, (200, 100, 50) becoming (100, 50, 25).
  if (caption) captionPlate(caption, QColor(c.rgb()).darker(200));
}

void captionPlate(vtkCaptionActor2D* caption, QColor const& plate) {
  // White on a dark plate of the zone's colour: readable over any zone, another caption and either theme.
  vtkTextProperty* text = caption->GetCaptionTextProperty();
  text->SetColor(1, 1, 1);
  text->SetBackgroundColor(plate.redF(), plate.greenF(), plate.blueF());
  text->SetBackgroundOpacity(0.85);
}

void redraw(vtkRenderer* renderer, vtkActor* actor) {
  if (!renderer || !actor) return;
  // Adding an actor the renderer already has changes nothing; removing it first moves it to the
  // end of the drawing order.
  renderer->RemoveActor(actor);
  renderer->AddActor(actor);
}

// The actor itself keeps its mapper and colour, so redraw can bring it back.
void erase(vtkRenderer* renderer, vtkActor* actor) {
  if (renderer && actor) renderer->RemoveActor(actor);
}

}  // namespace zone_prism
