/*
 * Runs a TCP client that keeps reconnecting until it is stopped, hands received messages to
 * subscribers and sends queued buffers in order. The thread in run() drives io_: it walks the
 * resolved endpoints, starts the receive handler on success and goes back to connecting when
 * reading ends. A second thread takes buffers from outgoing_ and writes them one at a time. Both
 * use the socket under the mutex in sync_, while connected_ changes under stateMutex_. The derived
 * clients supply only the framing and the matching receive handler.
 */
#include "msg_asio/message_client_asio.h"

#include <iostream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "msg_asio/console_line.h"
#include "msg_asio/message_framing.h"

namespace solvane {
namespace intercoms {

using boost::asio::ip::tcp;

namespace {


// Result of one asynchronous write, shared by the waiting publisher and the completion so that it
// outlives whichever finishes first. Both fields are accessed under the SocketSync mutex.
struct WriteOp {
  bool done = false;
  boost::system::error_code error;
};

}  // namespace

// The bound of 0 makes outgoing_ unlimited, so a push never drops a buffer. The work guard keeps
// io_.run() from returning when no operation is pending.
MessageClientBase::MessageClientBase(const std::string& host, int port, std::string name, bool topic)
    : topic_(topic),
      sync_(std::make_shared<messaging::SocketSync>()),
      socket_(std::make_shared<Socket>(io_)),
      retryTimer_(io_),
      host_(host),
      port_(port),
      name_(std::move(name)),
      outgoing_(0),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {
  // Resolves once, blocking, and throws when the host cannot be resolved. Later reconnects reuse
  // these endpoints and do not ask for the name again.
  tcp::resolver resolver(io_);
  endpoints_ = resolver.resolve(host, std::to_string(port));
}

// The signals are cut only after stop(), so a stop made here still reports its final false state.
MessageClientBase::~MessageClientBase() {
  stop();
  dataSignal_.disconnectAll();
  stateSignal_.disconnectAll();
}

flux::Connection MessageClientBase::connect(
    std::function<void(std::string, std::vector<unsigned char>)> const& callback) {
  return dataSignal_.connect(callback);
}

flux::Connection MessageClientBase::connectConnectionStateChanged(std::function<void(bool)> const& callback) {
  return stateSignal_.connect(callback);
}

std::chrono::milliseconds MessageClientBase::getRetryConnectionDelay() {
  return std::chrono::milliseconds(retryDelayMs_.load());
}

void MessageClientBase::setRetryConnectionDelay(std::chrono::milliseconds delay) {
  retryDelayMs_.store(delay.count());
}

bool MessageClientBase::writeData(const std::string& topic, const std::string& text) {
  return writeData(topic, text.data(), text.size());
}

// True means queued, not sent. A buffer that the publisher takes while no connection is up is
// dropped with an error line, not kept for the next connection.
bool MessageClientBase::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
  if (!buffer) return false;
  // The caller keeps its buffer: the connection sends a copy that nobody changes.
  return queueBuffer(std::make_shared<const std::vector<unsigned char>>(*buffer));
}

bool MessageClientBase::queueBuffer(std::shared_ptr<const std::vector<unsigned char>> buffer) {
  if (!buffer) return false;
  outgoing_.push(std::move(buffer));
  return true;
}

// Waits out the whole timeout if the client is stopped meanwhile: stop() notifies, but connected_
// stays false.
bool MessageClientBase::waitForConnect(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(stateMutex_);
  return stateCond_.wait_until(lock, deadline, [this] { return connected_.load(); });
}

// Returns true at once when no connection has been made yet.
bool MessageClientBase::waitForDisconnect(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(stateMutex_);
  return stateCond_.wait_until(lock, deadline, [this] { return !connected_.load(); });
}

bool MessageClientBase::stopFlag() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  return stopFlag_;
}

// Most calls come from handlers inside io_.run(), where an escaping exception would end the loop
// and with it all reconnecting.
void MessageClientBase::emitState(bool connected) {
  try {
    stateSignal_(connected);
  } catch (const std::exception& e) {
    writeLine(std::cerr, "Client " + name_ + ", a connection-state subscriber threw: " + e.what());
  } catch (...) {
    writeLine(std::cerr, "Client " + name_ + ", a connection-state subscriber threw an unknown exception");
  }
}

