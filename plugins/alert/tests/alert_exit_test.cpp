// The application's end while a zone file is still being read: the read's code is the plug-in's, which Qt unloads
// after main has returned, so its thread must have ended before the application object is gone, or (a read held in
// the kernel) be left with that code kept loaded. A zone file on a FIFO nobody writes stands for a share that does
// not answer. One test per process (the program runs in shards): each ends its own application.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <vtkAutoInit.h>

#include "QVTKOpenGLNativeWidget.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/tests/alert_test_util.h"

VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

namespace {
// Holds a read off the GUI thread at its start until the application's end has dropped the reads still running
// (or for good, or not at); counts the reads held and ended. Never destroyed: a read held for good outlives main.
std::mutex& gateMutex = *new std::mutex;
std::condition_variable& gateChanged = *new std::condition_variable;
bool gateOpen = false;
int held = 0, ended = 0;
std::set<std::thread::id>& readers = *new std::set<std::thread::id>;  // the threads that read
// FirstReader: only the thread that read first is held (until the gate opens).
enum class Hold { UntilDropped, ForGood, Not, FirstReader } hold = Hold::UntilDropped;
std::thread::id firstReader;
const QThread* guiThread = nullptr;

void openGate() {
  std::lock_guard<std::mutex> lock(gateMutex);
  gateOpen = true;
  gateChanged.notify_all();
}

void closeGate() {
  std::lock_guard<std::mutex> lock(gateMutex);
  gateOpen = false;
}

void probe(const char* step) {
  if (std::strcmp(step, "reads dropped") == 0 && hold == Hold::UntilDropped) openGate();
  if (QThread::currentThread() == guiThread) return;
  std::unique_lock<std::mutex> lock(gateMutex);
  if (std::strcmp(step, "file") == 0) {
    ++held;
    if (readers.empty()) firstReader = std::this_thread::get_id();
    readers.insert(std::this_thread::get_id());
    gateChanged.notify_all();
    if (hold != Hold::Not && (hold != Hold::FirstReader || std::this_thread::get_id() == firstReader))
      gateChanged.wait(lock, [] { return gateOpen; });
  } else if (std::strcmp(step, "file done") == 0) {
    ++ended;
    gateChanged.notify_all();
  }
}

int counted(const int& count) {
  std::lock_guard<std::mutex> lock(gateMutex);
  return count;
}

std::unique_ptr<QApplication> application() {
  static int argc = 1;
  static char name[] = "alert_exit_test";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<QApplication>(argc, argv);
  guiThread = app->thread();
  return app;
}

// An application and a page reading a zone file written in `dir`, the read held at its start.
void startHeldRead(const QTemporaryDir& dir, std::unique_ptr<QApplication>& app, std::unique_ptr<AlertFrame>& page) {
  const QString path = dir.filePath("zones.json");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{}");
  f.close();
  solvane::zone_reading::setWorkProbe(&probe);
  app = application();
  page = std::make_unique<AlertFrame>(nullptr);
  page->startLoadingZones(path);
  std::unique_lock<std::mutex> lock(gateMutex);
  ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::minutes(1), [] { return held == 1; }));
}
}  // namespace

TEST(AlertPageEnd, AZoneFileStillReadWhenTheApplicationGoesHasEndedBeforeItIsGone) {
  QTemporaryDir dir;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<AlertFrame> page;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(dir, app, page));
  page.reset();  // the page goes first, as at the viewer's close
  app.reset();
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    EXPECT_EQ(ended, 1) << "the read still runs after the application object is gone";
  }
  openGate();
}

