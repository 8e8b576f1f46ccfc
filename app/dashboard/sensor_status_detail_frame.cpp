/*
 * Shows one sensor's identity, health, errors, frame rate and packet loss, and hosts a driver
 * plug-in's view and edit widgets. Sensor signals and a periodic refresh both lead to the same few
 * painting methods, which read the current values from the sensor each time instead of keeping
 * copies. Opening the panel hooks the sensor's current client, starts the timer and taps the
 * clouds; hiding it stops the timer and the tap. Round pictures are built as SVG text in memory.
 * Detaching must come before the form is deleted, because slots reach into the form.
 */
#include "app/dashboard/sensor_status_detail_frame.h"

#include <cmath>

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QSvgWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QXmlStreamWriter>

#include "app/plugin_manager.h"
#include "components/sensor/lidar_client.h"
#include "components/view/scanora_sensor_plugin_interface.h"
#include "ui_sensor_status_detail_frame.h"

namespace {
// Radius 43 plus half of the 2-wide stroke reaches 44 from the centre at 45, so the ring stays one
// unit inside the 90 by 90 canvas and is not clipped.
void writeCircle(QXmlStreamWriter& w) {
  w.writeStartElement("circle");
  w.writeAttribute("cx", "45");
  w.writeAttribute("cy", "45");
  w.writeAttribute("r", "43");
  w.writeAttribute("stroke", "#50e3c2");
  w.writeAttribute("stroke-width", "2");
  w.writeAttribute("fill", "transparent");
  w.writeEndElement();
}

// Leaves the svg element open: the caller adds its content and must close that element itself. The
// xlink prefix bound here is the one modelSvgText needs for its href attribute.
void startSvg(QXmlStreamWriter& w) {
  w.writeStartDocument();
  w.writeStartElement("svg");
  w.writeDefaultNamespace("http://www.w3.org/2000/svg");
  w.writeNamespace("http://www.w3.org/1999/xlink", "xlink");
  w.writeAttribute("width", "90");
  w.writeAttribute("height", "90");
  writeCircle(w);
}

QString esc(const QString& text) { return text.toHtmlEscaped(); }
}  // namespace

QByteArray SensorStatusDetailFrame::frameRateSvgText(const QString& text) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  startSvg(w);
  w.writeStartElement("text");
  w.writeAttribute("x", "48%");
  w.writeAttribute("y", "50%");
  w.writeAttribute("dominant-baseline", "middle");
  w.writeAttribute("text-anchor", "middle");
  w.writeAttribute("font-size", "16px");
  w.writeAttribute("fill", "#50e3c2");
  w.writeCharacters(text);
  w.writeEndElement();
  // The first end tag closed the text element; this one closes the svg element left open by
  // startSvg.
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