// Blocks until stop(). runMutex_ is held throughout, which is how stop() knows that no I/O handler
// is running any more before it takes the handler apart.
void MessageClientBase::run() {
  std::lock_guard<std::mutex> runLock(runMutex_);
  try {
    {
      // The flag check and the filling of handlerLinks_ share one lock with stop(): either this
      // call sees the flag and returns, or stop() finds the complete list of links to cut.
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (stopFlag_) return;
      handler_ = createHandler(socket_, topic_);
      handler_->setSocketSync(sync_);
      handler_->setMaxMessageSize(maxMessageSize());
      handlerLinks_.push_back(
          handler_->dataSignal.connect([this](std::string topic, std::vector<unsigned char> payload) {
            try {
              dataSignal_(std::move(topic), std::move(payload));
            } catch (const std::exception& e) {
              writeLine(std::cerr, "Client " + name_ + ", a message subscriber threw: " + e.what());
            } catch (...) {
              writeLine(std::cerr, "Client " + name_ + ", a message subscriber threw an unknown exception");
            }
          }));
      handlerLinks_.push_back(handler_->readingEndedSignal.connect([this](bool) { onReadingEnded(); }));
    }
    connectToServer();
    publisher_ = std::thread(&MessageClientBase::publishData, this);
    io_.run();
  } catch (const std::exception& e) {
    writeLine(std::cerr, "Client " + name_ + ", I/O loop ended by an exception: " + e.what());
  } catch (...) {
    writeLine(std::cerr, "Client " + name_ + ", I/O loop ended by an unknown exception");
  }
}

void MessageClientBase::connectToServer() {
  if (stopFlag()) return;
  {
    // The publisher starts its writes under this mutex, so the socket cannot be closed while a
    // write is being set up. Closing also aborts a pending write, which ends the wait in
    // writeBuffer() with an error.
    std::lock_guard<std::mutex> lock(sync_->mutex);
    boost::system::error_code ignored;
    if (socket_->is_open()) socket_->close(ignored);
  }
  std::ostringstream line;
  line << "Client " << name_ << ", Trying to connect to " << host_ << ":" << port_;
  writeLine(std::cout, line.str());
  tryEndpoint(endpoints_.begin());
}

// Tries the endpoints from `it` on, one at a time. With three endpoints where the first cannot be
// opened and the second refuses, the loop skips the first, returns after starting the second, and
// the completion calls back with the third. If that fails too, the call with end() skips the loop
// and arms the retry timer.
void MessageClientBase::tryEndpoint(Endpoints::iterator it) {
  for (; it != endpoints_.end(); ++it) {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    boost::system::error_code error;
    if (socket_->is_open()) socket_->close(error);
    socket_->open(it->endpoint().protocol(), error);
    if (error) continue;
    // Asio never runs the completion inside this call, so onConnected() can take the same mutex
    // again without deadlock.
    socket_->async_connect(it->endpoint(), [this, it](const boost::system::error_code& result) {
      if (!result) {
        onConnected();
        return;
      }
      // An abort without a stop counts as an ordinary failure and moves on to the next endpoint.
      if (result == boost::asio::error::operation_aborted && stopFlag()) return;
      tryEndpoint(std::next(it));
    });
    return;
  }
  onConnectFailed();
}

void MessageClientBase::onConnectFailed() {
  if (stopFlag()) return;
  writeLine(std::cout, "Client " + name_ + ", Failed to connect, retrying...");
  // A timer rather than a sleep: stop() ends the wait at once.
  retryTimer_.expires_after(getRetryConnectionDelay());
  // stop() halts io_ and does not cancel the timer, so after a stop this handler is simply not
  // run. The delay is read anew for each wait; changing it does not affect one in progress.
  retryTimer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) connectToServer();
  });
}

void MessageClientBase::onConnected() {
  if (stopFlag()) return;
  // One handler serves every connection, so it is stopped before being started again on the new
  // one.
  handler_->stop();
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    boost::system::error_code ignored;
    socket_->non_blocking(true, ignored);  // set once, so reads and writes only read the socket's state
    socket_->set_option(tcp::no_delay(true), ignored);
  }
  {
    // Stored under the mutex so that a waiter cannot test the old value and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(stateMutex_);
    connected_.store(true);
  }
  stateCond_.notify_all();
  emitState(true);
  writeLine(std::cout, "Client " + name_ + ", Connected");
  // A connection that cannot be read is treated as lost, so the client goes on trying.
  if (!handler_->start()) onReadingEnded();
}

// Reconnecting begins without the retry delay, which applies only after a round in which every
// endpoint failed.
void MessageClientBase::onReadingEnded() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    writeLine(std::cout, "Client, " + name_ + "Disconnected");
    connected_.store(false);
  }
  stateCond_.notify_all();
  emitState(false);
  // Reconnect on the I/O thread, which owns opening and closing the socket.
  boost::asio::post(io_, [this] { connectToServer(); });
}

void MessageClientBase::publishData() {
  try {
    std::shared_ptr<const std::vector<unsigned char>> buffer;
    // Ends when stop() closes the queue; buffers still queued then are discarded. A failed buffer
    // is reported and not retried.
    while (outgoing_.pop(buffer)) {
      if (!writeBuffer(buffer)) writeLine(std::cerr, "Client " + name_ + " Failed to write data");
      // Frees the message now, otherwise it would stay in memory while pop() waits for the next
      // one.
      buffer.reset();
    }
  } catch (const std::exception& e) {
    writeLine(std::cerr, "Client " + name_ + ", publisher ended by an exception: " + e.what());
  } catch (...) {
    writeLine(std::cerr, "Client " + name_ + ", publisher ended by an unknown exception");
  }
}

