/*
 * Fetches one page by HTTP/1.1 over a QTcpSocket, parsing it as it arrives and holding its body to
 * a size cap. Socket signals or takeWhatArrived() lead to readAvailable(), which moves bytes into
 * in_, and parse() walks them through the states from head to body or chunks. Every end goes
 * through abort(), which sets State::Done and silences the socket; succeed() and fail() then emit
 * their one signal, while a plain abort() emits none. Handlers run inside these calls, and
 * takeWhatArrived() reads state_ afterwards, so a handler must not delete the object on the spot.
 */
#include "components/sensor/device_page_fetch.h"

#include <algorithm>

#include <QTcpSocket>

namespace {

// A read from the socket at a time; the socket's own buffer holds a few of them.
constexpr qint64 kReadBlock = 16 * 1024;

bool isIdentity(const QByteArray& coding) {
  return coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0;
}

// A number of at most 15 digits in `base` (so it fits however it is used), or -1.
qint64 parseCount(const QByteArray& text, int base) {
  // Fifteen hex digits stay below 2^60, so neither base can overflow a qint64.
  if (text.isEmpty() || text.size() > 15) return -1;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, base);
  // toLongLong() alone would also take a sign, outer spaces or a "0x" prefix; "+5" gives -1 here.
  const bool digitsOnly = std::all_of(text.begin(), text.end(), [base](char c) {
    return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  });
  return ok && digitsOnly ? value : -1;
}

}  // namespace

DevicePageFetch::DevicePageFetch(const QString& host, quint16 port, const QString& path, qint64 cap, QObject* parent)
    : QObject(parent), host_(host), port_(port), path_(path), cap_(cap) {}

DevicePageFetch::~DevicePageFetch() { abort(); }

void DevicePageFetch::start() {
  socket_ = new QTcpSocket(this);
  // 64 KiB at most wait in the socket; beyond that the sender is held back until readAvailable()
  // takes some.
  socket_->setReadBufferSize(4 * kReadBlock);
  connect(socket_, &QTcpSocket::connected, this, [this] {
    state_ = State::Head;
    // An IPv6 address needs brackets to set its colons apart from the port's: "fe80::1" becomes
    // "[fe80::1]".
    const QString host = host_.contains(':') ? "[" + host_ + "]" : host_;
    const QByteArray request = "GET " + path_.toUtf8() + " HTTP/1.1\r\nHost: " + host.toUtf8() + ":" +
                               QByteArray::number(port_) +
                               "\r\nAccept: application/xml\r\n"
                               // Uncompressed, so that the cap counts the bytes that are parsed.
                               "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    socket_->write(request);
    requestSent_.start();
  });
  connect(socket_, &QTcpSocket::readyRead, this, &DevicePageFetch::readAvailable);
  connect(socket_, &QTcpSocket::disconnected, this, &DevicePageFetch::closed);
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::SocketTimeoutError) return;  // takeWhatArrived's look found nothing new
    // The peer closing may be the regular end of a body, so closed() decides instead of a plain
    // failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
      closed();
    else
      fail(socket_->errorString().toStdString(), false);
  });
  socket_->connectToHost(host_, port_);
}

void DevicePageFetch::abort() {
  // Done is set first and the signals are cut before the socket is aborted, or its disconnected
  // signal would come back into closed().
  state_ = State::Done;
  if (!socket_) return;
  socket_->disconnect(this);
  socket_->abort();
}

std::string DevicePageFetch::stage() const {
  const std::string got = std::to_string(body_.size());
  switch (state_) {
    case State::Connecting:
      return "no connection was made";
    case State::Head:
      // headBytes_ holds the lines already taken, in_ the unfinished one.
      return "the answer's head was incomplete after " + std::to_string(headBytes_ + in_.size()) + " bytes";
    case State::Body:
      if (framing_ == Framing::Length)
        return got + " of the " + std::to_string(length_) + " bytes announced came";
      return "the body was not ended after " + got + " bytes";
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
    case State::Trailer:
      return "the chunked body was not ended after " + got + " bytes";
    case State::Done:
      break;
  }
  return "it had ended";
}

void DevicePageFetch::readAvailable() {
  while (state_ != State::Done && socket_->bytesAvailable() > 0) {
    in_ += socket_->read(kReadBlock);
    if (!parse()) return;
  }
}

