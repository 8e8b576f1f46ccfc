// Camera buttons, sensor bars, flow layout, colour texts, view scaling and the custom colour handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QPointer>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>
#include <limits>

#include <vtkUnsignedCharArray.h>

#include "components/view/adaptive_layout.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/control_view_dialog.h"
#include "components/view/point_cloud_color_handler_custom_mapper.h"
#include "components/view/view_control_button.h"
#include "components/view/view_control_button_frame.h"
#include "components/view/view_scaling.h"
#include "components/view/view_utility.h"
#include "components/view/visualizer_control_frame.h"
#include "components/view/tests/view_test_util.h"
#include "platform/pcl/ring_color_mapper.h"

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;

namespace {

// Checks the view module's widgets and its point cloud helpers one by one, through their public
// calls and the named child widgets they expose. The cloud tests build small clouds with point()
// and compare extents or packed colours with figures worked out by hand. The widget tests share
// addButtons(), available() and settle(): buttons are added, the bar is resized, the event loop
// runs, and only then are visibility and geometry read. Bars and layouts are mostly judged by
// pixel arithmetic, so fixed button widths and size hints matter to the expected results.
PCL_PointXYZIR point(float x, float y, float z, std::uint16_t ring = 0) {
  PCL_PointXYZIR p{};
  p.x = x;
  p.y = y;
  p.z = z;
  // The fourth float is the homogeneous coordinate, which PCL keeps at 1 for points. The p{} above
  // left it at 0, and the extents test checks the same slot in its result.
  p.data[3] = 1;
  p.ring = ring;
  return p;
}

}  // namespace

TEST(HexToRgb, ReadsSixDigitsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::array<double, 3> rgb;
  };
  // Any refused text maps to black, so a caller cannot tell a refusal from a real 000000 by the
  // result alone; isHexColor() makes that distinction.
  const Case cases[] = {
      {"04151c", {4 / 255.0, 21 / 255.0, 28 / 255.0}},
      {"FFffFF", {1, 1, 1}},
      {"#04151c", {0, 0, 0}},  // number sign: wrong length
      {"0415", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"zz151c", {0, 0, 0}},  // not hexadecimal: black, not an exception
      {"04 51c", {0, 0, 0}},
  };
  // The text is streamed into each failure, because the loop would otherwise not show which row
  // broke.
  for (const Case& c : cases) {
    const auto rgb = utility::hexToRgb(QString::fromLatin1(c.text));
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(rgb[i], c.rgb[i]) << c.text;
  }
  EXPECT_TRUE(utility::isHexColor("c0dedd"));
  // This text has six characters like a valid one, but the last is an accented letter, so counting
  // characters is not enough to refuse it.
  EXPECT_FALSE(utility::isHexColor("c0ded\u00e9"));
}

TEST(ViewScaling, RelevantExtentsIgnoreStrayPoints) {
  // The floor points lie 0.25 m apart in x and 0.4 m apart in y, so a 2 m voxel well inside the
  // floor holds about 8 x 5 = 40 of them, above the minimum of 20 set below.
  auto cloud = std::make_shared<Cloud>();
  // 1000 points evenly over a 10 m x 10 m floor, plus 5 points 300 m away.
  for (int i = 0; i < 1000; ++i) cloud->push_back(point(-5.0f + 10.0f * (i % 40) / 40, -5.0f + 10.0f * (i / 40) / 25, 0));
  // The strays sit at x = 300 to 304, one metre apart, so a 2 m voxel catches two or three of them
  // at most, far from 20.
  for (int i = 0; i < 5; ++i) cloud->push_back(point(300.0f + i, 0, 0));
  solvane::core::ViewScaling<PCL_PointXYZIR> scaling;
  scaling.setGridSize(2.0f);
  scaling.setMinimumGridCellDensity(20);
  EXPECT_EQ(scaling.getGridSize(), std::make_tuple(2.0f, 2.0f, 2.0f));
  EXPECT_EQ(scaling.getMinimumGridCellDensity(), 20);
  scaling.setInputCloud(cloud);

  const auto original = scaling.computeOriginalExtents();
  // The pair is (maximum, minimum). Here the maximum is the last stray, 300 + 4, which shows that
  // the original extents leave nothing out.
  EXPECT_FLOAT_EQ(original.first.x, 304.0f);
  EXPECT_FLOAT_EQ(original.second.x, -5.0f);

  const auto relevant = scaling.computeRelevantExtents();
  EXPECT_LT(relevant.first.x, 5.0f);   // the far points never fill a voxel
  EXPECT_GT(relevant.first.x, 2.0f);   // centroids fall short by less than a voxel
  EXPECT_GE(relevant.second.x, -5.0f);
  EXPECT_LT(relevant.second.x, -2.0f);
  // Relevant extents may only shrink the original box, never reach past it, so y is held between
  // the original bounds on both sides.
  EXPECT_GE(relevant.second.y, original.second.y);
  EXPECT_LE(relevant.first.y, original.first.y);
  // The corners are made up rather than copied from the cloud: each input point has ring 0, yet
  // the corner carries 0xFFFF.
  EXPECT_EQ(relevant.first.ring, 0xFFFF);
  EXPECT_FLOAT_EQ(relevant.first.data[3], 1.0f);
  EXPECT_EQ(cloud->size(), 1005u);  // the input is not touched
}

