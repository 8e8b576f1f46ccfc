#pragma once
// Row of the evaluation-field list: an action button (add, expand or collapse), the field's name, a delete
// button and the digital-input code that selects the field (its index in base 2: three digits for 8 fields,
// else four). Expanded, it lists the field's zones with their output pins and an add row for the next zone.
// Built without a field it is the new-field row ("Add Evaluation Field") that offers the code chosen in it.
//
// The row writes output pins into the pin table; everything else it asks of its owner by signals. A row's
// field and index never change after construction: the owner rebuilds the list after every change.
// GUI thread only.
#include <QString>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <vector>

#include "plugins/alert/view/alert_visualizer.h"

class AddZoneWidget;
class EditableButton;
class QComboBox;
class QToolButton;
class ViewEvaluationZoneWidget;

namespace Ui {
class BrellinEvaluationFieldWidget;
}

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
                               std::shared_ptr<EvaluationField> const& field, int index, int selectedZone, bool expanded,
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
  int decodedIndex() const { return decoded_index_; }
  bool hasField() const { return field_ != nullptr; }
  // `index` in base 2: three digits when the detector has 8 evaluation fields, else four.
  QString code(int index) const;
  Ui::BrellinEvaluationFieldWidget* form() const { return ui_; }
  QComboBox* codeSelector() const;
  EditableButton* nameButton() const;
  QToolButton* actionButton() const;
  QToolButton* deleteButton() const;
  const std::vector<ViewEvaluationZoneWidget*>& zoneRows() const { return zone_rows_; }
  const std::vector<AddZoneWidget*>& addRows() const { return add_rows_; }
  // Every zone row of the open list is built (a long list is built in slices, the add row last).
  bool zoneRowsComplete() const;

  // Rows built at once when the list opens (more than it shows), and per turn of the event loop after that.
  static constexpr std::size_t kRowsAtOnce = 12;
  static constexpr std::size_t kRowsPerSlice = 3;

  // The owner sets it on the field it selects and reads it from the old rows before a rebuild.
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
  // Rows were added to the open list (a slice of it, or all).
  void zoneRowsAdded();

 private slots:
  void brellinFieldActionClicked();
  void comboBoxTextChanged(QString selectedText);

 private:
  int zoneCount() const;
  void clearZoneList();
  // Builds up to `count` more rows of the open list, the rest later; the add row after the last.
  void buildZoneRows(std::size_t count);
  void addZoneRow(int pinCount);
  void confirmDelete();

  std::shared_ptr<ZoneDetector> detector_;
  std::shared_ptr<EvaluationField> field_;
  int field_index_;
  int selected_zone_;
  int decoded_index_ = -1;
  std::shared_ptr<PinTable> pins_;
  QString sensor_type_;
  std::vector<AddZoneWidget*> add_rows_;
  std::vector<ViewEvaluationZoneWidget*> zone_rows_;
  // The slots whose rows the open list still builds, from next_pending_ on; a rebuild or clear starts a new round.
  std::vector<int> pending_slots_;
  std::size_t next_pending_ = 0;
  int row_building_ = 0;
  Ui::BrellinEvaluationFieldWidget* ui_;
};
