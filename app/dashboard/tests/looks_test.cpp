// What a person sees: the dashboard with tiles in their looks and the detail panel, in both themes and in
// Spanish. Pictures go to <build>/test_artifacts.
#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPluginLoader>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_detail_frame.h"
#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/plugin_manager.h"
#include "components/view/scanora_sensor_plugin_interface.h"
#include "ui_dashboard_frame.h"
#include "ui_sensor_status_detail_frame.h"
#include "ui_sensor_status_frame.h"

namespace {

QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

QString sheet(bool day) {
  QFile f(day ? ":/qss/scanora_day_light_mode_on.qss" : ":/qss/scanora.qss");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Delivers what is posted (layout requests, language changes, deferred deletes) and what that posts in turn.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// A dashboard with one tile in each look a sensor without network can take, and its detail panel.
struct Showcase {
  DashboardHarness h;
  QSharedPointer<Sensor> active, error, offline, notFound;
  SensorStatusFrame* activeTile = nullptr;

  Showcase() {
    h.dashboard->setSearchStateForTest(false, true);
    active = offlineSensor("00:1B:C5:0A:04:01", "Gate", SensorTypes::FJORD, true);
    active->setIp("127.0.4.1", false);
    activeTile = h.add(active);
    active->setFound(true);
    error = offlineSensor("00:1B:C5:0A:04:02", "Dock", SensorTypes::CREST);
    error->setIp("127.0.4.2", false);
    h.add(error);
    error->setFound(true);
    error->setError(true, 0x40, "Field Of View Is Blocked. ");
    offline = offlineSensor("00:1B:C5:0A:04:03", "Yard", SensorTypes::PEBBLE_8, true);
    h.add(offline);
    offline->setOffline(true);
    QString mac;
    notFound = QSharedPointer<Sensor>(
        new Sensor(mac, nullptr, SensorTypes::FJORD, 0, "127.0.4.4", false, true, QString(), QString()),
        &QObject::deleteLater);
    h.add(notFound);
    notFound->setIp("127.0.4.4", false);
    notFound->setOffline(true);
    for (SensorStatusFrame* tile : h.dashboard->tiles()) tile->setEnabled(true);
    h.dashboard->filterSensorGrid();
  }
};

TEST(DashboardLooks, TilesAndDetailPanelInBothThemesAndInSpanish) {
  clearSensorSettings();
  qApp->setStyleSheet(sheet(false));
  Showcase show;
  show.h.styles.parseStyleSheet(sheet(false));
  show.h.dashboard->updateUI(false);
  settle();
  show.h.window.grab().save(artefact("dashboard_tiles_dark.png"));
  EXPECT_EQ(show.h.dashboard->tiles().size(), 4);

  show.activeTile->showDetail();
  SensorStatusDetailFrame* panel = show.activeTile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  settle();
  show.h.window.grab().save(artefact("dashboard_detail_dark.png"));
  // A Fjord: the parameter group sits right below the identity lines.
  EXPECT_EQ(panel->form()->sensor_param_group->pos(), QPoint(290, 110));
  EXPECT_TRUE(panel->form()->udp_sensor_config_group->isHidden());
  panel->hide();

  qApp->setStyleSheet(sheet(true));
  show.h.styles.parseStyleSheet(sheet(true));
  show.h.dashboard->updateUI(true);
  settle();
  show.h.window.grab().save(artefact("dashboard_tiles_day_light.png"));
  show.activeTile->showDetail();
  settle();
  show.h.window.grab().save(artefact("dashboard_detail_day_light.png"));

  // Spanish while the panel is open: its texts follow, and the sensor's values stay in them.
  QTranslator spanish;
  ASSERT_TRUE(spanish.load(":/languages/translate_Spanish.qm"));
  QCoreApplication::installTranslator(&spanish);
  settle();
  const auto* p = panel->form();
  EXPECT_EQ(p->turret_speed_label->text(), "FRECUENCIA");
  EXPECT_EQ(p->config_title_label->text(), QString::fromUtf8("Configuración"));
  EXPECT_TRUE(p->mac_address_label->text().contains(QString::fromUtf8("Dirección MAC")));
  EXPECT_TRUE(p->mac_address_label->text().contains("00:1B:C5:0A:04:01"));
  EXPECT_TRUE(p->ip_address_label->text().contains("127.0.4.1"));
  EXPECT_EQ(p->sensor_name_label->text(), "Gate");
  EXPECT_TRUE(p->sensor_model_value_label->text().startsWith("MODELO: "));
  EXPECT_NE(p->error_text_label->text(), "TextLabel");
  EXPECT_EQ(show.h.dashboard->form()->sensors_tagged_label->text(), "2");  // counters kept
  EXPECT_EQ(show.h.dashboard->form()->sensors_tagged_title_label->text(), "Etiquetados");
  show.h.window.grab().save(artefact("dashboard_detail_spanish.png"));
  panel->hide();
  settle();
  show.h.window.grab().save(artefact("dashboard_tiles_spanish.png"));
  QCoreApplication::removeTranslator(&spanish);
  settle();
  EXPECT_EQ(p->turret_speed_label->text(), "FRAME RATE");
  EXPECT_TRUE(p->mac_address_label->text().contains("00:1B:C5:0A:04:01"));
  qApp->setStyleSheet(QString());
}

// The configuration group's buttons (48 x 20 each) show their whole text, and the edit button's picture
// does not cover its text, in both themes and in Spanish.
TEST(DashboardLooks, ConfigurationButtonsShowTheirWholeText) {
  clearSensorSettings();
  Showcase show;
  show.activeTile->showDetail();
  SensorStatusDetailFrame* panel = show.activeTile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  QTranslator spanish;
  ASSERT_TRUE(spanish.load(":/languages/translate_Spanish.qm"));
  for (const bool translated : {false, true}) {
    if (translated) QCoreApplication::installTranslator(&spanish);
    for (const bool day : {false, true}) {
      qApp->setStyleSheet(sheet(day));
      settle();
      for (const char* name : {"clear_button", "save_sensor_config", "edit_sensor_config"}) {
        auto* button = panel->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->ensurePolished();
        SCOPED_TRACE(std::string(name) + (day ? " day-light" : " dark") + (translated ? " Spanish" : ""));
        EXPECT_EQ(button->size(), QSize(48, 20));
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
      }
    }
  }
  QCoreApplication::removeTranslator(&spanish);
  panel->form()->udp_sensor_config_group->show();
  settle();
  panel->grab().save(artefact("dashboard_detail_configuration_edit_button.png"));
  panel->form()->udp_sensor_config_group->hide();
  panel->form()->edit_config_group->show();
  settle();
  panel->grab().save(artefact("dashboard_detail_configuration_form_buttons.png"));
  qApp->setStyleSheet(QString());
}

// The Vista panel: each line of the sensor UI plug-in's configuration view stands inside the Configuration
// border, and the sensor parameters' border starts below that border, in both themes.
TEST(DashboardLooks, VistaConfigurationViewStandsInsideItsBorder) {
  const QString file = qEnvironmentVariable("SCANORA_BINARY_DIR") + "/plugins/libsolvane_scanora_sensor_ui_udp_vista.so";
  if (!QFile::exists(file)) GTEST_SKIP() << "the Vista sensor UI plug-in is not built in this tree";
  QPluginLoader loader(file);
  auto* vista = qobject_cast<ScanoraSensorPluginInterface*>(loader.instance());
  ASSERT_NE(vista, nullptr) << loader.errorString().toStdString();
  clearSensorSettings();
  DashboardHarness h;
  PluginManager host;
  host.sensorPlugins["UDP_VISTA"] = vista;
  auto s = offlineSensor("00:00:00:00:04:75", "Vista", SensorTypes::ORBIT_VISTA);
  s->setDriver("UDP_VISTA");
  SensorStatusFrame* tile = h.add(s);
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  QWidget* group = panel->form()->udp_sensor_config_group;
  QWidget* params = panel->form()->sensor_param_group;
  ASSERT_TRUE(group->isVisible());
  for (const bool day : {false, true}) {
    SCOPED_TRACE(day ? "day-light" : "dark");
    qApp->setStyleSheet(sheet(day));
    settle();
    // The group boxes draw their border from 8 px below their top (the sheet's margin-top) to their last row.
    const QRect border = QRect(group->mapTo(panel, QPoint(0, 8)), group->mapTo(panel, QPoint(group->width() - 1,
                                                                                            group->height() - 1)));
    const int paramsBorderTop = params->mapTo(panel, QPoint(0, 8)).y();
    EXPECT_LT(border.bottom(), paramsBorderTop);
    int lines = 0;
    for (const char* name : {"lidar_ip_label", "dest_ip_label", "subnet_mask_view_label", "config_status_label"}) {
      auto* line = panel->findChild<QLabel*>(name);
      ASSERT_NE(line, nullptr) << name;
      ++lines;
      const QRect r(line->mapTo(panel, QPoint(0, 0)), line->size());
      EXPECT_GT(r.top(), border.top()) << name;
      EXPECT_LT(r.bottom(), border.bottom()) << name;
      EXPECT_LT(r.bottom(), paramsBorderTop) << name;
    }
    EXPECT_EQ(lines, 4);
    panel->grab().save(artefact(day ? "dashboard_detail_vista_day_light.png" : "dashboard_detail_vista_dark.png"));
  }
  panel->hide();
  qApp->setStyleSheet(QString());
}

// Pixels of the picture whose red stands well above their green and blue.
int reddishPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() - std::max(c.green(), c.blue()) > 60) ++n;
    }
  return n;
}

