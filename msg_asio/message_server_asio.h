#pragma once
// TCP message servers: accept any number of clients, publish every message given to writeData to all of
// them, and (with the receive flag) deliver the messages they send to the subscribers of connect().
//
//   MessageServerAsio server(port, true, true);   // length-prefixed units, topic + payload
//   server.connect([](std::string topic, std::vector<unsigned char> payload) { ... });
//   std::thread t([&] { server.run(); });          // blocks until stop()
//   server.writeData("ZoneTopic", text);           // true means queued, not delivered
//   server.stop(); t.join();
//
// The server listens on every local address (IPv6 when solvane::ip_format::ConvertIP::v6_protocol_ is set
// at construction, IPv4 otherwise), or on the one address given to setListenAddress. run() and stop() never
// throw; failures are logged through the logger "MessageServerAsio". listen() binds at once and throws, for
// owners that want a busy port or a wrong address as an error of their own. Subscribers run on the receiving
// connection's dispatcher thread; an exception they throw is caught there and logged.
//
// Answering one client only: subscribers of connectWithSender() also receive a number naming the connection
// that sent the message, and writeDataTo() queues bytes for that connection alone.
//
// Limits: at most maxConnections() clients (64 unless set); one more is accepted and closed at once, with a
// warning, unless the idle time-out lets a place be made for it (setIdleTimeout). A failed accept (e.g. no
// descriptor left) is logged and retried after a pause that grows from 20 ms to 1 s while it keeps failing; a
// client whose receiving threads cannot be started is closed. Neither ends run(). Clients that went away count
// until a publish to them fails, or until the limit needs room.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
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
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "flux/signal.h"
#include "msg_asio/blocking_queue.h"
#include "msg_asio/receive_handler_asio.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace intercoms {

class IMessageServer {
 public:
  virtual ~IMessageServer() { connectionCountSignal.disconnectAll(); }

  virtual bool writeData(const std::string& topic, const std::string& text) = 0;
  virtual bool writeData(const std::string& topic, const void* data, unsigned long size) = 0;
  // Sends the bytes exactly as given (already framed), copied once at the call: the caller may reuse its
  // buffer at once.
  virtual bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) = 0;
  virtual flux::Connection connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback) = 0;
  virtual std::string implementation() const = 0;
  virtual void run() = 0;
  virtual void stop() = 0;
  virtual std::uint32_t numConnections() = 0;
  virtual bool waitForClients(unsigned long count, std::chrono::milliseconds timeout) = 0;

  // Number of connections, after every accepted connection (on the I/O thread).
  flux::Signal<unsigned long> connectionCountSignal;
};

// One accepted connection: its receive handler and an output side that keeps one write in flight and at
// most 100 buffers, those in flight included, of which at most 4 MiB wait behind the write in flight. With
// nothing pending, published bytes go to the socket at once as far as it takes them without blocking; a write
// carries every buffer pending when it starts. A buffer that is waiting already (the same object, as
// writeShared hands out) is not queued again. A peer that does not keep up loses the oldest waiting buffers,
// never the newest one, so what it receives falls at most those limits (and the sockets' buffers) behind;
// each run of drops or merged copies is logged when it begins and when the peer has caught up. Replies (publishReply) are the exception: each is sent, none is merged with
// another or dropped; a peer that lets more than 4 MiB of replies wait is closed, with a warning.
class tcp_connection : public boost::enable_shared_from_this<tcp_connection>, private LoggedComponent {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Buffer = std::shared_ptr<const std::vector<unsigned char>>;

  enum OutputState { Dead = 0, Idle = 1, Writing = 2, ReopenRequested = 3 };
  static constexpr std::size_t kMaxPending = 100;
  static constexpr std::size_t kMaxPendingBytes = std::size_t(4) << 20;
  static constexpr std::size_t kGatherLimit = 64;  // buffers per system call

  static boost::shared_ptr<tcp_connection> create(std::shared_ptr<Socket> socket,
                                                   std::unique_ptr<messaging::ReceiveHandlerBase> handler);
  ~tcp_connection() override;

