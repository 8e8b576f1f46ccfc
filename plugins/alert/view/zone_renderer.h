#pragma once
// The renderer of the alert view: VTK's OpenGL renderer, whose order-independent translucency (the zone prisms,
// the field of view) works only over the pixels the translucent props can reach instead of the whole viewport.
// The picture is the same; the cost of the translucency follows the area the zones span, which counts on a
// software rasteriser (Mesa llvmpipe under Xvfb), where each full-viewport pass of it costs milliseconds.
// Seen straight from above (the view's own camera), where translucent shapes meet only in one colour, the order
// cannot change the picture: they are blended straight into it, without the passes (colour values may round one
// level apart).
//
//   auto renderer = zone_renderer::create();
//   PCLVisualizer viewer(renderer, window, "", false);
//
// Where a translucent prop's reach is unknown (a prop without bounds, a mapper other than a plain surface one, a
// corner behind the camera, an offscreen frame buffer) the translucency covers the whole viewport, as VTK's does.
#include <vtkSmartPointer.h>

class vtkRenderer;

namespace zone_renderer {

vtkSmartPointer<vtkRenderer> create();

}  // namespace zone_renderer
