// The control panel: its sections, the settings relay, the exclusion-zone list, the output pin table per
// model and version, and the evaluation-field list (creating, selecting, moving, renaming, deleting fields).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "components/view/editable_button.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/panels/alert_settings_widget.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "plugins/alert/panels/view_exclusion_zone_widget.h"
#include "ui_alert_control_widget.h"
#include "ui_alert_settings_widget.h"
#include "zone_detector/hardware_signals.h"

using namespace alert_test;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;

namespace {

// The first number is the count of evaluation fields and the second the zones a field can hold, so
// a pin table for these limits covers 8 x 128 slots here and 16 x 8 for the next set. Fields
// handed to a detector in these tests are made with the matching zone count.
const ZoneDetectorSettings kCrestSpan{8, 128, 32, 1000};
const ZoneDetectorSettings kFjord{16, 8, 8, 1000};

class PanelTest : public ::testing::Test {
 protected:
  // The detector comes first because the panel takes it in its constructor. The fixture keeps its
  // own reference, so a test can change the detector directly and then make the panel read it
  // again.
  void make(const ZoneDetectorSettings& limits) {
    detector = std::make_shared<ZoneDetector>(limits);
    panel = std::make_unique<AlertControlWidget>(detector, nullptr);
    panel->resize(300, 700);
  }
  // Drops the panel while the fixture still holds the detector. A test that has already reset the
  // panel leaves a null pointer here, on which reset does nothing.
  void TearDown() override { panel.reset(); }

  // Encodes the list in one vector that keeps the row order: a row with a field gives its index, a
  // row without one gives -100 minus the code it offers. An add row offering code 2 therefore
  // reads -102 and cannot be mistaken for field 2.
  std::vector<int> rowIndices() const {
    std::vector<int> out;
    for (auto* row : panel->fieldRows()) out.push_back(row->hasField() ? row->fieldIndex() : -100 - row->fieldIndex());
    return out;
  }
  // Looks the row up by index on every call, since creating, moving or deleting a field changes
  // the list. The add row is skipped even when its offered code equals the index, so null means
  // that no field is listed there.
  BrellinEvaluationFieldWidget* rowOf(int index) const {
    for (auto* row : panel->fieldRows())
      if (row->hasField() && row->fieldIndex() == index) return row;
    return nullptr;
  }
  // Relies on the add row standing last: the result is null when the list is empty or when its
  // last row already holds a field.
  BrellinEvaluationFieldWidget* addRow() const {
    return panel->fieldRows().empty() || panel->fieldRows().back()->hasField() ? nullptr : panel->fieldRows().back();
  }

  std::shared_ptr<ZoneDetector> detector;
  std::unique_ptr<AlertControlWidget> panel;
};

}  // namespace

TEST_F(PanelTest, SectionsOpenOneAtATimeAndRefuseWhileBusy) {
  make(kCrestSpan);
  Ui_alert_control_widget* ui = panel->form();
  QLayout* layout = ui->verticalLayout_7;
  // The three sections are counted from the end of the layout, so widgets placed above them do not
  // disturb the check.
  const int n = layout->count();
  EXPECT_EQ(layout->itemAt(n - 3)->widget(), ui->setting_widget);
  EXPECT_EQ(layout->itemAt(n - 2)->widget(), ui->exclusion_widget);
  EXPECT_EQ(layout->itemAt(n - 1)->widget(), ui->evaluation_widget);
  // The panel itself is never shown here, so isVisible would be false for everything; isVisibleTo
  // asks whether the widget would appear if the panel did.
  EXPECT_FALSE(ui->side_settings_widget->isVisibleTo(panel.get()));
  EXPECT_FALSE(ui->exclusion_frame->isVisibleTo(panel.get()));
  EXPECT_TRUE(ui->evaluation_frame->isVisibleTo(panel.get()));

  QSignalSpy warning(panel.get(), &AlertControlWidget::showWarningDialogPopup);
  // While the busy flag is set, a click on a section header is answered by one warning and the
  // open section stays. The same click after the flag is cleared switches sections, which shows
  // that nothing but the flag held it back.
  panel->evaluationFieldProcessingStatus(true);
  ui->settings_header_button->click();
  EXPECT_EQ(warning.count(), 1);
  EXPECT_TRUE(ui->evaluation_frame->isVisibleTo(panel.get()));
  panel->evaluationFieldProcessingStatus(false);
  ui->settings_header_button->click();
  EXPECT_TRUE(ui->side_settings_widget->isVisibleTo(panel.get()));
  EXPECT_FALSE(ui->evaluation_frame->isVisibleTo(panel.get()));
  // The header's midLineWidth marks the open section, 1 for open and 0 for closed. The dark style
  // sheet has selectors on this property, so the value matters beyond the frame's look.
  EXPECT_EQ(ui->settings_header_frame->midLineWidth(), 1);
  EXPECT_EQ(ui->evaluation_field_header_frame->midLineWidth(), 0);
}

