// PlaybackModel and PlaybackControls over a real recording written with the recorder's file writer.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "components/view/playback_controls.h"
#include "components/view/playback_model.h"
#include "components/view/tests/view_test_util.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/raw_data_player.h"
#include "platform/client/packet_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

using namespace solvane::data_recorder;
using view_test::waitUntil;

namespace {
// While armed, the next thread started in this process runs until `creatorReleased` before its creator
// goes on: a replay can end before the call that started it returns.
std::atomic<bool> holdCreator{false};
std::atomic<bool> creatorReleased{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int rc = real(thread, attr, body, arg);
  if (rc == 0 && holdCreator.exchange(false)) {
    for (int i = 0; i < 5000 && !creatorReleased.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rc;
}


namespace {

struct Fired {
  std::string source;
  std::string data;
  bool operator==(const Fired& o) const { return source == o.source && data == o.data; }
};

// Two sources with interleaved packets; packet data names the source, index and time.
struct Recording {
  QTemporaryDir dir;
  std::vector<std::pair<std::uint64_t, Fired>> merged;  // in replay order

  Recording(std::uint64_t t0, int count, std::uint64_t stepNs) {
    const std::vector<std::string> sources = {"alpha", "bravo"};
    for (std::size_t s = 0; s < sources.size(); ++s) {
      LogFileWriter writer(dir.path().toStdString(), sources[s], NO_COMPRESSION, 0, SENSOR_TYPE_OTHER, true);
      writer.setBufferTime(~0ull / 2);
      for (int i = 0; i < count; ++i) {
        const std::uint64_t ns = t0 + static_cast<std::uint64_t>(i) * stepNs + s * (stepNs / 2);
        const std::string data = sources[s] + "#" + std::to_string(i);
        writer.log({ns, std::vector<char>(data.begin(), data.end())});
        merged.push_back({ns, {sources[s], data}});
      }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  QString path() const { return dir.path(); }
  std::vector<Fired> order() const {
    std::vector<Fired> out;
    for (const auto& m : merged) out.push_back(m.second);
    return out;
  }
};

// Records what the player fires per source, in order.
struct Listener {
  std::mutex mutex;
  std::vector<Fired> fired;
  std::atomic<bool> throwStd{false};
  std::atomic<bool> throwOther{false};

  explicit Listener(RawDataPlayer& player) {
    for (const std::string s : {"alpha", "bravo"}) {
      player.packetSignals[s].connect([this, s](const std::shared_ptr<std::vector<char>>& d) {
        if (throwStd) throw std::runtime_error("decoder broke");
        if (throwOther) throw 42;
        std::lock_guard<std::mutex> lock(mutex);
        fired.push_back({s, std::string(d->begin(), d->end())});
      });
    }
  }
  std::vector<Fired> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired;
  }
  std::size_t count() { return snapshot().size(); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    fired.clear();
  }
};

// Exposes the toolbar's directory check, which the directory dialog feeds.
class TestControls : public PlaybackControls {
 public:
  using PlaybackControls::PlaybackControls;
  using PlaybackControls::useVrecDirectory;
};

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qRegisterMetaType<PlaybackModel::PlaybackState>("PlaybackModel::PlaybackState");
    qRegisterMetaType<PlaybackModel::PlaybackMode>("PlaybackModel::PlaybackMode");
    player = std::make_shared<RawDataPlayer>();
    listener = std::make_unique<Listener>(*player);
    model = std::make_shared<PlaybackModel>(player);
    controls = std::make_unique<TestControls>();
    controls->setModel(model);
    // Connected after the toolbar's own slot and run on the GUI thread: a state seen here has been shown.
    QObject::connect(model.get(), &PlaybackModel::playbackStateChanged, controls.get(),
                     [this](PlaybackModel::PlaybackState state) { shown.push_back(state); });
  }
  void TearDown() override {
    model->stop();
    controls.reset();
    model.reset();
    player.reset();
  }

  template <class T>
  T* w(const char* name) {
    auto* widget = controls->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  void load(const QString& path) {
    model->setPlaybackMode(PlaybackModel::PLAYBACK);
    QSignalSpy finished(model.get(), &PlaybackModel::loadingVrecsFinished);
    model->loadVrec(path);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  }

  std::shared_ptr<RawDataPlayer> player;
  std::unique_ptr<Listener> listener;
  std::shared_ptr<PlaybackModel> model;
  std::unique_ptr<TestControls> controls;
  std::vector<PlaybackModel::PlaybackState> shown;  // states as they reached the toolbar

  // Waits until the toolbar has shown the state (a replay ends on the player's thread).
  bool waitUntilShown(PlaybackModel::PlaybackState state) {
    return waitUntil([&] { return std::find(shown.begin(), shown.end(), state) != shown.end(); });
  }
};

const std::uint64_t T0 = 1'700'000'000'500'000'000ull;  // 22:13:20.5 UTC

}  // namespace

TEST_F(PlaybackTest, NewModelStartsLiveWithoutRecording) {
  EXPECT_EQ(model->getPlaybackMode(), PlaybackModel::LIVE);
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::NO_RECORDING);
  EXPECT_TRUE(model->getVrecPath().isEmpty());
  QSignalSpy modes(model.get(), &PlaybackModel::playbackModeChanged);
  QSignalSpy states(model.get(), &PlaybackModel::playbackStateChanged);
  model->setPlaybackMode(PlaybackModel::LIVE);
  EXPECT_EQ(modes.count(), 0);
  model->setPlaybackState(PlaybackModel::NO_RECORDING);
  EXPECT_EQ(states.count(), 1);  // also without a change
  EXPECT_EQ(w<QStackedWidget>("mode_stackedWidget")->currentIndex(), 0);
  EXPECT_EQ(w<QComboBox>("mode_select_combo_box")->currentText(), "LIVE");
}

TEST_F(PlaybackTest, LoadsReachesReadyAndReplaysAtTwiceTheSpeedInRecordedOrder) {
  Recording rec(T0, 12, 50'000'000);  // 0.6 s of data
  QSignalSpy paths(model.get(), &PlaybackModel::vrecFilepathChanged);
  QSignalSpy stamps(model.get(), &PlaybackModel::playbackTimeStampChanged);
  bool pathOnGuiThread = false;
  QObject::connect(model.get(), &PlaybackModel::vrecFilepathChanged, model.get(),
          [&](QString) { pathOnGuiThread = QThread::currentThread() == qApp->thread(); }, Qt::DirectConnection);

  load(rec.path());
  ASSERT_EQ(paths.count(), 1);
  EXPECT_EQ(paths.at(0).at(0).toString(), rec.path());
  EXPECT_TRUE(pathOnGuiThread);
  EXPECT_EQ(model->getVrecPath(), rec.path());
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  EXPECT_TRUE(w<QToolButton>("fileBrowser_button")->isChecked());
  EXPECT_EQ(w<QToolButton>("fileBrowser_button")->toolTip(), rec.path());
  // The slider spans the recording in seconds from its first packet.
  auto* slider = w<QSlider>("progressSlider");
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), static_cast<int>(rec.merged.back().first / 1'000'000'000ull - T0 / 1'000'000'000ull));
  EXPECT_EQ(slider->value(), 0);