// The pointer over the data area of a sensor in error changes its background, not its red text.
TEST(DashboardLooks, ErrorTileKeepsItsRedTextUnderThePointer) {
  for (bool day : {false, true}) {
    SCOPED_TRACE(day ? "day-light" : "dark");
    qApp->setStyleSheet(sheet(day));
    Showcase show;
    show.h.styles.parseStyleSheet(sheet(day));
    show.h.dashboard->updateUI(day);
    SensorStatusFrame* tile = show.h.dashboard->tiles().value("00:1B:C5:0A:04:02");
    ASSERT_NE(tile, nullptr);
    tile->setStatusStyle(SensorStatusFrame::STATUS_ERROR);
    settle();
    ASSERT_FALSE(tile->form()->show_details_push_button->isHidden());
    // The MAC and address lines; an error without a text of its own leaves the message line empty.
    QWidget* message = tile->form()->sensor_data_widget;
    EXPECT_GT(reddishPixels(message->grab().toImage()), 0) << "at rest";
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(tile->form()->sensor_data_widget, &enter);
    settle();
    EXPECT_FALSE(tile->form()->sensor_mac_label->styleSheet().isEmpty());
    EXPECT_GT(reddishPixels(message->grab().toImage()), 0) << "under the pointer";
    tile->grab().save(artefact(day ? "dashboard_error_tile_hover_day_light.png" : "dashboard_error_tile_hover_dark.png"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile->form()->sensor_data_widget, &leave);
    settle();
    EXPECT_GT(reddishPixels(message->grab().toImage()), 0) << "left again";
  }
  qApp->setStyleSheet(QString());
}

// The search's status line (searching, no interface) takes no place from the tiles: each tile stays where it is
// without the line, so that a click aimed at a tile's CONNECT hits it, and the line covers no tile.
TEST(DashboardLooks, TilesKeepTheirPlaceWhileTheSearchStatusShows) {
  clearSensorSettings();
  qApp->setStyleSheet(sheet(false));
  Showcase show;
  show.h.styles.parseStyleSheet(sheet(false));
  show.h.dashboard->updateUI(false);
  DashboardFrame* dashboard = show.h.dashboard;
  QLabel* status = dashboard->form()->search_status_label;
  auto places = [&] {
    QMap<QString, QRect> at;
    for (auto it = dashboard->tiles().cbegin(); it != dashboard->tiles().cend(); ++it)
      at.insert(it.key(), QRect(it.value()->mapTo(&show.h.window, QPoint()), it.value()->size()));
    return at;
  };
  dashboard->updateSearchNetworkButton(DashboardFrame::IDLE);
  settle();
  ASSERT_TRUE(status->isHidden());
  const QMap<QString, QRect> without = places();
  ASSERT_EQ(without.size(), 4);

  const struct {
    const char* what;
    QStringList interfaces;
    const char* starts;
  } states[] = {{"searching", {"lo"}, "Searching the network"}, {"no interface", {}, "No network interface is up"}};
  for (const auto& state : states) {
    SCOPED_TRACE(state.what);
    dashboard->setTrackedInterfacesForTest(state.interfaces);
    dashboard->updateSearchNetworkButton(DashboardFrame::SEARCHING);
    settle();
    ASSERT_FALSE(status->isHidden());
    EXPECT_TRUE(status->text().startsWith(state.starts)) << status->text().toStdString();
    EXPECT_EQ(places(), without);
    // The line is readable whole and lies above the tiles.
    const QRect line(status->mapTo(&show.h.window, QPoint()), status->size());
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    for (const QRect& tile : without) EXPECT_FALSE(line.intersects(tile));
    show.h.window.grab().save(artefact(QString("dashboard_search_status_%1.png").arg(state.interfaces.size())));
  }
  dashboard->setTrackedInterfacesForTest({"lo"});
  dashboard->updateSearchNetworkButton(DashboardFrame::IDLE);
  settle();
  EXPECT_TRUE(status->isHidden());
  EXPECT_EQ(places(), without);
  qApp->setStyleSheet(QString());
}

// No sensor yet: the search finished without one, and the page says so.
TEST(DashboardLooks, EmptyDashboardInBothThemes) {
  clearSensorSettings();
  for (bool day : {false, true}) {
    qApp->setStyleSheet(sheet(day));
    DashboardHarness h;
    h.styles.parseStyleSheet(sheet(day));
    h.dashboard->updateUI(day);
    h.dashboard->setSearchStateForTest(true, true);
    h.dashboard->updateSensorFrameLayout();
    settle();
    EXPECT_FALSE(h.dashboard->form()->no_sensors_found_frame->isHidden());
    h.window.grab().save(artefact(day ? "dashboard_empty_day_light.png" : "dashboard_empty_dark.png"));
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