TEST_F(PanelTest, ServerControlsFollowTheConnection) {
  make(kCrestSpan);
  // Only upload and download depend on the server; opening and saving files must stay usable
  // without a connection.
  panel->enableServerControls(false);
  EXPECT_FALSE(panel->form()->upload_PB->isEnabled());
  EXPECT_FALSE(panel->form()->download_PB->isEnabled());
  EXPECT_TRUE(panel->form()->open_PB->isEnabled());
  EXPECT_TRUE(panel->form()->save_PB->isEnabled());
  QSignalSpy open(panel.get(), &AlertControlWidget::fileOpenSignal);
  panel->form()->open_PB->click();
  EXPECT_EQ(open.count(), 1);
}

TEST_F(PanelTest, SettingsTravelBothWays) {
  make(kCrestSpan);
  QSignalSpy sensitivity(panel.get(), &AlertControlWidget::sensitivityUpdated);
  QSignalSpy software(panel.get(), &AlertControlWidget::useSoftwareAPICommandChanged);
  // The loaded value passes through the spin box and comes out again as the panel's own signal, so
  // loading 4 is reported just like a user's choice of 4.
  panel->sensitivityLoaded(4);
  EXPECT_EQ(panel->settingsWidget()->form()->sensitivity_spin_box->value(), 4);
  ASSERT_EQ(sensitivity.count(), 1);
  EXPECT_EQ(sensitivity.last().at(0).toInt(), 4);
  panel->triggerZoneValueLoaded("Active Low");
  EXPECT_EQ(panel->settingsWidget()->form()->output_CB->currentText(), "Active Low");

  // Choosing the model without outputs switches the software command on and locks the check box;
  // choosing another model switches it off and unlocks it. The flag is the second argument of the
  // signal, hence at(1).
  panel->selectedSensorType("Crest Span PWR");
  ASSERT_EQ(software.count(), 1);
  EXPECT_EQ(software.last().at(1).toBool(), true);
  EXPECT_FALSE(panel->settingsWidget()->form()->use_software_api_checkbox->isEnabled());
  panel->selectedSensorType("Crest Span");
  EXPECT_EQ(software.last().at(1).toBool(), false);
  EXPECT_TRUE(panel->settingsWidget()->form()->use_software_api_checkbox->isEnabled());
}

TEST_F(PanelTest, ExclusionAddRowOnlyBelowTheModelsLimit) {
  make(kFjord);
  // The section has to be open first: isVisibleTo also takes hidden parents into account, so a row
  // in a closed section would count as hidden whatever its own state.
  panel->exclusionPaneClicked();
  EXPECT_TRUE(panel->exclusionAddRow()->isVisibleTo(panel.get()));
  // Eight zones fill the limit of these settings exactly. Each gets its own place, for example
  // zone 3 with the numbers 3, 0, 3.5 and 1.
  for (int i = 0; i < 8; ++i)
    detector->appendExclusionZone(rectangleZone("Exclusion Zone " + std::to_string(i), i, 0, i + 0.5, 1));
  panel->updateExclusionZones();
  EXPECT_EQ(panel->exclusionRows().size(), 8u);
  EXPECT_FALSE(panel->exclusionAddRow()->isVisibleTo(panel.get()));
  // Seven zones are left of eight, so there is room again and the add row must come back once the
  // panel has read the detector.
  detector->eraseExclusionZone("Exclusion Zone 3");
  panel->updateExclusionZones();
  EXPECT_TRUE(panel->exclusionAddRow()->isVisibleTo(panel.get()));

  panel->setSelectedExclusionZoneName("Exclusion Zone 5");
  int selected = 0;
  // Each selected row adds 1 to the sum, so the result is the number of selected rows and a second
  // selection would show as 2.
  for (auto* row : panel->exclusionRows()) selected += row->isSelectedZone();
  EXPECT_EQ(selected, 1);
  panel->setSelectedExclusionZoneName("");
  for (auto* row : panel->exclusionRows()) EXPECT_FALSE(row->isSelectedZone());
  // The replacement carries the name of a listed zone on purpose: an update goes to the selected
  // row and is not matched by name. The rows are compared by pointer below.
  auto replacement = rectangleZone("Exclusion Zone 5", 9, 9, 10, 10);
  panel->updateExclusionZone(replacement);  // nothing selected: no row changes
  for (auto* row : panel->exclusionRows()) EXPECT_NE(row->zone(), replacement);

  // Hiding the zones disables their rows, and opening the type chooser has to undo both the check
  // mark and the disabling.
  panel->form()->hide_exclusion_zones->setChecked(true);
  for (auto* row : panel->exclusionRows()) EXPECT_FALSE(row->isEnabled());
  panel->exclusionAddRow()->setAddMode(AddZoneWidget::SelectZoneType);  // opening the chooser shows them again
  EXPECT_FALSE(panel->form()->hide_exclusion_zones->isChecked());
  for (auto* row : panel->exclusionRows()) EXPECT_TRUE(row->isEnabled());
}

