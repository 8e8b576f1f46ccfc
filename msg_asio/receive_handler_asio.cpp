/*
 * Turns the byte stream of one TCP socket into (topic, payload) messages and passes them to
 * subscribers. The reader thread cuts pieces out of a buffer through the virtual do_read_data() of
 * the framing class, collects whole messages into a batch and queues it; the dispatcher thread
 * empties the queue into dataSignal. Both threads end through stop(), which sets a flag under the
 * socket mutex and then wakes and joins them. Payload storage circulates: the dispatcher returns
 * spent vectors to a shared spare list, from which the reader refills its own supply.
 */
#include "msg_asio/receive_handler_asio.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include <boost/asio/error.hpp>

#include "msg_asio/console_line.h"
#include "msg_asio/transport_clock.h"

namespace solvane {
namespace messaging {

using intercoms::writeLine;

namespace {


// The value itself when the caller holds the only reference (the reader makes payloads as changeable
// objects and hands them over as constant ones, keeping no reference), else a copy.
template <class V>
V takeOrCopy(std::shared_ptr<const V>& shared) {
  if (shared.use_count() == 1) return std::move(const_cast<V&>(*shared));
  return *shared;
}

// State of one read, owned jointly by the waiting thread and the completion.
struct ReadOp {
  // Written and read under the socket mutex; done is the condition the waiting thread tests, so
  // error and bytes count only once it is true.
  bool done = false;
  boost::system::error_code error;
  std::size_t bytes = 0;
};

}  // namespace

ReceiveHandlerBase::ReceiveHandlerBase(std::shared_ptr<Socket> socket, bool topic)
    : sync_(std::make_shared<SocketSync>()),
      socket_(std::move(socket)),
      topic_(topic),
      buffer_(std::make_shared<Payload>()) {}

ReceiveHandlerBase::~ReceiveHandlerBase() {
  stop();
  // The signals are disconnected only after stop() has joined the threads that emit them.
  readingEndedSignal.disconnectAll();
  dataSignal.disconnectAll();
  overflowSignal.disconnectAll();
}

void ReceiveHandlerBase::setSocketSync(std::shared_ptr<SocketSync> sync) {
  if (sync) sync_ = std::move(sync);
}

// Tells whether stop() is still due, not whether bytes are being read: a reader that ended by
// itself leaves stopped_ false.
bool ReceiveHandlerBase::isRunning() const {
  std::lock_guard<std::mutex> lock(sync_->mutex);
  return !stopped_;
}

bool ReceiveHandlerBase::stopping() const { return stopping_.load(std::memory_order_acquire); }

bool ReceiveHandlerBase::start() {
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    // This also refuses a handler whose reader ended on a read error or a closed peer; stop() has
    // to be called before it can start again.
    if (!stopped_) return false;
  }
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    if (!socket_ || !socket_->is_open()) {
      writeLine(std::cerr, "Receive handler asio was started on a closed socket.  Cannot read");
      return false;
    }
    // Cleared before the threads exist, because startReading() leaves its loop at once when it
    // finds stopped_ set.
    stopped_ = false;
    stopping_.store(false, std::memory_order_release);
  }
  // A new connection starts with nothing buffered: the tail of an earlier one is dropped.
  buffer_ = std::make_shared<Payload>();
  // The buffer is a new object, not the old one cleared, because a read given up by an earlier
  // stop() may still own the old one and write into it.
  begin_ = end_ = 0;
  incompleteSince_.store(0, std::memory_order_release);
  lastMessageAt_.store(0, std::memory_order_release);
  startedAt_.store(intercoms::transport_clock::now(), std::memory_order_release);

  queue_ = std::make_shared<Queue>(10);
  queue_->overflowSignal.connect([this](unsigned int dropped) { overflowSignal(dropped); });
  try {
    reader_ = std::thread(&ReceiveHandlerBase::startReading, this, queue_);
    dispatcher_ = std::thread(&ReceiveHandlerBase::signalData, this, queue_);
  } catch (...) {
    stop();  // the thread that did start ends again; a later start() may try anew
    throw;
  }
  return true;
}

// The flags are set first, so that each thread finds them once woken. The queue is closed next,
// then the dispatcher is joined, and last the reader is woken from its socket wait and joined.
void ReceiveHandlerBase::stop() {
  {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    if (stopped_) return;
    stopped_ = true;
    stopping_.store(true, std::memory_order_release);
  }
  if (queue_) queue_->notify_exit();
  if (dispatcher_.joinable()) dispatcher_.join();
  // The reader tests stopped_ under the mutex before it waits, and the flag was set under that
  // same mutex, so this wake-up cannot fall between test and wait.
  sync_->cond.notify_all();
  if (reader_.joinable()) reader_.join();
}

