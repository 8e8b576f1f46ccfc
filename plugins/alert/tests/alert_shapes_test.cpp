// The zone shapes and their handle widgets in a top-down scene, driven by scripted VTK mouse events:
// polygons drawn, refused and restored; sectors drawn along their bisector and cut at the radius limit;
// rectangle handles dragged in the rectangle's own frame; the zones' pictures as VTK's own translucency draws
// them, also after each change.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <vtkActor.h>
#include <vtkActor2DCollection.h>
#include <vtkCaptionActor2D.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkContourWidget.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkSectorSource.h>
#include <vtkTextProperty.h>
#include <vtkWindowToImageFilter.h>

#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_rectangle.h"
#include "plugins/alert/view/alert_rectangle_widget.h"
#include "plugins/alert/view/alert_sector.h"
#include "plugins/alert/view/alert_sector_widget.h"
#include "plugins/alert/view/zone_renderer.h"
#include "plugins/alert/tests/shape_test_scene.h"
#include "zone_detector/point.h"

using alert_test::ShapeScene;
using solvane::filter::detection::Point;

// GTEST_SKIP returns from the function it is expanded in, so the macro has to stand directly in a
// test body, ahead of the first scene. Inside a helper it would leave only the helper and the test
// would run on.
#define NEED_DISPLAY() \
  if (!alert_test::haveDisplay()) GTEST_SKIP() << "needs a display"

namespace {

// Copies the x and y of the nodes out of the representation, leaving the height away. Being a
// copy, the result still holds the old outline after a drag has changed the representation, so the
// two can be compared.
std::vector<std::array<double, 2>> nodesOf(vtkContourRepresentation* rep) {
  std::vector<std::array<double, 2>> out;
  for (int i = 0; i < rep->GetNumberOfNodes(); ++i) {
    double p[3];
    rep->GetNthNodeWorldPosition(i, p);
    out.push_back({p[0], p[1]});
  }
  return out;
}

// The radius starts at -1, a value no sector has, so a getSector that left it unset would fail the
// comparison instead of passing as 0.
double radiusOf(AlertSector& sector) {
  double start = 0, end = 0, radius = -1;
  sector.getSector(start, end, radius);
  return radius;
}

// Flattens the two opposite corners to x min, y min, x max, y max. They are the corners before the
// turn, so the yaw comes back separately. The rectangle must already have its corners, as c[0] and
// c[1] are read without a check.
void corners(AlertRectangle& r, double out[4], double* yaw = nullptr) {
  std::vector<Point> c;
  double y = 0;
  r.getRectangle(c, y);
  out[0] = c[0].x();
  out[1] = c[0].y();
  out[2] = c[1].x();
  out[3] = c[1].y();
  if (yaw) *yaw = y;
}

}  // namespace

// ------------------------------------------------------------------ polygons

TEST(AlertPolygon, CrossingTestOverOutlines) {
  NEED_DISPLAY();
  ShapeScene scene;
  // In the bow tie the first and third edges meet at (0.5, 0.5). A vertex that merely touches
  // another edge counts as crossing too: (2, 0) lies on the edge from (0, 0) to (4, 0). In the
  // last case the edge from (7, -2) to (0, 6) passes the first edge at (5.25, 0).
  const struct {
    const char* what;
    std::vector<Point> points;
    bool crosses;
  } cases[] = {
      {"triangle", {{0, 0}, {4, 0}, {2, 3}}, false},
      {"convex quadrilateral", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, false},
      {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, true},
      {"fourth vertex on the first edge", {{0, 0}, {4, 0}, {3, 3}, {2, 0}}, true},
      {"concave pentagon", {{0, 0}, {6, 0}, {6, 6}, {3, 2}, {0, 6}}, false},
      {"two far edges crossing", {{0, 0}, {6, 0}, {6, 6}, {7, -2}, {0, 6}}, true},
  };
  for (const auto& c : cases) {
    AlertPolygon polygon(scene.renderer, nullptr);
    // Loading fills the contour's nodes without accepting the outline, so the static crossing test
    // can be tried on crossing shapes with no refusal or restoring in between.
    polygon.loadPoints(c.points);
    EXPECT_EQ(AlertPolygon::checkComplex(polygon.widget()->GetContourRepresentation()), c.crosses) << c.what;
  }
}

TEST(AlertPolygon, FiveClickPolygonIsAccepted) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  QSignalSpy accepted(&polygon, &AlertZone::validZone);
  const double vertices[5][2] = {{0, 0}, {8, 0}, {10, 6}, {4, 10}, {-2, 6}};
  // Left clicks place the first four vertices; the right click places the fifth and closes the
  // outline in one go, which is why it takes its own coordinates.
  for (int i = 0; i < 4; ++i) scene.click(vertices[i][0], vertices[i][1]);
  scene.rightClick(vertices[4][0], vertices[4][1]);

  ASSERT_EQ(accepted.count(), 1);
  ASSERT_TRUE(polygon.acceptedVertices());
  ASSERT_EQ(polygon.acceptedVertices()->size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Mouse events come in whole pixels, so a clicked vertex matches its world position just to
    // within a few centimetres, while the heights below do not depend on the pointer.
    EXPECT_NEAR((*polygon.acceptedVertices())[i].x, vertices[i][0], 0.06) << i;
    EXPECT_NEAR((*polygon.acceptedVertices())[i].y, vertices[i][1], 0.06) << i;
    // The accepted vertices lie on the top face of the prism, at the default height 1; the prism
    // reaches from there down to -1.
    EXPECT_FLOAT_EQ((*polygon.acceptedVertices())[i].z, 1.0f);
  }
  ASSERT_NE(polygon.prism(), nullptr);
  double bounds[6];
  polygon.prism()->GetBounds(bounds);
  EXPECT_NEAR(bounds[4], -1.0, 1e-6);
  EXPECT_NEAR(bounds[5], 1.0, 1e-6);
  // Editable again at once.
  EXPECT_TRUE(polygon.widget()->GetEnabled());
  // In the Manipulate state a press on a node moves it. Were the widget still defining, the next
  // click would add a vertex instead.
  EXPECT_EQ(polygon.widget()->GetWidgetState(), vtkContourWidget::Manipulate);
}

