// Grid: filter, sort and counter tables, the no-sensors panel, narrow layouts, name uniqueness.
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QToolButton>

#include <vector>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_detail_frame.h"
#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/svg_push_button.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_dashboard_frame.h"

namespace {

// Six sensors, each in a different state, make up the common stock of most tests here. Their
// states are set only after all have been added to the dashboard, so its tiles have to follow the
// sensors' changes. The names mix one capital ("Bravo") with lower case so that case-sensitive
// ordering shows, and the MAC addresses count up in the order of creation, which differs from the
// order of the names.
struct Fixture {
  DashboardHarness h;
  QSharedPointer<Sensor> selected, online, offline, labelled, broken, pebble;
  Fixture() {
    selected = offlineSensor("00:00:00:00:00:01", "delta", SensorTypes::FJORD);
    online = offlineSensor("00:00:00:00:00:02", "alpha", SensorTypes::CREST);
    offline = offlineSensor("00:00:00:00:00:03", "echo", SensorTypes::ORBIT);
    // The trailing true makes this the labelled sensor, the one that the Labeled filter and
    // counter pick out. It is later both found and offline, and the expected tables treat such a
    // sensor as offline: it is missing from filter entry 2 and present in entry 3.
    labelled = offlineSensor("00:00:00:00:00:04", "Bravo", SensorTypes::FJORD, true);
    broken = offlineSensor("00:00:00:00:00:05", "charlie", SensorTypes::FJORD_APEX);
    pebble = offlineSensor("00:00:00:00:00:06", "foxtrot", SensorTypes::PEBBLE_1);
    for (auto& s : {selected, online, offline, labelled, broken, pebble}) h.add(s);
    selected->setFound(true);
    selected->setSelected(true);
    online->setFound(true);
    offline->setOffline(true);
    labelled->setFound(true);
    labelled->setOffline(true);
    broken->setFound(true);
    broken->setError(true, 3, "Motor stalled.");
    pebble->setFound(true);
  }
  // Collects the names of the tiles that pass the current filter or search. Sorting makes the
  // result independent of grid order; it is case-sensitive, which is why expected lists put
  // "Bravo" before "alpha".
  QStringList shownNames() {
    QStringList names;
    for (SensorStatusFrame* t : h.dashboard->tiles())
      if (t->isShown()) names << t->getSensor()->getName();
    names.sort();
    return names;
  }
  // Goes through the combo box instead of calling the dashboard, so the connection from the box to
  // the filtering is tested too. Setting an index that is already current emits no change signal.
  void filter(int index) { h.dashboard->form()->sensor_filter_combo_box->setCurrentIndex(index); }
};

TEST(DashboardGrid, FilterEntriesShowTheirSensors) {
  Fixture f;
  f.h.dashboard->form()->sensor_filter_combo_box->setEnabled(true);
  // Entries 1 to 4 select by state, the later ones by model: entry 13, for example, yields both
  // Fjords, "Bravo" and "delta", whatever their state. Entry 0 comes last so that the index really
  // changes and tiles hidden by entry 17 must come back.
  const struct {
    int index;
    QStringList names;
  } cases[] = {
      {1, {"delta"}},
      {2, {"alpha", "charlie", "delta", "foxtrot"}},
      {3, {"Bravo", "echo"}},
      {4, {"Bravo"}},
      {6, {"foxtrot"}},
      {12, {"charlie"}},
      {13, {"Bravo", "delta"}},
      {17, {"alpha"}},
      {0, {"Bravo", "alpha", "charlie", "delta", "echo", "foxtrot"}},
  };
  for (const auto& c : cases) {
    f.filter(c.index);
    EXPECT_EQ(f.shownNames(), c.names) << "filter entry " << c.index;
  }
}

TEST(DashboardGrid, FilterGoesByEntryNotByTranslatedText) {
  Fixture f;
  QComboBox* combo = f.h.dashboard->form()->sensor_filter_combo_box;
  // A translation renames every entry; the filter must still know entry 4 is "Labeled".
  for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, QString("Eintrag %1").arg(i));
  f.filter(4);
  EXPECT_EQ(f.shownNames(), QStringList{"Bravo"});
  // Entry 4 selects by state and entry 12 by model, so both kinds of entry are checked against the
  // renamed texts.
  f.filter(12);
  EXPECT_EQ(f.shownNames(), QStringList{"charlie"});
}

