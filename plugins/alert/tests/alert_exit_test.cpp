// The application's end while a zone file is still being read: the read's code is the plug-in's, which Qt unloads
// after main has returned, so its thread must have ended before the application object is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <vtkAutoInit.h>

#include "QVTKOpenGLNativeWidget.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/client/zone_reading.h"

VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

namespace {
// Holds a read off the GUI thread at its start until the application's end has dropped the reads still running;
// counts the reads held and ended.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool gateOpen = false;
int held = 0, ended = 0;
const QThread* guiThread = nullptr;

void openGate() {
  std::lock_guard<std::mutex> lock(gateMutex);
  gateOpen = true;
  gateChanged.notify_all();
}

void probe(const char* step) {
  if (std::strcmp(step, "reads dropped") == 0) openGate();
  if (QThread::currentThread() == guiThread) return;
  std::unique_lock<std::mutex> lock(gateMutex);
  if (std::strcmp(step, "file") == 0) {
    ++held;
    gateChanged.notify_all();
    gateChanged.wait(lock, [] { return gateOpen; });
  } else if (std::strcmp(step, "file done") == 0) {
    ++ended;
  }
}
}  // namespace

TEST(AlertPageEnd, AZoneFileStillReadWhenTheApplicationGoesHasEndedBeforeItIsGone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("zones.json");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
  }
  solvane::zone_reading::setWorkProbe(&probe);
  int argc = 1;
  char name[] = "alert_exit_test";
  char* argv[] = {name, nullptr};
  auto app = std::make_unique<QApplication>(argc, argv);
  guiThread = app->thread();
  auto page = std::make_unique<AlertFrame>(nullptr);
  page->startLoadingZones(path);
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::minutes(1), [] { return held == 1; }));
  }
  page.reset();  // the page goes first, as at the viewer's close
  app.reset();
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    EXPECT_EQ(ended, 1) << "the read still runs after the application object is gone";
  }
  openGate();
}

int main(int argc, char** argv) {
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
