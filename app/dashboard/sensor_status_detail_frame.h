#pragma once
// The detail panel of one sensor, opened over the dashboard from its tile: identity, health and error state.
#include <map>
#include <memory>
#include <string>

#include <QFrame>
#include <QSharedPointer>

#include "components/sensor/sensor.h"
#include "components/view/style_manager.h"

class QLabel;
class QPushButton;
class QSlider;
class QGroupBox;
class QSvgWidget;
class ScanoraSensorPluginInterface;
namespace solvane {
namespace client {
class IO_Client;
}
}  // namespace solvane

class SensorStatusDetailFrame : public QFrame {
  Q_OBJECT

 public:
  SensorStatusDetailFrame(const StyleManager& styleManager, QSharedPointer<Sensor>& sensor, QWidget* parent);
  ~SensorStatusDetailFrame() override;

  // SVG circle with a centred text (escaped by the writer).
  static QByteArray frameRateSvgText(const QString& text);
  // SVG circle with the model picture; only resource (":/") or file paths are taken as the picture.
  static QByteArray modelSvgText(const QString& imageReference);

  QLabel* label(const char* name) const;

 public slots:
  virtual void show();
  virtual void hide();
  void errorChanged(bool error, uint code, const QString& message);
  void updateLabels();
  void updateSNMPLabels();
  void updateSensorDetails();
  void updateSensorHealthInfo();
  void showEditSensorConfigForm();
  void hideEditSensorConfigForm();
  void saveEditSensorConfigForm();
  void clearEditSensorConfigForm();
  void showSensorConfigForm();

 signals:
  void visibilityChanged(bool status);
  void removing();

 private slots:
  void lidarDisconnected();

 private:
  QString S(const QString& name) const { return styleManager.findStyle(name); }
  void setFrameRate();
  ScanoraSensorPluginInterface* sensorPlugin() const;
  std::shared_ptr<solvane::client::IO_Client> driver() const;

  const StyleManager& styleManager;
  QSharedPointer<Sensor> sensor;
  QLabel* nameLabel;
  QLabel* ipLabel;
  QLabel* serialLabel;
  QLabel* macLabel;
  QLabel* partLabel;
  QLabel* nmeaLabel;
  QLabel* fovLabel;
  QLabel* tempValueLabel;
  QLabel* errorStatusLabel;
  QLabel* errorTextLabel;
  QLabel* modelLabel;
  QSlider* tempSlider;
  QPushButton* closeButton;
  QSvgWidget* frameRateSvg;
  QSvgWidget* errorSvg;
  QSvgWidget* modelSvg;
  QSvgWidget* statusDot;
  QGroupBox* paramGroup;
  QGroupBox* configGroup;
  QGroupBox* editGroup;
  QFrame* configViewFrame;
  QFrame* configEditFrame;
  QWidget* editWidget = nullptr;
  QWidget* viewWidget = nullptr;
  std::map<std::string, std::string> driverProperties;
};