TEST(AlertPolygon, SelfCrossingPolygonIsRefusedWithItsReasonAndStaysEditable) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  QSignalSpy accepted(&polygon, &AlertZone::validZone);
  QSignalSpy refused(&polygon, &AlertZone::zoneRefused);
  scene.click(0, 0);
  scene.click(5, 5);
  scene.click(5, 0);
  // The edges from (0, 0) to (5, 5) and from (5, 0) to (0, 5) meet at (2.5, 2.5).
  scene.rightClick(0, 5);  // edges 0-1 and 2-3 cross
  EXPECT_EQ(accepted.count(), 0);
  EXPECT_FALSE(polygon.acceptedVertices());
  // The signal carries the reason as its second argument, hence at(1) below.
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused.last().at(1).toString(), AlertPolygon::kCrossingText);
  EXPECT_TRUE(AlertPolygon::kCrossingText.contains("cross"));
  // The drawing stays as it was, closed and editable.
  vtkContourRepresentation* rep = polygon.widget()->GetContourRepresentation();
  EXPECT_EQ(rep->GetNumberOfNodes(), 4);
  EXPECT_TRUE(rep->GetClosedLoop());
  EXPECT_TRUE(polygon.widget()->GetEnabled());

  // The drag can only take hold if the refused outline kept its node at (0, 5). With the node at
  // (10, -5) the closing edge passes x = 5 at y = -2.5, below the edge that ends at (5, 0), so the
  // outline is simple and is accepted without another refusal.
  scene.drag(0, 5, 10, -5);  // the last point moved so that no two edges cross
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_EQ(refused.count(), 1);
  ASSERT_EQ(polygon.acceptedVertices()->size(), 4u);
  EXPECT_NEAR(polygon.acceptedVertices()->points[3].x, 10, 0.1);
  EXPECT_NEAR(polygon.acceptedVertices()->points[3].y, -5, 0.1);
}

TEST(AlertPolygon, AtMostSixteenVertices) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  vtkContourRepresentation* rep = polygon.widget()->GetContourRepresentation();
  int most = 0;
  // Eighteen points 20 degrees apart on a circle, 17 by left click and the last by right click.
  // Taken in this order they form a convex outline whichever of them are kept, so a refusal for
  // crossing cannot get mixed up with the vertex limit.
  for (int i = 0; i < 17; ++i) {
    const double a = 2 * M_PI * i / 18.0;
    scene.click(10 * std::cos(a), 10 * std::sin(a));
    most = std::max(most, rep->GetNumberOfNodes());
  }
  // While drawing, the representation may hold one node more than the limit; the accepted outline
  // may not, as the size check at the end shows.
  EXPECT_LE(most, 17);
  const double a = 2 * M_PI * 17 / 18.0;
  scene.rightClick(10 * std::cos(a), 10 * std::sin(a));
  ASSERT_TRUE(polygon.acceptedVertices());
  EXPECT_EQ(polygon.acceptedVertices()->size(), 16u);
}

TEST(AlertPolygon, CrossingDragReturnsToTheLoadedOutline) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  QSignalSpy accepted(&polygon, &AlertZone::validZone);
  polygon.loadPoints({{0, 0}, {8, 0}, {8, 8}, {0, 8}});
  polygon.polygonCompleted();
  ASSERT_EQ(accepted.count(), 1);
  vtkContourRepresentation* rep = polygon.widget()->GetContourRepresentation();
  // Taken after acceptance, so this is the outline that a crossing drag has to bring back.
  const auto loaded = nodesOf(rep);

  // Vertex 2 at (4, -4) sends the edge to (0, 8) through the first edge at about (2.67, 0). Unlike
  // a freshly drawn outline, one accepted before is put back, and putting it back emits validZone
  // again, hence the count of 2.
  scene.drag(8, 8, 4, -4);  // vertex 2 pulled across the first edge
  EXPECT_EQ(accepted.count(), 2);
  const auto after = nodesOf(rep);
  ASSERT_EQ(after.size(), loaded.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NEAR(after[i][0], loaded[i][0], 1e-6) << i;
    EXPECT_NEAR(after[i][1], loaded[i][1], 1e-6) << i;
  }

  // The drag starts at (8, 8) once more, so it also proves that the handle itself went back there
  // and can be grabbed.
  scene.drag(8, 8, 10, 9);  // a harmless drag is taken
  EXPECT_EQ(accepted.count(), 3);
  EXPECT_NEAR(nodesOf(rep)[2][0], 10, 0.06);
}

