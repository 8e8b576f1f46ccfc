// The calibrated sensors drawn as one cloud: after redraws with new clouds, poses, point counts and colours, the
// view draws what the fused cloud added afresh to a view draws. Renders off screen (needs a display: xvfb-run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <QDir>
#include <QImage>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkCamera.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include "components/view/view_utility.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/page/fused_cloud_display.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using calib_test::Cloud;
using calib_test::gridCloud;
using calib_test::pose;
using solvane::modules::PCL_PointXYZIR;

namespace {

// Sends a series of clouds, poses and colours through one FusedCloudDisplay in one view and
// compares each picture, pixel for pixel, with a new view that had the same fused cloud added
// once. Scene holds the input: the clouds by MAC, the world poses and the generator that supplies
// both the parts for the display and the fused cloud for the reference. View fixes the camera and
// window setup, so the two pictures are comparable. The display is kept between steps, so each
// step tests the change from the one before.
QString mac(int i) { return QStringLiteral("00:11:22:33:44:%1").arg(i, 2, 10, QLatin1Char('0')); }

// Pictures go below the build directory when the environment names it, else below the temporary
// one. mkpath also succeeds when the folder exists.
QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

// A view of its own, drawn off screen, looking down on the sensors.
struct View {
  vtkSmartPointer<vtkRenderWindow> window = vtkSmartPointer<vtkRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  std::unique_ptr<pcl::visualization::PCLVisualizer> viewer;
  View() {
    // Set before the viewer takes over the window; the last constructor argument then keeps it
    // from creating an interactor.
    window->SetOffScreenRendering(1);
    viewer = std::make_unique<pcl::visualization::PCLVisualizer>(renderer, window, "", false);
    // A frame rate text would differ between renders and break the exact comparison.
    viewer->setShowFPS(false);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->SetPosition(1, 1, 12);
    camera->SetFocalPoint(1, 1, 0);
    // The camera looks straight down the z axis, so the up direction has to lie in the x/y plane.
    camera->SetViewUp(0, 1, 0);
    renderer->ResetCameraClippingRange();
  }
  QImage picture() { return utility::grabRenderWindow(window); }
  // Gives the data the mapper draws at present, or null when the view has no cloud of that name.
  vtkPolyData* polyData(const std::string& id) {
    auto it = viewer->getCloudActorMap()->find(id);
    return it == viewer->getCloudActorMap()->end()
               ? nullptr
               : vtkPolyData::SafeDownCast(it->second.actor->GetMapper()->GetInput());
  }
};

struct Scene {
  // The generator takes the manager's address and the shared table, so both must be declared
  // before it: members are built in this order and destroyed in reverse.
  WorldTransformationManager world;
  QSharedPointer<FusedCloudGenerator::CloudTable> clouds = QSharedPointer<FusedCloudGenerator::CloudTable>::create();
  FusedCloudGenerator gen{SensorList(), &world, clouds, {}};
};

// The fused cloud drawn the plain way: added afresh in the given colour.
QImage plainPicture(const FusedCloudGenerator::CloudConstPtr& fused, const QColor& colour) {
  View view;
  pcl::visualization::PointCloudColorHandlerCustom<PCL_PointXYZIR> handler(fused, colour.red(), colour.green(),
                                                                           colour.blue());
  view.viewer->addPointCloud<PCL_PointXYZIR>(fused, handler, "plain");
  // The size must equal the 2 passed to display.show, or the pictures differ.
  view.viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, 2, "plain");
  return view.picture();
}

}  // namespace

