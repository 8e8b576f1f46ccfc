/*
 * Drives the dashboard: it builds the form and two dialogs, follows the machine's network
 * interfaces and switches the sensors between address modes. init() creates the network search,
 * start() browses and runs two timers, and stop() ends both; start() without init() runs the
 * timers but does not browse. A 20 second timer calls checkNetworkStatus(), which updates
 * trackedInterfaces and interfaceAddresses and presses the search button when interfacesChanged
 * was set and an interface remains. The checked states of the two switches are the address mode,
 * so they must be set before calling code that asks for it.
 */
#include "app/dashboard/dashboard_frame.h"

#include <algorithm>
#include <iostream>

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QListView>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QSettings>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>

#include <boost/asio/ip/address.hpp>

#include "app/dashboard/address_patterns.h"
#include "app/dashboard/sensor_status_frame.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_credential_dialog.h"
#include "ui_dashboard_frame.h"
#include "app/scanora_constants.h"
#include "app/svg_push_button.h"
#include "components/sensor/lidar_discovery.h"
#include "platform/mdns_search/mdns_search.h"
#include "platform/snmp/snmp_manager.h"

namespace {
// Creates the manager on first use and keeps it in the class's static pointer, so other code using
// that pointer shares it. The constructor of the frame calls init() on it and the destructor
// shutdown().
solvane::SNMPManager& snmp() {
  if (!solvane::SNMPManager::instance_) solvane::SNMPManager::instance_ = new solvane::SNMPManager();
  return *solvane::SNMPManager::instance_;
}
}  // namespace

