// GlobalSettingsDialog: grid values from and to the visualizer settings file, range limits and signals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "components/view/global_settings_dialog.h"

namespace {

QSettings visualizerSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, "solvane.scanora.visualizer", QString());
}

void store(const QVariant& cell, const QVariant& area) {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, "solvane.scanora.visualizer", QString());
  s.clear();
  if (cell.isValid()) s.setValue("grid_dimension/grid_cell_size", cell);
  if (area.isValid()) s.setValue("grid_dimension/grid_area_width", area);
}

// A fresh instance reading the file as it is now.
GlobalSettingsDialog* fresh() {
  delete GlobalSettingsDialog::getGlobalSettingsDialog();
  return GlobalSettingsDialog::getGlobalSettingsDialog();
}

QSpinBox* box(GlobalSettingsDialog* d, const char* name) { return d->findChild<QSpinBox*>(name); }

}  // namespace

TEST(GlobalSettingsDialog, ReadsTheGridValuesIntoTheirRanges) {
  struct Case {
    QVariant cell, area;
    int cellShown, areaShown, areaMax;
  };
  const Case cases[] = {
      {{}, {}, 5, 200, 1000},      // no file: the form's values
      {{}, 250, 5, 300, 1000},     // rounded up to a multiple of 100
      {{}, 300, 5, 300, 1000},
      {{}, 150, 5, 200, 1000},
      {{}, -40, 5, 200, 1000},
      {10, 5000, 10, 5000, 10000},  // the cell size raises the area maximum first
      {5, 3000, 5, 1000, 1000},     // the maximum stays 1000
      {80, {}, 50, 200, 50000},
      {0, {}, 1, 200, 1000},
      {10, 2147483647, 10, 10000, 10000},  // edited by hand: rounding up passes the int range
      {10, "99999999999", 10, 10000, 10000},
  };
  for (const Case& c : cases) {
    store(c.cell, c.area);
    auto* d = fresh();
    EXPECT_EQ(d->getGridSize(), c.cellShown) << c.cell.toString().toStdString();
    EXPECT_EQ(box(d, "grid_size_spin_box")->value(), c.cellShown);
    EXPECT_EQ(d->getGridAreaWidth(), c.areaShown) << c.area.toString().toStdString();
    EXPECT_EQ(box(d, "grid_area_spin_box")->value(), c.areaShown);
    EXPECT_EQ(box(d, "grid_area_spin_box")->maximum(), c.areaMax);
    EXPECT_EQ(d->getPointSize(), 1);
    EXPECT_FALSE(d->isDayLightModeOn());
    // What is shown is written back when the instance goes.
    delete d;
    auto s = visualizerSettings();
    EXPECT_EQ(s.value("grid_dimension/grid_area_width").toInt(), c.areaShown);
    EXPECT_EQ(s.value("grid_dimension/grid_cell_size").toInt(), c.cellShown);
  }
}

TEST(GlobalSettingsDialog, SettersSignalOnlyRealChangesInOrder) {
  store(QVariant(), QVariant());
  auto* d = fresh();
  QSignalSpy point(d, &GlobalSettingsDialog::pointSizeChanged);
  QSignalSpy any(d, &GlobalSettingsDialog::globalValuesChanged);
  d->setPointSize(1);
  EXPECT_EQ(point.count(), 0);
  EXPECT_EQ(any.count(), 0);
  d->setPointSize(3);
  ASSERT_EQ(point.count(), 1);
  EXPECT_EQ(point.at(0).at(0).toInt(), 3);
  EXPECT_EQ(any.count(), 1);
  d->setPointSize(9);  // limited by the box
  EXPECT_EQ(d->getPointSize(), 5);

  d->setGridAreaWidth(3000);  // maximum 1000 until the cell size changes
  EXPECT_EQ(d->getGridAreaWidth(), 1000);
  d->setGridAreaWidth(3000);  // the box already shows its maximum: the kept value is still what it shows
  EXPECT_EQ(d->getGridAreaWidth(), 1000);
  d->setGridSize(4);
  d->setGridAreaWidth(3000);
  EXPECT_EQ(d->getGridAreaWidth(), 3000);

  std::vector<QString> order;
  QObject::connect(d, &GlobalSettingsDialog::gridAreaSizeChanged, [&](int v) { order.push_back("area " + QString::number(v)); });
  QObject::connect(d, &GlobalSettingsDialog::gridSizeChanged, [&](int v) { order.push_back("cell " + QString::number(v)); });
  d->setGridSize(1);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "area 1000");
  EXPECT_EQ(order[1], "cell 1");
  EXPECT_EQ(d->getGridAreaWidth(), 1000);

  QSignalSpy day(d, qOverload<bool>(&GlobalSettingsDialog::dayLightModeSwitched));
  d->findChild<QToolButton*>("daylight_switch")->click();
  ASSERT_EQ(day.count(), 1);
  EXPECT_TRUE(day.at(0).at(0).toBool());
  EXPECT_TRUE(d->isDayLightModeOn());
  delete d;
}

// Each opening puts the dialog's contents at (500, 300), the second as the first: placed by its frame, it would drop
// by the height of the title bar once the window system has told its frame.
TEST(GlobalSettingsDialog, OpensAtTheSamePlaceEveryTime) {
  QWidget parent;
  parent.resize(1200, 800);
  parent.show();
  GlobalSettingsDialog::setParent(&parent);
  auto* d = fresh();
  GlobalSettingsDialog::setParent(nullptr);
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE(opening);
    d->showDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    QApplication::processEvents();
    EXPECT_EQ(d->geometry().topLeft(), QPoint(500, 300));
    d->on_dialog_close_button_clicked();
    ASSERT_FALSE(d->isVisible());
  }
  delete d;
}

TEST(GlobalSettingsDialog, OneInstanceRecreatedWithTheLastParent) {
  auto* a = fresh();
  EXPECT_EQ(GlobalSettingsDialog::getGlobalSettingsDialog(), a);
  EXPECT_EQ(a->parentWidget(), nullptr);
  QWidget parent;
  GlobalSettingsDialog::setParent(&parent);
  EXPECT_EQ(a->parentWidget(), nullptr);  // an existing instance keeps its parent
  a->showDialog();
  EXPECT_TRUE(a->isVisible());
  EXPECT_EQ(a->geometry().topLeft(), QPoint(500, 300));
  a->on_dialog_close_button_clicked();
  EXPECT_FALSE(a->isVisible());
  EXPECT_EQ(GlobalSettingsDialog::getGlobalSettingsDialog(), a);  // hidden, not destroyed
  delete a;
  auto* b = GlobalSettingsDialog::getGlobalSettingsDialog();
  EXPECT_EQ(b->parentWidget(), &parent);
  GlobalSettingsDialog::setParent(nullptr);
  delete b;
}
