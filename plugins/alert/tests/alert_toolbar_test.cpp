// The zone toolbar and the toolbar frame inside the alert frame: what the toolbar shows for the zone in focus,
// the edits it reports (whole degrees, the 0.01 threshold, signed rectangle extents) and how they reach the zone
// in the view and in the edited detector; the sensor buttons and the question before a change of sensor; and a
// zone chosen in the panel, drawn in the view and edited in the toolbar and the settings panel, with a zone-API
// stand-in on 127.0.9.N. Needs a display (xvfb-run -a); pictures of both themes are saved.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include <vtkCommand.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include "components/sensor/sensor.h"
#include "components/sensor/snmp_constants.h"
#include "components/view/editable_button.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/view_control_button.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_rectangle.h"
#include "plugins/alert/view/alert_sector.h"
#include "plugins/alert/panels/alert_settings_widget.h"
#include "plugins/alert/panels/alert_toolbar_frame.h"
#include "plugins/alert/panels/alert_toolbar_widget.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/tests/zone_api_peer.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "ui_alert_control_widget.h"
#include "ui_alert_settings_widget.h"
#include "ui_alert_toolbar_widget.h"

using namespace alert_test;
using detection::Point;
using detection::ZoneDetector;

namespace {

QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

constexpr double kRadToDeg = 180.0 / M_PI;

QString resourceText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void setDayLight(bool on) {
  auto* toggle = GlobalSettingsDialog::getGlobalSettingsDialog()->findChild<QAbstractButton*>("daylight_switch");
  ASSERT_NE(toggle, nullptr);
  if (toggle->isChecked() != on) toggle->click();
}

// Types the text into a spin box of the toolbar and presses Return, as a user does.
void type(QAbstractSpinBox* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

class ToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    setDayLight(false);
    frame = std::make_unique<AlertFrame>(nullptr);
    frame->resize(1280, 820);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    toolbar = frame->toolbarFrame()->toolbarWidget();
    ui = toolbar->form();
  }
  void TearDown() override {
    frame.reset();
    sensors.clear();
    setDayLight(false);
  }

  QSharedPointer<Sensor> makeSensor(const QString& ip, const QString& partNumber, int n, const QString& name = {}) {
    QString mac = QString("00:1B:C5:0A:09:%1").arg(n, 2, 10, QChar('0'));
    QSharedPointer<Sensor> s(new Sensor(mac, &network, SensorTypes::CREST, 0,
                                        name.isEmpty() ? QString("panel %1").arg(n) : name, true, false, ip, ""));
    s->setPartNumber(partNumber);
    // A Fjord of the series that runs the zone software (its part number alone does not tell).
    if (partNumber == "Fjord") s->setEmbeddedSWSupport(Sensor::EMBEDDED_SW_PERCEPTION);
    sensors.insert(mac, s);
    return s;
  }
  QPushButton* buttonOf(const QSharedPointer<Sensor>& sensor) const {
    return frame->toolbarFrame()->buttons().value(sensor->getMac());
  }
  // Selects the sensors and picks `sensor` in the toolbar frame.
  void pick(const QSharedPointer<Sensor>& sensor) {
    frame->sensorsChangedSignal(sensors);
    QPushButton* button = buttonOf(sensor);
    ASSERT_NE(button, nullptr);
    if (!button->isChecked()) button->click();
    ASSERT_EQ(frame->currentSensor(), sensor);
  }
  // A configuration loaded into the frame's edited detector, as a zone file would be.
  void load(const std::vector<std::shared_ptr<detection::Zone3dBase>>& zones) {
    const auto limits = frame->getZoneDetector()->getSettings();
    frame->getZoneDetector()->setEvaluationField(field("Field", limits.zonesPerEvaluationField, zones), 0);
    frame->updateZoneDetector(true);
  }
  // The zone row of field 0 in the panel, its field opened first.
  ViewEvaluationZoneWidget* zoneRow(int zone) const {
    AlertControlWidget* panel = frame->controlWidget();
    if (panel->fieldRows().empty() || !panel->fieldRows().front()->hasField()) return nullptr;
    if (!panel->fieldRows().front()->expanded) panel->fieldRows().front()->actionButton()->click();
    return panel->fieldRows().front()->zoneRows()[std::size_t(zone)];
  }
  // Puts the zone in focus as the user does: a click on its name in the panel.
  void focus(int zone) {
    ViewEvaluationZoneWidget* row = zoneRow(zone);
    ASSERT_NE(row, nullptr);
    row->nameButton()->findChild<QPushButton*>()->click();
    ASSERT_EQ(frame->controlWidget()->selected_zone_, zone);
  }
  std::shared_ptr<detection::Zone3dBase> detectorZone(int zone) const { return frame->getZoneDetector()->getZone(0, zone); }
  static void corners(const std::shared_ptr<detection::Zone3dBase>& zone, std::vector<Point>& out, double& yaw) {
    out.clear();
    static_cast<detection::Rectangle*>(zone->zone2d.get())->getRectangle(out, yaw);
  }
  QWidget* visibleGroup() const {
    QWidget* shown = nullptr;
    for (QWidget* g : {ui->config_default_info, ui->config_rect_info, ui->config_sector_info, ui->monitor_info})
      if (g->isVisibleTo(toolbar)) shown = g;
    return shown;
  }
  void viewEvent(double x, double y, unsigned long id) {
    vtkRenderer* r = frame->visualizer()->renderer();
    r->SetWorldPoint(x, y, 0, 1);
    r->WorldToDisplay();
    const double* d = r->GetDisplayPoint();
    vtkRenderWindowInteractor* interactor = frame->visualizer()->renderWindow()->GetInteractor();
    interactor->SetEventInformation(int(std::lround(d[0])), int(std::lround(d[1])), 0, 0);
    interactor->InvokeEvent(id);
  }
  void viewClick(double x, double y) {
    viewEvent(x, y, vtkCommand::MouseMoveEvent);
    viewEvent(x, y, vtkCommand::LeftButtonPressEvent);
    viewEvent(x, y, vtkCommand::LeftButtonReleaseEvent);
  }