QByteArray SensorStatusDetailFrame::modelSvgText(const QString& imageReference) {
  // The reference may carry a quoted location followed by attributes: keep only the location.
  QString location = imageReference.trimmed();
  const int quote = location.indexOf('"');
  if (quote >= 0) {
    // For the input ":/a.svg" in quotes followed by attributes, quote is 0 and end is 8, so mid(1,
    // 7) yields :/a.svg. With no closing quote, end is -1 and the location becomes empty, which
    // leaves the picture out.
    const int end = location.indexOf('"', quote + 1);
    location = end > quote ? location.mid(quote + 1, end - quote - 1) : QString();
  }
  // Dropping three characters keeps the colon: qrc:/images/a.svg becomes :/images/a.svg, the form
  // the resource test below expects.
  if (location.startsWith("qrc:")) location = location.mid(3);
  const bool resource = location.startsWith(":/");
  // A colon anywhere rules out a plain file path, so URLs and data references are not embedded. A
  // refused location still gives a complete SVG with the bare circle.
  const bool file = !location.isEmpty() && !location.contains("://") && !location.contains(':');
  QByteArray out;
  QXmlStreamWriter w(&out);
  startSvg(w);
  if (resource || file) {
    w.writeStartElement("image");
    w.writeAttribute("http://www.w3.org/1999/xlink", "href", location);
    // An offset of 15 and a size of 60 leave 15 on the far side too (15 + 60 + 15 = 90), which
    // centres the picture in the circle.
    w.writeAttribute("x", "15");
    w.writeAttribute("y", "15");
    w.writeAttribute("width", "60");
    w.writeAttribute("height", "60");
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

// The sensor must not be null, since its values are read before the constructor ends. The panel
// takes its own share of the sensor but keeps just a reference to the styles, so the style manager
// has to outlive every style lookup.
SensorStatusDetailFrame::SensorStatusDetailFrame(const StyleManager& styles, QSharedPointer<Sensor>& shown,
                                                 QWidget* parent)
    : QFrame(parent), ui(new Ui_SensorStatusDetailFrame), styleManager(styles), sensor(shown) {
  ui->setupUi(this);
  QPalette p = palette();
  p.setBrush(QPalette::All, QPalette::Window, QColor(19, 45, 62, 235));
  setPalette(p);
  // A child widget does not paint its palette's window brush unless this is on; without it the
  // tinted background would be missing.
  setAutoFillBackground(true);
  // Device texts go into rich text escaped; the name is shown as it is.
  ui->sensor_name_label->setTextFormat(Qt::PlainText);
  ui->error_text_label->setTextFormat(Qt::PlainText);
  ui->error_status_label->setWordWrap(true);
  ui->sensor_model_value_label->setTextFormat(Qt::PlainText);
  for (QFrame* holder : {ui->frame_insert_config_view, ui->frame_insert_config})
    (new QVBoxLayout(holder))->setContentsMargins(0, 0, 0, 0);

  // Serves purely as the identity under which the cloud subscription is made, queried and removed,
  // apart from the panel's own signal connections.
  cloudTap = new QObject(this);
  refreshTimer = new QTimer(this);
  // The timer is set up but not started: show() starts it, and hide() and detach() stop it.
  refreshTimer->setInterval(kRefreshMs);
  connect(refreshTimer, &QTimer::timeout, this, &SensorStatusDetailFrame::refresh);

  hookClient();
  Sensor* s = sensor.data();
  connect(s, SIGNAL(errorChanged(bool, uint, QString)), this, SLOT(errorChanged(bool, uint, QString)));
  // The string-based connect lets signals with different arguments share one slot without
  // parameters; the arguments are dropped and updateLabels reads everything from the sensor again.
  for (const char* sig : {SIGNAL(foundChanged(bool, QString)), SIGNAL(macChanged(QString, QString)),
                          SIGNAL(nameChanged(QString, QString)), SIGNAL(idChanged(QString)),
                          SIGNAL(connectionStatusChanged(bool)), SIGNAL(partNumberChanged(QString)),
                          SIGNAL(revNumberChanged(QString))})
    connect(s, sig, this, SLOT(updateLabels()));
  connect(s, SIGNAL(modelChanged(SensorTypes::EModel)), this, SLOT(updateSensorDetails()));
  connect(s, SIGNAL(snmpResponseRecieved()), this, SLOT(updateSNMPLabels()));
  connect(s, SIGNAL(sensorHealthInfoUpdated()), this, SLOT(updateSensorHealthInfo()));
  // A new connection (driver sensors) or a new address brings a new client: watch that one.
  connect(s, SIGNAL(connectionStarting()), this, SLOT(hookClient()));
  connect(s, SIGNAL(ipChanged(QString)), this, SLOT(hookClient()));
  connect(ui->close_button, SIGNAL(clicked()), this, SLOT(hide()));
  // The parent needs an enableDashboard(bool) slot; being string-based, this connection is checked
  // at run time, not by the compiler. show() sends false and hide() sends true, so the dashboard
  // is disabled while the panel is open.
  if (parent) connect(this, SIGNAL(visibilityChanged(bool)), parent, SLOT(enableDashboard(bool)));
  connect(ui->edit_sensor_config, SIGNAL(clicked()), this, SLOT(showEditSensorConfigForm()));
  connect(ui->save_sensor_config, SIGNAL(clicked()), this, SLOT(saveEditSensorConfigForm()));
  connect(ui->clear_button, SIGNAL(clicked()), this, SLOT(clearEditSensorConfigForm()));

  frameRateSvg = new QSvgWidget(this);
  frameRateSvg->setObjectName("frame_rate_svg");
  ui->turret_speed_layout_under->addWidget(frameRateSvg);
  errorSvg = new QSvgWidget(this);
  errorSvg->setObjectName("error_svg");
  ui->error_status_layout_under->addWidget(errorSvg);
  modelSvg = new QSvgWidget(this);
  modelSvg->setObjectName("model_svg");
  ui->model_layout_under->addWidget(modelSvg);
  statusDot = new QSvgWidget(this);
  statusDot->setObjectName("status_dot");
  statusDot->setFixedSize(6, 6);
  ui->sensor_status_icon_layout->addWidget(statusDot);

  // The SVG widgets must exist by now: updateLabels ends in errorChanged, which loads the error
  // circle and the status dot, and updateSensorDetails loads the model picture.
  updateLabels();
  updateSensorDetails();
  setFrameRateText("?");
  ui->error_text_label->clear();
  ui->zync_temp_value_label->setStyleSheet(S("sensor_status_value_label_ok"));
  ui->edit_config_group->hide();
  // Calls the base version on purpose: the panel's own hide() would emit visibilityChanged(true)
  // for a panel that was never opened.
  QFrame::hide();
}

// The client hook has a different sender from the sensor's signals, so each needs its own
// disconnect. The sensor pointer is kept, and the destructor runs this again, so a second call has
// to remain possible.
void SensorStatusDetailFrame::detach() {
  refreshTimer->stop();
  if (clientHook) disconnect(clientHook);
  if (!sensor) return;
  disconnect(sensor.data(), nullptr, this, nullptr);
  sensor->unsubscribeObject(cloudTap);
}

SensorStatusDetailFrame::~SensorStatusDetailFrame() {
  // The sensor, its client and the refresh reach the slots that read the form: they go before it.
  detach();
  sensor.reset();
  // Taking the plug-in widgets out of the parent keeps them from being deleted with the panel's
  // children; deleteLater leaves their deletion to the event loop.
  for (QWidget* w : {editWidget, viewWidget}) {
    if (!w) continue;
    w->setParent(nullptr);
    w->deleteLater();
  }
  // Frees the structure of form pointers; the widgets themselves are children of the panel and go
  // with the base class.
  delete ui;
  ui = nullptr;
}

// Searches all descendants by object name and returns null when no QLabel has that name. The SVG
// widgets are named too, but their type keeps them from matching.
QLabel* SensorStatusDetailFrame::label(const char* name) const { return findChild<QLabel*>(name); }

void SensorStatusDetailFrame::show() {
  emit visibilityChanged(false);
  const auto model = sensor->getModel();
  // Models other than these two have no plug-in configuration here, so both configuration groups
  // are hidden and the parameter group moves up from y 170 to y 110.
  if (model != SensorTypes::ORBIT_VISTA && model != SensorTypes::ORBIT_CUPOLA) {
    ui->udp_sensor_config_group->hide();
    ui->edit_config_group->hide();
    ui->sensor_param_group->move(290, 110);
    ui->sensor_param_group->show();
  } else {
    ui->sensor_param_group->move(290, 170);
    hideEditSensorConfigForm();
    showSensorConfigForm();
  }
  hookClient();
  // Clears the rate left from an earlier opening so it cannot be shown as current.
  measuredRate = 0;
  // Must come before refresh(), which taps the clouds only if isVisible() is already true. Calling
  // refresh() directly also fills the panel at once instead of after the first timer period.
  QWidget::show();
  raise();
  refreshTimer->start();
  refresh();
}

// QWidget::hide is not virtual, so a call through a QWidget pointer bypasses this method: no
// visibilityChanged is emitted and the timer runs on, though the next refresh drops the tap
// because the panel is no longer visible.
void SensorStatusDetailFrame::hide() {
  emit visibilityChanged(true);
  refreshTimer->stop();
  tapClouds(false);
  QWidget::hide();
}

void SensorStatusDetailFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    // The form's texts are placeholders: fill in the sensor's values again.
    const bool fovShown = !ui->fov_scan_field->isHidden();
    // The state of the field of view row was read beforehand because updateSensorDetails hides
    // that row; updateSNMPLabels then restores it.
    updateLabels();
    updateSensorDetails();
    if (fovShown || (healthFresh() && healthFromSnmp)) updateSNMPLabels();
    showHealthValues();
    showFrameRate();
    showDroppedPackets();
  }
  QFrame::changeEvent(event);
}

