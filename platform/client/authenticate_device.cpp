/*
 * Logs in to a sensor over TLS as a chain of asynchronous steps, each started once the one before
 * succeeds: connect, handshake, pin check, login write, reply read, verdict. A shared Session
 * holds the stream, buffers and credentials; the handlers keep it alive, so it can outlive the
 * AuthenticateDevice that made it. Failures and the final verdict go through finish(), which emits
 * the result signal at most once. Subscribers must connect before asyncConnect(), since an empty
 * endpoint list is reported synchronously. connectAndLogin() drives the same chain by running the
 * I/O context itself.
 */
#include "platform/client/authenticate_device.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/client/client_exceptions.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace solvane {
namespace client {

namespace {
constexpr char kMagic[4] = {'S', 'V', 'L', '1'};
constexpr std::size_t kReplyHeader = 7;       // magic, status, reason length
// The two-byte length field could announce up to 65535 bytes; readReply() refuses anything above
// this limit before it allocates.
constexpr std::size_t kMaxReasonLength = 1024;

// Function-local statics are built on first use, so the default store also works when called
// during static initialisation elsewhere.
std::mutex& defaultStoreMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CertificatePinStore>& defaultStore() {
  static std::shared_ptr<CertificatePinStore> store = std::make_shared<InMemoryPinStore>();
  return store;
}

// OPENSSL_cleanse is used because the compiler may drop a plain overwrite of memory that is not
// read again. It must come before clear(), which only resets the size and leaves the bytes in the
// buffer.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}
void wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}
}  // namespace

CertificatePinStore::~CertificatePinStore() = default;

std::optional<std::string> InMemoryPinStore::pinnedFingerprint(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pins_.find(host);
  if (it == pins_.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller's value is unaffected by a later
  // pinFingerprint() or forget().
  return it->second;
}

void InMemoryPinStore::pinFingerprint(const std::string& host, const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  pins_[host] = fingerprint;
}

void InMemoryPinStore::forget(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  pins_.erase(host);
}

asio::ssl::context makeSensorTlsContext() {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                  asio::ssl::context::no_tlsv1_1);
  // The handshake accepts whatever certificate the peer shows, so checkPin() has to run before any
  // login bytes are written.
  ctx.set_verify_mode(asio::ssl::verify_none);
  return ctx;
}

struct AuthenticateDevice::Session : std::enable_shared_from_this<AuthenticateDevice::Session> {
  std::shared_ptr<TlsStream> stream;
  Endpoint endpoint;
  std::string user, password;
  std::shared_ptr<CertificatePinStore> store;
  std::shared_ptr<ResultSignal> signal;
  Logger logger;
  // Set by the AuthenticateDevice destructor. Handlers still pending then run, see the flag and
  // return without reporting.
  std::atomic<bool> cancelled{false};
  bool done = false;
  std::string host, fingerprint;
  // The name the pin is kept under: the host as the caller named it (its credentials are stored under that
  // name, and forgetting them forgets the pin), else the address connected to.
  std::string pinName;
  // True when the store already held this fingerprint; when false, complete() pins it after an
  // accepted login.
  bool pinned = false;
  // The buffers are members because asio refers to their memory until the operation completes;
  // locals would be gone by then.
  std::vector<unsigned char> request;
  unsigned char reply[kReplyHeader];
  std::string reason;

  // Single exit of the exchange: the first call wins and later ones do nothing. Secrets are wiped
  // before the signal is emitted, so they are gone whatever the subscribers do.
  void finish(bool ok, const std::string& why) {
    if (done) return;
    done = true;
    wipe(password);
    wipe(request);
    if (!ok) logger.debug() << "Secure login to " << host << " failed: " << why;
    if (!cancelled) (*signal)(ok, why);
  }

  void start(std::vector<Endpoint> endpoints) {
    auto self = shared_from_this();
    if (endpoints.empty()) return finish(false, "Connection failed: no address to connect to");
    asio::async_connect(stream->lowest_layer(), endpoints, [self](const error_code& ec, const Endpoint& ep) {
      if (self->cancelled) return;
      if (ec) return self->finish(false, "Connection failed: " + ec.message());
      // ep is the endpoint that accepted the connection, which may be a later one in the list than
      // the endpoint given to the constructor.
      self->host = ep.address().to_string();
      self->handshake();
    });
  }