// A zone file on a FIFO nobody writes, opened through the page and then 39 times more: each read is refused at once
// with a message naming the FIFO, none stays behind, and the application ends (it waited for good on such a read).
TEST(AlertPageEnd, AZoneFileOnAFifoNobodyWritesIsRefusedAndTheApplicationEnds) {
  hold = Hold::Not;
  QTemporaryDir dir;
  const QString path = dir.filePath("zones.json");
  ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
  solvane::zone_reading::setWorkProbe(&probe);
  auto app = application();
  auto page = std::make_unique<AlertFrame>(nullptr);
  {
    alert_test::BoxAnswerer answering;
    alert_test::answerFileDialogs({path});
    page->openZoneFile();
    ASSERT_TRUE(alert_test::waitUntil([] { return counted(held) == 1; }));
    for (int i = 1; i < 40; ++i) page->startLoadingZones(path);
    ASSERT_TRUE(alert_test::waitUntil([] { return counted(ended) == 40; })) << counted(ended) << " of 40 reads ended";
    ASSERT_TRUE(alert_test::waitUntil([&] { return !page->zoneFileLoading() && answering.seen.count > 0; }));
    EXPECT_EQ(answering.seen.title, "Load File Failed");
    EXPECT_EQ(answering.seen.text, path + " is a FIFO (named pipe), not a regular file: a zone file is read from a "
                                          "regular file only.");
  }
  page.reset();
  app.reset();
  EXPECT_EQ(counted(held), 40);
}

// A read that never ends (held in the kernel, as on a share that does not answer) does not hold the application's
// end: it is waited for a bounded time and left.
TEST(AlertPageEnd, AReadThatNeverEndsIsLeftWhenTheApplicationGoes) {
  hold = Hold::ForGood;
  QTemporaryDir dir;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<AlertFrame> page;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(dir, app, page));
  page.reset();
  app.reset();
  EXPECT_EQ(counted(ended), 0);
}

// Two files on a share that does not answer, opened by turns 40 times: each Open drops the read before it, and the
// reads of one file wait behind its first, on its thread, until the share answers; then the last Open's file is
// taken.
TEST(AlertPageEnd, FilesThatDoNotAnswerOpenedAgainAndAgainHoldOneThreadEach) {
  hold = Hold::ForGood;  // until the test opens the gate
  QTemporaryDir dir;
  const QString paths[] = {dir.filePath("a.json"), dir.filePath("b.json")};
  for (const auto& path : paths) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(path == paths[0] ? "{}" : "{");  // b.json's refusal names it
  }
  solvane::zone_reading::setWorkProbe(&probe);
  auto app = application();
  auto page = std::make_unique<AlertFrame>(nullptr);
  {
    alert_test::BoxAnswerer answering;
    for (int i = 0; i < 40; ++i) page->startLoadingZones(paths[i % 2]);
    ASSERT_TRUE(alert_test::waitUntil([] { return counted(held) >= 2; }));
    openGate();
    ASSERT_TRUE(alert_test::waitUntil(
        [&] { return counted(ended) == 40 && !page->zoneFileLoading() && answering.seen.count > 0; }))
        << counted(ended) << " of 40 reads ended";
    EXPECT_EQ(answering.seen.title, "Load File Failed");
    EXPECT_TRUE(answering.seen.text.contains("b.json")) << answering.seen.text.toStdString();
  }
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    EXPECT_EQ(held, 40);
    EXPECT_EQ(readers.size(), 2u) << "threads that read";
  }
  page.reset();
  app.reset();
}