void ReceiveHandlerBase::startReading(std::shared_ptr<Queue> queue) {
  std::shared_ptr<const std::string> lastTopic;
  // Messages read one after the other while their bytes are buffered already go to the dispatcher together.
  std::vector<Message> batch;
  // With the topic flag set a message is two pieces on the wire, topic then payload, and both must
  // be buffered before another message may join the batch.
  const std::size_t pieces = topic_ ? 2 : 1;
  const std::size_t most = std::max<std::size_t>(queue->bound(), 1);
  try {
    for (bool reading = true; reading;) {
      {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        if (stopped_ || !socket_->is_open()) break;
      }
      // The first read may block; further ones run only while a whole message is buffered, so a
      // finished message is not held back waiting for bytes still to come.
      do {
        Message message;
        reading = readMessage(message, lastTopic);
        if (reading) batch.push_back(std::move(message));
      } while (reading && batch.size() < most && piecesBuffered(pieces));
      if (!batch.empty()) {
        // Whatever is buffered beyond the batch began a message that is not whole yet.
        const std::int64_t now = intercoms::transport_clock::now();
        lastMessageAt_.store(now, std::memory_order_release);
        incompleteSince_.store(buffered() > 0 ? now : 0, std::memory_order_release);
      }
      // Also runs after a failed read, so messages completed before the failure are still queued;
      // an empty batch passes straight through.
      handOver(*queue, batch);
    }
  } catch (const std::exception& e) {
    writeLine(std::cerr, std::string("Receive handler: reading stopped by an exception: ") + e.what());
  } catch (...) {
    writeLine(std::cerr, "Receive handler: reading stopped by an unknown exception");
  }
  try {
    // Reached on every way out of the loop, a stop and an exception included.
    readingEndedSignal(false);
  } catch (const std::exception& e) {
    writeLine(std::cerr, std::string("Receive handler: reading-ended subscriber threw: ") + e.what());
  } catch (...) {
    writeLine(std::cerr, "Receive handler: reading-ended subscriber threw an unknown exception");
  }
}

bool ReceiveHandlerBase::readMessage(Message& out, std::shared_ptr<const std::string>& lastTopic) {
  std::shared_ptr<const std::string> topic;
  if (topic_) {
    if (!readTopic(lastTopic)) return false;
    topic = lastTopic;
  } else {
    topic = emptyTopic_;
  }
  std::shared_ptr<Payload> payload;
  if (!do_read_data(payload)) return false;
  // The payload pointer is moved in, leaving the reader no reference. deliver() and takeOrCopy()
  // rely on a use count of one to reuse or move the storage.
  out = Message(std::move(topic), std::shared_ptr<const Payload>(std::move(payload)));
  return true;
}

bool ReceiveHandlerBase::readTopic(std::shared_ptr<const std::string>& topic) {
  std::shared_ptr<Payload> piece;
  if (!do_read_data(piece)) return false;
  // The topic shares the text of the one before when it repeats it (the dispatcher then copies it).
  if (!topic || !std::equal(piece->begin(), piece->end(), topic->begin(), topic->end()))
    topic = std::make_shared<std::string>(piece->begin(), piece->end());
  // The text has been copied or matched by now, so the small vector goes straight back to the
  // reader's own supply, which needs no lock.
  if (piece->capacity() <= kRecycledBytes && fresh_.size() < kMostSpares) fresh_.push_back(std::move(piece));
  return true;
}

void ReceiveHandlerBase::handOver(Queue& queue, std::vector<Message>& messages) {
  // Only a subscriber stalled in one delivery for longer than the grace loses messages: a dispatcher that
  // merely waits for a processor keeps them all. A full queue waits for the dispatcher to take half of it,
  // so the two threads do not wake each other for every message. A closed queue takes what is left.
  for (std::size_t next = 0; next < messages.size();) {
    if (queue.waitForRoom(kDispatchGrace, queue.bound() / 2)) {
      next += queue.pushSome(messages, next);
      continue;
    }
    // The wait ran out without room. Unless the queue is closed, a stop is under way or one
    // delivery has outlasted the grace, the loop simply waits again and nothing is dropped.
    if (!queue.closed() && !stopping() && !subscriberStalled()) continue;
    try {
      // The index advances before the push, so a throwing overflow subscriber does not cause the
      // same message to be queued twice. One message is pushed, then the loop tries to wait for
      // room again.
      queue.push(std::move(messages[next++]));
    } catch (const std::exception& e) {
      writeLine(std::cerr, std::string("Receive handler: overflow subscriber threw: ") + e.what());
    }
  }
  messages.clear();
}

