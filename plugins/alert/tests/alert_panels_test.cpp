// The panels of the alert plug-in without a view: the add-zone row, the zone rows, the two evaluation-field
// rows, the zone settings panel, the toolbar frame without a controller, and the contract between the forms
// and the style sheets of both themes (every styled name, class and property value has its rule in both
// sheets, and every picture they and the panels name is compiled in). Pictures of the panels in both themes
// are saved for a look.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "alert_server/vigil_hw_pin_mapping.h"
#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/line_edit_extended_signals.h"
#include "components/view/view_control_button.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/panels/alert_settings_widget.h"
#include "plugins/alert/panels/alert_toolbar_frame.h"
#include "plugins/alert/panels/alert_toolbar_widget.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/panels/evaluation_field_widget.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "plugins/alert/panels/view_exclusion_zone_widget.h"
#include "ui_add_zone_widget.h"
#include "ui_alert_settings_widget.h"
#include "ui_alert_toolbar_frame.h"
#include "ui_alert_toolbar_widget.h"
#include "ui_brellin_evaluation_field_widget.h"
#include "ui_evaluation_field_widget.h"
#include "ui_view_zone_widget.h"

using namespace alert_test;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;
using PinTable = solvane::vigil::HardwareOutputPinMappings;

namespace {

// Takes the list by value and sorts the copy, so button lists can be compared without depending on
// the order in which a message box lays them out.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

const QString kPwr = QStringLiteral("Crest Span PWR");

// Switches the theme through the dialog's own button, so the widgets learn of it as they do in
// use. It clicks only when the state differs, hence calling it twice with the same value announces
// nothing. The assertions leave this helper only, not the test that called it.
void setDayLight(bool on) {
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  auto* toggle = dialog->findChild<QAbstractButton*>("daylight_switch");
  ASSERT_NE(toggle, nullptr);
  if (toggle->isChecked() != on) toggle->click();
  ASSERT_EQ(dialog->isDayLightModeOn(), on);
}

// Reads the entries in their displayed order, which the tests compare as well as the texts.
QStringList entries(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Edits the name as a user does: the editor opens, takes the text and is left with Return; a refused text is
// tried again until the button gives up (the third refusal), which reports the refusal.
void rename(EditableButton* button, const QString& text) {
  // An accepted text closes the editor on the first pass and the loop ends, so the change is made
  // once. A refused text leaves it open, and the loop enters the same text again, three times at
  // most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    button->changeLayoutToEdit();
    button->editor()->setText(text);
    button->editingFinished();
    if (!button->isEditing()) return;
  }
}

// The table is allocated before it is handed out, so rows built on it can read and write pins at
// once. Limits and pin count are separate arguments: a table can have slots for zones and still
// offer 0 outputs.
std::shared_ptr<PinTable> pinTable(const ZoneDetectorSettings& limits, std::uint32_t pins) {
  auto table = std::make_shared<PinTable>(limits, pins);
  table->allocate();
  return table;
}

// Gives an empty string when the resource cannot be opened, which callers check before searching
// it. Latin-1 maps each byte to one character, enough here since the texts searched for are plain
// ASCII.
QString readResource(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// The theme belongs to a dialog shared by the tests, not to a widget made here. It is set to dark
// before and after each test, so a test that stops halfway in day-light mode does not change the
// next one.
class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override { setDayLight(false); }
  void TearDown() override { setDayLight(false); }
};

}  // namespace

// ------------------------------------------------------------------ tables

TEST_F(PanelsTest, PinSelectorEntriesPerPinCount) {
  // The entries follow the pin count: "-" for no pin, then the numbers from 0. A count of 3 gives
  // 0 to 2 and a count of 0 leaves the dash alone, while 5 and -1, which are outside the expected
  // counts, both give the list for 4.
  const struct {
    int count;
    QStringList entries;
  } cases[] = {{0, {"-"}},
               {3, {"-", "0", "1", "2"}},
               {4, {"-", "0", "1", "2", "3"}},
               {5, {"-", "0", "1", "2", "3"}},
               {-1, {"-", "0", "1", "2", "3"}}};
  auto field = alert_test::field("f", 4, {rectangleZone("z", 0, 0, 1, 1)});
  for (const auto& c : cases) {
    // The model name stays the same for every count, so a difference in the entries can come only
    // from the count. The add row and the zone row must offer the same list.
    AddZoneWidget add(nullptr, true, 0, true, -1, c.count, "Crest Lite");
    ViewEvaluationZoneWidget row(nullptr, field, 0, true, -1, c.count, "Crest Lite");
    EXPECT_EQ(entries(add.pinSelector()), c.entries) << c.count;
    EXPECT_EQ(entries(row.pinSelector()), c.entries) << c.count;
    EXPECT_EQ(add.pinSelector()->currentText(), "-");
  }
  // A pin the selector does not offer leaves it on the first entry; an offered one is shown.
  AddZoneWidget offered(nullptr, true, 0, true, 2, 3, QString());
  EXPECT_EQ(offered.pinSelector()->currentText(), "2");
  // With 3 pins the highest one offered is 2, so pin 3 is just past the end.
  AddZoneWidget beyond(nullptr, true, 0, true, 3, 3, QString());
  EXPECT_EQ(beyond.pinSelector()->currentText(), "-");

  ViewEvaluationZoneWidget row(nullptr, field, 0, true, 1, 4, QString());
  // The row starts on pin 1, so both choices below are real changes and each gives one signal. The
  // dash is reported as -1 and a digit as its number.
  QSignalSpy pin(&row, &ViewZoneWidget::pinChanged);
  row.pinSelector()->setCurrentText("-");
  row.pinSelector()->setCurrentText("3");
  ASSERT_EQ(pin.count(), 2);
  EXPECT_EQ(pin.at(0).at(0).toInt(), -1);
  EXPECT_EQ(pin.at(1).at(0).toInt(), 3);
}

TEST_F(PanelsTest, CodeTextsAndTheirDecoding) {
  const struct {
    std::uint32_t fields;
    int index;
    const char *first, *last, *shown;
  } cases[] = {{8, 5, "000", "111", "101"}, {16, 5, "0000", "1111", "0101"}, {4, 2, "0000", "0011", "0010"}};
  // Eight fields give three digits and the other two sizes four, also for only 4 fields, where two
  // would do. Index 5 is 101 with eight fields and 0101 with sixteen. The decoded index must
  // return to the number the row was built with.
  for (const auto& c : cases) {
    auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{c.fields, 4, 4, 1000});
    BrellinEvaluationFieldWidget row(nullptr, detector, field("f", 4, {}), c.index, -1, false, nullptr, QString());
    QComboBox* codes = row.codeSelector();
    ASSERT_EQ(codes->count(), int(c.fields));
    EXPECT_EQ(codes->itemText(0), c.first);
    EXPECT_EQ(codes->itemText(codes->count() - 1), c.last);
    EXPECT_EQ(codes->currentText(), c.shown);
    EXPECT_EQ(row.decodedIndex(), c.index);
  }
  // Without fields there are no codes, and the row must still be constructible. It is then used
  // for the decoding cases, which do not depend on the number of fields.
  auto none = std::make_shared<ZoneDetector>(ZoneDetectorSettings{0, 4, 4, 1000});
  BrellinEvaluationFieldWidget empty(nullptr, none, nullptr, 0, -1, false, nullptr, QString());
  EXPECT_EQ(empty.codeSelector()->count(), 0);

  const struct {
    const char* code;
    int value;
  } decoding[] = {{"0101", 5}, {"1000", 8}, {"1x1", 5}, {"111", 7}, {"", 0}, {"abc", 0}};
  // A character other than 1 counts as 0 but keeps its place: 1x1 is 4 + 0 + 1 = 5, and abc is 0.
  // Leading zeros change nothing, so 0101 is 5 as well.
  for (const auto& d : decoding) {
    empty.convertStringBinaryToDecimal(d.code);
    EXPECT_EQ(empty.decodedIndex(), d.value) << d.code;
  }

  // The evaluation-field widget writes its index with at least three digits.
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{16, 3, 4, 1000});
  for (const auto& [index, text] : std::vector<std::pair<int, QString>>{{0, "000"}, {5, "101"}, {9, "1001"}}) {
    EvaluationFieldWidget row(nullptr, detector, nullptr, index, -1, false);
    EXPECT_EQ(row.form()->field_index->text(), text) << index;
  }
}