  // The same directory again changes nothing.
  QSignalSpy started(model.get(), &PlaybackModel::loadingVrecsStarted);
  model->loadVrec(rec.path());
  EXPECT_EQ(started.count(), 0);

  w<QDoubleSpinBox>("playback_speed_spinbox")->setValue(2.0);
  EXPECT_DOUBLE_EQ(player->getReplayFactor(), 2.0);
  QElapsedTimer wall;
  wall.start();
  shown.clear();
  w<QToolButton>("play_toolButton")->click();
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PLAYING);
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  const double seconds = wall.elapsed() / 1000.0;
  std::printf("0.55 s of packets replayed at 2x in %.3f s\n", seconds);
  EXPECT_GE(seconds, 0.55 / 2 * 0.8);  // paced, not fired at once
  EXPECT_EQ(listener->snapshot(), rec.order());
  EXPECT_TRUE(model->isStopped());

  QApplication::processEvents();
  // Time texts are the UTC time of day, at most one per 40 ms of packet time.
  ASSERT_GE(stamps.count(), 1);
  EXPECT_EQ(stamps.at(0).at(0).toString(), "22:13:20");
  EXPECT_LE(stamps.count(), 15);
  // After the end only the replay button is left.
  EXPECT_FALSE(w<QToolButton>("replay_toolButton")->isHidden());
  EXPECT_TRUE(w<QToolButton>("play_toolButton")->isHidden());
  EXPECT_TRUE(w<QToolButton>("pause_toolButton")->isHidden());

  // Replay rewinds and plays everything again.
  listener->clear();
  shown.clear();
  w<QToolButton>("replay_toolButton")->click();
  EXPECT_EQ(w<QLabel>("mPlaybackElapsedTime")->text(), "00:00:00");
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());

  // Back to live: the player stops, the path is forgotten silently, the state stays.
  QSignalSpy modes(model.get(), &PlaybackModel::playbackModeChanged);
  const int pathSignals = paths.count();
  const auto state = model->getPlaybackState();
  model->setPlaybackMode(PlaybackModel::LIVE);
  EXPECT_EQ(modes.count(), 1);
  EXPECT_EQ(paths.count(), pathSignals);
  EXPECT_TRUE(model->getVrecPath().isEmpty());
  EXPECT_EQ(model->getPlaybackState(), state);
  EXPECT_FALSE(player->running);
}

TEST_F(PlaybackTest, SeekMakesTheNextFiredPacketTheFirstAtOrAfterTheSecond) {
  Recording rec(T0, 30, 100'000'000);  // 3 s of data
  load(rec.path());
  player->setReplayFactor(4.0);
  const std::uint64_t firstSecond = T0 / 1'000'000'000ull;
  for (const std::uint64_t offset : {2ull, 1ull}) {
    const std::uint64_t target = (firstSecond + offset) * 1'000'000'000ull;
    Fired expected;
    for (const auto& m : rec.merged) {
      if (m.first >= target) {
        expected = m.second;
        break;
      }
    }
    QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
    if (offset == 2) {
      model->setTime(firstSecond + offset);
    } else {
      // Releasing the slider seeks: its positions count seconds from the first packet.
      w<QSlider>("progressSlider")->setValue(static_cast<int>(offset));
    }
    ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
    EXPECT_TRUE(seeking.at(0).at(0).toBool());
    EXPECT_FALSE(seeking.at(1).at(0).toBool());
    QApplication::processEvents();
    EXPECT_TRUE(w<QSlider>("progressSlider")->isEnabled());

    listener->clear();
    model->setPlaybackState(PlaybackModel::PLAYING);
    model->play();
    ASSERT_TRUE(waitUntil([&] { return listener->count() > 0; }));
    model->stop();
    EXPECT_EQ(listener->snapshot().front(), expected) << "offset " << offset;
  }
}

// While paused no packet fires: the time label and the slider still follow each seek, forward and back.
TEST_F(PlaybackTest, APausedSeekMovesTheTimeLabelAndTheSlider) {
  Recording rec(T0, 30, 100'000'000);  // 3 s of data from 22:13:20.5
  load(rec.path());
  player->setReplayFactor(4.0);
  model->setPlaybackState(PlaybackModel::PLAYING);
  model->play();
  ASSERT_TRUE(waitUntil([&] { return listener->count() > 0; }));
  model->setPlaybackState(PlaybackModel::PAUSED);
  model->pause();
  const std::uint64_t firstSecond = T0 / 1'000'000'000ull;
  for (const auto& [offset, text] : {std::pair<int, QString>{2, "22:13:22Z"}, std::pair<int, QString>{1, "22:13:21Z"}}) {
    QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
    model->setTime(firstSecond + static_cast<std::uint64_t>(offset));
    ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(w<QLabel>("mPlaybackElapsedTime")->text(), text);
    EXPECT_EQ(w<QSlider>("progressSlider")->value(), offset);
  }
  EXPECT_TRUE(player->isPaused());
}

TEST_F(PlaybackTest, FailedSeekIsReportedAndReenablesTheToolbar) {
  // Nothing loaded: the player refuses the seek.
  QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
  QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
  model->setTime(5);
  ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
  EXPECT_FALSE(seeking.at(1).at(0).toBool());
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toString(), "Unexpected Error");
  EXPECT_EQ(errors.at(0).at(1).toString(), "Cannot set time before loading vrecs");
  QApplication::processEvents();
  EXPECT_TRUE(w<QSlider>("progressSlider")->isEnabled());
  EXPECT_TRUE(w<QToolButton>("play_toolButton")->isEnabled());
}

