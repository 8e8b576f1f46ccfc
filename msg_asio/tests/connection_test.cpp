#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>

#include "msg_asio/message_server_asio.h"
#include "msg_asio/tests/test_support.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane::intercoms;
using boost::asio::ip::tcp;

namespace {

// A connection on an accepted loopback socket whose peer never reads; the io_context runs on its own thread.
struct Fixture {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.3"), 0)};
  boost::asio::io_context peerIo;
  tcp::socket peer{peerIo};
  std::shared_ptr<tcp::socket> local = std::make_shared<tcp::socket>(io);
  std::thread ioThread;

  Fixture() {
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(*local);
    local->non_blocking(true);
    ioThread = std::thread([this] { io.run(); });
  }
  ~Fixture() {
    io.stop();
    ioThread.join();
  }
  boost::shared_ptr<tcp_connection> connection() {
    return tcp_connection::create(local, std::make_unique<solvane::messaging::ReceiveHandlerAsio>(local, false));
  }
};

// Polls a state the connection changes on its I/O thread, which signals nothing.
template <class Pred>
bool eventually(Pred pred) {
  for (const auto end = std::chrono::steady_clock::now() + msgtest::kPatience; !pred();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(ServerConnection, SlowPeerKeepsAtMostAHundredBuffers) {
  Fixture f;
  auto connection = f.connection();
  EXPECT_EQ(connection->ip(), f.peer.local_endpoint().address().to_string());
  // Larger than what loopback socket buffers hold, so this write stays in flight.
  auto big = std::make_shared<const std::vector<unsigned char>>(std::size_t(32) << 20, 1);
  auto small = [] { return std::make_shared<const std::vector<unsigned char>>(10, 2); };
  ASSERT_TRUE(connection->publishData(big));
  EXPECT_EQ(connection->outputState(), tcp_connection::Writing);
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(connection->publishData(small()));
  EXPECT_EQ(connection->pendingCount(), 100u);
  // At the limit the oldest waiting one goes; the one in flight stays.
  EXPECT_TRUE(connection->publishData(small()));
  EXPECT_EQ(connection->pendingCount(), 100u);

  // The peer resets: the write fails, everything pending is dropped and the connection reports itself dead.
  f.peer.set_option(boost::asio::socket_base::linger(true, 0));
  f.peer.close();
  ASSERT_TRUE(eventually([&] { return connection->outputState() == tcp_connection::Dead; }));
  EXPECT_EQ(connection->pendingCount(), 0u);
  EXPECT_FALSE(connection->publishData(small()));
}

// A peer that stops reading behind a write in flight loses the oldest waiting buffers, never the newest: once it
// reads again it gets the write in flight, then the newest buffers within the count and byte limits. Each run
// of drops is logged when it starts and when the peer has caught up.
TEST(ServerConnection, SlowPeerLosesTheOldestWaitingBuffers) {
  struct Case {
    const char* name;
    int buffers;
    std::size_t size;
    int kept;  // the newest ones
  } cases[] = {
      {"more buffers than the count limit", 250, 4, 99},
      {"more bytes than the byte limit", 9, std::size_t(1) << 20, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Fixture f;
    auto connection = f.connection();
    auto big = std::make_shared<const std::vector<unsigned char>>(std::size_t(32) << 20, 0);
    ASSERT_TRUE(connection->publishData(big));
    for (int i = 1; i <= c.buffers; ++i)
      ASSERT_TRUE(connection->publishData(
          std::make_shared<const std::vector<unsigned char>>(c.size, static_cast<unsigned char>(i))));
    EXPECT_EQ(connection->pendingCount(), static_cast<std::size_t>(c.kept + 1));
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "does not keep up: its oldest waiting messages are dropped"));

    std::vector<unsigned char> got(big->size() + static_cast<std::size_t>(c.kept) * c.size);
    boost::asio::read(f.peer, boost::asio::buffer(got));
    std::vector<unsigned char> expected(big->size(), 0);
    for (int i = c.buffers - c.kept + 1; i <= c.buffers; ++i)
      expected.insert(expected.end(), c.size, static_cast<unsigned char>(i));
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(eventually([&] { return connection->outputState() == tcp_connection::Idle; }));
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "caught up; " + std::to_string(c.buffers - c.kept) +
                                                     " messages to it were dropped"));
  }
}

