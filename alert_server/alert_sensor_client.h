#pragma once
// Keeps one TCP sensor stream alive for an alert server and hands its packets on.
//
//   AlertSensorClient sensor;
//   sensor.outputSignal.connect([](std::shared_ptr<const std::vector<char>> packet) { ... });
//   sensor.start("127.0.0.5", "4141");   // returns at once; connects on its own thread
//   sensor.stop();                        // returns once the stream and its threads have ended
//
// Threads: the reconnect thread runs the TCP client (connect, read, and the raw-bytes signal); the client's
// delivery thread delivers the packet signal, in the order the sensor sent the packets (at most 100 waiting,
// the oldest dropped). After every error the thread writes "Exception caught: <reason>" to standard error and
// tries again one second later, until stop(); stop() cuts the pause short and also ends a client that is
// just starting. A stream that falls silent without closing is such an error ("Data timeout.  Connection to
// sensor lost", once the client's data watchdog fires). start() and stop() must not be called from a
// subscriber.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flux/signal.h"

namespace solvane {
namespace client {
template <class Header>
class TCPClient;
struct PacketHeader;
}  // namespace client

namespace vigil {

class AlertSensorClient : public flux::Producer<std::shared_ptr<const std::vector<char>>> {
 public:
  AlertSensorClient();
  ~AlertSensorClient() override;

  // Streams from host:port; a running stream to the same address goes on, one to another address is stopped
  // first.
  void start(const std::string& host, const std::string& port);
  // Harmless when nothing runs.
  void stop();

  // Each packet's bytes after its 20-byte header, on the reconnect thread.
  flux::Connection connectToRawBytes(const std::function<void(std::vector<char>)>& callback);

  // Streams started since construction (for inspection).
  std::size_t clientsCreated() const;

 private:
  friend class AlertSensorClientTest;
  using Client = client::TCPClient<client::PacketHeader>;

  void reconnectLoop(std::shared_ptr<Client> client);

  std::string host_;
  std::string port_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::thread> thread_;
  bool running_ = false;      // guarded by mutex_
  bool threadEnded_ = true;   // guarded by mutex_
  std::size_t created_ = 0;   // guarded by mutex_
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  flux::Signal<std::vector<char>> rawBytes_;
  // Runs on the reconnect thread between its flag test and the client's run() (tests widen that gap).
  std::function<void()> beforeRun_;
  std::chrono::milliseconds retryPause_{1000};  // guarded by mutex_; tests lengthen it
};

}  // namespace vigil
}  // namespace solvane
