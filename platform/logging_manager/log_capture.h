#pragma once
// Test support: records every message that passes its logger's level while alive.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging_manager/logging_manager.h"

class LogCapture {
 public:
  struct Record {
    LogLevel level;
    std::string logger;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;
  // True when a message of this level (any level when omitted) contains the text.
  bool contains(const std::string& text) const;
  bool contains(LogLevel level, const std::string& text) const;
  // Waits until a message of this level containing the text has come, at most `limit`; whether it has.
  bool waitFor(LogLevel level, const std::string& text, std::chrono::milliseconds limit) const;
  void clear();

  struct Impl;

 private:
  Impl* impl_;
};