TEST_F(PanelsTest, ZoneRenameRules) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 4, 4, 1000});
  detector->setEvaluationField(field("one", 4, {rectangleZone("a", 0, 0, 1, 1), rectangleZone("b", 2, 0, 3, 1)}), 0);
  detector->setEvaluationField(field("two", 4, {rectangleZone("c", 0, 0, 1, 1)}), 1);
  // Both kinds of field row are built open over the same detector, so the same naming rules can be
  // tried on each.
  BrellinEvaluationFieldWidget one(nullptr, detector, detector->getEvaluationField(0), 0, -1, true, nullptr, QString());
  EvaluationFieldWidget two(nullptr, detector, detector->getEvaluationField(1), 1, -1, true);
  ASSERT_TRUE(one.zoneRows()[0]);
  ASSERT_TRUE(two.zoneRows()[0]);

  // The cases run in order on one zone, and an accepted name is the starting point of the next
  // case. "b" is taken by the other zone of this field while "B" is accepted, so case counts. The
  // spaces around a2 are kept: the stored name is compared with the full text.
  const struct {
    const char* name;
    const char* error;  // empty: accepted
  } cases[] = {{"", "Zone name must not be empty."},
               {"   ", "Zone name must not be empty."},
               {"\t ", "Zone name must not be empty."},
               {"b", "Name already exists."},
               {"B", ""},
               {" a2 ", ""},
               {"Loading dock east", ""},
               // Counted in bytes of UTF-8, as the zone library counts them: 22 bytes in 20 characters, then 20.
               {"Überwachungszone Süd",
                "\"Überwachungszone Süd\" takes 22 bytes of UTF-8: a name takes at most 20 (ä, ö, ü, ß and other "
                "letters beyond ASCII take 2 or more)."},
               {"Überwachungszone Sd", ""}};
  for (const auto& c : cases) {
    // A new spy for each case starts at 0, so a refused name must show no signal and an accepted
    // one exactly one.
    QSignalSpy renamed(&one, &BrellinEvaluationFieldWidget::brellinUpdateEFZoneName);
    // Copied as a string, because the rename changes the zone itself and the old name could not be
    // read from it afterwards.
    const std::string before = detector->getZone(0, 0)->getName();
    BoxAnswerer answer;
    rename(one.zoneRows()[0]->nameButton(), c.name);
    pump(20);
    if (*c.error) {
      EXPECT_EQ(answer.seen.title, "Zone rename failed") << c.name;
      EXPECT_EQ(answer.seen.text, c.error) << c.name;
      EXPECT_EQ(answer.seen.icon, QMessageBox::Warning);
      EXPECT_EQ(renamed.count(), 0) << c.name;
      EXPECT_EQ(detector->getZone(0, 0)->getName(), before) << c.name;
      // After a refusal the button has to show the old name again, not the text that was turned
      // down.
      EXPECT_EQ(one.zoneRows()[0]->nameButton()->text(), QString::fromStdString(before));
    } else {
      EXPECT_EQ(answer.seen.count, 0) << c.name;
      ASSERT_EQ(renamed.count(), 1) << c.name;
      // The second argument of the signal is the zone's slot within the field, here 0.
      EXPECT_EQ(renamed.last().at(1).toInt(), 0);
      EXPECT_EQ(detector->getZone(0, 0)->getName(), c.name);
    }
  }
  // The name of a zone of another field is free here, and the other field's rows check their own field.
  {
    BoxAnswerer answer;
    // The name is in use by zone 1 of field 0. It is accepted here because uniqueness is required
    // only within one field.
    rename(two.zoneRows()[0]->nameButton(), "b");
    pump(20);
    EXPECT_EQ(answer.seen.count, 0);
    EXPECT_EQ(detector->getZone(1, 0)->getName(), "b");
  }
  // At most 20 characters can be typed, in every row, and the field counts the bytes they take while the name is
  // typed.
  for (EditableButton* button : {one.zoneRows()[1]->nameButton(), two.zoneRows()[0]->nameButton(), one.nameButton()}) {
    // The zone rows of both widgets and the field's own name button are put through the same
    // steps, since each must apply the same limit and show the same counter.
    button->changeLayoutToEdit();
    button->editor()->clear();
    auto* count = button->editor()->findChild<QLabel*>("name_length");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(count->isVisibleTo(button));
    EXPECT_EQ(count->text(), "0/20");
    EXPECT_EQ(button->editor()->toolTip(), QString::fromUtf8("At most 20 bytes of UTF-8 (ä, ö, ü or ß take 2 each)"));
    // Typing goes through real key events, so the editor's length limit applies: of 25 letters 20
    // are kept. The counter then reads 20/20 and sets the "full" property, on which both style
    // sheets have a rule.
    QTest::keyClicks(button->editor(), QString(25, QLatin1Char('x')));
    EXPECT_EQ(button->editor()->text().size(), 20);
    EXPECT_EQ(count->text(), "20/20");
    EXPECT_TRUE(count->property("full").toBool());
    // This text has 20 characters and so passes the editor's own limit, but its two umlauts bring
    // it to 22 bytes. The counter can therefore go above 20, and the final check has to count
    // bytes too.
    button->editor()->setText(QString::fromUtf8("Überwachungszone Süd"));
    EXPECT_EQ(count->text(), "22/20");
    EXPECT_TRUE(count->property("full").toBool());
    if (button == one.nameButton()) one.grab().save(artefact("alert_name_limit.png"));
    // Leaves the editor without saving, so the names used further down are still the old ones.
    button->exitEditing();
  }
  // A letter of four bytes pasted where one character is left is cut in half by the field's limit (two units of
  // UTF-16): refused, saying so, where it would have been saved as "?".
  {
    EditableButton* button = one.zoneRows()[1]->nameButton();
    const QString before = button->text();
    BoxAnswerer answer;
    button->changeLayoutToEdit();
    button->editor()->clear();
    // Nineteen letters plus a character of two UTF-16 units make 21, one more than the field
    // takes. The editor cuts after 20 units, leaving the first half of the last character.
    button->editor()->insert(QString(19, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x9A\xA7"));
    ASSERT_EQ(button->editor()->text().size(), 20);
    button->editingFinished();
    pump(20);
    EXPECT_EQ(answer.seen.text,
              "The name holds half a character: the field takes 20 characters at most, and the last one typed or "
              "pasted did not fit whole.");
    button->exitEditing();
    // Leaving the editor after the refusal brings the old name back; the halved text reaches
    // neither the button nor the zone.
    EXPECT_EQ(button->text(), before);
  }
  // Non-ASCII names travel as UTF-8.
  rename(one.zoneRows()[1]->nameButton(), QString::fromUtf8("Zone \xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(detector->getZone(0, 1)->getName(), "Zone \xC3\xA9t\xC3\xA9");
}

TEST_F(PanelsTest, FieldRenamesAreReportedOnce) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 4, 4, 1000});
  detector->setEvaluationField(field("Dock", 4, {}), 3);
  // This row only reports a new name and leaves writing it to its owner, while the other widget
  // further down writes the name itself. Code that swaps one for the other has to take over or
  // give up the writing.
  BrellinEvaluationFieldWidget row(nullptr, detector, detector->getEvaluationField(3), 3, -1, false, nullptr, QString());
  QSignalSpy changed(&row, &BrellinEvaluationFieldWidget::fieldNameChanged);
  rename(row.nameButton(), "Gate");
  rename(row.nameButton(), "Gate");  // unchanged text: no report
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.last().at(0).toInt(), 3);
  EXPECT_EQ(changed.last().at(1).toString(), "Gate");
  EXPECT_EQ(detector->getEvaluationField(3)->name, "Dock");  // the owner writes it

  EvaluationFieldWidget plain(nullptr, detector, detector->getEvaluationField(3), 3, -1, false);
  QSignalSpy plainChanged(&plain, &EvaluationFieldWidget::fieldNameChanged);
  rename(plain.form()->field_name, "Gate 2");
  EXPECT_EQ(detector->getEvaluationField(3)->name, "Gate 2");  // this row writes it itself
  ASSERT_EQ(plainChanged.count(), 1);
  // The check returns true to accept a name, and on a refusal its error text becomes the text of
  // the box. Here a name starting with x is turned down, so "xyz" gives "No x." and the field
  // stays "Gate 2".
  plain.setEvaluationNameChecker([](QString const& name, QString& error) {
    if (name.startsWith("x")) error = "No x.";
    return error.isEmpty();
  });
  // One answerer serves both refusals below, and its recorded title and text are read after each
  // one.
  BoxAnswerer answer;
  rename(plain.form()->field_name, "xyz");
  pump(20);
  EXPECT_EQ(answer.seen.title, "Evaluation Name Failed");
  EXPECT_EQ(answer.seen.text, "No x.");
  EXPECT_EQ(detector->getEvaluationField(3)->name, "Gate 2");
  // More than 20 bytes of UTF-8, whatever the check given.
  rename(plain.form()->field_name, QString::fromUtf8("Prüffeld Süd-Ost Öl"));
  pump(20);
  EXPECT_EQ(answer.seen.title, "Evaluation Name Failed");
  EXPECT_TRUE(answer.seen.text.startsWith(QString::fromUtf8("\"Prüffeld Süd-Ost Öl\" takes 22 bytes of UTF-8")))
      << qPrintable(answer.seen.text);
  EXPECT_EQ(detector->getEvaluationField(3)->name, "Gate 2");
}

