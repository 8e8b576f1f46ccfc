// The 3-D view frame under a real display (Xvfb): clouds of the fake sensor's room drawn and visible,
// per-sensor cameras, the single subscription across picks, hides and shows, the settings file, the
// grid, and area picking with the interactor style.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCoordinate.h>
#include <vtkDataSetMapper.h>
#include <vtkFloatArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRectilinearGrid.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkUnsignedCharArray.h>

#include "QVTKOpenGLNativeWidget.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/tests/view_test_util.h"
#include "components/view/visualize_frame.h"
#include "components/view/view_utility.h"
#include "components/view/visualize_frame_constants.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "data_recorder/raw_data_player.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/ring_color_mapper.h"
#include "tools/fake_sensor/scene.h"
#ifdef SCANORA_HAVE_FAKE_SENSOR
#include "tools/fake_sensor/fake_sensor.h"
#endif

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;

namespace {

bool haveDisplay() { return QGuiApplication::platformName() == "xcb"; }

// One revolution of a 32-ring scanner at the origin of the fake sensor's room.
std::shared_ptr<const Cloud> roomCloud(unsigned azimuths = 1024) {
  auto cloud = std::make_shared<Cloud>();
  for (unsigned ring = 0; ring < 32; ++ring) {
    const double elevation = (-25.0 + 40.0 * ring / 31.0) * M_PI / 180.0;
    for (unsigned a = 0; a < azimuths; ++a) {
      const double azimuth = 2 * M_PI * a / azimuths;
      const std::array<double, 3> d{std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                    std::sin(elevation)};
      const auto hit = scanora::fake::Scene::pick(scanora::fake::Scene::cast(d, 0.0), 1);
      PCL_PointXYZIR p{};
      p.x = float(d[0] * hit.range);
      p.y = float(d[1] * hit.range);
      p.z = float(d[2] * hit.range);
      p.data[3] = 1;
      p.intensity = hit.intensity;
      p.ring = std::uint16_t(ring);
      cloud->push_back(p);
    }
  }
  return cloud;
}

QSettings* settingsFile() {
  return new QSettings(QSettings::IniFormat, QSettings::UserScope, VISUALIZER_FRAME_SETTINGS_FILE, QString());
}

void clearSettings() {
  std::unique_ptr<QSettings> s(settingsFile());
  s->clear();
  s->sync();
}

vtkRenderer* rendererOf(VisualizeFrame& frame) {
  auto* widget = frame.findChild<QVTKOpenGLNativeWidget*>("visualizer_frame");
  return widget->renderWindow()->GetRenderers()->GetFirstRenderer();
}

QPoint toDisplay(vtkRenderer* renderer, double x, double y, double z, int imageHeight) {
  auto c = vtkSmartPointer<vtkCoordinate>::New();
  c->SetCoordinateSystemToWorld();
  c->SetValue(x, y, z);
  const int* d = c->GetComputedDisplayValue(renderer);
  return QPoint(d[0], imageHeight - 1 - d[1]);
}

bool near(const QImage& image, QPoint p, QRgb background, int radius = 3) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint q = p + QPoint(dx, dy);
      if (image.rect().contains(q) && image.pixel(q) != background) return true;
    }
  return false;
}

constexpr QRgb kBackground = qRgb(0x04, 0x15, 0x1c);
// Points on the walls of the fake sensor's room.
constexpr double kWalls[][3] = {{10, 0, 0}, {-10, 0, 0}, {0, 8, 0}, {0, -8, 0}, {10, 5, 1}, {-10, -5, 1}};

// Every wall point lies in the picture and is drawn.
bool wallsDrawn(VisualizeFrame& frame, const QImage& image) {
  vtkRenderer* renderer = rendererOf(frame);
  for (const auto& w : kWalls) {
    const QPoint p = toDisplay(renderer, w[0], w[1], w[2], image.height());
    if (!image.rect().contains(p) || !near(image, p, kBackground)) return false;
  }
  return true;
}

// The fake sensor's room seen from above on the dark background: its walls drawn, nothing beyond them.
void expectRoomVisible(VisualizeFrame& frame, const QImage& image) {
  const QRgb background = kBackground;
  EXPECT_EQ(image.pixel(2, 2), background);
  vtkRenderer* renderer = rendererOf(frame);
  for (const auto& w : kWalls) {
    const QPoint p = toDisplay(renderer, w[0], w[1], w[2], image.height());
    ASSERT_TRUE(image.rect().contains(p)) << w[0] << "," << w[1];
    EXPECT_TRUE(near(image, p, background)) << "no wall at " << w[0] << "," << w[1];
  }
  // Outside the room, between grid lines, nothing is drawn.
  const QPoint outside = toDisplay(renderer, 12.5, 2.5, 0, image.height());
  if (image.rect().contains(outside)) {
    EXPECT_FALSE(near(image, outside, background, 1));
  }
}

QString pngPath(const char* name) {
  return QDir(qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath())).filePath(QString("tests/") + name);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    clearSettings();
    auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
    dialog->setGridSize(5);
    dialog->setGridAreaWidth(200);
    player = std::make_shared<solvane::data_recorder::RawDataPlayer>();
    model = std::make_shared<PlaybackModel>(player);
  }

  void TearDown() override {
    frame.reset();
    sensors.clear();
  }

  QSharedPointer<Sensor> makeSensor(const QString& mac, const QString& name,
                                    SensorTypes::EModel m = SensorTypes::FJORD, const QString& ip = "127.0.0.1") {
    QString id = mac;
    QSharedPointer<Sensor> s(new Sensor(id, &network, m, 0, name, true, false, ip, ""));
    sensors.insert(mac, s);
    return s;
  }

  void makeFrame() {
    frame = std::make_unique<VisualizeFrame>(model, nullptr, true);
    frame->initializeVisualizer();
    frame->resize(900, 700);
  }

  void showFrame() {
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }

  // Hands a cloud to the sensor as its client thread would, and waits until the frame holds it.
  void deliver(const QSharedPointer<Sensor>& s, std::shared_ptr<const Cloud> cloud) {
    s->dataReceivedFromClient(cloud);
    ASSERT_TRUE(view_test::waitUntil([&] { return frame->hasCloud(s->getMac()); }));
  }

  bool subscribed(const QSharedPointer<Sensor>& s) const { return s->alreadySubscribedToPclUpdates(frame.get()); }

  QNetworkAccessManager network;
  std::shared_ptr<solvane::data_recorder::RawDataPlayer> player;
  std::shared_ptr<PlaybackModel> model;
  SensorList sensors;
  std::unique_ptr<VisualizeFrame> frame;
};