DashboardFrame::DashboardFrame(const StyleManager& styles, QMap<QString, QSharedPointer<Sensor>>& sensorMap,
                               QWidget* parent)
    : QFrame(parent),
      styleManager(styles),
      sensors(sensorMap),
      ui(new Ui_DashboardFrame),
      credentialUi(new Ui_CredentialDialog),
      addSensorUi(new Ui_AddNewSensorDialog) {
  ui->setupUi(this);
  ui->add_sensor_status_frame->show();
  ui->add_new_sensor_form_frame->hide();
  ui->sensors_found_layout->removeWidget(ui->add_new_sensor_form_frame);
  ui->no_sensors_found_frame->hide();
  ui->sensor_filter_combo_box->setEnabled(false);
  // The search's status line sits in the space above the tiles, shown or not: the tiles never move for it.
  QSizePolicy statusPolicy = ui->search_status_label->sizePolicy();
  statusPolicy.setRetainSizeWhenHidden(true);
  ui->search_status_label->setSizePolicy(statusPolicy);

  searchNetworkButton = new SVGPushButton(this);
  searchNetworkButton->setObjectName("search_network_button");
  searchNetworkButton->loadSvg(":/images/refresh.svg");
  searchNetworkButton->setStyleSheet("QPushButton{background: transparent; border: none;}");
  searchNetworkButton->setGeometry(0, 0, 24, 24);
  searchNetworkButton->setMaximumSize(24, 24);
  searchNetworkButton->setFocusPolicy(Qt::NoFocus);
  searchNetworkButton->setToolTip(tr("Search network"));
  ui->network_search_layout->insertWidget(0, searchNetworkButton);

  ui->ipv6_mode_switch->setIcon(QIcon(":/images/switch-off.svg"));
  ui->ipv6_mode_switch->setIconSize(QSize(62, 24));
  ui->ipv6_mode_switch->setToolTip(tr("Display sensors with IPv6 address"));
  ui->dns_only_switch->setIcon(QIcon(":/images/switch-off.svg"));
  ui->dns_only_switch->setIconSize(QSize(62, 24));

  networkAccessManager = new QNetworkAccessManager(this);

  ui->no_sensors_found_line2_label->setTextFormat(Qt::RichText);
  ui->no_sensors_found_line2_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  ui->no_sensors_found_line2_label->setOpenExternalLinks(true);
  {
    // A missing resource gives no keys and leaves the form's own text in place. The URL is escaped
    // because it goes into rich text, where a quote would end the href attribute.
    QSettings config(":/config.ini", QSettings::IniFormat);
    if (!config.allKeys().isEmpty())
      ui->no_sensors_found_line2_label->setText(
          QString("If these problems continue, please refer to our <a href=\"%1\" style=\"color:white\"><u><b>User "
                  "Guide</b></u></a>.")
              .arg(config.value("NoSensorFoundURL").toString().toHtmlEscaped()));
  }
  ui->sensor_filter_combo_box->setView(new QListView());

  // No search has to be restarted at this point, as init() creates it later. Loopback is
  // considered after all other interfaces, since it is tracked only when none of them qualified.
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) addNetworkInterface(interface, false);
  trackLoopbackWhenAlone(false);
  if (trackedInterfaces.isEmpty()) updateSearchNetworkButton(HIDDEN);
  updateSearchStatus();

  ui->search_combo_box->setView(new QListView());
  ui->sort_combo_box->setView(new QListView());

  connect(ui->sensor_filter_combo_box, SIGNAL(currentIndexChanged(int)), this, SLOT(sensorFilterChanged(int)));
  connect(ui->add_new_push_button, SIGNAL(clicked()), this, SLOT(addNewSensorByIp()));
  connect(ui->close_add_push_button, SIGNAL(clicked()), this, SLOT(cancelAddSensorByIp()));
  connect(ui->no_sensors_found_add_new_sensor, SIGNAL(clicked()), this, SLOT(addNewSensorByIp()));
  connect(searchNetworkButton, SIGNAL(clicked()), this, SLOT(changeSearchNetworkState()));
  connect(ui->clear_search_tool_button, SIGNAL(clicked()), ui->search_text, SLOT(clear()));
  connect(ui->clear_search_tool_button, SIGNAL(clicked()), this, SLOT(clearSensorSearchResult()));
  connect(ui->search_combo_box, SIGNAL(currentIndexChanged(int)), ui->search_text, SLOT(clear()));
  connect(ui->search_tool_button, SIGNAL(clicked()), this, SLOT(searchSensor()));
  connect(ui->search_text, SIGNAL(returnPressed()), this, SLOT(searchSensor()));
  connect(ui->disconnect_all_button, SIGNAL(clicked()), this, SLOT(disconnectAllSensors()));
  connect(ui->sort_combo_box, SIGNAL(currentIndexChanged(int)), this, SLOT(sortMethodChanged(int)));
  connect(ui->ipv6_mode_switch, SIGNAL(clicked()), this, SLOT(changeIpMode()));
  connect(ui->dns_only_switch, SIGNAL(clicked()), this, SLOT(changeDnsMode()));

  resetSensorSorting();
  ui->sort_combo_box->setEnabled(false);
  ui->clear_search_tool_button->setEnabled(false);
  ui->sensor_control_widget->hide();
  textSearchActive = false;
  enableSensorSearchToolbar(true);
  // Nothing is connected yet.
  enableDisconnectAllSensors();

  snmp().init("Scanora");
  connect(networkAccessManager,
          SIGNAL(networkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility)), this,
          SLOT(showNetworkSearchButton()));

  globalSettingsButton = new QToolButton(this);
  globalSettingsButton->setObjectName("global_settings_dashboard");
  globalSettingsButton->setAutoRaise(true);
  globalSettingsButton->setToolTip(tr("Global Settings"));
  globalSettingsButton->setCursor(Qt::PointingHandCursor);
  ui->globalSettingsLayout->addWidget(globalSettingsButton);

  credentialDialog = new QDialog(this);
  credentialDialog->setAutoFillBackground(true);
  credentialUi->setupUi(credentialDialog);
  credentialDialog->setStyleSheet(qApp->styleSheet());
  credentialDialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  credentialUi->password->setEchoMode(QLineEdit::Password);
  connect(credentialUi->close_button, SIGNAL(clicked()), credentialDialog, SLOT(close()));
  connect(credentialUi->submit_button, SIGNAL(clicked()), this, SLOT(checkUserNamePassword()));
  connect(credentialUi->pwd_hide_button, SIGNAL(clicked()), this, SLOT(showPassword()));
  credentialDialog->hide();

  addSensorDialog = new QDialog(this);
  addSensorDialog->setAutoFillBackground(true);
  addSensorUi->setupUi(addSensorDialog);
  addSensorDialog->setStyleSheet(qApp->styleSheet());
  addSensorDialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  addSensorUi->error_label->hide();
  addSensorDialog->hide();
  addSensorUi->sensor_type_combo->setView(new QListView());
  // Both fields start with the IPv4 pattern; setAddressValidators() replaces these validators when
  // the mode changes. setValidator() does not take ownership, so each validator is given its field
  // as parent.
  for (QLineEdit* edit : {addSensorUi->sensor_ip_line_edit, addSensorUi->multicast_ip_line_edit})
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(address_patterns::IPV4), edit));
  addSensorUi->sensor_ip_line_edit->setInputMask(QString());
  addSensorUi->sensor_ip_line_edit->installEventFilter(this);
  connect(addSensorUi->close_button, SIGNAL(clicked()), addSensorDialog, SLOT(close()));
  // A dialog closed without adding gives the grid its "+ ADD NEW" tile back.
  connect(addSensorUi->close_button, &QPushButton::clicked, this, [this] {
    ui->add_sensor_status_frame->show();
    updateSensorFrameLayout();
  });
  connect(addSensorUi->sensor_type_combo, SIGNAL(currentTextChanged(QString)), this, SLOT(enableMulticastIP(QString)));
  connect(addSensorUi->add_new_sensor_button, SIGNAL(clicked()), this, SLOT(probeAndCreateSensorByIp()));
  // The combo box already has its selection when the signal is connected, so the slot is called
  // once by hand to match it.
  enableMulticastIP(addSensorUi->sensor_type_combo->currentText());
}

