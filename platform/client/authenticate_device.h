#pragma once
// Secure connection to a sensor: TCP connect, TLS handshake, certificate pin check, device login
// (exchange in PACKETS.md). One result (success, reason) is delivered on the result signal, on the
// thread that runs the stream's I/O context.
//
// Pinning: the SHA-256 fingerprint of the sensor's certificate is compared with the one pinned for the
// sensor before any credential is sent; a different certificate ends the attempt. A pin is kept under the host
// name the resolver results were asked for (so it goes with credentials stored under that name), or under the
// address when the endpoints come as a list. The first successful login pins the certificate. Pins live in a
// CertificatePinStore: the process-wide default (in memory unless replaced, e.g. by the credential vault) or one
// given to the authenticator.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace client {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

class CertificatePinStore {
 public:
  virtual ~CertificatePinStore();
  // Fingerprint pinned for the host (address text), if any.
  virtual std::optional<std::string> pinnedFingerprint(const std::string& host) = 0;
  virtual void pinFingerprint(const std::string& host, const std::string& fingerprint) = 0;
};

class InMemoryPinStore : public CertificatePinStore {
 public:
  std::optional<std::string> pinnedFingerprint(const std::string& host) override;
  void pinFingerprint(const std::string& host, const std::string& fingerprint) override;
  void forget(const std::string& host);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> pins_;
};

// A pin store made of two functions, e.g. the credential vault's getter and setter.
class CallbackPinStore : public CertificatePinStore {
 public:
  using Get = std::function<std::optional<std::string>(const std::string& host)>;
  using Set = std::function<void(const std::string& host, const std::string& fingerprint)>;
  CallbackPinStore(Get get, Set set) : get_(std::move(get)), set_(std::move(set)) {}
  std::optional<std::string> pinnedFingerprint(const std::string& host) override {
    return get_ ? get_(host) : std::nullopt;
  }
  void pinFingerprint(const std::string& host, const std::string& fingerprint) override {
    if (set_) set_(host, fingerprint);
  }

 private:
  Get get_;
  Set set_;
};

// A TLS client context for sensors: highest version both sides offer (1.2 or later), no compression,
// no chain verification (the certificate is pinned instead).
boost::asio::ssl::context makeSensorTlsContext();

class AuthenticateDevice : public LoggedComponent {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;
  using ResultSignal = flux::Signal<bool, const std::string&>;
  // Longest user name and password the login carries.
  static constexpr std::size_t kMaxCredentialLength = 255;

  AuthenticateDevice(std::shared_ptr<TlsStream> stream, const Endpoint& endpoint, const std::string& user,
                     const std::string& password);
  ~AuthenticateDevice() override;

  // Starts the exchange, trying the endpoints in order for the TCP connect.
  void asyncConnect(const boost::asio::ip::tcp::resolver::results_type& endpoints);
  void asyncConnect(const std::vector<Endpoint>& endpoints);

  flux::Connection connect(const std::function<void(bool, const std::string&)>& callback);
  ResultSignal& resultSignal() { return *signal_; }

  void setPinStore(std::shared_ptr<CertificatePinStore> store);
  static void setDefaultPinStore(std::shared_ptr<CertificatePinStore> store);
  static std::shared_ptr<CertificatePinStore> defaultPinStore();

  // SHA-256 of the peer certificate's DER form, as upper-case hex pairs joined by ':'; empty when none.
  static std::string peerFingerprint(TlsStream& stream);

  // Blocking form for tools and tests: runs the exchange on the stream's I/O context and throws
  // ExceptionAuthenticationFailed with the reason when it fails.
  static void connectAndLogin(std::shared_ptr<TlsStream> stream, const std::vector<Endpoint>& endpoints,
                              const std::string& user, const std::string& password,
                              std::shared_ptr<CertificatePinStore> store = nullptr);

 private:
  struct Session;
  std::shared_ptr<Session> session_;
  std::shared_ptr<ResultSignal> signal_;
};

}  // namespace client
}  // namespace solvane
