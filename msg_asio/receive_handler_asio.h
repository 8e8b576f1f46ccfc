#pragma once
// Receiving side of one TCP socket: cuts the incoming stream into messages (topic, payload) and delivers
// them through dataSignal.
//
// A reader thread performs the reads (asynchronous operations on the socket's io_context, so somebody must
// run that context; bytes a non-blocking socket holds already are taken at once) and hands the messages to
// a dispatcher thread through a queue that keeps the newest 10. Messages whose bytes were buffered together
// enter the queue together. When the queue is full the reader waits for the dispatcher to take half of it;
// once one delivery has run for kDispatchGrace it drops the oldest instead (reported through overflowSignal):
// a subscriber that keeps up loses nothing in a burst, one that stalls loses old messages instead of stalling
// the socket. The grace is wall time: a machine that keeps the dispatcher from running that long in the
// middle of a delivery makes a quick subscriber look stalled. The
// dispatcher takes every waiting message at once and hands each subscriber its own copy, the last one the
// handler's payload itself when it is larger than 256 KiB; a smaller payload is copied for it (on the dispatcher thread,
// which usually frees it too) and its storage goes back to the reader. A stop drops the messages the
// dispatcher has not delivered yet. When the reading ends
// (peer closed, read error, oversized message) readingEndedSignal delivers false on the reader thread.
//
// Every start() begins with an empty read buffer: bytes left from an earlier connection never reach the
// next one. A unit or record longer than maxMessageSize() ends the reading and shuts the socket down.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "flux/signal.h"
#include "msg_asio/blocking_queue.h"

namespace solvane {
namespace messaging {

// Default largest unit (length-prefixed framing) or record including its delimiter (delimiter framing)
// that a receiver accepts: 16 MiB. Settable per handler, server and client.
constexpr std::size_t kDefaultMaxMessageSize = std::size_t(16) << 20;

// Mutex and condition shared by a socket's owner, its receive handler and their pending completions.
// Reads and writes are started, and the socket opened, shut down or closed, only while the mutex is held.
struct SocketSync {
  std::mutex mutex;
  std::condition_variable cond;
};

class ReceiveHandlerBase {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Payload = std::vector<unsigned char>;
  using Message = std::tuple<std::shared_ptr<const std::string>, std::shared_ptr<const Payload>>;
  using Queue = sync::BlockingQueue<std::queue<Message, std::deque<Message>>>;

  enum class ReadStatus { Success, Failure };

  ReceiveHandlerBase(std::shared_ptr<Socket> socket, bool topic);
  virtual ~ReceiveHandlerBase();
  ReceiveHandlerBase(const ReceiveHandlerBase&) = delete;
  ReceiveHandlerBase& operator=(const ReceiveHandlerBase&) = delete;

  // Starts the reader and dispatcher threads. False when already running or the socket is closed; throws
  // std::system_error, with nothing left running, when a thread cannot be made.
  virtual bool start();
  // Ends both threads; returns at once when not running. Not from the handler's own threads.
  virtual void stop();
  // Reads one unit or record; false on a read error, a stop or an oversized piece.
  virtual bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& out) = 0;

  std::mutex& socketMutex() { return sync_->mutex; }
  const std::shared_ptr<SocketSync>& socketSync() const { return sync_; }
  // Makes the handler share its owner's socket mutex. Call before the first start().
  void setSocketSync(std::shared_ptr<SocketSync> sync);

  void setMaxMessageSize(std::size_t bytes) { maxMessageSize_.store(bytes); }
  std::size_t maxMessageSize() const { return maxMessageSize_.load(); }

  bool topicFlag() const { return topic_; }
  bool isRunning() const;

  // Steady-clock times (counts since the clock's epoch, read through transport_clock.h) for an owner that
  // bounds how long a peer may take: when the last start() began, when the first byte of a message that is
  // not whole yet arrived, and when the last whole message was read (0: none is under way, none was read).
  std::int64_t startedAt() const { return startedAt_.load(std::memory_order_acquire); }
  std::int64_t incompleteSince() const { return incompleteSince_.load(std::memory_order_acquire); }
  std::int64_t lastMessageAt() const { return lastMessageAt_.load(std::memory_order_acquire); }

  // One delivery per received message, on the dispatcher thread.
  flux::Signal<std::string, std::vector<unsigned char>> dataSignal;
  // Delivers false when the reader's loop ends, on the reader thread.
  flux::Signal<bool> readingEndedSignal;
  // Number of messages one push into the receive queue dropped (the queue keeps the newest 10).
  flux::Signal<unsigned int> overflowSignal;

 protected:
  static constexpr std::size_t kReadChunk = 65536;
  // Payloads up to this size are copied for the subscribers and their storage is read into again; the
  // reader and the dispatcher keep at most kMostSpares of them each (the queue and a batch in hand need 20).
  static constexpr std::size_t kRecycledBytes = 1024;
  static constexpr std::size_t kMostSpares = 32;
  // Larger payloads up to kRecycledLargeBytes are copied for the subscribers too, and their storage read into
  // again, while the dispatcher's spares hold less than kSpareBytes: storage given back to the system and
  // taken again for every message costs more than the copy.
  static constexpr std::size_t kRecycledLargeBytes = 256 * 1024;
  static constexpr std::size_t kSpareBytes = 1536 * 1024;
  // How long one delivery may run while the receive queue is full before the oldest message is dropped.
  static constexpr std::chrono::milliseconds kDispatchGrace{100};

