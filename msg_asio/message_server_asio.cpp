/*
 * Serves many TCP clients on one port: messages clients send go to subscribers, and each published
 * buffer goes to all connected clients. A publishing call frames its message and queues it; the
 * publisher thread takes what is queued as one batch and hands it to each connection, which writes
 * what the socket accepts at once and leaves the rest to an asynchronous write. The thread in
 * run() handles accepts, write completions, idle sweeps and accept retries, while replies to one
 * sender go straight to its connection on the caller's thread. Locks nest in one order:
 * connectionsMutex_, then a connection's mutex_, then its socket mutex. Stopping first ends both
 * threads and only then takes the connections down.
 */
#include "msg_asio/message_server_asio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "msg_asio/message_framing.h"
#include "msg_asio/transport_clock.h"
#include "platform/core/convert_ip.h"

namespace solvane {
namespace intercoms {

using boost::asio::ip::tcp;

// ---------------------------------------------------------------- tcp_connection

tcp_connection::tcp_connection(std::shared_ptr<Socket> socket, std::unique_ptr<messaging::ReceiveHandlerBase> handler)
    : socket_(std::move(socket)), handler_(std::move(handler)) {
  // The handler goes with the connection (and its slots with it); the flag outlives every delivery.
  handler_->readingEndedSignal.connect([this](bool) {
    // Only a flag is set here. The connection stays in the server's list until a publish reports
    // it dead or admit() needs its place.
    readingEnded_.store(true);
    logger_.info() << "Client " << peer_ << " ended its connection";
  });
}

// startWrite() calls shared_from_this(), which works only on an object that a boost::shared_ptr
// already owns, so connections are made through here.
boost::shared_ptr<tcp_connection> tcp_connection::create(std::shared_ptr<Socket> socket,
                                                         std::unique_ptr<messaging::ReceiveHandlerBase> handler) {
  return boost::shared_ptr<tcp_connection>(new tcp_connection(std::move(socket), std::move(handler)));
}

// Runs when the last reference goes, which may be later than the removal from the server's list,
// since an unfinished write holds one too. Nothing may escape a destructor, so each failure ends
// in a log line.
tcp_connection::~tcp_connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = Dead;
  try {
    std::string text;
    if (socket_) {
      bool open;
      {
        std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
        open = socket_->is_open();
      }
      if (open) {
        // Asking for an endpoint throws once the peer is gone. Caught here, it costs only the log
        // text; caught by the outer handler, it would skip stopping the handler and closing the
        // socket.
        try {
          std::ostringstream composed;
          // ip() locks the socket mutex itself, and a std::mutex cannot be locked twice by one
          // thread, so it has to be called before the lock on the next line.
          composed << ip() << " disconnecting from port ";
          std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
          composed << socket_->local_endpoint().port();
          text = composed.str();
        } catch (const std::runtime_error& e) {
          logger_.warn() << "~tcp_connection: " << e.what();
        }
      }
      handler_->stop();
      std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
      boost::system::error_code ignored;
      socket_->shutdown(Socket::shutdown_both, ignored);
      if (socket_->is_open()) socket_->close();
    }
    logger_.debug() << text << " :~tcp_connection: socket confirmed shut down";
  } catch (const std::runtime_error& e) {
    logger_.warn() << "~tcp_connection: " << e.what();
  } catch (...) {
    logger_.warn() << "~tcp_connection: unknown exception";
  }
}

void tcp_connection::startReceiving() {
  peer_ = peerText();  // before reading starts: once the peer has reset the connection, its address is gone
  handler_->start();
}

void tcp_connection::stopReceiving() { handler_->stop(); }

flux::Connection tcp_connection::connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback) {
  return handler_->dataSignal.connect(callback);
}

// Throws boost::system::system_error when the socket is no longer connected; peerText() is the
// variant for log lines, which must not fail. The caller must not hold the socket mutex.
std::string tcp_connection::ip() const {
  if (!socket_) return std::string();
  tcp::endpoint remote;
  {
    std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
    remote = socket_->remote_endpoint();
  }
  return ip_format::ConvertIP::toIPv6WithOutBrackets(remote.address().to_string());
}

// True only for the call that finds the socket open, so closeIncomplete() logs a client once.
// state_ is left alone: the next write fails on the closed socket and marks the connection Dead.
bool tcp_connection::close() {
  std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
  boost::system::error_code ignored;
  if (!socket_->is_open()) return false;
  socket_->shutdown(Socket::shutdown_both, ignored);
  socket_->close(ignored);
  return true;
}

// Marks the client as one that was served and now listens. makeRoom() compares this time with the
// client's last message, so a later call moves the mark forward and turns a client that had gone
// on talking back into a listener.
void tcp_connection::keepPlace() { markedAt_.store(transport_clock::now()); }

// Returns 0 while the client keeps up. The time and the drop count are read under the mutex that
// modifySocketStatus() holds when it resets both, so they belong to the same period.
std::int64_t tcp_connection::behindSince(bool& dropping) const {
  std::lock_guard<std::mutex> lock(mutex_);
  dropping = dropped_ > 0;
  return behindSince_.load();
}

// Keeps the first moment of a period: further drops leave it unchanged, so makeRoom() sees how
// long the client has been behind altogether. It returns to 0 once nothing is pending.
void tcp_connection::fallBehind() {
  if (behindSince_.load() == 0) behindSince_.store(transport_clock::now());
}

int tcp_connection::outputState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::size_t tcp_connection::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

bool tcp_connection::publishData(const Buffer& buffer) {
  bool kept;
  return publishData(&buffer, 1, kept);
}

// The reply mark exempts the buffer from being skipped as a duplicate and from being dropped as
// old: a client waits for its answer, while a broadcast may be lost.
bool tcp_connection::publishReply(const Buffer& buffer) {
  bool kept;
  return queue(&buffer, 1, true, kept);
}

