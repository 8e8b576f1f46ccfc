#pragma once
// Hands the raw packets of the recorded sensors to the running recorder, from the sensors' delivery
// threads. `Recorder` is the recorded-data library's RawDataRecorder (any type with its log()).
//
//   relay.setName(sensor, "front");        // GUI thread: before packets flow, and again on every rename
//   relay.start(recorder, onFailure);       // GUI thread: packets now go to the recorder
//   relay.relay(sensor, packet);            // any delivery thread, several at once
//   auto last = relay.stop();               // GUI thread: returns once no packet is in the recorder's hands
//
// A packet is logged under its sensor's name of that moment, stamped with the wall-clock time of its
// arrival. Several threads log at once; stop() refuses new packets and waits for the ones being logged,
// so the caller releases the recorder and no delivery thread uses it afterwards. An exception from the recorder is reported once per start through the
// callback, on the delivery thread that met it (never to the sensor's connection); the relay then drops
// packets until the next start.
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

template <class Recorder>
class RawPacketRelay {
 public:
  using Failure = std::function<void(const std::string& message)>;

  void start(std::shared_ptr<Recorder> recorder, Failure onFailure) {
    std::lock_guard<std::mutex> lock(mutex_);
    recorder_ = std::move(recorder);
    onFailure_ = std::move(onFailure);
    failed_ = false;
  }

  // Ends relaying; returns the recorder it held (empty when none). Packets that arrive meanwhile are
  // dropped, so a stop never waits behind a busy stream.
  std::shared_ptr<Recorder> stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    idle_.wait(lock, [this] { return active_ == 0; });
    stopping_ = false;
    onFailure_ = nullptr;
    return std::move(recorder_);
  }

  // The name a source's packets are recorded under; a source without a name is not recorded.
  void setName(const void* source, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[source] = name;
  }

  void forget(const void* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.erase(source);
  }

  // True when the recorder took the packet.
  bool relay(const void* source, const std::vector<char>& packet) {
    const auto arrival = std::chrono::duration_cast<std::chrono::duration<std::uint64_t, std::nano>>(
        std::chrono::system_clock::now().time_since_epoch());
    Recorder* recorder = nullptr;  // alive until this call is counted out: stop() waits for it
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!recorder_ || failed_ || stopping_) return false;
      const auto it = names_.find(source);
      if (it == names_.end()) return false;
      name = it->second;
      recorder = recorder_.get();
      ++active_;
    }
    bool taken = false;
    std::string failure;
    try {
      taken = recorder->log(name, packet, arrival);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown error while recording";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure.empty() && !failed_) {
      failed_ = true;
      if (onFailure_) onFailure_(failure);
    }
    if (--active_ == 0) idle_.notify_all();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::shared_ptr<Recorder> recorder_;
  std::map<const void*, std::string> names_;
  Failure onFailure_;
  bool failed_ = false;
  bool stopping_ = false;
  int active_ = 0;
};
