#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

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

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace

TEST(ServerConnection, SlowPeerKeepsAtMostAHundredBuffers) {
  Fixture f;
  auto connection = f.connection();
  EXPECT_EQ(connection->ip(), f.peer.local_endpoint().address().to_string());
  // Larger than what loopback socket buffers hold, so this write stays in flight.
  auto big = std::make_shared<const std::vector<unsigned char>>(std::size_t(32) << 20, 1);
  auto small = std::make_shared<const std::vector<unsigned char>>(10, 2);
  ASSERT_TRUE(connection->publishData(big));
  EXPECT_EQ(connection->outputState(), tcp_connection::Writing);
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(connection->publishData(small));
  EXPECT_EQ(connection->pendingCount(), 100u);
  // At the limit the new buffer and the oldest waiting one go; the one in flight stays.
  EXPECT_TRUE(connection->publishData(small));
  EXPECT_EQ(connection->pendingCount(), 99u);

  // The peer resets: the write fails, everything pending is dropped and the connection reports itself dead.
  f.peer.set_option(boost::asio::socket_base::linger(true, 0));
  f.peer.close();
  ASSERT_TRUE(eventually([&] { return connection->outputState() == tcp_connection::Dead; }));
  EXPECT_EQ(connection->pendingCount(), 0u);
  EXPECT_FALSE(connection->publishData(small));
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
