// The zone view: grid and camera rules, clouds with live detection and zone colours, the interaction styles,
// and zone editing against its detector (drawn and loaded zones, commits, deletions, toolbar edits).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

#include <vtkCamera.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkContourWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkActor.h>
#include <vtkInteractorStyle.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSectorSource.h>
#include <vtkTextProperty.h>
#include <vtkActor2DCollection.h>
#include <vtkCaptionActor2D.h>

#include "components/view/global_settings_dialog.h"
#include "platform/logging_manager/log_capture.h"
#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_rectangle.h"
#include "plugins/alert/view/alert_sector.h"
#include "plugins/alert/view/alert_sector_widget.h"
#include "plugins/alert/view/alert_visualizer.h"
#include "plugins/alert/view/sensor_field_of_view.h"
#include "plugins/alert/tests/alert_test_util.h"

using namespace alert_test;
using detection::Point;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;

namespace {

// The tests rely on these limits for their out-of-range cases: field 9 must not exist and slot 3
// must be the last of a field. Changing a number here can quietly turn such a case into a valid
// one.
const ZoneDetectorSettings kLimits{8, 4, 32, 1000};

// Gives each test a real, shown view joined to an empty detector of its own. The helpers send
// mouse events through the VTK interactor in world coordinates, so tests draw zones by the same
// path as a user and then read the result back from the detector.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised here also keeps the test body from running, so no test has to check for a
    // display itself.
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    view = std::make_unique<AlertVisualizer>(nullptr);
    view->resize(800, 800);
    view->show();
    // A failed wait is fatal and stops the test before its body. The window must be exposed before
    // the visualizer is initialized, since rendering and picking need a window that is really on
    // the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->initializeVisualizer();
    detector = std::make_shared<ZoneDetector>(kLimits);
    view->setZoneDetector(detector);
    view->updateZones();
    // Sets the camera that event() relies on to turn world positions into pixels. A test that
    // changes the camera also changes where later clicks land on the screen, though not the world
    // point they stand for.
    view->setDefaultTopView(5, true);
    pump(50);
  }
  // Runs after a skipped SetUp too; view is then still null and the reset does nothing.
  void TearDown() override { view.reset(); }

  vtkRenderWindowInteractor* interactor() const { return view->renderWindow()->GetInteractor(); }

  // Sends one VTK event at a point of the ground plane (z = 0). The renderer projects the point
  // with its current camera, and the interactor is given the resulting pixel before the event is
  // invoked, because observers read the position from the interactor and not from the event.
  void event(double x, double y, unsigned long id) {
    vtkRenderer* r = view->renderer();
    r->SetWorldPoint(x, y, 0, 1);
    r->WorldToDisplay();
    const double* d = r->GetDisplayPoint();
    // Pixels are whole numbers, so an event can land up to half a pixel from the requested point.
    // Tests that compare drawn corners need a tolerance for this. The two zeros say that neither
    // Ctrl nor Shift is held.
    interactor()->SetEventInformation(int(std::lround(d[0])), int(std::lround(d[1])), 0, 0);
    interactor()->InvokeEvent(id);
  }
  void click(double x, double y) {
    // The move comes first so that whatever follows the cursor is already at the new place when
    // the button goes down. Without it the press would arrive while the last known position is
    // still that of the previous click.
    event(x, y, vtkCommand::MouseMoveEvent);
    event(x, y, vtkCommand::LeftButtonPressEvent);
    event(x, y, vtkCommand::LeftButtonReleaseEvent);
  }
  // In the polygon tests this ends the drawing and also adds the clicked point as the last corner.
  void rightClick(double x, double y) {
    event(x, y, vtkCommand::MouseMoveEvent);
    event(x, y, vtkCommand::RightButtonPressEvent);
    event(x, y, vtkCommand::RightButtonReleaseEvent);
  }
  // The outline of a zone of the detector, as the view wrote it.
  static std::vector<Point> polygonOf(const std::shared_ptr<detection::Zone3dBase>& zone) {
    std::vector<Point> points;
    // A missing zone gives a null pointer, and the cast gives null for any shape but a polygon, so
    // both cases return an empty list instead of failing.
    if (auto* p = dynamic_cast<detection::Polygon*>(zone ? zone->zone2d.get() : nullptr)) p->getPolygon(points);
    return points;
  }

  std::unique_ptr<AlertVisualizer> view;
  std::shared_ptr<ZoneDetector> detector;
};

}  // namespace

// ------------------------------------------------------------------ grid and camera