DashboardFrame::~DashboardFrame() {
  // The sensors and the form are still intact here. stop() must come before the search is deleted,
  // because it calls StopBrowse() on it.
  writeLastSeenTimeCurrentSensors();
  stop();
  delete mdnsSearch;
  mdnsSearch = nullptr;
  // Tiles first: they hold the sensors' connections and read the form.
  for (SensorStatusFrame* tile : sensorFrames) delete tile;
  sensorFrames.clear();
  // The Ui objects are plain holders of pointers and have no parent, so they are deleted here; the
  // widgets they point to are children of this frame and go with it.
  delete ui;
  delete credentialUi;
  delete addSensorUi;
  snmp().shutdown();
}

uint32_t DashboardFrame::counter(int which) const {
  switch (which) {
    case 0: return selectedCount;
    case 1: return activeCount;
    case 2: return taggedCount;
    default: return malfunctionCount;
  }
}

// --- lifecycle

void DashboardFrame::init() {
  mdnsSearch = solvane::MDNSSearch::CreateMDNSSearch();
  if (!mdnsSearch->Init()) std::cout << "Unable to initialize search!" << std::endl;
}

void DashboardFrame::start() {
  // Stopping first keeps a second start() from leaving the earlier timers running beside the new
  // ones.
  stop();
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && a != QHostAddress(QHostAddress::LocalHost))
      hostAddresses.append(a);
  networkCheckTimer = new QTimer(this);
  connect(networkCheckTimer, SIGNAL(timeout()), this, SLOT(checkNetworkStatus()));
  networkCheckTimer->start(20000);
  if (mdnsSearch) mdnsSearch->Browse("jov", "_http._tcp", "local", 1, "");
  updateSearchNetworkButton(SEARCHING);
  updateTimer = new QTimer(this);
  connect(updateTimer, SIGNAL(timeout()), this, SLOT(update()));
  updateTimer->start(500);
  emit sensorSearchStarted();
  ui->add_new_sensor_form_frame->setEnabled(false);
  ui->add_sensor_status_frame->setEnabled(false);
  ui->add_new_push_button->setCursor(Qt::ArrowCursor);
}

// Each pointer is tested, and the timers' pointers are cleared, so stop() may be called when
// nothing runs, as start() and the destructor do.
void DashboardFrame::stop() {
  if (updateTimer) {
    updateTimer->stop();
    delete updateTimer;
    updateTimer = nullptr;
  }
  if (networkCheckTimer) {
    networkCheckTimer->stop();
    delete networkCheckTimer;
    networkCheckTimer = nullptr;
  }
  if (mdnsSearch) mdnsSearch->StopBrowse();
  stopDriverSensorDiscovery();
}

// After this, start() does not browse until init() has made a new search; the null pointer also
// turns the delete in the destructor into a no-op.
void DashboardFrame::destroy() {
  stop();
  delete mdnsSearch;
  mdnsSearch = nullptr;
}

