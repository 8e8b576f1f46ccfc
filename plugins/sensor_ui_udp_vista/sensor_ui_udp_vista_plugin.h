#pragma once
// Sensor-UI plug-in of the UDP Vista family (driver "UDP_VISTA"): a view and an edit form of the sensor's
// own address, target address, subnet mask and frame rate, read from the driver's properties and written
// with the driver's configureSensor.
//
// Everything runs on the GUI thread. The outcome of a write reaches the save callback later on the
// driver's I/O thread; the plug-in also shows it in the edit form, through the GUI thread.
// The host owns every widget returned; the plug-in only watches the last edit form.
#include <QObject>
#include <QPointer>

#include "components/view/scanora_sensor_plugin_interface.h"
#include "plugins/sensor_ui_udp_vista/vista_config_request.h"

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

  QPointer<UdpVistaLidarUI> editWidget_;
  QPointer<UdpVistaLidarView> viewWidget_;
  VistaConfigTexts editShown_;  // what the last edit form was filled with
};