TEST_F(PanelTest, PinCountsPerModelAndVersion) {
  make(kCrestSpan);
  // Each case gives the expected pin count and whether a message box appears. Under version 2.0
  // the count depends on the model, and an unknown model falls back to 3 pins with a box; under
  // 1.0 both models tried get 3, and the unknown one raises no box.
  const struct {
    const char* model;
    const char* version;
    int pins;
    bool box;
  } cases[] = {{"Crest Span", "2.0", 3, false},     {"Fjord", "2.0", 3, false}, {"Crest Lite", "2.0", 4, false},
               {"Crest Span PWR", "2.0", 0, false}, {"Other", "2.0", 3, true},  {"Crest Lite", "1.0", 3, false},
               {"Other", "1.0", 3, false}};
  for (const auto& c : cases) {
    // Made anew for each case and before the call that may open a box, so the count checked below
    // belongs to this case alone.
    BoxAnswerer answer;
    panel->selectedSensorType(c.model);
    panel->setSensorVersion(c.version);
    panel->hardwarePinInstanceInitialization();
    pump(20);
    EXPECT_EQ(panel->pinCount(), c.pins) << c.model << " " << c.version;
    // Right after the initialization a table exists even for the model with 0 pins; its
    // outputPins() is then 0.
    ASSERT_TRUE(panel->pinMappings());
    EXPECT_EQ(int(panel->pinMappings()->outputPins()), c.pins);
    EXPECT_EQ(answer.seen.count > 0, c.box) << c.model << " " << c.version;
    if (c.box) {
      EXPECT_EQ(answer.seen.text, "Invalid sensor detected");
    }
  }
}

TEST_F(PanelTest, PinsSurviveAVersionWithTheSameLimitsAndFollowNewLimits) {
  make(kCrestSpan);
  auto table = panel->pinMappings();
  // The arguments are field, zone and pin: zone 1 of field 0 gets pin 2. The local shared pointer
  // keeps the old table alive, so the later pointer comparisons cannot be fooled by a reused
  // address.
  table->set(0, 1, 2);
  panel->setSensorVersion("2.0");
  panel->selectedSensorType("Crest Span");
  panel->hardwarePinInstanceInitialization();  // same model limits, same count: the pins stay
  EXPECT_EQ(panel->pinMappings(), table);
  EXPECT_EQ(panel->pinMappings()->at(0, 1), 2);

  auto fjord = std::make_shared<ZoneDetector>(kFjord);
  panel->setZoneDetector(fjord);  // other limits: a table for them, bounds from them
  ASSERT_NE(panel->pinMappings(), table);
  // Zone 7 of field 15 is the last slot of a 16 x 8 table and has no pin yet, while zone 8 lies
  // one past the end. Both read -1, so a caller cannot tell an empty slot from one out of range.
  EXPECT_EQ(panel->pinMappings()->at(15, 7), -1);
  EXPECT_EQ(panel->pinMappings()->at(0, 8), -1);

  // A released table is never reached through the detector's pin hooks.
  std::weak_ptr<AlertControlWidget::PinTable> gone = panel->pinMappings();
  // Gives the detector a zone to write, so the save below has real content after the panel is
  // gone.
  fjord->setEvaluationField(field("f", 8, {rectangleZone("z", 0, 0, 1, 1)}), 0);
  panel.reset();
  // The weak pointer expires only if the panel held the last reference; a copy kept by the
  // detector would leave it valid.
  EXPECT_TRUE(gone.expired());
  solvane::SettingsManager settings;
  fjord->save(settings, ZoneDetector::currentAPIVersion());
  ZoneDetector reloaded(kFjord);
  // Reading the settings into a second detector shows that the save without a table still wrote
  // the zone.
  reloaded.load(settings);
  EXPECT_TRUE(reloaded.getZone(0, 0));
}