QString DashboardFrame::themed(const QString& file) const {
  return (daylightMode ? ":/images/day_light_mode_on/" : ":/images/") + file;
}

void DashboardFrame::setSwitchIcon(QToolButton* button, bool on) {
  button->setIcon(QIcon(themed(on ? "switch-on.svg" : "switch-off.svg")));
}

void DashboardFrame::updateUI(bool daylight) {
  // Set first, because themed() reads it for the icons loaded below.
  daylightMode = daylight;
  // The program's sheet holds both themes: the same text again would only restyle the dialog.
  if (addSensorDialog->styleSheet() != qApp->styleSheet()) addSensorDialog->setStyleSheet(qApp->styleSheet());
  credentialDialog->setStyleSheet(daylight ? "QDialog { background-color:#7d9090 }"
                                           : "QDialog { background-color:#203e4d }");
  QSettings config(":/config.ini", QSettings::IniFormat);
  if (!config.allKeys().isEmpty())
    ui->no_sensors_found_line2_label->setText(
        QString("If these problems continue, please refer to our <a href=\"%1\" style=\"%2\"><u><b>User "
                "Guide</b></u></a>.")
            .arg(config.value("NoSensorFoundURL").toString().toHtmlEscaped(),
                 daylight ? "color:#4ed0c0" : "color:white"));
  searchNetworkButton->loadSvg(themed("refresh.svg"));
  setSwitchIcon(ui->dns_only_switch, isDnsOnlyMode());
  setSwitchIcon(ui->ipv6_mode_switch, isIPv6Mode());
  for (SensorStatusFrame* tile : sensorFrames) tile->updateUI(daylight);
}

bool DashboardFrame::eventFilter(QObject* watched, QEvent* event) { return QFrame::eventFilter(watched, event); }

void DashboardFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  for (SensorStatusFrame* tile : sensorFrames)
    if (tile->isVisible()) tile->parentResized(event);
  updateSensorFrameLayout();
}

void DashboardFrame::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  for (SensorStatusFrame* tile : sensorFrames) tile->hideStatusDetailFrame();
}

void DashboardFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    // Keep the counters: the form resets them to "0".
    ui->retranslateUi(this);
    // Messages on show stay; the forms' own texts are placeholders for them.
    const QString addError = addSensorUi->error_label->text();
    const QString credentialError = credentialUi->error_text->text();
    credentialUi->retranslateUi(credentialDialog);
    addSensorUi->retranslateUi(addSensorDialog);
    if (!addSensorUi->error_label->isHidden()) addSensorUi->error_label->setText(addError);
    if (!credentialUi->error_text->isHidden()) credentialUi->error_text->setText(credentialError);
    // The form's own texts have just replaced the counts and the status line, so both are written
    // again.
    updateSensorCount();
    updateSearchStatus();
    // Texts the address modes set over the form's own.
    if (isDnsOnlyMode()) {
      addSensorUi->sensor_ip_label->setText(tr("Sensor DNS"));
      ui->search_combo_box->setItemText(1, tr("DNS"));
      ui->sort_combo_box->setItemText(2, tr("DNS"));
    }
  }
}

// --- address modes

bool DashboardFrame::isIPv6Mode() const { return ui->ipv6_mode_switch->isChecked(); }
bool DashboardFrame::isDnsOnlyMode() const { return ui->dns_only_switch->isChecked(); }

namespace {
// Asks before connected sensors are dropped; true when the user agrees.
bool confirmSwitch(const QString& title, const QString& text) {
  // Only the Yes button counts as consent; No, Escape or closing the window returns false.
  QMessageBox box(QMessageBox::Warning, title, text);
  box.addButton(QObject::tr("No"), QMessageBox::NoRole);
  QAbstractButton* yes = box.addButton(QObject::tr("Yes"), QMessageBox::YesRole);
  box.exec();
  return box.clickedButton() == yes;
}
}  // namespace

// A sensor that is started but not yet connected counts too, as a mode switch would cut it off
// just the same.
bool DashboardFrame::anySensorConnecting() const {
  for (const auto& s : sensors)
    if (s && (s->isConnected() || s->isStarted())) return true;
  return false;
}