void SensorStatusDetailFrame::hookClient() {
  QSharedPointer<solvane::scanora::LidarClient> client = sensor ? sensor->getClient() : nullptr;
  // hookedClient is a QPointer and clears itself when its client is destroyed, so a new client
  // that happens to get the same address is not mistaken for the one already hooked.
  if (client && client.data() == hookedClient.data()) return;
  if (clientHook) disconnect(clientHook);
  hookedClient = client.data();
  // With no client the old hook stays removed and nothing is watched. The queued connection makes
  // lidarDisconnected run later from the panel's event loop, not inside the client's emitting call
  // or thread.
  if (client)
    clientHook = connect(client.data(), &solvane::scanora::LidarClient::lidarConnectionTerminated, this,
                         &SensorStatusDetailFrame::lidarDisconnected, Qt::QueuedConnection);
}

void SensorStatusDetailFrame::updateLabels() {
  // Every device text is escaped before it goes into rich text.
  ui->sensor_name_label->setText(sensor->getName());
  const QString ip = esc(sensor->getIp());
  const QString extra = esc(sensor->getAdditionalIp());
  QString address;
  // The additional address is labelled as the opposite family of the main one. A sensor reached by
  // DNS name shows just the name.
  if (sensor->isIPv6()) {
    address = "<b>IPv6: </b> " + ip;
    if (!extra.isEmpty()) address += "<br/><b>IPv4: </b> " + extra;
  } else if (sensor->isDns()) {
    address = "<b>DNS Name: </b> " + ip;
  } else {
    address = "<b>IPv4: </b> " + ip;
    if (!extra.isEmpty()) address += "<br/><b>IPv6: </b> " + extra;
  }
  ui->ip_address_label->setText(address);
  ui->serial_numer_label->setText(tr("<b>Serial #: </b> ") + esc(sensor->getId()));
  ui->mac_address_label->setText(tr("<b>MAC Address: </b>") + esc(sensor->getMac()));
  ui->part_number_label->setText(tr("<b>Device: </b>") + esc(sensor->getPartNumber()));
  // Driver-based sensors show neither part nor serial number; for the rest, a known revision is
  // appended, as in "Device: X, Rev B".
  if (!sensor->getDriver().isEmpty()) {
    ui->part_number_label->hide();
    ui->serial_numer_label->hide();
  } else if (!sensor->getRevision().isEmpty()) {
    ui->part_number_label->setText(tr("<b>Device: </b>") + esc(sensor->getPartNumber()) + ", Rev " +
                                   esc(sensor->getRevision()));
  }
  // Status depends on connection and health as well as on the error signal, so it is worked out
  // again with the labels.
  errorChanged(sensor->isError(), sensor->getErrorCode(), sensor->getErrorText());
}