TEST_F(PanelTest, NewFieldIsNamedSelectedAndStartsTheBusyCycle) {
  make(kCrestSpan);
  detector->setEvaluationField(field("a", 128, {rectangleZone("z", 0, 0, 1, 1)}), 0);
  detector->setEvaluationField(field("b", 128, {rectangleZone("z", 0, 0, 1, 1)}), 1);
  // Index 2 is left free between 1 and 3, which separates offering the lowest free code from
  // offering the one after the last field.
  detector->setEvaluationField(field("d", 128, {rectangleZone("z", 0, 0, 1, 1)}), 3);
  panel->setZoneDetector(detector);
  EXPECT_EQ(rowIndices(), (std::vector<int>{0, 1, 3, -102}));  // the add row offers code 2
  ASSERT_TRUE(addRow());
  EXPECT_EQ(addRow()->codeSelector()->currentText(), "010");
  // A field's row lists all eight codes, the taken ones included; choosing a taken one is refused
  // later by the panel.
  EXPECT_EQ(rowOf(1)->codeSelector()->count(), 8);

  // One vector collects both signals, because two separate spies would not show which came first.
  // The start must be announced before the selection.
  std::vector<QString> order;
  QObject::connect(panel.get(), &AlertControlWidget::evaluationFieldStarted, [&] { order.push_back("started"); });
  QObject::connect(panel.get(), &AlertControlWidget::selectActiveEvaluationField,
                   [&](int i) { order.push_back(QString("select %1").arg(i)); });
  addRow()->codeSelector()->setCurrentText("010");
  addRow()->actionButton()->click();
  EXPECT_EQ(order, (std::vector<QString>{"started", "select 2"}));
  ASSERT_TRUE(detector->getEvaluationField(2));
  EXPECT_EQ(detector->getEvaluationField(2)->name, "Evaluation Field 2");
  EXPECT_EQ(panel->selected_field_, 2);

  // Busy (the frame's part): other fields cannot be chosen or deleted, the waiting one can be deleted.
  panel->evaluationFieldProcessingStatus(true);
  QSignalSpy warning(panel.get(), &AlertControlWidget::showWarningDialogPopup);
  QSignalSpy deleted(panel.get(), &AlertControlWidget::selectBrellinEvaluationFieldIndex);
  // The row's signal is emitted directly, standing in for a click. The refusal is seen in two
  // ways: a warning is raised and the selected field stays 2.
  emit rowOf(1)->brellinSelectEvaluationField(1);
  EXPECT_EQ(warning.count(), 1);
  EXPECT_EQ(panel->selected_field_, 2);
  emit rowOf(0)->brellinDeleteField(0);
  EXPECT_EQ(warning.count(), 2);
  EXPECT_EQ(deleted.count(), 0);
  // The index carried by the signal decides which field goes, here 2, the one still waiting. Its
  // deletion is let through during the busy state and resets the selection to -1, which means no
  // field.
  emit panel->fieldRows()[3]->brellinDeleteField(2);
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(deleted.last().at(0).toInt(), 2);
  EXPECT_EQ(panel->selected_field_, -1);
}

