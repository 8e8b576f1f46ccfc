#include "drivers/udp_vista/udp_vista_lidar_driver.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "drivers/udp_vista/udp_vista_config_rules.h"
#include "drivers/udp_vista/udp_vista_discovery.h"
#include "drivers/udp_vista/udp_vista_lidar_data.h"
#include "drivers/udp_vista/udp_vista_socket_probe.h"

namespace solvane {
namespace client {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
const char* kBroadcastHost = "255.255.255.255";
constexpr std::uint64_t kNone = ~std::uint64_t(0);

std::uint16_t be16(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::string dotted(const std::vector<char>& b, std::size_t at) {
  std::ostringstream s;
  for (int i = 0; i < 4; ++i) s << (i ? "." : "") << static_cast<unsigned>(static_cast<unsigned char>(b[at + i]));
  return s.str();
}

// The address of a sender as recvmmsg gives it; unspecified for a name it did not fill.
asio::ip::address senderAddress(const sockaddr_storage& name, socklen_t length) {
  if (name.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(name);
    return asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
  }
  if (name.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(name);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes, in6.sin6_scope_id);
  }
  return asio::ip::address();
}

std::string contextLoggerName(const char* kind, const std::string& host, const std::string& group) {
  std::string name = std::string("UDP Vista Driver ") + kind + " [" + host + "]";
  if (!group.empty()) name += " grp [" + group + "]";
  return name;
}

}  // namespace

bool isValidIp(const std::string& text) {
  boost::system::error_code ec;
  asio::ip::make_address(text, ec);
  return !ec;
}

// ---------------------------------------------------------------- dropped datagrams

void DroppedDatagrams::count(const Logger& logger, const std::string& reason, std::uint64_t times) {
  auto& tally = tallies_[reason];
  tally.unreported += times;
  const auto now = std::chrono::steady_clock::now();
  if (!tally.logged || now - tally.lastLine >= std::chrono::seconds(1)) report(logger, reason, tally, now);
}

void DroppedDatagrams::flush(const Logger& logger) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [reason, tally] : tallies_) {
    if (tally.unreported != 0) report(logger, reason, tally, now);
  }
}

void DroppedDatagrams::report(const Logger& logger, const std::string& reason, Tally& tally,
                              std::chrono::steady_clock::time_point now) {
  logger.log(level_, reason + " (" + std::to_string(tally.unreported) + (tally.unreported == 1 ? one_ : many_) + ")");
  tally.unreported = 0;
  tally.lastLine = now;
  tally.logged = true;
}

// ---------------------------------------------------------------- shared receiving sockets

namespace {

constexpr std::size_t kReadBatch = 32;
// Batches read from one socket before the port's reader turns to its other sockets.
constexpr int kBatchesATurn = 8;
// Room for one datagram: more than any datagram of the sensor family (a longer one is cut, as a read into the
// stream's own buffer would cut it).
constexpr std::size_t kDatagramRoom = 2048;
// What one stream may have queued and not yet taken; more is dropped and counted.
constexpr std::size_t kQueuedBytes = 4 << 20;
// What a queued datagram costs besides its bytes: its entry (the queue's vector may hold twice as many) and its
// allocation. Counted too, so a flood of empty or tiny datagrams stays within the bound as well.
constexpr std::size_t kEntryBytes = 2 * sizeof(Datagram) + 32;

[[noreturn]] void throwErrno(const char* operation) {
  throw boost::system::system_error(errno, boost::system::system_category(), operation);
}

// The calling thread's network namespace: a socket serves only the namespace it was made in.
std::pair<dev_t, ino_t> currentNetns() {
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Errors that an ICMP message sets on a socket: they report one datagram, they are no fault of the socket.
bool icmpReport(int error) {
  switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENONET:
    case EPROTO:
    case ENOPROTOOPT:
    case EMSGSIZE:
    case EACCES:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// What a shared socket queued for one stream. Filled on the socket's thread; the first entry after the stream took
// the last ones posts the stream's handler to the client's I/O service, which takes them all.
class StreamInbox : public std::enable_shared_from_this<StreamInbox> {
 public:
  StreamInbox(asio::io_context& io, std::function<void()> ready) : io_(io), ready_(std::move(ready)) {}

  void push(Datagram datagram) {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    const std::size_t cost = datagram.bytes.size() + kEntryBytes;
    if (bytes_ + cost > kQueuedBytes) {
      ++queued_.overflow;
    } else {
      bytes_ += cost;
      queued_.datagrams.push_back(std::move(datagram));
    }
    wake();
  }
  void otherSender() {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    ++queued_.otherSenders;
    wake();
  }
  void kernelDropped(std::uint64_t times, bool sensorSocket) {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    (sensorSocket ? queued_.sensorSocketDrops : queued_.sharedSocketDrops) += times;
    wake();
  }
  void outOfTurn() {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    ++queued_.outOfTurn;
    wake();
  }
  void undelivered(int error) {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    ++queued_.undelivered[error];
    wake();
  }
  void fail(const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    queued_.error = error;
    wake();
  }
  Arrivals take() {
    std::lock_guard<std::mutex> lock(m_);
    Arrivals out = std::move(queued_);
    queued_ = Arrivals();
    bytes_ = 0;
    woken_ = false;
    return out;
  }
  // No handler runs after this (the handler is posted to, and runs on, the thread that closes).
  void close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
  }

 private:
  // Caller holds m_.
  void wake() {
    if (woken_) return;
    woken_ = true;
    asio::post(io_, [self = shared_from_this()] {
      {
        std::lock_guard<std::mutex> lock(self->m_);
        if (self->closed_) return;
      }
      self->ready_();
    });
  }

  asio::io_context& io_;
  const std::function<void()> ready_;
  std::mutex m_;
  Arrivals queued_;
  std::size_t bytes_ = 0;
  bool woken_ = false;
  bool closed_ = false;
};

namespace {

std::mutex bindProbeMutex;
std::shared_ptr<const std::function<void(unsigned short, const asio::ip::address&)>> bindProbeSet;

std::shared_ptr<const std::function<void(unsigned short, const asio::ip::address&)>> bindProbe() {
  std::lock_guard<std::mutex> lock(bindProbeMutex);
  return bindProbeSet;
}

}  // namespace

class SharedUdpSocket;

// The thread that reads every receiving socket of a port, whatever its network namespace: one epoll set, so a
// sensor's own socket costs one descriptor and no thread. It runs while a socket of the port is open. A socket is
// touched by the thread only under m_, so once remove() returned the thread no longer uses it.
class PortReader {
 public:
  // The port's reader, started when there is none. Caller holds the socket registry's lock. Throws the socket
  // layer's error when it cannot start (descriptors, threads).
  static std::shared_ptr<PortReader> of(unsigned short port) {
    auto& slot = readers()[port];
    auto reader = slot.lock();
    if (reader && !reader->broken_) return reader;
    reader.reset(new PortReader(port));
    slot = reader;
    return reader;
  }

  // True when `port` has the low bits of a port read here (or of `also`): the kernel picks a port's lookup chain by
  // those bits (at least 7 of them). Caller holds the socket registry's lock.
  static bool sharesChain(unsigned short port, unsigned short also) {
    auto shares = [port](unsigned short read) { return ((port ^ read) & 0x7f) == 0; };
    if (shares(also)) return true;
    for (const auto& reader : readers())
      if (shares(reader.first)) return true;
    return false;
  }

  // Reads the socket from now on. Throws the socket layer's error when the epoll set refuses it.
  void add(SharedUdpSocket* socket, int fd) {
    addAfter(socket, fd, [] {});
  }

  // Runs `first` while the thread is between turns, then reads the socket from now on: `first` reads other sockets
  // of the port as a turn of the thread would. Never on the reading thread.
  template <class F>
  void addAfter(SharedUdpSocket* socket, int fd, F&& first) {
    Between lock(*this);
    first();
    const std::uint64_t id = ++lastId_;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) throwErrno("epoll_ctl");
    sockets_[socket] = {id, fd};
    byId_[id] = socket;
  }

  // Reads the socket no more; never called on the reading thread.
  void remove(SharedUdpSocket* socket) {
    Between lock(*this);
    forget(socket);
  }

  // Runs `last` while the thread is between turns, then reads the socket no more: `last` reads the socket as a turn
  // of the thread would, before the thread reads any of the port's sockets again. Never on the reading thread.
  template <class F>
  void removeAfter(SharedUdpSocket* socket, F&& last) {
    Between lock(*this);
    last();
    forget(socket);
  }

  // Returns once the thread is between turns: what it took from a socket under that socket's lock before is no
  // longer in use.
  void barrier() { Between lock(*this); }

  ~PortReader() {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
    ::close(epollFd_);
  }

 private:
  static std::map<unsigned short, std::weak_ptr<PortReader>>& readers() {
    static std::map<unsigned short, std::weak_ptr<PortReader>> all;
    return all;
  }

  explicit PortReader(unsigned short port) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throwErrno("epoll_create1");
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      const int error = errno;
      ::close(epollFd_);
      throw boost::system::system_error(error, boost::system::system_category(), "eventfd");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    try {
      if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) throwErrno("epoll_ctl");
      thread_ = std::thread([this] { loop(); });
    } catch (...) {
      ::close(wakeFd_);
      ::close(epollFd_);
      throw;
    }
    const std::string name = "vista rx " + std::to_string(port);
    (void)pthread_setname_np(thread_.native_handle(), name.c_str());
  }

  // The reader's lock for a thread other than the reader, taken before the reader's next turn: under a flood the
  // reader is between turns only for its epoll_wait, and a plain lock would wait for it as long as the flood lasts.
  class Between {
   public:
    explicit Between(PortReader& reader) : reader_(reader) {
      ++reader_.waiting_;
      reader_.m_.lock();
      --reader_.waiting_;
    }
    ~Between() {
      reader_.m_.unlock();
      reader_.turnFree_.notify_all();
    }
    Between(const Between&) = delete;
    Between& operator=(const Between&) = delete;

   private:
    PortReader& reader_;
  };

  // Caller holds m_.
  void forget(SharedUdpSocket* socket) {
    const auto it = sockets_.find(socket);
    if (it == sockets_.end()) return;
    (void)::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.second, nullptr);
    byId_.erase(it->second.first);
    sockets_.erase(it);
  }

  void loop();

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};  // the thread ended on an error of the epoll set
  std::mutex m_;                     // the sockets, and the thread while it reads them
  std::atomic<int> waiting_{0};      // other threads waiting for m_: the reader lets them go first
  std::condition_variable turnFree_;  // no other thread waits for m_ any more
  std::uint64_t lastId_ = 0;
  std::map<SharedUdpSocket*, std::pair<std::uint64_t, int>> sockets_;
  std::map<std::uint64_t, SharedUdpSocket*> byId_;
};