TEST(DashboardGrid, CountersIncludeHiddenTiles) {
  Fixture f;
  // Connected, Online, Labeled, Malfunction. Five sensors are found, but the labelled one is also
  // offline, which leaves 4 online. The last counter is expected to stay 0 even though one sensor
  // carries an error.
  const QString expected[] = {"1", "4", "1", "0"};
  auto labels = [&f] {
    auto* ui = f.h.dashboard->form();
    return QStringList{ui->sensors_selected_label->text(), ui->sensors_active_label->text(),
                       ui->sensors_tagged_label->text(), ui->sensors_malfunction_label->text()};
  };
  f.h.dashboard->filterSensorGrid();
  EXPECT_EQ(labels(), QStringList(std::begin(expected), std::end(expected)));
  f.filter(21);  // no Orbit Cupola: every tile hidden
  EXPECT_TRUE(f.shownNames().isEmpty());
  EXPECT_EQ(labels(), QStringList(std::begin(expected), std::end(expected)));
}

// A tile removed (its sensor forgotten or dropped) leaves the counters: they count the tiles there are.
TEST(DashboardGrid, CountersFollowARemovedTile) {
  // Each row differs from the starting "1 4 1 0" only by what the removed sensor contributed. The
  // labelled one is offline, so Online stays 4; the selected one counts as both Connected and
  // Online, so both drop by one.
  const struct {
    const char* removed;
    const char* what;
    QStringList counters;  // Connected, Online, Labeled, Malfunction
  } cases[] = {
      {"00:00:00:00:00:04", "the labelled sensor", {"1", "4", "0", "0"}},
      {"00:00:00:00:00:01", "the selected sensor", {"0", "3", "1", "0"}},
      {"00:00:00:00:00:02", "an online sensor", {"1", "3", "1", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A removal cannot be undone, so each case starts from a new fixture.
    Fixture f;
    auto* ui = f.h.dashboard->form();
    const auto labels = [ui] {
      return QStringList{ui->sensors_selected_label->text(), ui->sensors_active_label->text(),
                         ui->sensors_tagged_label->text(), ui->sensors_malfunction_label->text()};
    };
    f.h.dashboard->filterSensorGrid();
    // Fixes the starting values, so that the later comparison proves a change and not labels that
    // happened to hold the right text.
    ASSERT_EQ(labels(), (QStringList{"1", "4", "1", "0"}));
    // No filterSensorGrid() call follows: the removal itself has to refresh the counters.
    f.h.dashboard->sensorClosing(c.removed);
    ASSERT_FALSE(f.h.dashboard->tiles().contains(c.removed));
    EXPECT_EQ(labels(), c.counters);
  }
}

TEST(DashboardGrid, ModelEntriesFollowPresentModels) {
  Fixture f;
  // QComboBox hands out its popup as a general item view; hiding single rows is a feature of
  // QListView, hence the cast. A hidden row keeps its index, so the numbers of the other entries
  // do not shift.
  auto* view = qobject_cast<QListView*>(f.h.dashboard->form()->sensor_filter_combo_box->view());
  ASSERT_NE(view, nullptr);
  f.h.dashboard->calculateSensorsFound();
  // The sensor type's value is used directly as the row, so the order of the combo box entries
  // must stay in step with the SensorTypes values.
  EXPECT_FALSE(view->isRowHidden(SensorTypes::FJORD));
  EXPECT_TRUE(view->isRowHidden(SensorTypes::ORBIT_MAX));
  auto s = offlineSensor("00:00:00:00:00:07", "golf", SensorTypes::ORBIT_MAX);
  f.h.add(s);
  f.h.dashboard->calculateSensorsFound();
  EXPECT_FALSE(view->isRowHidden(SensorTypes::ORBIT_MAX));
}

TEST(DashboardGrid, SortOrders) {
  Fixture f;
  f.selected->setIp("10.0.0.9", false);
  // Reads the order from the layout positions, not from the tile container, because sorting is
  // about where a tile stands in the grid.
  auto cellOrder = [&f] {
    QMap<int, QString> byCell;
    auto* layout = f.h.dashboard->form()->sensors_found_layout;
    for (SensorStatusFrame* t : f.h.dashboard->tiles()) {
      if (!t->isShown()) continue;
      int idx = layout->indexOf(t);
      int r, c, rs, cs;
      layout->getItemPosition(idx, &r, &c, &rs, &cs);
      // The map sorts by its key, which gives reading order, row by row: row 0 column 3 becomes 3
      // and row 1 column 0 becomes 100. This holds as long as there are fewer than 100 columns.
      byCell.insert(r * 100 + c, t->getSensor()->getName());
    }
    return byCell.values();
  };
  QComboBox* sort = f.h.dashboard->form()->sort_combo_box;
  // Descending order is chosen before ascending so that each step changes the index and triggers a
  // new sort.
  sort->setCurrentIndex(1);
  EXPECT_EQ(cellOrder(), (QStringList{"foxtrot", "echo", "delta", "charlie", "alpha", "Bravo"}));
  sort->setCurrentIndex(0);
  // Case-sensitive: capitals first.
  EXPECT_EQ(cellOrder(), (QStringList{"Bravo", "alpha", "charlie", "delta", "echo", "foxtrot"}));
  sort->setCurrentIndex(3);
  // Entry 3 orders by MAC address, which is the order in which the fixture creates its sensors,
  // from :01 "delta" to :06 "foxtrot".
  EXPECT_EQ(cellOrder(), (QStringList{"delta", "alpha", "echo", "Bravo", "charlie", "foxtrot"}));
  sort->setCurrentIndex(2);
  // Only the last place is checked, since the sensors without an IPv4 address tie with each other.
  EXPECT_EQ(cellOrder().last(), "delta");  // the only IPv4 address; the others count as 0
}

TEST(DashboardGrid, NarrowDashboardLaysOutOneColumn) {
  Fixture f;
  // Even a width of 0 must give one column, so index 5 always lands in row 5, column 0. The -1
  // start values below show that the call really writes both results.
  for (int width : {0, 10, 200, 400}) {
    f.h.dashboard->resize(width, 600);
    f.h.dashboard->updateSensorFrameLayout();
    int row = -1, column = -1;
    f.h.dashboard->getRowColForSensorGrid(5, row, column);
    EXPECT_EQ(column, 0) << width;
    EXPECT_EQ(row, 5) << width;
  }
  f.h.dashboard->resize(1200, 600);
  int row = -1, column = -1;
  f.h.dashboard->getRowColForSensorGrid(4, row, column);
  // Asks only that a wide dashboard uses more than one column, without tying the test to an exact
  // number of columns.
  EXPECT_GT(column, 0);
}

TEST(DashboardGrid, NoSensorsPanelTexts) {
  DashboardHarness h;
  auto* ui = h.dashboard->form();
  h.dashboard->updateSearchNetworkButton(DashboardFrame::IDLE);
  h.dashboard->setSearchStateForTest(true, true);
  h.dashboard->setTrackedInterfacesForTest({"eth0"});
  h.dashboard->updateSensorFrameLayout();
  // isHidden() reports the widget's own hidden state, so the check does not depend on whether the
  // window around it is on screen.
  EXPECT_FALSE(ui->no_sensors_found_frame->isHidden());
  EXPECT_EQ(ui->no_sensors_found_title_label->text(), "NO SENSORS FOUND");
  EXPECT_TRUE(ui->add_sensor_status_frame->isHidden());
  // The same finished search gives a different title once no interface is tracked: the cause is
  // then the network, not a lack of sensors. While a search runs, the panel is hidden even with no
  // interface, as the last step shows.
  h.dashboard->setTrackedInterfacesForTest({});
  h.dashboard->updateSensorFrameLayout();
  EXPECT_EQ(ui->no_sensors_found_title_label->text(), "NO NETWORK FOUND");
  h.dashboard->updateSearchNetworkButton(DashboardFrame::SEARCHING);
  h.dashboard->updateSensorFrameLayout();
  EXPECT_TRUE(ui->no_sensors_found_frame->isHidden());
}

// With no sensor listed the search, sort, filter and disconnect-all controls have nothing to act on and are
// disabled, also while the add dialog is open; a listed sensor makes the first three usable.
TEST(DashboardGrid, ControlsWithNothingToActOnAreDisabled) {
  DashboardHarness h;
  auto* ui = h.dashboard->form();
  const std::vector<QWidget*> listControls{ui->search_text, ui->search_combo_box, ui->search_tool_button,
                                           ui->clear_search_tool_button, ui->sort_combo_box,
                                           ui->sensor_filter_combo_box};
  EXPECT_FALSE(ui->disconnect_all_button->isEnabled());
  // The search-network button draws its picture over its whole face.
  auto* searchButton = h.dashboard->findChild<SVGPushButton*>("search_network_button");
  ASSERT_NE(searchButton, nullptr);
  EXPECT_EQ(searchButton->parentWidget(), ui->search_network_widget);
  // A valid renderer means that the SVG picture was actually loaded.
  EXPECT_TRUE(searchButton->svgWidget()->renderer()->isValid());
  h.dashboard->setSearchStateForTest(true, true);
  h.dashboard->updateSensorFrameLayout();
  ASSERT_FALSE(ui->no_sensors_found_frame->isHidden());
  for (QWidget* w : listControls) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The slot is looked up by its name at run time, so renaming it would break this step without a
  // compile error.
  QMetaObject::invokeMethod(h.dashboard, "addNewSensorByIp");
  for (QWidget* w : listControls) EXPECT_FALSE(w->isEnabled()) << "add dialog open: " << w->objectName().toStdString();
  h.dashboard->addSensorDialogWidget()->close();

  auto s = offlineSensor("00:00:00:00:00:81", "one", SensorTypes::FJORD);
  h.add(s);
  s->setFound(true);
  // The clear button is left out of this list: a listed sensor alone does not promise that there
  // is a search to clear.
  const std::vector<QWidget*> usable{ui->search_text, ui->search_combo_box, ui->search_tool_button,
                                     ui->sort_combo_box, ui->sensor_filter_combo_box};
  for (QWidget* w : usable)
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  // Disconnect-all depends on connections, not on listed sensors, and this one is found but not
  // connected.
  EXPECT_FALSE(ui->disconnect_all_button->isEnabled());
}

TEST(DashboardGrid, SelectionIsBroadcastAndDisconnectAllFollowsConnections) {
  DashboardHarness h;
  SensorList last;
  int sent = 0;
  QObject::connect(h.dashboard, &DashboardFrame::selectedSensorsChanged, [&](const SensorList& l) {
    last = l;
    ++sent;
  });
  auto s = offlineSensor("00:00:00:00:00:11", "one", SensorTypes::FJORD);
  h.add(s);
  s->setSelected(true);
  // Any number of broadcasts is accepted, as long as the selection was sent at all. Together with
  // the next check it gives meaning to the later isEmpty(), because the list also starts out
  // empty.
  ASSERT_GT(sent, 0);
  EXPECT_TRUE(last.contains("00:00:00:00:00:11"));
  s->setSelected(false);
  EXPECT_TRUE(last.isEmpty());
  EXPECT_FALSE(h.dashboard->form()->disconnect_all_button->isEnabled());
}

TEST(DashboardGrid, NameUniquenessIgnoresCase) {
  DashboardHarness h;
  h.add(offlineSensor("00:00:00:00:00:21", "Sensor1", SensorTypes::FJORD));
  // Unlike sorting, which separates capitals from lower case, a name counts as taken in any
  // spelling: "Sensor1" also blocks "SENSOR1".
  EXPECT_FALSE(h.dashboard->isSensorNameUnique("sensor1"));
  EXPECT_FALSE(h.dashboard->isSensorNameUnique("SENSOR1"));
  EXPECT_TRUE(h.dashboard->isSensorNameUnique("Sensor2"));
}

TEST(DashboardGrid, MulticastAndAddressChecks) {
  DashboardHarness h;
  const struct {
    const char* text;
    bool multicast;
  } cases[] = {{"239.1.1.1", true}, {"224.0.0.1", true},  {"192.168.1.1", false}, {"ff02::1", true},
               {"fe80::1", false},  {"", false},          {"junk", false},        {"ff02::1%lo", true}};
  for (const auto& c : cases) EXPECT_EQ(h.dashboard->isMulticast(c.text), c.multicast) << c.text;
}

}  // namespace

namespace {

TEST(DashboardGrid, TextSearchMatchesWholeFieldWithWildcards) {
  Fixture f;
  auto fj = offlineSensor("00:00:00:00:00:31", "FjordNorth", SensorTypes::FJORD);
  auto lower = offlineSensor("00:00:00:00:00:32", "fjord", SensorTypes::FJORD);
  f.h.add(fj);
  f.h.add(lower);
  f.selected->setIp("192.168.1.7", false);
  f.online->setIp("192.168.2.7", false);
  auto* ui = f.h.dashboard->form();
  // Field 0 is the name, 1 the IP address and 2 the MAC address. A pattern has to cover the whole
  // field and ignores case: "FJORD" finds "fjord" but not "FjordNorth", which needs "fjord*". For
  // the same reason "[ab]*" finds both "alpha" and "Bravo".
  const struct {
    int field;
    const char* pattern;
    QStringList names;
  } cases[] = {
      {0, "fjord*", {"FjordNorth", "fjord"}},
      {0, "FJORD", {"fjord"}},
      {0, "?cho", {"echo"}},
      {0, "[ab]*", {"Bravo", "alpha"}},
      {1, "192.168.1.*", {"delta"}},
      {2, "*:00:05", {"charlie"}},
      {0, "nobody", {}},
  };
  for (const auto& c : cases) {
    ui->search_combo_box->setCurrentIndex(c.field);
    ui->search_text->setText(c.pattern);
    f.h.dashboard->searchSensor();
    EXPECT_EQ(f.shownNames(), c.names) << c.pattern;
    // The control widget is hidden exactly when the search has matches, and appears when nothing
    // matches.
    EXPECT_EQ(ui->sensor_control_widget->isHidden(), !c.names.isEmpty()) << c.pattern;
    // A search result takes precedence over the sort box, which stays disabled until the search is
    // cleared.
    EXPECT_FALSE(ui->sort_combo_box->isEnabled());
  }
  QMetaObject::invokeMethod(f.h.dashboard, "clearSensorSearchResult");
  EXPECT_TRUE(ui->sensor_control_widget->isHidden());
  EXPECT_EQ(ui->sensor_filter_combo_box->currentIndex(), 0);
  // Eight tiles: the fixture's six and the two added above.
  EXPECT_EQ(f.shownNames().size(), 8);

  // The magnifier pressed with an empty field, after a search or without one, shows every tile and leaves the
  // sort and filter boxes set and usable.
  for (bool afterSearch : {true, false}) {
    // A field with only blanks has to count as empty; taken as a pattern, it would match no name.
    for (const char* empty : {"", "  "}) {
      SCOPED_TRACE(std::string("after a search ") + (afterSearch ? "yes" : "no") + ", field '" + empty + "'");
      if (afterSearch) {
        ui->search_text->setText("nobody");
        f.h.dashboard->searchSensor();
        // With every tile hidden first, the eight shown after the click must have been brought
        // back by it.
        ASSERT_TRUE(f.shownNames().isEmpty());
      }
      ui->search_text->setText(empty);
      // click() does nothing on a disabled button, so the enabled state is checked first to keep a
      // failure below easy to explain.
      ASSERT_TRUE(ui->search_tool_button->isEnabled());
      ui->search_tool_button->click();
      EXPECT_EQ(f.shownNames().size(), 8);
      EXPECT_TRUE(ui->sensor_control_widget->isHidden());
      EXPECT_EQ(ui->sort_combo_box->currentIndex(), 0);
      EXPECT_EQ(ui->sensor_filter_combo_box->currentIndex(), 0);
      EXPECT_TRUE(ui->sort_combo_box->isEnabled());
      EXPECT_TRUE(ui->sensor_filter_combo_box->isEnabled());
    }
  }
}

TEST(DashboardGrid, SearchThatEndsSetsMissingLabelledSensorsOffline) {
  // A search that runs to its end has had its chance to find the labelled sensor, so a missing one
  // is set offline. One broken off by the user proves nothing, and the sensor keeps its state.
  // Each pass needs its own dashboard and sensor, because the first one leaves the sensor offline.
  for (bool stoppedByUser : {false, true}) {
    DashboardHarness h;
    h.dashboard->setTrackedInterfacesForTest({"eth0"});
    auto labelled = offlineSensor("00:00:00:00:00:41", "Kept", SensorTypes::FJORD, true);
    h.add(labelled);
    h.dashboard->updateSearchNetworkButton(DashboardFrame::SEARCHING);
    h.dashboard->stopSensorSearch(stoppedByUser);
    EXPECT_EQ(labelled->isOffline(), !stoppedByUser) << stoppedByUser;
    EXPECT_FALSE(h.dashboard->isSearching());
  }
}

}  // namespace

namespace {

TEST(DashboardGrid, SuccessWithoutSearchResultAdmitsNothing) {
  DashboardHarness h;
  // This sensor is never handed to the dashboard; only its signal is connected. A successful reply
  // alone must therefore create neither a sensor entry nor a tile.
  auto stray = offlineSensor("00:00:00:00:00:51", "stray", SensorTypes::FJORD);
  stray->setIp("127.0.0.251", false);
  QObject::connect(stray.data(), SIGNAL(httpRequestFinished(bool)), h.dashboard, SLOT(sensorHttpRequestFinished(bool)));
  // Invoking the signal by name emits it from outside the class. Sender and receiver share a
  // thread, so the slot has run by the time the call returns and the checks can follow at once.
  QMetaObject::invokeMethod(stray.data(), "httpRequestFinished", Q_ARG(bool, true));
  EXPECT_TRUE(h.dashboard->allSensors().isEmpty());
  EXPECT_TRUE(h.dashboard->tiles().isEmpty());
  stray->doDisconnect(false);
}

TEST(DashboardGrid, EndedConnectionDropsSensorTileAndSelectionTogether) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:00:61", "ends", SensorTypes::FJORD);
  SensorStatusFrame* tile = h.add(s);
  // Selected beforehand, so that the sensor has an entry in all three places that are checked
  // below: sensor list, tiles and selection.
  s->setSelected(true);
  ASSERT_TRUE(h.dashboard->getSelectedSensors().contains("00:00:00:00:00:61"));
  QMetaObject::invokeMethod(tile, "removing");
  QCoreApplication::processEvents();
  EXPECT_FALSE(h.dashboard->allSensors().contains("00:00:00:00:00:61"));
  EXPECT_FALSE(h.dashboard->tiles().contains("00:00:00:00:00:61"));
  EXPECT_FALSE(h.dashboard->getSelectedSensors().contains("00:00:00:00:00:61"));
}

// The panel goes with its tile; the dashboard it had disabled is usable again.
TEST(DashboardGrid, EndedConnectionWithThePanelOpenLeavesTheDashboardUsable) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:00:62", "ends", SensorTypes::FJORD);
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  auto* ui = h.dashboard->form();
  // An open detail panel disables the dashboard behind it. Asserting this first makes the final
  // checks prove that the widgets were enabled again.
  ASSERT_FALSE(ui->frame->isEnabled());
  ASSERT_FALSE(ui->sensor_status_frame->isEnabled());
  // Drops the test's own reference, so that it does not keep the sensor alive while the dashboard
  // lets go of it.
  s.reset();
  QMetaObject::invokeMethod(panel, "removing");
  ASSERT_TRUE(waitFor([&] { return !h.dashboard->tiles().contains("00:00:00:00:00:62"); }));
  // processEvents() alone does not reliably carry out deleteLater() requests outside a running
  // event loop, so the deferred deletes are sent explicitly before the widgets are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ui->frame->isEnabled());
  EXPECT_TRUE(ui->sensor_status_frame->isEnabled());
  EXPECT_TRUE(ui->right_top_pane->isEnabled());
}

}  // namespace