void SensorStatusDetailFrame::updateSensorDetails() {
  // A field of view belongs to the previous model or answer, so the row stays hidden until
  // updateSNMPLabels has usable angles.
  ui->fov_scan_field->hide();
  std::string model;
  std::string image;
  int minimum = 0;
  int maximum = 0;
  bool visible = false;
  SensorTypes::getInstance()->solvaneUpdateSensorDetails(sensor->getModel(), model, minimum, maximum, image, visible);
  ui->nmea_layout_widget->setVisible(visible);
  ui->sensor_model_value_label->setText(tr("MODEL: ") + QString::fromStdString(model));
  // The slider keeps the form's temperature scale: the model table's two integers are widget widths.
  modelSvg->load(modelSvgText(QString::fromStdString(image)));
}

// Zero means no answer has come. With the 5000 ms limit, an answer at 10000 still counts at 15000
// but not at 15001. The sensor's time must be in milliseconds since the epoch, like the clock it
// is compared with.
bool SensorStatusDetailFrame::healthFresh() const {
  const qint64 at = sensor->getHealthTime();
  return at != 0 && QDateTime::currentMSecsSinceEpoch() - at <= kHealthStaleMs;
}

void SensorStatusDetailFrame::showHealthValues() {
  if (!healthFresh()) {
    ui->zync_temp_value_label->setText(tr("N/A"));
    ui->zync_temp_slider->setValue(ui->zync_temp_slider->minimum());
    return;
  }
  const double t = sensor->getTemperature();
  // NaN has to be caught before the cast to int below, where converting it would be undefined.
  if (std::isnan(t)) {
    ui->zync_temp_value_label->setText(tr("Invalid"));
    ui->zync_temp_slider->setValue(ui->zync_temp_slider->minimum());
    return;
  }
  ui->zync_temp_value_label->setText(QString::asprintf("%3.0f<sup>o</sup> C", t));
  // The cast truncates while the label rounds: 41.7 puts the slider at 41 and the text at 42. The
  // slider itself limits values outside its range.
  ui->zync_temp_slider->setValue(static_cast<int>(t));
}