TEST_F(PanelsTest, TheModelWithoutOutputsDisablesPinsCodesAndTheSoftwareChoice) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 4, 4, 1000});
  detector->setEvaluationField(field("f", 4, {rectangleZone("a", 0, 0, 1, 1)}), 0);
  // The last case writes the model without outputs in small letters and expects everything
  // enabled, so the model name is compared with regard to case.
  const struct {
    const char* model;
    std::uint32_t pins;
    bool enabled;
  } cases[] = {{"Crest Span PWR", 0, false}, {"Crest Span", 3, true}, {"Crest Lite", 4, true}, {"Fjord", 3, true},
               {"crest span pwr", 3, true}};
  for (const auto& c : cases) {
    // The field has one zone in slot 0 and the row is open, so a zone row exists at 0 and the add
    // row at 1; the assertions below rely on both.
    BrellinEvaluationFieldWidget row(nullptr, detector, detector->getEvaluationField(0), 0, -1, true,
                                     pinTable(detector->getSettings(), c.pins), c.model);
    EXPECT_EQ(row.codeSelector()->isEnabled(), c.enabled) << c.model;
    ASSERT_TRUE(row.zoneRows()[0]);
    ASSERT_TRUE(row.addRows()[1]);
    // Without outputs the selectors are disabled but remain in the row, holding the dash alone. In
    // the other cases there is one entry more than pins, for example four entries for 3 pins.
    for (QComboBox* pins : {row.zoneRows()[0]->pinSelector(), row.addRows()[1]->pinSelector()}) {
      EXPECT_EQ(pins->isEnabled(), c.enabled) << c.model;
      EXPECT_TRUE(pins->isVisibleTo(&row)) << c.model;
      EXPECT_EQ(pins->count(), c.pins == 0 ? 1 : int(c.pins) + 1) << c.model;
    }
    AlertSettingsWidget settings(nullptr);
    QCheckBox* software = settings.form()->use_software_api_checkbox;
    // The lock needs both the model without outputs and the flag set. With the flag cleared the
    // box is unlocked for every model, as the second half of the loop checks.
    settings.changeUseSoftwareAPICommand(c.model, true);
    EXPECT_TRUE(software->isChecked());
    EXPECT_EQ(software->isEnabled(), c.enabled) << c.model;
    settings.changeUseSoftwareAPICommand(c.model, false);
    EXPECT_FALSE(software->isChecked());
    EXPECT_TRUE(software->isEnabled()) << c.model;
  }
}

// ------------------------------------------------------------------ add-zone row

TEST_F(PanelsTest, AddRowModesLabelsAndSignals) {
  // The first flag turns on the label's text and the second chooses between pin selector and slot
  // number. With both off, as here, the row shows neither; with both on it has the selector, and
  // with only the first it has the number.
  AddZoneWidget hidden(nullptr, false, 0, false, -1, 3, QString());
  AddZoneWidget shown(nullptr, true, 4, true, -1, 3, QString());
  Ui::add_zone_widget* h = hidden.form();
  EXPECT_EQ(h->add_zone_label->text(), "");
  EXPECT_EQ(shown.form()->add_zone_label->text(), " Add zone");
  // The Mode property is what the style sheets select on for the button's picture: N while idle, S
  // while a type is being chosen, and R, P or A for the kind being drawn.
  EXPECT_EQ(h->add_zone->property("Mode").toString(), "N");
  EXPECT_FALSE(h->zone_index->isVisibleTo(&hidden));
  EXPECT_FALSE(h->add_zone_comboBox->isVisibleTo(&hidden));
  EXPECT_TRUE(shown.form()->add_zone_comboBox->isVisibleTo(&shown));
  EXPECT_FALSE(shown.form()->zone_index->isVisibleTo(&shown));
  AddZoneWidget numbered(nullptr, true, 2, false, -1, 3, QString());
  EXPECT_TRUE(numbered.form()->zone_index->isVisibleTo(&numbered));
  EXPECT_EQ(numbered.form()->zone_index->text(), "2");
  EXPECT_EQ(numbered.form()->zone_index->toolTip(), "Digital output 2");

  // Hovering the add button tells what it does; only in the idle mode.
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  // The events are sent straight to the button, so the hover behaviour is tested without a mouse
  // or a visible window.
  QApplication::sendEvent(h->add_zone, &enter);
  EXPECT_EQ(hidden.addMode(), AddZoneWidget::HoverAddZone);
  EXPECT_EQ(h->add_zone_label->text(), " Add zone");
  QApplication::sendEvent(h->add_zone, &leave);
  EXPECT_EQ(hidden.addMode(), AddZoneWidget::AddZone);
  EXPECT_EQ(h->add_zone_label->text(), "");

  // The menu opened and closed without a choice.
  QSignalSpy started(&hidden, &AddZoneWidget::addZoneStarted);
  QSignalSpy drawing(&hidden, &AddZoneWidget::drawZoneStarted);
  // Emitting the menu's own signals runs the code for opening and closing without a popup that
  // would have to be dismissed. Closing it with no choice must put the row back to idle, or it
  // would stay in the chooser.
  emit hidden.kindMenu()->aboutToShow();
  EXPECT_EQ(h->add_zone_label->text(), "  Choose zone type");
  EXPECT_EQ(h->add_zone->property("Mode").toString(), "S");
  emit hidden.kindMenu()->aboutToHide();
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(hidden.addMode(), AddZoneWidget::AddZone);

  // A choice: the kind's signal, then drawing.
  const struct {
    int kind;
    const char *label, *mode, *icon;
  } kinds[] = {{3, "  Draw Rectangle ...", "R", "icon-addzone-rect-hover.svg"},
               {1, "  Draw Polygon ...", "P", "icon-addzone-polygon-hover.svg"},
               {2, "  Draw Arc ...", "A", "icon-addzone-circle-section-hover.svg"}};
  for (const auto& k : kinds) {
    AddZoneWidget row(nullptr, false, 0, false, -1, 3, QString());
    // All four signals write to one list, because their order matters: the kind is announced first
    // and the start of drawing after it. A listener can therefore know the kind when drawing
    // begins.
    std::vector<QString> order;
    QObject::connect(&row, &AddZoneWidget::addRectClicked, [&] { order.push_back("rect"); });
    QObject::connect(&row, &AddZoneWidget::addPolygonClicked, [&] { order.push_back("polygon"); });
    QObject::connect(&row, &AddZoneWidget::addArcClicked, [&] { order.push_back("arc"); });
    QObject::connect(&row, &AddZoneWidget::drawZoneStarted, [&] { order.push_back("draw"); });
    row.kindButton(k.kind)->click();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], k.kind == 3 ? "rect" : k.kind == 1 ? "polygon" : "arc");
    EXPECT_EQ(order[1], "draw");
    EXPECT_EQ(row.addMode(), AddZoneWidget::DrawZone);
    EXPECT_EQ(row.form()->add_zone_label->text(), k.label);
    EXPECT_EQ(row.form()->add_zone->property("Mode").toString(), k.mode);
    // A theme switch while drawing announces the drawing again and swaps the pictures.
    QSignalSpy again(&row, &AddZoneWidget::drawZoneStarted);
    // The pictures are written into each button's own style sheet, so the row has to rewrite them
    // when the theme changes. The mode stays as it was, and the drawing is announced once more.
    setDayLight(true);
    EXPECT_EQ(again.count(), 1);
    EXPECT_TRUE(row.kindButton(1)->styleSheet().contains(":/icons/day_light_mode_on/icon-addzone-polygon.svg"));
    EXPECT_TRUE(row.kindButton(1)->styleSheet().contains("#4ed0c0"));
    // Goes back to dark within the loop, since the next row has to start in the same theme as the
    // first.
    setDayLight(false);
    EXPECT_TRUE(row.kindButton(3)->styleSheet().contains("image:url(:/icons/icon-addzone-rect-hover.svg)"));
  }
  // Drawing without a chosen kind only announces itself.
  QSignalSpy bare(&hidden, &AddZoneWidget::drawZoneStarted);
  // Setting the mode from outside leaves the kind unset. The signal still goes out, but label and
  // Mode stay as in the idle row because there is no kind to show.
  hidden.setAddMode(AddZoneWidget::DrawZone);
  EXPECT_EQ(bare.count(), 1);
  EXPECT_EQ(h->add_zone_label->text(), "");
  EXPECT_EQ(h->add_zone->property("Mode").toString(), "N");
}