TEST_F(PlaybackTest, ReplayErrorsOfAnyTypeAreReportedOnce) {
  Recording rec(T0, 10, 20'000'000);
  load(rec.path());
  struct Case {
    const char* name;
    std::atomic<bool> Listener::*flag;
    const char* message;
  };
  // The first packet is alpha's: the message names its file and sensor.
  const QString where = " in " + rec.path() + "/alpha.v00 (sensor alpha)";
  for (const Case& c : {Case{"std", &Listener::throwStd, "decoder broke"},
                        Case{"other", &Listener::throwOther, "Unknown error"}}) {
    QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
    (listener.get()->*c.flag) = true;
    w<QToolButton>("replay_toolButton")->click();
    ASSERT_TRUE(waitUntil([&] { return errors.count() >= 1 && !player->running; })) << c.name;
    QApplication::processEvents();
    EXPECT_EQ(errors.count(), 1) << c.name;
    EXPECT_EQ(errors.at(0).at(1).toString(), c.message + where) << c.name;
    // The toolbar stops; the recording stays loaded, so it replays from the toolbar.
    EXPECT_EQ(model->getPlaybackState(), PlaybackModel::STOPPED) << c.name;
    EXPECT_EQ(model->getVrecPath(), rec.path());
    EXPECT_FALSE(w<QToolButton>("replay_toolButton")->isHidden());
    EXPECT_TRUE(w<QToolButton>("replay_toolButton")->isEnabled());
    (listener.get()->*c.flag) = false;
    model->stop();
  }
  listener->clear();
  w<QToolButton>("replay_toolButton")->click();
  EXPECT_TRUE(waitUntil([&] { return listener->count() == rec.merged.size(); }));
}

// A playback error comes up as one message box, also when the toolbar is not on screen; errors that follow while
// it is open add no box of their own.
TEST_F(PlaybackTest, PlaybackErrorBoxComesUpOnceAtATime) {
  ASSERT_FALSE(controls->isVisible());
  auto openBoxes = [&] {
    QStringList texts;
    for (QMessageBox* box : controls->findChildren<QMessageBox*>())
      if (box->isVisible()) texts << box->text();
    return texts;
  };
  emit model->playbackError("Unexpected Error", "Invalid packet in /r/a.v00 (sensor a)");
  emit model->playbackError("Unexpected Error", "Invalid packet in /r/b.v00 (sensor b)");
  QApplication::processEvents();
  ASSERT_EQ(openBoxes(), QStringList{"Invalid packet in /r/a.v00 (sensor a)"});
  controls->findChild<QMessageBox*>()->accept();
  ASSERT_TRUE(waitUntil([&] { return openBoxes().isEmpty(); }));
  emit model->playbackError("Unexpected Error", "Invalid packet in /r/c.v00 (sensor c)");
  QApplication::processEvents();
  EXPECT_EQ(openBoxes(), QStringList{"Invalid packet in /r/c.v00 (sensor c)"});
}

TEST_F(PlaybackTest, FailedStepIsReportedOnceAndPauseKeepsState) {
  Recording rec(T0, 20, 50'000'000);
  load(rec.path());
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() > 0; }));
  w<QToolButton>("pause_toolButton")->click();
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PAUSED);
  EXPECT_TRUE(player->isPaused());

  // A good step fires packets and changes no widget.
  const auto before = listener->count();
  auto* play = w<QToolButton>("play_toolButton");
  const bool playHidden = play->isHidden();
  w<QToolButton>("stepForward_toolButton")->click();
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::STEPPING);
  EXPECT_GT(listener->count(), before);
  EXPECT_EQ(play->isHidden(), playHidden);

  QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
  listener->throwStd = true;
  model->stepForward();  // throws inside the player
  QApplication::processEvents();
  ASSERT_EQ(errors.count(), 1);
  EXPECT_TRUE(errors.at(0).at(1).toString().startsWith("decoder broke in " + rec.path() + "/"))
      << errors.at(0).at(1).toString().toStdString();
}

// A replay that has ended before the call that started it returns still reports STOPPED, and the toolbar
// leaves its pause look.
TEST_F(PlaybackTest, ReplayEndingBeforeItsStartReturnsReportsStopped) {
  Recording rec(T0, 2, 1'000'000);
  load(rec.path());
  ASSERT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  player->connectComplete([] { creatorReleased = true; });
  for (const char* button : {"play_toolButton", "replay_toolButton"}) {
    creatorReleased = false;
    holdCreator = true;
    shown.clear();
    w<QToolButton>(button)->click();
    EXPECT_FALSE(holdCreator.load()) << button << ": no replay thread was started";
    EXPECT_TRUE(creatorReleased.load()) << button;
    ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED)) << button;
    EXPECT_TRUE(w<QToolButton>("pause_toolButton")->isHidden()) << button;
    EXPECT_FALSE(w<QToolButton>("replay_toolButton")->isHidden()) << button;
    player->reset();
  }
}

TEST_F(PlaybackTest, ReplayEndingWhilePausedKeepsTheState) {
  Recording rec(T0, 4, 10'000'000);
  load(rec.path());
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() > 0; }));
  w<QToolButton>("pause_toolButton")->click();
  // Steps run past the end: the replay ends while paused.
  for (int i = 0; i < 5 && player->running; ++i) model->stepForward();
  ASSERT_TRUE(waitUntil([&] { return !player->running; }));
  QApplication::processEvents();
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PAUSED);
}

TEST_F(PlaybackTest, DroppedRecordingWithNothingIndexedLeavesTheToolbarWorking) {
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  QSignalSpy paths(model.get(), &PlaybackModel::vrecFilepathChanged);
  QSignalSpy states(model.get(), &PlaybackModel::playbackStateChanged);
  model->pause();  // nothing valid loaded: the recording is dropped
  ASSERT_EQ(paths.count(), 1);
  EXPECT_TRUE(paths.at(0).at(0).toString().isEmpty());
  // The toolbar sets READY for the empty path, then the model's own NO_RECORDING follows.
  ASSERT_EQ(states.count(), 2);
  EXPECT_EQ(states.at(0).at(0).value<PlaybackModel::PlaybackState>(), PlaybackModel::READY);
  EXPECT_EQ(states.at(1).at(0).value<PlaybackModel::PlaybackState>(), PlaybackModel::NO_RECORDING);
  auto* slider = w<QSlider>("progressSlider");
  EXPECT_EQ(slider->maximum(), 0);
  EXPECT_EQ(slider->value(), 0);
}