TEST_F(FrameTest, RoomOfTheFakeSensorIsDrawn) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "room");
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  // Shown with a selection and nothing picked: the first button's sensor is subscribed ...
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  EXPECT_TRUE(frame->getCurrentSensorId().isEmpty());
  // ... and its first cloud picks it.
  deliver(a, roomCloud());
  EXPECT_EQ(frame->getCurrentSensorId(), a->getMac());
  EXPECT_TRUE(frame->getSensorButton(a->getMac())->isChecked());
  EXPECT_TRUE(frame->isCloudVisible(a->getMac()));

  const QImage image = frame->grabView();
  ASSERT_FALSE(image.isNull());
  const QString png = pngPath("view3d_room.png");
  image.save(png);
  std::cout << "view saved to " << png.toStdString() << std::endl;

  expectRoomVisible(*frame, image);
  // Top view: looking down with x up the screen.
  double up[3];
  frame->activeCamera()->GetViewUp(up);
  EXPECT_NEAR(up[0], 1.0, 1e-6);
}

#ifdef SCANORA_HAVE_FAKE_SENSOR
TEST_F(FrameTest, LiveCloudsOfTheFakeSensorAreDrawn) {
  scanora::fake::FakeSensorOptions o;
  o.address = "127.0.0.61";
  o.dataPort = 4141;
  o.httpPort = 7780;
  o.model = "Fjord";
  o.rate = 10;
  scanora::fake::FakeSensor fake(o);
  fake.start();
  auto s = makeSensor(QString::fromStdString(o.mac), "live", SensorTypes::FJORD, "127.0.0.61");
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  s->startConnect();
  ASSERT_TRUE(view_test::waitUntil([&] { return frame->getCurrentSensorId() == s->getMac(); }, 20000));
  // The view frames the first cloud, which can be part of a revolution: the newest cloud is framed from
  // above as the top-view button does, until a whole room is drawn.
  QImage image;
  EXPECT_TRUE(view_test::waitUntil([&] {
    frame->topView();
    image = frame->grabView();
    return wallsDrawn(*frame, image);
  }, 30000));
  image.save(pngPath("view3d_live.png"));
  expectRoomVisible(*frame, image);
  s->doDisconnect(false);
}
#endif

TEST_F(FrameTest, EverySensorKeepsItsCameraAndOneSubscription) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "a");
  auto b = makeSensor("00:1B:C5:0A:00:02", "b");
  makeFrame();
  QList<VisualizeFrame::SensorCameraList> broadcasts;
  QObject::connect(frame.get(), &VisualizeFrame::sensorViewsUpdated,
                   [&](VisualizeFrame::SensorCameraList l) { broadcasts << l; });
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, roomCloud(256));
  ASSERT_EQ(frame->getCurrentSensorId(), a->getMac());

  // Turn A's camera away from its top view.
  vtkCamera* cameraA = frame->getSensorCameras().value(a->getMac());
  ASSERT_EQ(frame->activeCamera(), cameraA);
  cameraA->Azimuth(40);
  cameraA->Elevation(25);
  double positionA[3];
  cameraA->GetPosition(positionA);

  frame->getSensorButton(b->getMac())->click();
  EXPECT_EQ(frame->getCurrentSensorId(), b->getMac());
  EXPECT_FALSE(frame->isCloudVisible(a->getMac()));
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(b); }));
  EXPECT_FALSE(subscribed(a));
  EXPECT_EQ(frame->getSubscribedSensor(), b);
  vtkCamera* cameraB = frame->getSensorCameras().value(b->getMac());
  ASSERT_NE(cameraB, nullptr);
  EXPECT_NE(cameraB, cameraA);
  EXPECT_EQ(frame->activeCamera(), cameraB);
  deliver(b, roomCloud(128));
  EXPECT_TRUE(frame->isCloudVisible(b->getMac()));

  frame->getSensorButton(a->getMac())->click();
  EXPECT_EQ(frame->activeCamera(), cameraA);
  double back[3];
  frame->activeCamera()->GetPosition(back);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(back[i], positionA[i]);
  EXPECT_TRUE(frame->isCloudVisible(a->getMac()));
  EXPECT_FALSE(frame->isCloudVisible(b->getMac()));
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a) && !subscribed(b); }));

  // Receivers get copies, never the live cameras, and the initial camera is among them.
  ASSERT_FALSE(broadcasts.isEmpty());
  const auto last = broadcasts.back();
  EXPECT_TRUE(last.contains(VisualizeFrame::getInitialCameraName()));
  EXPECT_TRUE(last.contains(b->getMac()));
  EXPECT_NE(last.value(a->getMac()).Get(), cameraA);

  // Orthographic off reaches every stored camera.
  frame->orthographicView(false);
  for (const auto& camera : frame->getSensorCameras()) EXPECT_FALSE(camera->GetParallelProjection());

  // A sensor that leaves the selection takes its cloud, button and subscription along; its camera stays. The
  // sensor left is shown in its place, with its last cloud.
  SensorList onlyB;
  onlyB.insert(b->getMac(), b);
  frame->selectedSensorsChanged(onlyB);
  EXPECT_FALSE(frame->hasCloud(a->getMac()));
  EXPECT_EQ(frame->getSensorButton(a->getMac()), nullptr);
  EXPECT_TRUE(frame->getSensorCameras().contains(a->getMac()));
  EXPECT_FALSE(subscribed(a));
  EXPECT_EQ(frame->getCurrentSensorId(), b->getMac());
  EXPECT_TRUE(frame->getSensorButton(b->getMac())->isChecked());
  EXPECT_TRUE(frame->isCloudVisible(b->getMac()));
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(b); }));
  EXPECT_EQ(frame->getSubscribedSensor(), b);
}