TEST(AlertPolygon, HeightsMoveTheVerticesAndThePrism) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  polygon.loadPoints({{0, 0}, {4, 0}, {2, 3}});
  polygon.polygonCompleted();
  // The top height moves the contour's nodes, the accepted vertices and the upper face of the
  // prism. Lowering the bottom afterwards must leave the nodes at 5.
  polygon.setZoneZMax(5.0);
  polygon.setZoneZMin(-2.0);
  for (int i = 0; i < 3; ++i) {
    double p[3];
    polygon.widget()->GetContourRepresentation()->GetNthNodeWorldPosition(i, p);
    EXPECT_DOUBLE_EQ(p[2], 5.0);
    EXPECT_FLOAT_EQ((*polygon.acceptedVertices())[i].z, 5.0f);
  }
  double bounds[6];
  polygon.prism()->GetBounds(bounds);
  EXPECT_NEAR(bounds[4], -2.0, 1e-6);
  EXPECT_NEAR(bounds[5], 5.0, 1e-6);
}

TEST(AlertPolygon, EmptyShapeBoxAndCaption) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  double box[4];
  // With no vertices the box is not a real extent: its first two values are 0 and the third is
  // minus infinity. Callers have to expect this before they compute with it.
  polygon.getAABB(box, true);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 0);
  EXPECT_TRUE(std::isinf(box[2]) && box[2] < 0);
  polygon.name_ = QStringLiteral("Zone0:1");
  // The caption must also work without an outline, and then takes the small size 7.
  polygon.drawZoneText();
  EXPECT_EQ(polygon.captionFontSize(), 7);

  AlertPolygon large(scene.renderer, nullptr);
  // A zone 30 m wide with a one-letter name leaves room for the larger size 10.
  large.loadPoints({{-15, -15}, {15, -15}, {15, 15}, {-15, 15}});
  large.polygonCompleted();
  large.name_ = QStringLiteral("Z");
  large.drawZoneText();
  EXPECT_EQ(large.captionFontSize(), 10);
}

TEST(AlertPolygon, RefitKeepingTheSizeLeavesTheLabelAlone) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertPolygon polygon(scene.renderer, nullptr);
  polygon.loadPoints({{0, 0}, {1, 0}, {0.5, 1}});
  polygon.polygonCompleted();
  polygon.name_ = QStringLiteral("Zone0:1");
  polygon.drawZoneText();
  ASSERT_EQ(polygon.captionFontSize(), 7);
  // drawZoneText has just added the label, so it is the last 2D actor in the renderer. The cast
  // below makes the test stop if something else was added after it.
  vtkActor2D* label = vtkActor2D::SafeDownCast(scene.renderer->GetActors2D()->GetLastActor2D());
  ASSERT_TRUE(vtkCaptionActor2D::SafeDownCast(label));
  vtkTextProperty* text = vtkCaptionActor2D::SafeDownCast(label)->GetCaptionTextProperty();
  // VTK raises an object's modification time when a property takes a new value, and a raised time
  // makes the text be drawn again. An equal time therefore shows that the refits changed nothing,
  // which the font size alone would not tell.
  const vtkMTimeType drawn = text->GetMTime();
  // Camera changes that keep the fit (each one refits in the view): the label's picture stays as it is.
  for (int i = 0; i < 3; ++i) polygon.scaleCaptionSize(false, 0);
  EXPECT_EQ(text->GetMTime(), drawn);
  EXPECT_EQ(polygon.captionFontSize(), 7);
  // The parallel scale is half the height of the view in world units, so the view is now 1 m high,
  // as high as the triangle.
  scene.renderer->GetActiveCamera()->SetParallelScale(0.5);  // zoomed in: the zone is wide on screen
  polygon.scaleCaptionSize(false, 0);
  EXPECT_EQ(polygon.captionFontSize(), 10);
  EXPECT_GT(text->GetMTime(), drawn);
}

// ------------------------------------------------------------------ sectors

TEST(AlertSector, AnglesAreNormalised) {
  NEED_DISPLAY();
  ShapeScene scene;
  // The start is brought into 0 to 360 and the end to the first matching angle after it, up to a
  // whole turn further. So -25 and 25 become 335 and 385, -400 and -350 become 320 and 370, and
  // equal angles give a full circle, 10 to 370.
  const struct {
    double a, b, start, end;
  } cases[] = {{-25, 25, 335, 385}, {90, 0, 90, 360}, {10, 10, 10, 370}, {0, 90, 0, 90}, {-400, -350, 320, 370}};
  for (const auto& c : cases) {
    AlertSector sector(scene.renderer, nullptr, c.a, c.b);
    EXPECT_DOUBLE_EQ(sector.startAngle(), c.start) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(sector.endAngle(), c.end) << c.a << " " << c.b;
  }
}

TEST(AlertSector, LoadPlacesTheNodesOnTheBisector) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertSector sector(scene.renderer, nullptr, -25, 25);
  // The loaded angles replace those of the constructor. From 90 to 0 the sector runs
  // counter-clockwise through 270 degrees, 90 to 360, so its bisector is at 225 degrees and the
  // radius node lies there.
  sector.loadSector(90, 0, 10, 0);
  const auto nodes = nodesOf(sector.widget()->GetContourRepresentation());
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_NEAR(nodes[0][0], 0, 1e-9);
  EXPECT_NEAR(nodes[1][0], 10 * std::cos(225 * M_PI / 180), 1e-9);
  EXPECT_NEAR(nodes[1][1], 10 * std::sin(225 * M_PI / 180), 1e-9);
  double start, end, radius;
  sector.getSector(start, end, radius);
  // getSector returns the angles as they were loaded, 0 and not the normalised 360.
  EXPECT_EQ(start, 90);
  EXPECT_EQ(end, 0);
  EXPECT_NEAR(radius, 10, 1e-9);
}