namespace {
// -1: the state leaves the widget as it was.
struct Row {
  PlaybackModel::PlaybackState state;
  int play, pause, step, replay;  // visible
  int elapsed, progress, speed;   // visible
  int dirFrame, dirButton;        // enabled
  int dirChecked;
  bool zeroTime;  // elapsed text reset to 00:00:00
};
const Row kRows[] = {
    {PlaybackModel::PLAYING, 0, 1, 0, 0, -1, -1, 0, 0, 0, -1, false},
    {PlaybackModel::PAUSED, 1, 0, 1, 1, 1, 1, 1, 1, 1, -1, false},
    {PlaybackModel::REPLAYING, 0, 1, 0, 0, -1, 1, 0, 0, 0, -1, true},
    {PlaybackModel::STEPPING, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false},
    {PlaybackModel::READY, 1, 0, 0, 0, 1, 1, 1, -1, 1, 1, true},
    {PlaybackModel::NO_RECORDING, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, false},
    {PlaybackModel::STOPPED, 0, 0, 0, 1, 1, 0, 0, 1, 1, -1, false},
};
}  // namespace

TEST_F(PlaybackTest, ToolbarWidgetsFollowThePlaybackState) {
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  QWidget* visible[] = {w<QToolButton>("play_toolButton"), w<QToolButton>("pause_toolButton"),
                        w<QToolButton>("stepForward_toolButton"), w<QToolButton>("replay_toolButton"),
                        w<QLabel>("mPlaybackElapsedTime"), w<QFrame>("progress_frame"), w<QWidget>("speed_widget")};
  QWidget* enabled[] = {w<QFrame>("fileBrowser_frame"), w<QToolButton>("fileBrowser_button")};
  // A widget's own enabled flag, apart from its parent's.
  auto ownEnabled = [](QWidget* x) { return !x->testAttribute(Qt::WA_ForceDisabled); };
  auto* dirButton = w<QToolButton>("fileBrowser_button");
  auto* elapsed = w<QLabel>("mPlaybackElapsedTime");

  // Each row is checked from two opposite starting points, so blank cells show as unchanged.
  const std::vector<std::function<void()>> baselines = {
      [&] {
        for (auto* x : visible) x->hide();
        for (auto* x : enabled) x->setEnabled(false);
        dirButton->setChecked(false);
      },
      [&] {
        for (auto* x : visible) x->show();
        for (auto* x : enabled) x->setEnabled(true);
        dirButton->setChecked(true);
      }};
  for (const Row& row : kRows) {
    for (std::size_t b = 0; b < baselines.size(); ++b) {
      baselines[b]();
      elapsed->setText("12:34:56Z");
      const bool base = b == 1;
      model->setPlaybackState(row.state);
      const int vis[] = {row.play, row.pause, row.step, row.replay, row.elapsed, row.progress, row.speed};
      for (std::size_t i = 0; i < 7; ++i) {
        const bool expected = vis[i] < 0 ? base : vis[i] == 1;
        EXPECT_EQ(!visible[i]->isHidden(), expected) << "state " << row.state << " widget " << i << " base " << b;
      }
      const int en[] = {row.dirFrame, row.dirButton};
      for (std::size_t i = 0; i < 2; ++i) {
        const bool expected = en[i] < 0 ? base : en[i] == 1;
        EXPECT_EQ(ownEnabled(enabled[i]), expected) << "state " << row.state << " enabled " << i << " base " << b;
      }
      EXPECT_EQ(dirButton->isChecked(), row.dirChecked < 0 ? base : row.dirChecked == 1) << "state " << row.state;
      EXPECT_EQ(elapsed->text(), row.zeroTime ? "00:00:00" : "12:34:56Z") << "state " << row.state;
    }
  }
  // Seeking disables the slider and the four buttons until it ends.
  controls->disablePlaybackToolbarControls(true);
  EXPECT_FALSE(w<QSlider>("progressSlider")->isEnabled());
  EXPECT_FALSE(w<QToolButton>("stepForward_toolButton")->isEnabled());
  controls->disablePlaybackToolbarControls(false);
  EXPECT_TRUE(w<QToolButton>("stepForward_toolButton")->isEnabled());
}

TEST_F(PlaybackTest, ButtonsForwardOnlyChangedStatesAndModeFollowsTheCombo) {
  QSignalSpy states(model.get(), &PlaybackModel::playbackStateChanged);
  w<QComboBox>("mode_select_combo_box")->setCurrentIndex(1);
  EXPECT_EQ(model->getPlaybackMode(), PlaybackModel::PLAYBACK);
  EXPECT_EQ(w<QStackedWidget>("mode_stackedWidget")->currentIndex(), 1);
  states.clear();
  model->setPlaybackState(PlaybackModel::STOPPED);
  w<QToolButton>("replay_toolButton")->click();  // no recording: state REPLAYING, then dropped
  w<QToolButton>("replay_toolButton")->click();
  ASSERT_GE(states.count(), 3);
  EXPECT_EQ(states.at(1).at(0).value<PlaybackModel::PlaybackState>(), PlaybackModel::REPLAYING);
  const int n = states.count();
  model->setPlaybackState(PlaybackModel::PAUSED);
  w<QToolButton>("pause_toolButton")->click();  // same state: not forwarded again
  EXPECT_EQ(states.count(), n + 1 + 2);          // PAUSED, then the dropped recording (READY, NO_RECORDING)
}

// While a recording plays the folder button is disabled, and its tip says why; paused, it names the recording again.
TEST_F(PlaybackTest, FolderButtonSaysWhyItIsDisabledWhileARecordingPlays) {
  Recording playing(T0, 8, 1'800'000'000);  // 0.9 s between packets: still playing while the test looks
  load(playing.path());
  auto* folder = w<QToolButton>("fileBrowser_button");
  EXPECT_EQ(folder->toolTip(), playing.path());
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() >= 1; }));
  ASSERT_EQ(model->getPlaybackState(), PlaybackModel::PLAYING);
  EXPECT_FALSE(folder->isEnabled());
  EXPECT_EQ(folder->toolTip(), QStringLiteral("Pause the replay to choose another recording"));
  w<QToolButton>("pause_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model->getPlaybackState() == PlaybackModel::PAUSED; }));
  EXPECT_TRUE(folder->isEnabled());
  EXPECT_EQ(folder->toolTip(), playing.path());
}