// ------------------------------------------------------------------ zone rows

TEST_F(PanelsTest, ZoneRowsShowTheirSlotKindAndSelection) {
  // The zones take slots 0, 1 and 2 in this order. The row below is made for slot 2, so its
  // number, its letter P and its name must all come from the polygon.
  auto f = field("f", 4, {rectangleZone("r", 0, 0, 1, 1), sectorZone("s", -10, 10, 5),
                          polygonZone("p", {{0, 0}, {1, 0}, {1, 1}})});
  ViewEvaluationZoneWidget row(nullptr, f, 2, false, -1, 3, QString());
  EXPECT_EQ(row.indexLabel()->text(), "2");
  EXPECT_EQ(row.indexLabel()->toolTip(), "Digital output 2");
  EXPECT_TRUE(row.indexLabel()->isVisibleTo(&row));
  EXPECT_EQ(row.typeButton()->text(), "P");
  EXPECT_EQ(row.nameButton()->text(), "p");
  QSignalSpy deleted(&row, &ViewEvaluationZoneWidget::deleteZone);
  // The signal carries the slot the row stands for, so the receiver need not work out the row's
  // position in the list.
  row.deleteButton()->click();
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(deleted.last().at(0).toInt(), 2);
  EXPECT_EQ(ViewEvaluationZoneWidget(nullptr, f, 1, false, -1, 3, QString()).typeButton()->text(), "A");

  // The delete button on hover, unless a zone is being drawn or the row is disabled.
  row.show();
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  EXPECT_FALSE(row.deleteButton()->isVisible());
  QApplication::sendEvent(&row, &enter);
  EXPECT_TRUE(row.deleteButton()->isVisible());
  QApplication::sendEvent(&row, &leave);
  EXPECT_FALSE(row.deleteButton()->isVisible());
  row.setZoneVisible(true);
  QApplication::sendEvent(&row, &enter);
  EXPECT_FALSE(row.deleteButton()->isVisible());
  row.setZoneVisible(false);
  // An event sent directly is delivered even to a disabled widget, so the row itself has to check
  // that it is enabled before showing the button.
  row.setEnabled(false);
  QApplication::sendEvent(&row, &enter);
  EXPECT_FALSE(row.deleteButton()->isVisible());

  // Selection in day-light mode is the row's own sheet; in the dark theme the plug-in sheet's.
  setDayLight(true);
  row.setSelectedZone(true);
  // Only the end of the sheet is compared, which is the rule for the current state; the text
  // before it is left open. Selecting and deselecting must each rewrite that ending.
  EXPECT_TRUE(row.styleSheet().endsWith("{background-color:#a3bdbc;color: rgba(0, 0, 0, 75%);}"));
  EXPECT_TRUE(row.property("selected").toBool());
  row.setSelectedZone(false);
  EXPECT_TRUE(row.styleSheet().endsWith("{background-color:#d0e7e6;}"));
  EXPECT_FALSE(row.typeButton()->icon().isNull());  // day-light mode sets the kind's picture as the icon
  setDayLight(false);
  row.setSelectedZone(true);
  // In the dark theme the row must have no sheet of its own, because a widget's own rules would
  // win over those of the plug-in sheet. The selection is then drawn from the "selected" property.
  EXPECT_TRUE(row.styleSheet().isEmpty());

  // An exclusion rectangle shows "R" and the rectangle picture; no output number, no leading gap.
  ViewExclusionZoneWidget exclusion(nullptr, rectangleZone("Exclusion Zone 0", 0, 0, 1, 1), false, -1, 3, QString());
  EXPECT_EQ(exclusion.typeButton()->text(), "R");
  EXPECT_FALSE(exclusion.typeButton()->icon().isNull());
  EXPECT_FALSE(exclusion.indexLabel()->isVisibleTo(&exclusion));
  EXPECT_EQ(exclusion.form()->horizontalSpacer->sizeHint().width(), 0);
  QSignalSpy renamed(&exclusion, &ViewExclusionZoneWidget::updateZoneName);
  // A null checker means that there is no uniqueness check, so the new name is taken directly. The
  // row writes it to the zone and then announces it.
  exclusion.setZoneNameChecker(nullptr);
  rename(exclusion.nameButton(), "Pillar");
  ASSERT_EQ(renamed.count(), 1);
  EXPECT_EQ(exclusion.zone()->getName(), "Pillar");
}

// ------------------------------------------------------------------ digital-input field row

