#pragma once
// Side panel of the alert frame: file buttons over three sections, Settings (trigger level, sensitivity,
// debounce, software field selection), Exclusion Zones (one row per exclusion zone and an add row) and
// Evaluation Fields (one row per field, its zones inside, an add row for a new field).
//
// The panel never draws or removes zones: it reports each user action by a signal to the frame, which changes
// the detector and the view and calls the panel back (list rebuilds, selection, busy state). It creates
// evaluation fields, moves a field to another input code, renames fields, and keeps the output-pin table.
// The busy flag (an evaluation field waits for its first zone) is set by the frame only.
// GUI thread only.
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "plugins/alert/view/alert_visualizer.h"
#include "zone_detector/hardware_signals.h"

class AddZoneWidget;
class AlertSettingsWidget;
class BrellinEvaluationFieldWidget;
class ViewExclusionZoneWidget;
class Ui_alert_control_widget;

namespace solvane {
namespace vigil {
class HardwareOutputPinMappings;
}
}  // namespace solvane

class AlertControlWidget : public QWidget {
  Q_OBJECT

 public:
  using ZoneDetector = solvane::filter::detection::ZoneDetector;
  using Zone3dBase = solvane::filter::detection::Zone3dBase;
  using EvaluationField = solvane::filter::detection::EvaluationField;
  using PinTable = solvane::vigil::HardwareOutputPinMappings;

  struct EvaluationFieldIndexPair {
    int index;
    std::shared_ptr<EvaluationField> field;
  };

  AlertControlWidget(std::shared_ptr<ZoneDetector> const& detector, QWidget* parent);
  ~AlertControlWidget() override;

  // Selected evaluation field and zone inside it (-1 none); the frame reads them.
  int selected_field_ = -1;
  int selected_zone_ = -1;

  // Binds a new or reloaded detector: fields listed from its slots, the first of them selected and open (no zone
  // selected), lists rebuilt; a pin table made for other limits is made again for these.
  void setZoneDetector(std::shared_ptr<ZoneDetector> const& detector);
  // The same, with every pin -1 ("no pin") and then `pins` (as startPinsFrom), the rows built once.
  void setZoneDetector(std::shared_ptr<ZoneDetector> const& detector,
                       std::vector<solvane::filter::detection::HardwareSignals::FieldZonePin> const& pins);
  void selectedSensorType(QString const& sensorType);
  void setSensorVersion(QString version);
  // The pin table of the model: kept (with its pins) when the limits and the pin count stay, else made anew
  // with every pin -1; bound to the detector's pin hooks either way.
  void hardwarePinInstanceInitialization();
  // Another sensor or a configuration replacing the edited one: every pin -1 ("no pin"), then `pins`
  // (field, zone, pin) as that configuration carries them; the rows are built again.
  void startPinsFrom(std::vector<solvane::filter::detection::HardwareSignals::FieldZonePin> const& pins);
  void evaluationFieldProcessingStatus(bool processing) { processing_evaluation_field_ = processing; }
  void updateEvaluationFields();
  void updateExclusionZones();
  void updateExclusionZone(std::shared_ptr<Zone3dBase> const& zone);
  void setSelectedExclusionZoneName(std::string const& name);
  void updateEvaluationFieldZone(int zone);
  void updateStyle(QString& sheet);
  void addBrellinEvaluationField(int index);
  void deleteBrellinEvaluationField(int index);
  // Pins of field fromField's zones move to the same zones of toField; fromField -1 clears toField's pins.
  void updatePins(int toField, int fromField);

  // For the frame and the tests.
  Ui_alert_control_widget* form() const { return ui_; }
  bool isProcessingEvaluationField() const { return processing_evaluation_field_; }
  std::shared_ptr<PinTable> pinMappings() const { return pin_mappings_; }
  int pinCount() const { return pin_count_; }
  const QString& sensorType() const { return sensor_type_; }
  const QString& sensorVersion() const { return sensor_version_; }
  const std::string& selectedExclusionZoneName() const { return selected_exclusion_zone_name_; }
  const QVector<EvaluationFieldIndexPair>& fieldIndexPairs() const { return field_index_pairs_; }
  const std::vector<BrellinEvaluationFieldWidget*>& fieldRows() const { return brellin_field_widgets_; }
  const std::vector<ViewExclusionZoneWidget*>& exclusionRows() const { return exclusion_zone_widgets_; }
  AddZoneWidget* exclusionAddRow() const { return add_zone_widget_; }
  AlertSettingsWidget* settingsWidget() const { return settings_widget_; }