bool DevicePageFetch::takeWhatArrived() {
  if (!socket_ || state_ == State::Done) return false;
  // Moves what the system holds for the socket into its buffer; readyRead and disconnected are handled as they come.
  socket_->waitForReadyRead(0);
  if (state_ != State::Done) readAvailable();
  if (state_ != State::Done && socket_->state() == QAbstractSocket::UnconnectedState) closed();
  return state_ == State::Done;
}

qint64 DevicePageFetch::msSinceRequest() const { return requestSent_.isValid() ? requestSent_.elapsed() : -1; }

void DevicePageFetch::closed() {
  if (state_ == State::Done) return;
  // Bytes still in the socket may complete the page, so they are parsed before the close is
  // judged.
  readAvailable();
  if (state_ == State::Done) return;
  // Only a body with neither a length nor chunks ends with the connection; anywhere else the close
  // came too early.
  if (state_ == State::Body && framing_ == Framing::Close)
    succeed();
  else
    fail("closed the connection: " + stage(), false);
}

// Returns the bytes taken with the line end, or 0 while no full line is there: "ab\r\n" gives "ab"
// and 4. An empty line still gives 1 or 2, so it differs from no line.
int DevicePageFetch::takeLine(QByteArray& line) {
  const int end = in_.indexOf('\n');
  if (end < 0) return 0;
  line = in_.left(end);
  if (line.endsWith('\r')) line.chop(1);
  in_.remove(0, end + 1);
  return end + 1;
}

// Returns true when it needs more bytes and false when the fetch is over. A case that goes round
// again has taken bytes or changed state.
bool DevicePageFetch::parse() {
  QByteArray line;
  for (;;) {
    switch (state_) {
      case State::Connecting:
      case State::Done:
        return false;
      case State::Head:
      case State::Trailer: {
        const int taken = takeLine(line);
        const bool complete = taken > 0;
        headBytes_ += taken;
        // The unfinished line counts too, so a head without line ends cannot grow past the limit.
        // Trailer lines and interim answers draw on the same allowance.
        if (headBytes_ + (complete ? 0 : in_.size()) > kMaxHeadBytes) {
          fail("sends a head longer than " + std::to_string(kMaxHeadBytes) + " bytes", true);
          return false;
        }
        if (!complete) return true;
        if (state_ == State::Trailer) {
          if (line.isEmpty()) {
            succeed();
            return false;
          }
          break;
        }
        head_ += line + '\n';
        if (line.isEmpty() && !parseHead()) return false;
        break;
      }
      case State::Body: {
        if (in_.isEmpty()) return true;
        // With a known length, bytes past it are left in in_ and never reach the body.
        const qint64 take = framing_ == Framing::Length ? std::min<qint64>(in_.size(), length_ - body_.size())
                                                        : in_.size();
        if (!appendBody(in_.left(static_cast<int>(take)))) return false;
        in_.remove(0, static_cast<int>(take));
        if (framing_ == Framing::Length && body_.size() == length_) {
          succeed();
          return false;
        }
        break;
      }
      case State::ChunkSize: {
        if (!takeLine(line)) {
          // No line end yet: wait while the piece is short enough, otherwise give up.
          if (in_.size() <= kMaxLineBytes) return true;
          fail("sends a chunk-size line longer than " + std::to_string(kMaxLineBytes) + " bytes", true);
          return false;
        }
        // Anything after a semicolon is a chunk extension and is dropped: "1a;x=y" reads as 1a, 26
        // bytes.
        const int extension = line.indexOf(';');
        const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
        // The announced size is held against the room left under the cap before any of the chunk
        // is read. Unreadable digits give -1, pass this test and fail below.
        if (digits.size() > 15 || (!digits.isEmpty() && parseCount(digits, 16) > cap_ - body_.size())) {
          fail(tooLarge(), true);
          return false;
        }
        chunkLeft_ = parseCount(digits, 16);
        if (chunkLeft_ < 0) {
          fail("sends an unreadable chunk size", true);
          return false;
        }
        // A chunk of size 0 ends the body; trailer lines follow up to an empty one.
        state_ = chunkLeft_ == 0 ? State::Trailer : State::ChunkData;
        break;
      }
      case State::ChunkData: {
        if (in_.isEmpty()) return true;
        const int take = static_cast<int>(std::min<qint64>(in_.size(), chunkLeft_));
        if (!appendBody(in_.left(take))) return false;
        in_.remove(0, take);
        chunkLeft_ -= take;
        if (chunkLeft_ == 0) state_ = State::ChunkEnd;
        break;
      }
      case State::ChunkEnd:
        if (!takeLine(line)) {
          // Up to two bytes may be a line end still arriving. More without a newline cannot be
          // one, so they are taken as the line and refused below.
          if (in_.size() <= 2) return true;
          line = in_;
        }
        if (!line.isEmpty()) {
          fail("sends a chunk longer than it announced", true);
          return false;
        }
        state_ = State::ChunkSize;
        break;
    }
  }
}

