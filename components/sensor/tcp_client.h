#pragma once
// Sensor client for sensors that stream length-framed packets over TCP, optionally inside TLS with a
// device login. Free of Qt: the alert server compiles it too.
//
// run() blocks the calling thread (the I/O thread): it connects, reads packets into a bounded queue
// (oldest dropped when full) and a delivery thread hands them, one at a time and in arrival order, to the
// consumers of outputSignal. The packets framed from one read enter the queue together; the delivery thread
// takes all that are queued at once, and those it has not yet handed out still count against the bound (the
// oldest of them are dropped first). It is woken only when it waits; while a woken delivery thread has not yet run, packets that would
// overflow the queue wait for it (half a millisecond at most) rather than push out the ones it is about to take.
// Packet storage comes from a pool it returns to when the last consumer lets go. Consumers of connectArrivals() get every packet on the I/O thread before it enters the
// queue, so the queue's bound never costs them a packet (and they must be quick). A connect deadline ends an attempt that brings no packet in time; a data watchdog fires
// the time-out signal once when a streaming connection falls silent. Every failure leaves run() as an
// exception; stop() ends a run from any thread.
//
// A stop wins whenever it comes: one that arrives before run() has begun makes that run() return at once,
// and it stays in effect until restart(), which the thread that starts runs calls before it starts the next.
// A run that ended by a failure can simply run again.
//
// Header: a type with `unsigned char bytes[N]`, `size()` (total packet size, header included) and a
// free `validateHeader(const Header&)`.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include "components/sensor/packet_pool.h"
#include "platform/client/authenticate_device.h"
#include "platform/client/client_exceptions.h"
#include "platform/client/io_client.h"
#include "platform/client/packet_header.h"

namespace solvane {
namespace client {

template <class Header>
class TCPClient : public IO_Client {
 public:
  static constexpr std::size_t kHeaderSize = sizeof(Header::bytes);
  // Largest packet accepted; a size field above it ends the run with InvalidPacketError.
  static constexpr std::uint32_t kDefaultMaxPacketSize = 1u << 20;

  TCPClient(const std::string& host, const std::string& port, std::uint64_t maxQueuedPackets,
            std::int64_t connectTimeoutMs)
      : buffer_(kReadChunk, 0),
        host_(host),
        port_(port),
        queueLimit_(maxQueuedPackets),
        connectTimeoutMs_(connectTimeoutMs),
        connectDeadline_(ioContext_),
        dataTimer_(ioContext_) {
    params_.host = host;
    params_.maxQueueSize = static_cast<std::uint32_t>(maxQueuedPackets);
    params_.timeoutMs = connectTimeoutMs;
  }

  ~TCPClient() override {
    stop();
    drain();
    authenticator_.reset();
    tlsStream_.reset();
    socket_.reset();
  }

  PropertyMap& properties() override { return properties_; }
  bool securable() const override { return true; }
  std::shared_ptr<DeviceInfo> getDeviceInfoManager() override { return nullptr; }
  void setDeviceUser(const std::string& user) override { user_ = user; }
  void setDevicePwd(const std::string& password) override { password_ = password; }

  void setMaxPacketSize(std::uint32_t bytes) { maxPacketSize_ = bytes; }
  // Every packet, in arrival order, on the I/O thread before it is queued (see the top).
  flux::Connection connectArrivals(const std::function<void(const SensorClient::ResultType&)>& callback) {
    return arrivalSignal_.connect(callback);
  }
  bool isSecure() const { return secure_; }

  void run() override {
    {
      std::lock_guard<std::mutex> lock(runMutex_);
      // One run at a time; a stop that came first wins.
      if (running_ || stopRequested_) return;
      running_ = true;
      failure_ = nullptr;
      ++generation_;
      stopped_.store(false);
    }
    statistics_.reset();
    packetsSinceCheck_ = 0;
    rxBegin_ = rxEnd_ = 0;
    pendingSize_ = 0;
    secure_ = !user_.empty() && !password_.empty();
    readsAtOnce_ = false;

    try {
      if (secure_) {
        if (!tlsContext_) tlsContext_.emplace(makeSensorTlsContext());
        tlsStream_ = std::make_shared<TlsStream>(ioContext_, *tlsContext_);
      } else {
        socket_ = std::make_unique<boost::asio::ip::tcp::socket>(ioContext_);
      }
      startDataConnect();
      delivery_ = std::thread([this] { signalPackets(); });
      ioContext_.run();
    } catch (...) {
      storeFailure(std::current_exception(), false);
      halt();
    }

    if (delivery_.joinable()) {
      queueCondition_.notify_all();
      delivery_.join();
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queue_.clear();
      queueHead_ = 0;
      queued_.store(0);
      hand_.clear();
      handLeft_.store(0);
    }
    closeTransport();
    drain();
    authenticator_.reset();
    tlsStream_.reset();
    socket_.reset();
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> lock(runMutex_);
      failure = failure_;
      failure_ = nullptr;
      running_ = false;
      stopped_.store(true);
    }
    if (failure) std::rethrow_exception(failure);
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(runMutex_);
      stopRequested_ = true;
    }
    halt();
  }