TEST_F(PanelsTest, FieldRowListsItsZonesAndAnAddRowForTheNext) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 8, 4, 1000});
  detector->setEvaluationField(field("f", 8, {rectangleZone("a", 0, 0, 1, 1), rectangleZone("b", 2, 0, 3, 1)}), 1);
  auto pins = pinTable(detector->getSettings(), 3);
  // The second 1 is the zone to select, so the zone row at slot 1 starts selected. The pin table
  // is shared with the test, which reads it directly to see what the rows wrote.
  BrellinEvaluationFieldWidget row(nullptr, detector, detector->getEvaluationField(1), 1, 1, true, pins, "Crest Span");
  int zoneRows = 0, addRows = 0;
  // Entries of unused slots are null, so the rows have to be counted instead of taking the size of
  // the list.
  for (auto* r : row.zoneRows()) zoneRows += r != nullptr;
  for (auto* r : row.addRows()) addRows += r != nullptr;
  EXPECT_EQ(zoneRows, 2);
  EXPECT_EQ(addRows, 1);
  ASSERT_TRUE(row.addRows()[2]);
  // The open list holds three rows here, two zones and the add row, and reserves its height for
  // them. A change to the rows' height or number changes this value.
  EXPECT_EQ(row.form()->brellin_zones_list->minimumHeight(), 102);
  EXPECT_TRUE(row.zoneRows()[1]->isSelectedZone());
  EXPECT_FALSE(row.zoneRows()[0]->isSelectedZone());
  QSignalSpy start(&row, &BrellinEvaluationFieldWidget::brellinStartZone);
  // Calls the add row's handler directly in place of a menu choice. The field row completes it
  // with its own index 1 and the slot 2 of the add row.
  row.addRows()[2]->arcSelected();
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.last().at(0).toInt(), 1);
  EXPECT_EQ(start.last().at(1).toInt(), 2);
  EXPECT_EQ(start.last().at(2).value<AlertVisualizer::DetectionZoneType>(), AlertVisualizer::SectorZoneType);

  // A choice on a zone row goes straight into the shared table under that row's field and slot.
  // The dash is written as -1 and so takes the pin away again.
  row.zoneRows()[1]->pinSelector()->setCurrentText("2");
  EXPECT_EQ(pins->at(1, 1), 2);
  row.zoneRows()[1]->pinSelector()->setCurrentText("-");
  EXPECT_EQ(pins->at(1, 1), -1);
  // The pin may be chosen before the zone is drawn: it is stored for slot 2 at once, although that
  // slot has no zone yet.
  row.addRows()[2]->pinSelector()->setCurrentText("0");
  EXPECT_EQ(pins->at(1, 2), 0);

  // A full field has no add row.
  auto full = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 2, 4, 1000});
  // Both slots of this two-zone limit are taken, so offering an add row would lead past the end of
  // the field.
  full->setEvaluationField(field("f", 2, {rectangleZone("a", 0, 0, 1, 1), rectangleZone("b", 2, 0, 3, 1)}), 0);
  BrellinEvaluationFieldWidget fullRow(nullptr, full, full->getEvaluationField(0), 0, -1, true, nullptr, QString());
  for (auto* r : fullRow.addRows()) EXPECT_EQ(r, nullptr);

  // Deleting asks first; only "Ok" reports it.
  QSignalSpy deleted(&row, &BrellinEvaluationFieldWidget::brellinDeleteField);
  {
    // The text names the button to press. Each answerer lives in its own block, so the first one
    // is gone before the second box opens and cannot answer that too.
    BoxAnswerer answer("Cancel");
    row.deleteButton()->click();
    pump(20);
    EXPECT_EQ(answer.seen.title, "Delete Evaluation Field");
    EXPECT_EQ(sorted(answer.seen.buttons), sorted({"Ok", "Cancel"}));
    EXPECT_EQ(answer.seen.icon, QMessageBox::Critical);
  }
  EXPECT_EQ(deleted.count(), 0);
  {
    BoxAnswerer answer("Ok");
    row.deleteButton()->click();
    pump(20);
  }
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(deleted.last().at(0).toInt(), 1);
}

TEST_F(PanelsTest, NewFieldRowOffersTheChosenCodeAndFieldRowsReportAMove) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 4, 4, 1000});
  detector->setEvaluationField(field("f", 4, {rectangleZone("a", 0, 0, 1, 1)}), 2);
  // A null field makes the row an add row: its action reads A, and there is nothing to delete
  // until a field has been started.
  BrellinEvaluationFieldWidget add(nullptr, detector, nullptr, 0, -1, false, nullptr, QString());
  EXPECT_EQ(add.actionButton()->text(), "A");
  EXPECT_EQ(add.nameButton()->text(), "Add Evaluation Field");
  EXPECT_FALSE(add.deleteButton()->isVisibleTo(&add));
  // In an add row the index follows the selector at once, so the start below is reported for 6,
  // the value of 110. A row with a field behaves differently: it keeps its index and only reports
  // the wish to move.
  add.codeSelector()->setCurrentText("110");
  EXPECT_EQ(add.fieldIndex(), 6);
  QSignalSpy start(&add, &BrellinEvaluationFieldWidget::startBrellinEvaluationField);
  QSignalSpy total(&add, &BrellinEvaluationFieldWidget::brellinSendTotalZonesParEvaluationField);
  add.actionButton()->click();
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.last().at(0).toInt(), 6);
  ASSERT_EQ(total.count(), 1);
  // The arguments are the field's index, its number of zones and whether it has just been added.
  EXPECT_EQ(total.last(), (QList<QVariant>{6, 0, true}));
  EXPECT_TRUE(add.deleteButton()->isVisibleTo(&add));
  // Called when the owner could not start the field. The row goes back to its add state, which
  // again has no delete button.
  add.brellinStartEvaluationFailed();
  EXPECT_FALSE(add.deleteButton()->isVisibleTo(&add));

  BrellinEvaluationFieldWidget row(nullptr, detector, detector->getEvaluationField(2), 2, -1, false, nullptr, QString());
  QSignalSpy moved(&row, &BrellinEvaluationFieldWidget::fieldIndexChanged);
  row.codeSelector()->setCurrentText("110");
  ASSERT_EQ(moved.count(), 1);
  // Old index first, then the wanted one. The row still calls itself 2 afterwards because the
  // owner decides whether the move takes place.
  EXPECT_EQ(moved.last(), (QList<QVariant>{2, 6}));
  EXPECT_EQ(row.fieldIndex(), 2);
  row.setEvaluationFieldIndex(2);  // the owner's refusal puts the old code back, reported like a choice
  EXPECT_EQ(row.codeSelector()->currentText(), "010");
  EXPECT_EQ(moved.count(), 2);

  QSignalSpy selected(&row, &BrellinEvaluationFieldWidget::brellinSelectEvaluationField);
  QSignalSpy rowTotal(&row, &BrellinEvaluationFieldWidget::brellinSendTotalZonesParEvaluationField);
  // One click opens the row, selects the field and reports its one zone. The last argument is
  // false since the field existed before.
  row.actionButton()->click();
  EXPECT_TRUE(row.expanded);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(rowTotal.last(), (QList<QVariant>{2, 1, false}));
  EXPECT_TRUE(row.form()->brellin_zones_list->isVisibleTo(&row));
  // Losing the selection also closes the row, so its zone list does not stay open.
  row.setSelectedBrellinEvaluationField(false);
  EXPECT_FALSE(row.expanded);
  EXPECT_FALSE(row.form()->brellin_zones_list->isVisibleTo(&row));
}

// ------------------------------------------------------------------ evaluation-field widget

