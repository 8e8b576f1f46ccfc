/*
 * Collects log messages in memory by hanging an appender on the log4cxx root logger for the
 * lifetime of a LogCapture. Each event is converted to a record and stored under a mutex shared
 * with the query methods, and a condition variable wakes those waiting for a message.
 */
#include "platform/logging_manager/log_capture.h"

#include <condition_variable>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

namespace {

// Compares from the highest level down, so a level between two constants takes the lower one, and
// FATAL counts as Error.
LogLevel fromLevel(const log4cxx::LevelPtr& level) {
  int v = level->toInt();
  if (v >= log4cxx::Level::ERROR_INT) return LogLevel::Error;
  if (v >= log4cxx::Level::WARN_INT) return LogLevel::Warn;
  if (v >= log4cxx::Level::INFO_INT) return LogLevel::Info;
  if (v >= log4cxx::Level::DEBUG_INT) return LogLevel::Debug;
  return LogLevel::Trace;
}

class CaptureAppender : public log4cxx::AppenderSkeleton {
 public:
  explicit CaptureAppender(LogCapture::Impl* owner) : owner_(owner) {}
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override;
  void close() override {}
  // The message is taken from the event itself, so no layout is needed.
  bool requiresLayout() const override { return false; }

 private:
  LogCapture::Impl* owner_;
};

}  // namespace

struct LogCapture::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable cond;
  std::vector<LogCapture::Record> records;
  log4cxx::AppenderPtr appender;
};

void CaptureAppender::append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) {
  std::lock_guard<std::mutex> lock(owner_->mutex);
  owner_->records.push_back({fromLevel(event->getLevel()), event->getLoggerName(), event->getRenderedMessage()});
  // Waiters may look for different texts, so all of them have to check again.
  owner_->cond.notify_all();
}

LogCapture::LogCapture() : impl_(new Impl) {
  // The built-in configuration is installed only while the root logger has no appender, so it must
  // come before the capture appender is added.
  LoggingManager::getInstance();
  impl_->appender = std::make_shared<CaptureAppender>(impl_);
  log4cxx::Logger::getRootLogger()->addAppender(impl_->appender);
}

LogCapture::~LogCapture() {
  // The appender holds a plain pointer to the Impl, so it is detached before the Impl is deleted.
  log4cxx::Logger::getRootLogger()->removeAppender(impl_->appender);
  delete impl_;
}

std::vector<LogCapture::Record> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->records;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& r : impl_->records)
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

bool LogCapture::contains(LogLevel level, const std::string& text) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& r : impl_->records)
    if (r.level == level && r.text.find(text) != std::string::npos) return true;
  return false;
}

bool LogCapture::waitFor(LogLevel level, const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The condition is checked before the first wait, so a message already recorded returns at once.
  // On timeout the result is that of a last check.
  return impl_->cond.wait_for(lock, limit, [&] {
    for (const auto& r : impl_->records)
      if (r.level == level && r.text.find(text) != std::string::npos) return true;
    return false;
  });
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->records.clear();
}
