#pragma once
// One sensor's tile on the dashboard: its label, addresses, model, status look and the user's actions
// on it (connect, forget, rename, address entry, credentials, detail panel).
#include <QFrame>
#include <QList>
#include <QMap>
#include <QSharedPointer>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_frame_interface.h"
#include "components/view/style_manager.h"

class DashboardFrame;
class QAbstractButton;
class QSvgWidget;
class SensorStatusDetailFrame;
class Ui_SensorStatusFrame;

class SensorStatusFrame : public QFrame, public SensorFrameInterface {
  Q_OBJECT

 public:
  enum EStatus : int {
    STATUS_UNKNOWN = 0,
    STATUS_ACTIVE = 1,
    STATUS_SELECTED = 2,
    STATUS_WRONG_CRED = 3,
    STATUS_ERROR = 4,
    STATUS_OFFLINE = 5,
    STATUS_NOT_FOUND = 6,
  };

  // Appended to every style sheet composed for the address label.
  static const char* const TOOLTIP_RULE;

  SensorStatusFrame(const StyleManager& styleManager, QSharedPointer<Sensor>& sensor, DashboardFrame* dashboard);
  ~SensorStatusFrame() override;

  QSharedPointer<Sensor> getSensor() const override { return sensor; }
  virtual void show() override;
  virtual void hide() override;
  bool isShown() const { return shown; }
  EStatus getStatus() const { return static_cast<EStatus>(status); }
  SensorStatusDetailFrame* getDetailFrame() const { return detailFrame; }
  Ui_SensorStatusFrame* form() const { return ui; }

  bool isUnique(QString name);
  void setPushButtonTextFromEdit();
  void setEditTextFromPushButton();
  void hideStatusDetailFrame();
  void setStatusStyle(EStatus status);
  void setSensorIcon();

  // Address label text for a sensor address (IPv4 whole, IPv6 and host names elided).
  static QString addressText(const Sensor& sensor, const QString& ip, QString* toolTip);
  // Short reason for a connection that ended in failure; the tool tip gets the whole message.
  static QString connectionFailureText(const Sensor& sensor, const QString& error, QString* toolTip);

 public slots:
  void setSensorName(const QString& name);
  void setSensorIP(const QString& ip);
  void setSensorFound(bool found);
  void setSensorMac(const QString& oldMac, const QString& mac);
  void setErrorMessage(bool error, uint code, const QString& message);
  void setOffline(bool offline);
  void setConnected(bool connected);
  void connectionStarting();
  void editSensorLabel();
  void labelChanged();
  void closeSensor();
  void connectSensor();
  void showDetail();
  void parentResized(QResizeEvent* event);
  void updateDisplay();
  void storeSensorFoundTime(uint lastSensorFoundTime);
  void setCredentials();
  void updateLockIcon(bool secured);
  void showLockIcon(bool show);
  void showSensorAuthenticationError(const QString& message);
  void updateSensorModel(SensorTypes::EModel model);
  void updateUI(bool daylight);

 signals:
  void sensorClosing(const QString& sensorId);
  void sensorConnectionButtonClicked();
  void removing();
  // The address typed in address entry was refused (reason for the user).
  void addressRefused(const QString& reason);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString S(const QString& name) const { return styleManager.findStyle(name); }
  // The theme's file of a tile picture, and a button's picture kept for the next theme change.
  QString picture(const QString& file) const;
  void setButtonPicture(QAbstractButton* button, const QString& file);
  void showAddressText(const QString& ip);
  void placeDetailFrame();
  // The form's widgets whose events pass through this tile's event filter.
  QList<QWidget*> filteredWidgets() const;
  bool cursorOnCloseAdd() const;
  bool addressEntryMode() const;
  void tabInAddress();
  void dataAreaHover(bool enter);
  void nameButtonHover(bool enter);
  void connectButtonHover(bool enter);
  // Disabled while the dashboard's network search runs: connecting waits for its end.
  bool waitsForSearch() const;

  int status = STATUS_UNKNOWN;
  Ui_SensorStatusFrame* ui;
  const StyleManager& styleManager;
  QSharedPointer<Sensor> sensor;
  SensorStatusDetailFrame* detailFrame = nullptr;
  QSvgWidget* spinner = nullptr;
  bool shown = false;
  bool editCancelled = false;
  int nameButtonWidth = 0;
  DashboardFrame* dashboard;
  bool daylight = false;
  QMap<QAbstractButton*, QString> buttonPictures;
};
