#pragma once
// Base of the interactive zone shapes of the alert view: a zone the user draws or edits with the mouse,
// shown as a translucent prism between its lower and upper height and labelled with its name.
//
// A shape knows nothing of the zone library: it hands its outline out through the getters of its kind
// (AlertPolygon, AlertSector, AlertRectangle) and announces each accepted outline with validZone(this); the
// view turns it into the detector's zone. The view writes the indices, the name and the height range
// directly; a kind keeps its own drawing heights, changed through setZoneZMin/setZoneZMax.
// GUI thread only.
#include <QColor>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <string>

#include <vtkSmartPointer.h>

class vtkCaptionActor2D;
class vtkContourRepresentation;
class vtkContourWidget;
class vtkRenderWindowInteractor;
class vtkRenderer;

namespace pcl {
namespace visualization {
class PCLVisualizer;
}
}  // namespace pcl

class AlertZone : public QObject {
  Q_OBJECT

 public:
  AlertZone(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer);
  ~AlertZone() override;

  virtual void startInteraction() = 0;
  // Accepts the outline (or undoes the edit) and leaves the shape idle.
  virtual void stopInteraction() = 0;
  // Removes the prism and the label and empties the handles.
  virtual void clear() = 0;
  // Prism colour and opacity (alpha / 255) and the label's plate; nothing before the first acceptance.
  virtual void color(QColor const& color) = 0;
  // out = (centre x, centre y, x extent, y extent) in world (true) or display coordinates.
  virtual void getAABB(double* out, bool world) = 0;
  virtual void setZoneZMax(double z) = 0;
  virtual void setZoneZMin(double z) = 0;
  // Anchor of the label, world coordinates.
  virtual void getAttachmentPoint(double* out) = 0;

  // Creates or refreshes the label at the anchor with the name.
  void drawZoneText();
  void eraseZoneText();
  // fixed with size > 0: that font size; otherwise the largest of 10..7 whose text fits the zone on screen.
  void scaleCaptionSize(bool fixed, int size);
  // Font size of the label (0 without one).
  int captionFontSize() const;

  vtkRenderer* renderer() const;

  int evaluation_field_index_ = -1;
  int zone_index_ = -1;
  QString name_;
  double z_min_ = -1.0;
  double z_max_ = 1.0;

 signals:
  void validZone(AlertZone* zone);
  // The outline the user drew or edited was not accepted; `reason` says why, for the user.
  void zoneRefused(AlertZone* zone, QString reason);

 protected:
  // The interactor of the renderer's window; null while the renderer has none.
  vtkRenderWindowInteractor* interactor() const;
  // Makes sure a representation draws into this shape's renderer (needed before nodes are placed).
  void bindRepresentation(vtkContourRepresentation* representation) const;
  // Attaches the widget to the renderer's interactor and enables it; false while there is no interactor.
  bool attachWidget(vtkContourWidget* widget);
  // Empties the widget and detaches it, when it is attached.
  static void releaseWidget(vtkContourWidget* widget);
  vtkCaptionActor2D* caption() const;

  vtkSmartPointer<vtkRenderer> renderer_;
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer_;

 private:
  void centreCaption();

  // The text's box at font size 7 + i, for the caption text and viewport size it was measured with: the text's
  // size does not change with the camera, only the zone's box on screen does.
  struct TextBoxes {
    std::string text;
    int viewport[2] = {0, 0};
    double box[4][4] = {};
    bool measured[4] = {false, false, false, false};
  };
  // The box at that size; measuring it (the first time) sets the label to that size.
  const double* textBox(int fontSize);

  vtkSmartPointer<vtkCaptionActor2D> caption_;
  TextBoxes text_boxes_;
  mutable std::mutex caption_lock_;
};