// Without a voxel dense enough the result is an inverted box, minimum FLT_MAX and maximum
// -FLT_MAX. Three ways lead there: no cloud, too thin a cloud, and a cloud without finite points.
TEST(ViewScaling, EmptyExtents) {
  solvane::core::ViewScaling<PCL_PointXYZIR> scaling;
  scaling.setGridSize(2.0f);
  scaling.setMinimumGridCellDensity(20);
  // No cloud at all.
  EXPECT_EQ(scaling.computeRelevantExtents().second.x, FLT_MAX);

  auto sparse = std::make_shared<Cloud>();
  // A 3 m step is longer than the 2 m voxel edge, so no two points can share a voxel and each
  // count stays at 1, below 20.
  for (int i = 0; i < 50; ++i) sparse->push_back(point(3.0f * i, 0, 0));  // one point per voxel
  scaling.setInputCloud(sparse);
  EXPECT_EQ(scaling.computeRelevantExtents().second.x, FLT_MAX);
  EXPECT_EQ(scaling.computeRelevantExtents().first.x, -FLT_MAX);

  auto nans = std::make_shared<Cloud>();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Thirty points would pass the minimum of 20 if they were counted, so an empty result shows that
  // they were dropped for being NaN and not for being few.
  for (int i = 0; i < 30; ++i) nans->push_back(point(nan, nan, nan));
  // push_back() does not clear this flag. PCL code commonly skips its finite checks on a cloud
  // marked dense, so the NaN points have to be announced.
  nans->is_dense = false;
  scaling.setInputCloud(nans);
  EXPECT_EQ(scaling.computeRelevantExtents().second.x, FLT_MAX);
  EXPECT_EQ(scaling.computeOriginalExtents().second.x, FLT_MAX);
}