// A deleted field's row goes with its connections (once the signal that asked for it has returned); the rows of
// the other fields stay.
TEST_F(PanelTest, ADeletedFieldsRowIsDeleted) {
  make(kCrestSpan);
  detector->setEvaluationField(field("a", 128, {rectangleZone("z", 0, 0, 1, 1)}), 0);
  detector->setEvaluationField(field("d", 128, {rectangleZone("z", 0, 0, 1, 1)}), 3);
  panel->setZoneDetector(detector);
  // A QPointer turns null when its widget is destroyed, so it can be tested afterwards where a
  // plain pointer would dangle.
  QPointer<BrellinEvaluationFieldWidget> deletedRow = rowOf(0);
  QPointer<BrellinEvaluationFieldWidget> otherRow = rowOf(3);
  ASSERT_TRUE(deletedRow && otherRow);
  QSignalSpy deleted(panel.get(), &AlertControlWidget::selectBrellinEvaluationFieldIndex);
  emit deletedRow->brellinDeleteField(0);
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_FALSE(rowOf(0));
  // The row has left the list already, but the widget itself waits for its deferred delete event.
  // No event loop is running here, so the event has to be sent by hand before the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(deletedRow.isNull());
  EXPECT_FALSE(otherRow.isNull());
  EXPECT_EQ(rowOf(3), otherRow.data());
  // Counts the row widgets really present below the panel. A row taken off the list but never
  // deleted would make this larger than the list.
  const auto alive = panel->findChildren<BrellinEvaluationFieldWidget*>();
  EXPECT_EQ(std::size_t(alive.size()), panel->fieldRows().size());
}

TEST_F(PanelTest, MovingAFieldMovesItsPinsNamesAndRow) {
  make(kCrestSpan);
  detector->setEvaluationField(field("x", 128, {rectangleZone("a", 0, 0, 1, 1), rectangleZone("b", 2, 0, 3, 1)}), 2);
  detector->setEvaluationField(field("y", 128, {rectangleZone("c", 0, 0, 1, 1)}), 4);
  panel->setZoneDetector(detector);
  panel->pinMappings()->set(2, 0, 1);
  panel->pinMappings()->set(2, 1, 2);
  QSignalSpy moved(panel.get(), &AlertControlWidget::updateBrellinEvaluationFieldindex);

  // The code 101 is index 5, which is free. The panel then moves the whole field: name, zone
  // names, pins and selection follow, and the old pin slots return to -1 so that a later field 2
  // does not inherit them.
  rowOf(2)->codeSelector()->setCurrentText("101");
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.last().at(0).toInt(), 5);
  EXPECT_FALSE(detector->getEvaluationField(2));
  ASSERT_TRUE(detector->getEvaluationField(5));
  EXPECT_EQ(detector->getEvaluationField(5)->name, "Evaluation Field 5");
  EXPECT_EQ(detector->getZone(5, 0)->getName(), "Zone5:0");
  EXPECT_EQ(detector->getZone(5, 1)->getName(), "Zone5:1");
  EXPECT_EQ(panel->pinMappings()->at(5, 0), 1);
  EXPECT_EQ(panel->pinMappings()->at(5, 1), 2);
  EXPECT_EQ(panel->pinMappings()->at(2, 0), -1);
  EXPECT_EQ(panel->selected_field_, 5);
  pump(20);
  ASSERT_TRUE(rowOf(5));  // the list names the field by its new code
  EXPECT_FALSE(rowOf(2));
  EXPECT_EQ(rowOf(5)->codeSelector()->currentText(), "101");

  // The code 100 is index 4, held by field "y". After the box the selector must show 101 again,
  // and neither field nor the pins may have changed.
  BoxAnswerer answer;  // onto a listed code: refused
  rowOf(5)->codeSelector()->setCurrentText("100");
  pump(50);
  EXPECT_EQ(answer.seen.title, "Evaluation Index Failed");
  EXPECT_EQ(answer.seen.text, "The Evalaution Field Already Exists");
  EXPECT_EQ(rowOf(5)->codeSelector()->currentText(), "101");
  EXPECT_TRUE(detector->getEvaluationField(5));
  EXPECT_EQ(detector->getEvaluationField(4)->name, "y");
  EXPECT_EQ(panel->pinMappings()->at(5, 0), 1);
}

