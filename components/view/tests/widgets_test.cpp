// EditableButton with its extended-signal widgets, ScanoraSplitter with the slide-out button, and the
// property window with its colour editor.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <cmath>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "components/view/editable_button.h"
#include "components/view/line_edit_extended_signals.h"
#include "components/view/push_button_extended_signals.h"
#include "components/view/q_color_widget.h"
#include "components/view/scanora_property_window.h"
#include "components/view/scanora_slide_out_button.h"
#include "components/view/scanora_splitter.h"
#include "components/view/tests/view_test_util.h"

using view_test::waitUntil;

namespace {

// Drives the editing widgets, the splitter and the property window as a user would, with key and
// mouse events or the signals these cause, and reads the outcome from signal spies and widget
// state. For EditableButton a double click opens a field, Return submits its text to a checker,
// and each edit must end in at most one outcome signal. The splitter and property window tests
// share the application's QSettings, so they clear it first; values are written by one object and
// read back by a later one. Where a result arrives through the event loop, the tests wait for it
// before checking.
class EditableButtonTest : public ::testing::Test {
 protected:
  // Also called by hand in the checker test, where it replaces the button with a fresh one.
  // Pointers and spies on the earlier button are of no use after that.
  void SetUp() override {
    button = std::make_unique<EditableButton>(nullptr, "ignored");
    button->setText("zone 1");
    button->show();
  }
  // Looked up anew on each call, so the result stays right after SetUp() has replaced the button.
  PushButtonExtendedSignals* inner() { return button->findChild<PushButtonExtendedSignals*>("push_button"); }
  // Emits the inner button's signal directly, so the edit does not hang on double click timing. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void startEdit() {
    emit inner()->doubleClicked();
    ASSERT_TRUE(button->isEditing());
  }
  // Replaces the whole text and confirms it with a real Return key press. An edit must be open,
  // since the field is used without a check.
  void type(const QString& text) {
    button->editor()->setText(text);
    QTest::keyClick(button->editor(), Qt::Key_Return);
  }
  std::unique_ptr<EditableButton> button;
};

}  // namespace

TEST_F(EditableButtonTest, UnchangedOrAcceptedTextsEndTheEditOnce) {
  QSignalSpy started(button.get(), &EditableButton::editingStarted);
  QSignalSpy finished(button.get(), &EditableButton::finishedEditing);
  QSignalSpy failed(button.get(), &EditableButton::editingFailed);
  startEdit();
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.at(0).at(0).toString(), "zone 1");
  EXPECT_EQ(button->editor()->text(), "zone 1");
  // The old text starts out fully selected, so the first key typed replaces it.
  EXPECT_EQ(button->editor()->selectedText(), "zone 1");
  EXPECT_TRUE(inner()->isHidden());
  type("zone 1");
  EXPECT_FALSE(button->isEditing());
  EXPECT_FALSE(inner()->isHidden());
  // Confirming the same text closes the edit without an outcome signal. Counts cannot be negative,
  // so a sum of 0 rules out both signals.
  EXPECT_EQ(finished.count() + failed.count(), 0);

  startEdit();
  type("gate");
  EXPECT_FALSE(button->isEditing());
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toString(), "gate");
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(button->text(), "gate");
  startEdit();
  EXPECT_EQ(button->editor()->text(), "gate");
}

// The first two refusals emit editingRefused and leave the field open. The third emits
// editingFailed in its place, which is why the refused count stays at 2.
TEST_F(EditableButtonTest, ThirdRefusalAbandonsTheEditKeepingTheOldText) {
  QSignalSpy finished(button.get(), &EditableButton::finishedEditing);
  QSignalSpy failed(button.get(), &EditableButton::editingFailed);
  QSignalSpy refused(button.get(), &EditableButton::editingRefused);
  startEdit();
  type("");
  type("");
  EXPECT_TRUE(button->isEditing());
  EXPECT_EQ(failed.count(), 0);
  // Each refusal that leaves the edit open is reported, with why.
  ASSERT_EQ(refused.count(), 2);
  EXPECT_EQ(refused.at(1).at(0).toString(), "");
  EXPECT_EQ(refused.at(1).at(1).toString(), "Empty text not valid!");
  EXPECT_EQ(button->editor()->selectedText(), button->editor()->text());
  type("");
  EXPECT_EQ(refused.count(), 2);
  EXPECT_FALSE(button->isEditing());
  ASSERT_EQ(failed.count(), 1);
  // The failure carries the kept text, the text that was refused and the reason, in that order.
  EXPECT_EQ(failed.at(0).at(0).toString(), "zone 1");
  EXPECT_EQ(failed.at(0).at(1).toString(), "");
  EXPECT_EQ(failed.at(0).at(2).toString(), "Empty text not valid!");
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(button->text(), "zone 1");
  QApplication::processEvents();
  EXPECT_EQ(failed.count(), 1);  // the field's focus loss adds nothing
}

