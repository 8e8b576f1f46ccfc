#pragma once
// The Python stand-in for a sensor's zone API (zone_api_peer.py), run as a child process.
#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <string>

#include "plugins/alert/tests/alert_test_util.h"
#include "tools/test_python.h"

namespace alert_test {

class ZoneApiPeer {
 public:
  explicit ZoneApiPeer(const QString& address, int port = 0) {
    const QString script = qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/zone_api_peer.py";
    process_.start(testPython(), {script, address, QString::number(port)});
    // Until it listens or ends: a loaded machine may take seconds to start the interpreter.
    process_.waitForStarted(-1);
    while (port_ == 0 && process_.state() == QProcess::Running) {
      process_.waitForReadyRead(-1);
      read();
    }
    read();
  }
  ~ZoneApiPeer() {
    process_.write("QUIT\n");
    if (!process_.waitForFinished(3000)) process_.kill();
  }

  int port() const { return port_; }
  void send(const std::string& topic, const std::string& payload) {
    const QByteArray hex = QByteArray::fromStdString(payload).toHex();
    process_.write("SEND " + QByteArray::fromStdString(topic) + " " + (hex.isEmpty() ? QByteArray("-") : hex) + "\n");
  }
  // A JSON text of `bytes` bytes under `topic`; the peer says "SENT" once it has handed it over.
  void sendSized(const std::string& topic, std::size_t bytes) {
    writeSized("SENDSIZE ", topic, bytes);
  }
  // As sendSized, but the peer sends the frame only up to half the payload, says "HALF" and holds the rest
  // until sendRest(); then it says "SENT".
  void sendHalf(const std::string& topic, std::size_t bytes) {
    writeSized("SENDHALF ", topic, bytes);
  }
  void sendRest() { process_.write("REST\n"); }
  // From now on the peer itself answers "RequestAPIVersion" with the version, at once (also a request it
  // has already received): the answer does not wait for this process to read the request.
  void answerVersion(const std::string& version) {
    const QByteArray hex = QByteArray::fromStdString(version).toHex();
    process_.write("VERSION " + (hex.isEmpty() ? QByteArray("-") : hex) + "\n");
  }
  void drop() { process_.write("DROP\n"); }

  // Lines seen so far ("RECV <topic> <payload>" with the payload as text, "UP", "DOWN").
  const QStringList& lines() {
    read();
    return lines_;
  }
  bool waitFor(const QString& line, int ms = kEventBoundMs) {
    return waitUntil([&] { return lines().contains(line); }, ms);
  }
  int count(const QString& line) { return lines().count(line); }
  // Payload text of the last message of a topic (empty when none).
  QString lastPayload(const QString& topic) {
    const QString prefix = "RECV " + topic + " ";
    for (int i = lines().size() - 1; i >= 0; --i)
      if (lines_[i].startsWith(prefix)) return lines_[i].mid(prefix.size());
    return {};
  }

 private:
  void writeSized(const char* command, const std::string& topic, std::size_t bytes) {
    process_.write(command + QByteArray::fromStdString(topic) + " " + QByteArray::number(qulonglong(bytes)) + "\n");
  }
  void read() {
    buffer_ += process_.readAllStandardOutput();
    int end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
      QString line = QString::fromUtf8(buffer_.left(end));
      buffer_.remove(0, end + 1);
      if (line.startsWith("PORT ")) {
        port_ = line.mid(5).toInt();
        continue;
      }
      if (line.startsWith("RECV ")) {  // the payload back to text
        const QStringList parts = line.split(' ');
        const QByteArray payload =
            parts.value(2) == "-" ? QByteArray() : QByteArray::fromHex(parts.value(2).toLatin1());
        line = "RECV " + parts.value(1) + " " + QString::fromUtf8(payload);
      }
      lines_ << line.trimmed();
    }
  }

  QProcess process_;
  QByteArray buffer_;
  QStringList lines_;
  int port_ = 0;
};

}  // namespace alert_test
