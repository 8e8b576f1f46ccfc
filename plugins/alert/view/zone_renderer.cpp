#include "plugins/alert/view/zone_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLFramebufferObject.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLRenderer.h>
#include <vtkOpenGLState.h>
#include <vtkOrderIndependentTranslucentPass.h>
#include <vtkProperty.h>
#include <vtkRenderState.h>
#include <vtkTextureObject.h>
#include <vtkVersionMacros.h>
#include <vtk_glew.h>

// The pass repeats VTK 9.1's steps and relies on its renderer creating the pass only when it has none: with
// another VTK the view keeps VTK's own renderer.
#if VTK_MAJOR_VERSION == 9 && VTK_MINOR_VERSION == 1
#define SCANORA_BOUNDED_TRANSLUCENCY 1
#endif

#ifdef SCANORA_BOUNDED_TRANSLUCENCY
namespace {

using Box = std::array<int, 4>;  // x0, y0, x1, y1; the ends excluded

bool empty(const Box& b) { return b[0] >= b[2] || b[1] >= b[3]; }

Box grown(const Box& b, int by, int width, int height) {
  if (empty(b)) return b;
  return {std::max(0, b[0] - by), std::max(0, b[1] - by), std::min(width, b[2] + by), std::min(height, b[3] + by)};
}

// How far outside its projected bounds an actor draws, in pixels; negative when that is not known. Known for the
// plain surface mappers only: subclasses draw splats, spheres or sticks around their points.
double spill(vtkProp* prop) {
  auto* actor = vtkActor::SafeDownCast(prop);
  vtkMapper* mapper = actor ? actor->GetMapper() : nullptr;
  const char* kind = mapper ? mapper->GetClassName() : "";
  if (std::strcmp(kind, "vtkOpenGLPolyDataMapper") != 0 && std::strcmp(kind, "vtkDataSetMapper") != 0) return -1;
  vtkProperty* p = actor->GetProperty();
  return std::max(p->GetPointSize(), p->GetLineWidth()) / 2.0;
}

// Pixels of a viewport of the renderer that the translucent props can reach, relative to its corner.
Box translucentReach(vtkRenderer* r, const std::vector<vtkProp*>& translucent, int width, int height) {
  const Box whole{0, 0, width, height};
  if (width <= 0 || height <= 0) return whole;
  vtkMatrix4x4* m = r->GetActiveCamera()->GetCompositeProjectionTransformMatrix(r->GetTiledAspectRatio(), -1, 1);
  double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  double hi[2] = {-lo[0], -lo[1]};
  double margin = 0;
  bool any = false;
  for (vtkProp* prop : translucent) {
    const double reach = spill(prop);
    const double* b = prop->GetBounds();
    if (reach < 0 || !b) return whole;
    if (!vtkMath::AreBoundsInitialized(b)) continue;  // nothing to draw
    margin = std::max(margin, reach);
    for (int c = 0; c < 8; ++c) {
      const double p[4] = {b[c & 1], b[2 + (c >> 1 & 1)], b[4 + (c >> 2 & 1)], 1.0};
      double clip[4];
      m->MultiplyPoint(p, clip);
      if (!(clip[3] > 1e-9)) return whole;  // at or behind the eye
      const double x = (clip[0] / clip[3] + 1.0) / 2.0 * width, y = (clip[1] / clip[3] + 1.0) / 2.0 * height;
      if (!std::isfinite(x) || !std::isfinite(y)) return whole;
      lo[0] = std::min(lo[0], x);
      lo[1] = std::min(lo[1], y);
      hi[0] = std::max(hi[0], x);
      hi[1] = std::max(hi[1], y);
    }
    any = true;
  }
  if (!any) return {0, 0, 0, 0};
  // Two pixels for rounding and the rasteriser's pixel centres, and what points and lines draw past their bounds.
  const double pad = 2.0 + std::ceil(margin);
  auto clamp = [](double v, int top) { return int(std::clamp(v, 0.0, double(top))); };
  return {clamp(std::floor(lo[0] - pad), width), clamp(std::floor(lo[1] - pad), height),
          clamp(std::ceil(hi[0] + pad), width), clamp(std::ceil(hi[1] + pad), height)};
}

// VTK's order-independent translucency (weighted average of the translucent fragments over the opaque picture),
// step by step as VTK 9.1 does it, with the clear, the copy of the opaque depth, the drawing and the final blend
// held to the pixels the translucent props reach. Outside them VTK's final blend leaves the picture as it is (no
// fragment: the average is zero and the picture's weight one), so the picture is the same.
class BoundedTranslucentPass : public vtkOrderIndependentTranslucentPass {
 public:
  static BoundedTranslucentPass* New();
  vtkTypeMacro(BoundedTranslucentPass, vtkOrderIndependentTranslucentPass);