// A modal box that takes the focus from the field (one telling the refusal, say) is no try: the edit goes on, and
// only the next Return counts.
TEST_F(EditableButtonTest, AModalBoxTakingTheFocusIsNoTry) {
  QSignalSpy failed(button.get(), &EditableButton::editingFailed);
  QSignalSpy refused(button.get(), &EditableButton::editingRefused);
  // Keyboard focus exists only in the active window, and the offscreen platform has no window
  // manager to choose one, so the test activates the button itself.
  button->activateWindow();
  QApplication::setActiveWindow(button.get());
  startEdit();
  ASSERT_TRUE(waitUntil([&] { return button->editor()->hasFocus(); }));
  bool shown = false;
  QObject::connect(
      button.get(), &EditableButton::editingRefused, button.get(),
      [&] {
        QMessageBox box(QMessageBox::Warning, "Rename", "Empty text not valid!", QMessageBox::Ok);
        // The timer fires inside the loop of exec() below. With the box as its context the call is
        // dropped if the box is already gone.
        QTimer::singleShot(0, &box, [&box, &shown] {
          QApplication::setActiveWindow(&box);  // as a window manager gives the box the focus
          shown = true;
          box.accept();
        });
        box.exec();
      },
      Qt::QueuedConnection);
  // The queued connection lets the key press finish before the box opens its own loop. If the
  // focus loss counted as a try, the first press would use up two of the three and the second
  // would end the edit.
  for (int press = 1; press <= 2; ++press) {
    shown = false;
    type("");
    // The flag is set before the box is accepted, so the wait also asks for the modal window to be
    // gone.
    ASSERT_TRUE(waitUntil([&] { return shown && !QApplication::activeModalWidget(); }));
    QApplication::setActiveWindow(button.get());
    QApplication::processEvents();
    EXPECT_EQ(refused.count(), press);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(button->isEditing());
  }
  // The third Return ends the edit, which proves that exactly two tries had been counted.
  type("");
  EXPECT_EQ(failed.count(), 1);
  EXPECT_FALSE(button->isEditing());

  // A text the checker takes, not yet confirmed by Return, is taken when such a box comes (the window's close
  // question, say): the box's answer (Save, Upload) works with the name the field shows.
  QSignalSpy finished(button.get(), &EditableButton::finishedEditing);
  // Objects given to deleteLater() are not removed by a plain processEvents() call, so their
  // deletion is forced before a new field opens.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the field of the edit before
  startEdit();
  ASSERT_TRUE(waitUntil([&] { return button->editor()->hasFocus(); }));
  button->editor()->setText("gate");
  // -1 would mean that the timer never ran, as opposed to 0 for a text not yet taken.
  int takenWhileOpen = -1;
  QMessageBox box(QMessageBox::Warning, "Zone Edits Not Saved", "Save?", QMessageBox::Ok);
  QTimer::singleShot(0, &box, [&] {
    QApplication::setActiveWindow(&box);
    // Read while the box is still open: the text must be taken when the focus leaves, not after
    // the box has been answered.
    takenWhileOpen = finished.count();
    box.accept();
  });
  box.exec();
  EXPECT_EQ(takenWhileOpen, 1);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toString(), "gate");
  EXPECT_FALSE(button->isEditing());
}

// Two refusals before Escape and two after make four. Had the count been kept, the third one would
// have ended the second edit with a failure.
TEST_F(EditableButtonTest, EscapeCancelsSilentlyAndResetsTheCount) {
  QSignalSpy finished(button.get(), &EditableButton::finishedEditing);
  QSignalSpy failed(button.get(), &EditableButton::editingFailed);
  startEdit();
  type("");
  type("");
  QTest::keyClick(button->editor(), Qt::Key_Escape);
  EXPECT_FALSE(button->isEditing());
  EXPECT_EQ(button->text(), "zone 1");
  startEdit();
  type("");
  type("");
  EXPECT_TRUE(button->isEditing());  // the count started again at 0
  EXPECT_EQ(finished.count() + failed.count(), 0);
}

