#pragma once
// One HTTP/1.1 GET of a sensor's device page over a socket whose reads it counts, so that a size cap holds
// however the answer is framed (a length, chunks, or up to the close):
//
//   auto* fetch = new DevicePageFetch(host, 7780, "/PSIA/System/deviceInfo", 1 << 20, parent);
//   connect(fetch, &DevicePageFetch::succeeded, ...);  // the body, at most the cap
//   connect(fetch, &DevicePageFetch::failed, ...);     // why, and whether the peer's answer was refused
//   fetch->start();
//
// Threads: everything runs on the thread that made it, through the socket's signals; nothing blocks.
// Limits: the status line and headers take at most kMaxHeadBytes, a chunk-size or trailer line kMaxLineBytes;
// a body announced or read past the cap, a chunk announced past it, or a compressed body is refused as soon as
// it is seen. The socket's own buffer is bounded too. Exactly one of the two signals is emitted; none after
// abort(). The caller's timer bounds the time; stage() says where the fetch stood.
#include <string>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTcpSocket;

class DevicePageFetch : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxHeadBytes = 16 * 1024;
  static constexpr qint64 kMaxLineBytes = 1024;

  DevicePageFetch(const QString& host, quint16 port, const QString& path, qint64 cap, QObject* parent = nullptr);
  ~DevicePageFetch() override;

  void start();
  // Closes the connection; no signal follows.
  void abort();
  // Where the fetch stands, for a message when it takes too long.
  std::string stage() const;
  // Reads what has arrived but was not handled yet (this thread was busy); true when that ended the fetch, its
  // outcome signalled.
  bool takeWhatArrived();
  // Milliseconds since the request went out; -1 while it has not (no connection yet).
  qint64 msSinceRequest() const;

 signals:
  void succeeded(QByteArray body);
  // `refused`: the peer answered something not taken (too large, compressed, not HTTP); otherwise the
  // connection failed or the answer was not a success.
  void failed(QString why, bool refused);

 private:
  enum class State { Connecting, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };
  enum class Framing { Length, Chunked, Close };

  void readAvailable();
  void closed();
  // Consumes what it can of in_; false once the fetch has ended.
  bool parse();
  bool parseHead();
  // A line ended by LF (a CR before it dropped) from in_: the bytes it took, 0 when none is complete yet.
  int takeLine(QByteArray& line);
  bool appendBody(const QByteArray& bytes);
  void succeed();
  void fail(const std::string& why, bool refused);
  std::string tooLarge() const;

  QString host_;
  quint16 port_;
  QString path_;
  qint64 cap_;
  QTcpSocket* socket_ = nullptr;
  State state_ = State::Connecting;
  Framing framing_ = Framing::Close;
  QByteArray in_;         // read and not yet consumed: at most a line or a head
  QByteArray head_;       // the head's lines so far
  qint64 headBytes_ = 0;  // bytes of the head consumed so far
  qint64 length_ = -1;    // announced body length, or the current chunk's
  qint64 chunkLeft_ = 0;
  QByteArray body_;
  QElapsedTimer requestSent_;
};