// Sensors handed to a view already on screen (a replay that starts, the live selection back after a replay): with
// none shown, the first one is, from its first cloud on, without a click. One sensor at a time; a sensor the user
// unchecked stays unchecked while the selection stays the same.
TEST_F(FrameTest, VisibleViewShowsTheFirstSensorHandedToIt) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "replayed a");
  auto b = makeSensor("00:1B:C5:0A:00:02", "replayed b");
  makeFrame();
  showFrame();
  frame->selectedSensorsChanged(sensors);
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  EXPECT_FALSE(subscribed(b));
  EXPECT_TRUE(frame->getCurrentSensorId().isEmpty());
  deliver(a, roomCloud(256));
  EXPECT_EQ(frame->getCurrentSensorId(), a->getMac());
  EXPECT_TRUE(frame->getSensorButton(a->getMac())->isChecked());
  EXPECT_FALSE(frame->getSensorButton(b->getMac())->isChecked());
  EXPECT_TRUE(frame->isCloudVisible(a->getMac()));
  frame->grab().save(pngPath("view3d_first_sensor_shown.png"));

  // The user picks another by its button.
  frame->getSensorButton(b->getMac())->click();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(b) && !subscribed(a); }));
  EXPECT_FALSE(frame->getSensorButton(a->getMac())->isChecked());

  // Unchecked by the user: nothing is shown, also when the same selection comes again (a renamed sensor).
  frame->getSensorButton(b->getMac())->click();
  ASSERT_TRUE(view_test::waitUntil([&] { return !subscribed(b); }));
  frame->selectedSensorsChanged(sensors);
  QApplication::processEvents();
  EXPECT_TRUE(frame->getCurrentSensorId().isEmpty());
  EXPECT_FALSE(subscribed(a) || subscribed(b));

  // The replay's sensors go, the live one comes back: it is shown from its first cloud on.
  frame->selectedSensorsChanged(SensorList());
  EXPECT_EQ(frame->getSubscribedSensor(), nullptr);
  auto live = makeSensor("00:1B:C5:0A:00:03", "live");
  SensorList onlyLive;
  onlyLive.insert(live->getMac(), live);
  frame->selectedSensorsChanged(onlyLive);
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(live); }));
  EXPECT_FALSE(subscribed(a) || subscribed(b));
  deliver(live, roomCloud(256));
  EXPECT_EQ(frame->getCurrentSensorId(), live->getMac());
  expectRoomVisible(*frame, frame->grabView());
}

TEST_F(FrameTest, HideAndShowDropAndRestoreTheSubscription) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "a");
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, roomCloud(128));

  frame->hide();
  EXPECT_FALSE(subscribed(a));
  frame->show();
  EXPECT_TRUE(subscribed(a));
  EXPECT_EQ(frame->getCurrentSensorId(), a->getMac());

  // Unchecking hides at once and drops the subscription a little later.
  QPushButton* button = frame->getSensorButton(a->getMac());
  button->click();
  EXPECT_FALSE(button->isChecked());
  EXPECT_TRUE(frame->getCurrentSensorId().isEmpty());
  EXPECT_FALSE(frame->isCloudVisible(a->getMac()));
  EXPECT_TRUE(view_test::waitUntil([&] { return !subscribed(a); }));
}

TEST_F(FrameTest, QuickUncheckAndRecheckKeepsTheSubscription) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "a");
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, roomCloud(128));

  QPushButton* button = frame->getSensorButton(a->getMac());
  button->click();
  button->click();
  EXPECT_TRUE(button->isChecked());
  // A timer started after the uncheck's delayed unsubscription, with a longer delay, runs after it.
  bool past = false;
  QTimer::singleShot(400, frame.get(), [&] { past = true; });
  ASSERT_TRUE(view_test::waitUntil([&] { return past; }));
  EXPECT_TRUE(subscribed(a));
  // And clouds still arrive.
  auto next = roomCloud(64);
  a->dataReceivedFromClient(next);
  EXPECT_TRUE(view_test::waitUntil([&] { return frame->isCloudVisible(a->getMac()); }));
}

TEST_F(FrameTest, ReturnChannelFollowsThePickedSensor) {
  auto fjord = makeSensor("00:1B:C5:0A:00:01", "fjord", SensorTypes::FJORD);
  auto vista = makeSensor("00:1B:C5:0A:00:02", "vista", SensorTypes::ORBIT_VISTA);
  makeFrame();
  QList<Channel> sent;
  QObject::connect(frame.get(), QOverload<Channel>::of(&VisualizeFrame::channelChanged),
                   [&](Channel c) { sent << c; });
  frame->selectedSensorsChanged(sensors);
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_EQ(sent.back(), CHANNEL_RING_BASED);  // every selected sensor gets the box's channel
  auto* box = frame->findChild<QComboBox*>("channel_comboBox");
  ASSERT_EQ(box->count(), 3);
  box->setCurrentIndex(2);
  EXPECT_EQ(sent.back(), CHANNEL_RETURN);

  frame->getSensorButton(vista->getMac())->click();
  EXPECT_EQ(box->count(), 2);  // withdrawn, and the selection moved off "Return"
  EXPECT_NE(sent.back(), CHANNEL_RETURN);
  frame->getSensorButton(fjord->getMac())->click();
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemData(2).toInt(), int(CHANNEL_RETURN));
}

