#include "plugins/alert/view/zone_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolygon.h>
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

#include "components/view/placed_shape.h"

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

bool overlap(const Box& a, const Box& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

Box bounding(const Box& a, const Box& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// More boxes than this are worked on as their bounding box: each box costs a draw of its own.
constexpr std::size_t kMaxBoxes = 32;

// The boxes merged until no two overlap, so that no pixel is blended twice.
std::vector<Box> disjoint(std::vector<Box> boxes) {
  for (std::size_t i = 0; i < boxes.size();) {
    bool merged = false;
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      if (!overlap(boxes[i], boxes[j])) continue;
      boxes[i] = bounding(boxes[i], boxes[j]);
      boxes.erase(boxes.begin() + std::ptrdiff_t(j));
      merged = true;
      break;
    }
    // A grown box may now overlap one before it: look again from the start.
    i = merged ? 0 : i + 1;
  }
  if (boxes.size() > kMaxBoxes) {
    Box all = boxes.front();
    for (const Box& b : boxes) all = bounding(all, b);
    return {all};
  }
  return boxes;
}

// Per prop, the pixels of a viewport of the renderer it can reach, relative to the viewport's corner (empty when
// it has nothing to draw there); false when a reach is not known.
bool propReach(vtkRenderer* r, const std::vector<vtkProp*>& translucent, int width, int height,
               std::vector<Box>& boxes) {
  boxes.clear();
  if (width <= 0 || height <= 0) return false;
  vtkMatrix4x4* m = r->GetActiveCamera()->GetCompositeProjectionTransformMatrix(r->GetTiledAspectRatio(), -1, 1);
  auto clamp = [](double v, int top) { return int(std::clamp(v, 0.0, double(top))); };
  for (vtkProp* prop : translucent) {
    const double reach = spill(prop);
    const double* b = prop->GetBounds();
    if (reach < 0 || !b) return false;
    if (!vtkMath::AreBoundsInitialized(b)) {  // nothing to draw
      boxes.push_back({0, 0, 0, 0});
      continue;
    }
    double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    double hi[2] = {-lo[0], -lo[1]};
    for (int c = 0; c < 8; ++c) {
      const double p[4] = {b[c & 1], b[2 + (c >> 1 & 1)], b[4 + (c >> 2 & 1)], 1.0};
      double clip[4];
      m->MultiplyPoint(p, clip);
      if (!(clip[3] > 1e-9)) return false;  // at or behind the eye
      const double x = (clip[0] / clip[3] + 1.0) / 2.0 * width, y = (clip[1] / clip[3] + 1.0) / 2.0 * height;
      if (!std::isfinite(x) || !std::isfinite(y)) return false;
      lo[0] = std::min(lo[0], x);
      lo[1] = std::min(lo[1], y);
      hi[0] = std::max(hi[0], x);
      hi[1] = std::max(hi[1], y);
    }
    // Two pixels for rounding and the rasteriser's pixel centres, and what points and lines draw past their bounds.
    const double pad = 2.0 + std::ceil(reach);
    boxes.push_back({clamp(std::floor(lo[0] - pad), width), clamp(std::floor(lo[1] - pad), height),
                     clamp(std::ceil(hi[0] + pad), width), clamp(std::ceil(hi[1] + pad), height)});
  }
  return true;
}

// The camera looks straight down (or up) the z axis in a parallel projection: faces parallel to z are edge-on.
bool straightAlongZ(vtkRenderer* r) {
  vtkCamera* camera = r->GetActiveCamera();
  const double* d = camera->GetDirectionOfProjection();
  return camera->GetParallelProjection() && std::abs(d[0]) < 1e-9 && std::abs(d[1]) < 1e-9;
}

// Whether every polygon of the data lies across the z axis or along it (an outline extruded along z, a flat
// shape), remembered per data set and change.
class UprightShapes {
 public:
  bool upright(vtkPolyData* data) {
    auto& seen = seen_[data];
    if (seen.first != data->GetMTime()) seen = {data->GetMTime(), check(data)};
    return seen.second;
  }
  // Forget what no longer draws: the data sets of this frame are the ones kept.
  void keepOnly(const std::vector<vtkPolyData*>& current) {
    for (auto it = seen_.begin(); it != seen_.end();)
      it = std::find(current.begin(), current.end(), it->first) == current.end() ? seen_.erase(it) : std::next(it);
  }

 private:
  static bool acrossOrAlong(vtkPoints* points, vtkIdType n, const vtkIdType* ids) {
    double normal[3];
    vtkPolygon::ComputeNormal(points, int(n), ids, normal);
    const double z = std::abs(normal[2]);
    return z < 1e-9 || z > 1.0 - 1e-9 || (normal[0] == 0 && normal[1] == 0 && normal[2] == 0);
  }
  static bool check(vtkPolyData* data) {
    if (data->GetNumberOfVerts() > 0 || data->GetNumberOfLines() > 0) return false;
    vtkPoints* points = data->GetPoints();
    if (!points) return true;
    vtkIdType n;
    const vtkIdType* ids;
    auto polys = vtk::TakeSmartPointer(data->GetPolys()->NewIterator());
    for (polys->GoToFirstCell(); !polys->IsDoneWithTraversal(); polys->GoToNextCell()) {
      polys->GetCurrentCell(n, ids);
      if (!acrossOrAlong(points, n, ids)) return false;
    }
    auto strips = vtk::TakeSmartPointer(data->GetStrips()->NewIterator());
    for (strips->GoToFirstCell(); !strips->IsDoneWithTraversal(); strips->GoToNextCell()) {
      strips->GetCurrentCell(n, ids);
      for (vtkIdType i = 0; i + 2 < n; ++i)
        if (!acrossOrAlong(points, 3, ids + i)) return false;
    }
    return true;
  }
  std::map<vtkPolyData*, std::pair<vtkMTimeType, bool>> seen_;
};

// The surface data of a plain actor drawn in one colour of its property (no scalars, no texture); null otherwise.
vtkPolyData* plainSurface(vtkProp* prop) {
  auto* actor = vtkActor::SafeDownCast(prop);
  vtkMapper* mapper = actor ? actor->GetMapper() : nullptr;
  if (!mapper || actor->GetTexture() || actor->GetBackfaceProperty()) return nullptr;
  vtkProperty* p = actor->GetProperty();
  if (p->GetRepresentation() != VTK_SURFACE || p->GetEdgeVisibility() || p->GetNumberOfTextures() > 0) return nullptr;
  auto* data = vtkPolyData::SafeDownCast(mapper->GetInputDataObject(0, 0));
  if (!data) return nullptr;
  if (mapper->GetScalarVisibility() && (data->GetPointData()->GetScalars() || data->GetCellData()->GetScalars()))
    return nullptr;
  if (data->GetPointData()->GetNormals() || data->GetCellData()->GetNormals()) return nullptr;
  // Turned out of its z axis, a face along z would no longer be edge-on.
  vtkMatrix4x4* m = actor->GetMatrix();
  if (m->GetElement(0, 2) != 0 || m->GetElement(1, 2) != 0 || m->GetElement(2, 0) != 0 || m->GetElement(2, 1) != 0 ||
      m->GetElement(3, 0) != 0 || m->GetElement(3, 1) != 0 || m->GetElement(3, 2) != 0)
    return nullptr;
  return data;
}

// Two actors whose fragments come out in the same colour and opacity when lit alike.
bool alike(vtkProp* a, vtkProp* b) {
  vtkProperty* p = static_cast<vtkActor*>(a)->GetProperty();
  vtkProperty* q = static_cast<vtkActor*>(b)->GetProperty();
  auto same3 = [](const double* x, const double* y) { return x[0] == y[0] && x[1] == y[1] && x[2] == y[2]; };
  return same3(p->GetAmbientColor(), q->GetAmbientColor()) && same3(p->GetDiffuseColor(), q->GetDiffuseColor()) &&
         same3(p->GetSpecularColor(), q->GetSpecularColor()) && p->GetAmbient() == q->GetAmbient() &&
         p->GetDiffuse() == q->GetDiffuse() && p->GetSpecular() == q->GetSpecular() &&
         p->GetSpecularPower() == q->GetSpecularPower() && p->GetOpacity() == q->GetOpacity() &&
         p->GetLighting() == q->GetLighting() && p->GetInterpolation() == q->GetInterpolation();
}

// Alike translucent props drawn as one: their surfaces, placed in the world, appended into one data set drawn with
// their property. Kept from frame to frame and made anew when a prop of the group, its data or its placement
// changes. Within a group the props keep their drawing order.
class MergedGroups {
 public:
  // What to draw in place of `props`, in order: each group of alike props as one actor (a lone prop as itself).
  const std::vector<vtkProp*>& standIns(const std::vector<vtkProp*>& props) {
    std::vector<std::vector<vtkProp*>> groups;
    for (vtkProp* prop : props) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return alike(g.front(), prop); });
      if (it == groups.end())
        groups.push_back({prop});
      else
        it->push_back(prop);
    }
    std::vector<Merged> kept;
    drawn_.clear();
    for (const auto& group : groups) {
      if (group.size() == 1) {
        drawn_.push_back(group.front());
        continue;
      }
      std::vector<vtkMTimeType> stamps;
      for (vtkProp* prop : group) {
        auto* actor = static_cast<vtkActor*>(prop);
        stamps.push_back(std::max(actor->GetMTime(), actor->GetMapper()->GetInputDataObject(0, 0)->GetMTime()));
      }
      auto it = std::find_if(merged_.begin(), merged_.end(),
                             [&](const Merged& m) { return m.props == group && m.stamps == stamps; });
      kept.push_back(it != merged_.end() ? *it : merge(group, stamps));
      drawn_.push_back(kept.back().actor);
    }
    merged_ = std::move(kept);
    return drawn_;
  }
  void releaseGraphicsResources(vtkWindow* window) {
    for (const Merged& m : merged_) m.actor->ReleaseGraphicsResources(window);
  }

 private:
  struct Merged {
    std::vector<vtkProp*> props;
    std::vector<vtkMTimeType> stamps;
    vtkSmartPointer<vtkActor> actor;
  };

  static Merged merge(const std::vector<vtkProp*>& group, const std::vector<vtkMTimeType>& stamps) {
    auto all = vtkSmartPointer<vtkAppendPolyData>::New();
    for (vtkProp* prop : group) {
      auto* actor = static_cast<vtkActor*>(prop);
      auto shape = vtkSmartPointer<vtkPolyData>::New();
      shape->CopyStructure(vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0)));
      all->AddInputData(utility::placedShape(shape, actor));
    }
    all->Update();
    auto first = static_cast<vtkActor*>(group.front());
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(all->GetOutput());
    mapper->ScalarVisibilityOff();
    mapper->SetStatic(true);
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    actor->GetProperty()->DeepCopy(first->GetProperty());
    actor->SetPropertyKeys(first->GetPropertyKeys());
    return {group, stamps, actor};
  }

  std::vector<Merged> merged_;
  std::vector<vtkProp*> drawn_;
};