  QNetworkAccessManager network;
  SensorList sensors;
  std::unique_ptr<AlertFrame> frame;
  AlertToolbarWidget* toolbar = nullptr;
  Ui::alert_toolbar_widget* ui = nullptr;
};

}  // namespace

// ------------------------------------------------------------------ what the toolbar shows

TEST_F(ToolbarTest, GroupsFollowTheFocusAndTheModel) {
  EXPECT_EQ(visibleGroup(), nullptr);  // no sensor: not even the field of view
  EXPECT_EQ(toolbar->parentWidget()->objectName(), "setting_frame");
  const struct {
    const char* model;
    bool heights;  // the height row goes with every zone kind of a Fjord sensor
  } models[] = {{"Crest Span", false}, {"Fjord", true}};
  int n = 2;
  for (const auto& m : models) {
    auto sensor = makeSensor(QString("127.0.9.%1").arg(n), m.model, n);
    ++n;
    {
      BoxAnswerer answer("Ok");
      pick(sensor);
      pump(20);
    }
    ASSERT_EQ(frame->selectedSensorType(), m.model);
    load({rectangleZone("r", 0, 0, 4, 2), sectorZone("s", -20, 20, 10), polygonZone("p", {{1, 1}, {3, 1}, {2, 3}})});
    const struct {
      int zone;
      QWidget* group;
      ToolbarZoneSensorInfo::DisplayGroupLabel label;
    } zones[] = {{0, ui->config_rect_info, ToolbarZoneSensorInfo::RectangleLabel},
                 {1, ui->config_sector_info, ToolbarZoneSensorInfo::SectorLabel},
                 {2, nullptr, ToolbarZoneSensorInfo::PolygonLabel}};
    for (const auto& z : zones) {
      focus(z.zone);
      EXPECT_EQ(frame->toolbarInfo()->displayGroupLabel, z.label);
      EXPECT_EQ(visibleGroup(), z.group) << z.zone << " " << m.model;
      EXPECT_EQ(ui->config_z_info->isVisibleTo(toolbar), m.heights) << z.zone << " " << m.model;
    }
  }
  // The sensor's field of view without a zone in focus, monitored field in monitor mode.
  frame->visualizer()->stopZoneEditing();
  frame->updateTopView();
  EXPECT_EQ(visibleGroup(), ui->config_default_info);
  ASSERT_TRUE(frame->currentSensor());
  EXPECT_DOUBLE_EQ(ui->max_range->value(), frame->currentSensor()->getMaxRange());
  EXPECT_DOUBLE_EQ(ui->min_range->value(), frame->currentSensor()->getMinRange());
  EXPECT_DOUBLE_EQ(ui->end_angle->value(), frame->currentSensor()->getFovEndAngle());
  frame->toolbarInfo()->evaluationFieldIndex = 3;
  frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::MonitorMode;
  frame->onDisplayModeChanged();
  EXPECT_EQ(visibleGroup(), ui->monitor_info);
  EXPECT_EQ(ui->evaluation_field->text(), "Evaluation Field: 3");
  frame->toolbarInfo()->evaluationFieldIndex = -1;
  frame->updateToolbarInfo(AlertFrame::NoFocus);
  EXPECT_EQ(ui->evaluation_field->text(), "");
}