TEST_F(ViewTest, GridHasAnEvenNumberOfCellsOverTheArea) {
  // The count is the smallest even number of cells that covers 100 m. With 3 m cells 100 / 3 =
  // 33.3, so 34; with 7 m cells 100 / 7 = 14.3, where 15 would be enough but is odd, so 16.
  const struct { int cell, cells; } cases[] = {{3, 34}, {1, 100}, {10, 10}, {5, 20}, {7, 16}};
  for (const auto& c : cases) {
    view->setDefaultTopView(c.cell, true);
    EXPECT_EQ(view->gridCellSize(), c.cell);
    EXPECT_EQ(view->gridCellCount(), c.cells) << c.cell;
  }
  view->setDefaultTopView(-1, true);  // no sensor: 5 m cells
  EXPECT_EQ(view->gridCellSize(), 5);
  EXPECT_DOUBLE_EQ(view->cameraBox()[0], -12.5);
  EXPECT_DOUBLE_EQ(view->cameraBox()[2], 12.5);
}

TEST_F(ViewTest, ZoomToFitUsesTheGlobalGridArea) {
  auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  // The view takes these values over in initGlobalSettings(), so the dialog must be filled before
  // that call. An area of 200 m in 5 m cells gives the 40 cells expected below.
  dialog->setGridSize(5);
  dialog->setGridAreaWidth(200);
  view->initGlobalSettings();
  view->zoomToFit(5, true);
  EXPECT_EQ(view->gridCellCount(), 40);
  EXPECT_DOUBLE_EQ(view->cameraBox()[0], -25);
  EXPECT_DOUBLE_EQ(view->cameraBox()[3], 25);
  // Only the area changes here and the 5 m cells stay, so 100 / 5 = 20 cells.
  view->updateVisualizerGridAreaSize(100);
  EXPECT_EQ(view->gridCellCount(), 20);
}

// What is drawn and picked has the widget's size: after the view is built, after a resize, and after a resize
// made while the view was hidden.
TEST_F(ViewTest, RenderWindowFollowsTheWidgetSize) {
  auto drawnSize = [&] {
    const int* s = view->renderWindow()->GetSize();
    return QSize(s[0], s[1]);
  };
  // The widget's size is in logical pixels and the render window's in device pixels, so the ratio
  // must be applied before the two are compared. On a display with ratio 2 an 800 x 800 widget is
  // drawn at 1600 x 1600.
  auto widgetSize = [&] { return view->size() * view->effectiveDevicePixelRatio(); };
  EXPECT_EQ(drawnSize(), widgetSize());
  view->resize(1100, 700);
  // The resize may reach the widget only after events have been handled, so the new width is
  // waited for before the drawn size is read.
  ASSERT_TRUE(waitUntil([&] { return view->width() == 1100; }));
  EXPECT_EQ(drawnSize(), widgetSize());
  view->hide();
  view->resize(900, 950);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  EXPECT_EQ(view->size(), QSize(900, 950));
  EXPECT_EQ(drawnSize(), widgetSize());
}

// With x up and the view along -z, a world position maps to the screen without perspective. The
// rotation test also builds on this: the up vector starts along x, so its angle starts at 0.
TEST_F(ViewTest, TopCameraLooksDownWithXUp) {
  vtkCamera* camera = view->renderer()->GetActiveCamera();
  double up[3], direction[3];
  camera->GetViewUp(up);
  camera->GetDirectionOfProjection(direction);
  EXPECT_NEAR(up[0], 1, 1e-9);
  EXPECT_NEAR(direction[2], -1, 1e-9);
  EXPECT_TRUE(camera->GetParallelProjection());
}

// ------------------------------------------------------------------ clouds, detection, colours

TEST_F(ViewTest, FirstCloudIsAnnouncedOnceUntilCleared) {
  // The spy must exist before the first cloud, or that announcement would be missed. The second
  // cloud adds no signal, and clearing arms it again, which makes two signals for three clouds.
  QSignalSpy first(view.get(), &AlertVisualizer::firstFrameDataReceived);
  view->updatePointCloud(patch(1, 1, 0));
  view->updatePointCloud(patch(1, 1, 0));
  EXPECT_EQ(first.count(), 1);
  view->clearPointCloud();
  EXPECT_FALSE(view->lastCloud());
  view->updatePointCloud(patch(1, 1, 0));
  EXPECT_EQ(first.count(), 2);
}