TEST(AlertSector, TwoClicksSetTheEdgesAndTheRadius) {
  NEED_DISPLAY();
  // The first click's direction is one edge, the second click's the other (the sector spans the smaller angle
  // between them) and its distance the radius; clicks on one ray keep the angles the sector was made with.
  struct Case {
    double made[2];
    double first[2], second[2];
    double start, end, radius;
  } cases[] = {
      {{0, 0}, {5, 0}, {0, 10}, 0, 90, 10},                                  // the page's 0-0 default
      {{-25, 25}, {0, 6}, {6, 0}, 0, 90, 6},                                 // counter-clockwise order
      {{0, 0}, {-5, 1}, {-5, -1}, 168.69, 191.31, std::hypot(5.0, 1.0)},    // across 180 degrees
      {{-25, 25}, {3, 0}, {12, 0}, -25, 25, 12},                             // one ray: the angles stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "clicks (" << c.first[0] << "," << c.first[1] << ") (" << c.second[0] << ","
                                    << c.second[1] << ")");
    // Every case gets a scene of its own, as a finished sector would otherwise take the next
    // clicks as edits.
    ShapeScene scene;
    AlertSector sector(scene.renderer, nullptr, c.made[0], c.made[1]);
    QSignalSpy accepted(&sector, &AlertZone::validZone);
    vtkContourRepresentation* rep = sector.widget()->GetContourRepresentation();
    // One click already gives both nodes: the origin, fixed at (0, 0), and the radius node, which
    // follows the pointer until the second click.
    scene.click(c.first[0], c.first[1]);
    auto nodes = nodesOf(rep);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_NEAR(nodes[0][0], 0, 1e-9);
    EXPECT_NEAR(nodes[0][1], 0, 1e-9);

    scene.move(c.second[0], c.second[1]);  // the outline follows the pointer before the second click
    EXPECT_NEAR(sector.widget()->getSectorSource()->GetOuterRadius(), c.radius, 0.1);

    scene.click(c.second[0], c.second[1]);
    ASSERT_EQ(accepted.count(), 1);
    double start = 0, end = 0, radius = 0;
    sector.getSector(start, end, radius);
    EXPECT_NEAR(radius, c.radius, 0.1);
    // The second case is clicked at 90 degrees and then at 0, yet reports 0 to 90: the angles are
    // ordered so that the smaller span lies between them. In the third the directions are 168.69
    // and -168.69 degrees; the latter becomes 191.31, so the sector does not wrap round the long
    // way.
    EXPECT_NEAR(start, c.start, 0.5);
    EXPECT_NEAR(end, c.end, 0.5);
    EXPECT_EQ(rep->GetNumberOfNodes(), 2);
    EXPECT_NE(sector.prism(), nullptr);
  }
}

TEST(AlertSector, DragAlongTheBisectorStopsAtTheRadiusLimit) {
  NEED_DISPLAY();
  ShapeScene scene;
  scene.renderer->GetActiveCamera()->SetParallelScale(60);  // 120 m across
  AlertSector sector(scene.renderer, nullptr, 80, 100);     // bisector along +y
  QSignalSpy accepted(&sector, &AlertZone::validZone);
  // Both clicks lie on the +y ray, so the sector keeps its 80 to 100 degrees and the drags below
  // run along a bisector known beforehand.
  scene.click(0, 10);
  scene.click(0, 20);
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_NEAR(radiusOf(sector), 20, 0.2);

  scene.drag(0, 20, 3, 35);  // follows the ray: only the projection counts
  EXPECT_EQ(accepted.count(), 2);
  EXPECT_NEAR(radiusOf(sector), 35, 0.2);
  auto nodes = nodesOf(sector.widget()->GetContourRepresentation());
  // The pointer ended 3 m beside the ray, so x = 0 shows that the node was put back on the
  // bisector.
  EXPECT_NEAR(nodes.back()[0], 0, 1e-6);

  // Half the view's height is 60 m, more than the 58 m this drag reaches for, so it is the radius
  // limit of 50 m and not the edge of the window that stops the node.
  scene.drag(0, 35, 0, 58);  // beyond the limit
  EXPECT_EQ(accepted.count(), 3);
  EXPECT_DOUBLE_EQ(radiusOf(sector), AlertSector::kMaxRadius);
  nodes = nodesOf(sector.widget()->GetContourRepresentation());
  EXPECT_NEAR(nodes.back()[1], 50, 1e-6);

  scene.drag(0, 0, 0, 30);  // the origin node cannot be grabbed
  EXPECT_DOUBLE_EQ(radiusOf(sector), AlertSector::kMaxRadius);

  double anchor[3];
  sector.getAttachmentPoint(anchor);
  // The label hangs at half the radius, 25 of 50 m, and at the height of the zone's top.
  EXPECT_DOUBLE_EQ(anchor[0], 25.0);
  EXPECT_DOUBLE_EQ(anchor[2], sector.topHeight());
}

TEST(AlertSector, LoadedRadiusAboveTheLimitIsKeptUntilChanged) {
  NEED_DISPLAY();
  ShapeScene scene;
  scene.renderer->GetActiveCamera()->SetParallelScale(100);
  AlertSector sector(scene.renderer, nullptr, -25, 25);
  sector.loadSector(-25, 25, 80, 0);
  EXPECT_TRUE(sector.radiusAboveLimit());
  // The limit applies to what the user draws or drags, not to loaded values: completing the zone
  // and changing its height both rebuild it with 80 m.
  sector.sectorZoneCompleted();
  EXPECT_NEAR(radiusOf(sector), 80, 1e-9);  // accepted as loaded
  sector.setZoneZMin(-2);
  EXPECT_NEAR(radiusOf(sector), 80, 1e-9);
  double bounds[6];
  sector.prism()->GetBounds(bounds);
  EXPECT_NEAR(bounds[4], -2, 1e-6);

  // The bisector of -25 to 25 is the +x axis, so the radius handle is found at (80, 0). Any drag
  // of it ends at the limit, here 50 m instead of 90.
  scene.drag(80, 0, 90, 0);  // the user's change is cut
  EXPECT_DOUBLE_EQ(radiusOf(sector), AlertSector::kMaxRadius);
}

