#pragma once
// The detail panel of one sensor, opened over the dashboard from its tile: identity, health and error state.
#include <QFrame>
#include <QSharedPointer>

#include "components/sensor/sensor.h"
#include "components/view/style_manager.h"

class QLabel;
class QPushButton;
class QSlider;
class QSvgWidget;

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

 signals:
  void visibilityChanged(bool status);
  void removing();

 private slots:
  void lidarDisconnected();

 private:
  QString S(const QString& name) const { return styleManager.findStyle(name); }
  void setFrameRate();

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
};