// Controls with nothing to act on are disabled: the view and perspective buttons until a sensor's cloud is shown,
// the colour channel while no sensor is selected. Projection and settings stay usable on the bare grid.
TEST_F(FrameTest, SensorControlsAreDisabledWhileThereIsNothingToActOn) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "room");
  makeFrame();
  showFrame();
  auto* perspective = frame->findChild<QToolButton*>("perspective_button_");
  auto* orthographic = frame->findChild<QToolButton*>("orthographic_view_button_");
  auto* channel = frame->findChild<QComboBox*>("channel_comboBox");
  auto* settings = frame->findChild<QToolButton*>("global_settings_visualizer");
  ASSERT_TRUE(perspective && orthographic && channel && settings);
  QList<QToolButton*> unnamed;  // the one placed button without a name: it opens the standard views
  for (QToolButton* b : frame->findChildren<QToolButton*>())
    if (b->objectName().isEmpty() && b->isVisible()) unnamed << b;
  ASSERT_EQ(unnamed.size(), 1);
  QToolButton* views = unnamed.front();
  auto expectEnabled = [&](bool viewButtons, bool channelBox, const char* when) {
    EXPECT_EQ(views->isEnabled(), viewButtons) << when;
    EXPECT_EQ(perspective->isEnabled(), viewButtons) << when;
    EXPECT_EQ(channel->isEnabled(), channelBox) << when;
    EXPECT_TRUE(orthographic->isEnabled()) << when;
    EXPECT_TRUE(settings->isEnabled()) << when;
  };
  expectEnabled(false, false, "no sensor");
  frame->grab().save(pngPath("view3d_no_sensor_controls.png"));

  frame->selectedSensorsChanged(sensors);
  expectEnabled(false, true, "a sensor selected, none shown");
  frame->getSensorButton(a->getMac())->click();
  deliver(a, roomCloud(256));
  expectEnabled(true, true, "a sensor shown");
  frame->getSensorButton(a->getMac())->click();
  expectEnabled(false, true, "its cloud hidden again");
  frame->selectedSensorsChanged(SensorList());
  expectEnabled(false, false, "the sensor gone");
}

// Every ring's colour stands out from the view's background in both themes (the outer rings of a room are drawn
// in the table's middle hues, the lightest ones). Each ring is a patch of its own, measured on a grab of the view.
TEST_F(FrameTest, EveryRingStandsOutInBothThemes) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "rings", SensorTypes::FJORD);
  const int rings = Sensor::getModelNumberOfRings(SensorTypes::FJORD);
  ASSERT_GT(rings, 8);
  auto cloud = std::make_shared<Cloud>();
  auto centre = [](int ring) { return std::array<double, 2>{double(ring / 8) * 4.0 - 6.0, double(ring % 8) * 4.0 - 14.0}; };
  for (int ring = 0; ring < rings; ++ring)
    for (int i = 0; i < 11; ++i)
      for (int j = 0; j < 11; ++j) {
        PCL_PointXYZIR p{};
        p.x = float(centre(ring)[0] + 0.05 * (i - 5));
        p.y = float(centre(ring)[1] + 0.05 * (j - 5));
        p.z = 0.5f;
        p.data[3] = 1;
        p.ring = std::uint16_t(ring);
        cloud->push_back(p);
      }
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, cloud);
  ASSERT_EQ(frame->getCurrentSensorId(), a->getMac());
  frame->pointSizeChanged(8);
  auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  auto* daylightSwitch = dialog->findChild<QToolButton*>("daylight_switch");
  ASSERT_NE(daylightSwitch, nullptr);
  for (bool daylight : {false, true}) {
    if (dialog->isDayLightModeOn() != daylight) daylightSwitch->click();
    frame->updateUI(daylight);
    a->dataReceivedFromClient(cloud);  // coloured with the theme's table
    QApplication::processEvents();
    const QImage image = frame->grabView();
    ASSERT_FALSE(image.isNull());
    image.save(pngPath(daylight ? "view3d_rings_day_light.png" : "view3d_rings_dark.png"));
    const QColor background = image.pixelColor(2, 2);
    EXPECT_EQ(background.name().mid(1), daylight ? frame->getDaylightBackgroundColor() : frame->getBackgroundColor());
    for (int ring = 0; ring < rings; ++ring) {
      const QPoint p = toDisplay(rendererOf(*frame), centre(ring)[0], centre(ring)[1], 0.5, image.height());
      ASSERT_TRUE(image.rect().contains(p)) << ring;
      EXPECT_GE(view_test::contrastRatio(image.pixelColor(p), background), 3.0)
          << (daylight ? "day-light" : "dark") << " ring " << ring << " " << image.pixelColor(p).name().toStdString();
    }
  }
  daylightSwitch->click();
}