bool tcp_connection::publishData(const Buffer* buffers, std::size_t count, bool& kept) {
  return queue(buffers, count, false, kept);
}

// Sends or queues the buffers in order. With three buffers of 100 bytes and a socket that takes
// 150, writeNow() sends the first, starts an asynchronous write for the last 50 bytes of the
// second and returns 2; the loop then queues the third behind it. kept tells the publisher whether
// buffers may still be in use here, and so must not be recycled.
bool tcp_connection::queue(const Buffer* buffers, std::size_t count, bool reply, bool& kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept = false;
  // The false returned for a Dead connection is what makes the publisher take it off the server's
  // list.
  if (state_ == Dead) return false;
  std::size_t i = 0;
  // Nothing pending and no write in flight: the socket takes what it can at once, on this thread, and only
  // the rest waits for an asynchronous write.
  if (state_ == Idle && pending_.empty()) i = writeNow(buffers, count, reply);
  kept = !pending_.empty() || i < count;
  bool start = false;
  for (; i < count && state_ != Dead; ++i) {
    switch (state_) {
      case Idle:
        pending_.push_back({buffers[i], reply});
        state_ = Writing;
        // The write starts after the loop, so the remaining buffers of the batch join this one in
        // a single asynchronous write.
        start = true;
        break;
      case Writing:
        // The very same bytes waiting already (a prepared message published again and again) go once.
        // Its last copy still waiting means the peer is behind, though it loses nothing.
        if (!reply && std::any_of(pending_.begin() + static_cast<std::ptrdiff_t>(std::min(inFlight_, pending_.size())),
                                  pending_.end(), [&](const Pending& p) { return p.bytes == buffers[i]; })) {
          // A time already set means this period was announced, so the warning comes once until
          // the client has caught up.
          if (behindSince_.load() == 0) {
            fallBehind();
            logger_.warn() << "Client " << peerText()
                           << " does not keep up: a message to it published again still waits unread";
          }
          break;
        }
        // The test above compares pointers, not contents: equal bytes in a different buffer are
        // queued again.
        pending_.push_back({buffers[i], reply});
        if (!dropOverLimit()) return false;
        break;
      case ReopenRequested:
      default:
        if (!reopen()) return false;
        break;
    }
  }
  if (start) startWrite();
  return true;
}

// Keeps the queue of a slow client bounded. Waiting broadcasts are dropped oldest first and
// replies are kept; false means the replies alone went over the limit and the connection is now
// Dead.
bool tcp_connection::dropOverLimit() {
  // The front buffers are in flight (at least one, about to be, while writing); the newest stays.
  const std::size_t busy = std::max<std::size_t>(inFlight_, 1);
  std::size_t bytes = 0;  // waiting, not in flight
  std::size_t replyBytes = 0;
  for (std::size_t i = busy; i < pending_.size(); ++i) {
    bytes += pending_[i].bytes->size();
    if (pending_[i].reply) replyBytes += pending_[i].bytes->size();
  }
  if (replyBytes > kMaxPendingBytes) {
    logger_.warn() << "Client " << peerText() << " does not read its replies: more than " << kMaxPendingBytes
                   << " bytes of them wait; its connection is closed";
    state_ = Dead;
    // Bytes of a write in flight stay valid after this, because its completion holds its own
    // references. That completion then finds the state Dead and leaves the queue alone.
    pending_.clear();
    std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
    boost::system::error_code ignored;
    socket_->shutdown(Socket::shutdown_both, ignored);
    return false;
  }
  std::size_t dropped = 0;
  // With one buffer in flight and a limit of 3 messages, a queue of A (in flight), B, R (a reply),
  // C, D loses B, steps over R and loses C, leaving A, R, D. The message limit counts buffers in
  // flight, the byte limit only the waiting ones, and i + 1 < size spares the newest whatever its
  // size.
  for (std::size_t i = busy; i + 1 < pending_.size() && (pending_.size() > kMaxPending || bytes > kMaxPendingBytes);) {
    if (pending_[i].reply) {
      ++i;
      continue;
    }
    bytes -= pending_[i].bytes->size();
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    ++dropped;
  }
  if (dropped == 0) return true;
  // Only the first drop of a period is logged; the total follows when the client catches up.
  if (dropped_ == 0) {
    fallBehind();
    logger_.warn() << "Client " << peerText() << " does not keep up: its oldest waiting messages are dropped";
  }
  dropped_ += dropped;
  return true;
}

// Used for log lines written while mutex_ is held. It takes the socket mutex through ip(), so it
// must not be called with that one locked.
std::string tcp_connection::peerText() const {
  try {
    return ip();
  } catch (const std::exception&) {
    return "(gone)";
  }
}

