// Sensor: device information over HTTP.
#include <algorithm>
#include <sstream>

#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "components/sensor/device_page_fetch.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/sensor/sensor_services.h"
#include "platform/client/device_info_driver.h"
#include "platform/client/device_info_legacy.h"
#include "platform/settings_manager/xml_reader.h"

namespace {

// What one pass over a page found: why it is refused (empty when it is taken), and the text of each of the
// root's children named in kPageFields, as the first child of the first such element (none when that child is
// not text).
struct PageScan {
  std::string refusal;
  QMap<QString, QString> texts;
};

const QStringList kPageFields = {"macAddress", "serialNumber", "model", "revNumber", "firmwareVersion"};

// One pass of a reader that does not recurse and decodes as a DOM's reader would (a byte-order mark, a first
// "<\0", the declared encoding): no declaration or encoding it cannot read, no DTD (so no entity of any kind is
// expanded), no nesting deeper than any reader may recurse, and no more items than a device page holds, counted
// before any tree is built of it. The fields are read in the same pass.
PageScan scanPage(const QByteArray& body) {
  PageScan scan;
  // The reader takes the page in pieces, so that no token (a start tag of 100 000 attributes, which the reader
  // compares pairwise before it reports the tag) costs more than a bounded piece of it.
  constexpr int kPiece = 4096;
  constexpr int kMaxTokenBytes = 64 * 1024;
  QXmlStreamReader reader;
  int fed = 0;
  int lastToken = 0;  // bytes fed when the last token came
  const auto where = [&reader] { return " (line " + std::to_string(reader.lineNumber()) + ")"; };
  int depth = 0;
  int items = 0;
  QSet<QString> seen;
  QString field;  // a field whose next token decides its text
  for (;;) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::Invalid && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
        fed < body.size()) {
      if (fed - lastToken >= kMaxTokenBytes) {
        scan.refusal = "refused: an item longer than " + std::to_string(kMaxTokenBytes) + " bytes" + where();
        return scan;
      }
      reader.addData(body.mid(fed, kPiece));
      fed = std::min(fed + kPiece, body.size());
      continue;
    }
    if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument) break;
    lastToken = fed;
    const bool blank = token == QXmlStreamReader::Characters && reader.isWhitespace() && !reader.isCDATA();
    if (!field.isEmpty() && !blank) {
      if (token == QXmlStreamReader::Characters) scan.texts[field] = reader.text().toString();
      field.clear();
    }
    switch (token) {
      case QXmlStreamReader::DTD:
        scan.refusal = "carries a DTD; refused";
        return scan;
      case QXmlStreamReader::EntityReference:
        scan.refusal = "refers to the entity &" + reader.name().toString().toStdString() + ";" + where() + "; refused";
        return scan;
      case QXmlStreamReader::StartElement:
        if (++depth > solvane::kMaxXmlNesting) {
          scan.refusal = "refused: elements nested deeper than " + std::to_string(solvane::kMaxXmlNesting) +
                         " levels" + where();
          return scan;
        }
        items += 1 + reader.attributes().size() + reader.namespaceDeclarations().size();
        if (depth == 2) {
          const QString name = reader.qualifiedName().toString();
          if (kPageFields.contains(name) && !seen.contains(name)) {
            field = name;
            seen.insert(name);
          }
        }
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
        ++items;
        break;
      default:
        break;
    }
    if (items > Sensor::kMaxDeviceInfoItems) {
      scan.refusal = "refused: more than " + std::to_string(Sensor::kMaxDeviceInfoItems) +
                     " elements, attributes or comments" + where();
      return scan;
    }
  }
  if (reader.hasError()) scan.refusal = "is not XML: " + reader.errorString().toStdString() + where();
  return scan;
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
  timerArmed_.start();
  // One connection however many requests were sent: each outcome is reported once.
  connect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout, Qt::UniqueConnection);
  // A newer request replaces the outstanding one.
  dropDevicePageFetch();
  // A sensor made without network access asks nothing; its timer decides.
  if (!manager_) return;
  // Not a child: a sensor deleted from a handler of its outcome must not delete the fetch and its socket while
  // they are still emitting; the sensor drops it when it goes.
  fetch_ = new DevicePageFetch(ip_, 7780, "/PSIA/System/deviceInfo", kMaxDeviceInfoBytes);
  connect(fetch_, &DevicePageFetch::succeeded, this, &Sensor::devicePageArrived);
  connect(fetch_, &DevicePageFetch::failed, this, &Sensor::devicePageFailed);
  fetch_->start();
}

