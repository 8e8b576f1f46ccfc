#pragma once
// The detail panel of one sensor, opened over the dashboard from its tile: identity, health and error state,
// and for driver-based models the configuration view and edit form of the driver's sensor-UI plug-in.
//
// Health shown is only what the sensor reported: until a health answer arrives (or when the last one is
// older than kHealthStaleMs) the status reads unknown. While the panel is open on a streaming sensor it
// taps the sensor's clouds and shows the measured frame rate where the sensor reports none.
#include <map>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QFrame>
#include <QMetaObject>
#include <QPointer>
#include <QSharedPointer>

#include "components/sensor/cloud_rate_meter.h"
#include "components/sensor/sensor.h"
#include "components/view/style_manager.h"

class QLabel;
class QSvgWidget;
class QTimer;
class ScanoraSensorPluginInterface;
class Ui_SensorStatusDetailFrame;
namespace solvane {
namespace client {
class IO_Client;
}
}  // namespace solvane

class SensorStatusDetailFrame : public QFrame {
  Q_OBJECT

 public:
  // A health answer older than this counts as no answer.
  static constexpr qint64 kHealthStaleMs = 5000;
  // Period of the health and frame-rate refresh while the panel is shown.
  static constexpr int kRefreshMs = 1000;

  SensorStatusDetailFrame(const StyleManager& styleManager, QSharedPointer<Sensor>& sensor, QWidget* parent);
  ~SensorStatusDetailFrame() override;
  // Stops following the sensor and refreshing: the tile that showed the panel is gone and the panel waits for its
  // deletion, while the sensor (and the styles it was made with) may outlive it or not.
  void detach();

  // SVG circle with a centred text (escaped by the writer).
  static QByteArray frameRateSvgText(const QString& text);
  // SVG circle with the model picture; only resource (":/") or file paths are taken as the picture.
  static QByteArray modelSvgText(const QString& imageReference);
  // The note on packets the sensor's client dropped in this connection (empty when none): short enough that
  // its place under the temperature shows it whole; the tool tip gives the longer reasons.
  static QString droppedPacketsNote(std::uint64_t beforeDecoding, std::uint64_t outOfSequence);
  static QString droppedPacketsToolTip(std::uint64_t beforeDecoding, std::uint64_t outOfSequence);

  QLabel* label(const char* name) const;
  Ui_SensorStatusDetailFrame* form() const { return ui; }
  // Text last given to the frame-rate circle.
  const QString& frameRateText() const { return frameRateShown; }
  // Picture last given to the error circle.
  const QString& errorPicture() const { return errorPictureShown; }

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

 protected:
  void changeEvent(QEvent* event) override;

 private slots:
  void lidarDisconnected();
  void hookClient();
  void refresh();

 private:
  QString S(const QString& name) const { return styleManager.findStyle(name); }
  bool healthFresh() const;
  void showHealthValues();
  void showFrameRate();
  void showDroppedPackets();
  void setFrameRateText(const QString& text);
  void setErrorPicture(const QString& path);
  void tapClouds(bool on);
  ScanoraSensorPluginInterface* sensorPlugin() const;
  std::shared_ptr<solvane::client::IO_Client> driver() const;

  Ui_SensorStatusDetailFrame* ui;
  const StyleManager& styleManager;
  QSharedPointer<Sensor> sensor;
  QSvgWidget* frameRateSvg;
  QSvgWidget* errorSvg;
  QSvgWidget* modelSvg;
  QSvgWidget* statusDot;
  QString frameRateShown;
  QString errorPictureShown;
  QWidget* editWidget = nullptr;
  QWidget* viewWidget = nullptr;
  std::map<std::string, std::string> driverProperties;
  // The client whose end of connection is watched (the sensor makes a new one on reconnects).
  QMetaObject::Connection clientHook;
  QPointer<QObject> hookedClient;
  // Receiver of the cloud tap while the panel is shown on a connected sensor.
  QObject* cloudTap;
  bool tapping = false;
  QTimer* refreshTimer;
  CloudRateMeter rateMeter;
  double measuredRate = 0;
  // Where the last health answer came from (SNMP or the driver's client).
  bool healthFromSnmp = false;
};