TEST_F(PanelsTest, EvaluationFieldWidgetListsEverySlot) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 3, 4, 1000});
  auto f = field("Gate", 3, {});
  // Only the middle of three slots is filled, so empty slots before and after a zone are both
  // covered.
  f->setZone(1, rectangleZone("middle", 0, 0, 1, 1));
  detector->setEvaluationField(f, 5);
  EvaluationFieldWidget widget(nullptr, detector, f, 5, -1, true);
  EXPECT_EQ(widget.form()->field_index->text(), "101");
  EXPECT_EQ(widget.form()->field_action->text(), "E");
  // Each slot has exactly one of the two widgets, a zone row if it is filled and an add row if
  // not. This widget lists all its free slots, unlike the other field row, which offers just one.
  EXPECT_TRUE(widget.addRows()[0] && !widget.zoneRows()[0]);
  EXPECT_TRUE(widget.zoneRows()[1] && !widget.addRows()[1]);
  EXPECT_TRUE(widget.addRows()[2] && !widget.zoneRows()[2]);
  EXPECT_EQ(widget.addRows()[2]->form()->zone_index->text(), "2");
  QSignalSpy start(&widget, &EvaluationFieldWidget::startZone);
  widget.addRows()[2]->arcSelected();
  ASSERT_EQ(start.count(), 1);
  EXPECT_EQ(start.last().at(1).toInt(), 2);
  EXPECT_EQ(start.last().at(2).value<AlertVisualizer::DetectionZoneType>(), AlertVisualizer::SectorZoneType);
  // That add row started drawing: no delete button on hover, here or in any field.
  EXPECT_TRUE(EvaluationFieldWidget::zone_drawing_);
  // The widget has to be on screen, or isVisible would be false for the buttons anyway and the
  // hover checks would prove nothing.
  widget.show();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(widget.zoneRows()[1], &enter);
  EXPECT_FALSE(widget.zoneRows()[1]->deleteButton()->isVisible());
  QApplication::sendEvent(&widget, &enter);
  EXPECT_FALSE(widget.form()->delete_field->isVisible());

  // Collapsed with two zones: a click expands, selects, then counts.
  f->setZone(0, rectangleZone("first", 2, 0, 3, 1));
  EvaluationFieldWidget collapsed(nullptr, detector, f, 5, -1, false);
  EXPECT_FALSE(EvaluationFieldWidget::zone_drawing_);  // a new setField ends the drawing
  EXPECT_EQ(collapsed.form()->field_action->text(), "C");
  std::vector<QString> order;
  QObject::connect(&collapsed, &EvaluationFieldWidget::selectEvaluationField,
                   [&](int i) { order.push_back(QString("select %1").arg(i)); });
  QObject::connect(&collapsed, &EvaluationFieldWidget::sendTotalZonesParEvaluationField,
                   [&](int i, int n, bool added) { order.push_back(QString("total %1 %2 %3").arg(i).arg(n).arg(added)); });
  collapsed.form()->field_action->click();
  // The selection must come before the count. The count reads: field 5, 2 zones, and 0 for not
  // newly added.
  EXPECT_EQ(order, (std::vector<QString>{"select 5", "total 5 2 0"}));
  EXPECT_TRUE(collapsed.isExpanded());

  // The new-field row.
  EvaluationFieldWidget add(nullptr, detector, nullptr, 6, -1, false);
  EXPECT_EQ(add.form()->field_action->text(), "A");
  QSignalSpy started(&add, &EvaluationFieldWidget::startEvaluationField);
  QSignalSpy total(&add, &EvaluationFieldWidget::sendTotalZonesParEvaluationField);
  add.form()->field_action->click();
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(total.last(), (QList<QVariant>{6, 0, true}));
  EXPECT_TRUE(add.form()->delete_field->isVisibleTo(&add));

  // "No" never deletes, with zones or without.
  for (EvaluationFieldWidget* w : {&collapsed, &add}) {
    QSignalSpy deleted(w, &EvaluationFieldWidget::deleteField);
    BoxAnswerer answer("No");
    w->form()->delete_field->click();
    pump(20);
    EXPECT_EQ(sorted(answer.seen.buttons), sorted({"No", "Yes"}));
    EXPECT_EQ(deleted.count(), 0);
  }
  // Selection is a property the sheet keys on; deselecting collapses.
  collapsed.setSelectedField(true);
  // The property alone carries the selection to the style sheet, where both themes have rules for
  // its true and false values.
  EXPECT_TRUE(collapsed.property("selected").toBool());
  collapsed.setSelectedField(false);
  EXPECT_FALSE(collapsed.isExpanded());
}

// ------------------------------------------------------------------ zone settings panel

TEST_F(PanelsTest, SettingsPanelSlotsAnnounceOnlyChanges) {
  AlertSettingsWidget panel(nullptr);
  Ui::AlertSettingsWidget* ui = panel.form();
  QSignalSpy sensitivity(&panel, &AlertSettingsWidget::sensitivityValueChanged);
  QSignalSpy trigger(&panel, &AlertSettingsWidget::triggerZoneValueChanged);
  QSignalSpy debounce(&panel, &AlertSettingsWidget::debounceTimeValueChanged);
  QSignalSpy software(&panel, &AlertSettingsWidget::useSoftwareAPICommandChanged);
  EXPECT_EQ(ui->sensitivity_spin_box->value(), 10);
  panel.changeSensitivity(15);  // clamped to the 10 already shown
  EXPECT_EQ(sensitivity.count(), 0);
  // From 10 the value drops to the lower limit 1, and the next call lifts it to the upper limit
  // 10. These are two real changes, so exactly two signals are expected after the silent first
  // call.
  panel.changeSensitivity(0);
  EXPECT_EQ(ui->sensitivity_spin_box->value(), 1);
  panel.changeSensitivity(15);
  EXPECT_EQ(ui->sensitivity_spin_box->value(), 10);
  ASSERT_EQ(sensitivity.count(), 2);
  EXPECT_EQ(sensitivity.last().at(0).toInt(), 10);
  panel.changeTriggerZoneValue("Active High");  // already shown
  EXPECT_EQ(trigger.count(), 0);
  // The text is not among the choices, so the box keeps its entry. The count of 1 after the next
  // call shows that this one sent nothing.
  panel.changeTriggerZoneValue("Active Middle");
  EXPECT_EQ(ui->output_CB->currentText(), "Active High");
  panel.changeTriggerZoneValue("Active Low");
  ASSERT_EQ(trigger.count(), 1);
  EXPECT_EQ(trigger.last().at(0).toString(), "Active Low");
  // The upper limit is 1000, and the signal carries the limited value, not the 2000 asked for.
  panel.changeDebounceTime(2000);
  EXPECT_DOUBLE_EQ(ui->debounce_spin_box->value(), 1000);
  EXPECT_DOUBLE_EQ(debounce.last().at(0).toDouble(), 1000);
  // The third state of the check box counts as on: the signal's flag is true for anything that is
  // not unchecked.
  ui->use_software_api_checkbox->setCheckState(Qt::PartiallyChecked);
  EXPECT_TRUE(software.last().at(0).toBool());
  EXPECT_EQ(ui->label->text(), " s");
  EXPECT_EQ(ui->output_CB->toolTip(), "Signal strength required to trigger Zone events  ");
}

// ------------------------------------------------------------------ toolbar frame alone

TEST_F(PanelsTest, ToolbarFrameWithoutAControllerNeverAsks) {
  // The frame is built with a null parent and no controller is set, so every slot reached below
  // has to cope with there being none.
  AlertToolbarFrame frame(nullptr);
  EXPECT_EQ(frame.objectName(), "alert_toolbar_frame");
  EXPECT_EQ(frame.form()->alert_toolbar_widget->objectName(), "alert_toolbar_widget");
  Ui::alert_toolbar_widget* tools = frame.toolbarWidget()->form();
  // With no controller there is no zone and no mode to describe, so each of the information groups
  // starts hidden.
  for (QWidget* group :
       {tools->config_default_info, tools->config_rect_info, tools->config_sector_info, tools->monitor_info,
        tools->config_z_info})
    EXPECT_FALSE(group->isVisibleTo(&frame)) << group->objectName().toStdString();
  EXPECT_EQ(entries(tools->mode_select_combo_box), (QStringList{"CONFIGURE", "MONITOR"}));
  // Width and height keep their sign.
  EXPECT_LT(tools->width->minimum(), 0);
  EXPECT_LT(tools->height->minimum(), 0);
  QSignalSpy mode(&frame, &AlertToolbarFrame::displayModeChanged);
  tools->mode_select_combo_box->setCurrentIndex(1);  // no controller: the toolbar is inert
  EXPECT_EQ(mode.count(), 0);
  EXPECT_TRUE(frame.viewControlButton->getOrthographicViewButton());
  // The view buttons exist even in this state, but the one for perspective is kept out of sight in
  // this toolbar.
  EXPECT_FALSE(frame.viewControlButton->getPerspectiveButton()->isVisibleTo(&frame));
}

// ------------------------------------------------------------------ sheets and pictures