// Gives the address fields validators for the current mode. In DNS-only mode the sensor field
// takes free text, while the multicast field keeps the validator it has. The pattern depends on
// isIPv6Mode(), so the IPv6 switch must hold its new state before the call. The old validator is a
// child of the field and would stay until the field dies, hence deleteLater().
void DashboardFrame::setAddressValidators(bool dnsOnly) {
  for (QLineEdit* edit : {addSensorUi->sensor_ip_line_edit, addSensorUi->multicast_ip_line_edit}) {
    if (dnsOnly && edit == addSensorUi->multicast_ip_line_edit) continue;
    const QValidator* old = edit->validator();
    edit->setValidator(dnsOnly ? nullptr
                               : new QRegularExpressionValidator(
                                     QRegularExpression(isIPv6Mode() ? address_patterns::IPV6 : address_patterns::IPV4),
                                     edit));
    if (old) const_cast<QValidator*>(old)->deleteLater();
  }
}

// The click has already flipped the switch. The new state is noted and the switch turned back, so
// isIPv6Mode() reports the old mode during the question and while sensors disconnect, and a
// refusal needs nothing undone. After consent the new state is set before switchIpAddress() and
// setAddressValidators(), which both read it. setChecked() emits no clicked(), so this slot is not
// entered again.
void DashboardFrame::changeIpMode() {
  const bool newMode = isIPv6Mode();
  ui->ipv6_mode_switch->setChecked(!newMode);
  if (anySensorConnecting() &&
      !confirmSwitch(tr("Switch IP Address"),
                     tr("All connected sensors will be disconnected.\nDo you really want to switch sensors IP address?")))
    return;
  disconnectAllSensors();
  ui->ipv6_mode_switch->setChecked(newMode);
  switchIpAddress();
  setAddressValidators(false);
  setSwitchIcon(ui->ipv6_mode_switch, newMode);
  ui->ipv6_mode_switch->setToolTip(newMode ? tr("Display sensors with IPv4 address")
                                           : tr("Display sensors with IPv6 address"));
  filterSensorGrid();
}

// Works like changeIpMode(), with the switch turned back until the user agrees. Turning DNS-only
// mode on disables the IPv6 switch and the search button; the IPv6 state is kept, so leaving the
// mode brings back the address pattern that fits it.
void DashboardFrame::changeDnsMode() {
  const bool newMode = isDnsOnlyMode();
  ui->dns_only_switch->setChecked(!newMode);
  if (anySensorConnecting() &&
      !confirmSwitch(tr("Switch DNS Only Mode"),
                     tr("All connected sensors will be disconnected.\nDo you really want to switch DNS Only Mode?")))
    return;
  disconnectAllSensors();
  ui->dns_only_switch->setChecked(newMode);
  ui->ipv6_mode_switch->setEnabled(!newMode);
  searchNetworkButton->setEnabled(!newMode);
  if (!newMode) {
    setSwitchIcon(ui->dns_only_switch, false);
    addSensorUi->sensor_ip_label->setText(tr("Sensor IP"));
    setAddressValidators(false);
    ui->search_combo_box->setItemText(1, tr("IP"));
    ui->sort_combo_box->setItemText(2, tr("IP"));
    searchNetworkButton->setToolTip(tr("Search network"));
    searchNetworkButton->loadSvg(themed("refresh.svg"));
  } else {
    setSwitchIcon(ui->dns_only_switch, true);
    if (mdnsSearch && mdnsSearch->GetRunning()) {
      updateSearchNetworkButton(IDLE);
      stopSensorSearch(true);
    }
    addSensorUi->sensor_ip_label->setText(tr("Sensor DNS"));
    setAddressValidators(true);
    // changeEvent() sets these same texts again after a language change, so a text changed here
    // must change there too.
    ui->search_combo_box->setItemText(1, tr("DNS"));
    ui->sort_combo_box->setItemText(2, tr("DNS"));
    searchNetworkButton->setToolTip(QString());
    searchNetworkButton->loadSvg(":/images/Refresh-Disabled.svg");
  }
  filterSensorGrid();
}