// Writes directly until the socket would block, and returns how many buffers the caller need not
// queue: those sent in full, one sent in part that is already put on pending_, or all of them
// after a real failure. Called with mutex_ held, in state Idle with nothing pending; otherwise
// these bytes would overtake earlier ones.
std::size_t tcp_connection::writeNow(const Buffer* buffers, std::size_t count, bool reply) {
  std::size_t done = 0;
  std::size_t partial = 0;  // bytes of buffers[done] already written
  boost::system::error_code error;
  std::vector<boost::asio::const_buffer> gather;
  {
    std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
    for (;;) {
      // Steps over finished buffers and also over empty ones, whose size equals partial at 0.
      // Without it, a write of nothing but empty buffers would make no progress and the loop would
      // not end.
      while (done < count && buffers[done]->size() == partial) {
        ++done;
        partial = 0;
      }
      if (done == count) break;
      gather.clear();
      gather.emplace_back(boost::asio::buffer(*buffers[done]) + partial);
      // The limit bounds one system call, not the batch: buffers beyond it go with the next round
      // of the outer loop.
      for (std::size_t k = done + 1; k < count && gather.size() < kGatherLimit; ++k)
        gather.emplace_back(boost::asio::buffer(*buffers[k]));
      std::size_t n = socket_->write_some(gather, error);  // the socket does not block (set at accept)
      if (error) break;
      // Spreads the n bytes taken over the buffers. For sizes 10, 20 and 30 and n = 25, the first
      // is done, 15 bytes remain for the second, and partial becomes 15; the next round starts
      // with that buffer's last 5 bytes.
      while (n > 0) {
        const std::size_t left = buffers[done]->size() - partial;
        if (n < left) {
          partial += n;
          break;
        }
        n -= left;
        ++done;
        partial = 0;
      }
    }
  }
  // A full send buffer is the ordinary end of the loop, not a failure; what is left then waits for
  // an asynchronous write.
  if (error && error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
    writeFailed(error);
    return count;  // the rest goes with the connection
  }
  if (partial > 0) {
    // The rest of a buffer the socket took in part goes first, by an asynchronous write.
    pending_.push_back({buffers[done], reply});
    // Has to be set before startWrite(), which skips that many bytes of the front buffer;
    // otherwise the peer would get them twice and lose the framing.
    frontWritten_ = partial;
    state_ = Writing;
    startWrite();
    ++done;
  }
  return done;
}

// Hands all of pending_ to one asynchronous write. Called with mutex_ held, pending_ not empty and
// no other write running: two composed writes on one socket could mix their bytes.
void tcp_connection::startWrite() {
  // The completion keeps the connection and the bytes alive until it has run.
  std::vector<Buffer> keep;
  keep.reserve(pending_.size());
  for (const auto& p : pending_) keep.push_back(p.bytes);
  std::vector<boost::asio::const_buffer> gather;
  gather.reserve(keep.size());
  for (const auto& b : keep) gather.emplace_back(boost::asio::buffer(*b));
  gather.front() += frontWritten_;
  // Marks how many front entries belong to this write. Buffers queued from now on lie behind them,
  // and only those may be dropped or matched as duplicates.
  inFlight_ = keep.size();
  auto self = shared_from_this();
  std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
  // Asio copies the list of buffers but not the bytes, hence the captured references. It does not
  // run a completion inside the initiating call, so modifySocketStatus() cannot meet the mutex_
  // held here on the same thread.
  boost::asio::async_write(*socket_, gather,
                           [self, keep = std::move(keep)](const boost::system::error_code& error, std::size_t) {
                             self->modifySocketStatus(error);
                           });
}

// Completion of an asynchronous write, run by the io_context. It removes the buffers that were in
// flight, then either goes Idle or sends what has gathered meanwhile as the next write, so a
// connection has one write under way at a time.
void tcp_connection::modifySocketStatus(const boost::system::error_code& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == Dead) return;
  const std::size_t written = std::min(inFlight_, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
  inFlight_ = 0;
  frontWritten_ = 0;
  if (error) {
    writeFailed(error);
    return;
  }
  // The queue has run empty, which is the only point where a client counts as having caught up; a
  // shorter queue is not enough.
  if (pending_.empty()) {
    state_ = Idle;
    if (behindSince_.load() != 0) {
      if (dropped_ > 0)
        logger_.warn() << "Client " << peerText() << " caught up; " << dropped_ << " messages to it were dropped";
      else
        logger_.warn() << "Client " << peerText() << " caught up";
      dropped_ = 0;
      behindSince_.store(0);
    }
  } else {
    state_ = Writing;
    startWrite();
  }
}

// Called with mutex_ held and the socket mutex free. It chooses the next state: Idle after
// EINPROGRESS, ReopenRequested after EFAULT with the socket closed, and Dead after other errors,
// which makes the next publish return false.
void tcp_connection::writeFailed(const boost::system::error_code& error) {
  if (error == boost::system::error_code(EINPROGRESS, boost::system::system_category())) {
    LOG_TRACE(logger_) << "Output Socket: carry-over state == " << error.message() << " [" << error.value() << "]";
    state_ = Idle;
    return;
  }
  LOG_DEBUG(logger_) << "Output Socket: error state == " << error.message() << " [" << error.value() << "]";
  state_ = Dead;
  pending_.clear();
  if (error == boost::system::error_code(EFAULT, boost::system::system_category())) {
    {
      std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
      boost::system::error_code ignored;
      socket_->close(ignored);
    }
    state_ = ReopenRequested;
    logger_.warn() << "Output Socket: reopen socket attempt...";
  }
}

bool tcp_connection::reopen() {
  try {
    tcp::endpoint peer;
    {
      std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
      peer = socket_->remote_endpoint();  // fails while the socket is closed
    }
    auto fresh = std::make_shared<Socket>(socket_->get_executor());
    boost::system::error_code error;
    fresh->open(peer.protocol(), error);
    if (!error) fresh->bind(peer, error);
    if (error) {
      logger_.warn() << "Output Socket: reopen try falied due to " << error.message() << " [" << error.value() << "]";
      return false;
    }
    {
      std::lock_guard<std::mutex> socketLock(handler_->socketMutex());
      *socket_ = std::move(*fresh);
    }
    logger_.warn() << "Output Socket: reopen try success";
    state_ = Idle;
    return true;
  } catch (const boost::system::system_error& e) {
    logger_.warn() << "Output Socket: reopen try falied due to exception " << e.what() << " ["
                   << e.code().category().name() << ":" << e.code().value() << "]";
    return false;
  }
}

// ---------------------------------------------------------------- MessageServerBase

namespace {

// The server whose subscribers of received messages the calling thread is delivering a message to, if any.
thread_local const MessageServerBase* deliveringFor = nullptr;

}  // namespace