// Each new cloud of the shown sensor draws as that cloud does as the first one of a view of its own, under the same
// camera: a smaller cloud with points left out (NaN), a larger one, the intensity channel in between, and back.
TEST_F(FrameTest, EachNewCloudDrawsAsTheFirstCloudOfAFreshView) {
  const QString mac = "00:1B:C5:0A:00:01";
  auto a = makeSensor(mac, "refilled");
  makeFrame();
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, roomCloud());
  auto holes = std::make_shared<Cloud>(*roomCloud(512));
  for (std::size_t i = 0; i < holes->size(); i += 5) (*holes)[i].x = std::numeric_limits<float>::quiet_NaN();
  holes->is_dense = false;
  const struct {
    std::shared_ptr<const Cloud> cloud;
    Channel channel;
  } steps[] = {{holes, CHANNEL_RING_BASED}, {roomCloud(2048), CHANNEL_RING_BASED}, {holes, CHANNEL_INTENSITY},
               {roomCloud(), CHANNEL_INTENSITY}, {roomCloud(), CHANNEL_RING_BASED}};
  int step = 0;
  for (const auto& s : steps) {
    VisualizeFrame fresh(model, nullptr, true);
    fresh.initializeVisualizer();
    fresh.resize(frame->size());
    fresh.selectedSensorsChanged(sensors);  // hands its channel box's choice to the sensor
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    a->setChannel(s.channel);
    frame->updatePointCloud(s.cloud, mac);
    const QImage refilled = frame->grabView();
    fresh.updatePointCloud(s.cloud, mac);
    ASSERT_EQ(fresh.getCurrentSensorId(), mac);
    fresh.activeCamera()->DeepCopy(frame->activeCamera());
    const QImage first = fresh.grabView();
    ASSERT_EQ(refilled.size(), first.size()) << "step " << step;
    EXPECT_TRUE(refilled == first) << "step " << step;
    if (refilled != first) {
      refilled.save(pngPath("view3d_refilled.png"));
      first.save(pngPath("view3d_first.png"));
    }
    ++step;
  }
}

TEST_F(FrameTest, GridCellCounts) {
  auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  makeFrame();
  EXPECT_EQ(frame->getGridCellCount(), 40);
  EXPECT_EQ(frame->getGridCellSize(), 5u);
  frame.reset();

  dialog->setGridSize(3);
  makeFrame();
  EXPECT_EQ(frame->getGridCellCount(), 66);  // (200 / 3 + 1) rounded down to even
  EXPECT_EQ(frame->getGridCellSize(), 3u);
  dialog->setGridSize(4);  // the dialog tells the frame
  EXPECT_EQ(frame->getGridCellCount(), 50);
  EXPECT_EQ(frame->getGridCellSize(), 4u);
  frame->gridAreaSizeChanged(100);  // 25 cells requested, built with 26
  EXPECT_EQ(frame->getGridCellCount(), 26);
  EXPECT_EQ(frame->getPointSize(), 1);
}

TEST_F(FrameTest, FirstStartWritesDefaults) {
  auto a = makeSensor("00:1B:C5:0A:00:01", "a", SensorTypes::FJORD);
  makeFrame();
  EXPECT_EQ(frame->getBackgroundColor(), "04151c");
  EXPECT_EQ(frame->getDaylightBackgroundColor(), "c0dedd");
  EXPECT_EQ(frame->getSensorRange(), 50u);
  frame->selectedSensorsChanged(sensors);
  showFrame();
  ASSERT_TRUE(view_test::waitUntil([&] { return subscribed(a); }));
  deliver(a, roomCloud(64));
  const auto table = frame->getColorMap(SensorTypes::FJORD);
  const int rings = Sensor::getModelNumberOfRings(SensorTypes::FJORD);
  EXPECT_EQ(int(table.size()), rings);
  frame.reset();

  std::unique_ptr<QSettings> s(settingsFile());
  EXPECT_EQ(s->value("visualization_colors/background_color").toString(), "04151c");
  EXPECT_EQ(s->value("visualization_colors/daylight_background_color").toString(), "c0dedd");
  EXPECT_EQ(s->value("sensor_range/Fjord").toUInt(), 50u);
  const QString group = Sensor::getModelName(SensorTypes::FJORD) + "_ring_colors";
  for (int i = 0; i < rings; ++i) {
    const auto rgb = table.at(i);
    EXPECT_EQ(s->value(QString("%1/ring_%2").arg(group).arg(i)).toString(), QColor(rgb[0], rgb[1], rgb[2]).name());
  }
}