// A field whose zones sit past an empty slot (as a zone file may place them): every zone takes its slot's default
// name under the new code, so that none keeps an old name that is now another's default.
TEST_F(PanelTest, AMovedFieldsZoneNamesStayUniquePastAnEmptySlot) {
  make(kCrestSpan);
  // The zones land in slots 0, 1 and 2, and slot 1 is emptied afterwards. Slot 2 already bears the
  // name that slot 0 takes after a move to field 5, so renaming only some of the zones would leave
  // two called Zone5:0.
  auto gap = field("x", 128,
                   {rectangleZone("Dock", 0, 0, 1, 1), rectangleZone("Ramp", 2, 0, 3, 1),
                    rectangleZone("Zone5:0", 4, 0, 5, 1)});
  gap->setZone(1, nullptr);
  detector->setEvaluationField(gap, 2);
  panel->setZoneDetector(detector);
  ASSERT_TRUE(rowOf(2));
  // The selector's entries are in code order, so entry 5 is the code of field 5.
  rowOf(2)->codeSelector()->setCurrentIndex(5);
  ASSERT_TRUE(detector->getEvaluationField(5));
  ASSERT_TRUE(detector->getZone(5, 0));
  ASSERT_TRUE(detector->getZone(5, 2));
  // The gap moves along with the field: the zone of slot 2 keeps its slot and takes its new name
  // from that slot, not from its rank among the zones.
  EXPECT_FALSE(detector->getZone(5, 1));
  EXPECT_EQ(detector->getZone(5, 0)->getName(), "Zone5:0");
  EXPECT_EQ(detector->getZone(5, 2)->getName(), "Zone5:2");
}

TEST_F(PanelTest, FieldRenameRules) {
  make(kCrestSpan);
  detector->setEvaluationField(field("first", 128, {rectangleZone("a", 0, 0, 1, 1)}), 0);
  detector->setEvaluationField(field("second", 128, {rectangleZone("a", 0, 0, 1, 1)}), 1);
  panel->setZoneDetector(detector);
  const struct {
    const char* name;
    const char* error;
  } cases[] = {{"", "Name must not be empty."}, {"   ", "Name must not be empty."}, {"second", "Name already exists."}};
  for (const auto& c : cases) {
    BoxAnswerer answer;
    // The row only asks; the panel checks the name and writes it to the detector. After each
    // refusal the field must still have its old name.
    emit rowOf(0)->fieldNameChanged(0, c.name);
    pump(30);
    EXPECT_EQ(answer.seen.title, "Evaluation Name Failed") << c.name;
    EXPECT_EQ(answer.seen.text, c.error) << c.name;
    EXPECT_EQ(detector->getEvaluationField(0)->name, "first");
  }
  emit rowOf(0)->fieldNameChanged(0, "Loading dock");
  EXPECT_EQ(detector->getEvaluationField(0)->name, "Loading dock");
}

TEST_F(PanelTest, ZoneActionsOfARow) {
  make(kCrestSpan);
  detector->setEvaluationField(field("f", 128, {rectangleZone("a", 0, 0, 1, 1), rectangleZone("b", 2, 0, 3, 1)}), 0);
  panel->setZoneDetector(detector);
  panel->pinMappings()->set(0, 1, 2);
  QSignalSpy zoneDeleted(panel.get(), &AlertControlWidget::deleteEvaluationFieldZone);
  QSignalSpy zoneSelected(panel.get(), &AlertControlWidget::selectActiveEvaluationFieldZone);
  QSignalSpy started(panel.get(), &AlertControlWidget::startEvaluationFieldZone);
  // Deleting a zone frees its pin as well as announcing the deletion, since a zone drawn later
  // into slot 1 would otherwise start with the old pin.
  emit rowOf(0)->brellinDeleteZone(0, 1);
  EXPECT_EQ(panel->pinMappings()->at(0, 1), -1);
  EXPECT_EQ(zoneDeleted.count(), 1);
  emit rowOf(0)->brellinSelectActiveZone(0, 0);
  EXPECT_EQ(panel->selected_field_, 0);
  EXPECT_EQ(panel->selected_zone_, 0);
  emit rowOf(0)->brellinStartZone(0, 2, AlertVisualizer::SectorZoneType);
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.last().at(2).value<AlertVisualizer::DetectionZoneType>(), AlertVisualizer::SectorZoneType);

  // The pin table is dropped by the update for a model without outputs. Deleting a zone must still
  // be announced then, so that path has to cope with a null table.
  panel->selectedSensorType("Crest Span PWR");  // no outputs: the rows get no pin table
  panel->updateEvaluationFields();
  EXPECT_FALSE(panel->pinMappings());
  emit rowOf(0)->brellinDeleteZone(0, 0);
  EXPECT_EQ(zoneDeleted.count(), 2);
}