// Opens nothing yet: the port is bound by listen() or run(). The work guard keeps io_.run() from
// returning while no operation is pending.
MessageServerBase::MessageServerBase(int port, bool receive, bool topic)
    : LoggedComponent(LoggingManager::getInstance().getLogger("MessageServerAsio")),
      port_(port),
      acceptor_(io_),
      endpoint_(ip_format::ConvertIP::v6_protocol_.load() ? tcp::v6() : tcp::v4(), static_cast<unsigned short>(port)),
      receive_(receive),
      topic_(topic),
      outgoing_(0),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      acceptRetry_(io_),
      idleSweep_(io_) {}

MessageServerBase::~MessageServerBase() {
  stop();
  dataSignal_.disconnectAll();
  senderSignal_.disconnectAll();
}

flux::Connection MessageServerBase::connect(
    std::function<void(std::string, std::vector<unsigned char>)> const& callback) {
  return dataSignal_.connect(callback);
}

// The number passed first is the id admit() gave the connection; writeDataTo() and keepPlace()
// take it back. These subscribers get a message before those of connect().
flux::Connection MessageServerBase::connectWithSender(
    std::function<void(std::uint64_t, std::string, std::vector<unsigned char>)> const& callback) {
  return senderSignal_.connect(callback);
}

// The map holds weak references, so an id keeps no connection alive. The result is null once the
// connection is destroyed, and while held it prolongs the connection's life.
boost::shared_ptr<tcp_connection> MessageServerBase::byId(std::uint64_t sender) {
  std::lock_guard<std::mutex> lock(idsMutex_);
  auto it = byId_.find(sender);
  return it != byId_.end() ? it->second.lock() : nullptr;
}

// Goes past the publisher's queue, so a reply can reach the client before a broadcast that was
// queued earlier but not yet published. False when the id is unknown or the connection is already
// Dead.
bool MessageServerBase::writeDataTo(std::uint64_t sender, std::shared_ptr<const std::vector<unsigned char>> buffer) {
  if (!buffer) return false;
  boost::shared_ptr<tcp_connection> connection = byId(sender);
  if (!connection) return false;
  const bool queued = connection->publishReply(buffer);
  // The caller may be that connection's own dispatcher: the last reference must not go on its thread.
  boost::asio::post(io_, [c = std::move(connection)] {});
  return queued;
}

void MessageServerBase::keepPlace(std::uint64_t sender) {
  boost::shared_ptr<tcp_connection> connection = byId(sender);
  if (!connection) return;
  connection->keepPlace();
  boost::asio::post(io_, [c = std::move(connection)] {});  // as in writeDataTo
}

bool MessageServerBase::writeData(const std::string& topic, const std::string& text) {
  return writeData(topic, text.data(), text.size());
}

bool MessageServerBase::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
  if (!buffer || !hasConnections()) return false;
  // The caller keeps its buffer: the connections send a copy that nobody changes.
  auto copy = newBuffer(buffer->size());
  if (!buffer->empty()) std::memcpy(copy->data(), buffer->data(), buffer->size());
  return queueBuffer(std::move(copy));
}

// Takes the buffer without a copy: the publisher and the asynchronous writes read it later, so its
// bytes must not change after the call.
bool MessageServerBase::writeShared(std::shared_ptr<const std::vector<unsigned char>> buffer) {
  return queueBuffer(std::move(buffer));
}

// True means queued, not delivered. With no client connected the message is discarded at once and
// not kept for later ones.
bool MessageServerBase::queueBuffer(std::shared_ptr<const std::vector<unsigned char>> buffer) {
  if (!buffer || !hasConnections()) return false;
  outgoing_.push(std::move(buffer));
  return true;
}

// Returns a buffer of exactly size bytes, reusing a spare where possible. A reused one still holds
// bytes of an older message, so the caller must overwrite all of it.
std::shared_ptr<std::vector<unsigned char>> MessageServerBase::newBuffer(std::size_t size) {
  std::shared_ptr<std::vector<unsigned char>> buffer;
  if (size <= kRecycledBytes) {
    std::lock_guard<std::mutex> lock(sparesMutex_);
    // The newest spare that holds the message without growing; a small message takes any.
    const std::size_t searched = std::min(spares_.size(), kSparesSearched);
    for (std::size_t k = 1; k <= searched; ++k) {
      auto it = spares_.end() - static_cast<std::ptrdiff_t>(k);
      // For 10000 bytes a spare of 8192 is passed over and one of 16384 taken, since growing would
      // cost a new allocation. Up to 4096 bytes even a smaller spare is accepted and grows.
      if ((*it)->capacity() < size && size > 4096) continue;
      buffer = std::move(*it);
      spares_.erase(it);
      // Subtracted before resize(), which may change the capacity: recycle() added the value as it
      // is now.
      spareBytes_ -= buffer->capacity();
      break;
    }
  }
  if (!buffer) return std::make_shared<std::vector<unsigned char>>(size);
  buffer->resize(size);
  return buffer;
}

// Keeps written-out buffers for newBuffer(), bounded by number and by total capacity. Entries
// moved out leave null pointers behind, so the caller clears the vector afterwards.
void MessageServerBase::recycle(std::vector<tcp_connection::Buffer>& buffers) {
  std::lock_guard<std::mutex> lock(sparesMutex_);
  for (auto& b : buffers) {
    if (spares_.size() >= kMostSpares || spareBytes_ >= kSpareBytes) break;
    // A count of 1 means that only the publisher's batch holds the buffer. One that a caller keeps
    // to publish again, or that an unfinished write still reads, has a higher count and must not
    // be overwritten.
    if (b.use_count() != 1 || b->capacity() > kRecycledBytes) continue;
    spareBytes_ += b->capacity();
    spares_.push_back(std::const_pointer_cast<std::vector<unsigned char>>(std::move(b)));
  }
}

std::uint32_t MessageServerBase::numConnections() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return static_cast<std::uint32_t>(connections_.size());
}