TEST_F(FrameTest, SettingsFileRoundTripsColours) {
  const SensorTypes::EModel m = SensorTypes::FJORD;
  const int rings = Sensor::getModelNumberOfRings(m);
  ASSERT_GT(rings, 2);
  const QString name = Sensor::getModelName(m);
  {
    std::unique_ptr<QSettings> s(settingsFile());
    s->setValue("visualization_colors/background_color", "000000");
    s->setValue("visualization_colors/daylight_background_color", "ffeedd");
    s->setValue("sensor_range/Fjord", 120);
    s->setValue("grid_dimension/other_key", "kept");
    for (int i = 0; i < rings; ++i) {
      const QString text = i == 0 ? "red" : i == 1 ? "#0f0" : QColor(i, 2 * i % 256, 200).name().toUpper();
      s->setValue(QString("%1_ring_colors/ring_%2").arg(name).arg(i), text);
    }
  }
  makeFrame();
  EXPECT_EQ(frame->getBackgroundColor(), "000000");
  EXPECT_EQ(frame->getDaylightBackgroundColor(), "ffeedd");
  EXPECT_EQ(frame->getSensorRange(), 120u);
  const auto table = frame->getColorMap(m);
  ASSERT_EQ(int(table.size()), rings);
  EXPECT_EQ(table.at(0), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(table.at(1), (std::array<std::uint8_t, 3>{0, 255, 0}));
  EXPECT_EQ(table.at(2), (std::array<std::uint8_t, 3>{2, 4, 200}));
  frame.reset();

  std::unique_ptr<QSettings> s(settingsFile());
  EXPECT_EQ(s->value("visualization_colors/background_color").toString(), "000000");
  EXPECT_EQ(s->value("sensor_range/Fjord").toUInt(), 120u);
  EXPECT_EQ(s->value("grid_dimension/other_key").toString(), "kept");
  EXPECT_EQ(s->value(QString("%1_ring_colors/ring_0").arg(name)).toString(), "#ff0000");
  EXPECT_EQ(s->value(QString("%1_ring_colors/ring_1").arg(name)).toString(), "#00ff00");
  EXPECT_EQ(s->value(QString("%1_ring_colors/ring_2").arg(name)).toString(), "#0204c8");
}

TEST_F(FrameTest, PartialRingTableIsCompletedFromTheDefaults) {
  const SensorTypes::EModel m = SensorTypes::FJORD;
  const int rings = Sensor::getModelNumberOfRings(m);
  const QString name = Sensor::getModelName(m);
  {
    std::unique_ptr<QSettings> s(settingsFile());
    s->setValue(QString("%1_ring_colors/ring_0").arg(name), "#123456");
    s->setValue(QString("%1_ring_colors/ring_1").arg(name), "not a colour");
  }
  makeFrame();
  const auto table = frame->getColorMap(m);
  const auto defaults = solvane::modules::RingColorMapper::getDefaultColorMap();
  const int step = int(defaults.size()) / rings;
  ASSERT_EQ(int(table.size()), rings);
  for (int i = 0; i < rings; ++i) EXPECT_EQ(table.at(i), defaults.at(i * step)) << i;
}

TEST_F(FrameTest, BadBackgroundColourFallsBackToTheDefault) {
  struct Case {
    const char* dark;
    const char* daylight;
  };
  for (const Case& c : {Case{"#04151c", "zzzzzz"}, Case{"", "12345"}}) {
    {
      std::unique_ptr<QSettings> s(settingsFile());
      s->setValue("visualization_colors/background_color", c.dark);
      s->setValue("visualization_colors/daylight_background_color", c.daylight);
    }
    LogCapture capture;
    makeFrame();  // must not throw
    EXPECT_EQ(frame->getBackgroundColor(), constants::DEFAULT_BACKGROUND_COLOR) << c.dark;
    EXPECT_EQ(frame->getDaylightBackgroundColor(), constants::DEFAULT_DAYLIGHT_BACKGROUND_COLOR) << c.daylight;
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "Invalid colour"));
    frame->updateUI(true);
    frame->updateUI(false);
    frame.reset();
  }
}

// ---------------------------------------------------------------- axes and grid

// Pictures of single props in a view of the given camera, and how many of their drawn pixels two pictures differ in.
class PropPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    widget.setRenderWindow(window);
    window->AddRenderer(renderer);
    widget.resize(320, 320);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  }
  QImage picture(vtkProp* prop, const std::array<double, 3>& from, const std::array<double, 3>& to) {
    renderer->RemoveAllViewProps();
    renderer->AddActor(prop);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->SetFocalPoint(to.data());
    camera->SetPosition(from.data());
    camera->SetViewUp(0, 0, 1);
    renderer->ResetCameraClippingRange();
    return utility::grabRenderWindow(window);
  }
  struct Difference {
    int drawn = 0, differing = 0;
  };
  static Difference compare(const QImage& expected, const QImage& actual) {
    Difference d;
    EXPECT_EQ(expected.size(), actual.size());
    for (int y = 0; y < std::min(expected.height(), actual.height()); ++y)
      for (int x = 0; x < std::min(expected.width(), actual.width()); ++x) {
        const QColor a = expected.pixelColor(x, y), b = actual.pixelColor(x, y);
        if (a != expected.pixelColor(0, 0)) ++d.drawn;
        if (std::abs(a.red() - b.red()) > 8 || std::abs(a.green() - b.green()) > 8 || std::abs(a.blue() - b.blue()) > 8)
          ++d.differing;
      }
    return d;
  }

  QVTKOpenGLNativeWidget widget;
  vtkNew<vtkGenericOpenGLRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
};

// The views' merged axes look like VTK's axes actor they are made of: same place, colours and shading, seen
// from an angle that shows all six parts.
TEST_F(PropPictures, AxesDrawAsVtksAxesActor) {
  auto vtkAxes = vtkSmartPointer<vtkAxesActor>::New();
  vtkAxes->SetShaftTypeToCylinder();
  vtkAxes->SetCylinderRadius(0.02);
  vtkAxes->AxisLabelsOff();
  const std::array<double, 3> from{2.5, 1.5, 2.0}, to{0.4, 0.4, 0.4};
  const QImage merged = picture(utility::getAxesActor(), from, to);
  const Difference d = compare(picture(vtkAxes, from, to), merged);
  EXPECT_GT(d.drawn, 2000);
  EXPECT_LT(d.differing, d.drawn / 100) << d.differing << " of " << d.drawn << " pixels differ";
  std::map<int, int> hues;  // red, green and blue parts
  for (int y = 0; y < merged.height(); ++y)
    for (int x = 0; x < merged.width(); ++x)
      if (const QColor c = merged.pixelColor(x, y); c.saturation() > 200 && c.value() > 60) ++hues[(c.hue() + 60) / 120 % 3];
  EXPECT_GT(hues[0], 100);
  EXPECT_GT(hues[1], 100);
  EXPECT_GT(hues[2], 100);
}

