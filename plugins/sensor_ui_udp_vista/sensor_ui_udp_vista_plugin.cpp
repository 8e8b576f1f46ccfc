#include "plugins/sensor_ui_udp_vista/sensor_ui_udp_vista_plugin.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <exception>

#include "plugins/sensor_ui_udp_vista/udp_vista_lidar_ui.h"
#include "plugins/sensor_ui_udp_vista/udp_vista_lidar_view.h"
#include "ui_udp_vista_lidar_ui.h"
#include "ui_udp_vista_lidar_view.h"

namespace {

constexpr const char* kNoDriver = "Sensor configuration: no sensor driver";

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

ScanoraSensorPluginVista::ScanoraSensorPluginVista(QObject* parent) : QObject(parent) {
  qDebug() << "Vista/Cupola Sensor Plugin was created";
  reportTimer_.setInterval(200);
  connect(&reportTimer_, &QTimer::timeout, this, &ScanoraSensorPluginVista::lookAtReport);
  // Qt deletes this object after main has returned, when the driver's library may be gone: the driver is
  // given up when the application object goes, while the program still runs (also in a host that never
  // ran an event loop).
  static const bool routine = (qAddPostRoutine(&ScanoraSensorPluginVista::releaseAll), true);
  (void)routine;
  living().append(this);
}

QList<QPointer<ScanoraSensorPluginVista>>& ScanoraSensorPluginVista::living() {
  static QList<QPointer<ScanoraSensorPluginVista>> objects;
  return objects;
}

void ScanoraSensorPluginVista::releaseAll() {
  for (const auto& object : living())
    if (object) object->release();
}

ScanoraSensorPluginVista::~ScanoraSensorPluginVista() {
  qDebug() << "Vista/Cupola Sensor Plugin was released";
  sensorDriver.reset();
}

void ScanoraSensorPluginVista::release() {
  reportTimer_.stop();
  writtenDriver_.reset();
  sensorDriver.reset();
}

// The driver publishes its properties on its I/O thread; a key not yet published reads empty.
VistaConfigTexts ScanoraSensorPluginVista::driverTexts() {
  if (!sensorDriver) return {};
  // A copy taken under the driver's lock: its I/O thread keeps writing the map.
  const auto properties = sensorDriver->copyProperties();
  auto value = [&properties](const char* key) {
    const auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
  };
  return {value("own_host_ip"), value("target"), value("mask"), value("frame_rate")};
}

void ScanoraSensorPluginVista::fillView(UdpVistaLidarView* view, const VistaConfigTexts& t) {
  Ui_UdpVistaLidarView& f = view->form();
  // Rich text: values from the network are escaped.
  f.lidar_ip_label->setText(tr("<b>Lidar IP: </b> ") + fromUtf8(t.ownHost).toHtmlEscaped());
  f.dest_ip_label->setText(tr("<b>Destination IP: </b> ") + fromUtf8(t.target).toHtmlEscaped());
  f.subnet_mask_view_label->setText(tr("<b>Subnet Mask: </b> ") + fromUtf8(t.mask).toHtmlEscaped());
}

QWidget* ScanoraSensorPluginVista::createView() {
  auto* view = new UdpVistaLidarView();
  viewWidget_ = view;
  fillView(view, driverTexts());
  // The outcome of the last write belongs to the view of the sensor it went to.
  const auto written = writtenDriver_.lock();
  if (written && written == sensorDriver) view->showStatus(writeStatus_, writeNotTaken_);
  return view;
}

QWidget* ScanoraSensorPluginVista::createEdit() {
  editShown_ = driverTexts();
  auto* edit = new UdpVistaLidarUI();
  editWidget_ = edit;
  Ui_UdpVistaLidarUI& f = edit->form();
  f.lidar_ip_input->setText(fromUtf8(editShown_.ownHost));
  f.destination_ip_input->setText(fromUtf8(editShown_.target));
  f.subnet_mask_input->setText(fromUtf8(editShown_.mask));
  f.frame_rate_input->setText(fromUtf8(editShown_.frameRate));
  return edit;
}

bool ScanoraSensorPluginVista::saveEdit(std::function<void(bool, const std::string&)> callback) {
  QPointer<UdpVistaLidarUI> form = editWidget_;
  auto refuse = [&](const std::string& message, int field) {
    if (form) form->showMessage(fromUtf8(message), field);
    if (callback) callback(false, message);
    return false;
  };
  try {
    if (!form) return refuse(VistaConfigRequest::kNoData, -1);
    if (!sensorDriver) return refuse(kNoDriver, -1);
    Ui_UdpVistaLidarUI& f = form->form();
    const VistaConfigTexts entered{toUtf8(f.lidar_ip_input->text()), toUtf8(f.destination_ip_input->text()),
                                   toUtf8(f.subnet_mask_input->text()), toUtf8(f.frame_rate_input->text())};
    VistaConfigRequest request = VistaConfigRequest::fromForm(editShown_, entered, sensorDriver->getParams().host);
    if (!request.refusal.empty()) return refuse(request.refusal, request.refused);
    form->clearMessage();
    // The driver answers on its I/O thread (or at once, on this thread); the form and the plug-in hear it
    // on the GUI thread. A write that went out is then watched for in what the sensor reports.
    QPointer<ScanoraSensorPluginVista> self(this);
    std::weak_ptr<solvane::client::IO_Client> driver = sensorDriver;
    const solvane::client::IO_Client::ConfigMap written = request.configuration;
    auto forward = [callback, form, self, driver, written](bool ok, const std::string& message) {
      if (callback) callback(ok, message);
      const QString text = fromUtf8(message);
      QMetaObject::invokeMethod(
          qApp, [form, text, ok, self, driver, written] {
            if (form) form->showMessage(text, -1);
            if (ok && self) self->checkWrite(driver, written);
          },
          Qt::QueuedConnection);
    };
    sensorDriver->configureSensor(std::move(request.configuration), forward, false);
    return true;
  } catch (const std::exception& e) {
    return refuse(std::string(VistaConfigRequest::kCannotConvert) + " " + e.what(), -1);
  } catch (...) {
    return refuse(VistaConfigRequest::kCannotConvert, -1);
  }
}

void ScanoraSensorPluginVista::clearEditForm() {
  if (!editWidget_) return;
  Ui_UdpVistaLidarUI& f = editWidget_->form();
  f.lidar_ip_input->clear();
  f.destination_ip_input->clear();
  f.subnet_mask_input->clear();
  f.frame_rate_input->clear();
  editWidget_->clearMessage();
}

void ScanoraSensorPluginVista::checkWrite(const std::weak_ptr<solvane::client::IO_Client>& driver,
                                          const solvane::client::IO_Client::ConfigMap& written) {
  writtenDriver_ = driver;
  writeCheck_ = VistaWriteCheck(written);
  writeAge_.start();
  reportTimer_.start();
  setWriteStatus(QString::fromUtf8(VistaWriteCheck::kWaiting), false);
  lookAtReport();
}

void ScanoraSensorPluginVista::lookAtReport() {
  const auto driver = writtenDriver_.lock();
  if (!driver) {
    // The sensor's connection is gone (its panel goes with it).
    reportTimer_.stop();
    return;
  }
  const auto reported = driver->copyProperties();
  if (driver == sensorDriver && viewWidget_) fillView(viewWidget_, driverTexts());
  if (writeCheck_.takenBy(reported)) {
    reportTimer_.stop();
    setWriteStatus(QString::fromUtf8(VistaWriteCheck::kTaken), false);
    return;
  }
  if (writeAge_.elapsed() < writeCheck_.allowedTime().count()) return;
  reportTimer_.stop();
  const QString text = fromUtf8(writeCheck_.notTaken(reported));
  qWarning().noquote() << "Sensor configuration:" << text;
  setWriteStatus(text, true);
}

void ScanoraSensorPluginVista::setWriteStatus(const QString& text, bool notTaken) {
  writeStatus_ = text;
  writeNotTaken_ = notTaken;
  const auto written = writtenDriver_.lock();
  if (!written || written != sensorDriver) return;
  if (viewWidget_) viewWidget_->showStatus(text, notTaken);
  // The form keeps "Write success" until the outcome is known.
  if (editWidget_ && !reportTimer_.isActive()) editWidget_->showMessage(text, -1);
}
