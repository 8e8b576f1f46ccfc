// Dashboard: grid layout, sorting, filtering, counters, selection; network search and text search.
#include <algorithm>

#include <QHostAddress>
#include <QListView>
#include <QRegExp>
#include <QStandardItemModel>
#include <QTimer>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "app/svg_push_button.h"
#include "ui_dashboard_frame.h"
#include "components/sensor/lidar_discovery.h"
#include "platform/mdns_search/mdns_search.h"
#include "platform/snmp/snmp_manager.h"

namespace {
// Handed to Browse() by startSensorSearch(). An answer that passes it is still checked by name
// against SensorTypes in update() before it becomes a candidate.
const char* const kSearchFilter = "crest,fjord,pebble,pebble-1,pebble-2,pebble-8";
}

// Sets the visibility of the tiles in two stages: the address mode (DNS only, IPv4, IPv6) rules
// tiles out first, then the chosen filter entry decides among the rest. Counters and layout
// follow, so callers need not refresh them.
void DashboardFrame::filterSensorGrid() {
  const int index = ui->sensor_filter_combo_box->currentIndex();
  // The entry's item data carries its value; the (translated) text plays no part.
  const QVariant data = ui->sensor_filter_combo_box->itemData(index);
  // An entry without item data stands for its own row number. With no entry chosen the index is
  // -1, itemData() is invalid and the value becomes -1.
  const int value = data.isValid() ? data.toInt() : index;
  for (SensorStatusFrame* tile : sensorFrames) {
    const QSharedPointer<Sensor> s = tile->getSensor();
    if (!s) continue;
    bool candidate;
    if (isDnsOnlyMode()) {
      candidate = s->isDns();
    } else if (s->isDns()) {
      candidate = false;
    } else if (!isIPv6Mode()) {
      // In IPv4 mode an IPv6 sensor still qualifies when it has an additional address.
      candidate = !s->isIPv6() || !s->getAdditionalIp().isEmpty();
    } else {
      candidate = s->isIPv6() && s->isIPv6Supported();
    }
    if (!candidate) {
      tile->hide();
      continue;
    }
    // A value of -1 (searchSensor() sets the combo box to it) applies no type filter: candidates
    // keep the visibility they had.
    if (value >= 0) SensorTypes::getInstance()->showSelectedSensorFrame(static_cast<SensorTypes::EModel>(value), tile);
  }
  updateSensorCount();
  updateSensorFrameLayout();
}

// Turns the running number of a shown tile into a grid cell. With a frame 1000 wide, tiles of 230
// and a spacing of 10, (1000 - 20) / 240 gives 4 columns, so index 5 lands in row 1, column 1.
void DashboardFrame::getRowColForSensorGrid(int index, int& row, int& column) {
  const int spacing = ui->sensors_found_layout->horizontalSpacing();
  const int tileWidth = ui->add_sensor_status_frame->width() + spacing;
  // The add-sensor tile stands in for the width of every tile. The check on tileWidth keeps the
  // division from meeting zero.
  int columns = tileWidth > 0 ? (width() - 2 * spacing) / tileWidth : 1;
  // Narrower than one tile: one column.
  if (columns < 1) columns = 1;
  row = index / columns;
  column = index % columns;
}

