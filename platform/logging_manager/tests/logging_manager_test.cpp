/*
 * Runs the logging manager end to end: each case sets levels through a properties text, writes
 * through loggers, and reads back records gathered by a LogCapture or checks the side effects of
 * streaming. The manager and its levels are shared by the whole process, so a case must not rely
 * on levels set by another.
 */
#include <gtest/gtest.h>

#include "platform/logging_manager/log_capture.h"
#include "platform/logging_manager/logging_manager.h"

namespace {

// Makes evaluation visible: the count rises when the value is really streamed, so a skipped
// message leaves it unchanged.
struct Counter {
  int* calls;
};
std::ostream& operator<<(std::ostream& os, const Counter& c) {
  ++*c.calls;
  return os << "counted";
}

class LoggingTest : public ::testing::Test {
 protected:
  // Levels live in the singleton, so without this a TRACE set here would leak into the next test.
  void TearDown() override { LoggingManager::getInstance().resetConfiguration(); }
};

TEST_F(LoggingTest, CaptureSeesEveryLevelOfANamedLogger) {
  LoggingManager::getInstance().loadProperties(std::string("log4j.logger.Capture.All=TRACE\n"));
  LogCapture cap;
  Logger log = LoggingManager::getInstance().getLogger("Capture.All");
  log.trace() << "t" << 1;
  log.debug() << "d" << 2;
  log.info() << "i" << 3;
  log.warn() << "w" << 4;
  log.error() << "e" << 5;
  const struct {
    LogLevel level;
    const char* text;
  } expected[] = {{LogLevel::Trace, "t1"}, {LogLevel::Debug, "d2"}, {LogLevel::Info, "i3"},
                  {LogLevel::Warn, "w4"}, {LogLevel::Error, "e5"}};
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(recs[i].level, expected[i].level);
    EXPECT_EQ(recs[i].text, expected[i].text);
    EXPECT_EQ(recs[i].logger, "Capture.All");
  }
}

TEST_F(LoggingTest, PropertiesTextChangesALoggersLevel) {
  LogCapture cap;
  Logger log("Props.Target");
  log.debug() << "hidden at the default level";
  EXPECT_FALSE(cap.contains("hidden"));

  std::istringstream props(
      "# comment\n"
      "log4j.rootLogger=INFO, null\n"
      "log4j.appender.null=org.apache.log4j.varia.NullAppender\n"
      "log4j.logger.Props.Target=DEBUG\n"
      "log4j.logger.Props.Quiet=ERROR\n");
  // `log` was created before this load, so the test also shows that existing loggers pick up new
  // levels.
  ASSERT_TRUE(LoggingManager::getInstance().loadProperties(props));
  LogCapture cap2;
  log.debug() << "now shown";
  Logger quiet("Props.Quiet");
  quiet.warn() << "suppressed";
  quiet.error() << "kept";
  EXPECT_TRUE(cap2.contains(LogLevel::Debug, "now shown"));
  EXPECT_FALSE(cap2.contains("suppressed"));
  EXPECT_TRUE(cap2.contains(LogLevel::Error, "kept"));
}

TEST_F(LoggingTest, SubLoggerInheritsAndTraceTextIsBuiltOnlyWhenOn) {
  LoggingManager::getInstance().loadProperties(std::string("log4j.logger.Parent=TRACE\n"));
  LogCapture cap;
  Logger child = Logger("Parent").getSubLogger("DISCOVERY Client");
  EXPECT_EQ(child.name(), "Parent.DISCOVERY Client");
  int calls = 0;
  LOG_TRACE(child) << Counter{&calls};
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(cap.contains(LogLevel::Trace, "counted"));

  Logger off("NotTraced");
  LOG_TRACE(off) << Counter{&calls};
  // LOG_TRACE skips the whole statement, while trace() returns a disabled stream that ignores its
  // operands; both leave the count at 1.
  off.trace() << Counter{&calls};
  EXPECT_EQ(calls, 1);
}

TEST_F(LoggingTest, LoggedComponentDefaultsToTheDefaultLogger) {
  struct Component : LoggedComponent {};
  Component c;
  EXPECT_EQ(c.getLogger().name(), Logger().name());
  c.setLogger(Logger("Named"));
  EXPECT_EQ(c.getLogger().name(), "Named");
  // Comments and blank lines alone hold no setting, which counts as nothing read.
  EXPECT_FALSE(LoggingManager::getInstance().loadProperties(std::string("# nothing\n\n")));
}

}  // namespace
