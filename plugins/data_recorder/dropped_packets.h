#pragma once
// Packets a running recording's writers dropped or refused, per sensor: counted on the threads that log packets
// (the recorder's overflow or refusal notice), read on the GUI thread.
//
//   auto dropped = std::make_shared<DroppedPackets>();
//   recorder->connectOverflow([dropped](const std::string& sensor) { dropped->add(sensor); });
//   for (const auto& [sensor, n] : dropped->counts()) ...
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class DroppedPackets {
 public:
  void add(const std::string& sensor) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[sensor];
  }
  std::map<std::string, std::uint64_t> counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
};
