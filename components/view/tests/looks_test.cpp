// How the view's widgets look under the program's two style sheets: every text a user must read stands out from
// what is behind it (contrast ratio measured on a grab, at least 3:1), and the shown sensor's button looks checked.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "components/view/playback_controls.h"
#include "components/view/tests/view_test_util.h"
#include "components/view/visualizer_control_frame.h"

namespace {

struct Theme {
  const char* name;
  const char* sheet;
};
void PrintTo(const Theme& theme, std::ostream* out) { *out << theme.name; }
const Theme kThemes[] = {{"dark", "scanora.qss"}, {"day_light", "scanora_day_light_mode_on.qss"}};
constexpr double kReadable = 3.0;

QString sheetText(const Theme& theme) {
  QFile f(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/app/resources/qss/" + theme.sheet);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString pngPath(const QString& name) {
  return QDir(qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath())).filePath("tests/" + name);
}

// The window's picture of a child widget's place, with whatever the window paints behind it.
QImage grabIn(QWidget* window, QWidget* child, QRect part = QRect()) {
  if (part.isNull()) part = child->rect();
  return window->grab(QRect(child->mapTo(window, part.topLeft()), part.size())).toImage();
}

class Looks : public ::testing::TestWithParam<Theme> {
 protected:
  void SetUp() override {
    const QString sheet = sheetText(GetParam());
    if (sheet.isEmpty()) GTEST_SKIP() << "no style sheet (SCANORA_SOURCE_DIR not set)";
    qApp->setStyleSheet(sheet);
  }
  void TearDown() override { qApp->setStyleSheet(QString()); }
  QString shot(const char* what) const { return pngPath(QString("looks_%1_%2.png").arg(what, GetParam().name)); }
};

// The mode box ("LIVE" / "PLAYBACK") of the playback toolbar on the view's background.
TEST_P(Looks, PlaybackModeIsReadable) {
  QMainWindow window;
  auto* controls = new PlaybackControls(&window);
  window.setCentralWidget(controls);
  window.resize(700, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* mode = controls->findChild<QComboBox*>("mode_select_combo_box");
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(mode->currentText(), "LIVE");
  // The text's part of the box, without the drop-down arrow.
  const QImage text = grabIn(&window, mode, QRect(0, 0, mode->width() - 24, mode->height()));
  text.save(shot("playback_mode"));
  EXPECT_GE(view_test::textContrast(text), kReadable) << GetParam().name;
}

// In the sensor bar the shown sensor's button is told from the others by its fill, and its name stays readable.
TEST_P(Looks, CheckedSensorButtonStandsOut) {
  QMainWindow window;
  auto* bar = new VisualizerControlFrame(&window);
  bar->exclusiveOnly = false;
  window.setCentralWidget(bar);
  QPushButton* buttons[2];
  for (int i = 0; i < 2; ++i) {
    buttons[i] = new QPushButton(QString("Demo %1").arg(i + 1), bar);
    buttons[i]->setCheckable(true);
    buttons[i]->setMinimumWidth(124);
    buttons[i]->setMaximumWidth(124);
    buttons[i]->setFocusPolicy(Qt::NoFocus);
    bar->addSensorButton(i, buttons[i]);
  }
  window.resize(700, 55);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  buttons[0]->click();
  ASSERT_TRUE(buttons[0]->isChecked());
  ASSERT_FALSE(buttons[1]->isChecked());
  window.grab().save(shot("sensor_bar"));

  // Inside the round ends and the border: the button's fill.
  auto fill = [&](QPushButton* b) { return view_test::dominantColor(grabIn(&window, b, b->rect().adjusted(16, 6, -16, -6))); };
  const QColor checked = fill(buttons[0]), unchecked = fill(buttons[1]);
  EXPECT_GE(view_test::contrastRatio(checked, unchecked), kReadable)
      << GetParam().name << ": " << checked.name().toStdString() << " vs " << unchecked.name().toStdString();
  for (QPushButton* b : buttons)
    EXPECT_GE(view_test::textContrast(grabIn(&window, b, b->rect().adjusted(12, 4, -12, -4))), kReadable)
        << GetParam().name << " " << b->text().toStdString();
}

// The folder dialog of the playback toolbar (Qt's own, not the desktop's) lists folders readably.
TEST_P(Looks, FolderDialogListsFoldersReadably) {
  QTemporaryDir dir;
  for (const char* name : {"2026-01-05", "recordings"}) ASSERT_TRUE(QDir(dir.path()).mkdir(name));
  QFileDialog dialog(nullptr, "Select Vrec Directory", dir.path());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  dialog.resize(640, 420);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* view = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  auto* model = qobject_cast<QFileSystemModel*>(view->model());
  ASSERT_NE(model, nullptr);
  const QString folder = dir.path() + "/2026-01-05";
  ASSERT_TRUE(view_test::waitUntil([&] {
    const QModelIndex i = model->index(folder);
    return i.isValid() && view->isVisible() && !view->visualRect(i).isEmpty();
  }));
  QApplication::processEvents();
  dialog.grab().save(shot("folder_dialog"));
  // The name's part of its row, right of the folder picture.
  const QRect row = view->visualRect(model->index(folder));
  ASSERT_GT(row.width(), 40);
  const int iconRoom = view->iconSize().width() > 0 ? view->iconSize().width() + 8 : 24;
  const QImage name = grabIn(&dialog, view->viewport(), row.adjusted(iconRoom, 0, 0, 0));
  ASSERT_EQ(name.height(), row.height());
  EXPECT_GE(view_test::textContrast(name), kReadable) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(BothThemes, Looks, ::testing::ValuesIn(kThemes),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