  std::shared_ptr<Socket> socket() const { return socket_; }
  void startReceiving();
  void stopReceiving();
  flux::Connection connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback);
  // Peer address without IPv6 brackets; empty without a socket. Throws on an unconnected socket.
  std::string ip() const;
  // The peer's address as kept when reading started (empty before).
  const std::string& peer() const { return peer_; }
  // Number the server gave the connection when it accepted it.
  std::uint64_t id() const { return id_; }
  void setId(std::uint64_t id) { id_ = id; }
  // Queues or starts the write of one buffer; false once the connection is dead.
  bool publishData(const Buffer& buffer);
  // The same for the answer to one of the peer's requests: always sent, even when the very same bytes wait
  // already; false once the connection is dead, or when it is closed because its replies overflow.
  bool publishReply(const Buffer& buffer);
  // The same for several buffers in order; what is pending is written with one gathered write. `kept`
  // tells whether the connection holds on to any of them (all were written at once when it does not).
  bool publishData(const Buffer* buffers, std::size_t count, bool& kept);
  // Completion of every write the connection started.
  void modifySocketStatus(const boost::system::error_code& error);
  // Shuts the socket down and closes it; false when it was closed already.
  bool close();

  int outputState() const;
  std::size_t pendingCount() const;
  // True once the receive handler's reading has ended (the peer closed, or a read failed); then "Client <address>
  // ended its connection" is logged (info).
  bool readingEnded() const { return readingEnded_.load(); }
  // Set whenever the owner serves one of the peer's requests (MessageServerBase::keepPlace): the steady-clock
  // time (transport_clock.h) of the last such mark, 0 for none.
  void keepPlace();
  std::int64_t markedAt() const { return markedAt_.load(); }
  // Since when the peer has been behind, not reading what it is sent: the steady-clock time (transport_clock.h)
  // at which messages to it were first dropped, or a prepared message published again found its last copy
  // still waiting for it; 0 while it keeps up, and again once it has caught up.
  std::int64_t behindSince() const { return behindSince_.load(); }
  // behindSince() and, read with it, whether messages to it have been dropped since it last caught up (else,
  // while behind, a prepared message published again only waits).
  std::int64_t behindSince(bool& dropping) const;
  messaging::ReceiveHandlerBase& handler() { return *handler_; }
  const messaging::ReceiveHandlerBase& handler() const { return *handler_; }

  using LoggedComponent::getLogger;
  using LoggedComponent::setLogger;

 private:
  tcp_connection(std::shared_ptr<Socket> socket, std::unique_ptr<messaging::ReceiveHandlerBase> handler);
  // The rest with the connection mutex held.
  // Writes buffers without blocking while the socket takes them; the part of a buffer it took only in part
  // goes on by startWrite(). Returns how many buffers are done (all of them after a failure).
  std::size_t writeNow(const Buffer* buffers, std::size_t count, bool reply);
  void startWrite();  // one asynchronous write of every pending buffer
  void writeFailed(const boost::system::error_code& error);
  bool reopen();
  // Drops the oldest waiting buffers (never those in flight, never the newest, never a reply) down to the
  // limits; false, with the connection closed, when the waiting replies alone exceed the byte limit.
  bool dropOverLimit();
  // Stamps the start of a run of being behind, unless one is under way.
  void fallBehind();
  std::string peerText() const;
  // Queues buffers[0, count) behind a write in flight; false when the connection died of it.
  bool queue(const Buffer* buffers, std::size_t count, bool reply, bool& kept);

  struct Pending {
    Buffer bytes;
    bool reply;  // an answer to the peer: never merged, never dropped
  };

  int state_ = Idle;
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<Socket> socket_;
  std::unique_ptr<messaging::ReceiveHandlerBase> handler_;
  std::deque<Pending> pending_;  // front: the buffers in flight while writing
  std::size_t inFlight_ = 0;    // how many of them
  std::size_t frontWritten_ = 0;  // bytes of the front buffer already written
  std::size_t dropped_ = 0;       // buffers dropped since the peer last caught up
  std::atomic<bool> readingEnded_{false};
  std::atomic<std::int64_t> markedAt_{0};
  std::atomic<std::int64_t> behindSince_{0};
  std::string peer_;  // the peer's address, kept when reading starts
};

class MessageServerBase : public IMessageServer, private LoggedComponent {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  MessageServerBase(int port, bool receive, bool topic);
  ~MessageServerBase() override;