// A view fed cloud after cloud (of other sizes, with a clear between) draws the last as a new view draws it.
TEST_F(ViewTest, EachCloudIsDrawnAsIfItWereTheFirst) {
  // Makes n points evenly spaced on a circle at height 0. Different radii and counts make
  // leftovers of an earlier cloud visible in the image, for example the outer ring of 8 m with its
  // 900 points.
  auto ring = [](double radius, int n) {
    auto cloud = std::make_shared<Cloud>();
    for (int i = 0; i < n; ++i) {
      solvane::modules::PCL_PointXYZIR p{};
      p.x = float(radius * std::cos(2 * M_PI * i / n));
      p.y = float(radius * std::sin(2 * M_PI * i / n));
      cloud->push_back(p);
    }
    return std::shared_ptr<const Cloud>(cloud);
  };
  view->updatePointCloud(ring(8, 900));
  view->updatePointCloud(ring(3, 100));
  view->clearPointCloud();
  view->updatePointCloud(ring(6, 400));  // after a clear: shown again

  // The second view repeats the steps of SetUp in the same order and with the same size, and
  // shares the detector. Any difference in that setup would show up as a difference in pixels.
  AlertVisualizer fresh(nullptr);
  fresh.resize(800, 800);
  fresh.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
  fresh.initializeVisualizer();
  fresh.setZoneDetector(detector);
  fresh.updateZones();
  fresh.setDefaultTopView(5, true);
  fresh.updatePointCloud(ring(6, 400));
  pump(50);
  const QImage shown = view->grabView(), expected = fresh.grabView();
  shown.save(artefact("alert_view_cloud_redrawn.png"));
  // Two null images compare equal, so without this check a grab that failed in both views would
  // pass the comparison below.
  EXPECT_FALSE(shown.isNull());
  EXPECT_TRUE(shown == expected);
}

TEST_F(ViewTest, LiveDetectionColoursTheZonesOfTheSelectedField) {
  detector->setEvaluationField(
      field("Field", 4, {rectangleZone("in", 0, 0, 2, 2, -1, 1), rectangleZone("out", 5, 5, 6, 6)}), 0);
  detector->setMinPoints(1);
  view->updateZones();
  view->selectEvaluationField(0);
  ASSERT_TRUE(view->zones()[0][0] && view->zones()[0][1]);
  // Reads the colour from the drawn prism, so it checks what the user sees and not the detector's
  // result. The static casts hold only because both slots were filled with rectangles above.
  auto colourOf = [&](int slot) {
    double rgb[3];
    auto* prism = slot == 0 ? std::static_pointer_cast<AlertRectangle>(view->zones()[0][0])->prism()
                            : std::static_pointer_cast<AlertRectangle>(view->zones()[0][1])->prism();
    prism->GetProperty()->GetColor(rgb);
    return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
  };
  view->updatePointCloud(patch(1, 1, 3));  // one row: detected in 2-D, the height plays no part
  EXPECT_EQ(colourOf(0), QColor(255, 0, 0));
  EXPECT_EQ(colourOf(1), QColor(0, 0, 255));

  // Copied so that the cloud's layout can be changed. The points stay at height 3; only the number
  // of rows decides whether that height counts.
  auto high = std::make_shared<Cloud>(*patch(1, 1, 3));
  high->width = 10;
  high->height = 2;  // two rows: 3-D, above the zone's top
  view->updatePointCloud(high);
  EXPECT_EQ(colourOf(0), QColor(0, 0, 255));

  // Slot 0 is blue at this moment. The next cloud lies inside it, so a detection that still ran
  // would turn it red and be noticed.
  view->setLiveDetectionEnabled(false);  // monitor mode: the sensor's results colour the zones
  view->updatePointCloud(patch(1, 1, 0));
  EXPECT_EQ(colourOf(0), QColor(0, 0, 255));
  // A result's position in the list is its slot. Clear and not evaluated both show as blue, so
  // only the violated entry turns its zone red.
  view->colorZones(0, {ZoneDetector::NOT_EVALUATED, ZoneDetector::VIOLATED, ZoneDetector::CLEAR, ZoneDetector::CLEAR});
  EXPECT_EQ(colourOf(0), QColor(0, 0, 255));
  EXPECT_EQ(colourOf(1), QColor(255, 0, 0));
  view->colorZones(0, {ZoneDetector::VIOLATED});  // a short list: the rest counts as not evaluated
  EXPECT_EQ(colourOf(0), QColor(255, 0, 0));
  EXPECT_EQ(colourOf(1), QColor(0, 0, 255));
  view->colorZones(9, {ZoneDetector::VIOLATED});  // no such field: nothing
  view->colorZones(-1, {});
}