TEST(ColorHandlerCustomMapper, PacksColoursOfFinitePoints) {
  auto cloud = std::make_shared<Cloud>();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cloud->push_back(point(1, 0, 0, 0));
  // The NaN point stands in the middle on purpose: the colour of the third point must then move up
  // to second place, which would not show with the NaN point at the end.
  cloud->push_back(point(nan, 0, 0, 1));
  cloud->push_back(point(2, 0, 0, 2));
  cloud->is_dense = false;
  // Ring 1 has a colour of its own, {1, 1, 1}, so that a colour wrongly packed for the NaN point
  // would be seen in the bytes.
  const solvane::modules::RingColorMapper::ColorMap table = {{0, {10, 20, 30}}, {1, {1, 1, 1}}, {2, {40, 50, 60}}};
  std::shared_ptr<solvane::modules::PointColorMapper<PCL_PointXYZIR>> mapper =
      std::make_shared<solvane::modules::RingColorMapper>(cloud, table);
  solvane::modules::PointCloudColorHandlerCustomMapper<PCL_PointXYZIR> handler(cloud, mapper, "ring");
  EXPECT_TRUE(handler.isCapable());
  EXPECT_EQ(handler.getName(), "PointCloudColorHandlerCustomMapper");
  EXPECT_EQ(handler.getFieldName(), "ring");

  vtkSmartPointer<vtkDataArray> scalars;
  ASSERT_TRUE(handler.getColor(scalars));
  // SafeDownCast gives null for another array type, hence the ASSERT before the pointer is used.
  auto* colors = vtkUnsignedCharArray::SafeDownCast(scalars);
  ASSERT_NE(colors, nullptr);
  // The array has a tuple for each of the 3 input points although two are finite. Only the first 2
  // x 3 = 6 bytes are compared; what the last tuple holds is not promised here.
  ASSERT_EQ(colors->GetNumberOfTuples(), 3);
  ASSERT_EQ(colors->GetNumberOfComponents(), 3);
  const unsigned char expected[6] = {10, 20, 30, 40, 50, 60};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(colors->GetValue(i), expected[i]) << i;

  // A handler without a mapper can still be built. It reports itself as not capable and hands out
  // a null array instead of failing.
  std::shared_ptr<solvane::modules::PointColorMapper<PCL_PointXYZIR>> none;
  solvane::modules::PointCloudColorHandlerCustomMapper<PCL_PointXYZIR> incapable(cloud, none, "ring");
  EXPECT_FALSE(incapable.isCapable());
  EXPECT_EQ(incapable.getColor(), nullptr);
}

TEST(ViewControlButton, BuildsTheButtonsOfItsFlags) {
  {
    ViewControlButtonFrame frame;
    ViewControlButton buttons(&frame);
    buttons.setupUi(0);
    EXPECT_EQ(buttons.getViewButton(), nullptr);
    EXPECT_EQ(buttons.getOrthographicViewButton(), nullptr);
    EXPECT_EQ(frame.layout()->count(), 1);  // the separator line only
  }
  {
    ViewControlButtonFrame frame;
    ViewControlButton buttons(&frame);
    // One flag brings two buttons: the general view button comes along with the orthographic one,
    // while the top view and perspective buttons stay null.
    buttons.setupUi(ViewControlButton::ORTHOGRAPHIC_VIEW_BUTTON);
    ASSERT_NE(buttons.getViewButton(), nullptr);
    ASSERT_NE(buttons.getOrthographicViewButton(), nullptr);
    EXPECT_TRUE(buttons.getOrthographicViewButton()->isChecked());
    EXPECT_EQ(buttons.getTopViewButton(), nullptr);
    EXPECT_EQ(buttons.getPerspectiveButton(), nullptr);
    buttons.setButtonIcon(ViewControlButton::PERSPECTIVE_BUTTON, ":/nothing.png");  // not built: no effect
  }
  {
    ViewControlButtonFrame frame;
    ViewControlButton buttons(&frame);
    // 15 sets the four lowest flag bits together.
    buttons.setupUi(15);
    QLayout* layout = frame.layout();
    // The count is the separator line plus three placed buttons at positions 1 to 3. The top and
    // side view buttons exist too, but they take no place in this layout.
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(1)->widget(), buttons.getViewButton());
    EXPECT_EQ(layout->itemAt(2)->widget(), buttons.getOrthographicViewButton());
    EXPECT_EQ(layout->itemAt(3)->widget(), buttons.getPerspectiveButton());
    EXPECT_EQ(buttons.getPerspectiveButton()->objectName(), "perspective_button_");
    EXPECT_FALSE(buttons.getPerspectiveButton()->isChecked());
    EXPECT_NE(buttons.getTopViewButton(), nullptr);
    EXPECT_NE(buttons.getSideViewButton(), nullptr);
  }
  {
    // The parent is now a plain QWidget and not a ViewControlButtonFrame. The buttons are built
    // all the same, but the parent's own layout must be left alone.
    QWidget container;
    new QVBoxLayout(&container);
    auto* buttons = new ViewControlButton(&container);
    buttons->setupUi(15);
    EXPECT_EQ(container.layout()->count(), 0);
    // Unplaced, they are out of sight and go with their builder.
    QList<QPointer<QToolButton>> built;
    for (QToolButton* b : {buttons->getViewButton(), buttons->getOrthographicViewButton(),
                           buttons->getPerspectiveButton(), buttons->getTopViewButton(), buttons->getSideViewButton()}) {
      ASSERT_NE(b, nullptr);
      built << b;
    }
    // A child of a hidden parent is never visible, so the container has to be shown for the next
    // check to mean something.
    container.show();
    for (QToolButton* b : built) EXPECT_FALSE(b->isVisible());
    // The container is still alive here, so pointers that turn null prove that the builder takes
    // its buttons along, not the parent.
    delete buttons;
    for (const auto& b : built) EXPECT_TRUE(b.isNull());
  }
}