void SensorStatusDetailFrame::setFrameRateText(const QString& text) {
  // Called on every refresh, so unchanged text returns early and the SVG is not built and parsed
  // again each second.
  if (text == frameRateShown) return;
  frameRateShown = text;
  frameRateSvg->load(frameRateSvgText(text));
}

// The order of the tests sets the priority: a fresh positive rate from the sensor, then the
// measured rate, then the reasons for having neither. A fresh report of 0 with 9.87 measured shows
// 9.87Hz; NaN fails the greater-than test and reads Invalid only when nothing was measured.
void SensorStatusDetailFrame::showFrameRate() {
  const bool fresh = healthFresh();
  const double reported = sensor->getFrameRate();
  if (fresh && reported > 0)
    setFrameRateText(QString::asprintf("%2.2f", reported) + "Hz");
  else if (measuredRate > 0)
    // The sensor tells no rate (no health answer, or none it can give): the rate its clouds arrive at.
    setFrameRateText(QString::asprintf("%2.2f", measuredRate) + "Hz");
  else if (fresh && std::isnan(reported))
    setFrameRateText(tr("Invalid"));
  else if (fresh && healthFromSnmp && sensor->isFjordSeriesLidar())
    setFrameRateText("N/A");
  else if (fresh)
    setFrameRateText(QString::asprintf("%2.2f", reported) + "Hz");
  else
    setFrameRateText("?");
}

void SensorStatusDetailFrame::updateSensorHealthInfo() {
  // Set before painting, since showFrameRate uses the origin of the answer to choose between N/A
  // and a number.
  healthFromSnmp = false;
  showHealthValues();
  showFrameRate();
}

void SensorStatusDetailFrame::updateSNMPLabels() {
  healthFromSnmp = true;
  showHealthValues();
  showFrameRate();
  if (sensor->isFjordSeriesLidar())
    ui->nmea_label->setText(tr("<b>NMEA/PPS: </b>") + esc(sensor->getGPSStatusText()));
  const double s = sensor->getFovStartAngle();
  const double e = sensor->getFovEndAngle();
  // Both angles at 0, or one outside 0 to 360, leave the row as it was. The start may exceed the
  // end: 350 and 10 show as 350.0/10.0.
  if (std::isnan(s) || std::isnan(e)) {
    ui->fov_scan_field->setText(tr("<b>FOV Scan Field: </b>") + tr("Invalid"));
    ui->fov_scan_field->show();
  } else if (!(s == 0 && e == 0) && s >= 0 && s <= 360 && e >= 0 && e <= 360) {
    ui->fov_scan_field->setText(tr("<b>FOV Scan Field: </b>") + QString::asprintf("%3.1f", s) + "/" +
                                QString::asprintf("%3.1f", e));
    ui->fov_scan_field->show();
  }
  // A new answer can turn stale health fresh, which moves the status from unknown to no error.
  errorChanged(sensor->isError(), sensor->getErrorCode(), sensor->getErrorText());
}