 public slots:
  void settingPaneClicked();
  void exclusionPaneClicked();
  void evaluationPaneClicked();
  void onHideExclusionZonesChecked(bool checked);
  void triggerZoneValueLoaded(QString value);
  void sensitivityLoaded(int sensitivity);
  void debounceTimeLoaded(double seconds);
  void useSoftwareAPICommandLoaded(bool use);
  void enableServerControls(bool connected);

 signals:
  void hideExclusionZones(bool hide);
  void fileOpenSignal();
  void fileSaveSignal();
  void fileUploadSignal();
  void fileDownloadSignal();
  void startExclusionZone(AlertVisualizer::DetectionZoneType zone_type);
  void deleteExclusionZone(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone);
  void selectActiveExclusionZone(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone);
  void updateExclusionZoneName(std::shared_ptr<solvane::filter::detection::Zone3dBase> const& zone, QString name);
  void triggerZoneValueUpdated(QString value);
  void sensitivityUpdated(int sensitivity);
  void debounceTimeUpdated(double seconds);
  void useSoftwareAPICommandUpdated(bool use);
  void triggerZoneValueChanged(QString value);
  void sensitivityChanged(int sensitivity);
  void debounceTimeChanged(double seconds);
  void useSoftwareAPICommandChanged(QString const& sensorType, bool use);
  void selectActiveEvaluationField(int field);
  void startEvaluationFieldZone(int field, int zone, AlertVisualizer::DetectionZoneType zone_type);
  void deleteEvaluationFieldZone(int field, int zone);
  void selectActiveEvaluationFieldZone(int field, int zone);
  void updateEFZoneName(int field, int zone, QString const& name);
  void deleteEvaluationField(int field);
  void drawZoneStarted();
  void updateZoneListFinished();
  void showWarningDialogPopup();
  void evaluationFieldStarted();
  void totalZonesParEvaluationField(int field, int count);
  void resetTopViewVisualizer();
  void selectBrellinEvaluationFieldIndex(int field);
  void updateBrellinEvaluationFieldindex(int field);

 private:
  enum class Section { Settings, Exclusion, Evaluation };
  void showSection(Section section);
  void startExclusion(AlertVisualizer::DetectionZoneType zone_type);
  void exclusionZoneDrawing(bool drawing);
  // The field rows built again; the selected field's row open when `openSelected`.
  void listEvaluationFields(bool openSelected);
  void connectFieldRow(BrellinEvaluationFieldWidget* row);
  void startField(BrellinEvaluationFieldWidget* row, int code);
  void selectField(BrellinEvaluationFieldWidget* row, int index);
  void deleteField(int index);
  void moveField(BrellinEvaluationFieldWidget* row, int from, int to);
  void renameField(BrellinEvaluationFieldWidget* row, int index, QString const& name);
  // Closes every field row but `keep` (the add row is never touched).
  void closeFieldRows(BrellinEvaluationFieldWidget* keep);
  // Before zone `zone` of `field` is deleted: the pins of the zones that move down a slot move with them.
  void movePinsAfterDeletion(int field, int zone);
  int pinCountOfModel(bool& unknownModel) const;
  void bindDetector(std::shared_ptr<ZoneDetector> const& detector);

  Ui_alert_control_widget* ui_;
  std::shared_ptr<ZoneDetector> zone_detector_;
  std::shared_ptr<PinTable> pin_mappings_;
  solvane::filter::detection::ZoneDetectorSettings pin_settings_{};
  int pin_count_ = -1;
  QString sensor_type_;
  QString sensor_version_;
  AddZoneWidget* add_zone_widget_ = nullptr;
  AlertSettingsWidget* settings_widget_ = nullptr;
  std::vector<ViewExclusionZoneWidget*> exclusion_zone_widgets_;
  std::vector<BrellinEvaluationFieldWidget*> brellin_field_widgets_;
  QVector<EvaluationFieldIndexPair> field_index_pairs_;
  std::string selected_exclusion_zone_name_;
  bool processing_evaluation_field_ = false;
};