// A receiving UDP socket of a network namespace, port and multicast group (none: the any-address), connected to a
// sensor's address or not, read by its port's reader, which hands each datagram to the streams registered for its
// sender. It is opened by the first stream that joins and closed when the last one leaves.
class SharedUdpSocket {
 public:
  struct Key {
    std::pair<dev_t, ino_t> netns;
    unsigned short port = 0;
    std::uint32_t group = 0;  // host order; 0: bound to the any-address
    std::uint32_t peer = 0;   // host order; connected to this address (any port), 0: not connected
    bool operator<(const Key& o) const {
      return std::tie(netns, port, group, peer) < std::tie(o.netns, o.port, o.group, o.peer);
    }
  };

  // The sockets a stream joined.
  struct Joined {
    std::shared_ptr<SharedUdpSocket> shared;  // the port's (or group's) unconnected socket
    std::shared_ptr<SharedUdpSocket> sensor;  // connected to the sensor; empty without one
    std::string sensorSocketFailure;          // why a sensor that should have its own socket has none
  };

  // Registers the inbox for datagrams of the sender (of every sender when empty) at the key's unconnected socket
  // and, for an IPv4 sender without a group, at a socket connected to the sender; opens those there are not.
  // A socket is read only once the inbox is registered, so a datagram that comes as the stream starts reaches it.
  // Throws the socket layer's error when the unconnected socket cannot be opened. The sensor's own socket may fail
  // in any way (no route, descriptors, memory): the unconnected socket then reads the sensor, as it reads
  // broadcasts, and the failure is told in `sensorSocketFailure`.
  static Joined join(const Key& key, const std::optional<asio::ip::address>& sender,
                     const std::shared_ptr<StreamInbox>& inbox) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    Joined joined;
    joined.shared = joinLocked(r, key, sender, inbox, nullptr);
    if (key.group == 0 && sender && sender->is_v4()) {
      Key connected = key;
      connected.peer = sender->to_v4().to_uint();
      try {
        joined.sensor = joinLocked(r, connected, sender, inbox, joined.shared);
      } catch (const std::exception& e) {
        joined.sensorSocketFailure = e.what();
      } catch (...) {
        joined.sensorSocketFailure = "unknown error";
      }
    }
    return joined;
  }

  static void leave(const std::shared_ptr<SharedUdpSocket>& socket, const std::shared_ptr<StreamInbox>& inbox) {
    inbox->close();
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    leaveLocked(r, socket, inbox);
  }

  static int streams(unsigned short port) {
    const auto netns = currentNetns();
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    int n = 0;
    // Every stream is on exactly one unconnected socket.
    for (const auto& [key, socket] : r.sockets) {
      if (key.netns != netns || key.port != port || key.peer != 0) continue;
      std::lock_guard<std::mutex> streams(socket->m_);
      n += static_cast<int>(socket->streams_);
    }
    return n;
  }

  boost::system::error_code sendTo(const std::vector<char>& bytes, const udp::endpoint& to) {
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.data(),
                 static_cast<socklen_t>(to.size())) < 0)
      return {errno, boost::system::system_category()};
    return {};
  }

  ~SharedUdpSocket() { shutDown(); }

  using Buffers = std::vector<std::vector<char>>;

  // A datagram with the time the kernel took it in (ns).
  struct Stamped {
    Datagram datagram;
    std::int64_t stamp = 0;
  };

  // The reader's turn at this socket, with what epoll reported; false when the socket failed and is to be read no
  // more. Reading thread only.
  bool ready(std::uint32_t events, Buffers& buffers) {
    // An error left on the socket without a report (the report did not fit) is cleared by the next read.
    if (events & EPOLLERR) readReports();
    if (events & (EPOLLIN | EPOLLERR)) return readQueued(buffers);
    return true;
  }

  void fail(int error) {
    failed_ = true;
    const boost::system::error_code ec(error, boost::system::system_category());
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& entry : bySender_)
      for (const auto& inbox : entry.second) inbox->fail(ec);
    for (const auto& inbox : everySender_) inbox->fail(ec);
  }

 private:
  struct Registry {
    std::mutex m;
    std::map<Key, std::shared_ptr<SharedUdpSocket>> sockets;
  };
  static Registry& registry() {
    static Registry r;
    return r;
  }

  // Caller holds r.m. `fallback` hands on the datagrams that a connected socket reads.
  static std::shared_ptr<SharedUdpSocket> joinLocked(Registry& r, const Key& key,
                                                     const std::optional<asio::ip::address>& sender,
                                                     const std::shared_ptr<StreamInbox>& inbox,
                                                     const std::shared_ptr<SharedUdpSocket>& fallback) {
    auto it = r.sockets.find(key);
    std::shared_ptr<SharedUdpSocket> socket;
    const bool open = it == r.sockets.end() || it->second->failed_;
    if (open)
      socket.reset(new SharedUdpSocket(key));
    else
      socket = it->second;
    std::shared_ptr<SharedUdpSocket> replaced;
    {
      std::lock_guard<std::mutex> streams(socket->m_);
      if (sender)
        socket->bySender_[*sender].push_back(inbox);
      else
        socket->everySender_.push_back(inbox);
      ++socket->streams_;
      if (fallback && socket->fallback_ != fallback) {
        replaced = std::move(socket->fallback_);
        socket->fallback_ = fallback;
      }
    }
    // The reading thread may still hand a datagram to the fallback it replaced: it goes once the thread is done.
    if (replaced && socket->reader_) socket->reader_->barrier();
    if (open) {
      // Refused by the epoll set (or by bind or connect), the new socket goes with its registrations.
      if (fallback && fallback->fd_ >= 0 && !fallback->failed_) {
        // Between bind and connect the kernel hands the new socket any sender's datagrams to the port: the port's
        // reads wait until those are handed on in turn with what the port's socket holds.
        socket->reader_->addAfter(socket.get(), socket->fd_, [&] {
          socket->bindAndConnect(fallback.get());
          socket->handOnTakenWhileOpening(*fallback);
        });
      } else {
        socket->bindAndConnect();
        socket->reader_->add(socket.get(), socket->fd_);
      }
      r.sockets.insert_or_assign(key, socket);
    }
    return socket;
  }

  // A sensor's new socket, just connected, holds what it took since its bind: datagrams of any sender until the
  // connect, the sensor's since. The port's socket holds older and newer ones of the same senders. Both are read
  // now and handed on in the order the kernel took them in (its receive time stamps); a datagram that both
  // took (a broadcast) goes once. Runs between two turns of the port's reader, never on the reading thread.
  void handOnTakenWhileOpening(SharedUdpSocket& port) {
    Buffers buffers(kReadBatch, std::vector<char>(kDatagramRoom));
    std::vector<Stamped> taken;
    readQueued(buffers, batchesHeld(), [&](const char* data, std::size_t bytes, const udp::endpoint& sender,
                                           std::int64_t stamp) {
      taken.push_back({Datagram{std::vector<char>(data, data + bytes), sender}, stamp});
    });
    std::size_t next = 0;
    port.readQueued(buffers, port.batchesHeld(), [&](const char* data, std::size_t bytes, const udp::endpoint& sender,
                                                     std::int64_t stamp) {
      for (; next < taken.size() && taken[next].stamp <= stamp; ++next) {
        const Datagram& d = taken[next].datagram;
        const bool copy = taken[next].stamp == stamp && d.sender == sender && d.bytes.size() == bytes &&
                          std::equal(d.bytes.begin(), d.bytes.end(), data);
        if (!copy) dispatch(d.bytes.data(), d.bytes.size(), d.sender);
      }
      port.dispatch(data, bytes, sender);
    });
    for (; next < taken.size(); ++next) dispatch(taken[next].datagram.bytes.data(), taken[next].datagram.bytes.size(),
                                                 taken[next].datagram.sender);
    tellUntoldDrops();
    opened_ = true;
  }

  // Tells the drops the kernel counted since the last datagram read, which no datagram told yet (a datagram carries
  // the count as of its own arrival). Under the reader's lock.
  void tellUntoldDrops() {
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof meminfo;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, meminfo, &size) == 0 && size == sizeof meminfo &&
        meminfo[SK_MEMINFO_DROPS] != kernelDrops_) {
      reportKernelDrops(meminfo[SK_MEMINFO_DROPS] - kernelDrops_);
      kernelDrops_ = meminfo[SK_MEMINFO_DROPS];
    }
  }

  // Caller holds r.m.
  static void leaveLocked(Registry& r, const std::shared_ptr<SharedUdpSocket>& socket,
                          const std::shared_ptr<StreamInbox>& inbox) {
    {
      std::lock_guard<std::mutex> streams(socket->m_);
      auto drop = [&](std::vector<std::shared_ptr<StreamInbox>>& list) {
        const auto before = list.size();
        list.erase(std::remove(list.begin(), list.end(), inbox), list.end());
        return before != list.size();
      };
      bool found = drop(socket->everySender_);
      for (auto it = socket->bySender_.begin(); !found && it != socket->bySender_.end();) {
        found = drop(it->second);
        if (found && it->second.empty())
          it = socket->bySender_.erase(it);
        else
          ++it;
      }
      if (!found || --socket->streams_ != 0) return;
    }
    auto it = r.sockets.find(socket->key_);
    if (it != r.sockets.end() && it->second == socket) r.sockets.erase(it);
    socket->handOver();
    socket->shutDown();
    std::lock_guard<std::mutex> streams(socket->m_);
    socket->fallback_.reset();
  }

  // A sensor's own socket that closes hands what it still holds on to the port's socket, where every other stream
  // of the sensor is registered (one that found no descriptor for a socket of its own, one listening to
  // broadcasts). Connected to the limited broadcast address, from which no datagram comes, it takes no more of the
  // sensor's: the kernel hands them to the port's socket again. That is done between two turns of the port's
  // reader, and then the ICMP reports and datagrams it queued (and the count of those the kernel dropped) are read
  // and handed on as the reader would, before the reader takes the newer ones from the port's socket. Should the
  // socket not connect there, a turn's share of what it holds is handed on all the same (the sensor may go on
  // filling it), and what comes after is lost. Never on the reading thread.
  void handOver() {
    if (key_.peer == 0 || fd_ < 0 || !reader_ || failed_ || handsOn() == nullptr) return;
    Buffers buffers(kReadBatch, std::vector<char>(kDatagramRoom));
    reader_->removeAfter(this, [&] {
      const bool diverted = divert();
      readReports();
      readQueued(buffers, diverted ? std::numeric_limits<int>::max() : kBatchesATurn);
      // No datagram of the sensor comes here any more to tell what the kernel dropped since the last one.
      tellUntoldDrops();
    });
  }

  explicit SharedUdpSocket(const Key& key) : key_(key) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throwErrno("socket");
    try {
      if (key.peer != 0) keepDescriptorReserve();
      const int on = 1, off = 0;
      if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throwErrno("set_option");
      // Room for a few hundred milliseconds of the sensors' datagrams while the reading thread waits for a
      // processor (the kernel caps it at its own maximum; a smaller buffer is no error).
      const int room = 4 << 20;
      (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
      // Each datagram carries the count of those the kernel dropped for this socket.
      (void)::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
      // Broadcast listening (a search) writes nothing to broadcast addresses, but may read them.
      if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) throwErrno("set_option");
      // ICMP errors are queued with the destination they name, so that they can be told to that sensor's client.
      (void)::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
      // Only the datagrams of the group this socket joins (none for the any-address), not of every group
      // another socket of the host joined.
      (void)::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
      // Each datagram carries the time the kernel took it in, which orders what two sockets of a port took.
      if (::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) throwErrno("set_option");
      if (key.group != 0) {
        ip_mreq join{};
        join.imr_multiaddr.s_addr = htonl(key.group);
        join.imr_interface.s_addr = htonl(INADDR_ANY);
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) throwErrno("set_option");
      }
      if (key.peer != 0) routeAddress_ = checkConnects();
      reader_ = PortReader::of(key.port);
    } catch (...) {
      shutDown();
      throw;
    }
  }

  // A sensor's own socket, once bound, takes any sender's datagrams until it is connected: a connect that will fail
  // (no route to the sensor, a refused one) fails here, on a socket of its own, before this one is bound. Returns the
  // local address the route to the sensor takes (host order).
  std::uint32_t checkConnects() const {
    const int probe = probeSocket();
    const int on = 1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(key_.peer);
    if (::setsockopt(probe, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      const int error = errno;
      ::close(probe);
      throw boost::system::system_error(error, boost::system::system_category(), "connect");
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    const bool named = ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    ::close(probe);
    return named && local.sin_family == AF_INET ? ntohl(local.sin_addr.s_addr) : 0;
  }

  // A socket for checkConnects(), bound to the any-address. Its connect moves it from the kernel's lookup chain of
  // the any-address and its port to that of its new address, and a datagram looked up in the first chain meanwhile
  // can miss every socket after it there: the probe takes a port whose chain is none of the ports read here.
  int probeSocket() const {
    for (int attempt = 0;; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (probe < 0) throwErrno("socket");
      sockaddr_in bound{};
      bound.sin_family = AF_INET;
      socklen_t size = sizeof bound;
      if (::bind(probe, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
          ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        const int error = errno;
        ::close(probe);
        throw boost::system::system_error(error, boost::system::system_category(), "bind");
      }
      if (attempt == 31 || !PortReader::sharesChain(ntohs(bound.sin_port), key_.port)) return probe;
      ::close(probe);
    }
  }

  // Connects the socket to the limited broadcast address, from which no datagram comes: it takes no more. False
  // when it cannot.
  bool divert() {
    sockaddr_in nowhere{};
    nowhere.sin_family = AF_INET;
    nowhere.sin_port = htons(9);
    nowhere.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere) == 0;
  }

  // Binds the socket to the port (and group) and connects a sensor's own socket to the sensor. Should that connect
  // fail all the same, what the socket took since its bind is handed on in turn with what `port` holds, the socket
  // diverted first, and the error thrown. A sensor's own socket is bound to the address its connect would give it:
  // a connect that changes a socket's address moves it between the kernel's lookup chains, and a datagram looked
  // up meanwhile can miss the port's socket and find none.
  void bindAndConnect(SharedUdpSocket* port = nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(key_.port);
    local.sin_addr.s_addr = htonl(key_.peer != 0 ? routeAddress_ : key_.group);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) throwErrno("bind");
    if (key_.peer == 0) return;
    if (const auto probe = bindProbe()) (*probe)(key_.port, asio::ip::address_v4(key_.peer));
    // Port 0: the sensor's datagrams from any of its ports. The socket then takes the route's local address.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(key_.peer);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return;
    const int error = errno;
    if (port) {
      (void)divert();
      handOnTakenWhileOpening(*port);
    }
    throw boost::system::system_error(error, boost::system::system_category(), "connect");
  }

  // A sensor's own socket is a convenience (the port's socket can read the sensor too): it never takes the last
  // descriptors below the soft limit, which the rest of the program (other clients, files) needs. Descriptors are
  // handed out lowest first, so every one below this socket's is in use.
  void keepDescriptorReserve() const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const auto soft = static_cast<std::uint64_t>(limit.rlim_cur);
    const std::uint64_t reserve = std::max<std::uint64_t>(64, soft / 8);
    if (static_cast<std::uint64_t>(fd_) + reserve < soft) return;
    throw std::runtime_error("descriptor " + std::to_string(fd_) + " of a soft limit of " + std::to_string(soft) +
                             ": the last " + std::to_string(reserve) + " are kept for the rest of the program");
  }

  // Takes the socket from its reader and closes it; never called on the reading thread.
  void shutDown() {
    if (reader_) {
      reader_->remove(this);
      reader_.reset();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads what the socket holds, a batch a call, until a call returns fewer or the socket had `batches` calls (a
  // share of the reader's turn: the reader goes on to the port's other sockets and comes back), and hands each
  // datagram to `take` (data, bytes, sender, the kernel's receive time in ns); false when the socket failed.
  template <class Take>
  bool readQueued(Buffers& buffers, int batches, Take&& take) {
    mmsghdr messages[kReadBatch];
    iovec parts[kReadBatch];
    sockaddr_storage senders[kReadBatch];
    union Control {
      cmsghdr header;
      char room[CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(timespec))];
    } controls[kReadBatch];
    for (int turn = 0; turn < batches; ++turn) {
      for (std::size_t i = 0; i < kReadBatch; ++i) {
        parts[i].iov_base = buffers[i].data();
        parts[i].iov_len = buffers[i].size();
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_control = &controls[i];
        messages[i].msg_hdr.msg_controllen = sizeof controls[i];
      }
      const int n = ::recvmmsg(fd_, messages, kReadBatch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // An ICMP error (a refused write, or a forged message): reported to the sensor's client, read on.
        if (icmpReport(errno)) {
          readReports();
          continue;
        }
        fail(errno);
        return false;
      }
      std::uint32_t drops = kernelDrops_;
      for (int i = 0; i < n; ++i) {
        const auto& name = senders[i];
        const unsigned short port =
            name.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(name).sin_port) : 0;
        const Told told = toldWith(messages[i].msg_hdr);
        take(buffers[i].data(), std::size_t{messages[i].msg_len},
             udp::endpoint(senderAddress(name, messages[i].msg_hdr.msg_namelen), port), told.stamp);
        drops = std::max(drops, told.dropped);
      }
      if (drops != kernelDrops_) {
        reportKernelDrops(drops - kernelDrops_);
        kernelDrops_ = drops;
      }
      if (static_cast<std::size_t>(n) < kReadBatch) return true;
    }
    return true;
  }

  bool readQueued(Buffers& buffers, int batches = kBatchesATurn) {
    return readQueued(buffers, batches, [this](const char* data, std::size_t bytes, const udp::endpoint& sender,
                                               std::int64_t) { dispatch(data, bytes, sender); });
  }

  // Batches enough to read all that the socket's receive buffer can hold, however small its datagrams, and no
  // more: other senders may go on filling it.
  int batchesHeld() const {
    int room = 0;
    socklen_t size = sizeof room;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, &size) != 0 || room <= 0) return kBatchesATurn;
    // A queued datagram costs at least its buffer's bookkeeping, some hundreds of bytes.
    return std::max<int>(kBatchesATurn, room / 256 / static_cast<int>(kReadBatch) + 1);
  }

  // What the kernel told with a datagram: its count of datagrams it dropped for this socket as of the datagram's
  // arrival (SO_RXQ_OVFL; no count until the first drop), and when it took the datagram in (ns; 0: not told).
  struct Told {
    std::uint32_t dropped = 0;
    std::int64_t stamp = 0;
  };
  static Told toldWith(msghdr& message) {
    Told told;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SO_RXQ_OVFL) {
        std::memcpy(&told.dropped, CMSG_DATA(c), sizeof told.dropped);
      } else if (c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        told.stamp = static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
      }
    }
    return told;
  }

  // For a sensor's own socket, the port's unconnected socket, which hands on its datagrams and what is told about
  // them: every stream of the sensor is registered there, those that have no socket of its own among them (it
  // could not open when they joined), and so are the streams listening to broadcasts. Null for the port's socket.
  // The socket returned outlives a turn of the reader at this one: this one leaves the reader, whose lock the
  // reading thread holds, before it lets that socket go.
  SharedUdpSocket* handsOn() {
    std::lock_guard<std::mutex> lock(m_);
    return key_.peer != 0 ? fallback_.get() : nullptr;
  }

  // Drops of a sensor's own socket are the sensor's: each of its streams is told. Those of the port's socket may be
  // any sender's, so every stream on it is told.
  void reportKernelDrops(std::uint64_t times) {
    if (SharedUdpSocket* const onward = handsOn()) {
      // Until it handed on what it took while opening, they may be any sender's: told as the port's socket's.
      if (opened_)
        onward->kernelDroppedOf(asio::ip::address_v4(key_.peer), times);
      else
        onward->reportKernelDrops(times);
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    const bool sensorSocket = key_.peer != 0;
    for (const auto& entry : bySender_)
      for (const auto& inbox : entry.second) inbox->kernelDropped(times, sensorSocket);
    for (const auto& inbox : everySender_) inbox->kernelDropped(times, sensorSocket);
  }

  // Tells the streams that take the sensor's datagrams (its own, those of every sender) that its own socket dropped
  // some.
  void kernelDroppedOf(const asio::ip::address& sensor, std::uint64_t times) {
    std::lock_guard<std::mutex> lock(m_);
    const auto streams = bySender_.find(sensor);
    if (streams != bySender_.end())
      for (const auto& inbox : streams->second) inbox->kernelDropped(times, true);
    for (const auto& inbox : everySender_) inbox->kernelDropped(times, true);
  }

  // Tells the streams of the address that an ICMP report says a datagram to it was not delivered.
  void undeliveredTo(const asio::ip::address& to, int error) {
    if (SharedUdpSocket* const onward = handsOn()) {
      onward->undeliveredTo(to, error);
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    const auto streams = bySender_.find(to);
    if (streams == bySender_.end()) return;
    for (const auto& inbox : streams->second) inbox->undelivered(error);
  }

  void dispatch(const char* data, std::size_t bytes, const udp::endpoint& sender) {
    if (SharedUdpSocket* const onward = handsOn()) {
      // A datagram of another sender on a sensor's own socket was taken before the socket was connected. Once
      // those were handed on in turn, one more can only have been queued after that: too late to keep its order,
      // it is dropped and told to the streams of its sender.
      if (opened_ && sender.address() != asio::ip::address(asio::ip::address_v4(key_.peer)))
        onward->tookOutOfTurn(sender.address());
      else
        onward->dispatch(data, bytes, sender);
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    const auto own = bySender_.find(sender.address());
    if (own == bySender_.end() && everySender_.empty()) {
      for (const auto& entry : bySender_)
        for (const auto& inbox : entry.second) inbox->otherSender();
      return;
    }
    auto give = [&](const std::shared_ptr<StreamInbox>& inbox) {
      inbox->push(Datagram{std::vector<char>(data, data + bytes), sender});
    };
    if (own != bySender_.end())
      for (const auto& inbox : own->second) give(inbox);
    for (const auto& inbox : everySender_) give(inbox);
  }

  void tookOutOfTurn(const asio::ip::address& sender) {
    std::lock_guard<std::mutex> lock(m_);
    const auto own = bySender_.find(sender);
    if (own != bySender_.end())
      for (const auto& inbox : own->second) inbox->outOfTurn();
    for (const auto& inbox : everySender_) inbox->outOfTurn();
  }

  // Takes the ICMP errors queued on the socket and tells each to the streams of the address it names.
  void readReports() {
    for (;;) {
      sockaddr_in to{};
      char data[64];
      iovec part{data, sizeof data};
      alignas(cmsghdr) char control[256];
      msghdr message{};
      message.msg_name = &to;
      message.msg_namelen = sizeof to;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err report;
        std::memcpy(&report, CMSG_DATA(c), sizeof report);
        if (report.ee_origin != SO_EE_ORIGIN_ICMP || to.sin_family != AF_INET) continue;
        undeliveredTo(asio::ip::address_v4(ntohl(to.sin_addr.s_addr)), static_cast<int>(report.ee_errno));
      }
    }
  }

  const Key key_;
  int fd_ = -1;
  std::shared_ptr<PortReader> reader_;
  std::atomic<bool> failed_{false};
  std::mutex m_;  // the streams
  std::map<asio::ip::address, std::vector<std::shared_ptr<StreamInbox>>> bySender_;
  std::vector<std::shared_ptr<StreamInbox>> everySender_;
  std::size_t streams_ = 0;
  std::shared_ptr<SharedUdpSocket> fallback_;  // a connected socket's: the port's socket, which hands its datagrams on
  std::uint32_t routeAddress_ = 0;             // a sensor's own socket's: the local address of the route to it
  std::uint32_t kernelDrops_ = 0;              // used under the reader's lock only
  bool opened_ = false;                        // a sensor's own socket handed on what it took while opening
};

void PortReader::loop() {
  SharedUdpSocket::Buffers buffers(kReadBatch, std::vector<char>(kDatagramRoom));
  epoll_event events[64];
  while (!stopping_) {
    const int n = ::epoll_wait(epollFd_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The set itself failed: every socket on it is told; the port's next socket gets a new reader.
      const int error = errno;
      broken_ = true;
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& entry : sockets_) entry.first->fail(error);
      return;
    }
    std::unique_lock<std::mutex> lock(m_);
    turnFree_.wait(lock, [this] { return waiting_ == 0; });
    for (int i = 0; i < n && !stopping_; ++i) {
      const auto it = byId_.find(events[i].data.u64);
      if (it == byId_.end()) continue;  // the wake-up, or a socket removed since the wait returned
      SharedUdpSocket* const socket = it->second;
      if (!socket->ready(events[i].events, buffers)) forget(socket);
    }
  }
}