// Swaps the two addresses of each sensor whose additional address is of the family now wanted.
// When IPv6 is turned on, a sensor using IPv4 address A with an additional IPv6 address B ends
// with B in use and A as additional; turning it off swaps them back. Sensors without IPv6 support
// or without a second address, and those already in the wanted family, stay as they are.
void DashboardFrame::switchIpAddress() {
  for (auto it = sensors.begin(); it != sensors.end(); ++it) {
    const QSharedPointer<Sensor> s = it.value();
    if (!s || !s->isIPv6Supported() || s->getAdditionalIp().isEmpty()) continue;
    const QHostAddress extra(s->getAdditionalIp());
    // Read before setIp() below replaces the address, or the old one would be lost.
    const QHostAddress current(s->getIp());
    const bool swap = isIPv6Mode() ? !s->isIPv6() && (extra.protocol() == QAbstractSocket::IPv6Protocol ||
                                                      extra.protocol() == QAbstractSocket::AnyIPProtocol)
                                   : s->isIPv6() && extra.protocol() == QAbstractSocket::IPv4Protocol;
    if (!swap) continue;
    s->setIp(extra.toString(), true);
    s->setAdditionalIp(current.toString());
  }
}

namespace {
// Gives empty text for an invalid interface or one without an IPv4 address, which trackInterface()
// and addConnectedNetworkInterface() take as not usable.
QString firstIPv4(const QNetworkInterface& interface) {
  if (!interface.isValid()) return QString();
  for (const QNetworkAddressEntry& entry : interface.addressEntries())
    if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) return entry.ip().toString();
  return QString();
}
}  // namespace

bool DashboardFrame::addNetworkInterface(const QNetworkInterface& interface, bool restartSearch) {
  return trackInterface(interface, restartSearch, false);
}

// Tracks one interface that passes the filters; `loopback` chooses between loopback interfaces and all others.
bool DashboardFrame::trackInterface(const QNetworkInterface& interface, bool restartSearch, bool loopback) {
  // The result is true only when the interface was newly added, and interfacesChanged is then set.
  // It must be up and running, not point-to-point, of the wanted loopback kind, and have an IPv4
  // address, so an interface with IPv6 alone is not tracked.
  const QString name = interface.humanReadableName();
  for (const char* word : {"p2p", "vmnet", "vmware", "virtualbox", "hyper-v"})
    if (name.contains(QLatin1String(word), Qt::CaseInsensitive)) return false;
  const auto flags = interface.flags();
  if (bool(flags & QNetworkInterface::IsLoopBack) != loopback || (flags & QNetworkInterface::IsPointToPoint) ||
      !(flags & QNetworkInterface::IsRunning) || !(flags & QNetworkInterface::IsUp))
    return false;
  const QString address = firstIPv4(interface);
  if (address.isEmpty()) return false;
  // Sets the search up again so that it can take in the new interface. Browse() is not called
  // here; checkNetworkStatus() presses the search button once the list is complete.
  if (restartSearch && mdnsSearch) {
    mdnsSearch->StopBrowse();
    mdnsSearch->Destroy();
    mdnsSearch->Init();
  }
  if (name.isEmpty()) return false;
  if (trackedInterfaces.contains(name)) return false;
  trackedInterfaces.append(name);
  interfaceAddresses.insert(name, address);
  interfacesChanged = true;
  return true;
}

// Keeps loopback in the list only while it is the sole interface. With loopback alone nothing
// changes; with loopback and another interface, loopback is dropped and its address cleared; with
// an empty list, the first loopback interface that passes trackInterface() is added. It therefore
// has to run after the other interfaces were removed and added.
void DashboardFrame::trackLoopbackWhenAlone(bool restartSearch) {
  QString loopback;
  for (const QString& name : trackedInterfaces)
    if (QNetworkInterface::interfaceFromName(name).flags() & QNetworkInterface::IsLoopBack) loopback = name;
  if (!loopback.isEmpty()) {
    if (trackedInterfaces.size() == 1) return;
    trackedInterfaces.removeAll(loopback);
    interfaceAddresses.insert(loopback, QString());
    interfacesChanged = true;
    return;
  }
  if (!trackedInterfaces.isEmpty()) return;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
    if (trackInterface(interface, restartSearch, true)) return;
}

