// Sensor: device information over HTTP.
#include <sstream>

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/sensor/sensor_services.h"
#include "platform/client/device_info_driver.h"
#include "platform/client/device_info_legacy.h"
#include "platform/settings_manager/xml_reader.h"

namespace {

// Text of the element's first child when that child is a text node.
bool elementText(const QDomElement& root, const QString& name, QString& text) {
  QDomElement e = root.firstChildElement(name);
  if (e.isNull()) return false;
  QDomText t = e.firstChild().toText();
  if (t.isNull()) return false;
  text = t.data();
  return true;
}

// Why the page is refused, or nothing. One pass of a reader that does not recurse and decodes as the DOM's reader
// will (a byte-order mark, a first "<\0", the declared encoding), so what it passes is what the DOM gets: no
// declaration or encoding it cannot read, no DTD (so no entity of any kind is expanded), no nesting deeper than
// any reader may recurse.
std::string pageRefusal(const QByteArray& body) {
  QXmlStreamReader reader(body);
  const auto where = [&reader] { return " (line " + std::to_string(reader.lineNumber()) + ")"; };
  int depth = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        return "carries a DTD; refused";
      case QXmlStreamReader::EntityReference:
        return "refers to the entity &" + reader.name().toString().toStdString() + ";" + where() + "; refused";
      case QXmlStreamReader::StartElement:
        if (++depth > solvane::kMaxXmlNesting)
          return "refused: elements nested deeper than " + std::to_string(solvane::kMaxXmlNesting) + " levels" +
                 where();
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      default:
        break;
    }
  }
  if (reader.hasError()) return "is not XML: " + reader.errorString().toStdString() + where();
  return std::string();
}

// Why a reply is refused as compressed (it is never inflated), or nothing.
std::string compressedDeviceInfo(const QNetworkReply& reply) {
  const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed();
  if (coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0) return std::string();
  return "is sent compressed (Content-Encoding " + coding.left(64).toStdString() + ") although it was not asked for";
}

}  // namespace

void Sensor::validateSensor() {
  if (searching_) return;
  searching_ = true;
  httpDeviceInfoRequest();
}

void Sensor::httpDeviceInfoRequest() {
  if (timer_.isActive()) timer_.stop();
  timer_.setSingleShot(true);
  timer_.start(driver_.isEmpty() ? kDeviceInfoTimeoutMs : kDriverDeviceInfoTimeoutMs);
  // One connection however many requests were sent: each outcome is reported once.
  connect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout, Qt::UniqueConnection);
  const QString host = ipv6_ ? QString("[%1]").arg(ip_) : ip_;
  QUrl url(QString("http://%1:7780/PSIA/System/deviceInfo").arg(host), QUrl::TolerantMode);
  request_ = QNetworkRequest(url);
  // Uncompressed, so that the cap counts the bytes that are parsed. Qt inflates a reply only when it asked for
  // compression itself: a reply compressed anyway arrives as sent and is refused.
  request_.setRawHeader("Accept-Encoding", "identity");
  if (reply_) {
    // A newer request replaces the outstanding one.
    disconnect(reply_, &QNetworkReply::finished, this, &Sensor::httpDeviceInfoFinished);
    reply_->abort();
    reply_->deleteLater();
  }
  reply_ = manager_ ? manager_->get(request_) : nullptr;
  if (reply_) {
    // Reading from the socket stops when this buffer is nearly full (Qt leaves up to a block of it free): past
    // the cap, yet bounded, however long the peer sends.
    reply_->setReadBufferSize(2 * kMaxDeviceInfoBytes);
    connect(reply_, &QNetworkReply::finished, this, &Sensor::httpDeviceInfoFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &Sensor::httpDeviceInfoArriving);
    connect(reply_, &QNetworkReply::readyRead, this, &Sensor::httpDeviceInfoArriving);
  }
}