// Zone files opened again while earlier reads of them still run (held at their start, as on a share that does not
// answer), the file replaced meanwhile, the page closed with reads waiting, a second page: once the reads answer,
// what each page takes is what its last Open found in the file then, and nothing else.
TEST(AlertPageEnd, AFileOpenedAgainBehindItsRunningReadGivesEachPageItsLastOpen) {
  hold = Hold::ForGood;
  QTemporaryDir dir;
  const QString a = dir.filePath("a.json"), b = dir.filePath("b.json");
  // Two refusals that read apart: a parse error names the file, a document without settings says so.
  const QByteArray broken = "{", empty = "{}";
  const QString brokenSays = "a.json", emptySays = "the required member \"Settings\" is missing";
  // Writes the file anew (another file under the path, as a save by rename leaves it).
  auto write = [&dir](const QString& path, const QByteArray& bytes) {
    const QString next = dir.filePath("next");
    QFile f(next);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    return ::rename(next.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
  };
  solvane::zone_reading::setWorkProbe(&probe);
  auto app = application();
  struct Open {
    int page;  // 0 or 1
    QString path;
    QByteArray writtenBefore;  // written to the path before this Open, when not empty
  };
  struct Case {
    const char* what;
    std::vector<Open> opens;
    bool closeSecondPage;  // before the reads answer
    int boxes;             // refusals shown in the end
    QString lastSays;      // by the last of them
  };
  const Case cases[] = {
      {"opened, dropped for another, opened again", {{0, a, broken}, {0, b, empty}, {0, a, {}}}, false, 1, brokenSays},
      {"replaced by another file, opened again", {{0, a, broken}, {0, a, empty}}, false, 1, emptySays},
      {"replaced back, opened again", {{0, a, empty}, {0, a, broken}}, false, 1, brokenSays},
      {"the page closed with reads waiting", {{1, a, broken}, {1, a, {}}, {1, a, {}}}, true, 0, {}},
      {"two pages", {{0, a, broken}, {1, a, {}}}, false, 2, brokenSays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<AlertFrame> pages[] = {std::make_unique<AlertFrame>(nullptr),
                                           std::make_unique<AlertFrame>(nullptr)};
    alert_test::BoxAnswerer answering;
    closeGate();
    const int heldBefore = counted(held), endedBefore = counted(ended);
    std::set<QString> first;  // files whose first read is held
    for (const Open& o : c.opens) {
      if (!o.writtenBefore.isEmpty()) {
        ASSERT_TRUE(write(o.path, o.writtenBefore));
      }
      pages[o.page]->startLoadingZones(o.path);
      first.insert(o.path);
    }
    const int files = int(first.size()), reads = int(c.opens.size());
    ASSERT_TRUE(alert_test::waitUntil([&] { return counted(held) == heldBefore + files; }));
    if (c.closeSecondPage) pages[1].reset();
    openGate();
    ASSERT_TRUE(alert_test::waitUntil([&] {
      return counted(ended) == endedBefore + reads && (!pages[0] || !pages[0]->zoneFileLoading()) &&
             (!pages[1] || !pages[1]->zoneFileLoading());
    })) << counted(ended) - endedBefore << " of " << reads << " reads ended";
    QCoreApplication::processEvents();
    EXPECT_EQ(answering.seen.count, c.boxes) << answering.seen.title.toStdString() << ": " << answering.seen.text.toStdString();
    if (c.boxes > 0) {
      EXPECT_TRUE(answering.seen.text.contains(c.lastSays)) << answering.seen.text.toStdString();
    }
  }
  app.reset();
}

// A zone file whose read hangs (a share that does not answer), replaced under its path by another file (a link
// switched, a file renamed over it) and opened again: the file the path names now is read at once, beside the read
// that hangs, and taken; that read, answering in the end, changes nothing.
TEST(AlertPageEnd, AFileReplacedUnderItsPathWhileItsReadHangsIsReadAtItsNextOpen) {
  hold = Hold::FirstReader;
  QTemporaryDir dir;
  const QString path = dir.filePath("zones.json"), next = dir.filePath("next.json");
  for (const auto& [file, bytes] : {std::make_pair(path, QByteArray("{")), std::make_pair(next, QByteArray("{}"))}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  solvane::zone_reading::setWorkProbe(&probe);
  auto app = application();
  auto page = std::make_unique<AlertFrame>(nullptr);
  {
    alert_test::BoxAnswerer answering;
    alert_test::answerFileDialogs({path, path});
    page->openZoneFile();
    ASSERT_TRUE(alert_test::waitUntil([] { return counted(held) == 1; }));
    ASSERT_EQ(::rename(next.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
    page->openZoneFile();
    EXPECT_TRUE(alert_test::waitUntil([&] { return !page->zoneFileLoading() && answering.seen.count > 0; }))
        << "the file under the path waits behind the read that hangs";
    EXPECT_EQ(answering.seen.title, "Load File Failed");
    EXPECT_TRUE(answering.seen.text.contains("the required member \"Settings\" is missing"))
        << answering.seen.text.toStdString();
    EXPECT_EQ(counted(ended), 1);
    openGate();
    ASSERT_TRUE(alert_test::waitUntil([] { return counted(ended) == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answering.seen.count, 1);
  }
  page.reset();
  app.reset();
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