TEST(AlertSector, DrawnRadiusAboveTheLimitIsCut) {
  NEED_DISPLAY();
  ShapeScene scene;
  scene.renderer->GetActiveCamera()->SetParallelScale(100);
  AlertSector sector(scene.renderer, nullptr, -25, 25);
  scene.click(40, 0);
  scene.click(80, 0);
  EXPECT_DOUBLE_EQ(radiusOf(sector), AlertSector::kMaxRadius);
}

TEST(AlertSector, AttachmentPoint) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertSector sector(scene.renderer, nullptr, 80, 100);
  sector.loadSector(80, 100, 10, 0);
  double anchor[3], box[4];
  sector.getAttachmentPoint(anchor);
  sector.getAABB(box, true);
  // Half of the loaded radius 10; y comes from the box and z is the default top height.
  EXPECT_DOUBLE_EQ(anchor[0], 5.0);
  EXPECT_DOUBLE_EQ(anchor[1], box[1]);
  EXPECT_DOUBLE_EQ(anchor[2], 1.0);
}

TEST(AlertSectorWidget, TypeChainAndPrint) {
  // No display is needed here: the widgets get neither an interactor nor a renderer.
  auto widget = vtkSmartPointer<AlertSectorWidget>::New();
  EXPECT_STREQ(widget->GetClassName(), "AlertSectorWidget");
  for (const char* type : {"AlertSectorWidget", "vtkAbstractWidget", "vtkInteractorObserver", "vtkObject"})
    EXPECT_TRUE(widget->IsA(type)) << type;
  // The sector widget derives straight from vtkAbstractWidget, so code that casts to
  // vtkContourWidget, the type whose states the polygon's widget uses, will not match it.
  EXPECT_FALSE(widget->IsA("vtkContourWidget"));
  std::ostringstream text;
  widget->Print(text);
  EXPECT_NE(text.str().find("ContinuousDraw: Off"), std::string::npos);
  auto rectangle = vtkSmartPointer<AlertRectangleWidget>::New();
  std::ostringstream rectText;
  rectangle->Print(rectText);
  EXPECT_EQ(rectText.str().find("ContinuousDraw"), std::string::npos);
  EXPECT_NE(rectText.str().find("FollowCursor: Off"), std::string::npos);
}

// ------------------------------------------------------------------ rectangles

TEST(AlertRectangle, CornersBeforeTheTurn) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertRectangle rectangle(scene.renderer, nullptr);
  // The corners may come in any order: (4, 1) and (0, 3) are sorted into the minimum (0, 1) and
  // the maximum (4, 3). The 30 degrees are kept apart and do not alter them.
  rectangle.loadRectangle({{4, 1}, {0, 3}}, 30);
  double c[4], yaw = 0;
  corners(rectangle, c, &yaw);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 4);
  EXPECT_EQ(c[3], 3);
  EXPECT_EQ(yaw, 30);
  EXPECT_EQ(rectangle.widget()->GetContourRepresentation()->GetNumberOfNodes(), 8);
}

TEST(AlertRectangle, TwoClicksMakeTheEightHandles) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertRectangle rectangle(scene.renderer, nullptr);
  QSignalSpy accepted(&rectangle, &AlertZone::validZone);
  scene.click(-2, -1);
  scene.move(6, 3);
  // Until the second click there are just the two opposite corners; the eight handles replace them
  // when the rectangle is complete.
  EXPECT_EQ(rectangle.widget()->GetContourRepresentation()->GetNumberOfNodes(), 2);
  scene.click(6, 3);
  ASSERT_EQ(accepted.count(), 1);
  EXPECT_EQ(rectangle.widget()->GetContourRepresentation()->GetNumberOfNodes(), 8);
  double c[4];
  corners(rectangle, c);
  EXPECT_NEAR(c[0], -2, 0.06);
  EXPECT_NEAR(c[1], -1, 0.06);
  EXPECT_NEAR(c[2], 6, 0.06);
  EXPECT_NEAR(c[3], 3, 0.06);
}

TEST(AlertRectangle, HandleDragsGiveTheCorners) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertRectangle rectangle(scene.renderer, nullptr);
  QSignalSpy accepted(&rectangle, &AlertZone::validZone);
  rectangle.loadRectangle({{0, 0}, {4, 2}}, 0);
  rectangle.rectangleZoneCompleted();
  // Completing the loaded rectangle may itself emit validZone, so the drag is counted from here.
  const int before = accepted.count();

  scene.drag(4, 1, 5, 1);  // handle 7: the maximum corner in x
  double c[4];
  corners(rectangle, c);
  EXPECT_NEAR(c[0], 0, 1e-4);
  EXPECT_NEAR(c[1], 0, 1e-4);
  EXPECT_NEAR(c[2], 5, 1e-4);
  EXPECT_NEAR(c[3], 2, 1e-4);
  EXPECT_EQ(accepted.count(), before + 1);

  // The first drag left the maximum at x = 5, where this one ends, so taking it would leave the
  // rectangle without width. The old corners stay.
  scene.drag(0, 1, 5, 1);  // handle 3 past the maximum: refused
  corners(rectangle, c);
  EXPECT_NEAR(c[0], 0, 1e-4);
  EXPECT_NEAR(c[2], 5, 1e-4);

  scene.drag(0, 0, -1, -3);  // handle 4: the minimum corner, both directions
  corners(rectangle, c);
  EXPECT_NEAR(c[0], -1, 1e-4);
  EXPECT_NEAR(c[1], -3, 1e-4);
}

