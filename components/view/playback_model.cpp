#include "components/view/playback_model.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <stdexcept>

#include "data_recorder/raw_data_player.h"

namespace {
const QString ERROR_TITLE = QStringLiteral("Unexpected Error");
const QString DAMAGE_TITLE = QStringLiteral("Damaged Recording");
const QString FOLDER_REFUSED_TITLE = QStringLiteral("Invalid Directory");
constexpr double TIMESTAMP_EMIT_INTERVAL_S = 0.04;
constexpr std::chrono::nanoseconds STEP_SIZE{100'000'000};
}  // namespace

PlaybackModel::PlaybackModel(std::shared_ptr<solvane::data_recorder::RawDataPlayer> player, QObject* parent)
    : QObject(parent), player_(std::move(player)) {
  playerConnections_.push_back(player_->connect([this](std::chrono::nanoseconds t) { onPacketTime(t); }));
  playerConnections_.push_back(player_->connectComplete([this] { onComplete(); }));
  playerConnections_.push_back(player_->connectException([this](std::exception_ptr e) { onException(e); }));
}

PlaybackModel::~PlaybackModel() {
  cleanupSetTimeThread();
  for (auto& connection : playerConnections_) connection.disconnect();
}

void PlaybackModel::cleanupSetTimeThread() {
  if (seekThread_) {
    if (seekThread_->joinable()) seekThread_->join();
    seekThread_.reset();
  }
}

// ---------------------------------------------------------------- player callbacks

void PlaybackModel::onPacketTime(std::chrono::nanoseconds t) {
  const auto ns = static_cast<std::uint64_t>(t.count());
  std::uint64_t expected = 0;
  firstPacketTime_.compare_exchange_strong(expected, ns);
  const std::uint64_t first = firstPacketTime_.load();
  const double elapsed = static_cast<double>(static_cast<std::int64_t>(ns - first)) * 1e-9;
  if (std::fabs(elapsed - lastEmittedElapsed_.load()) > TIMESTAMP_EMIT_INTERVAL_S) {
    emit playbackTimeStampChanged(timeOfDay(ns));
    lastEmittedElapsed_ = elapsed;
  }
}

QString PlaybackModel::timeOfDay(std::uint64_t ns) {
  const auto secs = static_cast<qint64>(ns / 1'000'000'000ull);
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("hh:mm:ss"));
}

void PlaybackModel::onComplete() {
  // What the replay stepped over is told once it ends.
  reportDamage(damageText(player_->damageReport()));
  const PlaybackState s = state_.load();
  if (s != PLAYING && s != REPLAYING) return;
  bool wasStopped = false;
  // Only the first completion of a running replay reports STOPPED.
  if (stopped_.compare_exchange_strong(wasStopped, true)) setPlaybackState(STOPPED);
}

void PlaybackModel::onException(std::exception_ptr error) {
  // Runs on the player's threads: whatever the error is, it is reported here and never rethrown.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    reportError(QString::fromUtf8(e.what()));
  } catch (...) {
    reportError(QStringLiteral("Unknown error"));
  }
}

void PlaybackModel::reportError(const QString& message) {
  ++errorsReported_;
  emit playbackError(ERROR_TITLE, QStringLiteral("%1").arg(message));
}

template <class F>
bool PlaybackModel::guarded(F&& call) {
  const unsigned before = errorsReported_.load();
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    if (errorsReported_.load() == before) reportError(QString::fromUtf8(e.what()));
  } catch (...) {
    if (errorsReported_.load() == before) reportError(QStringLiteral("Unknown error"));
  }
  return false;
}

// ---------------------------------------------------------------- slots

void PlaybackModel::cancelLoadingVrecs() {
  loadCancelled_ = true;
  const PlaybackState before = state_.load();
  player_->cancelLoadingVrecs();
  player_->stop();
  showReplayEnded();
  // A load under way ends soon after; what the player then holds is shown once it has (see loadVrec).
  if (loadsInFlight_ == 0) keepLoadedRecording(before);
}

void PlaybackModel::showReplayEnded() {
  if (!stopped_.load() && state_.load() <= REPLAYING) setPlaybackState(STOPPED);
}