// showDialog() returns while the dialog is still open, so it opens without a modal loop; the
// second call then closes it.
TEST(ControlViewDialog, ShowDialogToggles) {
  ControlViewDialog dialog;
  EXPECT_EQ(dialog.getTopViewButton()->objectName(), "top_view_button_");
  EXPECT_EQ(dialog.getBackViewButton()->toolTip(), "Back View");
  dialog.showDialog();
  EXPECT_TRUE(dialog.isVisible());
  dialog.showDialog();
  EXPECT_FALSE(dialog.isVisible());
}

namespace {
// Adds n checkable buttons S1 to Sn with indexes from 0. They are children of the bar, so a caller
// that deletes one early must first take it out with removeSensorButton().
QList<QPushButton*> addButtons(VisualizerControlFrame& bar, int n) {
  QList<QPushButton*> buttons;
  for (int i = 0; i < n; ++i) {
    auto* b = new QPushButton(QString("S%1").arg(i + 1), &bar);
    b->setCheckable(true);
    // The fixed width keeps fonts and styles from changing how many buttons fit.
    b->setFixedWidth(124);
    bar.addSensorButton(i, b);
    buttons << b;
  }
  return buttons;
}

// Room left for sensor buttons once both arrows have taken their widths. The arrows are subtracted
// in either mode, so the result can be used to predict scrolling.
int available(VisualizerControlFrame& bar) {
  return bar.findChild<QWidget*>("sensor_buttons_frame")->width() - bar.findChild<QWidget*>("scroll_left_button")->width() -
         bar.findChild<QWidget*>("scroll_right_button")->width();
}
}  // namespace

// Lays the bar out again until its row settles (hidden buttons leave the layout).
void settle(VisualizerControlFrame& bar) {
  // Events come first so that the pending layout gives the row its real width before the bar
  // counts what fits. Hiding buttons changes the layout again, hence several passes.
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    bar.displaySensorsThatFit();
  }
}