bool DevicePageFetch::parseHead() {
  const QList<QByteArray> lines = head_.split('\n');
  // Emptied at once, so that after an interim answer the real head is collected from nothing.
  head_.clear();
  const QList<QByteArray> status = lines.value(0).split(' ');
  // A code that is not a number turns into 0 and is refused as not HTTP.
  const int code = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt() : 0;
  if (code < 100 || code > 999) {
    fail("does not answer in HTTP", true);
    return false;
  }
  // An interim answer ("100 Continue") is followed by the real one.
  if (code < 200) return true;
  // Redirects end here as well; they are not followed. The false marks a status answer, as opposed
  // to an answer that cannot be read or is too large.
  if (code >= 300) {
    fail("answers HTTP status " + lines[0].mid(status[0].size() + 1).left(64).toStdString(), false);
    return false;
  }
  QByteArray length, transfer, content;
  for (int i = 1; i < lines.size(); ++i) {
    const int colon = lines[i].indexOf(':');
    // Skips the empty lines at the end and lines without a name.
    if (colon <= 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (name == "content-length") length = value;
    if (name == "transfer-encoding") transfer = value;
    if (name == "content-encoding") content = value;
  }
  if (!isIdentity(content)) {
    fail("is sent compressed (Content-Encoding " + content.left(64).toStdString() + ") although it was not asked for",
         true);
    return false;
  }
  // Looked at before the length, so a Content-Length sent along with chunks is ignored.
  if (!isIdentity(transfer)) {
    if (transfer.toLower() != "chunked") {
      fail("is sent with Transfer-Encoding " + transfer.left(64).toStdString() + ", which is not read", true);
      return false;
    }
    framing_ = Framing::Chunked;
    state_ = State::ChunkSize;
    return true;
  }
  state_ = State::Body;
  // Without a length, framing_ keeps its initial value, and closed() accepts the end of the
  // connection only if that is Framing::Close.
  if (length.isEmpty()) return true;
  length_ = parseCount(length, 10);
  // More than 15 digits parse as -1, so the digit count is tested as well to report too large
  // instead of unreadable.
  if (length.size() > 15 || length_ > cap_) {
    fail(tooLarge(), true);
    return false;
  }
  if (length_ < 0) {
    fail("announces an unreadable length (" + length.left(64).toStdString() + ")", true);
    return false;
  }
  framing_ = Framing::Length;
  // No body byte would come to wake parse(), so an empty page succeeds here.
  if (length_ == 0) {
    succeed();
    return false;
  }
  return true;
}

bool DevicePageFetch::appendBody(const QByteArray& bytes) {
  // Tested before appending, so body_ never exceeds the cap, whatever the framing.
  if (body_.size() + bytes.size() > cap_) {
    fail(tooLarge(), true);
    return false;
  }
  body_ += bytes;
  return true;
}

std::string DevicePageFetch::tooLarge() const { return "is larger than " + std::to_string(cap_) + " bytes"; }

void DevicePageFetch::succeed() {
  // The socket is stopped before the signal, so the receiver finds the fetch finished; abort()
  // leaves body_ as it is.
  abort();
  emit succeeded(body_);
}

void DevicePageFetch::fail(const std::string& why, bool refused) {
  // A late error after the end must not emit a second signal.
  if (state_ == State::Done) return;
  abort();
  emit failed(QString::fromStdString(why), refused);
}