// The ground grid draws as the wireframe of its cells, from above and from an angle.
TEST_F(PropPictures, GridDrawsAsTheWireframeOfItsCells) {
  const float width = 40, depth = 30;
  const int nx = 8, ny = 6;
  vtkNew<vtkFloatArray> xs, ys, zs;
  for (int i = 0; i <= nx; ++i) xs->InsertNextValue(i * width / nx - width / 2);
  for (int j = 0; j <= ny; ++j) ys->InsertNextValue(j * depth / ny - depth / 2);
  zs->InsertNextValue(0.0f);
  vtkNew<vtkRectilinearGrid> cells;
  cells->SetDimensions(nx + 1, ny + 1, 1);
  cells->SetXCoordinates(xs);
  cells->SetYCoordinates(ys);
  cells->SetZCoordinates(zs);
  vtkNew<vtkDataSetMapper> mapper;
  mapper->SetInputData(cells);
  vtkNew<vtkActor> wireframe;
  wireframe->SetMapper(mapper);
  wireframe->GetProperty()->SetRepresentationToWireframe();
  wireframe->GetProperty()->LightingOff();
  const auto grid = utility::getRGridActor(width, depth, nx, ny);
  wireframe->GetProperty()->SetColor(grid->GetProperty()->GetColor());
  renderer->SetBackground(1, 1, 1);
  for (const auto& from : {std::array<double, 3>{0.01, 0, 60}, std::array<double, 3>{-30, -40, 25}}) {
    const Difference d = compare(picture(wireframe, from, {0, 0, 0}), picture(grid, from, {0, 0, 0}));
    EXPECT_GT(d.drawn, 1000);
    EXPECT_LT(d.differing, d.drawn / 50) << d.differing << " of " << d.drawn << " pixels differ";
  }
}

// The views' renderer draws what VTK's own draws: points of many colours over the grid and the axes, a translucent
// square over part of them, which is still blended with what lies behind it, and a text over it all.
TEST_F(PropPictures, ViewRendererDrawsAsVtksRenderer) {
  vtkNew<vtkPoints> points;
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetNumberOfComponents(3);
  for (int i = -20; i <= 20; ++i)
    for (int j = -20; j <= 20; ++j) {
      points->InsertNextPoint(i * 0.5, j * 0.5, 0.3);
      const unsigned char c[3] = {static_cast<unsigned char>(i * 6 + 128), static_cast<unsigned char>(j * 6 + 128),
                                  200};
      colours->InsertNextTypedTuple(c);
    }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  cloud->SetVerts(utility::vertexCells(points->GetNumberOfPoints()));
  cloud->GetPointData()->SetScalars(colours);
  vtkNew<vtkPolyDataMapper> cloudMapper;
  cloudMapper->SetInputData(cloud);
  vtkNew<vtkActor> cloudActor;
  cloudActor->SetMapper(cloudMapper);
  cloudActor->GetProperty()->SetPointSize(3);
  vtkNew<vtkPlaneSource> square;
  square->SetOrigin(-4, -4, 1);
  square->SetPoint1(2, -4, 1);
  square->SetPoint2(-4, 2, 1);
  vtkNew<vtkPolyDataMapper> squareMapper;
  squareMapper->SetInputConnection(square->GetOutputPort());
  vtkNew<vtkActor> translucent;
  translucent->SetMapper(squareMapper);
  translucent->GetProperty()->SetColor(1, 1, 0);
  translucent->GetProperty()->SetOpacity(0.4);
  translucent->GetProperty()->LightingOff();
  const auto grid = utility::getRGridActor(40, 40, 8, 8);
  const auto axes = utility::getAxesActor();
  vtkNew<vtkTextActor> text;
  text->SetInput("12.5 m");
  text->GetTextProperty()->SetFontSize(28);
  text->SetDisplayPosition(20, 20);

  auto draw = [&](vtkRenderer* r) {
    window->GetRenderers()->RemoveAllItems();
    window->AddRenderer(r);
    for (vtkProp* prop : std::initializer_list<vtkProp*>{axes, grid, cloudActor, translucent}) r->AddActor(prop);
    r->AddActor2D(text);
    r->SetBackground(0.02, 0.08, 0.11);
    vtkCamera* camera = r->GetActiveCamera();
    camera->SetFocalPoint(0, 0, 0);
    camera->SetPosition(-6, -9, 14);
    camera->SetViewUp(0, 0, 1);
    r->ResetCameraClippingRange();
    return utility::grabRenderWindow(window);
  };
  const QImage vtks = draw(renderer);
  const QImage views = draw(utility::makeViewRenderer());
  views.save(pngPath("view3d_view_renderer.png"));
  ASSERT_EQ(vtks.size(), views.size());
  EXPECT_TRUE(vtks == views);
  // Where the square lies over the background, its yellow is mixed with the background.
  vtkRenderer* viewRenderer = window->GetRenderers()->GetFirstRenderer();
  auto c = vtkSmartPointer<vtkCoordinate>::New();
  c->SetCoordinateSystemToWorld();
  c->SetValue(-3.8, -3.8, 1);
  const int* d = c->GetComputedDisplayValue(viewRenderer);
  const QColor mixed = views.pixelColor(d[0], views.height() - 1 - d[1]);
  EXPECT_GT(mixed.red(), 60);
  EXPECT_LT(mixed.red(), 200) << mixed.name().toStdString();
  window->GetRenderers()->RemoveAllItems();
  window->AddRenderer(renderer);
}

// ---------------------------------------------------------------- interactor style

class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    widget.setRenderWindow(window);
    renderer = vtkSmartPointer<vtkRenderer>::New();
    window->AddRenderer(renderer);
    style = vtkSmartPointer<vtkScanoraInteractorStyle>::New();
    widget.interactor()->SetInteractorStyle(style);
    style->setRenderer(renderer);
    style->setRendererWindow(window);
    widget.resize(400, 400);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    window->Render();
  }

  void event(int x, int y) { widget.interactor()->SetEventInformation(x, y); }

  // A left drag from (x0, y0) to (x1, y1) in display coordinates.
  void drag(int x0, int y0, int x1, int y1) {
    event(x0, y0);
    style->OnLeftButtonDown();
    event(x1, y1);
    style->OnMouseMove();
    style->OnLeftButtonUp();
  }

  QVTKOpenGLNativeWidget widget;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window;
  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkScanoraInteractorStyle> style;
};