TEST(AlertRectangle, DragsFollowTheTurnedAxes) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertRectangle rectangle(scene.renderer, nullptr);
  // At 90 degrees the rectangle's own x axis points along world +y and its own y axis along world
  // -x, so handle 1, at (0, 1) before the turn, is found at (-1, 0).
  rectangle.loadRectangle({{-2, -1}, {2, 1}}, 90);
  rectangle.rectangleZoneCompleted();
  // Handle 1 (centre x, y max) of the turned rectangle lies at world (-1, 0).
  double p[3];
  rectangle.widget()->GetContourRepresentation()->GetNthNodeWorldPosition(1, p);
  ASSERT_NEAR(p[0], -1, 1e-5);
  ASSERT_NEAR(p[1], 0, 1e-5);
  double c[4];
  scene.drag(-1, 0, -1, 1);  // along the rectangle's own x: no change for handle 1
  corners(rectangle, c);
  EXPECT_NEAR(c[1], -1, 1e-4);
  EXPECT_NEAR(c[3], 1, 1e-4);
  EXPECT_NEAR(c[2] - c[0], 4, 1e-4);
  // The world movement (-1, 0) is (0, 1) in the turned frame, so the height grows from 2 to 3.
  // Sizes are compared instead of corners, so the check does not depend on where the corners
  // before the turn come to lie.
  scene.drag(-1, 0, -2, 0);  // along its own y: one metre longer
  corners(rectangle, c);
  EXPECT_NEAR(c[3] - c[1], 3, 1e-4);
  EXPECT_NEAR(c[2] - c[0], 4, 1e-4);
}

TEST(AlertRectangle, LostHandlesAreRebuiltOnAcceptance) {
  NEED_DISPLAY();
  ShapeScene scene;
  AlertRectangle rectangle(scene.renderer, nullptr);
  QSignalSpy accepted(&rectangle, &AlertZone::validZone);
  rectangle.loadRectangle({{0, 0}, {4, 2}}, 15);
  vtkContourRepresentation* rep = rectangle.widget()->GetContourRepresentation();
  while (rep->GetNumberOfNodes() > 3) rep->DeleteLastNode();
  // Ending an interaction with 3 of the 8 handles left has to rebuild them from the rectangle's
  // corners, not derive new corners from the remaining nodes.
  rectangle.stopInteraction();
  EXPECT_EQ(rep->GetNumberOfNodes(), 8);
  EXPECT_EQ(accepted.count(), 1);

  // A new yaw is accepted at once, without a mouse event, and leaves the corners before the turn
  // as they were.
  rectangle.setYaw(30);
  EXPECT_EQ(accepted.count(), 2);
  double c[4], yaw = 0;
  corners(rectangle, c, &yaw);
  EXPECT_EQ(yaw, 30);
  EXPECT_NEAR(c[2], 4, 1e-5);
}

// ------------------------------------------------------------------ drawing

namespace {

// The same shapes in a scene of VTK's own renderer and in one of the alert view's renderer, which works out the
// zones' translucency only where they reach: both pictures must be the same, pixel for pixel.
struct TwoScenes {
  ShapeScene vtk, ours{zone_renderer::create()};
  // Members are destroyed in reverse order, so the zones declared here go before the scenes whose
  // renderers they were made with. Keep them below the scenes.
  std::vector<std::unique_ptr<AlertZone>> zones;  // vtk's first, ours second, for each shape