// VTK's order-independent translucency (weighted average of the translucent fragments over the opaque picture),
// step by step as VTK 9.1 does it, with the clear, the copy of the opaque depth, the drawing and the final blend
// held to the pixels the translucent props reach. Outside them VTK's final blend leaves the picture as it is (no
// fragment: the average is zero and the picture's weight one), so the picture is the same.
class BoundedTranslucentPass : public vtkOrderIndependentTranslucentPass {
 public:
  static BoundedTranslucentPass* New();
  vtkTypeMacro(BoundedTranslucentPass, vtkOrderIndependentTranslucentPass);

  void ReleaseGraphicsResources(vtkWindow* window) override {
    merged_.releaseGraphicsResources(window);
    vtkOrderIndependentTranslucentPass::ReleaseGraphicsResources(window);
  }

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
    std::vector<Box> boxes;
    const bool known = !s->GetFrameBuffer() && propReach(r, translucent_, ViewportWidth, ViewportHeight, boxes);
    if (known && blendsAlikeInAnyOrder(r, boxes)) {
      renderInOrder(s, r);
      return;
    }
    prepareTargets(window);

    // The pixels worked on: those the props reach for the drawing and the blend, one more around them for the
    // clear and the depth copy, so that no texel the blend reads is left over from an earlier frame.
    if (known) {
      boxes.erase(std::remove_if(boxes.begin(), boxes.end(), empty), boxes.end());
      boxes = disjoint(std::move(boxes));
    } else {
      boxes = {{0, 0, ViewportWidth, ViewportHeight}};
    }
    Box reach{0, 0, 0, 0};  // nothing on screen without a box
    for (const Box& b : boxes) reach = empty(reach) ? b : bounding(reach, b);