// A page over the cap (announced, or read up to the full buffer), or sent compressed, ends the request at once
// instead of waiting for the time-out.
void Sensor::httpDeviceInfoArriving() {
  if (!reply_ || sender() != reply_) return;
  std::string why = compressedDeviceInfo(*reply_);
  const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (why.empty() && (announced > kMaxDeviceInfoBytes || reply_->bytesAvailable() > kMaxDeviceInfoBytes))
    why = "is larger than " + std::to_string(kMaxDeviceInfoBytes) + " bytes";
  if (why.empty()) return;
  timer_.stop();
  disconnect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout);
  disconnect(reply_, nullptr, this, nullptr);
  reply_->abort();
  refuseDeviceInfo(why + "; request aborted");
}

void Sensor::refuseDeviceInfo(const std::string& why) {
  logger_.warn() << "Device information of " << ip_.toStdString() << " " << why;
  failureOutcome();
}

void Sensor::httpRequestTimeout() {
  if (reply_) {
    disconnect(reply_, &QNetworkReply::finished, this, &Sensor::httpDeviceInfoFinished);
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }
  if (!driver_.isEmpty()) {
    setFound(true);
    setOffline(false);
    emit httpRequestFinished(true);
  } else {
    setFound(false);
    setOffline(true);
    emit httpRequestFinished(false);
  }
  searching_ = false;
}

void Sensor::stopSearch() {
  searching_ = false;
  disconnect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout);
  if (reply_) {
    disconnect(reply_, &QNetworkReply::finished, this, &Sensor::httpDeviceInfoFinished);
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }
}

void Sensor::failureOutcome() {
  if (reply_) reply_->deleteLater();
  searching_ = false;
  reply_ = nullptr;
  setFound(false);
  setOffline(true);
  emit httpRequestFinished(false);
}

QString Sensor::driverDeviceInfoDocument() const {
  QString text;
  QXmlStreamWriter w(&text);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(4);
  w.writeStartElement("DeviceInfo");
  w.writeAttribute("xmlns", "urn:psialliance-org");
  w.writeAttribute("version", "1.0");
  w.writeTextElement("deviceName", "Solvane Systems LiDAR");
  w.writeTextElement("model", getModelName(model_));
  for (const char* name : {"deviceID", "serialNumber", "macAddress", "firmwareVersion", "firmwareReleasedDate",
                           "logicVersion", "logicReleasedDate", "bootVersion", "bootReleasedDate"})
    w.writeEmptyElement(name);
  w.writeEndElement();
  return text.trimmed();
}

void Sensor::httpDeviceInfoFinished() {
  if (timer_.isActive()) timer_.stop();
  disconnect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout);
  if (reply_) {
    disconnect(reply_, &QNetworkReply::finished, this, &Sensor::httpDeviceInfoFinished);
    reply_->abort();
  }
  if (!driver_.isEmpty()) {
    readDeviceInfoDocument(driverDeviceInfoDocument().toUtf8(), true);
    return;
  }
  if (!reply_ || reply_->error() != QNetworkReply::NoError) {
    if (ipv6_)
      logger_.debug() << "Failed to read deviceInfo";
    else
      logger_.warn() << "Failed to read deviceInfo";
    failureOutcome();
    return;
  }
  const std::string compressed = compressedDeviceInfo(*reply_);
  if (!compressed.empty()) {
    refuseDeviceInfo(compressed);
    return;
  }
  const QByteArray body = reply_->read(kMaxDeviceInfoBytes + 1);
  if (body.size() > kMaxDeviceInfoBytes) {
    refuseDeviceInfo("is larger than " + std::to_string(kMaxDeviceInfoBytes) + " bytes");
    return;
  }
  logger_.debug() << "Sucessfully read deviceInfo: " << body.size() << " bytes";
  readDeviceInfoDocument(body, false);
}