// A released slider seeks, which disables the slider while the seek runs: the focus stays with the slider, not
// handed on to the speed box with its text selected (typing would then change the speed).
TEST_F(PlaybackTest, ASeekLeavesTheFocusWithTheSlider) {
  Recording rec(T0, 40, 100'000'000);
  load(rec.path());
  controls->show();
  QApplication::setActiveWindow(controls.get());
  ASSERT_TRUE(waitUntil([&] { return controls->isActiveWindow(); }));
  auto* slider = w<QSlider>("progressSlider");
  auto* speed = w<QDoubleSpinBox>("playback_speed_spinbox");
  ASSERT_TRUE(speed->isVisible());
  slider->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(waitUntil([&] { return slider->hasFocus(); }));
  QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
  slider->setValue(2);  // as the handle is released there
  ASSERT_GE(seeking.count(), 1);
  EXPECT_FALSE(speed->hasFocus());
  ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
  QApplication::processEvents();
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_TRUE(slider->hasFocus());
  EXPECT_FALSE(speed->hasFocus());
  auto* text = speed->findChild<QLineEdit*>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->selectedText().isEmpty()) << text->selectedText().toStdString();
}

TEST_F(PlaybackTest, SpeedBoxKeepsItsRangeAndShowsFactorsSetElsewhere) {
  auto* speed = w<QDoubleSpinBox>("playback_speed_spinbox");
  model->setReplayFactor(3.5);
  EXPECT_DOUBLE_EQ(speed->value(), 3.5);
  speed->setValue(9.0);
  EXPECT_DOUBLE_EQ(speed->value(), 5.0);
  speed->setValue(0.1);
  EXPECT_DOUBLE_EQ(speed->value(), 0.5);
  EXPECT_DOUBLE_EQ(speed->singleStep(), 0.5);
  EXPECT_DOUBLE_EQ(player->getReplayFactor(), 0.5);
}

TEST_F(PlaybackTest, HeldSliderIgnoresTimeStampsAndDraggingShowsTheTimeUnderTheHandle) {
  Recording rec(T0, 40, 100'000'000);
  load(rec.path());
  auto* slider = w<QSlider>("progressSlider");
  auto* label = w<QLabel>("mPlaybackElapsedTime");
  QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
  slider->setSliderDown(true);
  controls->onPlaybackTimeStampChanged("01:02:03");
  EXPECT_EQ(label->text(), "00:00:00");
  emit slider->sliderMoved(2);  // dragging: label follows, no seek
  EXPECT_EQ(label->text(), "22:13:22Z");
  EXPECT_EQ(seeking.count(), 0);
  slider->setSliderDown(false);
  controls->onPlaybackTimeStampChanged("22:13:21");
  EXPECT_EQ(label->text(), "22:13:21Z");
}

TEST_F(PlaybackTest, ChosenDirectoryIsCheckedBeforeLoading) {
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  QSignalSpy started(model.get(), &PlaybackModel::loadingVrecsStarted);
  QTemporaryDir whole;
  {
    QFile f(whole.path() + "/rec.vrec");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir empty;
  struct Case {
    QString dir;
    const char* title;
    QString text;
  };
  const Case cases[] = {
      {whole.path(), "Invalid Directory",
       "Cannot find any vrec files to play in the " + whole.path() +
           ".\nPlease verify that the folder has vrec files and try again."},
      {empty.path(), "Invalid Directory",
       "Cannot find any vrec files to play in the " + empty.path() +
           ".\nPlease verify that the folder has vrec files and try again."},
      // Not writable even for root: refused before its content is looked at.
      {"/proc", "Access Denied",
       "Unable to obtain write permissions to the /proc.\nPlease verify that the folder has necessary read/write "
       "permissions and try again."},
  };
  for (const Case& c : cases) {
    view_test::SeenBox box;
    view_test::answerNextMessageBox(&box);
    controls->useVrecDirectory(c.dir);
    ASSERT_TRUE(box.seen) << c.title;
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(model->getPlaybackState(), PlaybackModel::NO_RECORDING);
    EXPECT_EQ(started.count(), 0);
  }
  Recording rec(T0, 3, 10'000'000);
  EXPECT_TRUE(QDir(rec.path()).entryList({"*.vrec"}).isEmpty());
  controls->useVrecDirectory(rec.path());
  EXPECT_EQ(started.count(), 1);
  ASSERT_TRUE(waitUntil([&] { return model->getVrecPath() == rec.path(); }));
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  // The loaded directory again, also as written otherwise: nothing is loaded, and the box says why.
  for (const QString& again : {rec.path(), rec.path() + "/", rec.path() + "/../" + QFileInfo(rec.path()).fileName()}) {
    SCOPED_TRACE(again.toStdString());
    w<QToolButton>("fileBrowser_button")->setChecked(false);  // as the click that opened the folder dialog left it
    view_test::SeenBox box;
    view_test::answerNextMessageBox(&box);
    controls->useVrecDirectory(again);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Recording Already Loaded");
    EXPECT_EQ(box.text, "The recording in " + rec.path() +
                            " is already loaded.\nPlay it from where it stands, or choose another folder to load "
                            "that one.");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(model->getPlaybackState(), PlaybackModel::READY);
    EXPECT_TRUE(w<QToolButton>("fileBrowser_button")->isChecked());
  }
  // No test file is left behind.
  for (const QString& name : QDir(rec.path()).entryList(QDir::Files)) EXPECT_FALSE(name.startsWith("test.file"));
}

TEST_F(PlaybackTest, LoadingShowsABusyDialogThatCancelReplaces) {
  controls->show();
  controls->loadingVrecsStarted();
  auto* dialog = controls->findChild<QWidget*>("vrec_progress_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->findChild<QWidget*>("vrec_progress_cancel"), nullptr);
  EXPECT_NE(dialog->findChild<QLabel*>("vrec_progress_label"), nullptr);
  QSignalSpy cancelled(controls.get(), &PlaybackControls::loadingVrecsCancelled);
  model->setPlaybackState(PlaybackModel::READY);
  controls->loadingVrecsCancel();
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::NO_RECORDING);  // the model cancelled
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto dialogs = controls->findChildren<QWidget*>("vrec_progress_dialog");
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_EQ(dialogs.front()->findChild<QWidget*>("vrec_progress_cancel"), nullptr);
  controls->loadingVrecsFinished();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controls->findChildren<QWidget*>("vrec_progress_dialog").isEmpty());
}