    vtkOpenGLState::ScopedglScissor keepScissor(State);
    int scissor[4];
    State->vtkglGetIntegerv(GL_SCISSOR_BOX, scissor);
    State->vtkglViewport(0, 0, ViewportWidth, ViewportHeight);
    const bool scissorTest = State->GetEnumState(GL_SCISSOR_TEST);
    State->vtkglEnable(GL_SCISSOR_TEST);

    State->PushFramebufferBindings();
    Framebuffer->Bind(vtkOpenGLFramebufferObject::GetDrawMode());
    Framebuffer->ActivateDrawBuffers(2);
    const bool multisample = State->GetEnumState(GL_MULTISAMPLE);
    State->vtkglDisable(GL_MULTISAMPLE);
    State->vtkglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    State->vtkglClearColor(0.0, 0.0, 0.0, 1.0);
    State->vtkglDepthMask(GL_TRUE);
    // No depth clear: the copy of the opaque depth covers the cleared pixels.
    for (const Box& b : boxes) {
      const Box cleared = grown(b, 1, ViewportWidth, ViewportHeight);
      setScissor(cleared);
      State->vtkglClear(GL_COLOR_BUFFER_BIT);
      State->vtkglBlitFramebuffer(ViewportX + cleared[0], ViewportY + cleared[1], ViewportX + cleared[2],
                                  ViewportY + cleared[3], cleared[0], cleared[1], cleared[2], cleared[3],
                                  GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }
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
    State->vtkglDepthMask(GL_FALSE);
    State->vtkglDepthFunc(GL_ALWAYS);
    // The blend into the picture: box by box (no pixel twice), within the scissor box the picture had.
    for (const Box& b : boxes) {
      Box onPicture{ViewportX + b[0], ViewportY + b[1], ViewportX + b[2], ViewportY + b[3]};
      if (scissorTest)
        onPicture = {std::max(onPicture[0], scissor[0]), std::max(onPicture[1], scissor[1]),
                     std::min(onPicture[2], scissor[0] + scissor[2]),
                     std::min(onPicture[3], scissor[1] + scissor[3])};
      if (empty(onPicture)) continue;
      setScissor(onPicture);
      BlendFinalPeel(window);
    }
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
  UprightShapes upright_;
  MergedGroups merged_;

  // Whether blending the translucent fragments one over the other in drawing order gives the weighted average's
  // picture: seen straight along z and lit by lights without a position, flat or z-extruded one-coloured surfaces
  // light every fragment of theirs alike, and where their pixels may meet they have the same colour and opacity.
  // The average of equal colours is that colour, and the opacity over a pixel is the same product in any order.
  bool blendsAlikeInAnyOrder(vtkRenderer* r, const std::vector<Box>& boxes) {
    if (!straightAlongZ(r) || !r->GetTwoSidedLighting()) return false;
    vtkLightCollection* lights = r->GetLights();
    lights->InitTraversal();
    while (vtkLight* light = lights->GetNextItem())
      if (light->GetSwitch() && light->GetPositional()) return false;
    std::vector<vtkPolyData*> shapes;
    for (vtkProp* prop : translucent_) {
      vtkPolyData* data = plainSurface(prop);
      if (!data) return false;
      shapes.push_back(data);
    }
    upright_.keepOnly(shapes);
    for (vtkPolyData* data : shapes)
      if (!upright_.upright(data)) return false;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        if (overlap(boxes[i], boxes[j]) && !alike(translucent_[i], translucent_[j])) return false;
    return true;
  }

  // The translucent props blended straight into the picture, in drawing order, pixel by pixel as the weighted
  // average's final blend does it (no sample coverage at their edges); alike props in one draw.
  void renderInOrder(const vtkRenderState* s, vtkRenderer* r) {
    const bool multisample = State->GetEnumState(GL_MULTISAMPLE);
    State->vtkglDisable(GL_MULTISAMPLE);
    State->vtkglEnable(GL_DEPTH_TEST);
    State->vtkglEnable(GL_BLEND);
    State->vtkglBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // A selection must see each prop draw itself.
    std::vector<vtkProp*> drawn = r->GetSelector() ? translucent_ : merged_.standIns(translucent_);
    vtkRenderState onlyTranslucent(r);
    onlyTranslucent.SetPropArrayAndCount(drawn.data(), int(drawn.size()));
    onlyTranslucent.SetFrameBuffer(s->GetFrameBuffer());
    onlyTranslucent.SetRequiredKeys(s->GetRequiredKeys());
    TranslucentPass->Render(&onlyTranslucent);
    if (multisample) State->vtkglEnable(GL_MULTISAMPLE);
    NumberOfRenderedProps = TranslucentPass->GetNumberOfRenderedProps();
  }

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