  bool writeData(const std::string& topic, const std::string& text) override;
  bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
  using IMessageServer::writeData;
  flux::Connection connect(std::function<void(std::string, std::vector<unsigned char>)> const& callback) override;
  std::string implementation() const override { return "ASIO"; }
  // Blocks the calling thread until stop(); at most once per server.
  void run() override;
  // Ends run(), the publisher and every connection, at any moment (a peer accepted as it stops is closed too);
  // safe to call again. From a subscriber of received messages it returns at once and the server stops once the
  // subscriber returned. Not from the I/O or publisher thread.
  void stop() override;
  // The address to listen on ("127.0.0.1", "::1", "0.0.0.0"); empty: every local address. Before listen()
  // or run(); throws boost::system::system_error for a text that is no address.
  void setListenAddress(const std::string& address);
  // Opens, binds and listens now, on the caller's thread; throws boost::system::system_error when the
  // address cannot be bound. run() then accepts on that socket. Before run(), at most once.
  void listen();
  // Like connect(), with the number of the sending connection first (for writeDataTo).
  flux::Connection connectWithSender(
      std::function<void(std::uint64_t, std::string, std::vector<unsigned char>)> const& callback);
  // Queues the bytes, unchanged and not copied, for one connection; false when it is gone. Nobody may change
  // them afterwards. Any thread.
  bool writeDataTo(std::uint64_t sender, std::shared_ptr<const std::vector<unsigned char>> buffer);
  // Queues the bytes, unchanged and not copied, for every client (one prepared message handed out many
  // times; a client for which the same bytes still wait gets them once); false without a client. Nobody may
  // change them afterwards. Any thread.
  bool writeShared(std::shared_ptr<const std::vector<unsigned char>> buffer);
  std::uint32_t numConnections() override;
  bool waitForClients(unsigned long count, std::chrono::milliseconds timeout) override;

  int port() const { return port_; }
  // Largest unit or record accepted from a client (default messaging::kDefaultMaxMessageSize); a client
  // sending a longer one is disconnected. Applies to connections accepted afterwards.
  void setMaxMessageSize(std::size_t bytes) { maxMessageSize_.store(bytes); }
  std::size_t maxMessageSize() const { return maxMessageSize_.load(); }
  // Most clients served at once (at least 1). Any time; applies from the next accept.
  static constexpr std::size_t kDefaultMaxConnections = 64;
  void setMaxConnections(std::size_t count) { maxConnections_.store(count > 0 ? count : 1); }
  std::size_t maxConnections() const { return maxConnections_.load(); }
  // How long a client may take to send a whole message (0, the default: no limit). One that began a message
  // and has not finished it within that time is closed. It also lets the server make room: when every place
  // is taken, one client is always closed to serve the new one, taken from the peer address that holds the
  // most connections; within it (or among addresses holding one each) first one the owner has not marked with
  // keepPlace, then a marked one that has sent a message since its last mark or has been losing messages for
  // longer than the time-out because it does not read them (or letting a prepared message published again wait:
  // tcp_connection::behindSince) (within those two: one that has been losing them
  // or has sent no whole message for the time-out, then one that never sent any), and last one that listens
  // (marked, silent since; one that stops reading stays a listener until it has been losing messages for the
  // time-out). Ties go to the newest, so a flood of new connections pushes out its own. Any time, from any
  // thread.
  void setIdleTimeout(std::chrono::milliseconds timeout);
  // Marks the client numbered `sender` (connectWithSender) as one the owner serves, e.g. a listener that
  // asked for the data it then receives: while it sends nothing more, and has not been losing messages for
  // longer than the idle time-out, it gives its place up only after every other client (see setIdleTimeout). Its next message clears the mark unless the owner marks
  // it again. Any thread, also from a subscriber; nothing when the client is gone.
  void keepPlace(std::uint64_t sender);
  std::chrono::milliseconds idleTimeout() const { return std::chrono::milliseconds(idleTimeoutMs_.load()); }

