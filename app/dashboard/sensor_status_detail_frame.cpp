#include "app/dashboard/sensor_status_detail_frame.h"

#include <cmath>

#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSvgWidget>
#include <QVBoxLayout>
#include <QXmlStreamWriter>

#include "app/plugin_manager.h"
#include "components/sensor/lidar_client.h"
#include "components/view/scanora_sensor_plugin_interface.h"

namespace {
QLabel* makeLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::RichText);
  return l;
}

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
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

QByteArray SensorStatusDetailFrame::modelSvgText(const QString& imageReference) {
  // The reference may carry a quoted location followed by attributes: keep only the location.
  QString location = imageReference.trimmed();
  const int quote = location.indexOf('"');
  if (quote >= 0) {
    const int end = location.indexOf('"', quote + 1);
    location = end > quote ? location.mid(quote + 1, end - quote - 1) : QString();
  }
  if (location.startsWith("qrc:")) location = location.mid(3);
  const bool resource = location.startsWith(":/");
  const bool file = !location.isEmpty() && !location.contains("://") && !location.contains(':');
  QByteArray out;
  QXmlStreamWriter w(&out);
  startSvg(w);
  if (resource || file) {
    w.writeStartElement("image");
    w.writeAttribute("http://www.w3.org/1999/xlink", "href", location);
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

SensorStatusDetailFrame::SensorStatusDetailFrame(const StyleManager& styles, QSharedPointer<Sensor>& shown,
                                                 QWidget* parent)
    : QFrame(parent), styleManager(styles), sensor(shown) {
  setObjectName("SensorStatusDetailFrame");
  resize(726, 375);
  setMaximumSize(726, 375);
  QPalette p = palette();
  p.setBrush(QPalette::All, QPalette::Window, QColor(19, 45, 62, 235));
  setPalette(p);
  setAutoFillBackground(true);

  auto* grid = new QGridLayout(this);
  auto* top = new QHBoxLayout();
  nameLabel = makeLabel(this, "sensor_name_label");
  nameLabel->setTextFormat(Qt::PlainText);
  statusDot = new QSvgWidget(QStringLiteral(":/images/status-green.svg"), this);
  statusDot->setFixedSize(6, 6);
  closeButton = new QPushButton(this);
  closeButton->setObjectName("close_button");
  closeButton->setFixedSize(12, 12);
  closeButton->setCursor(Qt::PointingHandCursor);
  closeButton->setStyleSheet("border:none;");
  closeButton->setIcon(QIcon(":/images/x.png"));
  top->addWidget(nameLabel);
  top->addWidget(statusDot);
  top->addStretch();
  top->addWidget(closeButton);
  grid->addLayout(top, 0, 0, 1, 2);
  ipLabel = makeLabel(this, "ip_address_label");
  grid->addWidget(ipLabel, 1, 0, 1, 2);

  auto* details = new QVBoxLayout();
  macLabel = makeLabel(this, "mac_address_label");
  nmeaLabel = makeLabel(this, "nmea_label");
  serialLabel = makeLabel(this, "serial_numer_label");
  partLabel = makeLabel(this, "part_number_label");
  fovLabel = makeLabel(this, "fov_scan_field");
  tempValueLabel = makeLabel(this, "zync_temp_value_label");
  auto* tempTitle = makeLabel(this, "zync_temp_label");
  tempTitle->setText(tr("SENSOR TEMP:"));
  tempSlider = new QSlider(Qt::Horizontal, this);
  tempSlider->setObjectName("zync_temp_slider");
  tempSlider->setRange(-40, 120);
  for (QWidget* w : std::initializer_list<QWidget*>{macLabel, nmeaLabel, serialLabel, partLabel, fovLabel, tempTitle,
                                                    tempValueLabel, tempSlider})
    details->addWidget(w);
  grid->addLayout(details, 2, 0);

  auto* params = new QHBoxLayout();
  auto* errorColumn = new QVBoxLayout();
  errorStatusLabel = makeLabel(this, "error_status_label");
  errorSvg = new QSvgWidget(QStringLiteral(":/images/no-errors-circle.svg"), this);
  errorSvg->setFixedSize(90, 90);
  errorTextLabel = makeLabel(this, "error_text_label");
  errorTextLabel->setTextFormat(Qt::PlainText);
  errorColumn->addWidget(errorStatusLabel);
  errorColumn->addWidget(errorSvg);
  errorColumn->addWidget(errorTextLabel);
  auto* rateColumn = new QVBoxLayout();
  auto* rateTitle = makeLabel(this, "turret_speed_label");
  rateTitle->setText(tr("FRAME RATE"));
  frameRateSvg = new QSvgWidget(this);
  frameRateSvg->setObjectName("frame_rate_svg");
  frameRateSvg->setFixedSize(90, 90);
  rateColumn->addWidget(rateTitle);
  rateColumn->addWidget(frameRateSvg);
  auto* modelColumn = new QVBoxLayout();
  modelLabel = makeLabel(this, "sensor_model_value_label");
  modelLabel->setTextFormat(Qt::PlainText);
  modelSvg = new QSvgWidget(this);
  modelSvg->setFixedSize(90, 90);
  modelColumn->addWidget(modelLabel);
  modelColumn->addWidget(modelSvg);
  paramGroup = new QGroupBox(this);
  paramGroup->setObjectName("sensor_param_group");
  paramGroup->setFlat(true);
  paramGroup->setLayout(params);
  params->addLayout(errorColumn);
  params->addLayout(rateColumn);
  params->addLayout(modelColumn);

  configGroup = new QGroupBox(this);
  configGroup->setObjectName("udp_sensor_config_group");
  configGroup->setFlat(true);
  auto* configLayout = new QVBoxLayout(configGroup);
  auto* configTop = new QHBoxLayout();
  auto* configTitle = makeLabel(configGroup, "config_title_label");
  configTitle->setText(tr("Configuration"));
  auto* editButton = new QPushButton(tr("Edit"), configGroup);
  editButton->setObjectName("edit_sensor_config");
  configTop->addWidget(configTitle);
  configTop->addStretch();
  configTop->addWidget(editButton);
  configLayout->addLayout(configTop);
  configViewFrame = new QFrame(configGroup);
  configViewFrame->setObjectName("frame_insert_config_view");
  new QVBoxLayout(configViewFrame);
  configLayout->addWidget(configViewFrame);

  editGroup = new QGroupBox(this);
  editGroup->setObjectName("edit_config_group");
  auto* editLayout = new QVBoxLayout(editGroup);
  auto* editTop = new QHBoxLayout();
  auto* editTitle = makeLabel(editGroup, "edit_config_title_label");
  editTitle->setText(tr("Configuration"));
  auto* clearButton = new QPushButton(tr("Clear"), editGroup);
  clearButton->setObjectName("clear_button");
  auto* saveButton = new QPushButton(tr("Save"), editGroup);
  saveButton->setObjectName("save_sensor_config");
  editTop->addWidget(editTitle);
  editTop->addStretch();
  editTop->addWidget(clearButton);
  editTop->addWidget(saveButton);
  editLayout->addLayout(editTop);
  configEditFrame = new QFrame(editGroup);
  configEditFrame->setObjectName("frame_insert_config");
  new QVBoxLayout(configEditFrame);
  editLayout->addWidget(configEditFrame);

  auto* right = new QVBoxLayout();
  right->addWidget(configGroup);
  right->addWidget(editGroup);
  right->addWidget(paramGroup);
  grid->addLayout(right, 2, 1);
  connect(editButton, SIGNAL(clicked()), this, SLOT(showEditSensorConfigForm()));
  connect(clearButton, SIGNAL(clicked()), this, SLOT(clearEditSensorConfigForm()));
  connect(saveButton, SIGNAL(clicked()), this, SLOT(saveEditSensorConfigForm()));

  if (auto client = sensor->getClient())
    connect(client.data(), SIGNAL(lidarConnectionTerminated()), this, SLOT(lidarDisconnected()),
            Qt::QueuedConnection);
  Sensor* s = sensor.data();
  connect(s, SIGNAL(errorChanged(bool, uint, QString)), this, SLOT(errorChanged(bool, uint, QString)));
  for (const char* sig : {SIGNAL(foundChanged(bool, QString)), SIGNAL(macChanged(QString, QString)),
                          SIGNAL(nameChanged(QString, QString)), SIGNAL(idChanged(QString)),
                          SIGNAL(connectionStatusChanged(bool)), SIGNAL(partNumberChanged(QString)),
                          SIGNAL(revNumberChanged(QString))})
    connect(s, sig, this, SLOT(updateLabels()));
  connect(s, SIGNAL(modelChanged(SensorTypes::EModel)), this, SLOT(updateSensorDetails()));
  connect(s, SIGNAL(snmpResponseRecieved()), this, SLOT(updateSNMPLabels()));
  connect(s, SIGNAL(sensorHealthInfoUpdated()), this, SLOT(updateSensorHealthInfo()));
  connect(closeButton, SIGNAL(clicked()), this, SLOT(hide()));
  if (parent) connect(this, SIGNAL(visibilityChanged(bool)), parent, SLOT(enableDashboard(bool)));

  updateLabels();
  updateSensorDetails();
  frameRateSvg->load(frameRateSvgText("?"));
  errorTextLabel->clear();
  tempValueLabel->setText(tr("N/A"));
  tempValueLabel->setStyleSheet(S("sensor_status_value_label_ok"));
  editGroup->hide();
  QFrame::hide();
}

SensorStatusDetailFrame::~SensorStatusDetailFrame() {
  for (QWidget* w : {editWidget, viewWidget}) {
    if (!w) continue;
    w->setParent(nullptr);
    w->deleteLater();
  }
  sensor.reset();
}

QLabel* SensorStatusDetailFrame::label(const char* name) const { return findChild<QLabel*>(name); }

void SensorStatusDetailFrame::show() {
  emit visibilityChanged(false);
  const auto model = sensor->getModel();
  if (model != SensorTypes::ORBIT_VISTA && model != SensorTypes::ORBIT_CUPOLA) {
    configGroup->hide();
    editGroup->hide();
    paramGroup->show();
  } else {
    hideEditSensorConfigForm();
    showSensorConfigForm();
  }
  QWidget::show();
  raise();
}

void SensorStatusDetailFrame::hide() {
  emit visibilityChanged(true);
  QWidget::hide();
}

void SensorStatusDetailFrame::updateLabels() {
  // Every device text is escaped before it goes into rich text.
  nameLabel->setText(sensor->getName());
  const QString ip = esc(sensor->getIp());
  const QString extra = esc(sensor->getAdditionalIp());
  QString address;
  if (sensor->isIPv6()) {
    address = "<b>IPv6: </b> " + ip;
    if (!extra.isEmpty()) address += "<br/><b>IPv4: </b> " + extra;
  } else if (sensor->isDns()) {
    address = "<b>DNS Name: </b> " + ip;
  } else {
    address = "<b>IPv4: </b> " + ip;
    if (!extra.isEmpty()) address += "<br/><b>IPv6: </b> " + extra;
  }
  ipLabel->setText(address);
  serialLabel->setText(tr("<b>Serial #: </b> ") + esc(sensor->getId()));
  macLabel->setText(tr("<b>MAC Address: </b>") + esc(sensor->getMac()));
  partLabel->setText(tr("<b>Device: </b>") + esc(sensor->getPartNumber()));
  if (!sensor->getDriver().isEmpty()) {
    partLabel->hide();
    serialLabel->hide();
  } else if (!sensor->getRevision().isEmpty()) {
    partLabel->setText(tr("<b>Device: </b>") + esc(sensor->getPartNumber()) + ", Rev " + esc(sensor->getRevision()));
  }
  errorChanged(sensor->isError(), sensor->getErrorCode(), sensor->getErrorText());
}

void SensorStatusDetailFrame::updateSensorDetails() {
  fovLabel->hide();
  std::string model;
  std::string image;
  int minimum = 0;
  int maximum = 0;
  bool visible = false;
  SensorTypes::getInstance()->solvaneUpdateSensorDetails(sensor->getModel(), model, minimum, maximum, image, visible);
  nmeaLabel->setVisible(visible);
  modelLabel->setText(tr("MODEL: ") + QString::fromStdString(model));
  tempSlider->setRange(minimum, maximum);
  modelSvg->load(modelSvgText(QString::fromStdString(image)));
}

void SensorStatusDetailFrame::setFrameRate() {
  tempValueLabel->setText(QString::asprintf("%3.0f<sup>o</sup> C", static_cast<double>(sensor->getTemperature())));
  tempSlider->setValue(static_cast<int>(sensor->getTemperature()));
  frameRateSvg->load(
      frameRateSvgText(QString::asprintf("%2.2f", static_cast<double>(sensor->getFrameRate())) + "Hz"));
}

void SensorStatusDetailFrame::updateSensorHealthInfo() { setFrameRate(); }

void SensorStatusDetailFrame::updateSNMPLabels() {
  setFrameRate();
  if (sensor->isFjordSeriesLidar()) {
    if (sensor->getFrameRate() == 0.0f) frameRateSvg->load(frameRateSvgText("N/A"));
    nmeaLabel->setText(tr("<b>NMEA/PPS: </b>") + esc(sensor->getGPSStatusText()));
  }
  const double s = sensor->getFovStartAngle();
  const double e = sensor->getFovEndAngle();
  if (!(s == 0 && e == 0) && s >= 0 && s <= 360 && e >= 0 && e <= 360) {
    fovLabel->setText(tr("<b>FOV Scan Field: </b>") + QString::asprintf("%3.1f", s) + "/" +
                      QString::asprintf("%3.1f", e));
    fovLabel->show();
  }
  errorChanged(sensor->isError(), sensor->getErrorCode(), sensor->getErrorText());
}

void SensorStatusDetailFrame::errorChanged(bool error, uint code, const QString& message) {
  if (error) {
    errorTextLabel->setText(QString(message).replace(".", "\n").toUpper());
    errorStatusLabel->setText(tr("ERROR!"));
    errorTextLabel->setStyleSheet(S("sensor_status_value_label_error"));
    errorStatusLabel->setStyleSheet(S("sensor_status_value_label_error"));
    errorSvg->load(QStringLiteral(":/images/error-warning-circle.svg"));
    statusDot->load(QStringLiteral(":/images/status-red.svg"));
    if (code & 32u) tempValueLabel->setStyleSheet(S("sensor_status_value_label_error"));
    return;
  }
  errorStatusLabel->setText(tr("NO ERROR"));
  errorStatusLabel->setStyleSheet(S("sensor_status_value_label_ok"));
  errorSvg->load(QStringLiteral(":/images/no-errors-circle.svg"));
  statusDot->load(QStringLiteral(":/images/status-green.svg"));
  errorTextLabel->clear();
  tempValueLabel->setStyleSheet(S("sensor_status_value_label_ok"));
}

ScanoraSensorPluginInterface* SensorStatusDetailFrame::sensorPlugin() const {
  PluginManager* manager = PluginManager::instance();
  ScanoraSensorPluginInterface* plugin = manager ? manager->getSensorPlugin(sensor->getDriver()) : nullptr;
  if (!plugin) qWarning() << "Cannot find sensor plug-in for" << sensor->getDriver();
  return plugin;
}

std::shared_ptr<solvane::client::IO_Client> SensorStatusDetailFrame::driver() const {
  auto client = sensor->getClient();
  return client ? client->client : nullptr;
}

void SensorStatusDetailFrame::showSensorConfigForm() {
  if (viewWidget) {
    viewWidget->setParent(nullptr);
    viewWidget->deleteLater();
    viewWidget = nullptr;
  }
  ScanoraSensorPluginInterface* plugin = sensorPlugin();
  if (!plugin) return;
  const auto d = driver();
  plugin->setSensorDriver(d);
  driverProperties = d ? d->copyProperties() : std::map<std::string, std::string>();
  viewWidget = plugin->createView();
  if (viewWidget) {
    configViewFrame->layout()->addWidget(viewWidget);
    viewWidget->show();
  }
}

void SensorStatusDetailFrame::showEditSensorConfigForm() {
  configGroup->hide();
  paramGroup->hide();
  if (editWidget) {
    editWidget->setParent(nullptr);
    editWidget->deleteLater();
    editWidget = nullptr;
  }
  if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) {
    plugin->setSensorDriver(driver());
    editWidget = plugin->createEdit();
    if (editWidget) {
      configEditFrame->layout()->addWidget(editWidget);
      editWidget->show();
    }
  }
  editGroup->show();
}

void SensorStatusDetailFrame::hideEditSensorConfigForm() {
  configGroup->show();
  paramGroup->show();
  if (editWidget) editWidget->hide();
  editGroup->hide();
}

void SensorStatusDetailFrame::clearEditSensorConfigForm() {
  if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) plugin->clearEditForm();
}

void SensorStatusDetailFrame::saveEditSensorConfigForm() {
  if (editWidget) {
    if (ScanoraSensorPluginInterface* plugin = sensorPlugin()) {
      QPointer<SensorStatusDetailFrame> self(this);
      plugin->saveEdit([self](bool ok, const std::string& message) {
        // The driver may call back on its own thread: the panel is refreshed on the GUI thread.
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(qApp, [self, ok, text] {
          if (!ok) {
            qWarning() << text;
            return;
          }
          qDebug() << text;
          QTimer::singleShot(200, qApp, [self] {
            if (self) self->showSensorConfigForm();
          });
        }, Qt::QueuedConnection);
      });
    }
  }
  configGroup->show();
  paramGroup->show();
  editGroup->hide();
  showSensorConfigForm();
}

void SensorStatusDetailFrame::lidarDisconnected() {
  bool changed = false;
  if (const auto d = driver()) {
    const auto now = d->copyProperties();
    for (const auto& [key, value] : driverProperties) {
      auto it = now.find(key);
      if (it != now.end() && it->second != value) changed = true;
    }
  }
  if (!changed)
    qDebug() << "LIDAR " + sensor->getIp() + " was just disconnected due to " + "network parameters changed";
  emit removing();
}