TEST(VisualizerControlFrame, ScrollsWhenTheButtonsDoNotFit) {
  // A child widget, so that its width is not held at the layout's minimum.
  QWidget host;
  host.resize(1500, 100);
  VisualizerControlFrame& bar = *new VisualizerControlFrame(&host);
  bar.setNoSensorLabel("none");
  auto* label = bar.findChild<QWidget*>("sensor_bar_label");
  bar.setGeometry(0, 0, 1400, 55);
  host.show();
  // isVisible() on the label also depends on its ancestors, so the bar must be on screen before
  // the label is checked.
  ASSERT_TRUE(view_test::waitUntil([&] { return bar.isVisible(); }));
  EXPECT_TRUE(label->isVisible());
  auto buttons = addButtons(bar, 5);
  EXPECT_FALSE(label->isVisible());
  QApplication::processEvents();
  // Arrow sizes depend on the style, so the unscrolled case is checked only where five buttons
  // really have the room.
  if (5 * VisualizerControlFrame::kSensorButtonWidth <= available(bar)) {
    EXPECT_FALSE(bar.sensorScrollingMode());
    for (auto* b : buttons) EXPECT_TRUE(b->isVisible());
  }

  // Five buttons of 124 pixels need 620, more than the 560 given here, so the row has to scroll.
  bar.setGeometry(0, 0, 560, 55);
  settle(bar);
  const int room = available(bar);
  ASSERT_LT(room, 5 * VisualizerControlFrame::kSensorButtonWidth);
  // Whole buttons only, and never fewer than one, even when the room is narrower than a single
  // button.
  const int fit = std::max(1, room / VisualizerControlFrame::kSensorButtonWidth);
  EXPECT_TRUE(bar.sensorScrollingMode());
  auto visible = [&] {
    QList<int> v;
    for (int i = 0; i < buttons.size(); ++i)
      if (buttons[i]->isVisible()) v << i;
    return v;
  };
  QList<int> expected;
  for (int i = 0; i < fit; ++i) expected << i;
  EXPECT_EQ(visible(), expected);
  EXPECT_EQ(bar.getFirstButton(), buttons[0]);

  auto* right = bar.findChild<QPushButton*>("scroll_right_button");
  right->click();
  expected.clear();
  // One click moves the start to button 1; with room for three the row shows 1, 2 and 3. The list
  // is sorted because visible() reports by index, not by place in the row.
  for (int i = 0; i < fit; ++i) expected << (1 + i) % 5;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(visible(), expected);
  EXPECT_EQ(bar.getFirstButton(), buttons[1]);
  // From button 1 the start moves to 2, 3, 4 and then 0. The click on the left arrow below wraps
  // the other way, from 0 to 4.
  for (int i = 0; i < 4; ++i) right->click();  // wraps around
  EXPECT_EQ(bar.getFirstButton(), buttons[0]);
  bar.findChild<QPushButton*>("scroll_left_button")->click();
  EXPECT_EQ(bar.getFirstButton(), buttons[4]);

  // Leaving the scrolling mode also resets the start, here from button 4 to button 0.
  bar.disableSensorScrolling();
  EXPECT_FALSE(bar.sensorScrollingMode());
  EXPECT_EQ(bar.getFirstButton(), buttons[0]);

  for (auto* b : buttons) {
    // The bar must let go of the button before it is deleted, or it would keep a pointer to a dead
    // widget.
    bar.removeSensorButton(b);
    delete b;
  }
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(bar.getFirstButton(), nullptr);
}

TEST(VisualizerControlFrame, OneButtonNeverScrolls) {
  QWidget host;
  VisualizerControlFrame& bar = *new VisualizerControlFrame(&host);
  // 100 pixels is less than one 124 pixel button, yet there is nothing to scroll to, so the mode
  // stays off.
  bar.setGeometry(0, 0, 100, 55);
  host.show();
  auto buttons = addButtons(bar, 1);
  settle(bar);
  EXPECT_FALSE(bar.sensorScrollingMode());
  EXPECT_TRUE(buttons[0]->isVisible());
  // Two buttons in too little room: scrolling still shows one.
  auto* second = new QPushButton("S2", &bar);
  // Set up by hand because addButtons() would start again at index 0.
  second->setCheckable(true);
  second->setFixedWidth(124);
  bar.addSensorButton(1, second);
  buttons << second;
  settle(bar);
  ASSERT_LT(available(bar), 2 * VisualizerControlFrame::kSensorButtonWidth);
  EXPECT_TRUE(bar.sensorScrollingMode());
  EXPECT_TRUE(buttons[0]->isVisible());
  EXPECT_FALSE(buttons[1]->isVisible());
}

// After button 1 is checked, a second click on it unchecks it in the relay case and changes
// nothing in the exclusive case. The two clicks that follow must uncheck button 0 in both cases.
TEST(SensorBars, ClickOnTheCheckedButton) {
  struct Case {
    const char* name;
    bool exclusiveOnly;
    bool uncheckExpected;
  };
  for (const Case& c : {Case{"relay", false, true}, Case{"exclusive", true, false}}) {
    VisualizerControlFrame bar;
    bar.exclusiveOnly = c.exclusiveOnly;
    auto buttons = addButtons(bar, 2);
    buttons[0]->click();
    EXPECT_TRUE(buttons[0]->isChecked()) << c.name;
    buttons[1]->click();
    EXPECT_FALSE(buttons[0]->isChecked()) << c.name;
    buttons[1]->click();
    EXPECT_EQ(buttons[1]->isChecked(), !c.uncheckExpected) << c.name;
    buttons[0]->click();  // the group is exclusive again afterwards
    buttons[1]->click();
    EXPECT_FALSE(buttons[0]->isChecked()) << c.name;
  }
  // AdaptiveSensorBar has no such switch in this test: it behaves like the exclusive case, so the
  // second click leaves the button checked.
  AdaptiveSensorBar adaptive(nullptr, 10, 8, 5);
  auto* a = new QPushButton("A", &adaptive);
  auto* b = new QPushButton("B", &adaptive);
  a->setCheckable(true);
  b->setCheckable(true);
  adaptive.addSensorButton(a);
  adaptive.addSensorButton(b);
  EXPECT_TRUE(adaptive.contains(a));
  a->click();
  a->click();
  EXPECT_TRUE(a->isChecked());
  b->click();
  EXPECT_FALSE(a->isChecked());
  adaptive.removeSensorButton(a);
  EXPECT_FALSE(adaptive.contains(a));
}