// Sorts a copy of the tile list and puts the shown tiles back into the grid without gaps. It
// relies on the visibility set beforehand, by filterSensorGrid() for instance. Adding a widget
// that is already in the layout moves it to the new cell.
void DashboardFrame::updateSensorFrameLayout() {
  // Has to run first: noSensorsFound is read further down and again in
  // showNoSensorsFoundIfNeeded().
  calculateSensorsFound();
  QList<SensorStatusFrame*> tiles = sensorFrames.values();
  const int method = ui->sort_combo_box->currentIndex();
  const bool dns = isDnsOnlyMode();
  auto name = [](SensorStatusFrame* t) { return t->getSensor()->getName(); };
  switch (method) {
    case 0:
      std::sort(tiles.begin(), tiles.end(),
                [&](SensorStatusFrame* a, SensorStatusFrame* b) { return QString::compare(name(a), name(b)) < 0; });
      break;
    case 1:
      std::sort(tiles.begin(), tiles.end(),
                [&](SensorStatusFrame* a, SensorStatusFrame* b) { return QString::compare(name(a), name(b)) > 0; });
      break;
    case 2:
      std::sort(tiles.begin(), tiles.end(), [dns](SensorStatusFrame* a, SensorStatusFrame* b) {
        if (dns) return QString::compare(a->getSensor()->getIp(), b->getSensor()->getIp()) < 0;
        return QHostAddress(a->getSensor()->getIp()).toIPv4Address() <
               QHostAddress(b->getSensor()->getIp()).toIPv4Address();
      });
      break;
    case 3:
      std::sort(tiles.begin(), tiles.end(), [](SensorStatusFrame* a, SensorStatusFrame* b) {
        return QString::compare(a->getSensor()->getMac(), b->getSensor()->getMac()) < 0;
      });
      break;
    case 4:
      std::sort(tiles.begin(), tiles.end(), [](SensorStatusFrame* a, SensorStatusFrame* b) {
        return QString::compare(Sensor::getModelName(a->getSensor()->getModel()),
                                Sensor::getModelName(b->getSensor()->getModel())) < 0;
      });
      break;
    // Without a sort method (index -1 during a text search) the tiles keep the key order of
    // sensorFrames.
    default:
      break;
  }
  int n = 0;
  int row = 0;
  int column = 0;
  for (SensorStatusFrame* tile : tiles) {
    // Hidden tiles take no cell and do not advance n, so the shown ones close up.
    if (!tile->isShown()) continue;
    getRowColForSensorGrid(n, row, column);
    ui->sensors_found_layout->addWidget(tile, row, column);
    ++n;
  }
  // The cell after the last shown tile. With 4 columns and 4 shown tiles, n is 4 and the cell is
  // row 1, column 0.
  getRowColForSensorGrid(n, row, column);
  // The open add-sensor form and the add-sensor tile share this last cell; the form wins while it
  // is visible.
  if (ui->add_new_sensor_form_frame->isVisible()) {
    ui->sensors_found_layout->addWidget(ui->add_new_sensor_form_frame, row, column);
  } else {
    // Brings the add-sensor tile back only when no search runs, the start-up browse is over and
    // the grid is not known to be empty after a poll.
    if (ui->add_sensor_status_frame->isHidden() && !searching && startupBrowseDone &&
        !(resultsPolled && noSensorsFound))
      ui->add_sensor_status_frame->show();
    ui->sensors_found_layout->addWidget(ui->add_sensor_status_frame, row, column);
  }
  // Comes last because it may hide the add-sensor tile again in favour of the frame that says
  // nothing was found.
  showNoSensorsFoundIfNeeded();
}

void DashboardFrame::calculateSensorsFound() {
  // Starts as true, so a dashboard without tiles counts as nothing found. Tiles that exist but are
  // hidden count the same.
  noSensorsFound = true;
  for (SensorStatusFrame* tile : sensorFrames)
    if (tile->isShown()) noSensorsFound = false;
  resetSensorFilterOption();
}

