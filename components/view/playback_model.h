#pragma once
// The one switch between live sensor data and the replay of a recording directory. Drives the
// recorded-data player (load, play, pause, replay, step, seek) and relays its callbacks as Qt signals.
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/view/playback_mode.h"
#include "flux/signal.h"

namespace solvane {
namespace data_recorder {
class RawDataPlayer;
}
}  // namespace solvane

class PlaybackControls;

class PlaybackModel : public QObject, public PlaybackModelTypes {
  Q_OBJECT

 public:
  using PlaybackMode = PlaybackModelTypes::PlaybackMode;
  using PlaybackState = PlaybackModelTypes::PlaybackState;

  PlaybackModel(std::shared_ptr<solvane::data_recorder::RawDataPlayer> player, QObject* parent = nullptr);
  ~PlaybackModel() override;

  // Joins the last seek thread, if any.
  void cleanupSetTimeThread();

  const std::shared_ptr<solvane::data_recorder::RawDataPlayer>& getPlayer() const { return player_; }
  PlaybackMode getPlaybackMode() const { return mode_.load(); }
  PlaybackState getPlaybackState() const { return state_.load(); }
  // The recording directory last loaded; empty when none. GUI thread only.
  const QString& getVrecPath() const { return path_; }
  bool isStopped() const { return stopped_.load(); }
  // Time of the first packet the model saw (ns since the epoch), 0 before any.
  std::uint64_t getFirstPacketTime() const { return firstPacketTime_.load(); }

 public slots:
  void cancelLoadingVrecs();
  void loadVrec(QString vrec_path);
  void setPlaybackMode(PlaybackModel::PlaybackMode mode);
  void setPlaybackState(PlaybackModel::PlaybackState state);
  void resume();
  void play();
  void replay();
  void pause();
  void stepForward();
  void stop();
  void setTime(uint64_t time_in_secs);
  // While a replay is paused: the whole revolution at the current position (the place last sought, while the
  // replay has not moved on from it) is delivered again (on the seek thread), so a sensor picked in the view
  // shows a complete scan of where the replay stands.
  void showPausedPosition();
  void setReplayFactor(double factor);
  void setSliderPosition(int moved_time);

 signals:
  void playbackModeChanged(PlaybackModel::PlaybackMode);
  void playbackStateChanged(PlaybackModel::PlaybackState);
  void vrecFilepathChanged(QString);
  void playbackTimeStampChanged(QString time);
  void replayFactorChanged(double factor);
  void playbackSliderPositionChanged(int moved_time);
  void loadingVrecsFinished();
  void loadingVrecsStarted();
  void playbackError(QString title, QString message);
  // A chosen folder that cannot be loaded: what it holds and why; the recording loaded before stays.
  void vrecFolderRefused(QString title, QString message);
  void setTimeThreadStarted(bool started);

 private:
  friend class PlaybackControls;

  struct LoadResult {
    bool loaded = false;
    bool failed = false;  // the load threw
    QString error;        // why, when it threw
    QString damage;       // what the load left out, when it loaded
  };
  static LoadResult loadVrecInternal(const std::shared_ptr<solvane::data_recorder::RawDataPlayer>& player,
                                      const QString& path);
  // After a load that did not complete: the model shows what the player still holds, and says why the
  // folder was refused (why is empty when the player only said no).
  void refuseFolder(const QString& folder, const QString& why, PlaybackState before);
  bool keepLoadedRecording(PlaybackState before);
  // A replay playing or paused has been stopped by a load or its cancel: STOPPED, once.
  void showReplayEnded();
  bool storedPathValid() const;
  void dropRecording();
  void startReplay();
  void onPacketTime(std::chrono::nanoseconds t);
  // "hh:mm:ss" (UTC) of a time since the epoch.
  static QString timeOfDay(std::uint64_t ns);
  void onComplete();
  // Emits the time of the player's position (after a seek).
  void showPosition();
  void onException(std::exception_ptr error);
  void reportError(const QString& message);
  // The player's damage report as one text; empty when nothing was left out.
  static QString damageText(const std::vector<std::string>& lines);
  // Tells what was left out of the recording, unless that very text was told already.
  void reportDamage(const QString& text);
  // Runs a player call that may throw; what it throws is reported unless the player already did.
  template <class F>
  bool guarded(F&& call);
  // The toolbar's error paths forget the path without a signal.
  void clearPath() { path_.clear(); }

  std::shared_ptr<solvane::data_recorder::RawDataPlayer> player_;
  std::atomic<PlaybackMode> mode_{LIVE};
  std::atomic<PlaybackState> state_{NO_RECORDING};
  QString path_;
  std::atomic<std::uint64_t> firstPacketTime_{0};
  std::atomic<double> lastEmittedElapsed_{0.0};
  std::atomic<bool> stopped_{true};
  std::unique_ptr<std::thread> seekThread_;
  // Where the paused replay was last sought (ns since the epoch); 0 once it has moved on from there.
  std::atomic<std::uint64_t> soughtPosition_{0};
  std::atomic<unsigned> errorsReported_{0};
  bool loadCancelled_ = false;  // the load under way was cancelled; GUI thread
  int loadsInFlight_ = 0;        // loads running on the pool; GUI thread
  std::mutex damageMutex_;
  QString reportedDamage_;  // under damageMutex_
  // The player's callbacks point at this model: they are cut when the model goes first.
  std::vector<solvane::flux::Connection> playerConnections_;
};

// Declared here once; the program registers them under "PlaybackModel::PlaybackMode" and
// "PlaybackModel::PlaybackState" for queued connections.
Q_DECLARE_METATYPE(PlaybackModel::PlaybackMode)
Q_DECLARE_METATYPE(PlaybackModel::PlaybackState)