void ReceiveHandlerBase::signalData(std::shared_ptr<Queue> queue) {
  // Every waiting message is taken under one lock; a stop drops those not delivered yet.
  std::vector<Message> batch;
  std::vector<std::shared_ptr<Payload>> spent;
  while (queue->popAll(batch)) {
    for (std::size_t i = 0; i < batch.size() && !stopping(); ++i) {
      // Stamped anew for each message, so a long batch of quick deliveries does not count as a
      // stall.
      deliveringSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
      if (auto storage = deliver(batch[i])) spent.push_back(std::move(storage));
    }
    deliveringSince_.store(0, std::memory_order_release);
    // Clearing comes before the storage is offered to the reader: it drops the references the
    // messages may still hold, so a spare has a single owner when it is reused.
    batch.clear();
    if (spent.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(sparesMutex_);
      // Both limits apply: at most 32 vectors and 1536 KiB of capacity together. With vectors of
      // 256 KiB the sixth still fits (6 * 256 = 1536) and a seventh does not.
      while (!spent.empty() && spares_.size() < kMostSpares && spareBytes_ + spent.back()->capacity() <= kSpareBytes) {
        spareBytes_ += spent.back()->capacity();
        spares_.push_back(std::move(spent.back()));
        spent.pop_back();
      }
    }
    // What did not fit is freed here, after the lock is released, so the reader does not wait on
    // it.
    spent.clear();
  }
}

bool ReceiveHandlerBase::subscriberStalled() const {
  const std::int64_t since = deliveringSince_.load(std::memory_order_acquire);
  if (since == 0) return false;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The stored number is a raw clock count, so it is turned back into the clock's own duration
  // before being compared with milliseconds.
  return std::chrono::steady_clock::duration(now - since) >= kDispatchGrace;
}

std::shared_ptr<ReceiveHandlerBase::Payload> ReceiveHandlerBase::deliver(Message& message) {
  std::shared_ptr<const Payload>& payload = std::get<1>(message);
  // Capacity decides, not size, because capacity is what a kept spare costs in memory.
  const bool small = payload->capacity() <= kRecycledLargeBytes;
  try {
    // The topic is copied: the reader may still be comparing the next topic with it.
    if (small)
      dataSignal(std::string(*std::get<0>(message)), Payload(payload->begin(), payload->end()));
    else
      dataSignal(std::string(*std::get<0>(message)), takeOrCopy(payload));
  } catch (const std::exception& e) {
    writeLine(std::cerr, std::string("Receive handler: data subscriber threw: ") + e.what());
  } catch (...) {
    writeLine(std::cerr, "Receive handler: data subscriber threw an unknown exception");
  }
  // Storage is returned even when a subscriber threw. A large payload is not recycled, since its
  // content may have been moved into the signal's argument.
  if (!small || payload.use_count() != 1) return nullptr;
  return std::const_pointer_cast<Payload>(std::move(payload));
}

