#pragma once
// Sensor-UI plug-in of the UDP Vista family (driver "UDP_VISTA"): a view and an edit form of the sensor's
// own address, target address, subnet mask and frame rate, read from the driver's properties and written
// with the driver's configureSensor.
//
// Everything runs on the GUI thread. The outcome of a write reaches the save callback later on the
// driver's I/O thread; the plug-in also shows it in the edit form, through the GUI thread. After a write
// went out, the plug-in watches what the sensor reports: the last view follows it, and says when a
// written value did not take in time (VistaWriteCheck).
// The host owns every widget returned; the plug-in only watches the last view and edit form.
// The driver is given up when the application object goes, while the driver's library is still loaded.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "components/view/scanora_sensor_plugin_interface.h"
#include "plugins/sensor_ui_udp_vista/vista_config_request.h"
#include "plugins/sensor_ui_udp_vista/vista_write_check.h"

class UdpVistaLidarUI;
class UdpVistaLidarView;

class ScanoraSensorPluginVista : public QObject, public ScanoraSensorPluginInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraSensorPluginInterface_iid FILE "sensor_ui_udp_vista.json")
  Q_INTERFACES(ScanoraSensorPluginInterface)

 public:
  explicit ScanoraSensorPluginVista(QObject* parent = nullptr);
  ~ScanoraSensorPluginVista() override;

  QString getID() override { return QStringLiteral("ScanoraSensorPluginVista"); }
  QWidget* createEdit() override;
  QWidget* createView() override;
  // Asks the driver for the changed inputs only; false, with the reason in the callback and the form,
  // when nothing is sent.
  bool saveEdit(std::function<void(bool, const std::string&)> callback) override;
  void clearEditForm() override;

 private:
  VistaConfigTexts driverTexts();
  void fillView(UdpVistaLidarView* view, const VistaConfigTexts& texts);
  // Starts watching the driver that took `written` for the sensor's report of it.
  void checkWrite(const std::weak_ptr<solvane::client::IO_Client>& driver,
                  const solvane::client::IO_Client::ConfigMap& written);
  void lookAtReport();
  void setWriteStatus(const QString& text, bool notTaken);
  // Drops the driver and the watch: the program is ending.
  void release();
  static void releaseAll();
  // Every plug-in object of the process (the Qt plug-in entry makes one).
  static QList<QPointer<ScanoraSensorPluginVista>>& living();

  QPointer<UdpVistaLidarUI> editWidget_;
  QPointer<UdpVistaLidarView> viewWidget_;
  VistaConfigTexts editShown_;  // what the last edit form was filled with

  // The last write that went out, and what became of it.
  std::weak_ptr<solvane::client::IO_Client> writtenDriver_;
  VistaWriteCheck writeCheck_;
  QElapsedTimer writeAge_;
  QTimer reportTimer_;
  QString writeStatus_;
  bool writeNotTaken_ = false;
};