namespace {
// A widget with the same fixed preferred and minimum size, so that layout positions follow from
// plain arithmetic and not from style or font.
struct Box : QWidget {
  QSize hint;
  explicit Box(QSize h) : hint(h) {}
  QSize sizeHint() const override { return hint; }
  QSize minimumSizeHint() const override { return hint; }
};
}  // namespace

TEST(AdaptiveLayout, WrapsAtTheLastPixelColumn) {
  QWidget host;
  auto* layout = new AdaptiveLayout(&host, 0, 8, 5);
  QList<Box*> boxes;
  for (int i = 0; i < 3; ++i) {
    boxes << new Box(QSize(40, 20));
    layout->addWidget(boxes.back());
  }
  // Box 1 starts at 40 + 8 = 48 and ends at 88. Box 2 would start at 96 and reach 136, past 100,
  // so it opens a row at y = 20 + 5 = 25, and the total height is 25 + 20 = 45.
  layout->setGeometry(QRect(0, 0, 100, 200));
  EXPECT_EQ(boxes[0]->geometry(), QRect(0, 0, 40, 20));
  EXPECT_EQ(boxes[1]->geometry(), QRect(48, 0, 40, 20));
  EXPECT_EQ(boxes[2]->geometry(), QRect(0, 25, 40, 20));
  EXPECT_EQ(layout->heightForWidth(100), 45);

  // Now each box has its own row, 25 pixels apart: 0, 25 and 50.
  layout->setGeometry(QRect(0, 0, 88, 200));
  EXPECT_EQ(boxes[1]->geometry(), QRect(0, 25, 40, 20));  // right side 88 is past the last column 87
  EXPECT_EQ(boxes[2]->geometry(), QRect(0, 50, 40, 20));

  // An item wider than the area sits alone on its row.
  auto* wide = new Box(QSize(300, 10));
  // Back at width 100, box 2 is on the row at 25. The wide item cannot follow it there, so it goes
  // to 25 + 20 + 5 = 50.
  layout->addWidget(wide);
  layout->setGeometry(QRect(0, 0, 100, 200));
  EXPECT_EQ(wide->geometry().topLeft(), QPoint(0, 50));

  EXPECT_EQ(layout->count(), 4);
  // Indexes just past the end and below zero give null and take nothing out; Qt walks layouts by
  // calling itemAt() until it returns null.
  EXPECT_EQ(layout->itemAt(4), nullptr);
  EXPECT_EQ(layout->takeAt(-1), nullptr);
  EXPECT_FALSE(layout->expandingDirections() & Qt::Horizontal);
}

TEST(AdaptiveLayout, EmptyMinimumSize) {
  AdaptiveLayout layout(10, 8, 5);
  // 19 is the -1 of a default QSize plus the margin of 10 on both sides.
  EXPECT_EQ(layout.minimumSize(), QSize(19, 19));
  EXPECT_EQ(layout.sizeHint(), QSize(19, 19));
  EXPECT_EQ(layout.horizontalSpacing(), 8);
  // A negative spacing asks for the default of the parent or its style.
  AdaptiveLayout styled(0, -1, -1);
  EXPECT_EQ(styled.horizontalSpacing(), -1);  // no parent: nothing decides
}