  template <typename Build>
  void both(Build build) {
    // The order matters: change() finds a shape's two copies by their position in zones.
    for (ShapeScene* s : {&vtk, &ours}) build(*s);
  }
  template <typename Shape, typename Load, typename... More>
  void add(QColor colour, Load load, More... more) {
    both([&](ShapeScene& s) {
      auto shape = std::make_unique<Shape>(s.renderer, nullptr, more...);
      // Both copies must bear the same name, as the label is part of the picture. While they are
      // added the size is 2n and then 2n + 1, and both halve to n: the third shape is Zone0:2 in
      // both scenes.
      shape->name_ = QStringLiteral("Zone0:%1").arg(zones.size() / 2);
      load(*shape);
      shape->color(colour);
      zones.push_back(std::move(shape));
    });
  }
  // The shape added n-th, in both scenes.
  void change(std::size_t n, const std::function<void(AlertZone&)>& f) {
    // Shape 3, for example, has its copies at 6 and 7. The function runs once on each of them, so
    // it must not carry state from one call to the next.
    f(*zones[2 * n]);
    f(*zones[2 * n + 1]);
  }
  static std::vector<unsigned char> picture(ShapeScene& s) {
    s.window->Render();
    auto grab = vtkSmartPointer<vtkWindowToImageFilter>::New();
    grab->SetInput(s.window);
    grab->SetInputBufferTypeToRGB();
    // The frame is read from the back buffer, where it has just been rendered, so windows lying
    // over this one cannot get into the picture.
    grab->ReadFrontBufferOff();
    grab->Update();
    vtkDataArray* rgb = grab->GetOutput()->GetPointData()->GetScalars();
    const auto* first = static_cast<const unsigned char*>(rgb->GetVoidPointer(0));
    // Copied out, because the pixel buffer belongs to the filter's output and goes away with it on
    // return. There are three values to a pixel.
    return {first, first + rgb->GetNumberOfValues()};
  }
  // Ours as VTK draws it, each colour value within `levels` of VTK's; returns it.
  std::vector<unsigned char> same(const char* what, int levels = 0) {
    const auto expected = picture(vtk), shown = picture(ours);
    EXPECT_EQ(expected.size(), shown.size()) << what;
    // Differences are counted and reported once; an expectation for each value could print
    // hundreds of thousands of failures. Different sizes have already failed above, and the
    // shorter one bounds the loop.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min(expected.size(), shown.size()); ++i)
      differing += std::abs(int(expected[i]) - int(shown[i])) > levels;
    EXPECT_EQ(differing, 0u) << what << ": colour values differing from VTK's translucency";
    return shown;
  }
};

// An alpha of 50 or 60 out of 255 covers about a fifth to a quarter, so overlapping zones and the
// ground beneath all affect the result.
const QColor kClear(0, 0, 255, 50), kViolated(255, 0, 0, 50), kView(133, 195, 192, 60);

// stopInteraction accepts the loaded corners as a finished drag would. Called on an existing
// rectangle without a yaw, this also turns it back to 0.
void rectangle(AlertRectangle& r, double x0, double y0, double x1, double y1, double yaw = 0) {
  r.loadRectangle({{x0, y0}, {x1, y1}}, yaw);
  r.stopInteraction();
}

// Opaque points on the ground, some of them inside the zones, between their top and bottom.
void ground(ShapeScene& s) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  // 61 by 61 points, 0.6 m apart, cover -18 to 18 m in both directions.
  for (int i = -30; i <= 30; ++i)
    for (int j = -30; j <= 30; ++j) {
      // The remainder takes the sign of i + j, so it runs from -4 to 4 and the heights from -0.8
      // to 0.8, within the zones' default -1 to 1. For i + j = -7 it is -2, a height of -0.4.
      const vtkIdType id = points->InsertNextPoint(0.6 * i, 0.6 * j, 0.2 * ((i + j) % 5));
      // VTK draws cells, not bare points, so each point needs a vertex cell of its own to be
      // visible.
      cells->InsertNextCell(1, &id);
    }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(cells);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(cloud);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetPointSize(3);
  s.renderer->AddActor(actor);
}

struct View {
  const char* what;
  std::function<void(vtkCamera*)> camera;
  void look(ShapeScene& s) const {
    camera(s.renderer->GetActiveCamera());
    // The near and far planes still fit the former camera position and could cut off parts of the
    // scene after the move.
    s.renderer->ResetCameraClippingRange();
  }
};

// Two rectangles, the second over the first, a polygon apart and a rectangle reaching far out, in these colours.
void addZones(TwoScenes& scenes, QColor first, QColor second, QColor polygon, QColor far) {
  // Added in this order the zones get the numbers 0 to 3 that change() is called with, provided
  // nothing was added before them. The first two overlap between x = 2 and 4; the last reaches to
  // x = 45, far past the ground points.
  scenes.add<AlertRectangle>(first, [](AlertRectangle& r) { rectangle(r, 0, 0, 4, 3, 20); });
  scenes.add<AlertRectangle>(second, [](AlertRectangle& r) { rectangle(r, 2, 1, 7, 5); });
  scenes.add<AlertPolygon>(polygon, [](AlertPolygon& p) {
    p.loadPoints({{-6, -6}, {-1, -7}, {-3, -2}});
    p.polygonCompleted();
  });
  scenes.add<AlertRectangle>(far, [](AlertRectangle& r) { rectangle(r, 15, -4, 45, 4); });
}

// The picture shows more than the ground alone.
void expectZonesDrawn(const std::vector<unsigned char>& shown, const View& view) {
  // Two pictures that both lack the zones would also be equal, so equality alone proves little.
  // This scene holds the same ground under the same camera, and the zones' picture has to differ
  // from it.
  ShapeScene bare;
  view.look(bare);
  ground(bare);
  EXPECT_NE(shown, TwoScenes::picture(bare)) << view.what << ": no zone drawn";
}

TEST(ZoneRenderer, ZonesLookAsWithVtksTranslucency) {
  NEED_DISPLAY();
  const View views[] = {
      {"from above", [](vtkCamera*) {}},
      {"from above, zones reaching past the edge",
       [](vtkCamera* c) {
         c->SetFocalPoint(14, 0, 0);
         c->SetPosition(14, 0, 50);
       }},
      {"turned, in perspective",
       [](vtkCamera* c) {
         c->ParallelProjectionOff();
         c->Elevation(-50);
         c->Azimuth(30);
       }},
      {"from inside a zone", [](vtkCamera* c) {
         c->ParallelProjectionOff();
         // At height 0.5 this point lies in the first rectangle and in the sector at once, so the
         // camera looks out through their far walls while the near ones are behind it.
         c->SetPosition(1, 1, 0.5);
         c->SetFocalPoint(10, 8, 0);
         c->SetViewUp(0, 0, 1);
       }},
  };
  for (const View& view : views) {
    TwoScenes scenes;
    scenes.both(ground);
    scenes.add<AlertSector>(
        kView,
        [](AlertSector& s) {
          s.loadSector(-40, 70, 12, 0);
          s.stopInteraction();
        },
        -40.0, 70.0);
    // The overlapping rectangles have different colours here, and the sector beneath adds a third.
    // No tolerance is given to same(), so every colour value has to match.
    addZones(scenes, kClear, kViolated, kClear, kViolated);
    scenes.both([&](ShapeScene& s) { view.look(s); });
    expectZonesDrawn(scenes.same(view.what), view);
  }
}

