#pragma once
// The sensor dashboard: a tile per known sensor in a sorted, filtered grid with counters; finds sensors
// (mDNS search, driver discovery, typed address), creates, probes, merges and forgets them, and reports
// the selected sensors to the main window.
#include <cstdint>
#include <string>

#include <QFrame>
#include <QHostAddress>
#include <QMap>
#include <QNetworkInterface>
#include <QSharedPointer>
#include <QStringList>

#include "components/sensor/lidar_probe.h"
#include "components/sensor/sensor.h"
#include "components/view/playback_model.h"
#include "components/view/sensor_list.h"
#include "components/view/style_manager.h"

class QDialog;
class QNetworkAccessManager;
class QTimer;
class QToolButton;
class SVGPushButton;
class SensorStatusFrame;
class Ui_AddNewSensorDialog;
class Ui_CredentialDialog;
class Ui_DashboardFrame;

namespace solvane {
class MDNSSearch;
namespace sensorDiscovery {
class LidarDiscovery;
}
}  // namespace solvane

class DashboardFrame : public QFrame {
  Q_OBJECT

 public:
  enum searchButtonState { SEARCHING = 1, IDLE = 2, HIDDEN = 3, SHOWN = 4 };

  DashboardFrame(const StyleManager& styleManager, QMap<QString, QSharedPointer<Sensor>>& sensors, QWidget* parent);
  ~DashboardFrame() override;

  void init();
  void start();
  void stop();
  void destroy();
  void updateUI(bool daylight);

  bool isIPv6Mode() const;
  bool isDnsOnlyMode() const;

  // --- creation
  SensorStatusFrame* createSensor(QSharedPointer<Sensor>& sensor);
  void createSensorsFromSettings();
  bool probeSensor();
  QString selectedDriverName();
  bool isIPAddress(const QString& text) const;
  bool isMulticast(const QString& text) const;
  bool isSensorNameUnique(QString name);
  // Adds a sensor by typed address as the add-sensor dialog does; returns its key, empty when refused.
  // The key is the sensor's made-up identity until its device answers; then the sensor is re-keyed by its MAC.
  QString addSensor(const QString& address);
  // Connects the sensor under the key, or disconnects it when connected (its tile's connect button).
  void connectSensor(const QString& key);

  // --- grid
  void filterSensorGrid();
  void updateSensorFrameLayout();
  void getRowColForSensorGrid(int index, int& row, int& column);
  void calculateSensorsFound();
  void resetSensorFilterOption();
  void updateSensorCount();
  void showNoSensorsFoundIfNeeded();
  void updateErrorForNoSensorsFound();
  void enableSensorSortingFiltering();
  void broadcastSelectedSensors();
  void enableDisconnectAllSensors();
  void enableSensorSearchToolbar(bool on);

  // --- credentials
  bool getSensorCredentials(QString& userName, QString& password);

  // --- identity
  void updateSensorSettingsIp(const QString& mac, const QString& ip);
  void writeLastSeenTimeCurrentSensors();

  // --- search
  void startSensorSearch();
  void stopSensorSearch(bool byUser);
  void updateSearchNetworkButton(searchButtonState state);
  void startDriverSensorDiscovery();
  void stopDriverSensorDiscovery();
  // Admits a search result (address text) as a candidate sensor: it is created once its device answers.
  void addSearchResult(const QString& address, const QString& name);

  // --- interfaces
  bool addNetworkInterface(const QNetworkInterface& interface, bool restartSearch);
  // Loopback is the network while no other interface is tracked (an offline machine, a container: its sensors
  // can only be there); it is given up as soon as another interface is tracked.
  void trackLoopbackWhenAlone(bool restartSearch);
  void removeDisconnectedNetworkInterfaces();
  void addConnectedNetworkInterface();
  void removeSensorsForAllInterfaces();
  void switchIpAddress();

  // --- read access for the tiles and tests
  const QMap<QString, QSharedPointer<Sensor>>& allSensors() const { return sensors; }
  const QMap<QString, SensorStatusFrame*>& tiles() const { return sensorFrames; }
  const SensorList& getSelectedSensors() const { return selectedSensors; }
  SensorList selectedSensorList() const { return selectedSensors; }
  Ui_DashboardFrame* form() const { return ui; }
  Ui_AddNewSensorDialog* addSensorForm() const { return addSensorUi; }
  QDialog* addSensorDialogWidget() const { return addSensorDialog; }
  Ui_CredentialDialog* credentialForm() const { return credentialUi; }
  QDialog* credentialDialogWidget() const { return credentialDialog; }
  bool isSearching() const { return searching; }
  const QMap<QString, QSharedPointer<Sensor>>& pendingSearchResults() const { return searchResults; }
  const QStringList& getTrackedInterfaces() const { return trackedInterfaces; }
  void setTrackedInterfacesForTest(const QStringList& names) { trackedInterfaces = names; }
  void setSearchStateForTest(bool polled, bool startupDone) {
    resultsPolled = polled;
    startupBrowseDone = startupDone;
  }
  uint32_t counter(int which) const;

