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
// arrival. stop() waits for the packets being logged, so the caller releases the recorder and no delivery
// thread uses it afterwards. An exception from the recorder is reported once per start through the
// callback, on the delivery thread that met it (never to the sensor's connection); the relay then drops
// packets until the next start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

template <class Recorder>
class RawPacketRelay {
 public:
  using Failure = std::function<void(const std::string& message)>;

  void start(std::shared_ptr<Recorder> recorder, Failure onFailure) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    recorder_ = std::move(recorder);
    onFailure_ = std::move(onFailure);
    failed_ = false;
  }

  // Ends relaying; returns the recorder it held (empty when none).
  std::shared_ptr<Recorder> stop() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    onFailure_ = nullptr;
    return std::move(recorder_);
  }

  // The name a source's packets are recorded under; a source without a name is not recorded.
  void setName(const void* source, const std::string& name) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    names_[source] = name;
  }

  void forget(const void* source) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    names_.erase(source);
  }

  // True when the recorder took the packet.
  bool relay(const void* source, const std::vector<char>& packet) {
    const auto arrival = std::chrono::duration_cast<std::chrono::duration<std::uint64_t, std::nano>>(
        std::chrono::system_clock::now().time_since_epoch());
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (!recorder_ || failed_) return false;
    const auto name = names_.find(source);
    if (name == names_.end()) return false;
    try {
      return recorder_->log(name->second, packet, arrival);
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("Unknown error while recording");
    }
    return false;
  }

 private:
  void fail(const std::string& message) {
    if (!failed_.exchange(true) && onFailure_) onFailure_(message);
  }

  std::shared_mutex mutex_;
  std::shared_ptr<Recorder> recorder_;
  std::map<const void*, std::string> names_;
  Failure onFailure_;
  std::atomic<bool> failed_{false};
};