TEST_F(EditableButtonTest, CheckersThatDisagreeWithThemselvesStillGiveOneOutcomeAndShowTheKeptText) {
  struct Case {
    const char* name;
    EditableButton::TextChecker checker;
    // Expected number of each signal; shown is the text the button must keep afterwards.
    int finished, failed;
    QString shown;
  };
  // The checker's return value decides, not its error text. A refusal without a reason still
  // counts toward the three, and an acceptance that also sets an error is still an acceptance.
  const Case cases[] = {
      {"refuses without error", [](const QString&, QString&) { return false; }, 0, 1, "zone 1"},
      {"accepts with error",
       [](const QString&, QString& e) {
         e = "odd";
         return true;
       },
       1, 0, "new"},
  };
  for (const Case& c : cases) {
    // The pass before leaves an edit open, so each case starts on a new button, and the spies have
    // to be made after it.
    SetUp();
    button->setTextChecker(c.checker);
    QSignalSpy finished(button.get(), &EditableButton::finishedEditing);
    QSignalSpy failed(button.get(), &EditableButton::editingFailed);
    startEdit();
    // Stops as soon as the edit closes, because type() needs an open field: the accepting checker
    // ends it after one try, the refusing one after three.
    for (int i = 0; i < 3 && button->isEditing(); ++i) type("new");
    EXPECT_FALSE(button->isEditing()) << c.name;
    EXPECT_EQ(finished.count(), c.finished) << c.name;
    EXPECT_EQ(failed.count(), c.failed) << c.name;
    EXPECT_EQ(button->text(), c.shown) << c.name;
    startEdit();  // the next edit offers the kept text
    EXPECT_EQ(button->editor()->text(), c.shown) << c.name;
  }
}

// The limit is handed to the field when an edit opens, so a field already open keeps the default
// and the next one gets 5.
TEST_F(EditableButtonTest, MaxLengthAppliesFromTheNextEdit) {
  startEdit();
  button->setMaxLength(5);
  EXPECT_EQ(button->editor()->maxLength(), EditableButton::MAX_LENGTH_DEFAULT);
  QTest::keyClick(button->editor(), Qt::Key_Escape);
  startEdit();
  EXPECT_EQ(button->editor()->maxLength(), 5);
}

TEST(ExtendedSignalWidgets, RegisteredKeysAreReportedAndStillTyped) {
  LineEditExtendedSignals edit;
  std::vector<int> keys;
  QObject::connect(&edit, &LineEditExtendedSignals::keyPressed, [&](Qt::Key key) { keys.push_back(key); });
  QTest::keyClick(&edit, Qt::Key_A);
  EXPECT_TRUE(keys.empty());
  // Registering a key twice must neither report it twice nor call for two unregister calls.
  edit.registerKey(Qt::Key_B);
  edit.registerKey(Qt::Key_B);
  QTest::keyClick(&edit, Qt::Key_B);
  EXPECT_EQ(keys, std::vector<int>{Qt::Key_B});
  // The A that was not reported and the B that was are both in the text: reporting a key does not
  // swallow it.
  EXPECT_EQ(edit.text(), "ab");
  edit.unregisterKey(Qt::Key_B);
  QTest::keyClick(&edit, Qt::Key_B);
  EXPECT_EQ(keys.size(), 1u);

  PushButtonExtendedSignals button;
  button.show();
  QSignalSpy clicks(&button, &QPushButton::clicked);
  QSignalSpy doubles(&button, &PushButtonExtendedSignals::doubleClicked);
  const QPoint at = button.rect().center();
  QTest::mouseClick(&button, Qt::LeftButton, {}, at);
  // The sequence is press, release, double click, release. The second release must not add a
  // click, so one double click gives one clicked and one doubleClicked.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&button, &dbl);
  QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
  EXPECT_EQ(doubles.count(), 1);
  EXPECT_EQ(clicks.count(), 1);
}