TEST_F(ToolbarTest, FieldOfViewToggleSendsTheSensorsMaskOrHidesIt) {
  QSignalSpy mask(toolbar, &AlertToolbarWidget::fieldOfViewMaskChanged);
  QSignalSpy shown(toolbar, &AlertToolbarWidget::showFOV);
  ui->pushbutton_fov->setChecked(true);  // no sensor: nothing
  EXPECT_EQ(mask.count() + shown.count(), 0);
  ui->pushbutton_fov->setChecked(false);
  EXPECT_EQ(shown.count(), 1);

  pick(makeSensor("127.0.9.4", "Crest Span", 4));
  frame->updateTopView();
  EXPECT_EQ(visibleGroup(), ui->config_default_info);
  mask.clear();
  shown.clear();
  ui->pushbutton_fov->click();
  ASSERT_EQ(mask.count(), 1);
  EXPECT_EQ(mask.last(), (QList<QVariant>{0.0, 0.0, 0.0, 120.0}));
  EXPECT_EQ(shown.count(), 0);  // checking sends the mask only, never showFOV(true)
  EXPECT_TRUE(frame->visualizer()->fieldOfView());
  frame->updateTopView();  // a refresh sends the mask again while the button is checked
  EXPECT_EQ(mask.count(), 2);
  ui->pushbutton_fov->click();
  ASSERT_EQ(shown.count(), 1);
  EXPECT_FALSE(shown.last().at(0).toBool());
  EXPECT_FALSE(frame->visualizer()->fieldOfView());
  for (const auto& call : shown) EXPECT_FALSE(call.at(0).toBool());

  // Without a sensor the refresh unchecks the button, which hides the overlay.
  ui->pushbutton_fov->click();
  sensors.clear();
  frame->sensorsChangedSignal(sensors);
  frame->updateTopView();
  EXPECT_FALSE(ui->pushbutton_fov->isChecked());
  EXPECT_EQ(visibleGroup(), nullptr);
}

// Sensor values no sensor can have are shown as invalid, not as numbers, and give no field-of-view mask to draw.
TEST_F(ToolbarTest, InvalidSensorValuesShowAsInvalidAndGiveNoMask) {
  auto sensor = makeSensor("127.0.9.6", "Crest Span", 6);
  pick(sensor);
  auto reply = [](const char* value) {
    using namespace snmp_constants;
    return std::make_shared<solvane::SNMPDataMap>(
        solvane::SNMPDataMap{{FJORD_HFOV_START_ANGLE_OID, value}, {PEBBLE_START_ANGLE_OID, value}});
  };
  sensor->parseSNMPResponse(reply("1e307"));
  frame->updateTopView();
  ASSERT_EQ(visibleGroup(), ui->config_default_info);
  EXPECT_EQ(ui->start_angle->text(), "Invalid");
  EXPECT_NE(ui->max_range->text(), "Invalid");
  EXPECT_DOUBLE_EQ(ui->max_range->value(), sensor->getMaxRange());
  QSignalSpy mask(toolbar, &AlertToolbarWidget::fieldOfViewMaskChanged);
  ui->pushbutton_fov->click();
  EXPECT_EQ(mask.count(), 0);
  EXPECT_FALSE(frame->visualizer()->fieldOfView());
  ui->pushbutton_fov->click();

  sensor->parseSNMPResponse(reply("900"));
  frame->updateTopView();
  EXPECT_NE(ui->start_angle->text(), "Invalid");
  EXPECT_DOUBLE_EQ(ui->start_angle->value(), sensor->getFovStartAngle());
}