// Leaves the chosen filter alone. It only offers the model entries for which a sensor exists,
// whether its tile is shown or hidden.
void DashboardFrame::resetSensorFilterOption() {
  QSet<int> models;
  for (SensorStatusFrame* tile : sensorFrames)
    if (tile->getSensor()) models.insert(static_cast<int>(tile->getSensor()->getModel()));
  auto* model = qobject_cast<QStandardItemModel*>(ui->sensor_filter_combo_box->model());
  auto* view = qobject_cast<QListView*>(ui->sensor_filter_combo_box->view());
  // The row number is compared directly with the EModel value, so rows 6 to 21 must stay in the
  // order of the enum. Rows before 6 are left untouched, and the count check covers a shorter
  // list.
  for (int i = 6; i <= 21 && i < ui->sensor_filter_combo_box->count(); ++i) {
    const bool present = models.contains(i);
    if (model && model->item(i)) {
      QStandardItem* item = model->item(i);
      item->setFlags(present ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    }
    // The row is hidden in the popup besides being disabled in the model, so an absent model does
    // not appear in the list at all.
    if (view) view->setRowHidden(i, !present);
  }
}

// Recounts from zero on each call instead of adjusting the old numbers. Hidden tiles count too, so
// the filter does not change the totals.
void DashboardFrame::updateSensorCount() {
  selectedCount = activeCount = taggedCount = malfunctionCount = 0;
  for (SensorStatusFrame* tile : sensorFrames) {
    const QSharedPointer<Sensor> s = tile->getSensor();
    if (!s) continue;
    if (s->isSelected()) ++selectedCount;
    // Offline outranks the other states: a selected sensor that is offline adds to the selected
    // count but not to the active one.
    if (!s->isOffline() && (s->isFound() || s->isConnected() || s->isSelected())) ++activeCount;
    if (s->isNamed()) ++taggedCount;
    if (!s->isOffline() && s->isError() && s->isFound() && s->isConnected()) ++malfunctionCount;
  }
  ui->sensors_selected_label->setText(QString::number(selectedCount));
  ui->sensors_active_label->setText(QString::number(activeCount));
  ui->sensors_tagged_label->setText(QString::number(taggedCount));
  ui->sensors_malfunction_label->setText(QString::number(malfunctionCount));
}

// Decides on the nothing-found frame first, then on the sort, filter and search controls. The
// later blocks deliberately override the earlier ones, so their order matters.
void DashboardFrame::showNoSensorsFoundIfNeeded() {
  const int idx = ui->sensor_filter_combo_box->currentIndex();
  // Only the first filter entry can bring up the frame; a narrower filter that matches nothing
  // just leaves an empty grid. Before the first poll resultsPolled is false and the frame stays
  // away.
  if (noSensorsFound && resultsPolled && ui->add_new_sensor_form_frame->isHidden() && !searching && idx == 0) {
    updateErrorForNoSensorsFound();
    ui->no_sensors_found_frame->show();
    ui->add_sensor_status_frame->hide();
    enableSensorSearchToolbar(false);
  } else {
    ui->no_sensors_found_frame->hide();
    enableSensorSearchToolbar(true);
  }
  // Records whether sorting and filtering are usable; the text search blocks below depend on it.
  bool E;
  if (searching) {
    ui->sort_combo_box->setEnabled(false);
    ui->sensor_filter_combo_box->setEnabled(false);
    E = false;
  } else if (noSensorsFound) {
    // With nothing shown under entry 7 the combo boxes stay enabled, so another filter can be
    // picked. Under entry 0 there is nothing to widen and they are disabled.
    E = idx != 0;
    ui->sort_combo_box->setEnabled(E);
    ui->sensor_filter_combo_box->setEnabled(E);
  } else {
    ui->sort_combo_box->setEnabled(true);
    ui->sensor_filter_combo_box->setEnabled(true);
    E = true;
  }
  // Reached while a text search is being cleared: the filter is already back at 0 but the flag is
  // still set. Resetting the sort order again cannot loop, as QComboBox reports no change when the
  // index is already 0.
  if (textSearchActive && idx == 0) {
    ui->sensor_filter_combo_box->setEnabled(true);
    resetSensorSorting();
    ui->sort_combo_box->setEnabled(true);
    if (!E) enableSensorSearchToolbar(false);
  } else if (textSearchActive && idx == -1) {
    // An index of -1 marks a running text search, which keeps both combo boxes locked until it is
    // cleared.
    ui->sort_combo_box->setEnabled(false);
    ui->sensor_filter_combo_box->setEnabled(false);
  } else if (!textSearchActive && !E && idx == 0) {
    enableSensorSearchToolbar(false);
  }
  // No sensor at all: nothing to search, sort or filter, and the controls show it.
  if (sensorFrames.isEmpty() && !textSearchActive) {
    enableSensorSearchToolbar(false);
    ui->sort_combo_box->setEnabled(false);
    ui->sensor_filter_combo_box->setEnabled(false);
  }
}

void DashboardFrame::updateErrorForNoSensorsFound() {
  if (trackedInterfaces.isEmpty()) {
    ui->no_sensors_found_title_label->setText(tr("NO NETWORK FOUND"));
    ui->no_sensors_found_line1_label->setText(
        tr("Please check the network connection, ensure you are connected to a network and try again."));
  } else {
    ui->no_sensors_found_title_label->setText(tr("NO SENSORS FOUND"));
    ui->no_sensors_found_line1_label->setText(
        tr("Please check sensor connections, ensure you are searching the correct network and try again."));
  }
  ui->no_sensors_found_add_new_sensor->setVisible(true);
}

// Ignores -1, which searchSensor() sets, so the arrangement made by the text search is not laid
// out anew.
void DashboardFrame::sortMethodChanged(int index) {
  if (index >= 0) updateSensorFrameLayout();
}

void DashboardFrame::sensorFilterChanged(int index) {
  if (index >= 0) filterSensorGrid();
}

void DashboardFrame::resetSensorFilter() { ui->sensor_filter_combo_box->setCurrentIndex(0); }
void DashboardFrame::resetSensorSorting() { ui->sort_combo_box->setCurrentIndex(0); }

// Undoes the locks that searchSensor() puts on the combo boxes and mode switches, and returns sort
// and filter to their first entries.
void DashboardFrame::enableSensorSortingFiltering() {
  ui->sort_combo_box->setCurrentIndex(0);
  ui->sensor_filter_combo_box->setEnabled(true);
  ui->sort_combo_box->setEnabled(true);
  ui->ipv6_mode_switch->setEnabled(true);
  ui->dns_only_switch->setEnabled(true);
  setSwitchIcon(ui->ipv6_mode_switch, isIPv6Mode());
  ui->ipv6_mode_switch->setToolTip(isIPv6Mode() ? tr("Display sensors with IPv4 address")
                                                : tr("Display sensors with IPv6 address"));
  resetSensorFilter();
  resetSensorSorting();
}

// Keeps selectedSensors in step with the sender. Listeners are told only when the selection really
// changed, while the grid and counters are refreshed either way.
void DashboardFrame::sensorSelectionChanged(bool selected) {
  Sensor* s = Sensor::validateSignalSource(sender());
  if (!s) return;
  const QString key = s->getMac();
  if (selected && !selectedSensors.contains(key)) {
    // Only a sensor still registered under its key can be selected; the shared pointer is taken
    // from that map rather than built from the raw sender.
    if (sensors.contains(key)) {
      selectedSensors.insert(key, sensors.value(key));
      broadcastSelectedSensors();
    }
  } else if (!selected && selectedSensors.contains(key)) {
    selectedSensors.remove(key);
    broadcastSelectedSensors();
  }
  // With no sensor selected the SNMP manager is shut down. It is created on demand so that the
  // call has an object, even if nothing used it before.
  if (selectedSensors.isEmpty()) {
    if (!solvane::SNMPManager::instance_) solvane::SNMPManager::instance_ = new solvane::SNMPManager();
    solvane::SNMPManager::instance_->shutdown();
  }
  filterSensorGrid();
}

void DashboardFrame::sensorNamedChanged(bool) {
  broadcastSelectedSensors();
  filterSensorGrid();
}

void DashboardFrame::sensorErrorChanged(bool, uint, QString) {
  broadcastSelectedSensors();
  filterSensorGrid();
}

void DashboardFrame::sensorNameChanged() { broadcastSelectedSensors(); }
void DashboardFrame::sensorConnecting() { enableDisconnectAllSensors(); }

// Returning to live mode announces the current selection again; other modes change nothing here.
void DashboardFrame::playbackModeChanged(PlaybackModel::PlaybackMode mode) {
  if (mode == PlaybackModel::LIVE) broadcastSelectedSensors();
}

void DashboardFrame::broadcastSelectedSensors() {
  enableDisconnectAllSensors();
  emit selectedSensorsChanged(selectedSensors);
}

// A sensor that has started but is not yet connected also enables the button, so an attempt in
// progress can be cancelled.
void DashboardFrame::enableDisconnectAllSensors() {
  bool any = false;
  for (const auto& s : sensors)
    if (s && (s->isConnected() || s->isStarted())) any = true;
  ui->disconnect_all_button->setEnabled(any);
}

void DashboardFrame::disconnectAllSensors() {
  for (auto it = sensors.begin(); it != sensors.end(); ++it) {
    if (it.value() && (it.value()->isConnected() || it.value()->isStarted())) {
      it.value()->doDisconnect(true);
      // Taken out here so that the broadcast below has the final selection; removing a key that is
      // already gone does nothing.
      selectedSensors.remove(it.key());
    }
  }
  broadcastSelectedSensors();
}

void DashboardFrame::enableDashboard(bool on) {
  ui->sensor_status_frame->setEnabled(on);
  ui->frame->setEnabled(on);
  ui->right_top_pane->setEnabled(on);
}

// --- network search

void DashboardFrame::update() {
  if (!mdnsSearch) return;
  // Until the start-up browse ends, answers serve only to spot this host and no candidates are
  // admitted.
  if (!startupBrowseDone) {
    auto ownHost = [this](const std::string& name, const std::string& ip) {
      // Both the name and one of this host's own addresses must match. Finding itself ends the
      // start-up browse early; otherwise the browse runs until it stops by itself.
      if (ownHostSeen || QString::fromStdString(name).indexOf("jov", 0, Qt::CaseInsensitive) < 0) return;
      for (const QHostAddress& a : hostAddresses)
        if (a.toString().toStdString() == ip) {
          ownHostSeen = true;
          mdnsSearch->StopBrowse();
          return;
        }
    };
    for (const auto& r : mdnsSearch->GetAddressV6List())
      if (!r.texts.empty()) ownHost(r.texts[0], r.address.ip());
    for (const auto& r : mdnsSearch->GetAddressList())
      if (!r.texts.empty()) ownHost(r.texts[0], r.address.ip());
    if (!mdnsSearch->GetRunning()) {
      // Set before the calls below, so the saved sensors are created once and later passes take
      // the normal path.
      startupBrowseDone = true;
      createSensorsFromSettings();
      startSensorSearch();
      // No interface to search on: the start-up search ends here, so the tiles and the pages become usable.
      if (trackedInterfaces.isEmpty() && searching) stopSensorSearch(true);
    }
    return;
  }
  // From here on an empty grid means that nothing was found, not that nobody has looked yet.
  resultsPolled = true;
  const auto* types = SensorTypes::getInstance();
  for (const auto& r : mdnsSearch->GetAddressV6List()) {
    if (r.texts.empty()) continue;
    if (types->checkSensorModelIPAddressV6(r.texts[0])) addSearchResult(QString::fromStdString(r.address.ip()),
                                                                       QString::fromStdString(r.texts[0]));
  }
  for (const auto& r : mdnsSearch->GetAddressList()) {
    if (r.texts.empty()) continue;
    if (types->checkSensorModelIPAddressV4(r.texts[0])) addSearchResult(QString::fromStdString(r.address.ip()),
                                                                       QString::fromStdString(r.texts[0]));
  }
  calculateSensorsFound();
  filterSensorGrid();
  // The browse ran to its end, so the search counts as complete. The answers have been admitted
  // above, because stopSensorSearch() compares connected sensors with searchResults.
  if (!mdnsSearch->GetRunning() && searching) {
    stopSensorSearch(false);
    showNoSensorsFoundIfNeeded();
  }
  // The next pass then sees only newer answers; addresses already admitted are remembered in
  // searchResults.
  mdnsSearch->ClearAddressList();
  mdnsSearch->ClearAddressV6List();
}

// Parks the candidate in searchResults without a tile. An address heard again in the same search
// is dropped, so repeated answers create no second sensor.
void DashboardFrame::addSearchResult(const QString& address, const QString& name) {
  if (address.isEmpty() || searchResults.contains(address)) return;
  const auto* types = SensorTypes::getInstance();
  const std::string text = name.toStdString();
  SensorTypes::EModel model = types->getSensorModelIPAddressV4(text);
  if (model == SensorTypes::UNKNOWN) model = types->getSensorModelIPAddressV6(text);
  // Left empty because the device has not yet told its MAC.
  QString mac;
  // Deleting through deleteLater lets the last reference go even inside one of the sensor's own
  // signals; the object is destroyed later by the event loop.
  QSharedPointer<Sensor> sensor(
      new Sensor(mac, networkAccessManager, model, 0, QString(), false, false, QString(), QString()),
      &QObject::deleteLater);
  searchResults.insert(address, sensor);
  connect(sensor.data(), SIGNAL(httpRequestFinished(bool)), this, SLOT(sensorHttpRequestFinished(bool)));
  // Comes last, so whatever it sets off finds the entry and the connection in place.
  sensor->setIp(address, true);
}

// Locks the grid and starts both searches, mDNS and driver discovery; stopSensorSearch() unlocks
// it. Without a tracked interface it returns before any signal is sent or state is changed.
void DashboardFrame::startSensorSearch() {
  if (trackedInterfaces.isEmpty()) return;
  emit sensorSearchStarted();
  if (ui->add_new_sensor_form_frame->isVisible()) cancelAddSensorByIp();
  // Sets searching, which the layout pass below needs in order to keep the sort, filter and search
  // controls disabled.
  updateSearchNetworkButton(SEARCHING);
  ui->add_new_sensor_form_frame->setEnabled(false);
  ui->add_sensor_status_frame->setEnabled(false);
  ui->sensor_filter_combo_box->setCurrentIndex(0);
  ui->sensor_filter_combo_box->setEnabled(false);
  ui->no_sensors_found_frame->hide();
  clearSensorSearchResult();
  enableSensorSearchToolbar(false);
  ui->add_new_push_button->setCursor(Qt::ArrowCursor);
  updateSensorFrameLayout();
  // Lets addresses from the last search be admitted again and makes the check at the end rest on
  // this search alone.
  searchResults.clear();
  if (mdnsSearch) mdnsSearch->Browse(kSearchFilter, "_http._tcp", "local", 10, "");
  if (updateTimer) updateTimer->start(500);
  for (SensorStatusFrame* tile : sensorFrames) tile->setEnabled(false);
  startDriverSensorDiscovery();
}

// An interrupted search proves nothing about sensors it did not hear, so only a completed one may
// mark sensors offline or disconnect them.
void DashboardFrame::stopSensorSearch(bool interrupted) {
  for (SensorStatusFrame* tile : sensorFrames) tile->setEnabled(true);
  for (auto it = sensors.begin(); it != sensors.end(); ++it) {
    const QSharedPointer<Sensor> s = it.value();
    if (!s) continue;
    if (s->isNamed() && !s->isFound()) {
      if (interrupted) continue;
      s->setOffline(true);
    }
    // Sensors added by address or carrying a name are spared; the others are dropped when their
    // address did not turn up in this search.
    if (s->isConnected() && !interrupted && !s->isFromIp() && !s->isNamed() && !searchResults.contains(s->getIp())) {
      s->doDisconnect(false);
      s->setOffline(true);
    }
  }
  // Clears searching before the grid is refreshed below; otherwise the refresh would disable the
  // combo boxes again.
  updateSearchNetworkButton(IDLE);
  ui->add_new_sensor_form_frame->setEnabled(true);
  ui->add_sensor_status_frame->setEnabled(true);
  ui->sensor_filter_combo_box->setEnabled(true);
  ui->add_sensor_status_frame->show();
  ui->add_new_push_button->setCursor(Qt::PointingHandCursor);
  if (mdnsSearch) mdnsSearch->StopBrowse();
  if (updateTimer) updateTimer->stop();
  calculateSensorsFound();
  filterSensorGrid();
  switchIpAddress();
  emit sensorSearchComplete();
}

void DashboardFrame::changeSearchNetworkState() {
  setFocus(Qt::OtherFocusReason);
  // Asks the browser itself whether it runs, not the searching flag.
  if (mdnsSearch && mdnsSearch->GetRunning()) {
    updateSearchNetworkButton(IDLE);
    stopSensorSearch(true);
    showNoSensorsFoundIfNeeded();
  } else {
    updateSearchNetworkButton(SEARCHING);
    removeSensorsForAllInterfaces();
    startSensorSearch();
  }
}

// More than a change of icon: it sets the searching flag that the grid code reads, then refreshes
// the status line. HIDDEN and SHOWN end the searching state just as IDLE does.
void DashboardFrame::updateSearchNetworkButton(searchButtonState state) {
  switch (state) {
    case SEARCHING:
      searchNetworkButton->loadSvg(themed("searching-network-icon.svg"));
      searchNetworkButton->setToolTip(tr("Click to stop searching"));
      searching = true;
      break;
    case IDLE:
    case HIDDEN:
    case SHOWN:
      if (state == HIDDEN) searchNetworkButton->hide();
      if (state == SHOWN) searchNetworkButton->show();
      searchNetworkButton->loadSvg(themed("refresh.svg"));
      searchNetworkButton->setToolTip(tr("Search network"));
      searching = false;
      break;
  }
  updateSearchStatus();
}

void DashboardFrame::updateSearchStatus() {
  QString text;
  if (trackedInterfaces.isEmpty())
    text = tr("No network interface is up, so the network search is off. Sensors can still be added by their "
              "address with + ADD NEW.");
  else if (searching)
    text = tr("Searching the network for sensors. Sensors can be connected and the other pages open when the "
              "search ends.");
  // With an interface tracked and no search running the text is empty and the label disappears.
  ui->search_status_label->setText(text);
  ui->search_status_label->setVisible(!text.isEmpty());
}

// The discovery object and its connection are made once and reused, so a repeated search does not
// handle the same data twice.
void DashboardFrame::startDriverSensorDiscovery() {
  if (!lidarDiscovery) {
    lidarDiscovery = new solvane::sensorDiscovery::LidarDiscovery(this);
    connect(lidarDiscovery, &solvane::sensorDiscovery::LidarDiscovery::sensorData, this,
            [this](solvane::client::Discovery::DiscoveryMap data) {
              for (const auto& entry : data) {
                const QString id = QString::fromStdString(entry.first);
                // A property the driver did not send reads as an empty string.
                auto prop = [&entry](const char* key) {
                  auto it = entry.second.find(key);
                  return it == entry.second.end() ? QString() : QString::fromStdString(it->second);
                };
                const QString driver = prop("driver");
                const QString ownHostIp = prop("own_host_ip");
                const QString target = prop("target");
                auto model = SensorTypes::getInstance()->getSensorModelCode(prop("model").toStdString());
                // The driver-served types are named as the driver names its models.
                if (model == SensorTypes::UNKNOWN) model = Sensor::parseSensorModel(prop("model"));
                // Drivers may announce a sensor repeatedly; an id already in sensors is skipped.
                if (id.isEmpty() || sensors.contains(id)) continue;
                QSharedPointer<Sensor> sensor(new Sensor(const_cast<QString&>(id), networkAccessManager, model, 0,
                                                         ownHostIp, false, true, ownHostIp, target),
                                              &QObject::deleteLater);
                sensor->setModel(model);
                sensor->setDriver(driver);
                searchResults.insert(ownHostIp, sensor);
                createSensor(sensor);
                connect(sensor.data(), SIGNAL(httpRequestFinished(bool)), this, SLOT(sensorHttpRequestFinished(bool)));
                sensor->setIp(ownHostIp, true);
                // The driver has already identified the sensor, so success is reported by hand and
                // it takes the same path as a device that answered over HTTP. The slot must be
                // connected by then.
                QMetaObject::invokeMethod(sensor.data(), "httpRequestFinished", Q_ARG(bool, true));
              }
            });
  }
  lidarDiscovery->discover();
}

void DashboardFrame::stopDriverSensorDiscovery() {
  if (lidarDiscovery) lidarDiscovery->stop();
}

// --- text search

void DashboardFrame::enableSensorSearchToolbar(bool on) {
  // Switching the toolbar off also discards the typed text; switching it on again does not bring
  // it back.
  if (!on) {
    ui->search_text->clear();
    ui->search_text->repaint();
  }
  ui->search_text->setEnabled(on);
  ui->search_combo_box->setEnabled(on);
  ui->search_tool_button->setEnabled(on);
  ui->clear_search_tool_button->setEnabled(on);
}

void DashboardFrame::searchSensor() {
  // An empty field searches for nothing: the grid goes back to what the filter shows.
  if (ui->search_text->text().trimmed().isEmpty()) {
    clearSensorSearchResult();
    return;
  }
  // The pattern must cover the whole value: "12" finds only a sensor named exactly 12, while
  // "*12*" finds lidar-123 as well. Upper and lower case are treated alike.
  const QRegExp pattern(ui->search_text->text(), Qt::CaseInsensitive, QRegExp::Wildcard);
  const int field = ui->search_combo_box->currentIndex();
  // The index -1 tells the sort and filter slots to stay out while the text search arranges the
  // grid itself.
  ui->sort_combo_box->setCurrentIndex(-1);
  ui->sensor_filter_combo_box->setCurrentIndex(-1);
  ui->sort_combo_box->setEnabled(false);
  ui->sensor_filter_combo_box->setEnabled(false);
  ui->clear_search_tool_button->setEnabled(true);
  ui->sensor_control_widget->hide();
  ui->ipv6_mode_switch->setEnabled(false);
  ui->dns_only_switch->setEnabled(false);
  ui->ipv6_mode_switch->setToolTip(QString());
  textSearchActive = true;
  int count = 0;
  int row = 0;
  int column = 0;
  for (SensorStatusFrame* tile : sensorFrames) {
    const QSharedPointer<Sensor> s = tile->getSensor();
    // Entry 1 searches addresses and entry 2 MACs; any other index searches names.
    const QString value = field == 1 ? s->getIp() : field == 2 ? s->getMac() : s->getName();
    if (!pattern.exactMatch(value)) {
      tile->hide();
      continue;
    }
    const bool v6 = s->isIPv6() && s->isIPv6Supported();
    const bool fits = isDnsOnlyMode() ? s->isDns() : !s->isDns() && (isIPv6Mode() ? v6 : !v6);
    if (!fits) continue;
    tile->show();
    // Only placed tiles raise count, so the matches fill the grid from the first cell, in key
    // order.
    getRowColForSensorGrid(count++, row, column);
    ui->sensors_found_layout->addWidget(tile, row, column);
  }
  ui->add_new_push_button->hide();
  if (count == 0) ui->sensor_control_widget->show();
}

// Does nothing unless a text search is active, so startSensorSearch() can call it unconditionally.
void DashboardFrame::clearSensorSearchResult() {
  if (!textSearchActive) return;
  enableSensorSortingFiltering();
  ui->sensor_control_widget->hide();
  ui->search_text->clear();
  ui->search_text->repaint();
  ui->clear_search_tool_button->setEnabled(false);
  ui->add_new_push_button->show();
  // Cleared before the last pass, so that filterSensorGrid() restores the tiles and controls under
  // the normal rules instead of those for a text search.
  textSearchActive = false;
  filterSensorGrid();
}