namespace {

// A shown window with a two-pane splitter. The pane sizes and the handle add up to the full width,
// 300 + 5 + 495 = 800, so Qt has nothing to rescale. The window owns the splitter.
struct SplitterRig {
  QWidget window;
  ScanoraSplitter* splitter;
  SplitterRig() {
    splitter = new ScanoraSplitter(Qt::Horizontal, &window);
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    splitter->setHandleWidth(5);
    splitter->resize(800, 200);
    splitter->setSizes({300, 495});
    window.resize(800, 200);
    window.show();
  }
  // Size of the first pane, which is 0 when it is closed.
  int first() const { return splitter->sizes().front(); }
};

// Settings outlive a single test, so values left by another test would otherwise be restored here.
// The test program points HOME at a temporary directory, which keeps the user's own settings out
// of reach.
void clearSettings() {
  QSettings s;
  s.clear();
}

}  // namespace

TEST(ScanoraSlideOutButton, StartsClosedAndLockedThenOpensToTheStoredSize) {
  clearSettings();
  {
    QSettings s;
    // Differs from the rig's 300, so the size reached on opening shows where it came from.
    s.setValue("ScanoraSlideOutButton/lastSize", 250);
  }
  SplitterRig rig;
  auto* button = new ScanoraSlideOutButton(&rig.window, rig.splitter);
  // Building the button is enough to close the pane, although the rig had it at 300. The handle
  // shrinks to 1 pixel and cannot be dragged while the pane is closed.
  EXPECT_EQ(rig.first(), 0);
  EXPECT_EQ(rig.splitter->handleWidth(), 1);
  EXPECT_FALSE(rig.splitter->allowMove());
  EXPECT_EQ(rig.splitter->handle(1)->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(button->text(), ">");

  button->click();
  // The pane gets its size while events are processed, not within click(), so the test waits for
  // it; the real sizes are printed if it never arrives.
  const bool opened = waitUntil([&] { return rig.first() == 250; }, 3000);
  ASSERT_TRUE(opened) << rig.first() << " pane width " << rig.splitter->widget(0)->width();
  EXPECT_EQ(button->text(), "<");
  EXPECT_TRUE(rig.splitter->allowMove());
  EXPECT_EQ(rig.splitter->handle(1)->cursor().shape(), Qt::SplitHCursor);
  EXPECT_EQ(rig.splitter->handleWidth(), 5);

  // A drag to 300 remembers 305 and leaves the handle slightly thinner.
  button->onSplitter(300, 1);
  // 305 is the dragged position 300 plus the handle width of 5 at that moment; only then does the
  // handle go to 4.
  EXPECT_EQ(button->getOpenSize(), 305);
  EXPECT_EQ(rig.splitter->handleWidth(), 4);
  button->click();
  ASSERT_TRUE(waitUntil([&] { return rig.first() == 0; }));
  EXPECT_EQ(button->text(), ">");
  button->click();
  // Opens to the dragged 305 and no longer to the stored 250.
  ASSERT_TRUE(waitUntil([&] { return rig.first() == 305; }));

  // Deleted before the settings are read, so the check sees what the button left behind for the
  // next run.
  delete button;
  QSettings s;
  EXPECT_EQ(s.value("ScanoraSlideOutButton/lastSize").toInt(), 305);
}

TEST(ScanoraSplitter, LockedHandleIgnoresDragsAndKeepsItsCursorWhenUnchanged) {
  clearSettings();
  SplitterRig rig;
  QSplitterHandle* handle = rig.splitter->handle(1);
  // A full press, move and release, 60 pixels to the right. The same drag runs locked and
  // unlocked, so only the lock can explain a different result.
  auto drag = [&] {
    const QPoint from = handle->rect().center();
    const QPoint to = from + QPoint(60, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, from, handle->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // As in a real move event, the left button is in the set of held buttons but is not the one
    // that caused the event.
    QMouseEvent move(QEvent::MouseMove, to, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
  };
  rig.splitter->setAllowMove(false);
  const int before = rig.first();
  drag();
  EXPECT_EQ(rig.first(), before);
  rig.splitter->setAllowMove(true);
  drag();
  EXPECT_GT(rig.first(), before);

  // A cursor the splitter would not choose itself, so any rewrite by the next call would be
  // noticed.
  handle->setCursor(Qt::WaitCursor);
  rig.splitter->setAllowMove(true);  // no change: the cursor stays
  EXPECT_EQ(handle->cursor().shape(), Qt::WaitCursor);

  rig.splitter->setHandleColor(Qt::red);
  EXPECT_EQ(handle->palette().color(QPalette::Window), QColor(Qt::red));
  // Without this flag Qt would not paint the palette colour as the handle's background.
  EXPECT_TRUE(handle->autoFillBackground());

  ScanoraSplitter vertical(Qt::Vertical);
  vertical.addWidget(new QWidget);
  vertical.addWidget(new QWidget);
  // Switched off and on again because a call that changes nothing leaves the cursor alone.
  vertical.setAllowMove(false);
  vertical.setAllowMove(true);
  EXPECT_EQ(vertical.handle(1)->cursor().shape(), Qt::SplitVCursor);
  EXPECT_NE(dynamic_cast<ScanoraSplitterHandle*>(vertical.handle(1)), nullptr);
}

TEST(ScanoraPropertyWindow, RowsGetTheirEditorsAndRanges) {
  clearSettings();
  ScanoraPropertyWindow window;
  EXPECT_EQ(window.headerItem()->text(0), "Property");
  EXPECT_EQ(window.headerItem()->text(1), "Value");

  struct StepCase {
    float step;
    int decimals;
    double single;
  };
  // A step of 0 or below falls back to 0.1 with two decimals. For the others the decimals equal 1
  // - log10(step) cut to a whole number: 0.01 gives 3, 0.25 gives 1.6 and so 1, and 2 gives 0.7
  // and so 0.
  for (const StepCase& c : {StepCase{0.f, 2, 0.1}, StepCase{-1.f, 2, 0.1}, StepCase{0.01f, 3, 0.01},
                            StepCase{0.25f, 1, 0.25}, StepCase{1.f, 1, 1.0}, StepCase{2.f, 0, 2.0}}) {
    auto* row = window.addSpinbox("d" + QString::number(c.step), 1.5f, c.step, nullptr);
    auto* box = qobject_cast<QDoubleSpinBox*>(row->getWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->decimals(), c.decimals) << c.step;
    // The step is a float widened to double, and 0.01f is not exactly 0.01, hence the tolerance.
    EXPECT_NEAR(box->singleStep(), c.single, 1e-6) << c.step;
    // The limit 99.99 is rounded to the decimals of the box: it stays 99.99 with two or three, and
    // becomes 100 with one or none.
    EXPECT_NEAR(box->maximum(), std::round(99.99 * std::pow(10, c.decimals)) / std::pow(10, c.decimals), 1e-9);
  }
  auto range = [&](int value) {
    auto* box = qobject_cast<QSpinBox*>(window.addSpinbox("i" + QString::number(value), value, nullptr)->getWidget());
    return std::make_pair(box->minimum(), box->maximum());
  };
  // The range is 0 to 99, stretched just enough to hold the starting value: 150 raises the top and
  // -5 lowers the bottom.
  EXPECT_EQ(range(150), std::make_pair(0, 150));
  EXPECT_EQ(range(-5), std::make_pair(-5, 99));

  // The choices come as one comma-separated text. The empty part between the two commas is kept as
  // an item, so b is at index 2.
  auto* combo = qobject_cast<QComboBox*>(window.addCombobox("c", "b", "a,,b", nullptr)->getWidget());
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(1), "");
  EXPECT_EQ(combo->currentText(), "b");

  auto* group = window.addGroup("dup", nullptr);
  auto* inner = group->addCheckbox("dup", true, nullptr);
  auto* later = window.addCheckbox("dup", false, nullptr);
  // Equal names are allowed. A search from the top gives the first match, the group; a search that
  // starts at the group gives the row inside it.
  EXPECT_EQ(window.findItem("dup"), group);
  EXPECT_EQ(window.findItem("dup", group), inner);
  EXPECT_NE(later, nullptr);
  EXPECT_EQ(window.findItem("never"), nullptr);
  EXPECT_EQ(inner->tree(), &window);
  EXPECT_EQ(group->getWidget(), nullptr);

  int activated = 0;
  auto* activating = window.addGroup("act", [&] { ++activated; });
  // Making a row current is enough to run its callback; no click is needed.
  window.setCurrentItem(activating);
  EXPECT_EQ(activated, 1);
}

TEST(ScanoraPropertyWindow, ValuesSurviveTheWindowOnlyUnderWrittenAncestors) {
  clearSettings();
  std::vector<bool> flags;
  std::vector<std::string> texts;
  {
    ScanoraPropertyWindow window;
    auto* group = window.addGroup("view", nullptr);
    // Each value is changed away from the default its row was created with, so the second window
    // cannot pass by showing defaults.
    qobject_cast<QCheckBox*>(group->addCheckbox("grid", false, nullptr)->getWidget())->setChecked(true);
    qobject_cast<QSpinBox*>(group->addSpinbox("size", 3, nullptr)->getWidget())->setValue(42);
    qobject_cast<QComboBox*>(group->addCombobox("mode", "a", "a,b", nullptr)->getWidget())->setCurrentIndex(1);
    qobject_cast<QColorWidget*>(group->addColor("tint", Qt::black, nullptr)->getWidget())->setValue(QColor("#12ab34"));
    qobject_cast<QDoubleSpinBox*>(window.addSpinbox("gain", 1.f, 0.5f, nullptr)->getWidget())->setValue(2.5);
  }
  {
    QSettings s;
    // Values are stored as text: a checked box as 2, the number of Qt::Checked, and a double with
    // six decimals.
    EXPECT_EQ(s.value("ScanoraPropertyWindow/view/grid").toString(), "2");
    EXPECT_EQ(s.value("ScanoraPropertyWindow/gain").toString(), "2.500000");
    EXPECT_EQ(s.value("ScanoraPropertyWindow/view/tint").toString(), "#12ab34");
    EXPECT_TRUE(s.contains("ScanoraPropertyWindow/geometry.header"));
  }
  {
    ScanoraPropertyWindow window;
    // Rows are found by their path, so the group has to come back under the same name before its
    // rows are added.
    auto* group = window.addGroup("view", nullptr);
    auto* grid = group->addCheckbox("grid", false, [&](bool on) { flags.push_back(on); });
    EXPECT_EQ(flags, std::vector<bool>{true});  // the restored value ran the callback once
    EXPECT_TRUE(qobject_cast<QCheckBox*>(grid->getWidget())->isChecked());
    EXPECT_EQ(qobject_cast<QSpinBox*>(group->addSpinbox("size", 3, nullptr)->getWidget())->value(), 42);
    group->addCombobox("mode", "a", "a,b", [&](const std::string& t) { texts.push_back(t); });
    // A single entry also means that the default a was never passed to the callback.
    EXPECT_EQ(texts, std::vector<std::string>{"b"});
    EXPECT_EQ(qobject_cast<QColorWidget*>(group->addColor("tint", Qt::black, nullptr)->getWidget())->value(),
              QColor("#12ab34"));
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(window.addSpinbox("gain", 1.f, 0.5f, nullptr)->getWidget())->value(),
                     2.5);
    // A row under a group that was never written finds nothing, though a value sits at its path.
    {
      QSettings s;
      s.setValue("ScanoraPropertyWindow/other/size", "7");
    }
    // The group has no stored entry of its own, so its row keeps the default 3 and not the 7
    // stored below it.
    auto* other = window.addGroup("other", nullptr);
    EXPECT_EQ(qobject_cast<QSpinBox*>(other->addSpinbox("size", 3, nullptr)->getWidget())->value(), 3);
  }
}

TEST(QColorWidget, TakesOnlyValidNewColours) {
  QColorWidget editor;
  QSignalSpy changed(&editor, &QColorWidget::colorChanged);
  EXPECT_TRUE(editor.set(Qt::red));
  // Setting the same colour again or an invalid one returns false and emits nothing, so the count
  // stays at 1.
  EXPECT_FALSE(editor.set(Qt::red));
  EXPECT_FALSE(editor.set(QColor()));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(editor.styleSheet().contains("#ff0000"));
  editor.setValue(QString("not a colour"));
  EXPECT_EQ(editor.value(), QColor(Qt::red));
  auto* field = editor.findChild<QLineEdit*>();
  editor.setValue(QString("blue"));
  EXPECT_EQ(field->text(), "#0000ff");
  editor.onText("#00ff00");  // typing applies a valid colour at once
  EXPECT_EQ(editor.value(), QColor(Qt::green));
  // Five digits are no valid colour, as happens halfway through typing. The value stays green, and
  // finishing the input puts the last valid text back into the field.
  field->setText("#00ff0");
  editor.onText("#00ff0");
  editor.onTextDone();
  EXPECT_EQ(field->text(), "#00ff00");
  // The three changes are red, blue and green; none of the refused texts added one.
  EXPECT_EQ(changed.count(), 3);
}