TEST_F(ToolbarTest, LongZoneNamesAreElidedWithTheFullNameAsTooltip) {
  load({rectangleZone("WWWWWWWWWWWWWWWWWWWW", 0, 0, 4, 2), rectangleZone("R1", 5, 0, 6, 2)});
  focus(0);
  EXPECT_TRUE(ui->evaluation_zone->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(ui->evaluation_zone->toolTip(), "WWWWWWWWWWWWWWWWWWWW");
  focus(1);
  EXPECT_EQ(ui->evaluation_zone->text(), "R1");
  EXPECT_EQ(ui->evaluation_zone->toolTip(), "");
}

// ------------------------------------------------------------------ edits and where they go

TEST_F(ToolbarTest, SectorAnglesTravelInWholeDegreesTruncatedTowardZero) {
  load({sectorZone("s", -60, 60, 10)});
  focus(0);
  ASSERT_EQ(visibleGroup(), ui->config_sector_info);
  EXPECT_DOUBLE_EQ(ui->sector_radius->value(), 10);
  const struct {
    QDoubleSpinBox* box;
    const char* typed;
    int sent;
  } cases[] = {{ui->sector_start_angle, "45.7", 45}, {ui->sector_start_angle, "-45.7", -45},
               {ui->sector_start_angle, "-0.5", 0},  {ui->sector_end_angle, "89.99", 89},
               {ui->sector_end_angle, "100.2", 100}};
  for (const auto& c : cases) {
    const bool start = c.box == ui->sector_start_angle;
    QSignalSpy spy(toolbar, start ? &AlertToolbarWidget::startAngleChanged : &AlertToolbarWidget::endAngleChanged);
    type(c.box, c.typed);
    ASSERT_EQ(spy.count(), 1) << c.typed;
    EXPECT_EQ(spy.last().at(0).toInt(), c.sent) << c.typed;
    EXPECT_DOUBLE_EQ(spy.last().at(1).toDouble(), ui->sector_radius->value());
    // The whole degree reaches the shape in the view and the edited detector.
    double s = 0, e = 0, r = 0;
    auto sector = std::dynamic_pointer_cast<AlertSector>(frame->visualizer()->currentZone());
    ASSERT_TRUE(sector);
    sector->getSector(s, e, r);
    auto* outline = static_cast<detection::Sector*>(detectorZone(0)->zone2d.get());
    double ds = 0, de = 0, dr = 0;
    outline->getSector(ds, de, dr);
    if (start) {
      EXPECT_NEAR(std::remainder(s - c.sent, 360.0), 0, 1e-6) << c.typed;
      EXPECT_NEAR(std::remainder(ds * kRadToDeg - c.sent, 360.0), 0, 1e-6) << c.typed;
    } else {
      EXPECT_NEAR(std::remainder(e - c.sent, 360.0), 0, 1e-6) << c.typed;
      EXPECT_NEAR(std::remainder(de * kRadToDeg - c.sent, 360.0), 0, 1e-6) << c.typed;
    }
  }
  QSignalSpy radius(toolbar, &AlertToolbarWidget::radiusChanged);
  type(ui->sector_radius, "12.5");
  ASSERT_EQ(radius.count(), 1);
  double ds = 0, de = 0, dr = 0;
  static_cast<detection::Sector*>(detectorZone(0)->zone2d.get())->getSector(ds, de, dr);
  EXPECT_NEAR(dr, 12.5, 1e-9);
}

TEST_F(ToolbarTest, RectangleEditsPassOnlyAboveTheRefreshThreshold) {
  load({rectangleZone("r", 0, 0, 4, 2)});
  focus(0);
  ASSERT_EQ(visibleGroup(), ui->config_rect_info);
  EXPECT_DOUBLE_EQ(ui->width->value(), 4);
  EXPECT_DOUBLE_EQ(ui->pos_x->value(), 4);
  QSignalSpy changed(toolbar, &AlertToolbarWidget::rectangleChanged);
  const struct {
    QDoubleSpinBox* box;
    double value;
    bool sent;
    double width, height;  // of the detector's zone afterwards
  } cases[] = {{ui->width, 4.01, false, 4, 2},    {ui->width, 4.02, true, 4.02, 2},   {ui->width, 3.5, true, 3.5, 2},
               {ui->height, 2.01, false, 3.5, 2},  {ui->height, 1, true, 3.5, 1},
               {ui->rotate, 0.01, false, 3.5, 1},  {ui->rotate, 30, true, 3.5, 1}};
  int sent = 0;
  for (const auto& c : cases) {
    std::vector<Point> before;
    double yaw = 0;
    corners(detectorZone(0), before, yaw);
    c.box->setValue(c.value);
    sent += c.sent;
    ASSERT_EQ(changed.count(), sent) << c.box->objectName().toStdString() << " " << c.value;
    if (c.sent) {  // the four other values as the zone has them
      const auto& args = changed.last();
      EXPECT_NEAR(args.at(0).toDouble(), before[1].x(), 1e-9);
      EXPECT_NEAR(args.at(1).toDouble(), before[1].y(), 1e-9);
    }
    std::vector<Point> after;
    corners(detectorZone(0), after, yaw);
    EXPECT_NEAR(after[1].x() - after[0].x(), c.width, 1e-6) << c.value;
    EXPECT_NEAR(after[1].y() - after[0].y(), c.height, 1e-6) << c.value;
  }
  double yaw = 0;
  std::vector<Point> c;
  corners(detectorZone(0), c, yaw);
  EXPECT_NEAR(yaw, 30, 1e-9);

  // A new position moves the zone.
  ui->pos_x->setValue(10);
  corners(detectorZone(0), c, yaw);
  EXPECT_NEAR(c[1].x(), 10, 1e-6);
  EXPECT_NEAR(c[1].x() - c[0].x(), 3.5, 1e-6);

  // A refresh that finds the same values touches no box and reports nothing.
  QSignalSpy boxChanged(ui->width, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
  const int before = changed.count();
  frame->updateToolbarInfo(AlertFrame::ZoneSelected);
  EXPECT_EQ(boxChanged.count(), 0);
  EXPECT_EQ(changed.count(), before);

  // The refresh rule itself, on both kinds of box.
  QDoubleSpinBox decimal;
  decimal.setRange(-100, 100);
  decimal.setValue(1);
  QSpinBox whole;
  whole.setRange(-100, 100);
  whole.setValue(3);
  QSignalSpy decimalChanged(&decimal, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
  QSignalSpy wholeChanged(&whole, QOverload<int>::of(&QSpinBox::valueChanged));
  const struct {
    QAbstractSpinBox* box;
    double value, shown;
  } refresh[] = {{&decimal, 1.005, 1}, {&decimal, 1.009, 1}, {&decimal, 1.02, 1.02}, {&decimal, -3.25, -3.25},
                 {&whole, 3.009, 3},   {&whole, 5.9, 5},     {&whole, -2.9, -2},    {&whole, -2.005, -2}};
  for (const auto& r : refresh) {
    toolbar->updateIfChanged(r.box, r.value);
    const double shown = r.box == &decimal ? decimal.value() : whole.value();
    EXPECT_DOUBLE_EQ(shown, r.shown) << r.value;
  }
  EXPECT_EQ(decimalChanged.count() + wholeChanged.count(), 0);  // never echoed
}

// Mend: the width and height boxes take negative extents, so a signed extent is shown and reported with its sign
// (a 0..200 box shows a negative extent as 0 and turns an edit of it into a flipped rectangle).
TEST_F(ToolbarTest, RectangleWidthAndHeightKeepTheirSign) {
  load({rectangleZone("r", 0, 0, 4, 2)});
  focus(0);
  toolbar->updateIfChanged(ui->width, -4);
  toolbar->updateIfChanged(ui->height, -2);
  EXPECT_DOUBLE_EQ(ui->width->value(), -4);
  EXPECT_DOUBLE_EQ(ui->height->value(), -2);
  QSignalSpy changed(toolbar, &AlertToolbarWidget::rectangleChanged);
  type(ui->width, "-5");
  ASSERT_EQ(changed.count(), 1);
  EXPECT_DOUBLE_EQ(changed.last().at(2).toDouble(), -5);
  EXPECT_DOUBLE_EQ(changed.last().at(3).toDouble(), 2);
  type(ui->height, "-3");
  ASSERT_EQ(changed.count(), 2);
  EXPECT_DOUBLE_EQ(changed.last().at(3).toDouble(), -3);
  // The view keeps the rectangle about its centre with the extents' size.
  std::vector<Point> c;
  double yaw = 0;
  corners(detectorZone(0), c, yaw);
  EXPECT_NEAR(std::abs(c[1].x() - c[0].x()), 5, 1e-5);
  EXPECT_NEAR(std::abs(c[1].y() - c[0].y()), 3, 1e-5);
  EXPECT_NEAR((c[0].x() + c[1].x()) / 2, 2, 1e-5);
  EXPECT_NEAR((c[0].y() + c[1].y()) / 2, 1, 1e-5);
}

TEST_F(ToolbarTest, HeightRowOfAFjordZone) {
  auto fjord = makeSensor("127.0.9.5", "Fjord", 5);
  pick(fjord);
  load({polygonZone("p", {{1, 1}, {3, 1}, {2, 3}})});
  focus(0);
  ASSERT_TRUE(ui->config_z_info->isVisibleTo(toolbar));
  EXPECT_DOUBLE_EQ(ui->min_z->value(), -5);
  QSignalSpy low(toolbar, &AlertToolbarWidget::zMinChanged);
  QSignalSpy high(toolbar, &AlertToolbarWidget::zMaxChanged);
  ui->min_z->setValue(-1.5);
  ui->max_z->setValue(2.5);
  ASSERT_EQ(low.count(), 1);
  EXPECT_EQ(low.last().at(0).value<ToolbarZoneSensorInfo::DisplayGroupLabel>(), ToolbarZoneSensorInfo::PolygonLabel);
  ASSERT_EQ(high.count(), 1);
  EXPECT_NEAR(detectorZone(0)->zMin, -1.5, 1e-9);
  EXPECT_NEAR(detectorZone(0)->zMax, 2.5, 1e-9);
  EXPECT_NEAR(frame->visualizer()->currentZone()->z_min_, -1.5, 1e-9);
}

TEST_F(ToolbarTest, LosingTheZoneServiceForcesConfigureAndLocksTheSwitch) {
  QComboBox* mode = ui->mode_select_combo_box;
  EXPECT_FALSE(mode->isEnabled());  // no connection yet
  EXPECT_EQ(mode->toolTip(), "Switch between Configure and Monitor mode");
  frame->toolbarFrame()->enableServerControls(true);
  EXPECT_TRUE(mode->isEnabled());
  QSignalSpy displayMode(frame->toolbarFrame(), &AlertToolbarFrame::displayModeChanged);
  mode->setCurrentIndex(1);
  ASSERT_EQ(displayMode.count(), 1);
  EXPECT_EQ(frame->toolbarInfo()->displayMode, ToolbarZoneSensorInfo::MonitorMode);
  EXPECT_FALSE(frame->controlWidget()->isVisible());
  frame->toolbarFrame()->enableServerControls(false);
  EXPECT_EQ(mode->currentText(), "CONFIGURE");
  EXPECT_FALSE(mode->isEnabled());
  ASSERT_EQ(displayMode.count(), 2);
  EXPECT_EQ(frame->toolbarInfo()->displayMode, ToolbarZoneSensorInfo::ConfigureMode);
  EXPECT_TRUE(frame->controlWidget()->isVisible());
  frame->toolbarFrame()->enableServerControls(false);  // already configure: nothing more
  EXPECT_EQ(displayMode.count(), 2);
}

// ------------------------------------------------------------------ the sensor bar

TEST_F(ToolbarTest, SensorButtonsFollowTheSelectionFjordIncluded) {
  auto a = makeSensor("127.0.9.10", "Crest Span", 10, "north");
  auto b = makeSensor("127.0.9.11", "Fjord", 11, "east");
  auto c = makeSensor("127.0.9.12", "Crest Span PWR", 12, "south");
  frame->sensorsChangedSignal(sensors);
  const auto& buttons = frame->toolbarFrame()->buttons();
  ASSERT_EQ(buttons.size(), 3);
  int id = 0;
  for (auto it = buttons.cbegin(); it != buttons.cend(); ++it, ++id) {
    ASSERT_TRUE(it.value()->group());
    EXPECT_EQ(it.value()->group()->id(it.value()), id);
    EXPECT_EQ(it.value()->width(), 124);
    EXPECT_TRUE(it.value()->isCheckable());
  }
  EXPECT_EQ(buttonOf(b)->text(), "east");

  QPushButton* east = buttonOf(b);
  b->setName("east gate");
  frame->sensorsChangedSignal(sensors);
  EXPECT_EQ(buttonOf(b), east);
  EXPECT_EQ(east->text(), "east gate");

  pick(b);
  EXPECT_EQ(frame->selectedSensorType(), "Fjord");
  EXPECT_TRUE(frame->toolbarFrame()->viewControlButton->getPerspectiveButton()->isVisibleTo(frame.get()));
  std::vector<QString> order;
  QObject::connect(frame->toolbarFrame(), &AlertToolbarFrame::sensorButtonClicked,
                   [&] { order.push_back(frame->toolbarInfo()->sensor ? "clicked, sensor set" : "clicked"); });
  QObject::connect(frame->toolbarFrame(), &AlertToolbarFrame::detectedSensorPushButton,
                   [&](QPushButton* button) { order.push_back(button ? "button" : "no button"); });
  sensors.remove(b->getMac());
  frame->sensorsChangedSignal(sensors);
  EXPECT_EQ(order, (std::vector<QString>{"clicked", "no button"}));
  EXPECT_EQ(frame->toolbarFrame()->currentSensorKey(), "");
  EXPECT_EQ(frame->currentSensor(), nullptr);
  EXPECT_FALSE(frame->toolbarFrame()->viewControlButton->getPerspectiveButton()->isVisibleTo(frame.get()));
  EXPECT_EQ(buttons.size(), 2);
  (void)a;
  (void)c;
}

TEST_F(ToolbarTest, FirstShowPicksTheFirstShownButton) {
  frame->hide();
  auto a = makeSensor("127.0.9.13", "Crest Span", 13);
  makeSensor("127.0.9.14", "Crest Span", 14);
  frame->sensorsChangedSignal(sensors);
  EXPECT_EQ(frame->currentSensor(), nullptr);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  EXPECT_EQ(frame->currentSensor(), a);
  EXPECT_TRUE(buttonOf(a)->isChecked());
}

// Mend: refusing the question restores the sensor the frame still works with: its button is checked again and
// the shared state and the current key name it (the frame heard nothing of the refused change).
TEST_F(ToolbarTest, RefusingTheWarningKeepsTheCurrentSensor) {
  auto a = makeSensor("127.0.9.15", "Crest Span", 15, "first");
  auto b = makeSensor("127.0.9.16", "Crest Span", 16, "second");
  pick(a);
  load({rectangleZone("r", 0, 0, 4, 2)});  // edited fields: a change of sensor would drop them
  QSignalSpy switched(frame->toolbarFrame(), &AlertToolbarFrame::sensorButtonClicked);
  {  // another sensor
    const auto& clicked = b;
    BoxAnswerer answer("No");
    buttonOf(clicked)->click();
    pump(30);
    EXPECT_EQ(answer.seen.title, "Current configuration will be lost");
    EXPECT_EQ(answer.seen.text,
              "Your current configuration will be lost. Please save your configuration to a file if you want to keep "
              "it.\nDo you want to proceed?");
    EXPECT_EQ(sorted(answer.seen.buttons), sorted({"Ok", "No"}));
    EXPECT_EQ(answer.seen.icon, QMessageBox::Warning);
    EXPECT_EQ(switched.count(), 0);
    EXPECT_TRUE(buttonOf(a)->isChecked());
    EXPECT_FALSE(buttonOf(b)->isChecked());
    EXPECT_EQ(frame->toolbarFrame()->currentSensorKey(), a->getMac());
    EXPECT_EQ(frame->toolbarInfo()->sensor, a);
    EXPECT_EQ(frame->currentSensor(), a);
    EXPECT_EQ(frame->detectedSensorButton(), buttonOf(a));
    EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(0));
  }
  {  // the current one: nothing to ask, nothing changes
    BoxAnswerer answer("No");
    buttonOf(a)->click();
    pump(30);
    EXPECT_EQ(answer.seen.count, 0);
    EXPECT_EQ(switched.count(), 0);
    EXPECT_TRUE(buttonOf(a)->isChecked());
    EXPECT_EQ(frame->currentSensor(), a);
  }
  {
    BoxAnswerer answer("Ok");
    buttonOf(b)->click();
    pump(30);
  }
  EXPECT_EQ(switched.count(), 1);
  EXPECT_EQ(frame->currentSensor(), b);
  EXPECT_TRUE(buttonOf(b)->isChecked());
  EXPECT_FALSE(buttonOf(a)->isChecked());
  EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(0));
}

// A click on the shown sensor's button keeps it shown (and its connection); the checked button looks checked
// in both themes; the version check that fails lets go of the sensor.
TEST_F(ToolbarTest, TheShownSensorsButtonStaysCheckedAndLooksIt) {
  auto a = makeSensor("127.0.9.17", "Crest Span", 17, "shown");
  auto b = makeSensor("127.0.9.18", "Crest Span", 18, "other");
  pick(a);
  QSignalSpy switched(frame->toolbarFrame(), &AlertToolbarFrame::sensorButtonClicked);
  buttonOf(a)->click();
  EXPECT_TRUE(buttonOf(a)->isChecked());
  EXPECT_EQ(switched.count(), 0);
  EXPECT_EQ(frame->currentSensor(), a);

  // Sampled inside the rounded border, left of the text: the checked button is filled, the other is not.
  auto fill = [](QPushButton* button) {
    const QImage image = button->grab().toImage();
    return image.pixelColor(8, image.height() / 2);
  };
  for (bool day : {false, true}) {
    SCOPED_TRACE(day ? "day light" : "dark");
    setDayLight(day);
    frame->updateUI(day);
    pump(50);
    const QColor checked = fill(buttonOf(a)), unchecked = fill(buttonOf(b));
    EXPECT_GT(std::abs(checked.lightness() - unchecked.lightness()), 40)
        << qPrintable(checked.name()) << " " << qPrintable(unchecked.name());
    frame->toolbarFrame()->grab().save(artefact(day ? "alert_sensor_bar_day.png" : "alert_sensor_bar_dark.png"));
  }
  setDayLight(false);
  frame->updateUI(false);

  frame->toolbarFrame()->releaseCurrentSensor();  // what a failed version check does
  EXPECT_FALSE(buttonOf(a)->isChecked());
  EXPECT_EQ(switched.count(), 1);
  EXPECT_EQ(frame->currentSensor(), nullptr);
}

// ------------------------------------------------------------------ the whole road in the frame

TEST_F(ToolbarTest, ZoneChosenInThePanelDrawnAndEditedInTheToolbarAndSettings) {
  ZoneApiPeer peer("127.0.9.40", 4142);
  auto sensor = makeSensor("127.0.9.40", "Crest Span", 40, "dock");
  frame->sensorsChangedSignal(sensors);
  buttonOf(sensor)->click();
  ASSERT_EQ(frame->currentSensor(), sensor);
  peer.answerVersion("2.0");
  ASSERT_TRUE(waitUntil([&] { return frame->sensorVersion() == "2.0"; }));
  ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
  pump(100);
  for (QWidget* w : QApplication::topLevelWidgets())  // the version popup, if it came up
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->hide();
  frame->updateTopView();
  EXPECT_TRUE(ui->mode_select_combo_box->isEnabled());

  // A new field from the panel's add row, then its first zone: a rectangle drawn with two clicks.
  AlertControlWidget* panel = frame->controlWidget();
  ASSERT_FALSE(panel->fieldRows().empty());
  panel->fieldRows().back()->actionButton()->click();
  ASSERT_TRUE(frame->getZoneDetector()->getEvaluationField(0));
  panel->form()->evaluation_header_button->click();  // the list again, the new field with its add row
  BrellinEvaluationFieldWidget* row = panel->fieldRows().front();
  ASSERT_TRUE(row->hasField());
  if (!row->expanded) row->actionButton()->click();
  row = panel->fieldRows().front();
  ASSERT_TRUE(row->addRows()[0]);
  row->addRows()[0]->kindButton(3)->click();
  EXPECT_EQ(row->addRows()[0]->addMode(), AddZoneWidget::DrawZone);
  EXPECT_FALSE(frame->clicksEnabled());
  viewClick(-6, -4);
  viewClick(-2, -1);
  pump(100);
  auto zone = frame->getZoneDetector()->getZone(0, 0);
  ASSERT_TRUE(zone);
  EXPECT_TRUE(frame->clicksEnabled());
  std::vector<Point> c;
  double yaw = 0;
  corners(zone, c, yaw);
  EXPECT_NEAR(c[1].x() - c[0].x(), 4, 0.1);
  EXPECT_NEAR(c[1].y() - c[0].y(), 3, 0.1);

  // The zone in focus: the toolbar shows its values, and edits there change the view and the detector.
  panel->fieldRows().front()->zoneRows()[0]->nameButton()->findChild<QPushButton*>()->click();
  pump(50);
  ASSERT_EQ(visibleGroup(), ui->config_rect_info);
  EXPECT_NEAR(ui->width->value(), c[1].x() - c[0].x(), 0.006);
  EXPECT_EQ(ui->evaluation_zone->text(), "Zone0:0");
  type(ui->width, "6");
  type(ui->rotate, "-30");
  type(ui->pos_y, "3");
  auto rectangle = std::dynamic_pointer_cast<AlertRectangle>(frame->visualizer()->currentZone());
  ASSERT_TRUE(rectangle);
  std::vector<Point> shown;
  double shownYaw = 0;
  rectangle->getRectangle(shown, shownYaw);
  corners(frame->getZoneDetector()->getZone(0, 0), c, yaw);
  for (const auto& corners : {shown, c}) {
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_NEAR(corners[1].x() - corners[0].x(), 6, 1e-6);
    EXPECT_NEAR(corners[1].y(), 3, 1e-6);
  }
  EXPECT_NEAR(shownYaw, -30, 1e-9);
  EXPECT_NEAR(yaw, -30, 1e-9);

  // The detector-wide settings from the settings panel.
  panel->form()->settings_header_button->click();
  Ui::AlertSettingsWidget* settings = panel->settingsWidget()->form();
  ASSERT_TRUE(settings->sensitivity_spin_box->isVisible());
  type(settings->sensitivity_spin_box, "7");
  type(settings->debounce_spin_box, "1.5");
  settings->output_CB->setCurrentText("Active Low");
  settings->use_software_api_checkbox->click();
  auto detector = frame->getZoneDetector();
  EXPECT_EQ(detector->getMinPoints(), 4);
  EXPECT_EQ(detector->getDebounceTime().count(), 1500);
  EXPECT_EQ(detector->getTriggerZone(), ZoneDetector::ACTIVE_LOW);
  EXPECT_TRUE(detector->useSoftwareAPICommand);

  // A look at both themes, under the program's sheets when the program's collection is linked in.
  panel->form()->evaluation_header_button->click();
  frame->selectActiveEvaluationFieldZone(0, 0);
  ui->pushbutton_fov->setChecked(true);
  for (bool dayLight : {false, true}) {
    qApp->setStyleSheet(
        resourceText(dayLight ? ":/qss/scanora_day_light_mode_on.qss" : ":/qss/scanora.qss"));
    setDayLight(dayLight);
    frame->updateUI(dayLight);
    pump(100);
    frame->visualizer()->renderWindow()->Render();
    frame->grab().save(artefact(dayLight ? "alert_toolbar_day.png" : "alert_toolbar_dark.png"));
  }
  qApp->setStyleSheet(QString());
}

// A sector just drawn, then its radius and both angles typed in the toolbar, as a user does.
TEST_F(ToolbarTest, SectorValuesTypedInTheToolbarStay) {
  ZoneApiPeer peer("127.0.9.41", 4142);
  auto sensor = makeSensor("127.0.9.41", "Crest Span", 41, "arc");
  frame->sensorsChangedSignal(sensors);
  buttonOf(sensor)->click();
  peer.answerVersion("2.0");
  ASSERT_TRUE(waitUntil([&] { return frame->sensorVersion() == "2.0"; }));
  pump(100);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->hide();
  frame->updateTopView();

  AlertControlWidget* panel = frame->controlWidget();
  panel->fieldRows().back()->actionButton()->click();
  BrellinEvaluationFieldWidget* row = panel->fieldRows().front();
  ASSERT_TRUE(row->hasField());
  ASSERT_TRUE(row->addRows()[0]);
  row->addRows()[0]->kindButton(2)->click();
  viewClick(0, -5);
  viewClick(0.2, -5);
  pump(100);
  ASSERT_TRUE(frame->getZoneDetector()->getZone(0, 0));
  ASSERT_EQ(visibleGroup(), ui->config_sector_info);

  type(ui->sector_radius, "3");
  type(ui->sector_start_angle, "-45");
  type(ui->sector_end_angle, "45");
  pump(50);
  double start = 0, end = 0, radius = 0;
  static_cast<detection::Sector*>(frame->getZoneDetector()->getZone(0, 0)->zone2d.get())->getSector(start, end, radius);
  EXPECT_NEAR(radius, 3, 1e-6);
  EXPECT_NEAR(start * 180 / M_PI, -45, 1e-4);
  EXPECT_NEAR(end * 180 / M_PI, 45, 1e-4);
  // Chosen again from its row, the zone shows what was typed.
  panel->fieldRows().front()->zoneRows()[0]->nameButton()->findChild<QPushButton*>()->click();
  pump(50);
  EXPECT_NEAR(ui->sector_start_angle->value(), -45, 1e-6);
  EXPECT_NEAR(ui->sector_end_angle->value(), 45, 1e-6);
}