// Returns only when the write has completed or a stop gave it up, so two messages never mix on the
// stream. False means not connected or a write error.
bool MessageClientBase::writeBuffer(const std::shared_ptr<const std::vector<unsigned char>>& buffer) {
  auto op = std::make_shared<WriteOp>();
  std::unique_lock<std::mutex> lock(sync_->mutex);
  if (publisherStop_) return true;  // stopping: dropped without a message
  if (!connected_.load() || !socket_->is_open()) return false;
  // The completion owns the bytes and the result, so a write given up on a stop can finish later.
  boost::asio::async_write(*socket_, boost::asio::buffer(*buffer),
                           [sync = sync_, op, buffer](const boost::system::error_code& error, std::size_t) {
                             std::lock_guard<std::mutex> guard(sync->mutex);
                             op->done = true;
                             op->error = error;
                             sync->cond.notify_all();
                           });
  // The wait releases the mutex, which the completion needs. publisherStop_ must be part of the
  // condition because after io_.stop() the completion may never run.
  sync_->cond.wait(lock, [&] { return op->done || publisherStop_; });
  if (!op->done) return true;
  return !op->error;
}

// Must not be called from a subscriber on the run() thread: it waits for runMutex_, which that
// thread holds. A repeated call returns at once, without waiting for the first to finish.
void MessageClientBase::stop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopFlag_) return;
    stopFlag_ = true;
    for (auto& link : handlerLinks_) link.disconnect();
  }
  try {
    work_.reset();
    // Makes run() return, even if it has not reached io_.run() yet, since a stopped io_context
    // returns from run() immediately.
    io_.stop();
    // Wakes a publisher waiting in pop(); publisherStop_ below wakes one waiting in writeBuffer().
    // Both are needed before the join.
    outgoing_.notify_exit();
    {
      std::lock_guard<std::mutex> lock(sync_->mutex);
      publisherStop_ = true;
    }
    sync_->cond.notify_all();
    {
      std::lock_guard<std::mutex> runLock(runMutex_);
      // Not joinable when run() was never called or ended before starting the thread.
      if (publisher_.joinable()) publisher_.join();
      if (handler_) {
        handler_->stop();
        handler_.reset();
      }
      std::lock_guard<std::mutex> lock(sync_->mutex);
      boost::system::error_code ignored;
      if (socket_->is_open()) {
        socket_->shutdown(Socket::shutdown_both, ignored);
        socket_->close(ignored);
      }
    }
  } catch (const std::exception& e) {
    writeLine(std::cerr, "Client " + name_ + ", stop: " + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    connected_.store(false);
  }
  stateCond_.notify_all();
  emitState(false);
}

// ---------------------------------------------------------------- concrete clients

MessageClientAsio::MessageClientAsio(const std::string& host, int port, std::string name, bool topic)
    : MessageClientBase(host, port, std::move(name), topic) {}

// Stops while the derived part still exists, because run() may call createHandler() on it. The
// stop() in the base destructor then returns at once.
MessageClientAsio::~MessageClientAsio() { stop(); }

// Refuses while disconnected, but the check is a snapshot: if the connection drops after it, the
// result is true and the publisher reports the failed write.
bool MessageClientAsio::writeData(const std::string& topic, const void* data, unsigned long size) {
  if (!isConnected()) return false;
  auto buffer = frameTopicMessage(topic, data, size);
  if (!buffer) {
    writeLine(std::cerr, "Client " + name() + ", message not sent: a topic or data of 4 GiB or more cannot be framed");
    return false;
  }
  return queueBuffer(std::move(buffer));
}

// Called by run() with stopMutex_ held, so an implementation must not call stopFlag() or stop().
std::unique_ptr<messaging::ReceiveHandlerBase> MessageClientAsio::createHandler(std::shared_ptr<Socket> socket,
                                                                                bool topic) {
  return std::make_unique<messaging::ReceiveHandlerAsio>(std::move(socket), topic);
}

MessageClientDelimited::MessageClientDelimited(const std::string& host, int port, const std::string& name,
                                               bool topic, char delimiter)
    : MessageClientBase(host, port, name, topic), delimiter_(delimiter) {}

MessageClientDelimited::~MessageClientDelimited() { stop(); }

bool MessageClientDelimited::writeData(const std::string& topic, const void* data, unsigned long size) {
  if (!isConnected()) return false;
  return queueBuffer(frameDelimited(topic, data, size));
}

// Passes on the delimiter given at construction, so received data is split at the client's own
// setting.
std::unique_ptr<messaging::ReceiveHandlerBase> MessageClientDelimited::createHandler(std::shared_ptr<Socket> socket,
                                                                                     bool topic) {
  return std::make_unique<messaging::ReceiveHandlerDelimited>(std::move(socket), topic, delimiter_);
}

}  // namespace intercoms
}  // namespace solvane