 protected:
  virtual void handleAccept(boost::shared_ptr<tcp_connection> connection, const boost::system::error_code& error);
  virtual void publishData();
  virtual std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                       bool topic) = 0;
  // Queues one framed buffer, which nobody changes afterwards, for the publisher; false without a connection.
  bool queueBuffer(std::shared_ptr<const std::vector<unsigned char>> buffer);
  // A buffer of `size` bytes to frame a message into: one the publisher has written out before when there is.
  std::shared_ptr<std::vector<unsigned char>> newBuffer(std::size_t size);
  bool hasConnections() const { return count_.load() > 0; }
  const Logger& logger() const { return logger_; }

 private:
  void startAccept();
  void openAcceptor();  // connectionsMutex_ held
  // After a failed accept: startAccept() again once the pause has passed (I/O thread).
  void acceptLater();
  // Takes a freshly accepted connection into the list, or closes it (limit reached, no threads); false
  // when it was closed. Connections that leave the list go to `released`. connectionsMutex_ held.
  bool admit(const boost::shared_ptr<tcp_connection>& connection,
             std::vector<boost::shared_ptr<tcp_connection>>& released);
  // Starts (or ends, for no limit) the periodic look for clients that exceed the idle time-out (I/O thread).
  void armIdleSweep();
  // Closes every client that has been sending one message for longer than the idle time-out.
  void closeIncomplete();
  // Closes the client that makes room for a new one (see setIdleTimeout), moving it to `released`; false when
  // none may go. connectionsMutex_ held.
  bool makeRoom(std::vector<boost::shared_ptr<tcp_connection>>& released);
  // The connection numbered `sender`, if it is still there.
  boost::shared_ptr<tcp_connection> byId(std::uint64_t sender);
  // Keeps small buffers that only the publisher holds any more for newBuffer.
  void recycle(std::vector<tcp_connection::Buffer>& buffers);
  // stop()'s work, on a thread that delivers no message of this server.
  void stopNow();

  const int port_;
  std::mutex connectionsMutex_;
  std::list<boost::shared_ptr<tcp_connection>> connections_;
  std::atomic<std::size_t> count_{0};
  std::list<flux::Connection> subscriptions_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::mutex runMutex_;
  const bool receive_;
  const bool topic_;
  // Immutable buffers: one per message, shared by every connection.
  sync::BlockingQueue<std::queue<tcp_connection::Buffer, std::deque<tcp_connection::Buffer>>> outgoing_;
  std::thread publisher_;
  // Buffers up to kRecycledBytes that every connection wrote out at once, for newBuffer: at most
  // kMostSpares of them and kSpareBytes together. Large ones too: memory given back and taken again for
  // every message costs more than the copy of its bytes.
  static constexpr std::size_t kRecycledBytes = 256 * 1024;
  static constexpr std::size_t kMostSpares = 1024;
  static constexpr std::size_t kSpareBytes = 2 * 1024 * 1024;
  // How many of the newest spares newBuffer looks through for one that holds a message without growing.
  static constexpr std::size_t kSparesSearched = 16;
  std::mutex sparesMutex_;
  std::vector<std::shared_ptr<std::vector<unsigned char>>> spares_;
  std::size_t spareBytes_ = 0;
  flux::Signal<std::string, std::vector<unsigned char>> dataSignal_;
  flux::Signal<std::uint64_t, std::string, std::vector<unsigned char>> senderSignal_;
  std::uint64_t nextId_ = 0;  // guarded by connectionsMutex_
  // Connections by number, for writeDataTo. A mutex of its own: writeDataTo runs inside deliveries of a
  // connection's receive signal, which handleAccept takes while it holds connectionsMutex_.
  std::mutex idsMutex_;
  std::map<std::uint64_t, boost::weak_ptr<tcp_connection>> byId_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::condition_variable clientsCond_;
  std::atomic<std::size_t> maxMessageSize_{messaging::kDefaultMaxMessageSize};
  std::atomic<std::size_t> maxConnections_{kDefaultMaxConnections};
  std::atomic<std::int64_t> idleTimeoutMs_{0};
  // Retry of a failed accept, and the idle sweep; used on the I/O thread only.
  boost::asio::steady_timer acceptRetry_;
  boost::asio::steady_timer idleSweep_;
  std::chrono::milliseconds acceptPause_{0};
  std::size_t failedAccepts_ = 0;
  std::mutex stopMutex_;
  std::atomic<bool> stopRequested_{false};
  bool stopped_ = false;  // guarded by stopMutex_
  // A stop asked for by a subscriber of received messages runs on a thread of its own, which the next stop()
  // from elsewhere (the destructor's) waits for.
  std::mutex stopperMutex_;
  std::thread stopper_;
  bool stopperStarted_ = false;  // guarded by stopperMutex_
};

// Length-prefixed framing: every message is a topic unit and a data unit.
class MessageServerAsio : public MessageServerBase {
 public:
  MessageServerAsio(int port, bool receive, bool topic);
  ~MessageServerAsio() override;
  using MessageServerBase::writeData;
  // False without a connection, or when the topic or data is 4 GiB or longer.
  bool writeData(const std::string& topic, const void* data, unsigned long size) override;

 protected:
  std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket, bool topic) override;
};

// Delimiter framing: writeData sends the topic bytes and the data bytes; the data ends with the delimiter.
class MessageServerDelimited : public MessageServerBase {
 public:
  MessageServerDelimited(int port, bool receive, bool topic, char delimiter);
  ~MessageServerDelimited() override;
  using MessageServerBase::writeData;
  bool writeData(const std::string& topic, const void* data, unsigned long size) override;

 protected:
  std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket, bool topic) override;

 private:
  const char delimiter_;
};

}  // namespace intercoms
}  // namespace solvane