// Looks in the reader's own supply first and takes the lock only when nothing there fits. The
// returned bytes may be left over from an earlier message, so callers must overwrite all of them.
std::shared_ptr<ReceiveHandlerBase::Payload> ReceiveHandlerBase::newPayload(std::size_t length) {
  if (length <= kRecycledLargeBytes) {
    // The newest spare that holds the payload without growing; a small payload takes any.
    auto take = [&]() -> std::shared_ptr<Payload> {
      for (auto it = fresh_.rbegin(); it != fresh_.rend(); ++it) {
        // Above 1024 bytes a spare that would have to grow is passed over; at or below that size
        // growing is cheap enough to accept any spare.
        if ((*it)->capacity() < length && length > kRecycledBytes) continue;
        std::shared_ptr<Payload> storage = std::move(*it);
        // The base() of a reverse iterator points one past its element, so the iterator is
        // advanced first to erase the element just taken.
        fresh_.erase(std::next(it).base());
        storage->resize(length);
        return storage;
      }
      return nullptr;
    };
    if (auto storage = take()) return storage;
    {
      std::lock_guard<std::mutex> lock(sparesMutex_);
      // The whole shared list is taken in one go and appended, which keeps the lock short and puts
      // the latest arrivals where the backward search looks first.
      fresh_.insert(fresh_.end(), std::make_move_iterator(spares_.begin()), std::make_move_iterator(spares_.end()));
      spares_.clear();
      spareBytes_ = 0;
    }
    // The oldest go beyond the limits.
    std::size_t bytes = 0;
    for (const auto& s : fresh_) bytes += s->capacity();
    std::size_t drop = 0;
    // Counts how many to drop from the front until both limits hold: 40 vectors of 1 KiB lose the
    // first 8, leaving 32.
    for (; drop < fresh_.size() && (fresh_.size() - drop > kMostSpares || bytes > kSpareBytes); ++drop)
      bytes -= fresh_[drop]->capacity();
    fresh_.erase(fresh_.begin(), fresh_.begin() + static_cast<std::ptrdiff_t>(drop));
    if (auto storage = take()) return storage;
  }
  return std::make_shared<Payload>(length);
}

ReceiveHandlerBase::ReadStatus ReceiveHandlerBase::readSome(const std::shared_ptr<Payload>& storage,
                                                            std::size_t offset, std::size_t len,
                                                            std::size_t& got) {
  auto op = std::make_shared<ReadOp>();
  std::unique_lock<std::mutex> lock(sync_->mutex);
  // Checked under the mutex that stop() sets the flag under, so no read is started on the socket
  // after a stop.
  if (stopped_) return ReadStatus::Failure;
  if (socket_->non_blocking()) {
    // Bytes already there are taken at once (servers and clients set their sockets not to block); only
    // when none are does the read go through the socket's I/O loop and this thread wait for it.
    boost::system::error_code error;
    // A peer that closed in order shows up here as an end-of-file error, not as a successful read
    // of zero bytes.
    const std::size_t n = socket_->read_some(boost::asio::buffer(storage->data() + offset, len), error);
    if (!error || (error != boost::asio::error::would_block && error != boost::asio::error::try_again)) {
      // The mutex is released before the console write, so slow output does not hold up the
      // socket's other users.
      lock.unlock();
      if (error) {
        writeLine(std::cout, errorPrefix() + error.message());
        return ReadStatus::Failure;
      }
      got = n;
      return ReadStatus::Success;
    }
  }
  // The completion owns what it writes, so a read given up on a stop can finish at any later time.
  socket_->async_read_some(boost::asio::buffer(storage->data() + offset, len),
                           [sync = sync_, op, storage](const boost::system::error_code& error, std::size_t n) {
                             // Taking the mutex keeps done from changing between the waiting
                             // thread's test and its wait.
                             std::lock_guard<std::mutex> guard(sync->mutex);
                             op->done = true;
                             op->error = error;
                             op->bytes = n;
                             sync->cond.notify_all();
                           });
  // The condition is shared with the socket's owner and other completions, so a wake-up may
  // concern something else and the flag is tested again.
  while (!op->done) {
    if (stopped_) return ReadStatus::Failure;
    sync_->cond.wait(lock);
  }
  // A read that completed together with a stop is discarded.
  if (stopped_) return ReadStatus::Failure;
  lock.unlock();
  if (op->error) {
    writeLine(std::cout, errorPrefix() + op->error.message());
    return ReadStatus::Failure;
  }
  got = op->bytes;
  return ReadStatus::Success;
}

// Expects n to be at most buffered(). Once the buffer is empty both indexes return to the front,
// which spares fill() a move.
void ReceiveHandlerBase::consume(std::size_t n) {
  begin_ += n;
  if (begin_ >= end_) begin_ = end_ = 0;
}