// A cancelled load leaves the model showing what the player then holds: the recording it had, or the one whose
// load finished before the cancel reached it; never "no recording" while the player can replay one.
TEST_F(PlaybackTest, ACancelledLoadKeepsTheRecordingThePlayerHolds) {
  Recording first(T0, 3, 10'000'000);
  Recording second(T0, 400, 1'000'000);
  load(first.path());
  ASSERT_EQ(model->getVrecPath(), first.path());
  for (int round = 0; round < 4; ++round) {
    QSignalSpy finished(model.get(), &PlaybackModel::loadingVrecsFinished);
    const QString had = model->getVrecPath();
    const QString next = had == first.path() ? second.path() : first.path();
    model->loadVrec(next);
    model->cancelLoadingVrecs();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    QApplication::processEvents();
    const QString held = QString::fromStdString(player->loadedPath);
    EXPECT_TRUE(held == had || held == next) << held.toStdString();
    EXPECT_EQ(model->getVrecPath(), held);
    EXPECT_NE(model->getPlaybackState(), PlaybackModel::NO_RECORDING);
  }
  // What is shown plays.
  shown.clear();
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
}

// A recording with damaged files loads what can be read and says, once, which files were left out and why;
// the intact sensors play to the end.
TEST_F(PlaybackTest, DamagedFilesAreNamedAndTheIntactSensorsPlay) {
  Recording rec(T0, 10, 20'000'000);
  for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"charlie.v00", "not a recording"},
                                    std::pair<QString, QByteArray>{"alpha.v99999999999", "stray"}}) {
    QFile f(rec.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
  load(rec.path());
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toString(), "Damaged Recording");
  EXPECT_EQ(errors.at(0).at(1).toString(),
            "Parts of the recording cannot be read and are left out:\n" + rec.path() +
                "/alpha.v99999999999: its part number is out of range; the file is left out\n" + rec.path() +
                "/charlie.v00: the part's header cannot be read; the part is left out");
  EXPECT_EQ(model->getVrecPath(), rec.path());
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  EXPECT_FALSE(w<QToolButton>("play_toolButton")->isHidden());

  shown.clear();
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());
  QApplication::processEvents();
  EXPECT_EQ(errors.count(), 1);  // the same damage is not told again when the replay ends
}

// Play on a recording whose calibration header cannot be used says which sensor, which file and why.
TEST_F(PlaybackTest, PlayRefusedForAnInconsistentCalibrationSaysWhy) {
  QTemporaryDir dir;
  solvane::io::RawDataHeader header;
  header.set_source("fjord");
  header.set_timestamp(T0 / 1000);
  auto* calibration = header.mutable_lidarinfo()->mutable_calibration();
  header.mutable_lidarinfo()->set_model("Fjord-16");
  calibration->mutable_lasers()->set_number(2);
  for (int i = 0; i < 3; ++i) {
    auto* laser = calibration->mutable_lasers()->add_laser();
    laser->set_id(static_cast<std::uint32_t>(i));
    laser->set_value(static_cast<float>(i));
  }
  calibration->mutable_encoder()->set_amplitude(0.f);
  calibration->mutable_encoder()->set_phase(0.f);
  solvane::io::RawDataPacket packet;
  packet.set_timestamp(T0 / 1000);
  packet.set_length(1);
  packet.set_data("x");
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream out(&bytes);
    google::protobuf::io::CodedOutputStream coded(&out);
    coded.WriteVarint32(VREC_DATA_MAGIC);
    coded.WriteVarint32(static_cast<std::uint32_t>(header.ByteSizeLong()));
    header.SerializeToCodedStream(&coded);
    coded.WriteVarint32(static_cast<std::uint32_t>(packet.ByteSizeLong()));
    packet.SerializeToCodedStream(&coded);
  }
  QFile part(dir.path() + "/fjord.v00");
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write(bytes.data(), static_cast<qint64>(bytes.size()));
  part.close();

  load(dir.path());
  QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
  w<QToolButton>("play_toolButton")->click();
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(1).toString(), "Cannot play " + dir.path() + ": The calibration recorded for fjord (" +
                                               dir.path() + "/fjord.v00) cannot be used: it lists 3 laser angles "
                                               "but announces 2.");
  EXPECT_FALSE(player->running);
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::STOPPED);
}

TEST(PlaybackModelLifetime, PlayerOutlivingTheModelNoLongerCallsIntoIt) {
  Recording rec(T0, 6, 5'000'000);
  auto player = std::make_shared<RawDataPlayer>();
  { PlaybackModel model(player); }
  std::atomic<int> completes{0};
  player->connectComplete([&] { ++completes; });
  ASSERT_TRUE(player->replay(rec.path().toStdString(), 4.0, false));
  player->waitForReplay();
  EXPECT_TRUE(waitUntil([&] { return completes.load() == 1; }));
}

TEST_F(PlaybackTest, ReadyToolbarRendersItsPlaybackPage) {
  Recording rec(T0, 30, 100'000'000);
  load(rec.path());
  controls->resize(878, 60);
  controls->show();
  const QImage image = controls->grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.height(), 60);
  const QByteArray dir = qgetenv("SCANORA_BINARY_DIR");
  if (!dir.isEmpty()) image.save(QString::fromUtf8(dir) + "/view_playback_toolbar_ready.png");
  EXPECT_TRUE(w<QToolButton>("play_toolButton")->isVisible());
  EXPECT_TRUE(w<QSlider>("progressSlider")->isVisible());
  EXPECT_EQ(w<QComboBox>("mode_select_combo_box")->currentText(), "PLAYBACK");
}