// Captions read over any zone, also one of their own colour (a sector's caption on a violated rectangle), and the
// cloud stands out from the background in both themes.
TEST_F(ViewTest, CaptionsAndCloudReadInBothThemes) {
  detector->setEvaluationField(field("Field", 4,
                                     {rectangleZone("Zone0:0", -3, -3, 3, 3, -1, 1), sectorZone("Zone0:1", -10, 10, 4)}),
                               0);
  detector->setMinPoints(1);
  view->updateZones();
  view->selectEvaluationField(0);
  ASSERT_TRUE(view->zones()[0][0] && view->zones()[0][1]);
  view->setLiveDetectionEnabled(false);
  for (const bool day : {false, true}) {
    SCOPED_TRACE(day ? "day-light" : "dark");
    view->updateUI(day);
    view->updatePointCloud(roomCloud(0));
    // Both zones are made red, the hardest case: the sector's caption then lies over a rectangle
    // of the same colour.
    view->colorZones(0, {ZoneDetector::VIOLATED, ZoneDetector::VIOLATED});
    pump(50);
    for (const char* name : {"Zone0:0", "Zone0:1"}) {
      vtkCaptionActor2D* caption = nullptr;
      vtkActor2DCollection* labels = view->renderer()->GetActors2D();
      // The collection keeps its own read position, so it must be rewound for each name or the
      // second search would start at the end of the first.
      labels->InitTraversal();
      while (vtkActor2D* a = labels->GetNextActor2D())
        if (auto* c = vtkCaptionActor2D::SafeDownCast(a); c && c->GetCaption() && std::string(c->GetCaption()) == name)
          caption = c;
      ASSERT_NE(caption, nullptr) << name;
      const char* slot = name;
      vtkTextProperty* text = caption->GetCaptionTextProperty();
      double rgb[3], plate[3];
      text->GetColor(rgb);
      text->GetBackgroundColor(plate);
      EXPECT_EQ(QColor::fromRgbF(rgb[0], rgb[1], rgb[2]), QColor(Qt::white)) << slot;  // not red on red
      // A factor of 200 halves the brightness, so the plate behind the text is a dark red that
      // sets white letters off from the full red of the zone.
      EXPECT_EQ(QColor::fromRgbF(plate[0], plate[1], plate[2]), QColor(255, 0, 0).darker(200)) << slot;
      EXPECT_GT(text->GetBackgroundOpacity(), 0.5);
    }
    const QImage shown = view->grabView();
    shown.save(artefact(day ? "alert_view_readable_day.png" : "alert_view_readable_dark.png"));
    // The cloud's points in a colour far from the background's.
    const QColor background = view_test::dominantColor(shown);
    const QColor cloud = day ? QColor(0x02, 0x20, 0x2d) : QColor(Qt::white);
    int points = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (QColor(shown.pixel(x, y)) == cloud) ++points;
    EXPECT_GT(points, 200);
    // The grey value of the day cloud colour is 23 and of white 255. The background must therefore
    // be brighter than 123 by day and darker than 155 in the dark theme.
    EXPECT_GT(std::abs(qGray(cloud.rgb()) - qGray(background.rgb())), 100) << background.name().toStdString();
  }
  view->updateUI(false);
}

TEST_F(ViewTest, NoDetectionWithoutASelectedField) {
  detector->setEvaluationField(field("Field", 4, {rectangleZone("in", 0, 0, 2, 2)}), 0);
  view->updateZones();
  ASSERT_EQ(view->evaluationIndex(), -1);
  // The cloud lies inside the only zone. An unchanged debounce value is taken as the sign that the
  // detector was not run for it.
  const auto before = detector->debounceState(0, 0);
  view->updatePointCloud(patch(1, 1, 0));
  EXPECT_EQ(detector->debounceState(0, 0).first, before.first);
}

// ------------------------------------------------------------------ interaction styles

TEST_F(ViewTest, LeftDragTurnsOnlyAboutTheVerticalAxis) {
  vtkCamera* camera = view->renderer()->GetActiveCamera();
  double up0[3];
  camera->GetViewUp(up0);
  const int width = view->renderWindow()->GetSize()[0];
  // Presses at the first pixel, moves once to the second and releases there, so the whole turn
  // comes from a single move. Positions are raw pixels because the angle depends on the share of
  // the window's width, not on world distance.
  auto drag = [&](int x0, int y0, int x1, int y1) {
    interactor()->SetEventInformation(x0, y0, 0, 0);
    interactor()->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    interactor()->SetEventInformation(x1, y1, 0, 0);
    interactor()->InvokeEvent(vtkCommand::MouseMoveEvent);
    interactor()->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
  };
  drag(0, 400, 0, 100);  // vertical: nothing
  double up[3];
  camera->GetViewUp(up);
  EXPECT_NEAR(up[0], up0[0], 1e-9);
  EXPECT_NEAR(up[1], up0[1], 1e-9);

  drag(0, 400, width, 400);  // the whole width: 200 degrees
  camera->GetViewUp(up);
  const double turned = std::atan2(up[1], up[0]) * 180 / M_PI;
  // Both sides are brought into 0 to 360 before they are compared, since atan2 gives -180 to 180.
  // A turn of -200 degrees from 0 gives 160: the right side is 520 modulo 360.
  EXPECT_NEAR(std::fmod(turned + 360, 360), std::fmod(-200 + 720, 360), 0.5);

  double before[3], after[3];
  camera->GetPosition(before);
  // VTK's stock styles reset the camera on r and switch to wireframe on w. The test checks that
  // neither key moves the camera.
  interactor()->SetKeyEventInformation(0, 0, 'r', 1, "r");
  interactor()->InvokeEvent(vtkCommand::CharEvent);
  interactor()->SetKeyEventInformation(0, 0, 'w', 1, "w");
  interactor()->InvokeEvent(vtkCommand::CharEvent);
  camera->GetPosition(after);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(before[k], after[k]);
}