TEST_F(StyleTest, RubberBandSelectsExactlyThePointsInside) {
  // A 21 x 21 grid of points 1 m apart in the plane z = 0, seen from above; one NaN point in the middle.
  auto points = vtkSmartPointer<vtkPoints>::New();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int j = 0; j < 21; ++j)
    for (int i = 0; i < 21; ++i) points->InsertNextPoint(i - 10.0, j - 10.0, 0.0);
  const int nanIndex = 10 * 21 + 10;
  points->SetPoint(nanIndex, nan, nan, nan);
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  auto aim = [&] {
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetFocalPoint(0, 0, 0);
    camera->SetPosition(0, 0, 50);
    camera->SetViewUp(0, 1, 0);
    camera->SetParallelScale(12);
    renderer->ResetCameraClippingRange(-20, 20, -20, 20, -1, 1);
    window->Render();
  };
  aim();

  style->SetPoints(cloud);
  style->InitPicker();
  int selections = 0;
  QObject::connect(SensorTypes::getInstance(), &SensorTypes::notifyPointCloudSelection, [&] { ++selections; });

  auto display = [&](double x, double y) {
    auto c = vtkSmartPointer<vtkCoordinate>::New();
    c->SetCoordinateSystemToWorld();
    c->SetValue(x, y, 0);
    const double* d = c->GetComputedDoubleDisplayValue(renderer);
    return std::array<double, 2>{d[0], d[1]};
  };
  // Expected: the points whose display position lies inside the band.
  auto inside = [&](int x0, int y0, int x1, int y1) {
    std::set<int> result;
    for (int k = 0; k < 21 * 21; ++k) {
      if (k == nanIndex) continue;
      double p[3];
      points->GetPoint(k, p);
      const auto d = display(p[0], p[1]);
      if (d[0] > std::min(x0, x1) && d[0] < std::max(x0, x1) && d[1] > std::min(y0, y1) && d[1] < std::max(y0, y1))
        result.insert(k);
    }
    return result;
  };
  // Band corners halfway between grid points, so no point lies on an edge.
  auto band = [&](double wx0, double wy0, double wx1, double wy1) {
    const auto a = display(wx0, wy0), b = display(wx1, wy1);
    return std::array<int, 4>{int(std::lround(a[0])), int(std::lround(a[1])), int(std::lround(b[0])),
                              int(std::lround(b[1]))};
  };
  auto selected = [&] {
    const auto indices = style->getPointCloudIndices().indices;
    return std::set<int>(indices.begin(), indices.end());
  };

  // Outside selection mode a drag selects nothing.
  auto b1 = band(-2.5, -1.5, 3.5, 4.5);
  drag(b1[0], b1[1], b1[2], b1[3]);  // turns the camera instead
  EXPECT_TRUE(selected().empty());
  aim();

  style->startSelectingPointCloudArea(true, false);
  EXPECT_EQ(window->GetCurrentCursor(), VTK_CURSOR_CROSSHAIR);
  drag(b1[0], b1[1], b1[2], b1[3]);
  const auto first = inside(b1[0], b1[1], b1[2], b1[3]);
  EXPECT_EQ(first.size(), 6u * 6u - 1u);  // 6 x 6 points, the NaN one left out
  EXPECT_EQ(selected(), first);
  EXPECT_EQ(selections, 1);

  // Bands add up while the mode lasts (dragged right to left this time).
  auto b2 = band(5.5, -9.5, 8.5, -7.5);
  drag(b2[2], b2[3], b2[0], b2[1]);
  auto both = first;
  const auto second = inside(b2[0], b2[1], b2[2], b2[3]);
  EXPECT_EQ(second.size(), 3u * 2u);
  both.insert(second.begin(), second.end());
  EXPECT_EQ(selected(), both);

  // A fresh start forgets the earlier bands.
  style->startSelectingPointCloudArea(true, true);
  drag(b2[0], b2[1], b2[2], b2[3]);
  EXPECT_EQ(selected(), second);

  style->startSelectingPointCloudArea(false, false);
  EXPECT_EQ(window->GetCurrentCursor(), VTK_CURSOR_ARROW);
  EXPECT_TRUE(selected().empty());
}

TEST_F(StyleTest, LeftDragTurnsAboutTheVerticalAxisThroughTheFocalPoint) {
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->SetFocalPoint(3, 4, 0);
  camera->SetPosition(13, 4, 5);
  camera->SetViewUp(0, 0, 1);
  const int width = window->GetSize()[0];
  event(0, 100);
  style->OnLeftButtonDown();
  event(width, 100);
  style->OnMouseMove();
  style->OnLeftButtonUp();

  double focal[3], position[3], up[3], dir[3];
  camera->GetFocalPoint(focal);
  camera->GetPosition(position);
  EXPECT_NEAR(focal[0], 3, 1e-9);
  EXPECT_NEAR(focal[1], 4, 1e-9);
  const double turn = -20.0 * style->GetMotionFactor() * M_PI / 180.0;
  EXPECT_NEAR(position[0], 3 + 10 * std::cos(turn), 1e-6);
  EXPECT_NEAR(position[1], 4 + 10 * std::sin(turn), 1e-6);
  EXPECT_NEAR(position[2], 5, 1e-6);
  camera->GetViewUp(up);
  camera->GetDirectionOfProjection(dir);
  EXPECT_NEAR(up[0] * dir[0] + up[1] * dir[1] + up[2] * dir[2], 0.0, 1e-9);

  // With a key held the same drag pans: the focal point moves.
  style->OnKeyPress();
  event(0, 100);
  style->OnLeftButtonDown();
  event(40, 100);
  style->OnMouseMove();
  style->OnLeftButtonUp();
  style->OnKeyRelease();
  camera->GetFocalPoint(focal);
  EXPECT_GT(std::hypot(focal[0] - 3, focal[1] - 4), 1e-3);
}

}  // namespace
