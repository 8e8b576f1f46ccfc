#pragma once
// A minimal sensor dashboard: sensors typed as addresses (and those kept in the sensors settings file)
// with a connect button each. A sensor whose connection comes up is selected; every change of the
// selection is sent on. Stands in until the full dashboard exists.
#include <QFrame>
#include <QMap>
#include <QPointer>

#include "components/view/playback_model.h"
#include "components/view/sensor_list.h"
#include "components/view/style_manager.h"

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class DashboardFrame : public QFrame {
  Q_OBJECT

 public:
  DashboardFrame(StyleManager& styleManager, SensorList& sensors, QWidget* parent);
  ~DashboardFrame() override;

  void init();
  void start();
  void stop();
  void destroy();
  void updateUI(bool dayLightModeOn);

  // Adds a sensor for the address (IPv4, IPv6 or host name); returns its key, empty when refused.
  QString addSensor(const QString& address);
  void connectSensor(const QString& key);
  SensorList selectedSensors() const;

 public slots:
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);

 signals:
  void selectedSensorsChanged(const SensorList& sensors);
  void sensorSearchStarted();
  void sensorSearchComplete();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    QLabel* address = nullptr;
    QLabel* state = nullptr;
    QPushButton* button = nullptr;
  };

  void retranslate();
  void addRow(const QString& key);
  void updateRow(const QString& key);
  void restoreSensors();

  StyleManager& styleManager;
  SensorList& sensors;
  QNetworkAccessManager* network;
  QLabel* title;
  QLineEdit* addressEdit;
  QPushButton* addButton;
  QToolButton* settingsButton;
  QVBoxLayout* sensorsLayout;
  QMap<QString, Row> rows;
  bool running = false;
  bool destroyed = false;
};