void SensorStatusDetailFrame::setErrorPicture(const QString& path) {
  if (path == errorPictureShown) return;
  errorPictureShown = path;
  errorSvg->load(path);
}

void SensorStatusDetailFrame::errorChanged(bool error, uint code, const QString& message) {
  // An error takes precedence over stale health, so it stays displayed even when no recent answer
  // exists.
  if (error) {
    ui->error_text_label->setText(QString(message).replace(".", "\n").toUpper());
    ui->error_status_label->setText(tr("ERROR!"));
    ui->error_text_label->setStyleSheet(S("sensor_status_value_label_error"));
    ui->error_status_label->setStyleSheet(S("sensor_status_value_label_error"));
    setErrorPicture(QStringLiteral(":/images/error-warning-circle.svg"));
    statusDot->load(QStringLiteral(":/images/status-red.svg"));
    // Tests a single bit, so a code of 33 (32 + 1) marks the temperature value and a code of 8
    // leaves its style unchanged.
    if (code & 32u) ui->zync_temp_value_label->setStyleSheet(S("sensor_status_value_label_error"));
    return;
  }
  ui->error_text_label->clear();
  ui->zync_temp_value_label->setStyleSheet(S("sensor_status_value_label_ok"));
  if (!healthFresh()) {
    // No health answer: nothing is known to be fine.
    ui->error_status_label->setText(tr("UNKNOWN"));
    ui->error_status_label->setStyleSheet(S("sensor_status_value_label_unknown"));
    ui->zync_temp_value_label->setStyleSheet(S("sensor_status_value_label_unknown"));
    setErrorPicture(QStringLiteral(":/images/unknown-status-circle.svg"));
    statusDot->load(QStringLiteral(":/images/status-grey.svg"));
    return;
  }
  ui->error_status_label->setText(tr("NO ERROR"));
  ui->error_status_label->setStyleSheet(S("sensor_status_value_label_ok"));
  setErrorPicture(QStringLiteral(":/images/no-errors-circle.svg"));
  statusDot->load(QStringLiteral(":/images/status-green.svg"));
}

void SensorStatusDetailFrame::tapClouds(bool on) {
  // Asks the sensor instead of remembering the state, because a reconnect can remove the
  // subscription behind the panel's back.
  const bool tapped = sensor->alreadySubscribedToPclUpdates(cloudTap);
  if (on == tapped) return;
  if (on) {
    // The callback ignores the cloud: the rate comes from the sensor's arrival counter, which
    // refresh() samples.
    sensor->subscribe(cloudTap, [](const solvane::modules::PCL_PointCloudXYZIRConstPtr&) {}, Qt::DirectConnection,
                      false);
    // Starts the meter over with the present count as its base, so clouds that arrived before the
    // tap do not enter the rate.
    rateMeter.reset();
    rateMeter.sample(sensor->getCloudArrivals());
  } else {
    sensor->unsubscribeObject(cloudTap);
    measuredRate = 0;
  }
}