TEST_F(ViewTest, FieldOfViewOverlay) {
  // Asking for the overlay is not enough: it appears only once a mask has given it a shape, and it
  // is dropped again when it is switched off.
  view->setShowFOV(true);
  EXPECT_FALSE(view->fieldOfView());
  view->setFieldOfViewMask(-60, 60, 1, 120);
  ASSERT_TRUE(view->fieldOfView());
  double start, end, radius;
  view->fieldOfView()->getSector(start, end, radius);
  EXPECT_DOUBLE_EQ(radius, 120);  // the overlay keeps the sensor's range
  EXPECT_NEAR(view->fieldOfView()->widget()->getSectorSource()->GetInnerRadius(), 1, 1e-9);
  EXPECT_EQ(view->fieldOfView()->fieldColor(), QColor(133, 195, 192, 60));
  view->setShowFOV(false);
  EXPECT_FALSE(view->fieldOfView());
}

// ------------------------------------------------------------------ zone editing

TEST_F(ViewTest, StartingAnEmptySlotNeedsAKind) {
  LogCapture log;
  view->selectEvaluationField(0);
  view->startZoneEditing(0, 3, AlertVisualizer::NoZoneType);
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Zone type is required when adding a new zone."));
  // A refused start leaves the view out of editing, so the next start is not taken for a second
  // edit and ignored.
  EXPECT_EQ(view->editingStopped(), 1);
  view->updateDefaultStartAngle(-40);
  view->updateDefaultEndAngle(40);
  view->startZoneEditing(0, 3, AlertVisualizer::SectorZoneType);
  auto sector = std::dynamic_pointer_cast<AlertSector>(view->currentZone());
  ASSERT_TRUE(sector);
  EXPECT_EQ(sector->name_, "Zone0:3");
  EXPECT_EQ(view->editingStopped(), 0);
  EXPECT_EQ(view->zoneCategory(), AlertVisualizer::EvaluationFieldZoneCategory);
  // The widget keeps the start within 0 to 360 and the end above it. For -40 to 40 both angles are
  // raised by 360, giving 320 and 400 and the same opening of 80 degrees.
  EXPECT_EQ(sector->widget()->getStartAngle(), 320);
  EXPECT_EQ(sector->widget()->getEndAngle(), 400);
  view->startZoneEditing(0, 2, AlertVisualizer::SectorZoneType);  // already editing: nothing
  EXPECT_EQ(view->currentZone(), sector);
  view->startZoneEditing(9, 0, AlertVisualizer::SectorZoneType);  // beyond the table: nothing
  view->stopZoneEditing();
  EXPECT_EQ(view->editingStopped(), 1);
  EXPECT_FALSE(detector->getZone(0, 3));  // nothing drawn, nothing written
  for (auto kind : {AlertVisualizer::RectangleZoneType, AlertVisualizer::PolygonZoneType}) {
    view->startZoneEditing(0, 2, kind);
    view->stopZoneEditing();
    EXPECT_FALSE(detector->getZone(0, 2)) << kind;
  }
  // A null zone asks for a new exclusion zone. As with the field's zones, stopping before anything
  // is drawn must add nothing to the detector.
  view->startExclusionZoneEditing(nullptr, AlertVisualizer::RectangleZoneType);
  view->stopZoneEditing();
  EXPECT_TRUE(detector->getExclusionZoneVector().empty());
}

TEST_F(ViewTest, DrawnPolygonIsWrittenIntoTheDetector) {
  detector->setEvaluationField(field("Field", 4, {}), 0);
  view->selectEvaluationField(0);
  QSignalSpy created(view.get(), &AlertVisualizer::efZoneCreated);
  QSignalSpy updated(view.get(), &AlertVisualizer::efZoneUpdated);
  view->startZoneEditing(0, 0, AlertVisualizer::PolygonZoneType);
  const double v[5][2] = {{2, 2}, {6, 2}, {7, 5}, {4, 8}, {1, 5}};
  // Four left clicks set the first corners and the right click sets the fifth and closes the
  // outline. The zone is written at that moment, before editing is stopped.
  for (int i = 0; i < 4; ++i) click(v[i][0], v[i][1]);
  rightClick(v[4][0], v[4][1]);
  ASSERT_EQ(created.count(), 1);
  const auto zone = detector->getZone(0, 0);
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->getName(), "Zone0:0");
  const auto points = polygonOf(zone);
  ASSERT_EQ(points.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(points[i].x(), v[i][0], 0.1);
    EXPECT_NEAR(points[i].y(), v[i][1], 0.1);
  }
  view->stopZoneEditing();  // an edited zone is written again and announced as updated
  EXPECT_GE(updated.count(), 1);
  EXPECT_EQ(created.count(), 1);
}

