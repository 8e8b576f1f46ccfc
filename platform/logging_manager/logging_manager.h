#pragma once
// Named loggers with stream syntax, configured from a properties text.
//
//   Logger log = LoggingManager::getInstance().getLogger("RawDataRecorder");
//   log.info() << "opened " << path;
//   LOG_TRACE(log) << expensive();   // the text is built only when trace is on
//
// The backing library stays behind this header.
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

enum class LogLevel { Trace = 0, Debug, Info, Warn, Error };

class Logger;

// One message; written when it goes out of scope. Streaming into a disabled message does nothing.
class LogStream {
 public:
  LogStream(const Logger* logger, LogLevel level, bool enabled);
  LogStream(LogStream&& other) noexcept;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream();

  template <typename T>
  LogStream& operator<<(const T& v) {
    if (enabled_) stream() << v;
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manip)(std::ostream&)) {
    if (enabled_) stream() << manip;
    return *this;
  }
  bool enabled() const { return enabled_; }

 private:
  std::ostringstream& stream();
  const Logger* logger_;
  LogLevel level_;
  bool enabled_;
  std::unique_ptr<std::ostringstream> text_;
};

class Logger {
 public:
  // The default logger ("scanora").
  Logger();
  explicit Logger(const std::string& name);

  const std::string& name() const { return name_; }

  // Sub-logger "<name>.<child>", which inherits this logger's level unless configured itself.
  Logger getSubLogger(const std::string& child) const;

  bool isEnabled(LogLevel level) const;
  bool isTraceEnabled() const { return isEnabled(LogLevel::Trace); }
  bool isDebugEnabled() const { return isEnabled(LogLevel::Debug); }

  LogStream trace() const { return stream(LogLevel::Trace); }
  LogStream debug() const { return stream(LogLevel::Debug); }
  LogStream info() const { return stream(LogLevel::Info); }
  LogStream warn() const { return stream(LogLevel::Warn); }
  LogStream error() const { return stream(LogLevel::Error); }

  void log(LogLevel level, const std::string& text) const;

 private:
  LogStream stream(LogLevel level) const { return LogStream(this, level, isEnabled(level)); }
  std::string name_;
  std::shared_ptr<void> impl_;  // the backing library's logger
};

// Builds the message only when the level is on: LOG_TRACE(logger) << costly();
#define SCANORA_LOG_AT(logger, method, check) \
  if (!(logger).check) {                       \
  } else                                       \
    (logger).method()
#define LOG_TRACE(logger) SCANORA_LOG_AT(logger, trace, isEnabled(LogLevel::Trace))
#define LOG_DEBUG(logger) SCANORA_LOG_AT(logger, debug, isEnabled(LogLevel::Debug))

// Process-wide access to the named loggers.
class LoggingManager {
 public:
  static LoggingManager& getInstance();

  Logger getLogger(const std::string& name);

  // Reads a properties text (log4j properties syntax) and applies it. Returns false when nothing could be read.
  bool loadProperties(std::istream& in);
  bool loadProperties(const std::string& text);

  // Puts back the built-in configuration: stderr, level info.
  void resetConfiguration();

  // Set by the program once it has chosen its own logger below.
  std::uint32_t programLoggerSet = 0;
  // The program's own logger.
  Logger logger;

 private:
  LoggingManager();
  std::mutex mutex_;
};

// Base of every component that logs: gives it a logger named after the component.
class LoggedComponent {
 public:
  LoggedComponent() = default;  // the default logger
  explicit LoggedComponent(const std::string& loggerName) : logger_(loggerName) {}
  explicit LoggedComponent(const Logger& logger) : logger_(logger) {}
  virtual ~LoggedComponent() = default;

  virtual void setLogger(const Logger& logger) { logger_ = logger; }
  virtual const Logger& getLogger() const { return logger_; }

 protected:
  Logger logger_;
};