void SensorStatusDetailFrame::refresh() {
  // The rate is taken before the tap is renewed below. If a reconnect removed the tap, this pass
  // reports 0, tapClouds sets a new base sample, and later passes measure from there.
  if (sensor->isConnected() && sensor->alreadySubscribedToPclUpdates(cloudTap)) {
    rateMeter.sample(sensor->getCloudArrivals());
    measuredRate = rateMeter.rate(CloudRateMeter::now());
  } else {
    measuredRate = 0;
  }
  // A reconnect drops every subscription: tap again while connected.
  tapClouds(isVisible() && sensor->isConnected());
  // Health goes stale by the mere passing of time, with no signal to announce it, so values and
  // status are repainted on each pass.
  showHealthValues();
  showFrameRate();
  showDroppedPackets();
  errorChanged(sensor->isError(), sensor->getErrorCode(), sensor->getErrorText());
}

// Counts of 3 and 0 name decoding alone, 0 and 3 sequence alone, and two positive counts share one
// sentence. An empty result tells showDroppedPackets to hide the label.
QString SensorStatusDetailFrame::droppedPacketsNote(std::uint64_t beforeDecoding, std::uint64_t outOfSequence) {
  if (beforeDecoding > 0 && outOfSequence > 0)
    return tr("Packets dropped: %1 as decoding fell behind, %2 out of sequence.").arg(beforeDecoding).arg(outOfSequence);
  if (beforeDecoding > 0) return tr("%1 packets dropped: decoding fell behind the sensor.").arg(beforeDecoding);
  if (outOfSequence > 0) return tr("%1 packets dropped: out of sequence.").arg(outOfSequence);
  return QString();
}

QString SensorStatusDetailFrame::droppedPacketsToolTip(std::uint64_t beforeDecoding, std::uint64_t outOfSequence) {
  QStringList lines;
  if (beforeDecoding > 0)
    lines << tr("%1 packets dropped before decoding since the connection began: decoding fell behind the sensor.")
                 .arg(beforeDecoding);
  if (outOfSequence > 0)
    lines << tr("%1 packets dropped out of sequence since the connection began: late, repeated or after a gap in "
                "the sensor's time stamps.")
                 .arg(outOfSequence);
  return lines.join('\n');
}

void SensorStatusDetailFrame::showDroppedPackets() {
  const bool connected = sensor->isConnected();
  // Without a connection both counts are taken as zero, which empties the note and hides the
  // label.
  const std::uint64_t dropped = connected ? sensor->getPacketsDropped() : 0;
  const std::uint64_t outOfSequence = connected ? sensor->getPacketsOutOfSequence() : 0;
  const QString note = droppedPacketsNote(dropped, outOfSequence);
  if (!note.isEmpty()) {
    ui->dropped_packets_label->setText(note);
    ui->dropped_packets_label->setToolTip(droppedPacketsToolTip(dropped, outOfSequence));
  }
  ui->dropped_packets_label->setVisible(!note.isEmpty());
}

// May return null, after logging a warning, so callers must check the result before using it.
ScanoraSensorPluginInterface* SensorStatusDetailFrame::sensorPlugin() const {
  PluginManager* manager = PluginManager::instance();
  ScanoraSensorPluginInterface* plugin = manager ? manager->getSensorPlugin(sensor->getDriver()) : nullptr;
  if (!plugin) qWarning() << "Cannot find sensor plug-in for" << sensor->getDriver();
  return plugin;
}

// Null when the sensor has no client; the client's own driver pointer may be null as well.
std::shared_ptr<solvane::client::IO_Client> SensorStatusDetailFrame::driver() const {
  auto client = sensor->getClient();
  return client ? client->client : nullptr;
}

void SensorStatusDetailFrame::showSensorConfigForm() {
  if (viewWidget) {
    viewWidget->setParent(nullptr);
    viewWidget->deleteLater();
    // Cleared before the plug-in lookup can return early, so neither a later call nor the
    // destructor touches a widget already scheduled for deletion.
    viewWidget = nullptr;
  }
  ScanoraSensorPluginInterface* plugin = sensorPlugin();
  if (!plugin) return;
  const auto d = driver();
  plugin->setSensorDriver(d);
  // Keeps a snapshot of the driver's properties from the moment the view is built;
  // lidarDisconnected compares the driver's later values with it.
  driverProperties = d ? d->copyProperties() : std::map<std::string, std::string>();
  viewWidget = plugin->createView();
  if (viewWidget) {
    ui->frame_insert_config_view->layout()->addWidget(viewWidget);
    viewWidget->show();
  }
}