TEST_F(ViewTest, SelfCrossingPolygonWritesNothing) {
  detector->setEvaluationField(field("Field", 4, {}), 0);
  view->selectEvaluationField(0);
  QSignalSpy created(view.get(), &AlertVisualizer::efZoneCreated);
  view->startZoneEditing(0, 0, AlertVisualizer::PolygonZoneType);
  click(0, 0);
  click(6, 6);
  click(6, 0);
  // The edge from (0, 0) to (6, 6) and the one from (6, 0) to (0, 6) cross at (3, 3), so closing
  // the outline here must be refused.
  rightClick(0, 6);
  EXPECT_EQ(created.count(), 0);
  EXPECT_FALSE(detector->getZone(0, 0));
}

TEST_F(ViewTest, ExclusionZoneNamesTakeTheNextFreeNumber) {
  detector->appendExclusionZone(rectangleZone("Exclusion Zone 0", 0, 0, 1, 1));
  detector->appendExclusionZone(rectangleZone("Exclusion Zone 2", 2, 2, 3, 3));
  // Gaps are not filled: 1 is free, yet 3 is expected. Both results in this test agree with
  // counting up from the number of zones: two zones start at 2, which is taken, so 3; a single
  // zone starts at 1, which is free even though a 5 exists.
  EXPECT_EQ(view->makeNewExclusionZoneName(), "Exclusion Zone 3");
  auto single = std::make_shared<ZoneDetector>(kLimits);
  single->appendExclusionZone(rectangleZone("Exclusion Zone 5", 0, 0, 1, 1));
  view->setZoneDetector(single);
  EXPECT_EQ(view->makeNewExclusionZoneName(), "Exclusion Zone 1");
  EXPECT_EQ(view->getExclusionZoneByName("Exclusion Zone 5"), single->getExclusionZoneVector()[0]);
  EXPECT_FALSE(view->getExclusionZoneByName("nothing"));
}

TEST_F(ViewTest, DrawnExclusionZoneIsAppendedThenReplaced) {
  QSignalSpy created(view.get(), &AlertVisualizer::exclusionZoneCreated);
  QSignalSpy updated(view.get(), &AlertVisualizer::exclusionZoneUpdated);
  view->startExclusionZoneEditing(nullptr, AlertVisualizer::RectangleZoneType);
  click(-3, -3);
  // The second click sets the opposite corner and completes the rectangle, which is appended at
  // once. Stopping later writes the same zone again, so the list must stay at one entry.
  click(3, 2);
  ASSERT_EQ(detector->getExclusionZoneVector().size(), 1u);
  EXPECT_EQ(detector->getExclusionZoneVector()[0]->getName(), "Exclusion Zone 0");
  ASSERT_EQ(created.count(), 1);
  view->stopZoneEditing();
  EXPECT_EQ(detector->getExclusionZoneVector().size(), 1u);
  EXPECT_GE(updated.count(), 1);

  const auto zone = detector->getExclusionZoneVector()[0];
  view->deleteExclusionZone(zone);
  EXPECT_TRUE(detector->getExclusionZoneVector().empty());
  EXPECT_TRUE(view->exclusionZones().empty());
  EXPECT_EQ(created.count(), 2);
  // A deletion is announced through the created signal with a null zone, so receivers must accept
  // null and treat it as a change of the list.
  EXPECT_FALSE(created.last().at(0).value<AlertVisualizer::Zone3dBase::Ptr>());
}