PlaybackModel::LoadResult PlaybackModel::loadVrecInternal(
    const std::shared_ptr<solvane::data_recorder::RawDataPlayer>& player, const QString& path) {
  // Pool thread: touches the player only; the result goes back to the GUI thread.
  LoadResult result;
  try {
    result.loaded = player->loadVrecs(path.toUtf8().toStdString(), true);
    if (result.loaded) result.damage = damageText(player->damageReport());
  } catch (const std::exception& e) {
    result.failed = true;
    result.error = QString::fromUtf8(e.what());
  } catch (...) {
    result.failed = true;
    result.error = QStringLiteral("Unknown error");
  }
  return result;
}

QString PlaybackModel::damageText(const std::vector<std::string>& lines) {
  if (lines.empty()) return QString();
  QStringList text{QStringLiteral("Parts of the recording cannot be read and are left out:")};
  for (const auto& line : lines) text << QString::fromStdString(line);
  return text.join(QLatin1Char('\n'));
}

void PlaybackModel::reportDamage(const QString& text) {
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    if (text.isEmpty() || text == reportedDamage_) return;
    reportedDamage_ = text;
  }
  ++errorsReported_;
  emit playbackError(DAMAGE_TITLE, text);
}

void PlaybackModel::loadVrec(QString vrec_path) {
  if (vrec_path == path_) return;
  // The replay goes on while the folder is read: it ends only when a recording replaces it, or on a cancel.
  const PlaybackState before = state_.load();
  loadCancelled_ = false;
  ++loadsInFlight_;
  emit loadingVrecsStarted();

  auto* watcher = new QFutureWatcher<LoadResult>();
  connect(watcher, &QFutureWatcher<LoadResult>::finished, this, [this, watcher, vrec_path, before] {
    const LoadResult result = watcher->result();
    --loadsInFlight_;
    if (result.loaded) {
      {
        std::lock_guard<std::mutex> lock(damageMutex_);
        reportedDamage_.clear();
      }
      // Told before the path: the recording is then ready to play with what could be read.
      reportDamage(result.damage);
      showReplayEnded();
      soughtPosition_ = 0;
      path_ = vrec_path;
      emit vrecFilepathChanged(vrec_path);
      emit loadingVrecsFinished();
      return;
    }
    emit loadingVrecsFinished();
    // A cancelled load says nothing: the recording the player still holds stays shown.
    if (loadCancelled_)
      keepLoadedRecording(before);
    else
      refuseFolder(vrec_path, result.failed ? result.error : QString(), before);
  });
  connect(watcher, &QFutureWatcher<LoadResult>::finished, watcher, &QObject::deleteLater);
  auto player = player_;
  watcher->setFuture(
      QtConcurrent::run(QThreadPool::globalInstance(), [player, vrec_path] { return loadVrecInternal(player, vrec_path); }));
}

bool PlaybackModel::keepLoadedRecording(PlaybackState before) {
  // The player keeps the recording it held when a folder cannot be loaded or its load is cancelled; what the
  // model shows follows it. Called only while no load runs on the pool.
  const bool kept = !path_.isEmpty() && !player_->readers.empty() &&
                    QString::fromStdString(player_->loadedPath) == path_;
  if (kept) {
    PlaybackState back = before;
    if ((before == PLAYING || before == REPLAYING) && !player_->running) {
      back = STOPPED;
      stopped_ = true;
    }
    if (state_.load() != back) setPlaybackState(back);
  } else if (!path_.isEmpty()) {
    dropRecording();
  } else if (state_.load() != NO_RECORDING) {
    setPlaybackState(NO_RECORDING);
  }
  return kept;
}

void PlaybackModel::refuseFolder(const QString& folder, const QString& why, PlaybackState before) {
  const bool kept = keepLoadedRecording(before);
  QString text = QStringLiteral("%1 holds no readable recording.\n%2")
                     .arg(folder, why.isEmpty() ? QStringLiteral("It holds no recording file that can be replayed.") : why);
  if (kept) text += QStringLiteral("\n\nThe recording of %1 stays loaded.").arg(path_);
  emit vrecFolderRefused(FOLDER_REFUSED_TITLE, text);
}

void PlaybackModel::setPlaybackMode(PlaybackModel::PlaybackMode mode) {
  if (mode == mode_.load()) return;
  mode_ = mode;
  path_.clear();
  if (mode == LIVE) stop();
  emit playbackModeChanged(mode);
}

void PlaybackModel::setPlaybackState(PlaybackModel::PlaybackState state) {
  state_ = state;
  emit playbackStateChanged(state);
}