int registeredStreams(unsigned short port) { return SharedUdpSocket::streams(port); }

void setSensorSocketBindProbe(std::function<void(unsigned short port, const asio::ip::address& sensor)> probe) {
  std::lock_guard<std::mutex> lock(bindProbeMutex);
  bindProbeSet = probe ? std::make_shared<const std::function<void(unsigned short, const asio::ip::address&)>>(
                             std::move(probe))
                       : nullptr;
}

// ---------------------------------------------------------------- IO_Context

IO_Context::IO_Context(UdpVistaLidarClient* client, asio::io_context& io)
    : client_(client), io_(io), endpoint_(udp::v4(), 0) {
  const std::string& host = client_->getParams().host;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec && host != kBroadcastHost) {
    sensorAddress_ = address;
    otherSenderReason_ = "Datagram from another sender than the sensor " + host;
  }
}

bool IO_Context::acceptSender(const asio::ip::address& sender, const Logger& logger) {
  if (!sensorAddress_ || sender == *sensorAddress_) return true;
  dropped_.count(logger, otherSenderReason_);
  return false;
}

IO_Context::~IO_Context() { close(); }

void IO_Context::open(const std::string& host, int port, const std::string& group) {
  port_ = port;
  const auto p = static_cast<unsigned short>(static_cast<unsigned>(port) & 0xFFFFu);
  receiveBuffer_.assign(65536, 0);
  SharedUdpSocket::Key key{currentNetns(), p, 0};
  // Only a multicast group can be joined; a sensor whose target is a unicast or broadcast address is read as one
  // without a group.
  if (!group.empty()) {
    const auto addr = asio::ip::make_address(group);
    if (addr.is_multicast()) {
      if (!addr.is_v4()) throw boost::system::system_error(asio::error::address_family_not_supported, "set_option");
      key.group = addr.to_v4().to_uint();
      endpoint_ = udp::endpoint(addr, p);
    }
  }
  if (key.group == 0) endpoint_ = udp::endpoint(asio::ip::make_address(host), p);
  inbox_ = std::make_shared<StreamInbox>(io_, [this] { client_->handleQueued(*this); });
  auto joined = SharedUdpSocket::join(key, sensorAddress_, inbox_);
  socket_ = std::move(joined.shared);
  sensorSocket_ = std::move(joined.sensor);
  if (!joined.sensorSocketFailure.empty())
    streamLogger().warn() << "No socket of its own for the sensor " << host << " on port " << port << " ("
                          << joined.sensorSocketFailure << "): its datagrams are read from the socket that the "
                          << "sensors on the port share";
}

