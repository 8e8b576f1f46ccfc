// The calibration panel and the plug-in's resources, offscreen: step sizes, axis locks with the floor guard,
// the x/y bound from the settings file, pictures and sheets of both themes, and the sheet the plug-in loads.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>

#include <pcl/visualization/point_cloud_color_handlers.h>
#include <vtkDataArray.h>

#include "components/sensor/sensor.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/style_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"
#include "plugins/multi_lidar_calibrator/multi_lidar_calibrator.h"
#include "plugins/multi_lidar_calibrator/page/sensor_button.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/tests/modal_driver.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_manual_adjustment_widget.h"

namespace {

// Builds the calibration panel and the plug-in object directly and compares widget state, resource
// files and colour arrays with fixed expectations. The panel tests reach the controls through
// manualForm() and fire their signals themselves, so no mouse input is needed. The settings test
// writes the INI file with setOffsetRange first and builds a new panel for each value. The
// resource tests read sheets with readAll, which gives an empty string for a file that cannot be
// opened. The last test reads the colour handlers' arrays without drawing anything.
QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes to the file the panel names in SETTINGS_FILE. The value is a QVariant so that text can be
// stored as well as numbers, and sync() writes it out at once for the panel built next.
void setOffsetRange(const QVariant& value) {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, CalibrationWidget::SETTINGS_FILE, QString());
  s.setValue("calibration/calibration_xy_offset_range", value);
  s.sync();
}

}  // namespace

TEST(CalibrationPanel, XYBoundFromTheSettingsFile) {
  // Zero, negative and non-numeric settings fall back to 500, and values above 5000 are cut to
  // 5000. So 5001 gives 5000, while 1 and 5000 are kept as they are.
  const std::pair<QVariant, int> cases[] = {{QVariant(0), 500},    {QVariant(-3), 500},  {QVariant(5001), 5000},
                                            {QVariant(5000), 5000}, {QVariant(1), 1},     {QVariant("many"), 500}};
  for (const auto& c : cases) {
    setOffsetRange(c.first);
    CalibrationWidget panel;
    EXPECT_EQ(panel.getXYOffsetRange(), c.second) << c.first.toString().toStdString();
    // The bound is symmetric about zero: a setting of 1 lets x go up to 1 and y down to -1.
    EXPECT_DOUBLE_EQ(panel.manualForm()->x_value->maximum(), double(c.second));
    EXPECT_DOUBLE_EQ(panel.manualForm()->y_value->minimum(), -double(c.second));
  }
  {
    // The inner scope destroys this panel before the file is read back, so finding 42 afterwards
    // shows that neither building nor destroying a panel rewrites a valid setting.
    setOffsetRange(42);
    CalibrationWidget panel;
  }
  QSettings s(QSettings::IniFormat, QSettings::UserScope, CalibrationWidget::SETTINGS_FILE, QString());
  EXPECT_EQ(s.value("calibration/calibration_xy_offset_range").toInt(), 42);
}

// Sensor buttons beyond the first row of a bar are shown whole: the bar grows with its rows.
TEST(CalibrationPanel, EverySensorButtonOfABarIsShownWhole) {
  CalibrationWidget panel;
  panel.resize(330, 600);
  // isVisible() is true only when all parents are shown too, so the panel has to be shown before
  // the buttons are checked.
  panel.show();
  // As the page starts: no manual adjustment yet.
  panel.findChild<QWidget*>("manual_adjustment_container")->hide();
  AdaptiveSensorBar* bar = panel.getUncalibratedSensorBar();
  std::vector<SensorButton*> buttons;
  for (const char* name : {"Demo 1", "Demo 2", "Sensor1", "A longer sensor name"}) {
    buttons.push_back(new SensorButton(name, CONNECTED_UNCALIBRATED));
    bar->addSensorButton(buttons.back());
  }
  // Layout changes arrive as posted events, and a new bar height can cause another round of
  // layout. Several passes let the geometry settle before it is read.
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  panel.grab().save(QDir::tempPath() + "/calibration_panel_sensor_bar.png");
  for (SensorButton* b : buttons) {
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_TRUE(b->isVisible());
    // A button's geometry is relative to its parent, so this comparison relies on the buttons
    // being direct children of the bar. A button at y 40 with height 30 needs a bar at least 70
    // high.
    EXPECT_TRUE(bar->rect().contains(b->geometry())) << b->geometry().y() << "+" << b->height() << " in " << bar->height();
  }
}