// Paused after a seek, picking sensors again and again re-delivers the revolution at the place sought, with
// the same position and time each time: the replay does not walk on by a revolution per pick.
TEST_F(PlaybackTest, SensorSwitchesWhilePausedKeepThePlaceSought) {
  // alpha and bravo (3 ms behind) in revolutions of 10 packets, 100 ms each, for 3 s; the second sought falls in
  // the middle of revolution 5.
  const std::uint64_t t0 = 1'700'000'000'450'000'000ull;  // 22:13:20.45
  QTemporaryDir dir;
  for (const auto& [source, late] : {std::pair<std::string, std::uint64_t>{"alpha", 0}, {"bravo", 3'000'000}}) {
    LogFileWriter writer(dir.path().toStdString(), source, NO_COMPRESSION, 0, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    for (unsigned n = 0; n < 300; ++n) {
      solvane::client::packet::PacketSpec desc;
      desc.lasers = 16;
      desc.timestampUs = (t0 + n * 10'000'000ull + late) / 1000;
      desc.frame = static_cast<std::uint16_t>(n / 10);
      desc.endOfFrame = n % 10 == 9;
      const std::vector<std::uint16_t> azimuths{static_cast<std::uint16_t>(n % 10 * 3600)};
      writer.log({t0 + n * 10'000'000ull + late,
                  solvane::client::packet::writePacket(desc, azimuths, std::vector<float>(16, 5.0f),
                                                       std::vector<std::uint8_t>(16, 100))});
    }
  }
  load(dir.path());
  model->setPlaybackState(PlaybackModel::PLAYING);
  model->play();
  ASSERT_TRUE(waitUntil([&] { return listener->count() > 0; }));
  model->setPlaybackState(PlaybackModel::PAUSED);
  model->pause();

  // The revolution each sensor was shown since the last look; -1 for none or a mixed one.
  const auto shown = [&] {
    std::map<std::string, int> revolution;
    std::map<std::string, std::size_t> packets;
    for (const auto& f : listener->snapshot()) {
      const int frame = solvane::client::packet::revolutionMark(f.data.data(), f.data.size())->frame;
      auto [at, fresh] = revolution.emplace(f.source, frame);
      if (!fresh && at->second != frame) at->second = -1;
      ++packets[f.source];
    }
    listener->clear();
    for (auto& [source, frame] : revolution)
      if (packets[source] != 10) frame = -1;
    return revolution;
  };
  const std::map<std::string, int> revolution5{{"alpha", 5}, {"bravo", 5}};
  QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
  listener->clear();
  model->setTime(t0 / 1'000'000'000ull + 1);
  ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
  QApplication::processEvents();
  EXPECT_EQ(shown(), revolution5);
  const std::uint64_t position = player->getTimestamp();
  const QString time = w<QLabel>("mPlaybackElapsedTime")->text();
  EXPECT_EQ(time, "22:13:21Z");
  for (int pick = 1; pick <= 5; ++pick) {
    SCOPED_TRACE(pick);
    model->showPausedPosition();
    model->cleanupSetTimeThread();
    QApplication::processEvents();
    EXPECT_EQ(shown(), revolution5);
    EXPECT_EQ(player->getTimestamp(), position);
    EXPECT_EQ(w<QLabel>("mPlaybackElapsedTime")->text(), time);
    EXPECT_EQ(w<QSlider>("progressSlider")->value(), 1);
  }
  EXPECT_TRUE(player->isPaused());

  // Moved on by a step, a pick shows where the step ended, and again there on the next pick.
  model->stepForward();
  const int last = static_cast<int>((player->getTimestamp() - t0) / 100'000'000ull);  // of the step's last packet
  ASSERT_GT(last, 5);
  listener->clear();
  model->showPausedPosition();
  model->cleanupSetTimeThread();
  const auto stepped = shown();
  const std::uint64_t steppedPosition = player->getTimestamp();
  EXPECT_EQ(stepped, (std::map<std::string, int>{{"alpha", last}, {"bravo", last}}));
  model->showPausedPosition();
  model->cleanupSetTimeThread();
  EXPECT_EQ(shown(), stepped);
  EXPECT_EQ(player->getTimestamp(), steppedPosition);
}

// A folder refused as no recording (empty, or holding only a text file) leaves the recording loaded before
// it loaded: its path, the toolbar as it stood, and a replay of all of it.
TEST_F(PlaybackTest, ARefusedFolderLeavesTheLoadedRecordingLoaded) {
  Recording rec(T0, 10, 20'000'000);
  load(rec.path());
  ASSERT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  controls->resize(878, 60);
  controls->show();
  QTemporaryDir empty, text;
  {
    QFile notes(text.path() + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a recording\n");
  }
  QSignalSpy states(model.get(), &PlaybackModel::playbackStateChanged);
  QSignalSpy paths(model.get(), &PlaybackModel::vrecFilepathChanged);
  for (const QString& folder : {empty.path(), text.path()}) {
    SCOPED_TRACE(folder.toStdString());
    w<QToolButton>("fileBrowser_button")->setChecked(false);  // as the click that opened the folder dialog left it
    view_test::SeenBox box;
    view_test::answerNextMessageBox(&box);
    controls->useVrecDirectory(folder);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Invalid Directory");
    EXPECT_EQ(model->getVrecPath(), rec.path());
    EXPECT_EQ(model->getPlaybackState(), PlaybackModel::READY);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(paths.count(), 0);
    EXPECT_TRUE(w<QToolButton>("fileBrowser_button")->isChecked());
    EXPECT_EQ(w<QToolButton>("fileBrowser_button")->toolTip(), rec.path());
    EXPECT_TRUE(w<QToolButton>("play_toolButton")->isVisible());
  }
  const QByteArray dir = qgetenv("SCANORA_BINARY_DIR");
  if (!dir.isEmpty()) controls->grab().save(QString::fromUtf8(dir) + "/view_playback_refused_folder.png");
  shown.clear();
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());
}

namespace {
// A folder whose one part is damaged throughout: it passes the toolbar's name check, and nothing in it reads.
struct DamagedFolder {
  QTemporaryDir dir;
  DamagedFolder() {
    QFile part(dir.path() + "/x.v00");
    if (part.open(QIODevice::WriteOnly)) part.write(QByteArray(4096, static_cast<char>(0xA5)));
  }
  QString path() const { return dir.path(); }
};

QStringList openBoxes(QWidget* toolbar) {
  QStringList texts;
  for (QMessageBox* box : toolbar->findChildren<QMessageBox*>())
    if (box->isVisible()) texts << box->text();
  return texts;
}
}  // namespace

// Good folder, play, pause, a damaged folder, the good folder again: the good recording stays loaded where it
// was paused, the folder button names it, play delivers the rest of it, and the damaged folder was told once.
TEST_F(PlaybackTest, ADamagedFolderLeavesThePausedRecordingLoadedAndPlayable) {
  Recording rec(T0, 6, 1'800'000'000);  // 0.9 s between packets: paced, not skipped as a gap
  DamagedFolder damaged;
  controls->resize(878, 60);
  controls->show();
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  QSignalSpy started(model.get(), &PlaybackModel::loadingVrecsStarted);
  QSignalSpy finished(model.get(), &PlaybackModel::loadingVrecsFinished);
  QSignalSpy errors(model.get(), &PlaybackModel::playbackError);
  QSignalSpy refused(model.get(), &PlaybackModel::vrecFolderRefused);
  controls->useVrecDirectory(rec.path());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  ASSERT_EQ(model->getPlaybackState(), PlaybackModel::READY);
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() >= 1; }));
  w<QToolButton>("pause_toolButton")->click();
  ASSERT_EQ(model->getPlaybackState(), PlaybackModel::PAUSED);

  w<QToolButton>("fileBrowser_button")->setChecked(false);  // as the click that opened the folder dialog left it
  controls->useVrecDirectory(damaged.path());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused.at(0).at(0).toString(), "Invalid Directory");
  const QString text = refused.at(0).at(1).toString();
  EXPECT_TRUE(text.startsWith(damaged.path() + " holds no readable recording.\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(damaged.path() + "/x.v00: ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n\nThe recording of " + rec.path() + " stays loaded.")) << text.toStdString();
  EXPECT_EQ(openBoxes(controls.get()), QStringList{text});
  EXPECT_EQ(model->getVrecPath(), rec.path());
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PAUSED);
  EXPECT_TRUE(w<QToolButton>("fileBrowser_button")->isChecked());
  EXPECT_EQ(w<QToolButton>("fileBrowser_button")->toolTip(), rec.path());
  EXPECT_TRUE(w<QToolButton>("play_toolButton")->isVisible());
  const QByteArray out = qgetenv("SCANORA_BINARY_DIR");
  for (QMessageBox* box : controls->findChildren<QMessageBox*>()) {
    if (!out.isEmpty()) {
      controls->grab().save(QString::fromUtf8(out) + "/view_playback_damaged_folder.png");
      box->grab().save(QString::fromUtf8(out) + "/view_playback_damaged_folder_box.png");
    }
    box->accept();
  }

  // The good folder again: it is the one loaded, and the box says so.
  {
    view_test::SeenBox box;
    view_test::answerNextMessageBox(&box);
    controls->useVrecDirectory(rec.path());
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Recording Already Loaded");
  }
  EXPECT_EQ(started.count(), 2);
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PAUSED);
  model->setReplayFactor(100.0);
  shown.clear();
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());
  QApplication::processEvents();
  EXPECT_EQ(errors.count() + refused.count(), 1);
  EXPECT_TRUE(openBoxes(controls.get()).isEmpty());
  EXPECT_EQ(w<QToolButton>("fileBrowser_button")->toolTip(), rec.path());
}

