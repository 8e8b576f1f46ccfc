/*
 * Sets how a contour's edges and cursors look, and reduces its nodes to a centre and size in x and
 * y. The node box copies the positions out of the representation and hands them to the routine
 * that also serves plain point lists, so both follow the same rules. Nothing is kept between
 * calls.
 */
#include "plugins/alert/view/contour_widget_support.h"

#include <algorithm>
#include <limits>

#include <vtkContourRepresentation.h>
#include <vtkContourWidget.h>
#include <vtkLinearContourLineInterpolator.h>
#include <vtkOrientedGlyphContourRepresentation.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

namespace contour_widget_support {

void useLinearEdges(vtkContourRepresentation* rep) {
  if (rep) rep->SetLineInterpolator(vtkSmartPointer<vtkLinearContourLineInterpolator>::New());
}

void useSphereCursors(vtkContourRepresentation* rep) {
  // The type check makes the static_cast below valid; null or another kind of representation is
  // left as it is.
  if (!rep || !rep->IsA("vtkOrientedGlyphContourRepresentation")) return;
  auto* glyphs = static_cast<vtkOrientedGlyphContourRepresentation*>(rep);
  for (double radius : {0.5, 0.8}) {
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetRadius(radius);
    sphere->Update();
    // 0.6 only separates the two radii: 0.5 becomes the idle cursor, 0.8 the active one.
    if (radius < 0.6)
      glyphs->SetCursorShape(sphere->GetOutput());
    else
      glyphs->SetActiveCursorShape(sphere->GetOutput());
  }
}

void pointsBox(const std::vector<std::array<double, 3>>& points, double* out) {
  if (points.empty()) {
    out[0] = out[1] = 0;
    // A negative extent tells "no points" from a single point, whose extents are 0.
    out[2] = out[3] = -std::numeric_limits<double>::infinity();
    return;
  }
  double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  // lowest(), since min() is the smallest positive double and would beat all-negative coordinates.
  double hi[2] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (const auto& p : points) {
    for (int k = 0; k < 2; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  // For x from 2 to 6 the centre is 4 and the extent 4.
  out[0] = (lo[0] + hi[0]) / 2;
  out[1] = (lo[1] + hi[1]) / 2;
  out[2] = hi[0] - lo[0];
  out[3] = hi[1] - lo[1];
}

void nodeBox(vtkContourRepresentation* rep, double* out, bool world) {
  // A null representation counts as zero nodes, so the loop that dereferences it never runs.
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(rep ? rep->GetNumberOfNodes() : 0));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (world)
      rep->GetNthNodeWorldPosition(int(i), points[i].data());
    else
      rep->GetNthNodeDisplayPosition(int(i), points[i].data());
  }
  pointsBox(points, out);
}

}  // namespace contour_widget_support