ReceiveHandlerBase::ReadStatus ReceiveHandlerBase::fill() {
  Payload& buffer = *buffer_;
  // Guarantees room for a full 64 KiB chunk, first by moving unread bytes to the front, then by
  // growing. With a size of 65536 and bytes 0 to 10 unread, 65526 are free, so the buffer doubles
  // to 131072. Pointers from bufferedData() are invalid after this.
  if (buffer.size() - end_ < kReadChunk) {
    if (begin_ > 0) {
      std::memmove(buffer.data(), buffer.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer.size() - end_ < kReadChunk) buffer.resize(std::max(buffer.size() * 2, end_ + kReadChunk));
  }
  std::size_t got = 0;
  if (readSome(buffer_, end_, kReadChunk, got) != ReadStatus::Success) return ReadStatus::Failure;
  end_ += got;
  // Only the first bytes of an unfinished message set the time; later ones leave it alone, so a
  // peer that trickles data cannot renew it.
  if (got > 0 && incompleteSince_.load(std::memory_order_relaxed) == 0)
    incompleteSince_.store(intercoms::transport_clock::now(), std::memory_order_release);
  return ReadStatus::Success;
}

ReceiveHandlerBase::ReadStatus ReceiveHandlerBase::readExact(const std::shared_ptr<Payload>& out,
                                                             std::size_t offset, std::size_t n) {
  // For n = 100000 with 10 bytes buffered, the 10 are copied and the remaining 99990 are read
  // directly into the destination. If that read brings 40000, the last 59990 are below a chunk and
  // go through the buffer, which can then also catch the start of the next message.
  while (n > 0) {
    if (buffered() > 0) {
      std::size_t take = std::min(n, buffered());
      std::memcpy(out->data() + offset, bufferedData(), take);
      consume(take);
      offset += take;
      n -= take;
    } else if (n >= kReadChunk) {
      // Large remainder: straight into the destination.
      std::size_t got = 0;
      if (readSome(out, offset, n, got) != ReadStatus::Success) return ReadStatus::Failure;
      offset += got;
      n -= got;
    } else if (fill() != ReadStatus::Success) {
      return ReadStatus::Failure;
    }
  }
  // Buffered bytes can satisfy the request without readSome() looking at the stop flag, so it is
  // checked here.
  return stopping() ? ReadStatus::Failure : ReadStatus::Success;
}

ReceiveHandlerBase::ReadStatus ReceiveHandlerBase::readPiece(std::shared_ptr<Payload>& out, std::size_t length) {
  if (length <= kRecycledBytes) {
    out = newPayload(length);
    return readExact(out, 0, length);
  }
  // The first allocation covers what is already buffered or one chunk, whichever is more, but no
  // more than the piece itself.
  out = newPayload(std::min(length, std::max(buffered(), kReadChunk)));
  for (std::size_t offset = 0;;) {
    const std::size_t n = out->size() - offset;
    if (readExact(out, offset, n) != ReadStatus::Success) return ReadStatus::Failure;
    offset += n;
    if (offset == length) return ReadStatus::Success;
    // Storage at most doubles, and only after the earlier part has arrived: a piece of 200000
    // bytes with nothing buffered goes through 65536, 131072 and 200000.
    out->resize(std::min(length, 2 * offset));
  }
}

void ReceiveHandlerBase::rejectPeer(const std::string& text) {
  writeLine(std::cout, errorPrefix() + text);
  std::lock_guard<std::mutex> lock(sync_->mutex);
  boost::system::error_code ignored;
  // Shutting down leaves the socket object open; its error is ignored because the reading ends
  // anyway, as the callers return false.
  if (socket_->is_open()) socket_->shutdown(Socket::shutdown_both, ignored);
}

// ---- length-prefixed ----

ReceiveHandlerAsio::ReceiveHandlerAsio(std::shared_ptr<Socket> socket, bool topic)
    : ReceiveHandlerBase(std::move(socket), topic) {}

// The threads call virtual methods of this class, so they must be joined before its part of the
// object is gone; the stop() in the base destructor would come too late and then returns at once.
ReceiveHandlerAsio::~ReceiveHandlerAsio() { stop(); }

bool ReceiveHandlerAsio::do_read_data(std::shared_ptr<std::vector<unsigned char>>& out) {
  while (buffered() < sizeof(header_)) {
    if (fill() != ReadStatus::Success) return false;
  }
  std::memcpy(header_, bufferedData(), sizeof(header_));
  consume(sizeof(header_));
  // The most significant byte comes first: 00 01 00 02 gives 65538. Widening before the shift
  // keeps a high first byte out of the sign bit of an int.
  const std::uint32_t length = (std::uint32_t(header_[0]) << 24) | (std::uint32_t(header_[1]) << 16) |
                               (std::uint32_t(header_[2]) << 8) | std::uint32_t(header_[3]);
  const std::size_t limit = maxMessageSize();
  // Checked before any storage is requested. A length equal to the limit passes, and a length of 0
  // yields an empty payload.
  if (length > limit) {
    std::ostringstream text;
    text << "unit of " << length << " bytes is longer than the maximum of " << limit << " bytes";
    rejectPeer(text.str());
    return false;
  }
  std::shared_ptr<Payload> unit;
  try {
    if (readPiece(unit, length) != ReadStatus::Success) return false;
  } catch (const std::bad_alloc&) {
    std::ostringstream text;
    text << "cannot allocate a unit of " << length << " bytes";
    rejectPeer(text.str());
    return false;
  }
  out = std::move(unit);
  return true;
}

// Walks the units without consuming them. For a count of 2, a unit of 4 + 1 bytes followed by a
// header announcing 3 with only 2 present gives false, since 6 bytes are left and 7 are needed.
bool ReceiveHandlerAsio::piecesBuffered(std::size_t count) const {
  const unsigned char* at = bufferedData();
  std::size_t left = buffered();
  for (; count > 0; --count) {
    if (left < 4) return false;
    const std::size_t unit = 4 + ((std::size_t(at[0]) << 24) | (std::size_t(at[1]) << 16) |
                                  (std::size_t(at[2]) << 8) | std::size_t(at[3]));
    if (left < unit) return false;
    at += unit;
    left -= unit;
  }
  return true;
}

bool ReceiveHandlerAsio::readTopic(std::shared_ptr<const std::string>& topic) {
  // A buffered topic unit that repeats the last topic is taken in place.
  if (topic && piecesBuffered(1)) {
    const unsigned char* at = bufferedData();
    const std::size_t length = (std::size_t(at[0]) << 24) | (std::size_t(at[1]) << 16) |
                               (std::size_t(at[2]) << 8) | std::size_t(at[3]);
    // The unit is known to be whole in the buffer, so comparing it in place stays within bounds.
    // One over the limit fails this test and is rejected on the ordinary path.
    if (length <= maxMessageSize() && std::equal(at + 4, at + 4 + length, topic->begin(), topic->end())) {
      consume(4 + length);
      return !stopping();
    }
  }
  // Nothing has been consumed up to here, so the base method reads the same unit from its header
  // on.
  return ReceiveHandlerBase::readTopic(topic);
}

// ---- delimiter ----

ReceiveHandlerDelimited::ReceiveHandlerDelimited(std::shared_ptr<Socket> socket, bool topic, char delimiter)
    : ReceiveHandlerBase(std::move(socket), topic), delimiter_(delimiter) {}

// Joins the threads while the overrides they call still exist.
ReceiveHandlerDelimited::~ReceiveHandlerDelimited() { stop(); }

bool ReceiveHandlerDelimited::piecesBuffered(std::size_t count) const {
  const unsigned char* at = bufferedData();
  const unsigned char* end = at + buffered();
  for (; count > 0; --count) {
    // Each search begins just past the previous delimiter; one that was the last buffered byte
    // leaves nothing to search.
    const void* hit = at < end ? std::memchr(at, static_cast<unsigned char>(delimiter_), end - at) : nullptr;
    if (!hit) return false;
    at = static_cast<const unsigned char*>(hit) + 1;
  }
  return true;
}

bool ReceiveHandlerDelimited::do_read_data(std::shared_ptr<std::vector<unsigned char>>& out) {
  const std::size_t limit = maxMessageSize();
  // Counts bytes already searched, relative to the first unread one, so it stays right when fill()
  // moves the data and each byte is searched once.
  std::size_t searched = 0;
  for (;;) {
    // Fetched again on every round because fill() may have moved or reallocated the buffer.
    const unsigned char* data = bufferedData();
    const void* hit = buffered() > searched
                          ? std::memchr(data + searched, static_cast<unsigned char>(delimiter_), buffered() - searched)
                          : nullptr;
    if (hit) {
      const std::size_t n = static_cast<const unsigned char*>(hit) - data + 1;
      // The delimiter counts towards the limit: with a limit of 10, nine bytes and the delimiter
      // pass.
      if (n > limit) break;
      out = newPayload(n);
      std::memcpy(out->data(), data, n);
      consume(n);
      return !stopping();
    }
    searched = buffered();
    // When that many bytes hold no delimiter, the record must exceed the limit whatever follows,
    // so it is refused without reading more.
    if (searched >= limit) break;
    if (fill() != ReadStatus::Success) return false;
  }
  std::ostringstream text;
  text << "record longer than the maximum of " << limit << " bytes";
  rejectPeer(text.str());
  return false;
}

}  // namespace messaging
}  // namespace solvane