TEST(FusedCloudDisplay, RedrawsDrawWhatTheFusedCloudDraws) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
  Scene s;
  View view;
  FusedCloudDisplay display;
  EXPECT_FALSE(display.shown());
  EXPECT_FALSE(display.cloud());

  auto withHole = gridCloud(30, 20, 0.0f, 0.1f);  // not dense: its non-finite points are not drawn
  withHole->is_dense = false;
  // Blanks x of 40 of the 600 points, at indices 0, 7, 14 and so on up to 273.
  for (int i = 0; i < 40; ++i) withHole->points[std::size_t(i * 7)].x = std::numeric_limits<float>::quiet_NaN();
  // The points handed in go from 1600 to 1600, then to 700 and 3000, which covers an equal, a
  // smaller and a larger count after the first drawing.
  struct Step {
    const char* what;
    std::shared_ptr<Cloud> a, b;
    solvane::Pose poseB;
    QColor colour;
  } steps[] = {
      {"first: a new actor", gridCloud(40, 30, 0.0f, 0.05f), gridCloud(20, 20, 0.0f, 0.1f),
       pose(1.0f, 0.5f, 0, 30, 0, 0), QColor(Qt::white)},
      {"new clouds and pose, same count", gridCloud(40, 30, 0.5f, 0.05f), gridCloud(20, 20, 0.0f, 0.1f),
       pose(-1.0f, 1.5f, 0, -45, 0, 0), QColor(Qt::white)},
      {"fewer points, other colour", gridCloud(10, 30, 0.0f, 0.05f), gridCloud(20, 20, 0.0f, 0.1f),
       pose(0.5f, 0.5f, 0, 10, 0, 0), QColor(255, 69, 0)},
      {"more points, some not finite", gridCloud(60, 40, 0.0f, 0.05f), withHole, pose(2.0f, 0, 0, 90, 0, 0),
       QColor(100, 149, 237)},
  };
  s.gen.addSensor(mac(0));
  s.gen.addSensor(mac(1));
  // The first sensor stays at the origin; only the second one gets a new pose in each step.
  s.world.updateCloudToWorldPose(mac(0), pose(0, 0, 0, 0, 0, 0));
  for (const Step& step : steps) {
    // The generator shares this table, so it sees the new clouds without being told.
    s.clouds->insert(mac(0), step.a);
    s.clouds->insert(mac(1), step.b);
    s.world.updateCloudToWorldPose(mac(1), step.poseB);
    display.show(*view.viewer, "FUSECLOUDNAME", s.gen.getWorldParts(nullptr), step.colour, 2);

    FusedCloudGenerator::CloudPtr fused;
    s.gen.getFusedCloudInWorld(fused, nullptr);
    ASSERT_TRUE(display.cloud());
    EXPECT_EQ(display.cloud()->size(), fused->size()) << step.what;
    EXPECT_FALSE(display.empty()) << step.what;
    vtkPolyData* poly = view.polyData("FUSECLOUDNAME");
    ASSERT_TRUE(poly) << step.what;
    // Each point needs exactly one vertex cell. Too few would leave points undrawn, and cells kept
    // from a larger cloud, say 1600 after a drop to 700, would refer to points that are gone.
    EXPECT_EQ(poly->GetVerts()->GetNumberOfCells(), poly->GetNumberOfPoints()) << step.what;

    const QImage ours = view.picture(), plain = plainPicture(fused, step.colour);
    ASSERT_FALSE(ours.isNull());
    EXPECT_TRUE(ours == plain) << step.what;
    // The loop variable is a reference, so its address identifies the last step, whose two
    // pictures are kept for viewing.
    if (&step == &steps[3]) {
      ours.save(artefact("fused_cloud_redrawn.png"));
      plain.save(artefact("fused_cloud_plain.png"));
    }
  }

  // No clouds: shown and empty, which the page redraws on.
  s.clouds->insert(mac(0), std::make_shared<Cloud>());
  s.clouds->insert(mac(1), std::make_shared<Cloud>());
  // Empty clouds must not remove the actor: the lookup below still finds its data, now with no
  // points.
  display.show(*view.viewer, "FUSECLOUDNAME", s.gen.getWorldParts(nullptr), QColor(Qt::white), 2);
  EXPECT_TRUE(display.empty());
  EXPECT_EQ(view.polyData("FUSECLOUDNAME")->GetNumberOfPoints(), 0);
}
