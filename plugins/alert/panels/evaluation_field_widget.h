#pragma once
// One evaluation field of the zone detector in a side panel: an action button (add, expand or collapse), the
// field's name on a renamable button, a delete button shown on hover, and the field's index in base 2 (at
// least three digits: the digital inputs 2, 1 and 0 that select the field). Expanded, one zone row per filled
// zone slot and one add row per empty slot. Built without a field it is the new-field row.
//
// The widget renames the field and its zones in the detector's objects; everything else (creating fields and
// zones, drawing, deleting, selecting) it asks of its owner by signals. The panel's evaluation-field list uses
// BrellinEvaluationFieldWidget, the variant with digital-input codes and output pins. GUI thread only.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "plugins/alert/view/alert_visualizer.h"

class AddZoneWidget;
class EditableButton;
class ViewEvaluationZoneWidget;

namespace Ui {
class evaluation_field_widget;
}

class EvaluationFieldWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool selected READ isSelected)

 public:
  using ZoneDetector = solvane::filter::detection::ZoneDetector;
  using EvaluationField = solvane::filter::detection::EvaluationField;

  EvaluationFieldWidget(QWidget* parent, std::shared_ptr<ZoneDetector> const& detector,
                        std::shared_ptr<EvaluationField> const& field, int index, int selectedZone, bool expanded);
  ~EvaluationFieldWidget() override;

  void setField(std::shared_ptr<EvaluationField> const& field, bool expanded);
  void setEvaluationNameChecker(std::function<bool(QString const&, QString&)> const& checker);
  QString getName() const;
  // Only with a field: false also collapses the row.
  void setSelectedField(bool selected);
  void setFieldPreviousState(bool expanded);
  void setSelectedZone(int zone);
  // The first selected zone row, in slot order, reports `zone` as its slot from now on.
  void updateEvaluationFieldZone(int zone);
  void startEvaluationFailed();
  // Sets the drawing lock of every zone row to zone_drawing_.
  void zoneDrawing();

  bool isSelected() const { return selected_; }
  bool isExpanded() const { return expanded_; }
  int fieldIndex() const { return field_index_; }
  Ui::evaluation_field_widget* form() const { return ui_; }
  const std::vector<ViewEvaluationZoneWidget*>& zoneRows() const { return zone_rows_; }
  const std::vector<AddZoneWidget*>& addRows() const { return add_rows_; }

  // True from the moment an add row of any field starts drawing until the next setField of any field.
  static bool zone_drawing_;

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void startEvaluationField(int field_index);
  void selectEvaluationField(int field_index);
  void startZone(int field_index, int zone_index, AlertVisualizer::DetectionZoneType zone_type);
  void deleteZone(int field_index, int zone_index);
  void selectActiveZone(int field_index, int zone_index);
  void updateEFZoneName(int field_index, int zone_index, QString zone_name);
  void deleteField(int field_index);
  void fieldNameChanged(int field_index, QString new_name);
  void drawZoneStarted();
  void sendTotalZonesParEvaluationField(int field_index, int zones_count, bool new_field_select);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private slots:
  void fieldActionClicked();

 private:
  void confirmDelete();
  void restyle();

  Ui::evaluation_field_widget* ui_;
  std::shared_ptr<ZoneDetector> detector_;
  std::shared_ptr<EvaluationField> field_;
  int field_index_;
  bool expanded_;
  int selected_zone_;
  bool selected_ = false;
  std::vector<AddZoneWidget*> add_rows_;
  std::vector<ViewEvaluationZoneWidget*> zone_rows_;
};