// Looks at the clients listed at the same time, not at how many ever connected. One that has gone
// still counts until it is taken off the list.
bool MessageServerBase::waitForClients(unsigned long count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  return clientsCond_.wait_until(lock, deadline, [&] { return connections_.size() >= count; });
}

// runMutex_ is held for the whole run: stopNow() takes it after stopping the io_context and so
// waits until this call has left the loop.
void MessageServerBase::run() {
  std::lock_guard<std::mutex> runLock(runMutex_);
  if (stopRequested_.load()) return;
  // A failure to start (a port in use) ends run(); one inside the loop is logged and the loop goes on.
  for (bool starting = true;; starting = false) {
    try {
      if (starting) {
        publisher_ = std::thread(&MessageServerBase::publishData, this);
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        startAccept();
      }
      io_.run();
      return;
    } catch (const std::exception& e) {
      logger_.warn() << "MessageServerAsio::run() caught an exception: " << e.what();
    } catch (...) {
      logger_.warn() << "MessageServerAsio::run() caught some exception.";
    }
    // An exception leaving a completion does not stop the io_context, so io_.run() may be entered
    // again without a restart. The publisher and the first accept are not started a second time.
    if (starting || io_.stopped()) return;
  }
}

// Accepts a numeric address and no host name; an empty one means all interfaces. It counts only
// until the acceptor is opened, so it belongs before listen() and run().
void MessageServerBase::setListenAddress(const std::string& address) {
  const auto port = static_cast<unsigned short>(port_);
  if (address.empty())
    endpoint_ = tcp::endpoint(ip_format::ConvertIP::v6_protocol_.load() ? tcp::v6() : tcp::v4(), port);
  else {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address, ec);
    if (ec) throw boost::system::system_error(ec, "listen address \"" + address + "\"");
    endpoint_ = tcp::endpoint(ip, port);
  }
}

// Binds ahead of run(), so that the caller gets the exception of a port in use, which run() would
// only log. Clients connecting before run() wait in the backlog.
void MessageServerBase::listen() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  openAcceptor();
}

// Does nothing when already open, so listen(), run() and each new accept can all go through it.
// Called with connectionsMutex_ held.
void MessageServerBase::openAcceptor() {
  if (acceptor_.is_open()) return;
  try {
    acceptor_.open(endpoint_.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    boost::system::error_code ec;
    acceptor_.bind(endpoint_, ec);
    if (ec) {
      std::ostringstream where;
      where << "bind " << endpoint_;
      throw boost::system::system_error(ec, where.str());
    }
    acceptor_.listen(boost::asio::socket_base::max_listen_connections);
  } catch (...) {
    // Without the close, a failed bind would leave the acceptor open and the next call would take
    // it for a listening one.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw;
  }
}

// Starts one accept; its completion starts the next, so a single one is pending at a time. The
// socket, handler and connection are made in advance, before a client is there. Called with
// connectionsMutex_ held.
void MessageServerBase::startAccept() {
  openAcceptor();
  auto socket = std::make_shared<Socket>(io_);
  auto handler = createHandler(socket, topic_);
  handler->setMaxMessageSize(maxMessageSize());
  // The completion owns the connection it accepts into: a stop may run it after everything else is gone.
  auto connection = tcp_connection::create(socket, std::move(handler));
  acceptor_.async_accept(*socket, [this, connection](const boost::system::error_code& error) {
    // Without this, an exception, for instance from starting the next accept, would end the chain
    // and no further client would be served.
    try {
      handleAccept(connection, error);
    } catch (const std::exception& e) {
      logger_.warn() << "Accepting on port " << port_ << " failed: " << e.what();
      acceptLater();
    }
  });
  LOG_DEBUG(logger_) << "Waiting for connections on port " << port_ << "\n";
}

// Completion of an accept. Apart from an abort or a stop, each path leads to another accept, at
// once or through acceptLater(), whether or not this client was admitted.
void MessageServerBase::handleAccept(boost::shared_ptr<tcp_connection> connection,
                                     const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (stopRequested_.load()) {
    // Accepted as the server stops (run by stop() itself, or just before it): closed, and nothing more accepted.
    connection->close();
    return;
  }
  if (error) {
    // No descriptor left (EMFILE, ENFILE) and the like: the peer waits in the backlog; try again shortly.
    if (failedAccepts_++ == 0) logger_.warn() << "Connection accept error: " << error.message();
    connection->close();
    acceptLater();
    return;
  }
  if (failedAccepts_ > 0) {
    logger_.warn() << "Accepting on port " << port_ << " again after " << failedAccepts_ << " failed accepts";
    failedAccepts_ = 0;
  }
  acceptPause_ = std::chrono::milliseconds(0);
  std::vector<boost::shared_ptr<tcp_connection>> released;  // destroyed after the lock
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  if (admit(connection, released)) {
    try {
      // Subscribers run with connectionsMutex_ held: one that calls numConnections() or
      // waitForClients() on this server would lock up.
      connectionCountSignal(static_cast<unsigned long>(connections_.size()));
    } catch (const std::exception& e) {
      logger_.warn() << "A subscriber of the connection count threw: " << e.what();
    } catch (...) {
      logger_.warn() << "A subscriber of the connection count threw an unknown exception";
    }
    clientsCond_.notify_all();
  }
  startAccept();
}

// Makes an accepted connection a served one: finds it a place, sets socket options, gives it an
// id, subscribes, lists it and starts receiving. False means it was closed and is not listed.
// Connections taken off go to released, which the caller destroys once connectionsMutex_ is free.
bool MessageServerBase::admit(const boost::shared_ptr<tcp_connection>& connection,
                              std::vector<boost::shared_ptr<tcp_connection>>& released) {
  const std::size_t most = maxConnections();
  if (connections_.size() >= most) {
    // Clients that went away still count until a publish fails on them: they make room first.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->readingEnded()) {
        ++it;
        continue;
      }
      released.push_back(*it);
      it = connections_.erase(it);
    }
    count_.store(connections_.size());
  }
  if (connections_.size() >= most && !makeRoom(released)) {
    logger_.warn() << "Connection refused on port " << port_ << ": " << most << " clients are served already";
    connection->close();
    return false;
  }
  {
    // Non-blocking mode set once here, so later reads and writes only read the socket's state.
    std::lock_guard<std::mutex> socketLock(connection->handler().socketMutex());
    boost::system::error_code ignored;
    connection->socket()->non_blocking(true, ignored);
    connection->socket()->set_option(tcp::no_delay(true), ignored);
  }
  // Ids grow with each admission, and makeRoom() relies on that to tell which client is the
  // newest.
  connection->setId(++nextId_);
  const std::uint64_t sender = connection->id();
  {
    std::lock_guard<std::mutex> ids(idsMutex_);
    // Entries of destroyed connections are cleared out at each admission, so the map does not grow
    // with the number of clients ever served.
    for (auto it = byId_.begin(); it != byId_.end();) it = it->second.expired() ? byId_.erase(it) : std::next(it);
    byId_[sender] = connection;
  }
  // Captures the id and not the connection: the connection's handler owns this slot, so a shared
  // pointer in it would form a cycle and the connection would never be destroyed.
  auto forward = [this, sender](std::string topic, std::vector<unsigned char> payload) {
    // Marks the thread as delivering for this server, by which stop() recognises a call from a
    // subscriber. The destructor puts the former value back, also after an exception and for a
    // delivery nested in another server's.
    struct Delivering {
      explicit Delivering(const MessageServerBase* server) : before(deliveringFor) { deliveringFor = server; }
      ~Delivering() { deliveringFor = before; }
      const MessageServerBase* before;
    } delivering(this);
    try {
      {
        std::lock_guard<std::mutex> lock(senderSignal_.mutex());
        if (!senderSignal_.empty()) senderSignal_.deliver(sender, topic, payload);
      }
      // Comes last because it moves topic and payload away; the subscribers with a sender need
      // them intact.
      dataSignal_(std::move(topic), std::move(payload));
    } catch (const std::exception& e) {
      logger_.warn() << "A subscriber of received messages threw: " << e.what();
    } catch (...) {
      logger_.warn() << "A subscriber of received messages threw an unknown exception";
    }
  };
  // Subscribed before receiving starts, or the first messages could arrive with nobody to take
  // them.
  flux::Connection subscription = connection->connect(forward);
  // Listed before it receives: an answer to its first message must find it.
  connections_.push_back(connection);
  count_.store(connections_.size());
  if (receive_) {
    try {
      connection->startReceiving();
    } catch (const std::exception& e) {
      logger_.warn() << "Connection on port " << port_ << " closed: its receiving threads cannot be started: "
                     << e.what();
      // The last entry is still this connection, since connectionsMutex_ has been held from the
      // push on. The steps after it undo the rest in turn: count, subscription and id.
      connections_.pop_back();
      count_.store(connections_.size());
      subscription.disconnect();
      {
        std::lock_guard<std::mutex> ids(idsMutex_);
        byId_.erase(sender);
      }
      connection->close();
      released.push_back(connection);
      return false;
    }
    logger_.warn() << "Connection established on " << port_;
  } else {
    logger_.warn() << "Output data connection established";
  }
  subscriptions_.push_back(subscription);
  LOG_DEBUG(logger_) << "connections size:push_back:" << connections_.size();
  return true;
}

