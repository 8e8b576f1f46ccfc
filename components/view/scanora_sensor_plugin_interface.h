#pragma once
// Contract of a sensor-UI plug-in: the view and edit widgets of one sensor driver family, shown in the
// sensor detail panel for the driver object of the sensor currently shown.
#include <QString>
#include <QWidget>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <string>

namespace solvane {
namespace client {
class IO_Client;
}
}  // namespace solvane

class ScanoraSensorPluginInterface {
 public:
  virtual ~ScanoraSensorPluginInterface() = default;

  virtual QString getID() = 0;
  virtual void setSensorDriver(const std::shared_ptr<solvane::client::IO_Client>& driver) { sensorDriver = driver; }
  virtual QWidget* createEdit() = 0;
  virtual QWidget* createView() = 0;
  // Sends the edit form's values to the driver; the outcome (success, message) goes to the callback.
  // True when a request was handed to the driver.
  virtual bool saveEdit(std::function<void(bool, const std::string&)> done) = 0;
  virtual void clearEditForm() = 0;

 protected:
  std::shared_ptr<solvane::client::IO_Client> sensorDriver;
};

#define ScanoraSensorPluginInterface_iid "com.solvane.Scanora.SensorPluginInterface"
Q_DECLARE_INTERFACE(ScanoraSensorPluginInterface, ScanoraSensorPluginInterface_iid)