// Straight from above, zones that meet only where they have one colour: blended one over the other as they are
// drawn, with VTK's picture to the colour value; a different colour over them goes back to the weighted average.
TEST(ZoneRenderer, ZonesMeetingInOneColourFromAboveLookAsWithVtksTranslucency) {
  NEED_DISPLAY();
  const View views[] = {
      {"from above", [](vtkCamera*) {}},
      {"from above, panned, zones reaching past the edge",
       [](vtkCamera* c) {
         // Focal point and position share x and y, so the camera still looks straight down after
         // the pan.
         c->SetFocalPoint(14.3, 0.7, 0);
         c->SetPosition(14.3, 0.7, 50);
       }},
      {"from below", [](vtkCamera* c) { c->SetPosition(0, 0, -50); }},
  };
  for (const View& view : views) {
    TwoScenes scenes;
    scenes.both(ground);
    // Clear meets clear in the two overlapping rectangles, and the violated zones touch neither
    // them nor each other.
    addZones(scenes, kClear, kClear, kViolated, kViolated);
    scenes.both([&](ShapeScene& s) { view.look(s); });
    // Blended in 8 bits layer by layer, a colour value may round one level apart from the average's.
    expectZonesDrawn(scenes.same(view.what, 1), view);
    // Zones that change while they still meet in one colour are drawn as they are now.
    scenes.change(3, [](AlertZone& z) { rectangle(static_cast<AlertRectangle&>(z), 12, -8, 30, -2); });
    scenes.same((std::string(view.what) + ", a zone moved").c_str(), 1);
    scenes.change(2, [](AlertZone& z) { static_cast<AlertPolygon&>(z).color(kClear); });
    scenes.same((std::string(view.what) + ", a zone turned clear").c_str(), 1);
    // Zone 0 turns violated over the clear zone 1. With two colours meeting, the comparison that
    // follows allows no rounding difference.
    scenes.change(0, [](AlertZone& z) { static_cast<AlertRectangle&>(z).color(kViolated); });
    scenes.same((std::string(view.what) + ", two colours meeting").c_str());
    // Leads from two colours back to one, first clear and then violated, so the way of drawing has
    // to follow the zones in both directions.
    for (const QColor& all : {kClear, kViolated}) {
      for (std::size_t i = 0; i < 4; ++i) scenes.change(i, [&](AlertZone& z) { z.color(all); });
      scenes.same((std::string(view.what) + ", all zones " + (all == kClear ? "clear" : "violated")).c_str(), 1);
    }
  }
}

TEST(ZoneRenderer, ChangedZonesAreDrawnAnew) {
  NEED_DISPLAY();
  TwoScenes scenes;
  scenes.both(ground);
  scenes.add<AlertRectangle>(kClear, [](AlertRectangle& r) { rectangle(r, 0, 0, 4, 3); });
  scenes.add<AlertPolygon>(kClear, [](AlertPolygon& p) {
    p.loadPoints({{-6, -6}, {-1, -7}, {-3, -2}});
    p.polygonCompleted();
  });
  scenes.both([](ShapeScene& s) {  // turned, so that heights show
    s.renderer->GetActiveCamera()->Elevation(-50);
    s.renderer->ResetCameraClippingRange();
  });
  auto last = scenes.same("as loaded");
  // The casts are unchecked: a step must name shape 0 for rect and shape 1 for poly, in the order
  // the zones were added above.
  auto rect = [](AlertZone& z) -> AlertRectangle& { return static_cast<AlertRectangle&>(z); };
  auto poly = [](AlertZone& z) -> AlertPolygon& { return static_cast<AlertPolygon&>(z); };
  struct Step {
    const char* what;
    std::size_t shape;  // the one added n-th
    std::function<void(AlertZone&)> change;
  };
  // The steps build on each other: the rectangle is turned and raised at the place it was moved
  // to, with the colour from the first step.
  const Step steps[] = {
      {"violated", 0, [&](AlertZone& z) { rect(z).color(kViolated); }},
      {"moved", 0, [&](AlertZone& z) { rectangle(rect(z), -9, 5, -2, 9); }},
      {"turned", 0, [&](AlertZone& z) { rect(z).setYaw(35); }},
      {"higher", 0, [&](AlertZone& z) { rect(z).setZoneZMax(6); }},
      {"polygon lower", 1,
       [&](AlertZone& z) {
         poly(z).setZoneZMin(-4);
         poly(z).setZoneZMax(0.1);
       }},
      {"polygon vertex dragged", 1,
       [&](AlertZone& z) {
         double to[3] = {-9, -9, 0};
         // This sets the node directly, with no mouse event, so polygonCompleted has to follow for
         // the zone to take over the new outline.
         poly(z).widget()->GetContourRepresentation()->SetNthNodeWorldPosition(0, to);
         poly(z).polygonCompleted();
       }},
  };
  for (const Step& step : steps) {
    scenes.change(step.shape, step.change);
    const auto shown = scenes.same(step.what);
    // Each step has to be visible. Otherwise a renderer that went on showing its earlier picture
    // could pass the comparison with VTK for a change that alters nothing on screen.
    EXPECT_NE(shown, last) << step.what << ": the picture did not change";
    last = shown;
  }
}

}  // namespace
