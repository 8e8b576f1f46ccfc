#pragma once
// Row of the evaluation-field list: an action button (add, open or close), the field's name, a delete button
// and the digital-input code that selects the field (its index in base 2: three digits for 8 fields, else
// four). Open, it lists the field's zones with their output pins and an add row for the next zone. Built
// without a field it is the add row ("Add Evaluation Field") that offers the code chosen in it.
//
// The row writes output pins into the pin table; everything else it asks of its owner by signals.
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "plugins/alert/alert_visualizer.h"

class AddZoneWidget;
class EditableButton;
class QComboBox;
class QToolButton;
class QVBoxLayout;
class ViewEvaluationZoneWidget;

namespace solvane {
namespace vigil {
class HardwareOutputPinMappings;
}
}  // namespace solvane

class BrellinEvaluationFieldWidget : public QWidget {
  Q_OBJECT

 public:
  using ZoneDetector = solvane::filter::detection::ZoneDetector;
  using EvaluationField = solvane::filter::detection::EvaluationField;
  using PinTable = solvane::vigil::HardwareOutputPinMappings;

  BrellinEvaluationFieldWidget(QWidget* parent, std::shared_ptr<ZoneDetector> const& detector,
                               std::shared_ptr<EvaluationField> const& field, int index, int selectedZone, bool open,
                               std::shared_ptr<PinTable> pins, QString sensorType);
  ~BrellinEvaluationFieldWidget() override;

  void setBrellinField(std::shared_ptr<EvaluationField> const& field, bool expanded);
  void addBrellinEvaluationZone();
  // Shows the code of `index`; a change of the shown code is reported like a user's choice.
  void setEvaluationFieldIndex(const int& index);
  void setEvaluationFieldName(const QString& name);
  void convertStringBinaryToDecimal(QString code);
  void setSelectedBrellinZone(int zone);
  void setSelectedBrellinEvaluationField(bool expanded);
  void setBrellinFieldPreviousState(bool expanded);
  void brellinStartEvaluationFailed();

  int fieldIndex() const { return field_index_; }
  bool hasField() const { return field_ != nullptr; }
  QString code(int index) const;
  QComboBox* codeSelector() const { return code_box_; }
  EditableButton* nameButton() const { return name_button_; }
  QToolButton* actionButton() const { return action_button_; }
  QToolButton* deleteButton() const { return delete_button_; }
  const std::vector<ViewEvaluationZoneWidget*>& zoneRows() const { return zone_rows_; }
  const std::vector<AddZoneWidget*>& addRows() const { return add_rows_; }

  // Open (the owner sets it on the field it selects and reads it before a rebuild).
  bool expanded = false;

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void startBrellinEvaluationField(int field_index);
  void brellinSelectEvaluationField(int field_index);
  void brellinSendTotalZonesParEvaluationField(int field_index, int zones_count, bool new_field_select);
  void brellinStartZone(int field_index, int zone_index, AlertVisualizer::DetectionZoneType zone_type);
  void brellinDrawZoneStarted();
  void brellinDeleteZone(int field_index, int zone_index);
  void brellinSelectActiveZone(int field_index, int zone_index);
  void brellinUpdateEFZoneName(int field_index, int zone_index, QString zone_name);
  void brellinDeleteField(int field_index_);
  void fieldNameChanged(int field_index, QString new_name);
  void fieldIndexChanged(int previousFieldIndex, int newFieldIndex);

 private slots:
  void brellinFieldActionClicked();
  void comboBoxTextChanged(QString selectedText);

 private:
  int zoneCount() const;
  void clearZoneList();
  void confirmDelete();

  std::shared_ptr<ZoneDetector> detector_;
  std::shared_ptr<EvaluationField> field_;
  int field_index_;
  int selected_zone_;
  int decoded_index_ = -1;
  QString last_name_;
  std::shared_ptr<PinTable> pins_;
  QString sensor_type_;
  std::vector<AddZoneWidget*> add_rows_;
  std::vector<ViewEvaluationZoneWidget*> zone_rows_;
  QToolButton* action_button_;
  EditableButton* name_button_;
  QToolButton* delete_button_;
  QComboBox* code_box_;
  QWidget* zones_list_;
  QVBoxLayout* zones_layout_;
};