TEST_F(ViewTest, DeletedZoneRenumbersTheLaterOnesAndEditsWriteTheirOwnSlot) {
  detector->setEvaluationField(field("Field", 4,
                                     {rectangleZone("Zone0:0", 0, 0, 1, 1), rectangleZone("Zone0:1", 2, 0, 3, 1),
                                      rectangleZone("Zone0:2", 4, 0, 5, 1)}),
                               0);
  view->selectEvaluationField(0);
  QSignalSpy created(view.get(), &AlertVisualizer::efZoneCreated);
  view->deleteEvaluationFieldZone(0, 1);
  ASSERT_EQ(created.count(), 1);
  ASSERT_TRUE(detector->getZone(0, 1));
  EXPECT_EQ(detector->getZone(0, 1)->getName(), "Zone0:1");
  std::vector<Point> c;
  double yaw;
  static_cast<detection::Rectangle*>(detector->getZone(0, 1)->zone2d.get())->getRectangle(c, yaw);
  // Zone 2 began at x = 4 and the deleted zone 1 at x = 2, so this corner proves that the shape
  // moved down and not just the name.
  EXPECT_EQ(c[0].x(), 4);  // the former zone 2
  EXPECT_FALSE(detector->getZone(0, 2));
  ASSERT_TRUE(view->zones()[0][1]);
  // The view's zone carries its own slot number, which must follow the move; a stale 2 would send
  // the next edit to the wrong slot.
  EXPECT_EQ(view->zones()[0][1]->zone_index_, 1);
  EXPECT_EQ(view->zones()[0][1]->name_, "Zone0:1");
  EXPECT_FALSE(view->zones()[0][2]);

  // Editing the moved zone writes slot 1, not the empty slot 2.
  view->startZoneEditing(0, 1, AlertVisualizer::NoZoneType);
  view->updateCurrentZoneZMax(3.0);
  view->stopZoneEditing();
  EXPECT_FALSE(detector->getZone(0, 2));
  ASSERT_TRUE(detector->getZone(0, 1));
  EXPECT_DOUBLE_EQ(detector->getZone(0, 1)->zMax, 3.0);

  view->deleteEvaluationFieldZone(0, 3);  // the last slot: emptied
  // Nothing follows slot 1 any more, so it becomes empty and no later zone moves into it, while
  // slot 0 is left alone.
  view->deleteEvaluationFieldZone(0, 1);
  EXPECT_TRUE(detector->getZone(0, 0));
  EXPECT_FALSE(detector->getZone(0, 1));
}

TEST_F(ViewTest, ReloadShowsTheDetectorAndWritesNothingBack) {
  LogCapture log;
  detector->setEvaluationField(field("Field", 4,
                                     {sectorZone("far", -20, 20, 80), sectorZone("none", 0, 10, 0),
                                      polygonZone("two", {{0, 0}, {1, 1}}), rectangleZone("box", 1, 1, 2, 2)}),
                               0);
  detector->appendExclusionZone(rectangleZone("Exclusion Zone 0", -4, -4, -3, -3));
  // The pointers, the text of the whole tree and the spies are all taken before the field is
  // selected, because selecting it already loads the zones. A zone rewritten with equal values
  // would pass the text comparison but fail the pointer one.
  const auto box = detector->getZone(0, 3);
  const auto exclusion = detector->getExclusionZoneVector()[0];
  const std::string before = treeText(*detector);
  QSignalSpy created(view.get(), &AlertVisualizer::efZoneCreated);
  QSignalSpy exclusionCreated(view.get(), &AlertVisualizer::exclusionZoneCreated);
  view->selectEvaluationField(0);
  EXPECT_EQ(detector->getZone(0, 3), box);  // the very zones, not copies of the shapes
  EXPECT_EQ(detector->getExclusionZoneVector()[0], exclusion);
  EXPECT_EQ(treeText(*detector), before);
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Tried to load an invalid sector with radius <= 0"));
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Tried to load an invalid polygon of size 2"));
  EXPECT_TRUE(log.contains(LogLevel::Warn, "far"));
  ASSERT_TRUE(view->zones()[0][0]);
  EXPECT_FALSE(view->zones()[0][1]);
  EXPECT_FALSE(view->zones()[0][2]);
  EXPECT_TRUE(view->zones()[0][3]);
  EXPECT_EQ(view->exclusionZones().size(), 1u);
  // Both lists are announced once, empty; the far sector is shown and kept as it is.
  EXPECT_EQ(created.count(), 1);
  EXPECT_EQ(exclusionCreated.count(), 1);
  double minAngle, maxAngle, radius;
  static_cast<detection::Sector*>(detector->getZone(0, 0)->zone2d.get())->getSector(minAngle, maxAngle, radius);
  EXPECT_DOUBLE_EQ(radius, 80);
  double s, e, shown;
  std::static_pointer_cast<AlertSector>(view->zones()[0][0])->getSector(s, e, shown);
  EXPECT_NEAR(shown, 80, 1e-9);
  // The radius of 80 m is above what the view allows for a zone, but loading only warns and marks
  // it. Cutting it down would change the detector's zone without an edit by the user.
  EXPECT_TRUE(std::static_pointer_cast<AlertSector>(view->zones()[0][0])->radiusAboveLimit());

  view->hideExclusionZones(true);
  view->updateZones();
  EXPECT_TRUE(view->exclusionZones().empty());
  // The second reload adds one more announcement, so the count grows once per reload and not once
  // per zone.
  EXPECT_EQ(created.count(), 2);
}