  // Readies a stopped client for another run(). Does nothing while a run is under way: wait for it to
  // return first.
  void restart() {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (!running_) stopRequested_ = false;
  }

  // Internal steps, public for tests of the parts.
  void startDataConnect() {
    logger_.info() << "Attempting to connect (" << host_ << ":" << port_ << ")...";
    try {
      boost::asio::ip::tcp::resolver resolver(ioContext_);
      auto results = resolver.resolve(host_, port_, boost::asio::ip::resolver_base::address_configured);
      armConnectDeadline();
      const std::uint64_t gen = generation_.load();
      if (secure_) {
        authenticator_.reset();
        authenticator_ = std::make_unique<AuthenticateDevice>(tlsStream_, results.begin()->endpoint(), user_, password_);
        // The result arrives inside the authenticator's handler: finish the step in a handler of our own.
        authenticator_->connect([this, gen](bool ok, const std::string& reason) {
          boost::asio::post(ioContext_, [this, gen, ok, reason] {
            if (gen == generation_.load()) handleSecureConnect(ok, reason);
          });
        });
        authenticator_->asyncConnect(results);
      } else {
        boost::asio::async_connect(*socket_, results,
                                   [this, gen](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
                                     if (gen == generation_.load()) handleDataConnect(ec);
                                   });
      }
    } catch (const boost::system::system_error& e) {
      logger_.error() << "Unable to resolve host (" << host_ << ":" << port_ << ")! " << e.what();
      throw SocketBindError(e.what());
    }
  }

 private:
  using error_code = boost::system::error_code;

  void storeFailure(std::exception_ptr e, bool replace) {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (replace || !failure_) failure_ = e;
  }

  static bool aborted(const error_code& ec) { return ec == boost::asio::error::operation_aborted; }

  // Ends the run under way (a stop, or a failure that ends it); nothing when none is.
  void halt() {
    std::uint64_t gen = 0;
    bool active = false;
    {
      std::lock_guard<std::mutex> lock(runMutex_);
      if (stopped_.exchange(true)) return;
      gen = generation_.load();
      active = running_;
    }
    // Timers and sockets belong to the I/O thread: cancel them there, then end the loop.
    if (active) {
      boost::asio::post(ioContext_, [this, gen] {
        if (gen != generation_.load()) return;
        closeTransport();
        ioContext_.stop();
      });
    }
    // The delivery thread either waits already or sees the stop before it waits.
    { std::lock_guard<std::mutex> lock(queueMutex_); }
    queueCondition_.notify_all();
  }

  void armConnectDeadline() {
    connectDeadline_.expires_after(std::chrono::milliseconds(connectTimeoutMs_));
    const std::uint64_t gen = generation_.load();
    connectDeadline_.async_wait([this, gen](const error_code& ec) {
      if (gen == generation_.load()) checkDeadline(ec);
    });
  }

  void handleDataConnect(const error_code& ec) {
    if (aborted(ec) || stopped_.load()) return;
    if (ec) {
      logger_.error() << "Unable to bind to socket (" << host_ << ":" << port_ << ")! " << ec.message();
      throw SocketBindError(ec.message());
    }
    logger_.info() << "Connection (" << host_ << ":" << port_ << ") established";
    // Reads beside the event loop must not block.
    error_code nonBlocking;
    socket_->non_blocking(true, nonBlocking);
    readsAtOnce_ = !nonBlocking;
    startDataRead();
  }