  void handshake() {
    auto self = shared_from_this();
    stream->async_handshake(asio::ssl::stream_base::client, [self](const error_code& ec) {
      if (self->cancelled) return;
      if (ec) return self->finish(false, "TLS handshake failed: " + ec.message());
      self->checkPin();
    });
  }

  // Compares fingerprints as plain text, so a store must return exactly the format
  // peerFingerprint() produces. A host without a pin goes on to the login with pinned false; a
  // null store means nothing is compared or saved.
  void checkPin() {
    fingerprint = peerFingerprint(*stream);
    if (fingerprint.empty()) return finish(false, "Sensor presented no certificate; credentials not sent");
    if (pinName.empty()) pinName = host;
    auto known = store ? store->pinnedFingerprint(pinName) : std::nullopt;
    if (known && *known != fingerprint) {
      logger.error() << "Certificate of " << pinName << " (" << host << ") changed: " << fingerprint
                     << " instead of pinned " << *known;
      return finish(false, "Sensor certificate changed (fingerprint " + fingerprint + " differs from the pinned " +
                               *known + "); credentials not sent");
    }
    pinned = known.has_value();
    sendLogin();
  }

  void sendLogin() {
    // Each length travels in one byte, so 256 would be sent as 0 and shift the fields after it.
    // Within the limit, user "admin" and an 8-character password give 4 + 1 + 5 + 1 + 8 = 19
    // bytes.
    if (user.size() > kMaxCredentialLength || password.size() > kMaxCredentialLength)
      return finish(false, "User name or password too long");
    request.assign(kMagic, kMagic + 4);
    request.push_back(static_cast<unsigned char>(user.size()));
    request.insert(request.end(), user.begin(), user.end());
    request.push_back(static_cast<unsigned char>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    wipe(password);
    auto self = shared_from_this();
    asio::async_write(*stream, asio::buffer(request), [self](const error_code& ec, std::size_t) {
      wipe(self->request);
      if (self->cancelled) return;
      if (ec) return self->finish(false, "Login exchange failed: " + ec.message());
      self->readReply();
    });
  }

  void readReply() {
    auto self = shared_from_this();
    // Completes only when all 7 header bytes have arrived; a connection closed earlier arrives
    // here as an error.
    asio::async_read(*stream, asio::buffer(reply), [self](const error_code& ec, std::size_t) {
      if (self->cancelled) return;
      if (ec) return self->finish(false, "Login exchange failed: " + ec.message());
      if (std::memcmp(self->reply, kMagic, 4) != 0) return self->finish(false, "Malformed login reply");
      // Big-endian length: bytes 0x01 0x2C give 300. The cast widens the high byte before the
      // shift.
      const std::size_t length = std::size_t(self->reply[5]) << 8 | self->reply[6];
      if (length > kMaxReasonLength) return self->finish(false, "Malformed login reply");
      self->reason.assign(length, '\0');
      // Without a reason text there is nothing more to read, and &reason[0] would point at no
      // payload, so the verdict is taken at once.
      if (length == 0) return self->complete();
      asio::async_read(*self->stream, asio::buffer(&self->reason[0], length), [self](const error_code& ec2, std::size_t) {
        if (self->cancelled) return;
        if (ec2) return self->finish(false, "Login exchange failed: " + ec2.message());
        self->complete();
      });
    });
  }

  void complete() {
    if (reply[4] != 0) {
      std::string text;
      for (char c : reason) text += (c >= 0x20 && c < 0x7F) ? c : '?';  // shown to people: printable only
      return finish(false, "Login refused: " + (text.empty() ? std::string("no reason given") : text));
    }
    // Pinning waits for status 0, so a refused login leaves the store unchanged. An existing pin
    // is not written again.
    if (!pinned && store) {
      store->pinFingerprint(pinName, fingerprint);
      logger.info() << "Pinned certificate of " << pinName << ": " << fingerprint;
    }
    finish(true, std::string());
  }
};

AuthenticateDevice::AuthenticateDevice(std::shared_ptr<TlsStream> stream, const Endpoint& endpoint,
                                       const std::string& user, const std::string& password)
    : LoggedComponent("AuthenticateDevice"),
      session_(std::make_shared<Session>()),
      signal_(std::make_shared<ResultSignal>()) {
  session_->stream = std::move(stream);
  session_->endpoint = endpoint;
  session_->user = user;
  session_->password = password;
  session_->store = defaultPinStore();
  session_->signal = signal_;
  session_->logger = logger_;
  session_->host = endpoint.address().to_string();
}

// Silences the session but does not close the stream; pending operations end by themselves and the
// last handler releases the session.
AuthenticateDevice::~AuthenticateDevice() {
  session_->cancelled = true;
  wipe(session_->password);
}

void AuthenticateDevice::asyncConnect(const asio::ip::tcp::resolver::results_type& endpoints) {
  // Must be set before start(), because checkPin() falls back to the connected address when the
  // name is empty.
  if (!endpoints.empty()) session_->pinName = endpoints.begin()->host_name();
  std::vector<Endpoint> list;
  for (const auto& e : endpoints) list.push_back(e.endpoint());
  asyncConnect(list);
}

void AuthenticateDevice::asyncConnect(const std::vector<Endpoint>& endpoints) { session_->start(endpoints); }

flux::Connection AuthenticateDevice::connect(const std::function<void(bool, const std::string&)>& callback) {
  return signal_->connect(callback);
}

// Call before asyncConnect(): checkPin() and complete() read the store while the exchange runs.
// Passing null turns pinning off for this authenticator instead of choosing the default store.
void AuthenticateDevice::setPinStore(std::shared_ptr<CertificatePinStore> store) { session_->store = std::move(store); }

void AuthenticateDevice::setDefaultPinStore(std::shared_ptr<CertificatePinStore> store) {
  std::lock_guard<std::mutex> lock(defaultStoreMutex());
  // Null installs a new, empty in-memory store. Authenticators already constructed keep the store
  // they picked up then.
  defaultStore() = store ? std::move(store) : std::make_shared<InMemoryPinStore>();
}

std::shared_ptr<CertificatePinStore> AuthenticateDevice::defaultPinStore() {
  std::lock_guard<std::mutex> lock(defaultStoreMutex());
  return defaultStore();
}

std::string AuthenticateDevice::peerFingerprint(TlsStream& stream) {
  // The get1 form returns an owned reference, hence the X509_free below on both the success and
  // the failure path.
  X509* cert = SSL_get1_peer_certificate(stream.native_handle());
  if (!cert) return std::string();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = X509_digest(cert, EVP_sha256(), md, &len) == 1;
  X509_free(cert);
  if (!ok) return std::string();
  std::string out;
  char hex[4];
  for (unsigned i = 0; i < len; ++i) {
    // The colon goes before each pair but the first; ":AB" plus the terminator fills hex exactly.
    // A 32-byte digest gives 64 digits and 31 colons, 95 characters. Stored pins use this text, so
    // changing the format would make them all mismatch.
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
    out += hex;
  }
  return out;
}

void AuthenticateDevice::connectAndLogin(std::shared_ptr<TlsStream> stream, const std::vector<Endpoint>& endpoints,
                                         const std::string& user, const std::string& password,
                                         std::shared_ptr<CertificatePinStore> store) {
  auto& io = static_cast<asio::io_context&>(stream->get_executor().context());
  AuthenticateDevice auth(stream, endpoints.empty() ? Endpoint() : endpoints.front(), user, password);
  if (store) auth.setPinStore(std::move(store));
  bool finished = false, ok = false;
  std::string reason;
  // The callback writes to locals by reference, which holds because auth is destroyed before this
  // function returns and the session then stops reporting.
  auth.connect([&](bool success, const std::string& why) {
    finished = true;
    ok = success;
    reason = why;
  });
  auth.asyncConnect(endpoints);
  // A context that ran out of work or was stopped earlier makes run_one() return 0 at once until
  // it is restarted.
  io.restart();
  // Runs one handler at a time and stops as soon as the result is in, leaving other work on the
  // context queued. A return of 0 means no work is left or the context was stopped.
  while (!finished && io.run_one() > 0) {
  }
  if (!finished) throw ExceptionAuthenticationFailed("Secure connection failed: I/O stopped");
  if (!ok) throw ExceptionAuthenticationFailed("Secure connection failed: " + reason);
}

}  // namespace client
}  // namespace solvane