Arrivals IO_Context::takeArrivals() {
  if (!inbox_) return {};
  Arrivals arrivals = inbox_->take();
  if (arrivals.otherSenders != 0) dropped_.count(streamLogger(), otherSenderReason_, arrivals.otherSenders);
  if (arrivals.outOfTurn != 0)
    dropped_.count(streamLogger(),
                   "Datagram taken by another sensor's socket as it opened, handed back too late to keep its order",
                   arrivals.outOfTurn);
  if (arrivals.overflow != 0)
    dropped_.count(streamLogger(), "The client fell a full receive queue behind", arrivals.overflow);
  if (arrivals.sensorSocketDrops != 0)
    dropped_.count(streamLogger(), "The kernel dropped datagrams to the sensor's socket on port " + std::to_string(port_),
                   arrivals.sensorSocketDrops);
  if (arrivals.sharedSocketDrops != 0)
    dropped_.count(streamLogger(), "The kernel dropped datagrams to the socket that the sensors on port " +
                                       std::to_string(port_) + " share, of any of them",
                   arrivals.sharedSocketDrops);
  return arrivals;
}

bool IO_Context::receive(Datagram datagram) {
  endpoint_ = datagram.sender;
  const std::size_t bytes = datagram.bytes.size();
  receiveBuffer_ = std::move(datagram.bytes);
  return getPacket(bytes);
}

