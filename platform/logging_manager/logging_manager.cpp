/*
 * Wraps log4cxx behind a small logging interface and makes sure some configuration exists before a
 * logger is used. A LogStream gathers text and hands it to its Logger on destruction, which passes
 * it on if the level is enabled. LoggingManager replaces the configuration from properties text or
 * puts the built-in one back, with its mutex keeping such changes apart. The built-in one writes
 * to standard error from level Info upwards.
 */
#include "platform/logging_manager/logging_manager.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>

#include <iterator>

namespace {

const char* const kDefaultLoggerName = "scanora";

log4cxx::LevelPtr toLevel(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return log4cxx::Level::getTrace();
    case LogLevel::Debug: return log4cxx::Level::getDebug();
    case LogLevel::Info: return log4cxx::Level::getInfo();
    case LogLevel::Warn: return log4cxx::Level::getWarn();
    case LogLevel::Error: return log4cxx::Level::getError();
  }
  // Reached only by a value outside the enumerators.
  return log4cxx::Level::getInfo();
}

// The pointer was stored from a log4cxx logger as shared_ptr<void>, so casting back to that same
// type is valid.
log4cxx::Logger* backing(const std::shared_ptr<void>& impl) { return static_cast<log4cxx::Logger*>(impl.get()); }

void defaultConfiguration() {
  auto root = log4cxx::Logger::getRootLogger();
  // Without this, each repeated call would add another console appender and every line would print
  // more than once.
  root->removeAllAppenders();
  auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%d{yyyy-MM-dd HH:mm:ss.SSS} %-5p [%c] %m%n"));
  auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
  root->addAppender(appender);
  root->setLevel(log4cxx::Level::getInfo());
}

// The built-in configuration, once, before the first logger is handed out.
void ensureConfigured() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Appenders that the program has already set up on the root logger are kept.
    if (log4cxx::Logger::getRootLogger()->getAllAppenders().empty()) defaultConfiguration();
  });
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\f");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\f");
  return s.substr(b, e - b + 1);
}

// Properties text: "key=value" or "key:value" lines, '#' and '!' comments, '\' continues a line.
bool parseProperties(const std::string& text, log4cxx::helpers::Properties& props) {
  bool any = false;
  std::istringstream in(text);
  std::string line, logical;
  auto flush = [&](std::string l) {
    l = trim(l);
    if (l.empty() || l[0] == '#' || l[0] == '!') return;
    // The first separator splits the line, so "a=b:c" gives key "a" and value "b:c". A line with
    // no separator becomes a key with an empty value.
    auto sep = l.find_first_of("=:");
    std::string key = trim(l.substr(0, sep));
    std::string value = sep == std::string::npos ? std::string() : trim(l.substr(sep + 1));
    if (key.empty()) return;
    props.setProperty(key, value);
    any = true;
  };
  while (std::getline(in, line)) {
    // Dropped first, so that a backslash before a Windows line end still continues the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      // Only the backslash goes; "a=1,\" followed by "  2" gives the value "1,  2".
      logical += line.substr(0, line.size() - 1);
      continue;
    }
    logical += line;
    flush(logical);
    logical.clear();
  }
  // Text that ends on a continued line still has its last entry to be set.
  if (!logical.empty()) flush(logical);
  return any;
}

}  // namespace

// ---- LogStream

LogStream::LogStream(const Logger* logger, LogLevel level, bool enabled)
    : logger_(logger), level_(level), enabled_(enabled) {}

LogStream::LogStream(LogStream&& other) noexcept
    : logger_(other.logger_), level_(other.level_), enabled_(other.enabled_), text_(std::move(other.text_)) {
  // The moved-from stream must stay silent, or its destructor would log a second, empty message.
  other.enabled_ = false;
}

LogStream::~LogStream() {
  if (!enabled_ || !logger_) return;
  // An exception leaving a destructor would end the program, so a failed log call is dropped.
  try {
    logger_->log(level_, text_ ? text_->str() : std::string());
  } catch (...) {
  }
}

std::ostringstream& LogStream::stream() {
  // Created on first use, so a stream that is never written to allocates nothing.
  if (!text_) text_ = std::make_unique<std::ostringstream>();
  return *text_;
}

// ---- Logger

Logger::Logger() : Logger(kDefaultLoggerName) {}

Logger::Logger(const std::string& name) : name_(name) {
  ensureConfigured();
  impl_ = log4cxx::Logger::getLogger(name);
}

// The dot makes the new logger a child in the log4cxx hierarchy, so it inherits its parent's level
// unless it has its own.
Logger Logger::getSubLogger(const std::string& child) const { return Logger(name_ + "." + child); }

bool Logger::isEnabled(LogLevel level) const { return backing(impl_)->isEnabledFor(toLevel(level)); }

void Logger::log(LogLevel level, const std::string& text) const {
  auto* l = backing(impl_);
  auto lv = toLevel(level);
  // forcedLog does not test the level, so the test has to be made here.
  if (l->isEnabledFor(lv)) l->forcedLog(lv, text, LOG4CXX_LOCATION);
}

// ---- LoggingManager

LoggingManager::LoggingManager() { ensureConfigured(); }

LoggingManager& LoggingManager::getInstance() {
  static LoggingManager* instance = new LoggingManager();  // lives to process exit, usable from any destructor
  return *instance;
}

Logger LoggingManager::getLogger(const std::string& name) { return Logger(name); }

bool LoggingManager::loadProperties(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return loadProperties(text);
}

bool LoggingManager::loadProperties(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  log4cxx::helpers::Properties props;
  // Text without a single key leaves the current configuration untouched.
  if (!parseProperties(text, props)) return false;
  log4cxx::PropertyConfigurator::configure(props);
  // Text that sets only the levels of other loggers could leave the root without output, so the
  // built-in setup steps in. If the text names the root logger itself, its choice stands, even
  // with no appender.
  if (log4cxx::Logger::getRootLogger()->getAllAppenders().empty() &&
      props.getProperty(LOG4CXX_STR("log4j.rootLogger")).empty())
    defaultConfiguration();
  return true;
}

void LoggingManager::resetConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reset has to come first, as it also removes appenders and levels from the root logger.
  log4cxx::LogManager::resetConfiguration();
  defaultConfiguration();
}