void SensorStatusDetailFrame::showEditSensorConfigForm() {
  ui->udp_sensor_config_group->hide();
  ui->sensor_param_group->hide();
  // A new edit widget is made at each opening, so input left from an earlier edit is discarded.
  if (editWidget) {
    editWidget->setParent(nullptr);
    editWidget->deleteLater();
    editWidget = nullptr;
  }
  if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) {
    plugin->setSensorDriver(driver());
    editWidget = plugin->createEdit();
    if (editWidget) {
      ui->frame_insert_config->layout()->addWidget(editWidget);
      editWidget->show();
    }
  }
  ui->edit_config_group->show();
}

// The edit widget is merely hidden here; the next showEditSensorConfigForm or the destructor
// disposes of it.
void SensorStatusDetailFrame::hideEditSensorConfigForm() {
  ui->udp_sensor_config_group->show();
  ui->sensor_param_group->show();
  if (editWidget) editWidget->hide();
  ui->edit_config_group->hide();
}

void SensorStatusDetailFrame::clearEditSensorConfigForm() {
  if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) plugin->clearEditForm();
}

void SensorStatusDetailFrame::saveEditSensorConfigForm() {
  if (editWidget) {
    if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) {
      // The answer can arrive after the panel has been deleted, so the callbacks hold a guarded
      // pointer and test it at the moment of use.
      QPointer<SensorStatusDetailFrame> self(this);
      // The return value says whether the form was accepted for sending; the outcome arrives
      // separately through the callback.
      const bool sent = plugin->saveEdit([self](bool ok, const std::string& message) {
        // The driver may call back on its own thread: the panel is refreshed on the GUI thread.
        const QString text = QString::fromStdString(message);
        // Uses the application object as context, not the panel, because the panel may already be
        // gone when the driver calls back.
        QMetaObject::invokeMethod(qApp, [self, ok, text] {
          if (!ok) {
            qWarning() << text;
            return;
          }
          qDebug() << text;
          // Waits 200 ms after a successful answer before rebuilding the view and its property
          // snapshot. After a failure the message is logged and no further rebuild is scheduled.
          QTimer::singleShot(200, qApp, [self] {
            if (self) self->showSensorConfigForm();
          });
        }, Qt::QueuedConnection);
      });
      // A form the plug-in refused stays open, with its message, for the user to correct.
      if (!sent) return;
    }
  }
  ui->udp_sensor_config_group->show();
  ui->sensor_param_group->show();
  ui->edit_config_group->hide();
  // Rebuilds the view immediately with the driver's current values; a successful answer triggers a
  // second rebuild later.
  showSensorConfigForm();
}

void SensorStatusDetailFrame::lidarDisconnected() {
  // A connection the program ended itself (the user's Disconnect, "Disconnect all", a mode switch, a connection
  // error that already marked the sensor) leaves the tile; only a connection the sensor's side ended does not.
  // The sensor may have taken that end as its connection error already.
  if (!sensor) return;
  // The sensor may already be marked stopped and disconnected when this queued slot runs, so its
  // recorded error text is what tells an end from the sensor's side from one the program made.
  const bool endedBySensor = sensor->getConnectionError() == Sensor::connectionEndedText();
  if (!endedBySensor && !sensor->isStarted() && !sensor->isConnected()) return;
  bool changed = false;
  if (const auto d = driver()) {
    const auto now = d->copyProperties();
    // Compares just the keys present in both sets: a changed value counts, an added or missing key
    // does not. The result affects the log line alone; removing() is emitted either way.
    for (const auto& [key, value] : driverProperties) {
      auto it = now.find(key);
      if (it != now.end() && it->second != value) changed = true;
    }
  }
  if (!changed)
    qDebug() << "LIDAR " + sensor->getIp() + " was just disconnected due to " + "network parameters changed";
  emit removing();
}
