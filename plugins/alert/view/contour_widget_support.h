#pragma once
// Pieces the zone shapes share about their contour widgets. Private to plugins/alert.
#include <array>
#include <vector>

class vtkContourRepresentation;

namespace contour_widget_support {

// Straight edges between the nodes; with an oriented-glyph representation also spheres of radius 0.5 and
// 0.8 as cursor and active cursor (the zone shapes' look).
void useLinearEdges(vtkContourRepresentation* representation);
void useSphereCursors(vtkContourRepresentation* representation);

// out = (centre x, centre y, x extent, y extent) of the nodes' world or display positions; without nodes
// (0, 0, -infinity, -infinity).
void nodeBox(vtkContourRepresentation* representation, double* out, bool world);
// The same box over any points (x and y used).
void pointsBox(const std::vector<std::array<double, 3>>& points, double* out);

}  // namespace contour_widget_support