// Drops tracked interfaces whose recorded IPv4 address no longer belongs to a running interface.
// The match is by address, not name: an interface that got a new address is dropped here and can
// be added again with the new one by addConnectedNetworkInterface(), which makes it count as a
// change.
void DashboardFrame::removeDisconnectedNetworkInterfaces() {
  bool changed = false;
  const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
  // Removing an entry alters the list being walked, so the walk is left and started again until a
  // pass finds nothing to remove.
  for (bool again = true; again;) {
    again = false;
    for (const QString& name : trackedInterfaces) {
      const QString recorded = interfaceAddresses.value(name);
      interfaceAddresses.insert(name, recorded);
      bool alive = false;
      for (const QNetworkInterface& interface : all)
        if (firstIPv4(interface) == recorded) {
          alive = interface.flags() & QNetworkInterface::IsRunning;
          break;
        }
      if (!alive) {
        trackedInterfaces.removeAll(name);
        interfaceAddresses.insert(name, QString());
        changed = again = true;
        break;
      }
    }
  }
  if (changed) interfacesChanged = true;
}

// For an interface already tracked, a lost link or address only ends a running search here; taking
// it off the list is left to removeDisconnectedNetworkInterfaces(). An untracked one is offered
// for tracking, with a restart of the search.
void DashboardFrame::addConnectedNetworkInterface() {
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    if (trackedInterfaces.contains(interface.humanReadableName())) {
      const QString address = firstIPv4(interface);
      const bool fine = interface.isValid() && (interface.flags() & QNetworkInterface::IsRunning) &&
                        !address.isEmpty() && address != "0.0.0.0";
      if (!fine && searching) stopSensorSearch(false);
    } else {
      addNetworkInterface(interface, true);
    }
  }
}

// Brings the interface list up to date and reacts only to a change. The order matters: dead
// entries go first so that a changed address can be recorded anew, and loopback is decided last,
// on the finished list. With no interface left, sensors are revalidated or their tiles hidden, the
// search button is set to HIDDEN and the tiles are disabled; otherwise the search button is
// pressed.
void DashboardFrame::checkNetworkStatus() {
  interfacesChanged = false;
  removeDisconnectedNetworkInterfaces();
  addConnectedNetworkInterface();
  trackLoopbackWhenAlone(true);
  if (!interfacesChanged) return;
  if (trackedInterfaces.isEmpty()) {
    removeSensorsForAllInterfaces();
    updateSearchNetworkButton(HIDDEN);
    for (SensorStatusFrame* tile : sensorFrames) tile->setEnabled(false);
    updateErrorForNoSensorsFound();
    return;
  }
  if (!searchNetworkButton->isVisible()) updateSearchNetworkButton(SHOWN);
  // Acts like a user's click, so clicked() reaches changeSearchNetworkState() about 100 ms later.
  // animateClick() does nothing on a disabled button, the state changeDnsMode() gives it in
  // DNS-only mode.
  searchNetworkButton->animateClick(100);
}

// A tile is hidden, not deleted, when its sensor is neither isFromIp() nor connected without
// error. Of the rest, named sensors are validated one by one, while unnamed ones go through
// revalidatingSensors, keyed by address, so two tiles with the same address cause one validation.
void DashboardFrame::removeSensorsForAllInterfaces() {
  revalidatingSensors.clear();
  for (SensorStatusFrame* tile : sensorFrames) {
    const QSharedPointer<Sensor> s = tile->getSensor();
    if (!s) continue;
    if (!(s->isFromIp() || (s->isConnected() && !s->isError()))) {
      tile->hide();
      continue;
    }
    if (s->isNamed()) {
      s->validateSensor();
    } else if (!revalidatingSensors.contains(s->getIp())) {
      revalidatingSensors.insert(s->getIp(), s);
      s->validateSensor();
    }
  }
  createSensorsFromSettings();
  broadcastSelectedSensors();
}

// Runs when the network manager reports a change of accessibility. An unknown state counts as
// reachable, as just NotAccessible is tested; when unreachable, the interfaces are checked at once
// instead of at the next timer tick.
void DashboardFrame::showNetworkSearchButton() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool reachable = networkAccessManager->networkAccessible() != QNetworkAccessManager::NotAccessible;
#pragma GCC diagnostic pop
  if (reachable)
    updateSearchNetworkButton(SHOWN);
  else
    checkNetworkStatus();
}