boost::system::error_code IO_Context::sendTo(const std::vector<char>& bytes, const udp::endpoint& to) {
  if (sensorSocket_) return sensorSocket_->sendTo(bytes, to);
  if (!socket_) return asio::error::bad_descriptor;
  return socket_->sendTo(bytes, to);
}

void IO_Context::writeConfirmation(bool, const std::string&) {}

void IO_Context::cancel() {
  if (inbox_) inbox_->close();
}

void IO_Context::close() {
  if (!socket_) return;
  if (sensorSocket_) SharedUdpSocket::leave(sensorSocket_, inbox_);
  SharedUdpSocket::leave(socket_, inbox_);
  sensorSocket_.reset();
  socket_.reset();
  inbox_.reset();
}

// ---------------------------------------------------------------- point data

IO_Context_PointData::IO_Context_PointData(UdpVistaLidarClient* client, asio::io_context& io)
    : IO_Context(client, io), LoggedComponent("UDP Vista Driver POINTS") {
  parser_ = std::make_unique<UdpVistaPacketParser>(client->getParams(), client->getDeviceInfoInternal());
  hint_ = window_.end();
}

IO_Context_PointData::~IO_Context_PointData() { dropped_.flush(logger_); }

void IO_Context_PointData::open(const std::string& host, int port, const std::string& group) {
  setLogger(LoggingManager::getInstance().getLogger(contextLoggerName("POINTS", host, group)));
  IO_Context::open(host, port, group);
  lastDelivered_ = kNone;
  hint_ = window_.end();
  parser_->initPacketProcessing(client_->getParams());
}