// Zero or a negative value turns the limit off. The timer is touched only through the io_context,
// because a steady_timer may not be used from two threads at once.
void MessageServerBase::setIdleTimeout(std::chrono::milliseconds timeout) {
  idleTimeoutMs_.store(std::max<std::int64_t>(timeout.count(), 0));
  boost::asio::post(io_, [this] { armIdleSweep(); });
}

// Restarts the chain of sweeps with the current time-out: 2 s gives a sweep every 500 ms, 60 s one
// every second by the upper bound. Setting a new expiry cancels the wait before it, whose
// completion returns on the error, so only one chain runs.
void MessageServerBase::armIdleSweep() {
  const auto timeout = idleTimeout();
  if (stopRequested_.load() || timeout.count() == 0) {
    idleSweep_.cancel();
    return;
  }
  // A quarter of the time-out: a client is closed at most a quarter late.
  idleSweep_.expires_after(std::clamp(timeout / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000)));
  idleSweep_.async_wait([this](const boost::system::error_code& error) {
    if (error || stopRequested_.load()) return;
    try {
      closeIncomplete();
    } catch (const std::exception& e) {
      logger_.warn() << "Looking for idle clients on port " << port_ << " failed: " << e.what();
    }
    armIdleSweep();
  });
}

// Closes clients that began a message and did not finish it in time; a client silent between
// messages has an incompleteSince() of 0 and is left alone. The closed ones stay listed until a
// publish fails on them or admit() clears them out.
void MessageServerBase::closeIncomplete() {
  const std::int64_t timeoutMs = idleTimeoutMs_.load();
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(timeoutMs));
  const std::int64_t now = transport_clock::now();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const auto& c : connections_) {
    const std::int64_t since = c->handler().incompleteSince();
    if (since == 0 || c->readingEnded() || now - since < limit.count()) continue;
    if (c->close())
      logger_.warn() << "Client " << c->peer() << " on port " << port_ << " closed: no whole message within "
                     << timeoutMs << " ms";
  }
}