 public slots:
  void sensorFilterChanged(int index);
  void resetSensorFilter();
  void playbackModeChanged(PlaybackModel::PlaybackMode mode);
  void enableDashboard(bool status);
  void sensorConnecting();
  void sensorClosing(const QString& mac);
  void sensorDisconnect(const QString& mac);
  void sensorHttpRequestFinished(bool ok);
  void update();
  void searchSensor();

 signals:
  void selectedSensorsChanged(const SensorList& sensors);
  void sensorSearchStarted();
  void sensorSearchComplete();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private slots:
  void sensorSelectionChanged(bool selected);
  void sensorErrorChanged(bool error, uint code, QString message);
  void sensorNamedChanged(bool named);
  void sensorNameChanged();
  void disconnectAllSensors();
  void sortMethodChanged(int index);
  void resetSensorSorting();
  void sensorMacChanged(QString oldMac, QString newMac);
  void sensorFoundChanged(bool found, const QString& mac);
  void addNewSensorByIp();
  void probeAndCreateSensorByIp();
  void createNewSensorByIp();
  void cancelAddSensorByIp();
  void enableMulticastIP(const QString& model);
  void showPassword();
  void checkUserNamePassword();
  void changeSearchNetworkState();
  void showNetworkSearchButton();
  void checkNetworkStatus();
  void changeIpMode();
  void changeDnsMode();
  void clearSensorSearchResult();
  void probing(bool running);
  void sensorDeviceInfo(solvane::sensorProbe::DevInfoPtr info);

 private:
  QString defaultName(const Sensor* asking) const;
  void showAddError(const QString& message, bool tileBack);
  // A driver sensor typed by address that no probe has heard: its driver listens at the address (and group) as
  // the add dialog's probe does; heard, the sensor is validated and found, otherwise it goes offline and its tile
  // says it was not found. Never found before that, it is not counted online.
  void listenForTypedSensor(const QSharedPointer<Sensor>& sensor);
  void setSwitchIcon(QToolButton* button, bool on);
  QString themed(const QString& file) const;
  bool anySensorConnecting() const;
  bool trackInterface(const QNetworkInterface& interface, bool restartSearch, bool loopback);
  // The status line above the grid: why the network search is off, or that it runs (the pages wait for it).
  void updateSearchStatus();
  void setAddressValidators(bool dnsOnly);

  const StyleManager& styleManager;
  QMap<QString, QSharedPointer<Sensor>>& sensors;
  SensorList selectedSensors;
  QMap<QString, QSharedPointer<Sensor>> searchResults;
  QMap<QString, SensorStatusFrame*> sensorFrames;
  QMap<QString, QSharedPointer<Sensor>> revalidatingSensors;
  QMap<QString, uint> lastSeenTimes;
  Ui_DashboardFrame* ui;
  QList<QHostAddress> hostAddresses;
  QTimer* updateTimer = nullptr;
  QTimer* networkCheckTimer = nullptr;
  solvane::MDNSSearch* mdnsSearch = nullptr;
  bool startupBrowseDone = false;
  bool ownHostSeen = false;
  QMap<QString, QString> interfaceAddresses;
  QNetworkAccessManager* networkAccessManager;
  SVGPushButton* searchNetworkButton;
  solvane::sensorDiscovery::LidarDiscovery* lidarDiscovery = nullptr;
  solvane::sensorProbe::LidarProbe* lidarProbe = nullptr;
  std::string probedModel;
  std::string probedMac;
  bool searching = false;
  bool searchStoppedByUser = false;
  uint32_t selectedCount = 0;
  uint32_t activeCount = 0;
  uint32_t taggedCount = 0;
  uint32_t malfunctionCount = 0;
  QStringList trackedInterfaces;
  bool textSearchActive = false;
  bool interfacesChanged = false;
  bool resultsPolled = false;
  bool noSensorsFound = false;
  QToolButton* globalSettingsButton;
  Ui_CredentialDialog* credentialUi;
  QDialog* credentialDialog;
  Ui_AddNewSensorDialog* addSensorUi;
  QDialog* addSensorDialog;
  bool daylightMode = false;
  bool destroyed = false;
};