bool IO_Context_PointData::getPacket(std::size_t bytes) {
  const std::int64_t now = UdpVistaPacketParser::monotonicNow();
  const std::int64_t diff = now - parser_->lastPacketTime().load();
  if (diff > 299999999) {
    LOG_DEBUG(logger_) << "Packet interval is too much: " << diff / 1000000 << "ms";
  }
  parser_->lastPacketTime() = now;
  // A short or broken datagram is dropped; the stream goes on.
  if (bytes < kPointPacketSize) {
    dropped_.count(logger_, "Wrong packet size");
    return true;
  }
  if (!client_->accepted()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(receiveBuffer_.data());
  for (int k = 0; k < 12; ++k) {
    if (p[100 * k] != 0xFF || p[100 * k + 1] != 0xEE) {
      dropped_.count(logger_, "Packet block structure mismatch");
      return true;
    }
  }
  if (!parser_->updateAltScan(p)) {
    char model[8];
    std::snprintf(model, sizeof model, "0x%02X", p[1211]);
    throw std::runtime_error(std::string("Unknown sensor model in the point data (model byte ") + model + ")");
  }
  // A longer datagram is handed on as a packet of the family's size. The buffer moves into the window; the next
  // datagram brings its own.
  receiveBuffer_.resize(kPointPacketSize);
  processPacketsInTimeSequence();
  return true;
}

void IO_Context_PointData::processPacketsInTimeSequence() {
  const auto t =
      static_cast<std::uint64_t>(clock_.nanoseconds(reinterpret_cast<const unsigned char*>(receiveBuffer_.data())));
  const std::size_t before = window_.size();
  auto it = window_.emplace_hint(hint_, t, std::move(receiveBuffer_));
  hint_ = std::next(it);
  if (window_.size() == before) ++client_->getStatistics().packetsOutOfSequence;  // a time stamp seen already
  if (window_.size() < 30) return;

  auto start = window_.begin();
  std::optional<std::uint64_t> prev;
  if (lastDelivered_ != kNone) {
    auto newer = window_.upper_bound(lastDelivered_);
    if (newer != window_.end()) {
      start = newer;
      prev = lastDelivered_;
    } else {
      lastDelivered_ = kNone;
      LOG_DEBUG(logger_) << "The packet sequence is broken [1]";
    }
  }
  std::optional<std::uint64_t> interval;
  std::size_t delivered = 0;
  for (auto e = start; e != window_.end(); ++e) {
    const std::uint64_t k = e->first;
    if (interval && k - *prev > 10 * std::max<std::uint64_t>(*interval, 600000)) {
      const std::uint64_t before = gapBreaks_++;
      if (before % 100 == 0) {
        const auto rest = static_cast<std::size_t>(std::distance(e, window_.end()));
        if (rest == window_.size() / 2)
          logger_.warn() << "The packet sequence is broken [2] " << "check for two sensors on same IP";
        else {
          LOG_DEBUG(logger_) << "The packet sequence is broken [2] " << "could be a configuration error";
        }
      }
      break;
    }
    lastDelivered_ = k;
    client_->producePacket(std::move(e->second));
    ++delivered;
    if (prev) interval = k - *prev;
    prev = k;
  }
  client_->getStatistics().packetsOutOfSequence += window_.size() - delivered;
  window_.clear();
  hint_ = window_.end();
}

// ---------------------------------------------------------------- device info

IO_Context_DeviceInfo::IO_Context_DeviceInfo(UdpVistaLidarClient* client, asio::io_context& io)
    : IO_Context(client, io), LoggedComponent("UDP Vista Driver DEVINFO") {}

IO_Context_DeviceInfo::~IO_Context_DeviceInfo() { dropped_.flush(logger_); }

void IO_Context_DeviceInfo::open(const std::string& host, int port, const std::string& group) {
  setLogger(LoggingManager::getInstance().getLogger(contextLoggerName("DEVINFO", host, group)));
  IO_Context::open(host, port, group);
  lastHealthReport_ = std::chrono::system_clock::now();
}

bool IO_Context_DeviceInfo::sameSender(const udp::endpoint& a, const udp::endpoint& b) const {
  if (a.port() != b.port()) return false;
  if (a.address().is_v4()) return b.address().is_v4() && a.address().to_v4() == b.address().to_v4();
  return b.address().is_v6() && a.address().to_v6().to_bytes() == b.address().to_v6().to_bytes() &&
         a.address().to_v6().scope_id() == b.address().to_v6().scope_id();
}

bool IO_Context_DeviceInfo::getPacket(std::size_t bytes) {
  // A short or foreign datagram is dropped; the stream goes on.
  if (!acceptSender(endpoint_.address(), logger_)) return true;
  if (bytes < kDeviceInfoPacketSize) {
    dropped_.count(logger_, "Wrong packet size");
    return true;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(receiveBuffer_.data());
  if (p[0] != 0xA5 || p[1] != 0xFF || p[2] != 0x00 || p[3] != 0x5A) {
    dropped_.count(logger_, "Packet signature mismatch");
    return true;
  }
  receiveBuffer_.resize(kDeviceInfoPacketSize);

  const bool wasAccepted = client_->accepted();
  if (wasAccepted) {
    if (restartCountdown_ != 0) {
      if (restartCountdown_ == 9) {
        restartCountdown_ = 0;
        readProperties();
        client_->stop();
      } else {
        ++restartCountdown_;
      }
    }
  } else {
    const std::string allow = client_->property("allow_3rd_party");
    if (allow == "true" || static_cast<unsigned char>(receiveBuffer_[159]) == kMakerIdentity) {
      readProperties();
      client_->setAccepted();
    } else {
      logger_.error() << "Cannot process incorrect sensor packets";
      throw std::runtime_error("Cannot process incorrect sensor packets: the device is not of the UDP Vista family");
    }
  }

  const auto now = std::chrono::system_clock::now();
  if (now - lastHealthReport_ > std::chrono::nanoseconds(999999999)) {
    client_->sendHealthInfoOut(buildSensorState());
    lastHealthReport_ = now;
    readFrameRate();
  }

  if (!lockedSender_) {
    lockedSender_ = endpoint_;
  } else if (!sameSender(*lockedSender_, endpoint_)) {
    if (client_->getParams().host == kBroadcastHost) {
      // Listening to broadcasts: every answering sensor is reported.
      lockedSender_ = endpoint_;
      readProperties();
    } else {
      // The sensor's own address (acceptSender) from another port: the sensor has restarted.
      LOG_DEBUG(logger_) << "Device-info packets now come from port " << endpoint_.port();
      lockedSender_ = endpoint_;
    }
  }

  // Writes go only to the accepted, locked sender.
  std::lock_guard<std::mutex> lock(client_->configMutex_);
  if (!client_->pendingConfiguration_.empty() && !client_->isStopped()) {
    setConfiguration();
    if (wasAccepted && restartCountdown_ != 0) ++restartCountdown_;
  }
  return true;
}

void IO_Context_DeviceInfo::setConfiguration() {
  auto& cfg = client_->pendingConfiguration_;
  auto& cb = client_->configCallback_;
  restartCountdown_ = 0;
  sendBuffer_.assign(receiveBuffer_.begin(), receiveBuffer_.begin() + kDeviceInfoPacketSize);
  static const unsigned char header[8] = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA, 0xAA};
  std::memcpy(sendBuffer_.data(), header, 8);
  auto refuse = [&](const std::string& message) {
    if (cb) cb(false, message);
    logger_.error() << "Cannot write configuration due to " << "Incorrect input";
    cfg.clear();
  };
  try {
    auto it = cfg.find("motorSpeed");
    if (it != cfg.end()) {
      const int hz = boost::get<int>(it->second);
      const int rpm = vista_config::motorSpeedRpm(hz);
      if (rpm == 0) return refuse(vista_config::motorSpeedRefusal(hz));
      sendBuffer_[8] = static_cast<char>(rpm >> 8);
      sendBuffer_[9] = static_cast<char>(rpm & 0xFF);
      LOG_DEBUG(logger_) << "setting motorSpeed == " << hz;
    }
    // Address fields in the order the sensor takes them: own address, target, mask.
    static const struct {
      const char* key;
      std::size_t offset;
    } addresses[] = {{"new_host", 10}, {"target", 14}, {"mask", 36}};
    for (const auto& a : addresses) {
      it = cfg.find(a.key);
      if (it == cfg.end()) continue;
      const std::string v = boost::get<std::string>(it->second);
      unsigned short f[4];
      const std::string refusal =
          vista_config::addressRefusal(a.key, v, isValidIp(v), client_->getParams().host, f);
      if (!refusal.empty()) return refuse(refusal);
      for (int i = 0; i < 4; ++i) sendBuffer_[a.offset + i] = static_cast<char>(f[i] & 0xFF);
      LOG_DEBUG(logger_) << "setting " << a.key << " == " << v;
      restartCountdown_ = 1;
    }
    cfg.clear();
    writeTarget_ = lockedSender_;
    client_->startWriteData(*this);
  } catch (const boost::bad_get& e) {
    logger_.error() << "Cannot write configuration due to " << e.what();
    cfg.clear();
  } catch (...) {
    logger_.error() << "Cannot write configuration due to unknown exception";
    cfg.clear();
  }
}

void IO_Context_DeviceInfo::writeConfirmation(bool ok, const std::string& message) {
  std::lock_guard<std::mutex> lock(client_->configMutex_);
  if (!client_->configCallback_) return;
  auto cb = std::move(client_->configCallback_);
  client_->configCallback_ = nullptr;
  cb(ok, std::string(message));
  if (ok) readProperties();
}

void IO_Context_DeviceInfo::readProperties() {
  const auto& b = receiveBuffer_;
  if (b.size() < kDeviceInfoPacketSize) return;
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned char>(b[18]),
                static_cast<unsigned char>(b[19]), static_cast<unsigned char>(b[20]), static_cast<unsigned char>(b[21]),
                static_cast<unsigned char>(b[22]), static_cast<unsigned char>(b[23]));
  LOG_DEBUG(logger_) << "MAC == " << mac;
  client_->setProperty("mac", mac);
  const std::string own = dotted(b, 10), target = dotted(b, 14), mask = dotted(b, 36);
  LOG_DEBUG(logger_) << "Own host == " << own;
  client_->setProperty("own_host_ip", own);
  LOG_DEBUG(logger_) << "Target host == " << target;
  client_->setProperty("target", target);
  LOG_DEBUG(logger_) << "IP mask == " << mask;
  client_->setProperty("mask", mask);
  // Listening to broadcasts (a search): the address this answer came from, the only one to probe.
  if (client_->getParams().host == kBroadcastHost) {
    client_->setProperty(Discovery::SENDER_ADDRESS_PROPERTY, endpoint_.address().to_string());
  }
  readFrameRate();
  client_->getDeviceInfoInternal()->publishProperties();
  if (client_->propertiesCallback_) client_->propertiesCallback_(client_->copyProperties());
}