// Picks one client to close so that a newcomer can be served, and moves it to released. False,
// with nothing changed, when no idle time-out is set, the server does not read or no client is
// listed. Called with connectionsMutex_ held.
bool MessageServerBase::makeRoom(std::vector<boost::shared_ptr<tcp_connection>>& released) {
  const std::int64_t timeoutMs = idleTimeoutMs_.load();
  // Clients of a server that does not read never send.
  if (timeoutMs == 0 || !receive_ || connections_.empty()) return false;
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(timeoutMs));
  const std::int64_t now = transport_clock::now();
  std::map<std::string, std::size_t> held;  // connections per peer address
  for (const auto& c : connections_) ++held[c->peer()];
  // Many connections from one address are one peer holding places. Then a client the owner serves goes after
  // those that only hold one, and one that listens (marked, silent since its mark) after one that keeps
  // talking: no mark holds a place against every newcomer. A listener that stops reading stays one while it has
  // been losing messages for less than the time-out (a page busy for a moment); once longer it goes like a
  // talker that has been quiet as long. Among the others a quiet one goes before one still heard from, one that
  // never sent before one that did; and the newest last of all.
  enum Standing { Listening = 0, Talking = 1, Unmarked = 2 };
  // Tuples compare from the left and the largest key goes. If one address holds 3 connections and
  // another 1, a connection of the first goes, even when the single one is Unmarked. Among those
  // 3, a Talking one goes before a Listening one, and with all else equal the highest id goes.
  struct Rank {
    std::size_t held;
    int standing;
    bool quiet, neverSent;
    std::uint64_t id;
    auto key() const { return std::make_tuple(held, standing, quiet, neverSent, id); }
  };
  auto victim = connections_.end();
  Rank most{};
  std::int64_t victimBehind = 0;  // how long messages to it have been dropped, when longer than the time-out
  bool victimDropping = false;    // and whether they were dropped, or a prepared one only waited
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const auto& handler = (*it)->handler();
    const std::int64_t last = handler.lastMessageAt();
    const std::int64_t marked = (*it)->markedAt();
    bool dropping = false;
    const std::int64_t behindSince = (*it)->behindSince(dropping);
    // Stays 0 up to the time-out: at a limit of 1000 ms, a client behind for 400 ms gives 0 and
    // one behind for 1500 ms gives 1500.
    const std::int64_t behind = behindSince != 0 && now - behindSince > limit.count() ? now - behindSince : 0;
    // With a mark at 500, a last message at 400 makes the client Listening and one at 600 makes it
    // Talking. A client too long behind counts as Talking in spite of its mark.
    const int standing = marked == 0 ? Unmarked : (last > marked || behind != 0) ? Talking : Listening;
    // A listener is silent by nature: its silence does not rank it.
    const bool quiet =
        standing != Listening && (behind != 0 || now - (last != 0 ? last : handler.startedAt()) >= limit.count());
    const Rank rank{held[(*it)->peer()], standing, quiet, standing != Listening && last == 0, (*it)->id()};
    if (victim == connections_.end() || rank.key() > most.key()) {
      victim = it;
      most = rank;
      victimBehind = behind;
      victimDropping = dropping;
    }
  }
  // The victim is settled by now; this chain only words the log line, naming the first reason that
  // applies.
  std::ostringstream why;
  if (victimBehind != 0)
    why << "messages to it have " << (victimDropping ? "been dropped" : "waited unread") << " for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration(victimBehind))
               .count()
        << " ms, longer than the idle time-out of " << timeoutMs << " ms";
  else if (most.quiet)
    why << "no whole message for " << timeoutMs << " ms";
  else if (most.held > 1)
    why << "its address holds " << most.held << " of the " << connections_.size() << " connections";
  else if (most.standing == Unmarked)
    why << "no request of it was served";
  else if (most.standing == Talking)
    why << "it sent messages after its request was served";
  else
    why << "every client listens and it is the newest";
  logger_.warn() << "Client " << (*victim)->peer() << " on port " << port_ << " closed to serve a new one: "
                 << why.str();
  (*victim)->close();
  released.push_back(*victim);
  connections_.erase(victim);
  count_.store(connections_.size());
  return true;
}

// Waits longer after each failure in a row: 20, 40, 80, 160, 320, 640 and then 1000 ms, since 1280
// is over the maximum. A successful accept sets the pause back to 0.
void MessageServerBase::acceptLater() {
  constexpr std::chrono::milliseconds first(20), most(1000);
  acceptPause_ = acceptPause_.count() == 0 ? first : std::min(acceptPause_ * 2, most);
  acceptRetry_.expires_after(acceptPause_);
  acceptRetry_.async_wait([this](const boost::system::error_code& error) {
    if (error || stopRequested_.load()) return;
    try {
      std::lock_guard<std::mutex> lock(connectionsMutex_);
      startAccept();
    } catch (const std::exception& e) {
      logger_.warn() << "Accepting on port " << port_ << " failed: " << e.what();
      acceptLater();
    }
  });
}

// Body of the publisher thread. Each client gets the batch in queue order, and a slow one does not
// hold up the others, because a connection queues what its socket will not take.
void MessageServerBase::publishData() {
  try {
    // Every buffer queued since the last pass goes to each connection at once.
    std::vector<tcp_connection::Buffer> buffers;
    // A false result ends the thread; stopNow() calls notify_exit() for that before it joins.
    while (outgoing_.popAll(buffers)) {
      std::vector<boost::shared_ptr<tcp_connection>> removed;  // destroyed outside the lock
      // Whether a connection holds on to any of the buffers; if none does, they are written out.
      bool anyKept = false;
      {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        std::size_t count = connections_.size();
        try {
          for (auto it = connections_.begin(); it != connections_.end();) {
            bool kept = true;
            const bool alive = (*it)->publishData(buffers.data(), buffers.size(), kept);
            anyKept = anyKept || kept;
            if (alive) {
              ++it;
              continue;
            }
            removed.push_back(*it);
            it = connections_.erase(it);
            count = connections_.size();
            count_.store(count);
            LOG_DEBUG(logger_) << " connections size:erase:" << count;
          }
        } catch (const std::exception& e) {
          // The connection that threw may have queued some of the buffers already, so the batch is
          // treated as still in use.
          anyKept = true;
          LOG_DEBUG(logger_) << "Possible socket operation error: " << e.what() << " connections size:exception:"
                             << count;
        }
      }
      removed.clear();
      if (!anyKept) recycle(buffers);
      buffers.clear();
    }
  } catch (const std::exception& e) {
    logger_.error() << "Publisher thread ended by an exception: " << e.what();
  } catch (...) {
    logger_.error() << "Publisher thread ended by an unknown exception";
  }
}