  // Bytes received and not yet consumed.
  std::size_t buffered() const { return end_ - begin_; }
  const unsigned char* bufferedData() const { return buffer_->data() + begin_; }
  void consume(std::size_t n);
  // Storage for a payload of `length` bytes: a spare one the dispatcher has finished with when there is.
  std::shared_ptr<Payload> newPayload(std::size_t length);
  // Blocks until more bytes are buffered.
  ReadStatus fill();
  // Blocks until out[offset, offset + n) holds the next n bytes of the stream (buffered ones first).
  ReadStatus readExact(const std::shared_ptr<Payload>& out, std::size_t offset, std::size_t n);
  // Reads the next `length` bytes into new storage that grows as they arrive: a peer that announces a long
  // piece and sends little costs little.
  ReadStatus readPiece(std::shared_ptr<Payload>& out, std::size_t length);
  // The peer broke the framing: report, shut the socket down so the peer sees the end.
  void rejectPeer(const std::string& text);
  bool stopping() const;

  // Prefix of the read error lines on standard output.
  virtual const char* errorPrefix() const = 0;
  // True when the next `count` pieces are whole in the read buffer, so reading them does not wait.
  virtual bool piecesBuffered(std::size_t count) const = 0;
  // Reads a topic piece into `topic`, which keeps its text (and is shared on) when the piece repeats it.
  virtual bool readTopic(std::shared_ptr<const std::string>& topic);

 private:
  // One read on the socket into storage[offset, offset + len), waited for on the calling thread.
  ReadStatus readSome(const std::shared_ptr<Payload>& storage, std::size_t offset, std::size_t len,
                      std::size_t& got);
  void startReading(std::shared_ptr<Queue> queue);
  // One message (topic and payload) into `out`; false when the reading ends.
  bool readMessage(Message& out, std::shared_ptr<const std::string>& lastTopic);
  // Hands read messages to the dispatcher: waits for room as a push does, drops the oldest after the grace.
  void handOver(Queue& queue, std::vector<Message>& messages);
  void signalData(std::shared_ptr<Queue> queue);
  // Delivers one message; returns its payload storage when nobody else holds it and it is small.
  std::shared_ptr<Payload> deliver(Message& message);
  // True while one delivery has been running for kDispatchGrace or longer.
  bool subscriberStalled() const;

  std::shared_ptr<SocketSync> sync_;
  std::shared_ptr<Socket> socket_;
  bool stopped_ = true;  // guarded by the socket mutex
  std::atomic<bool> stopping_{true};  // stopped_, for a look without the mutex
  const bool topic_;
  std::shared_ptr<Queue> queue_;
  std::thread reader_;
  std::thread dispatcher_;
  std::atomic<std::size_t> maxMessageSize_{kDefaultMaxMessageSize};
  // Steady-clock time (ns) at which the delivery in progress began; 0 between deliveries.
  std::atomic<std::int64_t> deliveringSince_{0};
  std::atomic<std::int64_t> startedAt_{0};
  std::atomic<std::int64_t> incompleteSince_{0};
  std::atomic<std::int64_t> lastMessageAt_{0};

  // Payload storage on its way back from the dispatcher to the reader, and the reader's own supply.
  std::mutex sparesMutex_;
  std::vector<std::shared_ptr<Payload>> spares_;
  std::size_t spareBytes_ = 0;  // their capacity together
  std::vector<std::shared_ptr<Payload>> fresh_;
  // The topic of every message when the topic flag is clear.
  const std::shared_ptr<const std::string> emptyTopic_ = std::make_shared<const std::string>();

  // Read buffer, used by the reader thread only; replaced on every start().
  std::shared_ptr<Payload> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Length-prefixed framing: a unit is a 32-bit big-endian length and that many bytes.
class ReceiveHandlerAsio : public ReceiveHandlerBase {
 public:
  ReceiveHandlerAsio(std::shared_ptr<Socket> socket, bool topic);
  ~ReceiveHandlerAsio() override;
  bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& out) override;

 protected:
  const char* errorPrefix() const override { return "Error reading data: "; }
  bool piecesBuffered(std::size_t count) const override;
  bool readTopic(std::shared_ptr<const std::string>& topic) override;

 private:
  unsigned char header_[4] = {0, 0, 0, 0};
};

// Delimiter framing: a record is every byte up to and including the delimiter, which stays in the payload.
class ReceiveHandlerDelimited : public ReceiveHandlerBase {
 public:
  ReceiveHandlerDelimited(std::shared_ptr<Socket> socket, bool topic, char delimiter);
  ~ReceiveHandlerDelimited() override;
  bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& out) override;
  char delimiter() const { return delimiter_; }

 protected:
  const char* errorPrefix() const override { return "Read result : "; }
  bool piecesBuffered(std::size_t count) const override;

 private:
  const char delimiter_;
};

}  // namespace messaging
}  // namespace solvane
