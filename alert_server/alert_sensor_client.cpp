#include "alert_server/alert_sensor_client.h"

#include <chrono>
#include <iostream>

#include "alert_server/alert_messages.h"
#include "components/sensor/tcp_client.h"
#include "platform/client/packet_header.h"

namespace solvane {
namespace vigil {

namespace {
constexpr std::size_t kMaxQueuedPackets = 100;
constexpr std::int64_t kConnectTimeoutMs = 60000;
// How often stop() repeats the client's stop while the client's run() may not have begun.
constexpr std::chrono::milliseconds kStopRepeat{20};
}  // namespace

AlertSensorClient::AlertSensorClient() = default;

AlertSensorClient::~AlertSensorClient() {
  stop();
  rawBytes_.disconnectAll();
}

void AlertSensorClient::start(const std::string& host, const std::string& port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_ && running_ && host == host_ && port == port_) return;
    host_ = host;
    port_ = port;
  }
  stop();
  auto client = std::make_shared<Client>(host, port, kMaxQueuedPackets, kConnectTimeoutMs);
  client->outputSignal.connect([this](std::shared_ptr<const std::vector<char>> packet) { outputSignal(packet); });
  client->connectToRawBytes([this](std::vector<char> bytes) { rawBytes_(std::move(bytes)); });
  // A sensor that falls silent without closing is lost like one that closes: the throw ends the client's run
  // (on its I/O thread, where the watchdog fires), and the stream is tried again after the pause.
  client->connectToTimeout([] { throw client::SocketReadError("Data timeout.  Connection to sensor lost"); });
  std::lock_guard<std::mutex> lock(mutex_);
  client_ = client;
  running_ = true;
  threadEnded_ = false;
  ++created_;
  thread_ = std::make_shared<std::thread>(&AlertSensorClient::reconnectLoop, this, client);
}

void AlertSensorClient::stop() {
  std::shared_ptr<Client> client;
  std::shared_ptr<std::thread> thread;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = false;
    client = client_;
    thread = thread_;
    cond_.notify_all();
    // A client stopped before its run() has begun would run on: repeat the stop until the thread is out.
    while (client && !threadEnded_) {
      lock.unlock();
      client->stop();
      lock.lock();
      cond_.wait_for(lock, kStopRepeat, [this] { return threadEnded_; });
    }
  }
  if (thread && thread->joinable()) thread->join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ == client) {
    client_.reset();
    thread_.reset();
  }
}

flux::Connection AlertSensorClient::connectToRawBytes(const std::function<void(std::vector<char>)>& callback) {
  return rawBytes_.connect(callback);
}

std::size_t AlertSensorClient::clientsCreated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

void AlertSensorClient::reconnectLoop(std::shared_ptr<Client> client) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) break;
    }
    if (beforeRun_) beforeRun_();
    std::string failure;
    try {
      client->run();
      continue;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    std::cerr << "Exception caught: " << printable(failure) << std::endl;
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, retryPause_, [this] { return !running_; });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  threadEnded_ = true;
  cond_.notify_all();
}

}  // namespace vigil
}  // namespace solvane