  void handleSecureConnect(bool ok, const std::string& reason) {
    if (stopped_.load()) return;
    if (!ok) {
      const std::string text = "Secure connection (" + host_ + ":" + port_ + ") failed: ";
      logger_.error() << text;
      throw ExceptionAuthenticationFailed(text + reason);
    }
    logger_.info() << "Secure connection (" << host_ << ":" << port_ << ") established";
    startDataRead();
  }

  // Reads whatever the stream has into the receive buffer; packets are framed from it (framePackets). A plain
  // stream is read here without blocking, kReadsAtOnce times in a row at most, and through the event loop only
  // to wait until it is readable: the loop polls its sockets between two handlers, a call per read otherwise.
  void startDataRead() {
    for (unsigned reads = 1;; ++reads) {
      if (stopped_.load()) return;
      framePackets();
      if (stopped_.load()) return;
      // Keep the unframed rest at the front and room for at least the packet being read.
      const std::size_t rest = rxEnd_ - rxBegin_;
      if (rxBegin_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + rxBegin_, rest);
        rxBegin_ = 0;
        rxEnd_ = rest;
      }
      const std::size_t need = std::max<std::size_t>(kReadChunk, pendingSize_);
      if (buffer_.size() < need) buffer_.resize(need);
      auto space = boost::asio::buffer(buffer_.data() + rxEnd_, buffer_.size() - rxEnd_);
      const std::uint64_t gen = generation_.load();
      auto handler = [this, gen](const error_code& ec, std::size_t n) {
        if (gen == generation_.load()) handleRead(ec, n);
      };
      if (readsAtOnce_ && reads <= kReadsAtOnce) {
        error_code ec;
        const std::size_t n = socket_->read_some(space, ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
          socket_->async_wait(boost::asio::ip::tcp::socket::wait_read,
                              [handler](const error_code& e) { handler(e, 0); });
          return;
        }
        received(ec, n);
        continue;
      }
      if (secure_)
        tlsStream_->async_read_some(space, handler);
      else
        socket_->async_read_some(space, handler);
      return;
    }
  }

  void handleRead(const error_code& ec, std::size_t n) {
    if (aborted(ec) || stopped_.load()) return;
    received(ec, n);
    startDataRead();
  }

  // Takes the bytes of a read; a failed read ends the run.
  void received(const error_code& ec, std::size_t n) {
    if (ec) {
      if (pendingSize_ == 0) {
        logger_.error() << "Error reading header: " << ec.message();
      } else {
        logger_.error() << "Error reading body: " << ec.message();
      }
      throw SocketReadError(ec.message());
    }
    rxEnd_ += n;
  }

  // Frames every complete packet in the receive buffer and queues them together.
  void framePackets() {
    try {
      frameInto();
    } catch (...) {
      queuePackets();  // the packets before a malformed one still count
      throw;
    }
    queuePackets();
  }

  // Frames into batch_; throws on a malformed header. The raw-bytes consumers are looked up once per read,
  // and their signal stays locked while there are any.
  void frameInto() {
    std::unique_lock<std::mutex> rawLock(rawBytesSignal_.mutex());
    const bool raw = !rawBytesSignal_.empty();
    if (!raw) rawLock.unlock();
    auto deliverRawBytes = [this, raw](const char* data, std::size_t size) {
      if (raw) rawBytesSignal_.deliver(std::vector<char>(data, data + size));
    };
    for (;;) {
      const std::size_t avail = rxEnd_ - rxBegin_;
      const char* at = buffer_.data() + rxBegin_;
      if (pendingSize_ == 0) {
        if (avail < kHeaderSize) return;
        deliverRawBytes(at, kHeaderSize);
        Header header;
        std::memcpy(header.bytes, at, kHeaderSize);
        if (!validateHeader(header)) throw InvalidHeaderError();
        const std::uint32_t size = header.size();
        // A size that cannot frame a packet, or one beyond any sensor's, ends the run before allocating.
        if (size < kHeaderSize || size > maxPacketSize_) throw InvalidPacketError();
        pendingSize_ = size;
      }
      if (avail < pendingSize_) return;
      deliverRawBytes(at + kHeaderSize, pendingSize_ - kHeaderSize);
      batch_.push_back(pool_->take(at, pendingSize_));
      rxBegin_ += pendingSize_;
      pendingSize_ = 0;
      if (stopped_.load()) return;
    }
  }

  // Appends the framed packets to the queue under one lock, oldest dropped beyond the limit, and wakes
  // the delivery thread once, if it waits.
  void queuePackets() {
    if (batch_.empty()) return;
    if (statistics_.packetsReceived.load() == 0) {
      connectDeadline_.cancel();
      dataTimer_.expires_after(std::chrono::seconds(1));
      const std::uint64_t gen = generation_.load();
      dataTimer_.async_wait([this, gen](const error_code& e) {
        if (gen == generation_.load()) checkDataTimeout(e);
      });
    }
    {
      std::lock_guard<std::mutex> lock(arrivalSignal_.mutex());
      if (!arrivalSignal_.empty())
        for (const auto& packet : batch_) arrivalSignal_.deliver(packet);
    }
    // A read that framed many packets found a backlog in the socket: the delivery thread looks longer.
    const bool backlog = batch_.size() >= kBacklogBatch;
    if (backlog != backlog_.load(std::memory_order_relaxed)) backlog_.store(backlog, std::memory_order_relaxed);
    awaitWakingDelivery();
    bool wake;
    {
      std::unique_lock<std::mutex> lock = lockQueue();
      std::uint64_t longest = statistics_.maxQueueLength.load();
      std::size_t dropped = 0, droppedInHand = 0;
      for (auto& packet : batch_) {
        queue_.push_back(std::move(packet));
        std::size_t waiting = queue_.size() - queueHead_ + handLeft_.load(std::memory_order_acquire);
        longest = std::max<std::uint64_t>(longest, waiting);
        for (; waiting > queueLimit_; --waiting) {
          if (takeFromHand()) {  // the oldest are in the delivery thread's hand: it lets them go
            ++droppedInHand;
            continue;
          }
          // The dropped packet takes a place already emptied in the batch: it is released after the lock.
          batch_[dropped++] = std::move(queue_[queueHead_++]);
        }
      }
      if (queueHead_ != 0 && queueHead_ * 2 >= queue_.size()) {  // the dropped front, at most as long as the rest
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
        queueHead_ = 0;
      }
      statistics_.packetsReceived += batch_.size();
      statistics_.maxQueueLength = longest;
      if (dropped + droppedInHand) statistics_.packetsDropped += dropped + droppedInHand;
      packetsSinceCheck_ += static_cast<std::uint32_t>(batch_.size());
      queued_.store(queue_.size() - queueHead_, std::memory_order_release);
      wake = deliveryWaits_;
      if (wake) deliveryWaking_.store(true, std::memory_order_release);
    }
    batch_.clear();
    if (wake) queueCondition_.notify_one();
  }

  // A delivery thread woken from its sleep takes a while to run; packets that would overflow the queue meanwhile
  // wait for it here (the next ones in the socket), for kWakeWait at most, instead of pushing out packets it is
  // about to take. A consumer that is merely slow does not make the I/O thread wait: its packets are dropped.
  void awaitWakingDelivery() {
    if (!deliveryWaking_.load(std::memory_order_acquire)) return;
    const auto until = std::chrono::steady_clock::now() + kWakeWait;
    for (unsigned i = 1; !stopped_.load(); ++i) {
      const std::size_t queued = queued_.load(std::memory_order_acquire) + handLeft_.load(std::memory_order_acquire);
      if (queued == 0 || queued + batch_.size() <= queueLimit_) return;
      if (i % 8 == 0 && std::chrono::steady_clock::now() >= until) return;
      std::this_thread::yield();
    }
  }

  // Claims the oldest packet of the delivery thread's hand, for delivery or to drop it; false when none is left.
  // Either thread may claim: the claims of both count down the same number.
  bool takeFromHand(std::size_t* index = nullptr) {
    std::size_t left = handLeft_.load(std::memory_order_acquire);
    while (left != 0 && !handLeft_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
    }
    if (left == 0) return false;
    if (index) *index = hand_.size() - left;
    return true;
  }

  // The queue lock, tried for a moment before blocking: either side holds it only for a few moves, and a
  // thread put to sleep on it may wait long for a processor on a busy machine.
  std::unique_lock<std::mutex> lockQueue() {
    std::unique_lock<std::mutex> lock(queueMutex_, std::try_to_lock);
    for (int i = 0; i < 1000 && !lock.owns_lock(); ++i) lock.try_lock();
    if (!lock.owns_lock()) lock.lock();
    return lock;
  }

  void checkDeadline(const error_code& ec) {
    if (aborted(ec) || stopped_.load()) return;
    throw SocketConnectError("Connection (" + host_ + ":" + port_ + ") timed out after receiving no data for " +
                             std::to_string(connectTimeoutMs_ / 1000) + " seconds.");
  }

  void checkDataTimeout(const error_code& ec) {
    if (aborted(ec) || stopped_.load()) return;
    bool arrived;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      arrived = packetsSinceCheck_ != 0;
      packetsSinceCheck_ = 0;
    }
    if (arrived) {
      dataTimer_.expires_after(std::chrono::seconds(1));
      const std::uint64_t gen = generation_.load();
      dataTimer_.async_wait([this, gen](const error_code& e) {
        if (gen == generation_.load()) checkDataTimeout(e);
      });
      return;
    }
    logger_.warn() << "Connection (" << host_ << ":" << port_ << ") timed out. No data received for more than "
                   << 1000 << " milliseconds.";
    timeoutSignal_();
  }

  void signalPackets() {
    using Clock = std::chrono::steady_clock;
    // The last pop found a packet at once or soon, or the I/O thread's last read framed many packets: the
    // stream is busy, and the next wait looks for packets a while before it sleeps (a thread woken from sleep
    // may wait long for a processor on a busy machine, and the queue overflows meanwhile). A stream that only
    // just became busy finds the delivery thread asleep after each read: its pops come late and never count as
    // busy. After a long wait in a stream of single packets it looks only briefly, so a sensor's ordinary
    // stream costs next to no processor time.
    bool busy = false;
    try {
      for (;;) {
        // Deliver the hand, letting go of the packets the I/O thread dropped from it on the way.
        std::size_t index = 0, released = 0;
        while (takeFromHand(&index)) {
          if (stopped_.load()) return;
          for (; released < index; ++released) hand_[released].reset();
          SensorClient::ResultType packet = std::move(hand_[index]);
          released = index + 1;
          // A packet's control block and vector share a line the I/O thread wrote: fetch a few packets ahead.
          if (index + kDeliverAhead < hand_.size()) __builtin_prefetch(hand_[index + kDeliverAhead].get(), 1);
          outputSignal(std::move(packet));
        }
        hand_.clear();
        // Take all that is queued into the hand.
        {
          Clock::time_point start{};
          const bool empty = queued_.load(std::memory_order_acquire) == 0;
          if (empty) {
            start = Clock::now();
            const bool look = busy || backlog_.load(std::memory_order_relaxed);
            const auto until = start + (look ? kLongLook : kShortLook);
            for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0 && !stopped_.load(); ++i) {
              if (i % 8 == 0 && Clock::now() >= until) break;
              std::this_thread::yield();
            }
          }
          std::unique_lock<std::mutex> lock = lockQueue();
          while (queue_.size() == queueHead_ && !stopped_.load()) {
            deliveryWaits_ = true;
            queueCondition_.wait(lock);
            deliveryWaits_ = false;
            deliveryWaking_.store(false, std::memory_order_release);
          }
          if (stopped_.load()) return;
          hand_.swap(queue_);
          const std::size_t head = queueHead_;
          queueHead_ = 0;
          queued_.store(0, std::memory_order_release);
          handLeft_.store(hand_.size() - head, std::memory_order_release);
          busy = !empty || Clock::now() - start < kLongLook;
        }
      }
    } catch (...) {
      storeFailure(std::current_exception(), true);
      halt();
    }
  }

  // On the I/O thread (or with the loop idle): cancels timers and pending operations, closes the socket.
  void closeTransport() {
    error_code ignored;
    connectDeadline_.cancel();
    dataTimer_.cancel();
    if (tlsStream_) {
      error_code ec;
      auto& s = tlsStream_->lowest_layer();
      if (s.is_open()) {
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        s.cancel(ignored);
        s.close(ec);
        if (ec) logger_.error() << "Error during secure socket cancel: " << ec.message();
      }
    } else if (socket_) {
      error_code ec;
      if (socket_->is_open()) {
        socket_->cancel(ec);
        if (ec) logger_.error() << "Error during socket cancel: " << ec.message();
        socket_->close(ignored);
      }
    }
  }

  // Runs what is left in the loop (cancelled operations, stale stops) with the loop otherwise idle, until
  // nothing is left: a stop handler run here stops the loop again, and no handler may outlive the stream
  // it reads (the TLS stream goes right after this).
  void drain() {
    for (;;) {
      ioContext_.restart();
      std::size_t ran = 0;
      try {
        ran = ioContext_.poll();
      } catch (const std::exception& e) {
        logger_.error() << "Could not close io service: " << e.what();
        ran = 1;
      }
      if (ran == 0) break;
    }
    ioContext_.restart();
  }

  static constexpr std::size_t kReadChunk = 64 * 1024;
  // Packets of its hand the delivery thread fetches ahead of the one it delivers.
  static constexpr std::size_t kDeliverAhead = 4;
  // Reads of a plain stream in one turn of the event loop.
  static constexpr unsigned kReadsAtOnce = 16;
  // How long the delivery thread looks for packets before it sleeps, in a busy stream and otherwise.
  static constexpr std::chrono::microseconds kLongLook{50};
  static constexpr std::chrono::microseconds kShortLook{5};
  // Packets framed from one read that make the stream busy.
  static constexpr std::size_t kBacklogBatch = 8;
  // How long packets that would overflow the queue wait for a delivery thread that is waking up.
  static constexpr std::chrono::microseconds kWakeWait{500};
  // Free packet vectors kept for reuse: a full queue and as many again held by consumers.
  static constexpr std::size_t kPooledPackets = 256;
  // Receive buffer: bytes [rxBegin_, rxEnd_) are read and not yet framed; pendingSize_ is the size of the
  // packet whose header has been checked (0 before a header).
  std::vector<char> buffer_;
  std::size_t rxBegin_ = 0, rxEnd_ = 0;
  std::uint32_t pendingSize_ = 0;
  bool secure_ = false;
  // The plain socket reads without blocking: startDataRead may read beside the event loop.
  bool readsAtOnce_ = false;
  std::string host_, port_;
  std::thread delivery_;
  // Packets waiting for delivery: queue_ from queueHead_ on (guarded by queueMutex_), and before them the
  // delivery thread's hand, which takes the whole queue at once: handLeft_ of its packets are not yet claimed
  // (takeFromHand). Both together hold at most queueLimit_.
  std::vector<SensorClient::ResultType> queue_;
  std::size_t queueHead_ = 0;
  std::vector<SensorClient::ResultType> hand_;  // the delivery thread's
  std::atomic<std::size_t> handLeft_{0};
  flux::Signal<const SensorClient::ResultType&> arrivalSignal_;
  // Packets framed from one read, queued together (I/O thread only).
  std::vector<SensorClient::ResultType> batch_;
  // Packet storage, reused once consumers let go of a packet.
  PacketPool::Handle pool_ = PacketPool::create(kPooledPackets, kReadChunk);
  // The delivery thread waits on queueCondition_ (guarded by queueMutex_).
  bool deliveryWaits_ = false;
  // The last read framed kBacklogBatch packets or more (the I/O thread's, read by the delivery thread).
  std::atomic<bool> backlog_{false};
  // Woken and not yet running (set under queueMutex_).
  std::atomic<bool> deliveryWaking_{false};
  // The queue's length, for the delivery thread's look before it takes the lock.
  std::atomic<std::size_t> queued_{0};

  std::uint64_t queueLimit_;
  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  // The run is ending, or none is under way.
  std::atomic<bool> stopped_{true};
  // stop() was called and restart() was not since (guarded by runMutex_).
  bool stopRequested_ = false;
  std::int64_t connectTimeoutMs_;
  boost::asio::steady_timer connectDeadline_;
  boost::asio::steady_timer dataTimer_;
  std::uint32_t packetsSinceCheck_ = 0;
  // Made by the first secure run: a plain client has none.
  std::optional<boost::asio::ssl::context> tlsContext_;
  std::shared_ptr<TlsStream> tlsStream_;
  std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
  std::unique_ptr<AuthenticateDevice> authenticator_;
  std::string user_, password_;
  std::uint32_t maxPacketSize_ = kDefaultMaxPacketSize;
  // Each run has its own number; handlers of an earlier run find it changed and do nothing.
  std::atomic<std::uint64_t> generation_{0};
  std::mutex runMutex_;
  bool running_ = false;
  std::exception_ptr failure_;
};

}  // namespace client
}  // namespace solvane