namespace {

// Object names of the widgets a form builds.
QStringList formObjectNames(const QString& form) {
  // The forms are read from the source tree, found through an environment variable. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value; if opening fails the list
  // stays empty.
  QFile f(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/forms/" + form);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << form.toStdString();
  QXmlStreamReader xml(&f);
  QStringList names;
  // The reader also counts as finished after an error, so a broken form ends the loop instead of
  // running forever. Only widget elements are collected; layouts and spacers cannot be styled by
  // name.
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("widget"))
      names << xml.attributes().value("name").toString();
  }
  return names;
}

// The selector is escaped so that it is matched as plain text. The lookahead refuses a longer
// name: a rule for #add_zone_widget does not count as one for #add_zone.
bool styles(const QString& sheet, const QString& selector) {
  return QRegularExpression(QRegularExpression::escape(selector) + "(?![A-Za-z0-9_])").match(sheet).hasMatch();
}

}  // namespace

TEST_F(PanelsTest, EveryStyledNameClassAndValueHasARuleInBothSheets) {
  const QString dark = readResource(":/qss/alert_plugin.qss");
  const QString day = readResource(":/qss/alert_day_light_mode_on.qss");
  ASSERT_FALSE(dark.isEmpty());
  ASSERT_FALSE(day.isEmpty());
  QStringList names;
  for (const char* form : {"alert_control_widget.ui", "alert_toolbar_widget.ui", "alert_toolbar_frame.ui",
                           "alert_settings_widget.ui"})
    names << formObjectNames(form);
  // Guards the loop below: if the forms could not be read, the list would be short and the check
  // would pass with little tested.
  EXPECT_GT(names.size(), 80);
  // These names do not come from the four forms read above, so they are kept by hand. A styled
  // name added in code has to be added here to be covered.
  names << QStringList{"add_zone_widget",      "add_zone",           "add_zone_comboBox",  "action_poly_button",
                       "action_arc_button",    "action_rect_button", "view_zone_widget",   "zone_type",
                       "zone_name",            "zone_pin_comboBox",  "delete_zone",        "evaluation_field_widget",
                       "eval_field_header",    "field_name",         "field_action",       "delete_field",
                       "brellin_comboBox",     "brellin_field_action", "brellin_delete_field", "top_view_button_",
                       "scroll_left_button",   "scroll_right_button", "line",             "name_length"};
  for (const QString& name : names) {
    EXPECT_TRUE(styles(dark, "#" + name)) << "dark sheet: " << name.toStdString();
    EXPECT_TRUE(styles(day, "#" + name)) << "day-light sheet: " << name.toStdString();
  }
  for (const char* className : {"AlertToolbarWidget", "ViewControlButtonFrame"}) {
    // The class has to stand as a type selector: after the start of a line, a space or a comma,
    // and before a space, comma, brace or #. The multiline option lets the caret match at every
    // line, not just at the start of the sheet.
    EXPECT_TRUE(QRegularExpression(QString("(^|[\\s,])") + className + "[\\s,{#]", QRegularExpression::MultilineOption)
                    .match(dark)
                    .hasMatch())
        << className;
    EXPECT_TRUE(QRegularExpression(QString("(^|[\\s,])") + className + "[\\s,{#]", QRegularExpression::MultilineOption)
                    .match(day)
                    .hasMatch())
        << className;
  }
  QStringList values;
  for (const char* mode : {"N", "S", "P", "A", "R"}) values << QString("#add_zone[Mode=\"%1\"]").arg(mode);
  for (const char* kind : {"P", "A", "R"}) values << QString("#zone_type[text=\"%1\"]").arg(kind);
  for (const char* button : {"field_action", "brellin_field_action"})
    for (const char* state : {"A", "E", "C", "CC"}) values << QString("#%1[text=\"%2\"]").arg(button, state);
  for (const char* row : {"evaluation_field_widget", "view_zone_widget"})
    for (const char* selected : {"true", "false"}) values << QString("#%1[selected=\"%2\"]").arg(row, selected);
  values << "[frameShape=\"4\"]" << "#name_length[full=\"true\"]" << "VisualizerControlFrame QPushButton:checked";
  // These are compared as plain text, so the sheets must write them exactly like this, quotes
  // included and without extra spaces. An equivalent selector spelled differently would fail.
  for (const QString& v : values) {
    EXPECT_TRUE(dark.contains(v)) << "dark sheet: " << v.toStdString();
    EXPECT_TRUE(day.contains(v)) << "day-light sheet: " << v.toStdString();
  }
  for (const char* header : {"exclusion_header_frame", "evaluation_field_header_frame", "settings_header_frame"}) {
    EXPECT_TRUE(dark.contains(QString("#%1[midLineWidth=\"0\"]").arg(header))) << header;
    // The rule for a closed header is expected in the dark sheet only; finding it in the day-light
    // sheet is an error too.
    EXPECT_FALSE(day.contains(QString("#%1[midLineWidth=\"0\"]").arg(header))) << header;
  }
  // Where the pictures appear.
  const struct {
    // Some pictures end at the dot, as in "up-arrow.", because the dark theme has that arrow as
    // PNG and the day-light theme as SVG.
    const char *rule, *picture;
  } placed[] = {{"#pushbutton_fov", "icon-sensor-coverage-OFF.svg"}, {"#pushbutton_fov:checked", "icon-sensor-coverage-ON.svg"},
                {"#open_PB", "icon-open.svg"},   {"#save_PB", "icon-save.svg"},
                {"#download_PB", "icon-download.svg"}, {"#upload_PB", "icon-upload.svg"},
                {"#top_view_button_", "i-zoom-to-fit.svg"}, {"#top_view_button_:hover", "i-zoom-to-fit-hover.svg"},
                {"#sensitivity_spin_box::up-arrow", "up-arrow."}, {"#debounce_spin_box::down-arrow", "down-arrow."},
                {"#width::up-arrow", "up-arrow."}, {"#output_CB::down-arrow", "down-arrow."}};
  for (const QString& sheet : {dark, day}) {
    for (const auto& p : placed) {
      bool found = false;
      // Selector and picture must stand on the same line: the part before the first brace is
      // searched for the selector and the whole line for the picture. Breaking a rule over several
      // lines in a sheet makes this fail.
      for (const QString& line : sheet.split('\n'))
        if (line.section('{', 0, 0).contains(p.rule) && line.contains(p.picture)) found = true;
      EXPECT_TRUE(found) << p.rule << " " << p.picture;
    }
  }
  EXPECT_TRUE(dark.contains("url(:/icons/up-arrow.png)"));
  EXPECT_TRUE(day.contains("url(:/icons/day_light_mode_on/up-arrow.svg)"));
  EXPECT_TRUE(dark.contains("url(:/images/arrow-down-mode-change.svg)"));
  EXPECT_TRUE(day.contains("url(:/images/day_light_mode_on/arrow-down-mode-change.svg)"));
}