void IO_Context_DeviceInfo::readFrameRate() {
  const double rate = getFrameRate();
  try {
    const auto r = static_cast<std::uint32_t>(rate);
    if (r == lastFrameRate_) return;
    lastFrameRate_ = r;
    LOG_DEBUG(logger_) << "Frame rate == " << r;
    client_->setProperty("frame_rate", std::to_string(r));
  } catch (...) {
    logger_.error() << "Frame rate cannot be parsed to string " << rate;
  }
}

double IO_Context_DeviceInfo::getFrameRate() const {
  if (receiveBuffer_.size() < 10) return 0.0;
  return be16(receiveBuffer_, 8) / 60.0;
}

double IO_Context_DeviceInfo::getTemperature() const {
  if (receiveBuffer_.size() < 82) return 0.0;
  return be16(receiveBuffer_, 80) * 0.061035 - 50.0;
}

bool IO_Context_DeviceInfo::getCoverDirtAlarm() const { return receiveBuffer_.size() > 97 && receiveBuffer_[97] != 0; }

int IO_Context_DeviceInfo::getConnectionStatus() const { return client_->accepted() ? 0 : 1; }

int IO_Context_DeviceInfo::getErrorCode() const {
  int code = 0;
  const double rate = getFrameRate();
  if (std::abs(rate - 5) > 0.1 && std::abs(rate - 10) > 0.1 && std::abs(rate - 20) > 0.1) code |= 0x08;
  const double t = getTemperature();
  if (t > 85 || t < -20) code |= 0x10;
  if (getCoverDirtAlarm()) code |= 0x40;
  return code;
}

std::string IO_Context_DeviceInfo::getSensorName() const { return client_->getParams().name; }
std::string IO_Context_DeviceInfo::getSensorIp() const { return client_->getParams().host; }
std::string IO_Context_DeviceInfo::getSensorHost() const { return client_->getParams().host; }

std::string IO_Context_DeviceInfo::getSensorMac() const {
  const std::string mac = client_->property("mac");
  return mac.empty() ? "UNKNOWN" : mac;
}

std::string IO_Context_DeviceInfo::getModel() const {
  if (!client_->hasDeviceInfo()) return "UNKNOWN";
  return client_->getDeviceInfoInternal()->property("model");
}

SensorState IO_Context_DeviceInfo::buildSensorState() {
  SensorState s;
  s.name = getSensorName();
  s.host = getSensorHost();
  s.address = getSensorIp();
  s.mac = getSensorMac();
  s.model = getModel();
  s.errorCode = getErrorCode();
  s.connectionStatus = getConnectionStatus();
  s.temperature = getTemperature();
  s.frameRate = getFrameRate();
  return s;
}

// ---------------------------------------------------------------- client

UdpVistaLidarClient::UdpVistaLidarClient(const IO_Sensor_Client_Params& params)
    : IO_Client(params), connectTimer_(ioContext_), dataTimer_(ioContext_) {
  setLogger(LoggingManager::getInstance().getLogger("UDP Vista Lidar Driver"));
  deviceInfo_ = std::make_shared<DeviceInfoDriver>(params_.host);
  deviceInfo_->properties()["driver"] = "UDP_VISTA";
  deviceInfo_->properties()["group_ip"];
}

UdpVistaLidarClient::~UdpVistaLidarClient() {
  stop();
  ioContext_.restart();
  if (deliveryThread_ && deliveryThread_->joinable()) deliveryThread_->join();
}

IO_Client::PropertyMap& UdpVistaLidarClient::properties() { return deviceInfo_->properties(); }
IO_Client::PropertyMap UdpVistaLidarClient::copyProperties() { return deviceInfo_->copyProperties(); }
std::string UdpVistaLidarClient::property(const std::string& key) { return deviceInfo_->property(key); }
void UdpVistaLidarClient::setProperty(const std::string& key, const std::string& value) {
  deviceInfo_->setProperty(key, value);
}

flux::Connection UdpVistaLidarClient::connectSensorHealthUpdate(const std::function<void(SensorState)>& callback) {
  return healthSignal_.connect(callback);
}

void UdpVistaLidarClient::setDeviceUser(const std::string&) { logger_.warn() << "setDeviceUser call not implemented!"; }
void UdpVistaLidarClient::setDevicePwd(const std::string&) { logger_.warn() << "setDevicePwd call not implemented!"; }

void UdpVistaLidarClient::sendHealthInfoOut(SensorState state) { healthSignal_(state); }

void UdpVistaLidarClient::storeError(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (!error_) error_ = e;
}

void UdpVistaLidarClient::run() {
  LOG_DEBUG(logger_) << "Vista_Udp_Lidar::run() called";
  stopped_ = false;
  statistics_.reset();
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = nullptr;
  }
  try {
    deliveryThread_ = std::make_unique<std::thread>([this] { signalPackets(); });
    connectTimer_.expires_from_now(boost::posix_time::milliseconds(params_.timeoutMs));
    connectTimer_.async_wait([this](const boost::system::error_code& e) { checkDeadline(e); });
    if (params_.host != kBroadcastHost) {
      const std::string group = property("group_ip");
      dataContext_ = std::make_unique<IO_Context_PointData>(this, ioContext_);
      // Each context receives from its open() on: what comes is handled once the I/O service runs.
      dataContext_->open(params_.host, kPointDataPort, group);
      deviceInfoContext_ = std::make_unique<IO_Context_DeviceInfo>(this, ioContext_);
      deviceInfoContext_->open(params_.host, kDeviceInfoPort, group);
    } else {
      deviceInfoContext_ = std::make_unique<IO_Context_DeviceInfo>(this, ioContext_);
      deviceInfoContext_->open(params_.host, static_cast<int>(params_.port), std::string());
    }
    if (startCallback_ && !startCallback_(ioContext_)) throw std::runtime_error("Cannot start UDP networking session");
    // Datagrams come as posted handlers, so the service would run out of work between them: it runs until
    // stop().
    const auto work = asio::make_work_guard(ioContext_);
    boost::system::error_code ec;
    ioContext_.run(ec);
    if (ec) throw boost::system::system_error(ec);
  } catch (const SocketConnectError& e) {
    // Listening for discovery answers, the deadline is the end of the listening window, not a lost sensor.
    if (params_.host != kBroadcastHost) logger_.warn() << e.what();
    storeError(std::current_exception());
  } catch (const std::exception& e) {
    logger_.warn() << e.what();
    storeError(std::current_exception());
  } catch (...) {
    logger_.warn() << "Unknown exception";
    storeError(std::current_exception());
  }
  stop();
  if (deliveryThread_ && deliveryThread_->joinable()) deliveryThread_->join();
  deliveryThread_.reset();
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
    packets_.clear();
  }
  // The ports are given up at once: a stopped client that is still held (the configuration plug-in keeps the
  // client it was given) would otherwise share them with the sensor's next client.
  if (dataContext_) dataContext_->close();
  if (deviceInfoContext_) deviceInfoContext_->close();
  LOG_DEBUG(logger_) << "Vista_Udp_Lidar::run() exited";
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    e = error_;
  }
  if (e) std::rethrow_exception(e);
}

