#pragma once
// TCP message clients: keep one connection to a message server (or any peer of the same framing) up,
// retrying after a delay while the peer is unreachable and reconnecting at once after a loss.
//
//   MessageClientAsio client("127.0.0.1", 4142, "Zone API", true);
//   client.connectConnectionStateChanged([](bool up) { ... });
//   client.connect([](std::string topic, std::vector<unsigned char> payload) { ... });
//   std::thread t([&] { client.run(); });   // blocks until stop()
//   client.writeData("RequestZones", "");   // false while not connected; true means queued
//   client.stop(); t.join();
//
// Progress lines ("Client <name>, Trying to connect to ...", ", Connected", "Disconnected") go to standard
// output, write failures to standard error. run() and stop() never throw; an exception thrown by a
// subscriber is caught on the thread that delivered to it and reported on standard error.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "flux/signal.h"
#include "msg_asio/blocking_queue.h"
#include "msg_asio/receive_handler_asio.h"

namespace solvane {
namespace intercoms {

class IMessageClient {
 public:
  virtual ~IMessageClient() = default;

  virtual bool writeData(const std::string& topic, const std::string& text) = 0;
  virtual bool writeData(const std::string& topic, const void* data, unsigned long size) = 0;
  // Queues the bytes exactly as given (already framed), connected or not, copied once at the call: the
  // caller may reuse its buffer at once.
  virtual bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) = 0;
  virtual flux::Connection connectConnectionStateChanged(std::function<void(bool)> const& callback) = 0;
  virtual std::string implementation() const = 0;
  virtual flux::Connection connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback) = 0;
  virtual std::chrono::milliseconds getRetryConnectionDelay() = 0;
  virtual void setRetryConnectionDelay(std::chrono::milliseconds delay) = 0;
  virtual void stop() = 0;
  virtual void run() = 0;
  virtual bool waitForConnect(std::chrono::milliseconds timeout) = 0;
  virtual bool waitForDisconnect(std::chrono::milliseconds timeout) = 0;
};

class MessageClientBase : public IMessageClient {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Resolves host and port at once; throws boost::system::system_error ("resolve: ...") when that fails.
  MessageClientBase(const std::string& host, int port, std::string name, bool topic);
  ~MessageClientBase() override;

  bool writeData(const std::string& topic, const std::string& text) override;
  bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
  using IMessageClient::writeData;
  flux::Connection connectConnectionStateChanged(std::function<void(bool)> const& callback) override;
  flux::Connection connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback) override;
  std::chrono::milliseconds getRetryConnectionDelay() override;
  void setRetryConnectionDelay(std::chrono::milliseconds delay) override;
  // Disconnects and ends run() and every thread of the client; a second call returns at once.
  // Not from the client's own threads or its subscribers.
  void stop() override;
  // Blocks the calling thread until stop(); at most once per client.
  void run() override;
  bool waitForConnect(std::chrono::milliseconds timeout) override;
  bool waitForDisconnect(std::chrono::milliseconds timeout) override;

  const std::string& name() const { return name_; }
  bool isConnected() const { return connected_.load(); }
  // Largest unit or record accepted from the server (default messaging::kDefaultMaxMessageSize); a longer
  // one ends the connection, which is then made again. Set before run().
  void setMaxMessageSize(std::size_t bytes) { maxMessageSize_.store(bytes); }
  std::size_t maxMessageSize() const { return maxMessageSize_.load(); }

 protected:
  virtual std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                       bool topic) = 0;
  // Queues one framed buffer for the publisher.
  // Queues one framed buffer, which nobody changes afterwards.
  bool queueBuffer(std::shared_ptr<const std::vector<unsigned char>> buffer);

 private:
  using Endpoints = boost::asio::ip::tcp::resolver::results_type;

  void connectToServer();
  void tryEndpoint(Endpoints::iterator it);
  void onConnectFailed();
  void onConnected();
  void onReadingEnded();
  void publishData();
  bool writeBuffer(const std::shared_ptr<const std::vector<unsigned char>>& buffer);
  void emitState(bool connected);
  bool stopFlag();

  const bool topic_;
  bool stopFlag_ = false;  // guarded by stopMutex_
  std::atomic<bool> connected_{false};
  boost::asio::io_context io_;
  std::shared_ptr<messaging::SocketSync> sync_;
  std::shared_ptr<Socket> socket_;
  std::unique_ptr<messaging::ReceiveHandlerBase> handler_;
  boost::asio::steady_timer retryTimer_;
  std::mutex runMutex_;
  std::mutex stopMutex_;
  Endpoints endpoints_;
  flux::Signal<std::string, std::vector<unsigned char>> dataSignal_;
  flux::Signal<bool> stateSignal_;
  const std::string host_;
  const int port_;
  const std::string name_;
  std::thread publisher_;
  sync::BlockingQueue<std::queue<std::shared_ptr<const std::vector<unsigned char>>,
                                 std::deque<std::shared_ptr<const std::vector<unsigned char>>>>>
      outgoing_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::atomic<std::int64_t> retryDelayMs_{1000};
  std::condition_variable stateCond_;
  std::mutex stateMutex_;
  std::vector<flux::Connection> handlerLinks_;  // guarded by stopMutex_
  bool publisherStop_ = false;                  // guarded by the socket mutex
  std::atomic<std::size_t> maxMessageSize_{messaging::kDefaultMaxMessageSize};
};

// Length-prefixed framing, every message a topic unit and a data unit.
class MessageClientAsio : public MessageClientBase {
 public:
  MessageClientAsio(const std::string& host, int port, std::string name, bool topic);
  ~MessageClientAsio() override;
  using MessageClientBase::writeData;
  // False while not connected, or when the topic or data is 4 GiB or longer.
  bool writeData(const std::string& topic, const void* data, unsigned long size) override;
  std::string implementation() const override { return "ASIO"; }

 protected:
  std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket, bool topic) override;
};

// Delimiter framing: writeData sends the topic bytes and the data bytes; the data ends with the delimiter.
class MessageClientDelimited : public MessageClientBase {
 public:
  MessageClientDelimited(const std::string& host, int port, const std::string& name, bool topic, char delimiter);
  ~MessageClientDelimited() override;
  using MessageClientBase::writeData;
  bool writeData(const std::string& topic, const void* data, unsigned long size) override;
  std::string implementation() const override { return "Delimited"; }

 protected:
  std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket, bool topic) override;

 private:
  const char delimiter_;
};

}  // namespace intercoms
}  // namespace solvane