  void Render(const vtkRenderState* s) override {
    NumberOfRenderedProps = 0;
    if (!TranslucentPass) {
      vtkWarningMacro(<< "No TranslucentPass delegate set. Nothing can be rendered.");
      return;
    }
    translucent_.clear();
    for (int i = 0; i < s->GetPropArrayCount(); ++i)
      if (s->GetPropArray()[i]->HasTranslucentPolygonalGeometry()) translucent_.push_back(s->GetPropArray()[i]);
    if (translucent_.empty()) return;

    vtkRenderer* r = s->GetRenderer();
    auto* window = vtkOpenGLRenderWindow::SafeDownCast(r->GetRenderWindow());
    if (!window) return;
    State = window->GetState();
    if (s->GetFrameBuffer()) {
      int size[2];
      s->GetWindowSize(size);
      ViewportX = ViewportY = 0;
      ViewportWidth = size[0];
      ViewportHeight = size[1];
    } else {
      r->GetTiledSizeAndOrigin(&ViewportWidth, &ViewportHeight, &ViewportX, &ViewportY);
    }
    prepareTargets(window);

    // The pixels worked on: those the props reach for the drawing and the blend, one more around them for the
    // clear and the depth copy, so that no texel the blend reads is left over from an earlier frame.
    const Box reach = s->GetFrameBuffer() ? Box{0, 0, ViewportWidth, ViewportHeight}
                                          : translucentReach(r, translucent_, ViewportWidth, ViewportHeight);
    const Box cleared = grown(reach, 1, ViewportWidth, ViewportHeight);

    vtkOpenGLState::ScopedglScissor keepScissor(State);
    int scissor[4];
    State->vtkglGetIntegerv(GL_SCISSOR_BOX, scissor);
    State->vtkglViewport(0, 0, ViewportWidth, ViewportHeight);
    const bool scissorTest = State->GetEnumState(GL_SCISSOR_TEST);
    State->vtkglEnable(GL_SCISSOR_TEST);
    setScissor(cleared);

    State->PushFramebufferBindings();
    Framebuffer->Bind(vtkOpenGLFramebufferObject::GetDrawMode());
    Framebuffer->ActivateDrawBuffers(2);
    const bool multisample = State->GetEnumState(GL_MULTISAMPLE);
    State->vtkglDisable(GL_MULTISAMPLE);
    State->vtkglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    State->vtkglClearColor(0.0, 0.0, 0.0, 1.0);
    State->vtkglDepthMask(GL_TRUE);
    // No depth clear: the copy of the opaque depth covers the cleared pixels.
    State->vtkglClear(GL_COLOR_BUFFER_BIT);
    if (!empty(cleared))
      State->vtkglBlitFramebuffer(ViewportX + cleared[0], ViewportY + cleared[1], ViewportX + cleared[2],
                                  ViewportY + cleared[3], cleared[0], cleared[1], cleared[2], cleared[3],
                                  GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    Framebuffer->Bind();
    PreRender(s);
    State->vtkglEnable(GL_DEPTH_TEST);
    State->vtkglEnable(GL_BLEND);
    State->vtkglBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    setScissor(reach);
    // Only the props with translucent geometry: the others draw nothing here, and some (an axes actor) would
    // rebuild their parts to find that out.
    vtkRenderState onlyTranslucent(r);
    onlyTranslucent.SetPropArrayAndCount(translucent_.data(), int(translucent_.size()));
    onlyTranslucent.SetFrameBuffer(s->GetFrameBuffer());
    onlyTranslucent.SetRequiredKeys(s->GetRequiredKeys());
    TranslucentPass->Render(&onlyTranslucent);
    State->PopFramebufferBindings();
    State->vtkglBlendFuncSeparate(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    State->vtkglViewport(ViewportX, ViewportY, ViewportWidth, ViewportHeight);
    // The blend into the picture: within the reach and within the scissor box the picture had.
    Box onPicture{ViewportX + reach[0], ViewportY + reach[1], ViewportX + reach[2], ViewportY + reach[3]};
    if (scissorTest)
      onPicture = {std::max(onPicture[0], scissor[0]), std::max(onPicture[1], scissor[1]),
                   std::min(onPicture[2], scissor[0] + scissor[2]), std::min(onPicture[3], scissor[1] + scissor[3])};
    setScissor(onPicture);
    State->vtkglDepthMask(GL_FALSE);
    State->vtkglDepthFunc(GL_ALWAYS);
    BlendFinalPeel(window);
    TranslucentRGBATexture->Deactivate();
    TranslucentRTexture->Deactivate();
    TranslucentZTexture->Deactivate();
    State->vtkglDepthFunc(GL_LEQUAL);
    if (multisample) State->vtkglEnable(GL_MULTISAMPLE);
    if (!scissorTest) State->vtkglDisable(GL_SCISSOR_TEST);
    State->vtkglBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    PostRender(s);
    NumberOfRenderedProps = TranslucentPass->GetNumberOfRenderedProps();
  }

 protected:
  BoundedTranslucentPass() = default;

 private:
  std::vector<vtkProp*> translucent_;  // this frame's props with translucent geometry

  void setScissor(const Box& b) {
    State->vtkglScissor(b[0], b[1], std::max(0, b[2] - b[0]), std::max(0, b[3] - b[1]));
  }

  // The accumulation textures and the depth texture at the viewport's size, and the frame buffer over them.
  void prepareTargets(vtkOpenGLRenderWindow* window) {
    const unsigned w = unsigned(ViewportWidth), h = unsigned(ViewportHeight);
    if (TranslucentRGBATexture->GetHandle() == 0) {
      TranslucentRGBATexture->SetInternalFormat(GL_RGBA16F);
      TranslucentRGBATexture->SetFormat(GL_RGBA);
      TranslucentRGBATexture->SetDataType(GL_FLOAT);
      TranslucentRGBATexture->SetContext(window);
      TranslucentRGBATexture->Allocate2D(w, h, 4, VTK_FLOAT);
      TranslucentRTexture->SetInternalFormat(GL_R16F);
      TranslucentRTexture->SetFormat(GL_RED);
      TranslucentRTexture->SetDataType(GL_FLOAT);
      TranslucentRTexture->SetContext(window);
      TranslucentRTexture->Allocate2D(w, h, 1, VTK_FLOAT);
      // The depth copy needs the picture's depth format.
      TranslucentZTexture->SetContext(window);
      const int depthBits = window->GetDepthBufferSize();
      if (window->GetStencilCapable())
        TranslucentZTexture->AllocateDepthStencil(w, h);
      else
        TranslucentZTexture->AllocateDepth(w, h,
                                           depthBits == 32 ? vtkTextureObject::Fixed32 : vtkTextureObject::Fixed24);
      TranslucentZTexture->SetWrapS(vtkTextureObject::ClampToEdge);
      TranslucentZTexture->SetWrapT(vtkTextureObject::ClampToEdge);
    } else {
      TranslucentRGBATexture->Resize(w, h);
      TranslucentRTexture->Resize(w, h);
      TranslucentZTexture->Resize(w, h);
    }
    if (!Framebuffer) {
      Framebuffer = vtkOpenGLFramebufferObject::New();
      Framebuffer->SetContext(window);
      State->PushFramebufferBindings();
      Framebuffer->Bind();
      Framebuffer->AddDepthAttachment(TranslucentZTexture);
      Framebuffer->AddColorAttachment(0, TranslucentRGBATexture);
      Framebuffer->AddColorAttachment(1, TranslucentRTexture);
      State->PopFramebufferBindings();
    }
  }
};

vtkStandardNewMacro(BoundedTranslucentPass);

// VTK's OpenGL renderer with the bounded translucency in place of its own; it keeps using it as its own.
class ZoneRenderer : public vtkOpenGLRenderer {
 public:
  static ZoneRenderer* New();
  vtkTypeMacro(ZoneRenderer, vtkOpenGLRenderer);

 protected:
  ZoneRenderer() { TranslucentPass = BoundedTranslucentPass::New(); }
};

vtkStandardNewMacro(ZoneRenderer);

}  // namespace
#endif

namespace zone_renderer {

vtkSmartPointer<vtkRenderer> create() {
#ifdef SCANORA_BOUNDED_TRANSLUCENCY
  return vtkSmartPointer<ZoneRenderer>::New();
#else
  return vtkSmartPointer<vtkRenderer>::New();
#endif
}

}  // namespace zone_renderer