void UdpVistaLidarClient::stop() {
  if (stopped_.exchange(true)) return;
  auto cancelAll = [this] {
    boost::system::error_code ec;
    connectTimer_.cancel(ec);
    dataTimer_.cancel(ec);
    if (deviceInfoContext_) deviceInfoContext_->cancel();
    if (dataContext_) dataContext_->cancel();
  };
  // Sockets and timers belong to the I/O thread; from elsewhere the cancellation is handed to it.
  if (ioContext_.get_executor().running_in_this_thread())
    cancelAll();
  else
    asio::post(ioContext_, cancelAll);
  ioContext_.stop();
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
  }
  packetsReady_.notify_all();
}

void UdpVistaLidarClient::producePacket(std::vector<char> packet) {
  if (statistics_.packetsReceived == 0) {
    boost::system::error_code ec;
    connectTimer_.cancel(ec);
    dataTimer_.expires_from_now(boost::posix_time::seconds(1));
    dataTimer_.async_wait([this](const boost::system::error_code& e) { checkDataTimeout(e); });
  }
  SensorClient::ResultType shared = std::make_shared<const std::vector<char>>(std::move(packet));
  arrivalSignal_(shared);
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
    packets_.push_back(std::move(shared));
    ++statistics_.packetsReceived;
    ++packetsSinceCheck_;
    if (packets_.size() > statistics_.maxQueueLength) statistics_.maxQueueLength = packets_.size();
    while (packets_.size() > static_cast<std::size_t>(std::max<std::int64_t>(0, params_.maxQueueSize))) {
      packets_.pop_front();
      ++statistics_.packetsDropped;
    }
  }
  packetsReady_.notify_one();
}

flux::Connection UdpVistaLidarClient::connectPacketArrivals(
    const std::function<void(const SensorClient::ResultType&)>& callback) {
  return arrivalSignal_.connect(callback);
}

void UdpVistaLidarClient::signalPackets() {
  try {
    for (;;) {
      std::shared_ptr<const std::vector<char>> packet;
      {
        std::unique_lock<std::mutex> lock(packetsMutex_);
        packetsReady_.wait(lock, [this] { return !packets_.empty() || stopped_; });
        if (stopped_) return;
        packet = std::move(packets_.front());
        packets_.pop_front();
      }
      outputSignal(packet);
    }
  } catch (...) {
    storeError(std::current_exception());
    stop();
  }
}

void UdpVistaLidarClient::checkDeadline(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  std::string place = params_.host;
  const std::string group = property("group_ip");
  if (!group.empty()) place = "group_ip:" + group;
  std::ostringstream secs;
  secs << params_.timeoutMs / 1000.0;
  throw SocketConnectError("Connection (" + params_.name + ":" + place + ") timed out after receiving no data for " +
                           secs.str() + " seconds");
}

void UdpVistaLidarClient::checkDataTimeout(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  if (packetsSinceCheck_ != 0) {
    packetsSinceCheck_ = 0;
    dataTimer_.expires_from_now(boost::posix_time::seconds(1));
    dataTimer_.async_wait([this](const boost::system::error_code& e) { checkDataTimeout(e); });
    return;
  }
  logger_.warn() << "Connection (" << params_.name << ":" << params_.host << ") timed out. No data received for more than "
                 << 1000 << " milliseconds.";
  timeoutSignal_();
}

void UdpVistaLidarClient::handleQueued(IO_Context& context) {
  if (stopped_) return;
  Arrivals arrivals = context.takeArrivals();
  for (const auto& [error, times] : arrivals.undelivered) reportUndelivered(error, times);
  if (arrivals.error) readFailed(arrivals.error);
  for (auto& datagram : arrivals.datagrams) {
    if (stopped_) return;
    if (!context.receive(std::move(datagram))) {
      stop();
      return;
    }
  }
}

// An ICMP error names a datagram to the sensor: a write to a port it does not serve, or a message anyone on the
// network can forge. Either way the stream goes on; it is told, at most once a second.
void UdpVistaLidarClient::reportUndelivered(int error, std::uint64_t times) {
  const std::string reason =
      error == ECONNREFUSED
          ? "The sensor " + params_.host + " refused a datagram sent to it (port unreachable)"
          : "A datagram to the sensor " + params_.host + " was not delivered: " +
                boost::system::error_code(error, boost::system::system_category()).message();
  undelivered_.count(logger_, reason, times);
}

void UdpVistaLidarClient::readFailed(const boost::system::error_code& error) {
  logger_.error() << "Error reading socket: " << error.message();
  throw SocketReadError(error.message());
}

void UdpVistaLidarClient::startWriteData(IO_Context& context) {
  if (!context.writeTarget()) return;
  // One datagram, sent at once from the stream's port; its outcome is handled as a completion on this thread.
  const auto error = context.sendTo(context.sendBuffer(), *context.writeTarget());
  const std::size_t bytes = error ? 0 : context.sendBuffer().size();
  asio::post(ioContext_, [this, &context, error, bytes] { handleWrite(context, error, bytes); });
}

void UdpVistaLidarClient::handleWrite(IO_Context& context, const boost::system::error_code& error, std::size_t) {
  if (error == asio::error::operation_aborted || stopped_) return;
  if (error) {
    logger_.error() << "Error writing to socket: " << error.message();
    context.writeConfirmation(false, "Unable to write to socket");
    return;
  }
  context.writeConfirmation(true, "Write success");
}

bool UdpVistaLidarClient::configureSensor(const ConfigMap& config, ConfigCallback callback, bool convertValues) {
  std::lock_guard<std::mutex> lock(configMutex_);
  if (configCallback_ && callback) callback(false, "Async usage prevented due to previous configuration scheduled");
  ConfigMap stored;
  if (convertValues) {
    for (const auto& kv : config) {
      const std::string& text = boost::get<std::string>(kv.second);
      if (kv.first == "motorSpeed")
        stored[kv.first] = std::stoi(text);
      else if (kv.first == "new_host" || kv.first == "target" || kv.first == "mask")
        stored[kv.first] = text;
    }
    if (stored.size() < config.size()) {
      if (callback) callback(false, "Cannot process parameters");
      return false;
    }
  } else {
    stored = config;
  }
  pendingConfiguration_ = std::move(stored);
  configCallback_ = callback;
  return true;
}

// ---------------------------------------------------------------- plug-in

std::shared_ptr<IO_Client> UdpVistaLidarPlugin::createSensorClient(const IO_Sensor_Client_Params& params) {
  return std::make_shared<UdpVistaLidarClient>(params);
}

std::shared_ptr<Parser> UdpVistaLidarPlugin::createSensorParser(const IO_Sensor_Client_Params& params) {
  return std::make_shared<UdpVistaPacketParser>(params, nullptr);
}

std::shared_ptr<Discovery> UdpVistaLidarPlugin::createSensorDiscovery(std::chrono::milliseconds timeout,
                                                                      std::map<std::string, std::string> properties) {
  return std::make_shared<UdpVistaLidarDiscovery>(timeout, properties);
}

}  // namespace client
}  // namespace solvane