// Stops the server and waits until it has stopped, except when called from a subscriber of
// received messages, where a separate thread does the work and the call returns at once.
void MessageServerBase::stop() {
  if (deliveringFor == this) {
    // From a subscriber of received messages: the stop waits for every delivery, this one's too, which ends only
    // once the subscriber returns. Another thread stops the server; this call returns at once.
    std::lock_guard<std::mutex> lock(stopperMutex_);
    if (stopperStarted_) return;
    try {
      stopper_ = std::thread([this] { stopNow(); });
      stopperStarted_ = true;
    } catch (const std::exception& e) {
      logger_.warn() << "The server on port " << port_ << " cannot stop as a subscriber asked: " << e.what();
    }
    return;
  }
  // Once before (its stop goes first) and once after (a subscriber may ask while this one waits for it).
  auto joinStopper = [this] {
    std::thread stopper;
    {
      std::lock_guard<std::mutex> lock(stopperMutex_);
      // The thread is moved out under the lock and joined without it: a subscriber that calls
      // stop() during the join needs stopperMutex_ itself.
      stopper = std::move(stopper_);
    }
    if (stopper.joinable()) stopper.join();
  };
  joinStopper();
  stopNow();
  joinStopper();
}

// Takes the server down once. A second caller waits on stopMutex_ until the first is through and
// then finds stopped_ set. The order matters: the threads that use the connections end before the
// connections do.
void MessageServerBase::stopNow() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  // Set before the io_context stops, so that a completion run later, here or in run(), starts
  // neither an accept nor a sweep.
  stopRequested_.store(true);
  try {
    io_.stop();
    outgoing_.notify_exit();
    {
      // run() holds this mutex until it returns, so past this point no completion is running and
      // publisher_ is no longer being assigned.
      std::lock_guard<std::mutex> runLock(runMutex_);
      if (publisher_.joinable()) publisher_.join();
    }
    work_.reset();
    acceptRetry_.cancel();
    idleSweep_.cancel();
    std::list<boost::shared_ptr<tcp_connection>> connections;
    {
      std::lock_guard<std::mutex> lock(connectionsMutex_);
      // Swapped out so that the connections are stopped with connectionsMutex_ free: a subscriber
      // still at work may need it, for example in numConnections().
      connections.swap(connections_);
      count_.store(0);
      for (auto& s : subscriptions_) s.disconnect();
    }
    {
      std::lock_guard<std::mutex> ids(idsMutex_);
      byId_.clear();
    }
    for (auto& c : connections) {
      c->stopReceiving();
      c->close();
    }
    connections.clear();
    if (acceptor_.is_open()) acceptor_.close();
    // Run the completions abandoned by the stop: aborted ones, and an accept that completed before the close,
    // whose connection is closed and released with it; nothing is left holding a connection.
    io_.restart();
    io_.poll();
  } catch (const std::exception& e) {
    logger_.warn() << "MessageServerAsio::stop() caught an exception: " << e.what();
  } catch (...) {
    logger_.warn() << "MessageServerAsio::stop() caught some exception.";
  }
}

// ---------------------------------------------------------------- concrete servers

MessageServerAsio::MessageServerAsio(int port, bool receive, bool topic) : MessageServerBase(port, receive, topic) {}

// Stopped here while the object is still whole: the accept chain calls createHandler(), a virtual
// function of this class. The base destructor's stop() then finds the work done.
MessageServerAsio::~MessageServerAsio() { stop(); }

// Frames only when a client is there to receive it. A topic of 2 bytes with 3 bytes of data takes
// 13 bytes: two length fields of 4 and the 5 bytes themselves.
bool MessageServerAsio::writeData(const std::string& topic, const void* data, unsigned long size) {
  if (!hasConnections()) return false;
  if (!topicMessageFits(topic, size)) {
    logger().warn() << "Message not sent: a topic or data of 4 GiB or more cannot be framed";
    return false;
  }
  auto buffer = newBuffer(topicMessageSize(topic, size));
  writeTopicMessage(buffer->data(), topic, data, size);
  return queueBuffer(std::move(buffer));
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageServerAsio::createHandler(std::shared_ptr<Socket> socket,
                                                                                bool topic) {
  return std::make_unique<messaging::ReceiveHandlerAsio>(std::move(socket), topic);
}

MessageServerDelimited::MessageServerDelimited(int port, bool receive, bool topic, char delimiter)
    : MessageServerBase(port, receive, topic), delimiter_(delimiter) {}

// As in MessageServerAsio; createHandler() here also reads delimiter_, which is gone once this
// destructor is through.
MessageServerDelimited::~MessageServerDelimited() { stop(); }

// Nothing is put between topic and data or after them: topic "T1" and data "ok;" go out as
// "T1ok;". The delimiter has to be in the caller's data, since delimiter_ serves only the
// receiving side.
bool MessageServerDelimited::writeData(const std::string& topic, const void* data, unsigned long size) {
  if (!hasConnections()) return false;
  auto buffer = newBuffer(topic.size() + size);
  writeDelimited(buffer->data(), topic, data, size);
  return queueBuffer(std::move(buffer));
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageServerDelimited::createHandler(std::shared_ptr<Socket> socket,
                                                                                     bool topic) {
  return std::make_unique<messaging::ReceiveHandlerDelimited>(std::move(socket), topic, delimiter_);
}

}  // namespace intercoms
}  // namespace solvane