TEST(CalibrationPanel, StepSizesAndSteps) {
  CalibrationWidget panel;
  auto* m = panel.manualForm();
  // Index 1 is the step of 0.01, which takes z from 0.5 to 0.51 below.
  m->translate_step_size_combo_box->setCurrentIndex(1);
  m->z_value->setValue(0.5);
  // Emitting the signal directly runs the connected step handler without a simulated mouse press.
  m->inc_z->released();
  EXPECT_DOUBLE_EQ(m->z_value->value(), 0.51);
  EXPECT_EQ(m->z_value->text(), "0.51 m");
  // A combo box reports a change only when the index differs, so going to 1 and back to 0 makes
  // sure that the step of entry 0 is really applied to all three angles.
  m->rotation_step_size_combo_box->setCurrentIndex(1);
  m->rotation_step_size_combo_box->setCurrentIndex(0);
  for (QDoubleSpinBox* b : {static_cast<QDoubleSpinBox*>(m->yaw_value), static_cast<QDoubleSpinBox*>(m->pitch_value),
                            static_cast<QDoubleSpinBox*>(m->roll_value)})
    EXPECT_DOUBLE_EQ(b->singleStep(), 1.0);
  // A step up from the maximum must leave the value there, and so must a step of zero.
  m->x_value->setValue(m->x_value->maximum());
  m->inc_x->released();
  EXPECT_DOUBLE_EQ(m->x_value->value(), m->x_value->maximum());
  m->x_value->stepBy(0);
  EXPECT_DOUBLE_EQ(m->x_value->value(), m->x_value->maximum());
}

TEST(CalibrationPanel, ReleasingAFloorLockAsksAndOnlyYesReleasesAllThree) {
  CalibrationWidget panel;
  auto* m = panel.manualForm();
  QSignalSpy confirmed(&panel, &CalibrationWidget::removeFloorAlignmentConfirmed);
  // Both calls are needed for the question to appear: the first locks the three controls, the
  // second tells the panel that the sensors being adjusted are floor aligned.
  panel.lockZPitchRollControls(true);
  panel.adjustingFloorAlignedSensorSet(true);

  // No: the lock stays on.
  calib_test::onNextModal<QMessageBox>([](QMessageBox* box) {
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "No") b->click();
  });
  // The answer is registered before the click, because the box comes up while click() is still
  // running.
  m->z_lock_icon->click();
  EXPECT_TRUE(panel.zIsLocked());
  EXPECT_FALSE(m->z_value->isEnabled());
  EXPECT_EQ(confirmed.count(), 0);

  // Yes: z, pitch and roll are free; a later release asks nothing.
  QString title;
  // The title is written while the box is open, so the string must live until the click below has
  // returned.
  calib_test::onNextModal<QMessageBox>(
      [](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
          if (b->text() == "Yes") b->click();
      },
      &title);
  // Pitch is clicked here rather than z, which shows that one Yes on any single lock frees the
  // other two as well.
  m->pitch_lock_icon->click();
  EXPECT_EQ(title, "Remove Floor Alignment");
  EXPECT_EQ(confirmed.count(), 1);
  EXPECT_FALSE(panel.zIsLocked() || panel.pitchIsLocked() || panel.rollIsLocked());
  EXPECT_TRUE(m->roll_value->isEnabled() && m->inc_roll->isEnabled());
  // With the alignment given up, locking z alone and clicking it frees it directly; the signal
  // count stays at 1.
  panel.lockZValue(true);
  m->z_lock_icon->click();
  EXPECT_FALSE(panel.zIsLocked());
  EXPECT_EQ(confirmed.count(), 1);

  // x, y and yaw never ask.
  panel.adjustingFloorAlignedSensorSet(true);
  // The floor guard is on again but no answer is registered, so x has to unlock without a box.
  panel.lockXValue(true);
  m->x_lock_icon->click();
  EXPECT_FALSE(panel.xIsLocked());
}

// Pictures named by the plug-in's sheets and code exist in both themes and draw.
TEST(CalibratorResources, SheetsAndPicturesOfBothThemes) {
  // The ":/" paths below are read only after this call has registered the plug-in's resources.
  initCalibratorResources();
  const QString dark = readAll(":/qss/multi_lidar_calibrator.qss");
  const QString day = readAll(":/qss/calibration_day_light_mode_on.qss");
  ASSERT_FALSE(dark.isEmpty());
  ASSERT_FALSE(day.isEmpty());
  // Captures the path between the brackets of url(...). It matches unquoted paths that start with
  // ":/images/" and nothing else.
  const QRegularExpression url(QStringLiteral("url\\((:/images/[^)]+)\\)"));
  int named = 0;
  for (const auto& sheet : {std::make_pair(dark, false), std::make_pair(day, true)}) {
    auto it = url.globalMatch(sheet.first);
    while (it.hasNext()) {
      const QString path = it.next().captured(1);
      ++named;
      EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
      // The equality works both ways: the day sheet may name only pictures from the day-light
      // folder, and the dark sheet none from it.
      EXPECT_EQ(path.startsWith(":/images/day_light_mode_on/"), sheet.second) << path.toStdString();
    }
  }
  // Without this floor the loop would pass even if the expression matched nothing. Repeated names
  // count each time.
  EXPECT_GT(named, 40);
  // Every picture has its day-light twin, and every one draws.
  const QStringList pictures = QDir(":/images").entryList(QDir::Files);
  for (const QString& name : pictures) {
    if (!name.endsWith(".svg")) continue;
    const QString twin = ":/images/day_light_mode_on/" + name;
    EXPECT_TRUE(QFile::exists(twin)) << name.toStdString();
    EXPECT_TRUE(QSvgRenderer(":/images/" + name).isValid()) << name.toStdString();
    EXPECT_TRUE(QSvgRenderer(twin).isValid()) << twin.toStdString();
  }
  // These are checked by name because the scan above sees only paths that a sheet mentions.
  for (const char* path : {":/images/connected-calibrated-fused-white.svg", ":/images/connected-not-calibrated-red.svg",
                           ":/images/not-connected-black.svg", ":/images/floor-aligned-sensor.svg",
                           ":/images/connected-calibrating-green.svg", ":/images/reload.svg", ":/images/lock_icon.svg",
                           ":/images/unlock_icon.svg", ":/images/day_light_mode_on/lock_icon.svg",
                           ":/images/i-critical-warning.svg"})
    EXPECT_TRUE(QFile::exists(path)) << path;
  // The sheet's named blocks join the host's.
  StyleManager styles;
  styles.parseStyleSheet(dark);
  EXPECT_FALSE(styles.findStyle("multi_lidar_calibrator_frame").isEmpty());
}