TEST_F(PanelsTest, EveryPictureOfBothThemesIsCompiledInAndDecodes) {
  const QStringList common{
      "icon-addzone-polygon.svg", "icon-addzone-polygon-hover.svg", "icon-addzone-circle-section.svg",
      "icon-addzone-circle-section-hover.svg", "icon-addzone-rect.svg", "icon-addzone-rect-hover.svg",
      "icon-zone-polygon.svg", "icon-zone-polygon-hover.svg", "icon-zone-polygon-off.svg", "icon-zone-arc.svg",
      "icon-zone-arc-hover.svg", "icon-zone-arc-off.svg", "icon-zone-rect.svg", "icon-zone-rect-hover.svg",
      "icon-zone-rect-off.svg", "icon-add-new.svg", "icon-list-expanded.svg", "icon-list-expanded-hover.svg",
      "icon-list-collapsed.svg", "icon-list-collapsed-hover.svg", "icon-list-collapsed-selected.svg",
      "icon-list-collapsed-selected-hover.svg", "icon-eye-on.svg", "icon-eye-on-hover.svg", "icon-eye-off.svg",
      "icon-eye-off-hover.svg", "icon-open.svg", "icon-save.svg", "icon-download.svg", "icon-upload.svg",
      "icon-delete.svg", "icon-delete-hover.svg", "icon-sensor-coverage-ON.svg", "icon-sensor-coverage-OFF.svg",
      "i-zoom-to-fit.svg", "i-zoom-to-fit-hover.svg", "green_circle.svg", "polygon.svg"};
  // Fixes the size of the list, so an entry dropped by accident is noticed instead of quietly
  // going untested.
  ASSERT_EQ(common.size(), 38);
  QStringList dark, day;
  for (const QString& name : common) {
    dark << ":/icons/" + name;
    day << ":/icons/day_light_mode_on/" + name;
  }
  // The two themes do not hold the same set: the dark one has its arrows as PNG and a warning
  // picture besides, the day-light one has the arrows as SVG.
  dark << ":/icons/up-arrow.png" << ":/icons/down-arrow.png" << ":/icons/warning_yellow.svg";
  day << ":/icons/day_light_mode_on/up-arrow.svg" << ":/icons/day_light_mode_on/down-arrow.svg";
  for (const QString& path : dark + day) {
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    if (path.endsWith(".svg")) {
      // Parsing the picture finds a damaged one that the existence check alone would let through.
      QSvgRenderer svg(path);
      EXPECT_TRUE(svg.isValid()) << path.toStdString();
    } else {
      const QImage image(path);
      ASSERT_FALSE(image.isNull()) << path.toStdString();
      EXPECT_EQ(image.size(), QSize(16, 16));
      // A picture that loads may still be empty, so at least one pixel must not be fully
      // transparent.
      bool drawn = false;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) drawn = drawn || qAlpha(image.pixel(x, y)) > 0;
      EXPECT_TRUE(drawn) << path.toStdString();
    }
  }
  // The two themes differ in colour, not in what they show.
  EXPECT_NE(readResource(":/icons/icon-list-collapsed-selected.svg"),
            readResource(":/icons/day_light_mode_on/icon-list-collapsed-selected.svg"));
  // Every picture the panels' code and the sheets name is compiled in.
  const QRegularExpression named(QStringLiteral("(:/icons/[A-Za-z0-9_./-]+\\.(?:svg|png))"));
  // Covers code, forms and sheets of the plug-in in all folders. The pattern sees only paths under
  // :/icons/ written out in full; names joined at run time are not found this way and are listed
  // further down.
  QDirIterator it(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert", {"*.cpp", "*.h", "*.ui", "*.qss"},
                  QDir::Files, QDirIterator::Subdirectories);
  int seen = 0;
  while (it.hasNext()) {
    const QString file = it.next();
    // The tests are skipped because they hold pieces of paths, such as the folder prefixes above,
    // which need not be pictures.
    if (file.contains("/tests/")) continue;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto m = named.globalMatch(QString::fromUtf8(f.readAll()));
    while (m.hasNext()) {
      const QString path = m.next().captured(1);
      EXPECT_TRUE(QFile::exists(path)) << path.toStdString() << " named in " << file.toStdString();
      ++seen;
    }
  }
  // A wrong source folder would give no hits and no failures, so a minimum number of paths is
  // required.
  EXPECT_GT(seen, 60);
  // Names put together in code, in both themes.
  for (bool dayLight : {false, true})
    for (const char* name : {"icon-delete.svg", "icon-delete-hover.svg", "icon-zone-polygon.svg", "icon-zone-arc.svg",
                             "icon-zone-rect.svg", "icon-list-expanded.svg", "icon-list-collapsed.svg",
                             "icon-addzone-polygon-hover.svg", "icon-addzone-rect-hover.svg",
                             "icon-addzone-circle-section-hover.svg", "icon-add-new.svg"})
      EXPECT_TRUE(QFile::exists((dayLight ? QString(":/icons/day_light_mode_on/") : QString(":/icons/")) + name))
          << name;
}

// ------------------------------------------------------------------ a look at both themes

TEST_F(PanelsTest, PanelPicturesOfBothThemes) {
  auto detector = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 8, 8, 1000});
  detector->setEvaluationField(field("Loading dock", 8,
                                     {rectangleZone("Ramp", 0, 0, 1, 1), sectorZone("Door arc", -20, 20, 4),
                                      polygonZone("Pallets", {{0, 0}, {2, 0}, {1, 2}})}),
                               0);
  detector->setEvaluationField(field("Gate", 8, {rectangleZone("Gate", 0, 0, 1, 1)}), 3);
  detector->appendExclusionZone(rectangleZone("Exclusion Zone 0", 5, 5, 6, 6));
  detector->appendExclusionZone(sectorZone("Exclusion Zone 1", 0, 30, 3));
  for (bool dayLight : {false, true}) {
    setDayLight(dayLight);
    QString sheet = readResource(dayLight ? ":/qss/alert_day_light_mode_on.qss" : ":/qss/alert_plugin.qss");
    // Owns all widgets created below, through their parent or the layout, and frees them at the
    // end of each round. The second theme therefore starts with new panels.
    QWidget board;
    board.setStyleSheet("* { font-family: \"Open Sans\"; } QWidget { font-size: 12px; }" + sheet);
    auto* row = new QHBoxLayout(&board);
    row->setContentsMargins(0, 0, 0, 0);
    auto* fields = new AlertControlWidget(detector, &board);
    // Model and version come before the pin setup, which works from both. The detector is set
    // last, so the rows are filled with the pin table in place.
    fields->selectedSensorType("Crest Lite");
    fields->setSensorVersion("2.0");
    fields->hardwarePinInstanceInitialization();
    fields->setZoneDetector(detector);
    fields->updateStyle(sheet);
    fields->fieldRows().front()->setSelectedBrellinEvaluationField(true);
    // Zone 1 of the first field is the arc, so the picture shows an open field with one selected
    // zone among others.
    fields->fieldRows().front()->setSelectedBrellinZone(1);
    // A panel has only one section open at a time, so three panels over the same detector are
    // needed to show fields, exclusion zones and settings side by side.
    auto* exclusions = new AlertControlWidget(detector, &board);
    exclusions->updateStyle(sheet);
    exclusions->exclusionPaneClicked();
    exclusions->setSelectedExclusionZoneName("Exclusion Zone 1");
    auto* settings = new AlertControlWidget(detector, &board);
    settings->updateStyle(sheet);
    settings->settingPaneClicked();
    auto* column = new QVBoxLayout;
    // The widget for plain fields lists every slot, so it gets a detector of its own with three
    // slots instead of eight to keep the column short.
    auto three = std::make_shared<ZoneDetector>(ZoneDetectorSettings{8, 3, 8, 1000});
    three->setEvaluationField(field("Loading dock", 3, {rectangleZone("Ramp", 0, 0, 1, 1)}), 5);
    auto* plain = new EvaluationFieldWidget(&board, three, three->getEvaluationField(5), 5, 0, true);
    plain->setFixedWidth(240);
    plain->setSelectedField(true);
    column->addWidget(plain);
    // A null field makes this the add row, shown below the selected field for comparison.
    column->addWidget(new EvaluationFieldWidget(&board, three, nullptr, 1, -1, false));
    column->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(fields), static_cast<QWidget*>(exclusions),
                       static_cast<QWidget*>(settings)})
      row->addWidget(w);
    row->addLayout(column);
    board.resize(1000, 560);
    board.show();
    // Lets layout and style settle before the picture is taken.
    pump(50);
    const QImage shot = board.grab().toImage();
    shot.save(artefact(dayLight ? "alert_panels_day.png" : "alert_panels_dark.png"));
    // The test only makes sure that a picture came out. Its content is not compared with anything,
    // so a wrong colour or layout has to be spotted by eye in the saved images.
    EXPECT_FALSE(shot.isNull());
  }
}