TEST_F(ViewTest, ToolbarEditsOfTheCurrentZone) {
  detector->setEvaluationField(field("Field", 4, {rectangleZone("r", 0, 0, 4, 2), sectorZone("s", -20, 20, 10)}), 0);
  view->selectEvaluationField(0);
  view->startZoneEditing(0, 0, AlertVisualizer::NoZoneType);
  auto rectangle = std::dynamic_pointer_cast<AlertRectangle>(view->currentZone());
  ASSERT_TRUE(rectangle);
  auto cornersNow = [&] {
    std::vector<Point> c;
    double yaw = 0;
    rectangle->getRectangle(c, yaw);
    return c;
  };
  // The position given is the upper corner c[1]. The rectangle measures 4 x 2, so the lower corner
  // becomes (10 - 4, 5 - 2) = (6, 3); the 99s and the 45 have no effect because the position
  // changed.
  view->updateCurrentZoneRectangle(10, 5, 99, 99, 45);  // a new position keeps the size and the turn
  auto c = cornersNow();
  EXPECT_NEAR(c[0].x(), 6, 1e-5);
  EXPECT_NEAR(c[0].y(), 3, 1e-5);
  EXPECT_NEAR(c[1].x(), 10, 1e-5);
  // The present corner is passed back so that the position counts as unchanged and the width is
  // applied. The centre in x is (6 + 10) / 2 = 8, so a width of 6 reaches from 5 to 11.
  view->updateCurrentZoneRectangle(c[1].x(), c[1].y(), 6, 2, 0);  // a new width keeps the centre
  c = cornersNow();
  EXPECT_NEAR(c[0].x(), 5, 1e-5);
  EXPECT_NEAR(c[1].x(), 11, 1e-5);
  view->stopZoneEditing();
  std::vector<Point> written;
  double yaw;
  static_cast<detection::Rectangle*>(detector->getZone(0, 0)->zone2d.get())->getRectangle(written, yaw);
  EXPECT_NEAR(written[0].x(), 5, 1e-5);

  view->startZoneEditing(0, 1, AlertVisualizer::NoZoneType);
  auto sector = std::dynamic_pointer_cast<AlertSector>(view->currentZone());
  ASSERT_TRUE(sector);
  view->updateCurrentZoneAlertRadius(10.005);  // below 0.01: nothing
  double s, e, r;
  sector->getSector(s, e, r);
  EXPECT_NEAR(r, 10, 1e-6);
  // The setter takes whole degrees, so the start is rounded first: -20 becomes -19. The end angle
  // and the radius must stay as they were.
  view->updateCurrentZoneAlertStartAngle(int(std::round(s)) + 1);
  sector->getSector(s, e, r);
  EXPECT_NEAR(s, -19, 1e-6);
  EXPECT_NEAR(e, 20, 1e-6);
  EXPECT_NEAR(r, 10, 1e-6);
  view->updateCurrentZoneBoundaryName("renamed");
  view->stopZoneEditing();
  EXPECT_EQ(detector->getZone(0, 1)->getName(), "renamed");
}

// Without a live cloud nothing else draws the view: an edit from the toolbar must draw it by itself.
TEST_F(ViewTest, ToolbarEditsRedrawTheViewWithoutACloud) {
  detector->setEvaluationField(field("Field", 4, {rectangleZone("r", 0, 0, 4, 2), sectorZone("s", -20, 20, 10)}), 0);
  view->selectEvaluationField(0);
  pump(50);
  int renders = 0;
  auto counter = vtkSmartPointer<vtkCallbackCommand>::New();
  // The callback is a plain function pointer and cannot capture, so the counter reaches it through
  // the client data.
  counter->SetClientData(&renders);
  counter->SetCallback([](vtkObject*, unsigned long, void* n, void*) { ++*static_cast<int*>(n); });
  view->renderWindow()->AddObserver(vtkCommand::EndEvent, counter);
  // Each edit differs from the zone's present value, such as a radius of 6 against 10. A value
  // equal to the old one could be ignored, and then no redraw would be due.
  const std::vector<std::function<void()>> edits = {
      [&] { view->updateCurrentZoneRectangle(10, 5, 99, 99, 45); },
      [&] { view->updateCurrentZoneZMax(3.5); },
      [&] { view->updateCurrentZoneAlertRadius(6); },
      [&] { view->updateCurrentZoneAlertStartAngle(-30); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // The first two edits belong to the rectangle in slot 0, the other two to the sector in slot
    // 1.
    view->startZoneEditing(0, i < 2 ? 0 : 1, AlertVisualizer::NoZoneType);
    // Opening a zone for editing may draw the view by itself. Those renders must be over before
    // the count is taken, or they would be credited to the edit.
    pump(30);
    const int before = renders;
    edits[i]();
    pump(30);
    EXPECT_GT(renders, before) << "edit " << i << " left the view as it was";
    // Editing must end in each round, since a start during a running edit is ignored and the next
    // edit would act on the wrong zone.
    view->stopZoneEditing();
  }
}