// A damaged folder loaded while a recording plays: the replay goes on to its end. With nothing loaded before,
// the message says only why.
TEST_F(PlaybackTest, ADamagedFolderLoadedWhileARecordingPlaysLeavesItPlaying) {
  Recording rec(T0, 8, 1'800'000'000);  // 0.9 s between packets: paced, not skipped as a gap
  DamagedFolder damaged;
  QSignalSpy refused(model.get(), &PlaybackModel::vrecFolderRefused);
  load(damaged.path());
  ASSERT_EQ(refused.count(), 1);
  EXPECT_TRUE(refused.at(0).at(1).toString().startsWith(damaged.path() + " holds no readable recording.\n"));
  EXPECT_FALSE(refused.at(0).at(1).toString().contains("stays loaded"));
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::NO_RECORDING);
  EXPECT_TRUE(model->getVrecPath().isEmpty());

  QSignalSpy finished(model.get(), &PlaybackModel::loadingVrecsFinished);
  model->loadVrec(rec.path());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() >= 1; }));
  model->loadVrec(damaged.path());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
  ASSERT_EQ(refused.count(), 2);
  const QString text = refused.at(1).at(1).toString();
  EXPECT_TRUE(text.startsWith(damaged.path() + " holds no readable recording.\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(damaged.path() + "/x.v00: ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("The recording of " + rec.path() + " stays loaded.")) << text.toStdString();
  EXPECT_EQ(model->getVrecPath(), rec.path());
  EXPECT_EQ(model->getPlaybackState(), PlaybackModel::PLAYING);
  EXPECT_TRUE(player->isRunning());
  shown.clear();
  model->setReplayFactor(100.0);
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());
}

// A damaged folder chosen while the recording is paused, then while it plays: the recording that stays was never
// stopped, and no state says it was (the window and the plug-ins let a stopped replay's sensors go).
TEST_F(PlaybackTest, ADamagedFolderAnnouncesNoStateOfTheRecordingThatStays) {
  Recording rec(T0, 8, 1'800'000'000);  // 0.9 s between packets: paced, not skipped as a gap
  DamagedFolder damaged;
  load(rec.path());
  w<QToolButton>("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return listener->count() >= 1; }));
  QSignalSpy refused(model.get(), &PlaybackModel::vrecFolderRefused);
  for (const char* button : {"pause_toolButton", "play_toolButton"}) {
    SCOPED_TRACE(button);
    w<QToolButton>(button)->click();
    const PlaybackModel::PlaybackState state = model->getPlaybackState();
    QSignalSpy states(model.get(), &PlaybackModel::playbackStateChanged);
    const int before = refused.count();
    load(damaged.path());
    ASSERT_EQ(refused.count(), before + 1);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(model->getPlaybackState(), state);
    EXPECT_TRUE(player->isRunning());
  }
  model->setReplayFactor(100.0);
  shown.clear();
  ASSERT_TRUE(waitUntilShown(PlaybackModel::STOPPED));
  EXPECT_EQ(listener->snapshot(), rec.order());
}