void Sensor::readDeviceInfoDocument(const QByteArray& body, bool driverDocument) {
  std::string refusal = pageRefusal(body);
  QDomDocument doc;
  if (refusal.empty()) {
    // Built by the same reader over the same bytes as the pass that checked them.
    QXmlStreamReader reader(body);
    QString error;
    int line = 0;
    if (!doc.setContent(&reader, true, &error, &line))
      refusal = "is not XML: " + error.toStdString() + " (line " + std::to_string(line) + ")";
  }
  if (!refusal.empty()) {
    logger_.warn() << "Device information of " << ip_.toStdString() << " " << refusal;
    if (!driverDocument) failureOutcome();
    return;
  }
  if (driverDocument) {
    // The driver's client holds the sensor's device information (its properties, "driver" among them); an
    // empty one stands in only while there is no client.
    if (client_ && client_->client)
      deviceInfo_ = client_->client->getDeviceInfoManager();
    else
      deviceInfo_ = std::make_shared<solvane::client::DeviceInfoDriver>(std::string());
  } else {
    auto info = std::make_shared<solvane::client::DeviceInfoLegacy>();
    deviceInfo_ = info;
    try {
      std::istringstream in(std::string(body.constData(), static_cast<std::size_t>(body.size())));
      if (info->retrieveDeviceInfoFromString(in) && !info->setupHost(ip_.toUtf8().toStdString()))
        throw std::runtime_error("Device info was not set up correctly, stop connecting to " +
                                 ip_.toUtf8().toStdString());
    } catch (const std::exception& e) {
      connectionError(QString("Exception occurred when running device %1: %2").arg(name_, QString::fromUtf8(e.what())));
      failureOutcome();
      return;
    }
  }

  const QDomElement root = doc.documentElement();
  QString text;
  if (elementText(root, "macAddress", text)) {
    const QString mac = text.simplified().toUpper().remove(' ');
    if (!fromIp_ && named_ && mac != mac_) {
      failureOutcome();
      return;
    }
    setMac(mac);
  }
  if (elementText(root, "serialNumber", text)) setId(text);
  if (elementText(root, "model", text)) {
    const auto model = SensorTypes::getInstance()->updateNewSensorModel(model_, text.toUpper().toStdString());
    if (model != model_) setModel(model);
    setPartNumber(text);
  }
  if (elementText(root, "revNumber", text)) setRevision(text);
  if (!elementText(root, "firmwareVersion", text)) {
    ipv6Supported_ = false;
    tlsSupported_ = false;
  } else {
    ipv6Supported_ = SensorTypes::getInstance()->checkSensorSupportIPv6(model_, text);
    tlsSupported_ = SensorTypes::getInstance()->checkSensorSupportTLS(model_, text);
    emit tlsSupportStatusChanged(tlsSupported_);
    if (tlsSupported_) setSecured(solvane::scanora::sensorVault().getLidarSecuredStatus(ip_.toUtf8().toStdString()));
  }
  std::optional<std::uint64_t> ticks;
  if (deviceInfo_ && deviceInfo_->encoderTicks(ticks) && ticks) {
    encoderTicks_ = *ticks >= 1 && *ticks <= kMaxEncoderTicks ? *ticks : 0;
    if (encoderTicks_ == 0)
      logger_.warn() << "Device information of " << ip_.toStdString() << " names " << *ticks
                     << " encoder ticks per revolution, which no sensor has; its frame rate is not derived";
  }

  if (reply_) reply_->deleteLater();
  searching_ = false;
  reply_ = nullptr;
  emit httpRequestFinished(true);
}

void Sensor::setPartNumber(const QString& partNumber) {
  if (partNumber == partNumber_) return;
  parsePartNumberString(partNumber);
  partNumber_ = partNumber;
  emit partNumberChanged(partNumber);
}

void Sensor::parsePartNumberString(const QString& partNumber) {
  bool ok = false;
  const int code = partNumber.size() >= 11 ? partNumber.mid(9, 2).toInt(&ok) : 0;
  if (ok && partNumber.mid(9, 2).size() == 2) {
    if (code == 33) setEmbeddedSWSupport(EMBEDDED_SW_PERCEPTION);
    if (code == 60) setEmbeddedSWSupport(EMBEDDED_SW_CODE_60);
    return;
  }
  if (SensorTypes::getInstance()->checkVigilSupportSensors(partNumber.toUpper().toStdString())) {
    setEmbeddedSWSupport(EMBEDDED_SW_PERCEPTION);
    minRange_ = 0;
    maxRange_ = 120;
  }
}

void Sensor::setRevision(const QString& revision) {
  const QString text = revision.toUpper().trimmed();
  if (text == revision_) return;
  revision_ = text;
  static const QRegularExpression newer("^(D[5-9]|D[1-9][0-9]+|[E-Z])");
  newerRevision_ = newer.match(text).hasMatch();
  emit revNumberChanged(text);
}