// The sheet in the "qss" folder beside the program wins over the compiled-in one; each theme loads its own.
TEST(CalibratorResources, PlugInLoadsTheSheetOfItsTheme) {
  ScanoraPluginMultiLidarCalibrator plugin;
  plugin.updateUI(true);
  EXPECT_TRUE(plugin.currentStyleSheet().contains("day_light_mode_on"));
  plugin.updateUI(false);
  // Switching back must replace the day sheet rather than add to it, hence the check for what is
  // absent as well.
  EXPECT_TRUE(plugin.currentStyleSheet().contains("#multi_lidar_calibrator_frame"));
  EXPECT_FALSE(plugin.currentStyleSheet().contains("day_light_mode_on"));

  const QString dir = QCoreApplication::applicationDirPath() + "/qss";
  QDir().mkpath(dir);
  const QString file = dir + "/multi_lidar_calibrator.qss";
  // The explicit length keeps the bytes after the NUL: 22 characters of sheet, the NUL and 4 of
  // "tail" make 27. The loaded sheet is expected to end at the NUL.
  ASSERT_TRUE(calib_test::writeText(file, QByteArray("QFrame { color: red; }\0tail", 27)));
  // The theme is the same as in the previous call, so this also shows that the file is looked for
  // again on every update.
  plugin.updateUI(false);
  EXPECT_EQ(plugin.currentStyleSheet(), "QFrame { color: red; }");
  // Left in place, the file would override the compiled-in sheet in the next run. rmdir removes
  // the folder only if it is empty.
  QFile::remove(file);
  QDir().rmdir(dir);

  EXPECT_FALSE(plugin.enabled());
  EXPECT_FALSE(plugin.start());
  EXPECT_EQ(plugin.getID(), "ScanoraPluginMultiLidarCalibrator");
}

// The colour handlers the page draws the calibrated clouds with, and a sensor added by its MAC.
TEST(FusedCloudColours, HandlersColourEveryPointWithTheMembersOrTheFusedColour) {
  // The generator is given the address of this manager, so the manager is declared first and
  // outlives it.
  WorldTransformationManager world;
  auto clouds = QSharedPointer<FusedCloudGenerator::CloudTable>::create();
  FusedCloudGenerator gen(SensorList(), &world, clouds, {});
  QNetworkAccessManager network;
  QString id = QStringLiteral("00:11:22:33:44:0a");
  QSharedPointer<Sensor> sensor(new Sensor(id, &network, SensorTypes::FJORD, 0, "a", true, false, "127.0.6.20", ""));
  gen.addSensor(sensor, QColor(10, 20, 30));
  EXPECT_TRUE(gen.containsSensor(id));
  gen.setFusedCloudColour(QColor(200, 100, 50));
  const auto cloud = calib_test::gridCloud(4, 3);
  // Collects the distinct colours of a handler. A set with one entry means that all 12 points
  // share that colour, and a missing array gives an empty set, which fails the comparison.
  auto colours = [&](const std::shared_ptr<FusedCloudGenerator::ColorHandler>& handler) {
    std::set<std::array<double, 3>> seen;
    vtkSmartPointer<vtkDataArray> data = handler->getColor();
    if (!data) return seen;
    EXPECT_EQ(data->GetNumberOfTuples(), vtkIdType(cloud->size()));
    for (vtkIdType i = 0; i < data->GetNumberOfTuples(); ++i)
      seen.insert({data->GetComponent(i, 0), data->GetComponent(i, 1), data->GetComponent(i, 2)});
    return seen;
  };
  using Set = std::set<std::array<double, 3>>;
  EXPECT_EQ(colours(gen.getPointCloudColorHandler(id, cloud)), (Set{{10, 20, 30}}));
  EXPECT_EQ(colours(gen.getFusedPointCloudColorHandler(cloud)), (Set{{200, 100, 50}}));
  // A MAC that was never added still gets a handler, and it colours every point black.
  EXPECT_EQ(colours(gen.getPointCloudColorHandler(QStringLiteral("00:11:22:33:44:0b"), cloud)), (Set{{0, 0, 0}}));
}