TEST_F(PanelTest, ANewFieldGetsItsOwnRowWithAnAddZoneRow) {
  make(kCrestSpan);
  detector->setEvaluationField(field("a", 128, {rectangleZone("z", 0, 0, 1, 1)}), 0);
  panel->setZoneDetector(detector);
  ASSERT_TRUE(addRow());
  QSignalSpy started(panel.get(), &AlertControlWidget::startEvaluationFieldZone);
  // Field 0 is taken, so the click creates field 1, the lowest free index. The new row is open at
  // once and its zones start at slot 0.
  addRow()->actionButton()->click();
  ASSERT_TRUE(detector->getEvaluationField(1));
  BrellinEvaluationFieldWidget* row = rowOf(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->nameButton()->text(), "Evaluation Field 1");
  EXPECT_TRUE(row->expanded);
  // The add rows are indexed by slot, with null where a slot has none, so the entry itself is
  // checked as well as the size.
  ASSERT_FALSE(row->addRows().empty());
  AddZoneWidget* addZone = row->addRows()[0];
  ASSERT_NE(addZone, nullptr);
  EXPECT_TRUE(addZone->isVisibleTo(panel.get()));
  emit addZone->addRectClicked();
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.last().at(0).toInt(), 1);
  EXPECT_EQ(started.last().at(1).toInt(), 0);
  // The old field's row stays closed; the next free code is offered again.
  EXPECT_FALSE(rowOf(0)->expanded);
  ASSERT_TRUE(addRow());
  EXPECT_EQ(addRow()->fieldIndex(), 2);
}

TEST_F(PanelTest, ZoneRowsOfNonContiguousSlotsShowAndStoreTheirOwnPins) {
  // A zone file may use slots 0 and 5 of a field: each row stands for its own slot.
  make(kCrestSpan);
  auto f = field("f", 128, {rectangleZone("Zone0:0", 0, 0, 1, 1)});
  f->setZone(5, rectangleZone("Zone0:5", 2, 0, 3, 1));
  detector->setEvaluationField(f, 0);
  panel->setZoneDetector(detector);
  panel->pinMappings()->set(0, 5, 2);
  rowOf(0)->setSelectedBrellinEvaluationField(true);
  BrellinEvaluationFieldWidget* row = rowOf(0);
  ASSERT_NE(row, nullptr);
  // The zone rows are indexed by slot too: the row of zone 5 is entry 5, and the empty slot 1
  // gives null rather than closing the gap.
  ASSERT_NE(row->zoneRows()[5], nullptr);
  EXPECT_EQ(row->zoneRows()[1], nullptr);
  EXPECT_EQ(row->zoneRows()[5]->pinSelector()->currentText(), "2");  // zone 5's pin, shown on its row

  // The row does not pass a slot with the pin, so the field row has to supply its own. Pin 1 must
  // land in slot 5; a row counted by position would have written slot 1.
  emit row->zoneRows()[5]->pinChanged(1);
  EXPECT_EQ(panel->pinMappings()->at(0, 5), 1);
  EXPECT_EQ(panel->pinMappings()->at(0, 1), -1);
  // Pin 0 is a real output and must be stored as 0, distinct from the -1 of a zone without a pin.
  emit row->zoneRows()[0]->pinChanged(0);
  EXPECT_EQ(panel->pinMappings()->at(0, 0), 0);

  // The add row offers the lowest free slot, not the one after the count of zones: with zones in slots 1 and 2
  // a new zone goes to slot 0 and never over slot 2.
  auto g = field("g", 128, {});
  g->setZone(1, rectangleZone("Zone1:1", 0, 0, 1, 1));
  g->setZone(2, rectangleZone("Zone1:2", 2, 0, 3, 1));
  detector->setEvaluationField(g, 1);
  panel->setZoneDetector(detector);
  rowOf(1)->setSelectedBrellinEvaluationField(true);
  QSignalSpy started(panel.get(), &AlertControlWidget::startEvaluationFieldZone);
  ASSERT_NE(rowOf(1)->addRows()[0], nullptr);
  // Slot 2 holds a zone, so it has no add row; a row there would let a new drawing replace that
  // zone.
  EXPECT_EQ(rowOf(1)->addRows()[2], nullptr);
  emit rowOf(1)->addRows()[0]->addRectClicked();
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.last().at(1).toInt(), 0);
}
