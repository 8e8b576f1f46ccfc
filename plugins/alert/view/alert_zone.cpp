/*
 * Attaches contour widgets to the render window's interactor and keeps a name label centred on a
 * zone and small enough to fit it on screen. drawZoneText creates the caption on first use, places
 * it at the anchor the concrete shape reports and ends in scaleCaptionSize, which compares the
 * zone's display box with the text sizes textBox measures and caches. scaleCaptionSize takes
 * caption_lock_, which is not recursive, so it must be called without holding that lock.
 */
#include "plugins/alert/view/alert_zone.h"

#include <QColor>

#include <vtkCaptionActor2D.h>
#include <vtkContourRepresentation.h>
#include <vtkContourWidget.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>

#include "plugins/alert/view/zone_prism.h"

AlertZone::AlertZone(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer)
    : renderer_(std::move(renderer)), viewer_(std::move(viewer)) {}

AlertZone::~AlertZone() = default;

vtkRenderWindowInteractor* AlertZone::interactor() const {
  if (!renderer_ || !renderer_->GetRenderWindow()) return nullptr;
  return renderer_->GetRenderWindow()->GetInteractor();
}

void AlertZone::bindRepresentation(vtkContourRepresentation* representation) const {
  if (representation && renderer_ && representation->GetRenderer() != renderer_.GetPointer())
    representation->SetRenderer(renderer_);
}

bool AlertZone::attachWidget(vtkContourWidget* widget) {
  vtkRenderWindowInteractor* i = interactor();
  if (!widget || !i) return false;
  // VTK needs the interactor before a widget can be enabled, so this order matters; without an
  // interactor the widget is left untouched and the caller gets false.
  widget->SetInteractor(i);
  widget->SetDefaultRenderer(renderer_);
  widget->SetEnabled(1);
  bindRepresentation(widget->GetContourRepresentation());
  return true;
}

void AlertZone::releaseWidget(vtkContourWidget* widget) {
  if (!widget || !widget->GetInteractor()) return;
  // The widget is emptied while still enabled, as Initialize expects; clearing the interactor
  // afterwards disables it.
  widget->Initialize();
  widget->SetInteractor(nullptr);
}

void AlertZone::centreCaption() {
  double box[4] = {0, 0, 0, 0};
  caption_->GetTextActor()->GetBoundingBox(renderer_, box);
  // The box holds xmin, xmax, ymin, ymax, so {0, 60, 0, 12} puts the caption at (-30, -6) from its
  // anchor, which centres it.
  caption_->SetPosition((box[0] - box[1]) / 2.0, (box[2] - box[3]) / 2.0);
}

void AlertZone::drawZoneText() {
  if (!renderer_) return;
  if (caption_) {
    renderer_->RemoveActor2D(caption_);
  } else {
    caption_ = vtkSmartPointer<vtkCaptionActor2D>::New();
    caption_->BorderOff();
    caption_->LeaderOff();
    caption_->SetPadding(0);
    caption_->GetCaptionTextProperty()->SetFontSize(10);
    caption_->GetCaptionTextProperty()->ShadowOff();
    zone_prism::captionPlate(caption_, QColor(0x2e, 0x2e, 0x2e));
    caption_->GetTextActor()->SetTextScaleMode(vtkTextActor::TEXT_SCALE_MODE_VIEWPORT);
  }
  double anchor[3] = {0, 0, 0};
  getAttachmentPoint(anchor);
  caption_->SetAttachmentPoint(anchor);
  caption_->SetCaption(name_.toUtf8().constData());
  centreCaption();
  renderer_->AddActor2D(caption_);
  scaleCaptionSize(false, 0);
}

void AlertZone::eraseZoneText() {
  if (caption_ && renderer_) renderer_->RemoveActor2D(caption_);
}

int AlertZone::captionFontSize() const {
  std::lock_guard<std::mutex> lock(caption_lock_);
  return caption_ ? caption_->GetCaptionTextProperty()->GetFontSize() : 0;
}

void AlertZone::scaleCaptionSize(bool fixed, int size) {
  std::lock_guard<std::mutex> lock(caption_lock_);
  if (!caption_) return;
  vtkTextProperty* text = caption_->GetCaptionTextProperty();
  if (fixed && size > 0) {
    text->SetFontSize(size);
    return;
  }
  if (text->GetFontSize() == size) {
    text->SetFontSize(size);
    return;
  }
  double zone[4];
  getAABB(zone, false);
  // Each size is measured once: a refit that picks the size shown changes nothing, so the label's picture is
  // not drawn again on every camera change.
  int font = 10;
  // The first size that fits, from 10 down, is taken: in a zone 50 pixels wide, texts 58, 52 and
  // 46 wide at sizes 10, 9 and 8 give 8, provided the height fits too. Size 7 is used even when it
  // does not fit.
  const double* box = textBox(font);
  while (font > 7 && !(zone[2] >= box[1] - box[0] && zone[3] >= box[3] - box[2])) box = textBox(--font);
  // A cached measurement leaves the label's font alone, so the chosen size has to be set here.
  text->SetFontSize(font);
  caption_->SetPosition((box[0] - box[1]) / 2.0, (box[2] - box[3]) / 2.0);
}

const double* AlertZone::textBox(int fontSize) {
  const std::string text = caption_->GetCaption() ? caption_->GetCaption() : "";
  const int* viewport = renderer_->GetSize();
  if (text != text_boxes_.text || viewport[0] != text_boxes_.viewport[0] || viewport[1] != text_boxes_.viewport[1]) {
    text_boxes_ = TextBoxes();
    text_boxes_.text = text;
    text_boxes_.viewport[0] = viewport[0];
    text_boxes_.viewport[1] = viewport[1];
  }
  // Sizes 7 to 10 map to rows 0 to 3 of the cache; other sizes would index outside it.
  const int i = fontSize - 7;
  if (!text_boxes_.measured[i]) {
    caption_->GetCaptionTextProperty()->SetFontSize(fontSize);
    caption_->GetTextActor()->GetBoundingBox(renderer_, text_boxes_.box[i]);
    text_boxes_.measured[i] = true;
  }
  return text_boxes_.box[i];
}

vtkRenderer* AlertZone::renderer() const { return renderer_.GetPointer(); }

vtkCaptionActor2D* AlertZone::caption() const { return caption_.GetPointer(); }
