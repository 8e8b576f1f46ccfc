// A sensor-UI plug-in for the host's tests, serving the driver named in its metadata.
#include <QDebug>
#include <QLabel>
#include <QObject>
#include <QtPlugin>

#include "components/view/scanora_sensor_plugin_interface.h"

class TestSensorUiPlugin : public QObject, public ScanoraSensorPluginInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraSensorPluginInterface_iid FILE "test_sensor_ui_plugin.json")
  Q_INTERFACES(ScanoraSensorPluginInterface)

 public:
  QString getID() override { return QStringLiteral("test_sensor_ui_plugin"); }
  QWidget* createEdit() override { return new QLabel("edit"); }
  QWidget* createView() override { return new QLabel("view"); }
  bool saveEdit(std::function<void(bool, const std::string&)> done) override {
    if (done) done(true, "saved");
    return true;
  }
  void clearEditForm() override {}
  // Qt releases plug-in instances at the very end of the process, after the program's loggers.
  ~TestSensorUiPlugin() override { qDebug() << "test sensor plug-in released"; }
};

#include "test_sensor_ui_plugin.moc"