bool PlaybackModel::storedPathValid() const { return player_->validVrecPath(player_->loadedPath); }

void PlaybackModel::dropRecording() {
  stopped_ = true;
  path_.clear();
  emit vrecFilepathChanged(QString());
  setPlaybackState(NO_RECORDING);
}

void PlaybackModel::resume() {
  if (!storedPathValid()) return;
  soughtPosition_ = 0;
  stopped_ = false;
  player_->resume();
}

void PlaybackModel::play() {
  soughtPosition_ = 0;
  if (!storedPathValid()) {
    dropRecording();
    return;
  }
  if (player_->running && player_->isPaused()) {
    resume();
    return;
  }
  // A replay still running ends here, before the new one counts as started.
  if (player_->running) player_->stop();
  startReplay();
}

void PlaybackModel::startReplay() {
  // Armed before the start: a replay that ends before replay() returns still reports STOPPED.
  stopped_ = false;
  bool started = false;
  if (guarded([&] { started = player_->replay(false); }) && !started) {
    const std::string why = player_->replayRefusal();
    reportError(QStringLiteral("Cannot play %1: %2")
                    .arg(path_, why.empty() ? QStringLiteral("the recording cannot be replayed.") : QString::fromStdString(why)));
  }
  if (!started) stopped_ = true;
}

void PlaybackModel::replay() {
  cleanupSetTimeThread();
  soughtPosition_ = 0;
  if (!storedPathValid()) {
    dropRecording();
    return;
  }
  // A running replay thread must not read the readers while they are rewound.
  if (player_->running && !player_->isPaused()) player_->stop();
  if (!guarded([&] { player_->reset(); })) return;
  if (player_->isPaused()) {
    stopped_ = false;
    player_->resume();
    if (player_->running) return;
  }
  startReplay();
}

void PlaybackModel::pause() {
  if (!storedPathValid()) {
    dropRecording();
    return;
  }
  if (!player_->isPaused()) soughtPosition_ = 0;
  player_->pause();
}

void PlaybackModel::stepForward() {
  if (!storedPathValid()) {
    dropRecording();
    return;
  }
  soughtPosition_ = 0;
  guarded([&] { player_->step(STEP_SIZE); });
}

void PlaybackModel::stop() {
  cleanupSetTimeThread();
  soughtPosition_ = 0;
  if (player_->running) player_->stop();
}

void PlaybackModel::setTime(uint64_t time_in_secs) {
  cleanupSetTimeThread();
  emit setTimeThreadStarted(true);
  soughtPosition_ = 0;
  seekThread_ = std::make_unique<std::thread>([this, time_in_secs] {
    const std::chrono::nanoseconds at = std::chrono::seconds(static_cast<std::int64_t>(time_in_secs));
    const bool sought = guarded([&] { player_->setTime(at, false); });
    if (sought) {
      if (player_->isPaused()) soughtPosition_ = static_cast<std::uint64_t>(at.count());
      showPosition();
    }
    emit setTimeThreadStarted(false);
  });
}

void PlaybackModel::showPosition() {
  // The time shown follows a seek, also while paused.
  const std::uint64_t at = player_->getTimestamp();
  const std::uint64_t first = firstPacketTime_.load();
  if (first != 0) lastEmittedElapsed_ = static_cast<double>(static_cast<std::int64_t>(at - first)) * 1e-9;
  emit playbackTimeStampChanged(timeOfDay(at));
}

void PlaybackModel::showPausedPosition() {
  if (!player_->running || !player_->isPaused()) return;
  cleanupSetTimeThread();
  // The place last sought, not the last packet shown: after a seek that is the end of the revolution shown,
  // and a seek there would show the next one.
  std::uint64_t at = soughtPosition_.load();
  if (at == 0) at = player_->getTimestamp();
  seekThread_ = std::make_unique<std::thread>([this, at] {
    if (guarded([&] { player_->setTime(std::chrono::nanoseconds(at), false); })) {
      if (player_->isPaused()) soughtPosition_ = at;
      showPosition();
    }
  });
}

void PlaybackModel::setReplayFactor(double factor) {
  player_->setReplayFactor(factor);
  emit replayFactorChanged(factor);
}

void PlaybackModel::setSliderPosition(int moved_time) { emit playbackSliderPositionChanged(moved_time); }