namespace {

// In the normal mode a tile shows only if its sensor has an IPv4 address, be it the main or the
// additional one; in DNS mode only sensors addressed by a host name show.
TEST(DashboardGrid, AddressModesChooseTheShownSensors) {
  DashboardHarness h;
  auto v4 = offlineSensor("00:00:00:00:00:71", "four", SensorTypes::FJORD);
  auto v6 = offlineSensor("00:00:00:00:00:72", "six", SensorTypes::FJORD);
  auto dns = offlineSensor("00:00:00:00:00:73", "named", SensorTypes::FJORD);
  v4->setIp("10.0.0.71", false);
  v6->setIp("fd00::72", false);
  dns->setIp("lidar-73.example", false);
  for (auto& s : {v4, v6, dns}) h.add(s);
  auto shown = [&h] {
    QStringList names;
    for (SensorStatusFrame* t : h.dashboard->tiles())
      if (t->isShown()) names << t->getSensor()->getName();
    names.sort();
    return names;
  };
  auto* ui = h.dashboard->form();
  h.dashboard->filterSensorGrid();
  EXPECT_EQ(shown(), QStringList{"four"});
  // The IPv6 sensor becomes visible through its second address, while its main address stays
  // fd00::72.
  v6->setAdditionalIp("10.0.0.72");
  h.dashboard->filterSensorGrid();
  EXPECT_EQ(shown(), (QStringList{"four", "six"}));
  // No filterSensorGrid() call follows the click: the switch has to refilter the grid itself, and
  // again when it is switched back.
  ui->dns_only_switch->click();
  EXPECT_TRUE(h.dashboard->isDnsOnlyMode());
  EXPECT_EQ(shown(), QStringList{"named"});
  EXPECT_FALSE(ui->ipv6_mode_switch->isEnabled());
  // Sort entry 2 is the address order; its text follows the mode while its index stays the same.
  EXPECT_EQ(ui->sort_combo_box->itemText(2), "DNS");
  ui->dns_only_switch->click();
  EXPECT_FALSE(h.dashboard->isDnsOnlyMode());
  EXPECT_EQ(ui->sort_combo_box->itemText(2), "IP");
  EXPECT_EQ(shown(), (QStringList{"four", "six"}));
}

}  // namespace