void Sensor::dropDevicePageFetch() {
  if (!fetch_) return;
  fetch_->abort();
  fetch_->deleteLater();
  fetch_ = nullptr;
}

void Sensor::refuseDeviceInfo(const std::string& why) {
  logger_.warn() << "Device information of " << ip_.toStdString() << " " << why;
  failureOutcome();
}

void Sensor::httpRequestTimeout() {
  // The answer may have come while this thread was busy past the time-out: it is read before giving up.
  if (fetch_ && driver_.isEmpty()) {
    const QPointer<Sensor> self(this);
    if (fetch_->takeWhatArrived() || !self) return;
    // The sensor is judged on time this thread could listen: a time-out that came late (the thread was busy past
    // it) first lets the connection's pending events through, and the sensor has the whole time from its request
    // on, which this thread may have sent late.
    const qint64 late = timerArmed_.elapsed() - timer_.interval();
    const qint64 sent = fetch_->msSinceRequest();
    qint64 more = 0;
    if (late > kLateTimeoutMs)
      more = std::min<qint64>(late, kDeviceInfoTimeoutMs);
    else if (sent >= 0 && sent < kDeviceInfoTimeoutMs)
      more = kDeviceInfoTimeoutMs - sent;
    if (more > 0) {
      timer_.start(static_cast<int>(more));
      timerArmed_.start();
      return;
    }
  }
  // A driver sensor's page is not waited for; any other that did not come is a failure worth a line.
  if (fetch_ && driver_.isEmpty())
    logger_.warn() << "Device information of " << ip_.toStdString() << " did not arrive within "
                   << kDeviceInfoTimeoutMs << " ms: " << fetch_->stage() << "; request aborted";
  dropDevicePageFetch();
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
  dropDevicePageFetch();
}

void Sensor::failureOutcome() {
  dropDevicePageFetch();
  searching_ = false;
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

void Sensor::devicePageFailed(const QString& why, bool refused) {
  timer_.stop();
  disconnect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout);
  if (!driver_.isEmpty()) {
    readDeviceInfoDocument(driverDeviceInfoDocument().toUtf8(), true);
    return;
  }
  if (refused) {
    refuseDeviceInfo(why.toStdString() + "; request aborted");
    return;
  }
  if (ipv6_)
    logger_.debug() << "Failed to read deviceInfo of " << ip_.toStdString() << ": " << why.toStdString();
  else
    logger_.warn() << "Failed to read deviceInfo of " << ip_.toStdString() << ": " << why.toStdString();
  failureOutcome();
}

void Sensor::devicePageArrived(const QByteArray& body) {
  timer_.stop();
  disconnect(&timer_, &QTimer::timeout, this, &Sensor::httpRequestTimeout);
  if (!driver_.isEmpty()) {
    readDeviceInfoDocument(driverDeviceInfoDocument().toUtf8(), true);
    return;
  }
  logger_.debug() << "Sucessfully read deviceInfo: " << body.size() << " bytes";
  readDeviceInfoDocument(body, false);
}

void Sensor::readDeviceInfoDocument(const QByteArray& body, bool driverDocument) {
  // The fields come from the pass that checked the page; the only tree built of it is the device information's.
  const PageScan scan = scanPage(body);
  if (!scan.refusal.empty()) {
    logger_.warn() << "Device information of " << ip_.toStdString() << " " << scan.refusal;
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

  const auto elementText = [&scan](const char* name, QString& text) {
    const auto it = scan.texts.find(name);
    if (it == scan.texts.end()) return false;
    text = *it;
    return true;
  };
  QString text;
  if (elementText("macAddress", text)) {
    const QString mac = text.simplified().toUpper().remove(' ');
    if (!fromIp_ && named_ && mac != mac_) {
      failureOutcome();
      return;
    }
    setMac(mac);
  }
  if (elementText("serialNumber", text)) setId(text);
  if (elementText("model", text)) {
    const auto model = SensorTypes::getInstance()->updateNewSensorModel(model_, text.toUpper().toStdString());
    if (model != model_) setModel(model);
    setPartNumber(text);
  }
  if (elementText("revNumber", text)) setRevision(text);
  if (!elementText("firmwareVersion", text)) {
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

  dropDevicePageFetch();
  searching_ = false;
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