// One prepared message published again while it still waits goes to the peer once; new bytes still queue. A
// reply is the answer to one request: each goes, the same bytes as often as they were asked for, and none is
// dropped for the count limit that thins out published messages.
TEST(ServerConnection, RepliesAreAllSentPublishedCopiesOnce) {
  struct Case {
    const char* name;
    bool reply;
    int copies;  // of the repeated bytes that reach the peer
  } cases[] = {{"published", false, 1}, {"replies", true, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto connection = f.connection();
    auto big = std::make_shared<const std::vector<unsigned char>>(std::size_t(32) << 20, 0);
    auto answer = std::make_shared<const std::vector<unsigned char>>(3, 7);
    ASSERT_TRUE(connection->publishData(big));
    for (int i = 0; i < 150; ++i)
      ASSERT_TRUE(c.reply ? connection->publishReply(answer) : connection->publishData(answer));
    ASSERT_TRUE(connection->publishData(std::make_shared<const std::vector<unsigned char>>(3, 8)));
    EXPECT_EQ(connection->pendingCount(), static_cast<std::size_t>(c.copies + 2));
    std::vector<unsigned char> got(big->size() + 3 * static_cast<std::size_t>(c.copies + 1));
    boost::asio::read(f.peer, boost::asio::buffer(got));
    std::vector<unsigned char> tail(3 * static_cast<std::size_t>(c.copies), 7);
    tail.insert(tail.end(), 3, 8);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.end() - static_cast<std::ptrdiff_t>(tail.size())));
  }
}

// Replies are never dropped, so a peer that asks and asks without reading is bounded by the byte limit instead:
// beyond 4 MiB of waiting replies its connection is closed, with a warning, and what was in flight still arrives.
TEST(ServerConnection, APeerThatDoesNotReadItsRepliesIsClosed) {
  LogCapture capture;
  Fixture f;
  auto connection = f.connection();
  auto big = std::make_shared<const std::vector<unsigned char>>(std::size_t(32) << 20, 0);
  ASSERT_TRUE(connection->publishData(big));
  auto reply = std::make_shared<const std::vector<unsigned char>>(std::size_t(1) << 20, 1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(connection->publishReply(reply));
  ASSERT_TRUE(connection->publishData(std::make_shared<const std::vector<unsigned char>>(std::size_t(1) << 20, 2)));
  EXPECT_EQ(connection->pendingCount(), 6u);  // the published one is not dropped for the replies' sake either
  EXPECT_FALSE(connection->publishReply(std::make_shared<const std::vector<unsigned char>>(1, 3)));
  EXPECT_EQ(connection->outputState(), tcp_connection::Dead);
  EXPECT_FALSE(connection->publishReply(reply));
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "does not read its replies: more than 4194304 bytes of them wait; "
                                               "its connection is closed"));
  // The peer reads to the end of the stream: no more than the write in flight.
  std::vector<unsigned char> got;
  std::vector<unsigned char> chunk(65536);
  boost::system::error_code ec;
  while (!ec) got.insert(got.end(), chunk.begin(), chunk.begin() + f.peer.read_some(boost::asio::buffer(chunk), ec));
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_LE(got.size(), big->size());
}

TEST(ServerConnection, DestroyingOneWithAClosedSocketLogsOnlyTheShutDown) {
  ASSERT_TRUE(LoggingManager::getInstance().loadProperties("log4j.logger.scanora=DEBUG\n"));
  {
    LogCapture capture;
    boost::asio::io_context io;
    auto never = std::make_shared<tcp::socket>(io);
    {
      auto connection =
          tcp_connection::create(never, std::make_unique<solvane::messaging::ReceiveHandlerAsio>(never, false));
      EXPECT_THROW(connection->ip(), boost::system::system_error);
    }
    std::vector<std::string> texts;
    for (const auto& r : capture.records())
      if (r.text.find("tcp_connection") != std::string::npos) texts.push_back(r.text);
    EXPECT_EQ(texts, std::vector<std::string>{" :~tcp_connection: socket confirmed shut down"});
  }
  LoggingManager::getInstance().resetConfiguration();
}
