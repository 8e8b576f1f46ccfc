/*
 * Drives one sensor's tile on the dashboard: its name, address, MAC, model, state colours and the
 * buttons to connect, unlock, inspect or remove it. Signals of the shared Sensor arrive in slots
 * that show and hide widgets and pass a state to setStatusStyle; the state stored there later
 * decides what the hover handlers and updateUI do. Events of the child widgets pass through
 * eventFilter, which commits an open text field through labelChanged. That one field serves both
 * for renaming a sensor and for entering an address, with addressEntryMode choosing between them.
 * Records of named sensors live in the settings group "sensors", keyed by MAC, so a changed MAC
 * means moving the record.
 */
#include "app/dashboard/sensor_status_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHostAddress>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSvgWidget>
#include <QToolTip>

#include "app/dashboard/address_patterns.h"
#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_detail_frame.h"
#include "ui_sensor_status_frame.h"
#include "app/scanora_constants.h"
#include "components/view/global_settings_dialog.h"

const char* const SensorStatusFrame::TOOLTIP_RULE = "QToolTip { background: #02202d; color: #4ed0c0; font-size: 14px; }";

namespace {
// Style name stems indexed directly by EStatus in setStatusStyle, so the order here has to match
// the enum. Suffixes such as "_message", "_name" and "_edit" are appended to a stem to reach the
// blocks of the child widgets.
const char* const kStems[] = {"sensor_status_unknown", "sensor_status_active",    "sensor_status_selected",
                              "sensor_status_wrong_cred", "sensor_status_error", "sensor_status_offline",
                              "sensor_status_not_found"};

// Without a settings dialog the answer is false, so the tile falls back to the dark pictures.
bool daylightOn() {
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  return dialog && dialog->isDayLightModeOn();
}
}  // namespace

SensorStatusFrame::SensorStatusFrame(const StyleManager& styles, QSharedPointer<Sensor>& shownSensor,
                                     DashboardFrame* board)
    : QFrame(board), ui(new Ui_SensorStatusFrame), styleManager(styles), sensor(shownSensor), dashboard(board) {
  ui->setupUi(this);
  // Read before the first setButtonPicture call, because picture() picks the folder from this
  // flag.
  daylight = daylightOn();
  setButtonPicture(ui->lock_button, "Unlock.svg");
  setButtonPicture(ui->close_add_push_button, "i-close.svg");
  setButtonPicture(ui->show_details_push_button, "icon-moreinfo-dark.svg");
  setButtonPicture(ui->connect_sensor_push_button, "i-connect.svg");
  setButtonPicture(ui->close_push_button, "x.png");
  ui->sensor_name_line_edit->hide();
  ui->sensor_name_line_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  ui->close_push_button->hide();
  ui->sensor_name_push_button->setEnabled(false);
  ui->sensor_name_push_button->setCursor(Qt::ArrowCursor);
  ui->sensor_status_notification_label->hide();
  setSensorIcon();
  ui->sensor_icon_label->hide();
  ui->model_label->hide();
  ui->connect_sensor_push_button->hide();
  ui->show_details_push_button->hide();
  ui->detail_widget->hide();
  // WA_Hover makes Qt deliver HoverEnter and HoverLeave to the button; nameButtonHover depends on
  // those events reaching eventFilter. The connect button gets the same attribute below.
  ui->sensor_name_push_button->setAttribute(Qt::WA_Hover);
  ui->close_add_push_button->hide();
  // The form's own width is kept because nameButtonHover widens the button to fit its text and an
  // edit icon, and has to return to this value afterwards.
  nameButtonWidth = ui->sensor_name_push_button->minimumWidth();
  ui->connect_sensor_push_button->setAttribute(Qt::WA_LayoutUsesWidgetRect);
  ui->connect_sensor_push_button->setAttribute(Qt::WA_Hover);

  // Limit for names. editSensorLabel lifts it for address entry and puts it back for renaming.
  ui->sensor_name_line_edit->setMaxLength(12);
  for (QWidget* w : filteredWidgets()) w->installEventFilter(this);

  ui->lock_button->setVisible(sensor->tlsSupported());

  spinner = new QSvgWidget(QStringLiteral(":/images/connection-spinner.svg"), this);
  spinner->setObjectName("connection_spinner");
  spinner->setFixedSize(25, 25);
  ui->sensor_close_spin_layout->insertWidget(1, spinner);
  spinner->hide();

  // The empty old MAC tells setSensorMac that nothing moved, so a named sensor's record is
  // refreshed in place rather than rewritten.
  setSensorMac(QString(), sensor->getMac());
  setSensorName(sensor->getName());
  setSensorIP(sensor->getIp());
  ui->message_label->hide();

  Sensor* s = sensor.data();
  // The slots may take fewer arguments than the signals; Qt drops the trailing ones. Being string
  // based, these connections are matched at run time, so a renamed slot or changed signature fails
  // with a warning and not at compile time.
  connect(s, SIGNAL(foundChanged(bool, QString)), this, SLOT(setSensorFound(bool)));
  connect(s, SIGNAL(ipChanged(QString)), this, SLOT(setSensorIP(QString)));
  connect(s, SIGNAL(errorChanged(bool, uint, QString)), this, SLOT(setErrorMessage(bool, uint, QString)));
  connect(s, SIGNAL(offlineChanged(bool)), this, SLOT(setOffline(bool)));
  connect(s, SIGNAL(connectionStatusChanged(bool)), this, SLOT(setConnected(bool)));
  connect(s, SIGNAL(connectionStarting()), this, SLOT(connectionStarting()));
  connect(s, SIGNAL(macChanged(QString, QString)), this, SLOT(setSensorMac(QString, QString)));
  connect(s, SIGNAL(tlsSupportStatusChanged(bool)), this, SLOT(showLockIcon(bool)));
  connect(s, SIGNAL(securedChanged(bool)), this, SLOT(updateLockIcon(bool)));
  connect(s, SIGNAL(sensorAuthenticationFailed(QString)), this, SLOT(showSensorAuthenticationError(QString)));
  connect(s, SIGNAL(modelChanged(SensorTypes::EModel)), this, SLOT(updateSensorModel(SensorTypes::EModel)));
  connect(ui->sensor_name_push_button, SIGNAL(clicked()), this, SLOT(editSensorLabel()));
  connect(ui->sensor_name_line_edit, SIGNAL(returnPressed()), this, SLOT(labelChanged()));
  connect(ui->close_push_button, SIGNAL(clicked()), this, SLOT(closeSensor()));
  connect(ui->connect_sensor_push_button, SIGNAL(clicked()), this, SLOT(connectSensor()));
  connect(ui->show_details_push_button, SIGNAL(clicked()), this, SLOT(showDetail()));
  connect(ui->close_add_push_button, SIGNAL(clicked()), this, SLOT(closeSensor()));
  connect(ui->lock_button, SIGNAL(clicked()), this, SLOT(setCredentials()));

  // The neutral look comes first. setOffline then replaces it if the sensor is already offline,
  // and returns without effect if it is not.
  setStatusStyle(STATUS_UNKNOWN);
  setOffline(sensor->isOffline());
}

SensorStatusFrame::~SensorStatusFrame() {
  // Everything that may still reach this tile's handlers goes before the form they read. An open panel keeps
  // the dashboard disabled until it is hidden; hiding it enables the tiles again and hands the pointer back
  // to the widgets under it, whose events pass through this tile's filter.
  if (detailFrame) {
    if (detailFrame->isVisible()) detailFrame->hide();
    detailFrame->detach();
    detailFrame->setParent(nullptr);
    detailFrame->deleteLater();
    detailFrame = nullptr;
  }
  // eventFilter reads the form on entry, so the filter has to be off these widgets before the form
  // is deleted.
  for (QWidget* w : filteredWidgets()) w->removeEventFilter(this);
  if (sensor) disconnect(sensor.data(), nullptr, this, nullptr);
  sensor.reset();
  delete ui;
  ui = nullptr;
}

// The widgets whose events go through eventFilter. The constructor installs the filter and the
// destructor removes it from this same list, so a widget added here is covered at both ends.
QList<QWidget*> SensorStatusFrame::filteredWidgets() const {
  return {ui->sensor_name_push_button, ui->sensor_name_line_edit, ui->connect_sensor_push_button,
          ui->show_details_push_button, ui->sensor_data_widget,   ui->sensor_ip_label,
          ui->sensor_mac_label,         ui->message_label};
}

void SensorStatusFrame::show() {
  // Records what was asked for, which isVisible() cannot tell while a parent is hidden.
  // QWidget::show() is not virtual, so a call through a QWidget pointer bypasses this flag; the
  // same holds for hide().
  shown = true;
  QFrame::show();
}

void SensorStatusFrame::hide() {
  shown = false;
  QFrame::hide();
}

// The empty handler leaves the event accepted, so a release on the tile's background does not
// travel on to the parent widget, as it would with QWidget's default.
void SensorStatusFrame::mouseReleaseEvent(QMouseEvent*) {}

void SensorStatusFrame::changeEvent(QEvent* event) {
  // The search gives the tile back (or takes it) under the pointer: the button's words follow at once.
  if (event->type() == QEvent::EnabledChange && ui->connect_sensor_push_button->isVisible() &&
      ui->connect_sensor_push_button->underMouse())
    connectButtonHover(true);
  if (event->type() != QEvent::LanguageChange) return;
  // retranslateUi puts the form's texts back into the widgets, so the sensor's own values have to
  // be written again after it.
  ui->retranslateUi(this);
  // The form's model text is a placeholder: the sensor's own comes back.
  setSensorIcon();
  updateDisplay();
}

// --- looks

void SensorStatusFrame::setStatusStyle(EStatus value) {
  // Stored before the range check, so a value outside the enum's range is remembered but leaves
  // the styles alone, apart from that of the model label. Besides colours, a state also sets
  // whether the lock button can be used; the error state leaves that as it was.
  status = value;
  if (value >= STATUS_UNKNOWN && value <= STATUS_NOT_FOUND) {
    const QString stem = kStems[value];
    const QString N = objectName();
    // The frame is selected by object name because QLabel derives from QFrame: a bare QFrame
    // selector would paint the labels with the frame's block too.
    const QString frameRule = "QFrame#" + N + " {" + S(stem) + " } " + "QLabel {" + S(stem) + " } ";
    // A tool tip takes over the style sheet of the widget it belongs to, so the address label's
    // sheet carries a separate rule for its tip.
    const QString composed = "QLabel {" + S(stem + "_message") + " } " + TOOLTIP_RULE;
    switch (value) {
      case STATUS_UNKNOWN:
        setStyleSheet("QWidget { " + S(stem) + " } QFrame#" + N + " {" + S("sensor_status_unknown_frame") + " } ");
        ui->sensor_ip_label->setStyleSheet(QString());
        ui->sensor_ip_label->setToolTip(QString());
        ui->lock_button->setEnabled(false);
        ui->sensor_status_notification_label->setStyleSheet(S("sensor_status_notification_label"));
        break;
      case STATUS_ACTIVE:
      case STATUS_SELECTED:
      case STATUS_WRONG_CRED:
        setStyleSheet(frameRule);
        ui->message_label->setStyleSheet(S(stem + "_message"));
        ui->sensor_ip_label->setStyleSheet(composed);
        ui->sensor_mac_label->setStyleSheet(S(stem + "_message"));
        // Credentials cannot be changed while the sensor is selected. After wrong credentials the
        // lock stays usable, so the user can open the dialog again.
        ui->lock_button->setEnabled(value != STATUS_SELECTED);
        break;
      case STATUS_ERROR:
        setStyleSheet("QWidget { " + S(stem) + " }");
        ui->message_label->setStyleSheet(S(stem + "_message"));
        ui->sensor_ip_label->setStyleSheet(composed);
        ui->sensor_mac_label->setStyleSheet(S(stem + "_message"));
        break;
      case STATUS_OFFLINE:
        setStyleSheet(S(stem));
        ui->message_label->setStyleSheet(S(stem + "_message"));
        ui->sensor_ip_label->setStyleSheet(S(stem + "_message"));
        ui->sensor_ip_label->setToolTip(QString());
        ui->sensor_mac_label->setStyleSheet(S(stem + "_message"));
        ui->lock_button->setEnabled(false);
        break;
      case STATUS_NOT_FOUND:
        setStyleSheet("QWidget { " + S(stem) + " } QFrame#" + N + " {" + S("sensor_status_not_found_frame") +
                      " } ");
        ui->message_label->setStyleSheet(S(stem + "_message"));
        ui->sensor_ip_label->setToolTip(QString());
        ui->lock_button->setEnabled(false);
        break;
    }
    ui->sensor_name_push_button->setStyleSheet(S(stem + "_name"));
    // The error state keeps the field's earlier style; setErrorMessage disables the name button
    // there, so the field is not opened for renaming.
    if (value != STATUS_ERROR) ui->sensor_name_line_edit->setStyleSheet(S(stem + "_edit"));
  }
  ui->model_label->setStyleSheet(S("sensor_model_label"));
}

void SensorStatusFrame::setSensorIcon() {
  if (!sensor) return;
  std::string model;
  std::string image;
  int width = 0;
  int height = 0;
  // Fills the model text, icon size and image path through its reference arguments. An empty path
  // gives a null pixmap, which clears the label instead of leaving the previous model's picture.
  SensorTypes::getInstance()->solvaneSetSensorIcon(sensor->getModel(), model, width, height, image);
  ui->model_label->setText(QString::fromStdString(model));
  ui->sensor_icon_label->setFixedSize(width, height);
  ui->sensor_icon_label->setPixmap(image.empty() ? QPixmap() : QPixmap(QString::fromStdString(image)));
}

QString SensorStatusFrame::addressText(const Sensor& s, const QString& ip, QString* toolTip) {
  // IPv6 is tested before DNS, so a sensor that reports both gets the IPv6 label. The tool tip
  // pointer may be null when just the text is wanted.
  if (s.isIPv6()) {
    if (toolTip) *toolTip = ip + "\nClick IP address to copy";
    return "IPv6: " + ip;
  }
  if (s.isDns()) {
    if (toolTip) *toolTip = ip + "\nClick DNS Name to copy";
    return "DNS Name: " + ip;
  }
  if (toolTip) *toolTip = ip + "\nClick IP address to copy";
  return "IPv4: " + ip;
}

QString SensorStatusFrame::connectionFailureText(const Sensor& s, const QString& error, QString* toolTip) {
  // Builds a short line for the tile and leaves the full error to the tool tip. With no driver,
  // "timed out, no data for 2.5 seconds" becomes "No data from the sensor after 2.5 s". A timeout
  // without that exact wording gives the same line without the duration, and an error that is no
  // timeout gives "Connection failed".
  const bool driver = !s.getDriver().isEmpty();
  const bool timedOut = error.contains("timed out", Qt::CaseInsensitive) || error.contains("timeout", Qt::CaseInsensitive);
  if (toolTip) {
    *toolTip = error;
    // A driver that hears nothing is most often the wrong one for the sensor.
    if (driver && timedOut) *toolTip += "\n" + tr("Check the sensor type.");
  }
  if (!timedOut) return tr("Connection failed");
  static const QRegularExpression seconds(QStringLiteral("no data for ([0-9]+(\\.[0-9]+)?) seconds"));
  const QRegularExpressionMatch m = seconds.match(error);
  // The leading space belongs to the inserted part, so the sentence closes up properly when no
  // duration was found.
  const QString after = m.hasMatch() ? tr(" after %1 s").arg(m.captured(1)) : QString();
  return driver ? tr("No data from the driver%1").arg(after) : tr("No data from the sensor%1").arg(after);
}

// Writes the address with its kind in front. IPv6 addresses and DNS names can be wider than the
// label and are cut with an ellipsis at its current width; the tool tip still holds the whole
// address.
void SensorStatusFrame::showAddressText(const QString& ip) {
  QString tip;
  QString text = addressText(*sensor, ip, &tip);
  if (sensor->isIPv6() || sensor->isDns())
    text = QFontMetrics(ui->sensor_ip_label->font()).elidedText(text, Qt::ElideRight, ui->sensor_ip_label->width());
  // Device-supplied text: plain, never rich text.
  ui->sensor_ip_label->setTextFormat(Qt::PlainText);
  ui->sensor_ip_label->setText(text);
  // Escaped because a tool tip switches to rich text by itself when its content looks like markup.
  ui->sensor_ip_label->setToolTip(tip.toHtmlEscaped());
}

// --- sensor events

void SensorStatusFrame::setSensorName(const QString& name) {
  // The field holds the name as it is, while the button needs "&" doubled, since a single one
  // marks a keyboard shortcut and would vanish: "R&D" is stored on the button as "R&&D".
  // setEditTextFromPushButton reverses this.
  ui->sensor_name_line_edit->setText(name);
  ui->sensor_name_push_button->setText(QString(name).replace("&", "&&"));
}

void SensorStatusFrame::setSensorIP(const QString& ip) {
  // A sensor added by address does not show that address in the label until it has been found;
  // before that the name button carries it.
  if (!sensor->isFromIp() || sensor->isFound()) {
    showAddressText(ip);
    updateLockIcon(sensor->isSecured());
  }
  QHostAddress address;
  // A DNS name does not parse as a host address, so it does not start the spinner here;
  // labelChanged starts it for a newly entered name.
  if (sensor->isFromIp() && address.setAddress(ip)) spinner->show();
}

void SensorStatusFrame::setSensorFound(bool found) {
  // A sensor that is not found just gets its close button; the "not found" look is applied by
  // setOffline.
  if (!found) {
    ui->close_push_button->show();
    return;
  }
  // A connected sensor that is found again keeps its connected look; going on would reset the tile
  // to the connectable state.
  if (sensor->isConnected()) return;
  ui->sensor_name_push_button->setEnabled(true);
  ui->sensor_name_push_button->setCursor(Qt::PointingHandCursor);
  ui->sensor_status_notification_label->clear();
  ui->sensor_status_notification_label->setPixmap(QPixmap(":/images/white_dot.svg"));
  // Pins the label to the size of the dot. States that show "!" or the stream picture have to
  // loosen these limits again.
  ui->sensor_status_notification_label->setFixedSize(10, 10);
  ui->sensor_status_notification_label->show();
  ui->connect_sensor_push_button->show();
  ui->sensor_mac_label->show();
  ui->message_label->hide();
  ui->message_label->setToolTip(QString());
  ui->close_push_button->hide();
  setSensorIcon();
  ui->sensor_icon_label->show();
  ui->model_label->show();
  ui->sensor_ip_label->show();
  spinner->hide();
  showAddressText(sensor->getIp());
  ui->sensor_mac_label->setText("MAC: " + sensor->getMac());
  setStatusStyle(STATUS_ACTIVE);
}

void SensorStatusFrame::setSensorMac(const QString& oldMac, const QString&) {
  // The current MAC is taken from the sensor, so the second argument goes unused. A sensor without
  // a user-given name has no record written here and just gets its label updated.
  const QString mac = sensor->getMac();
  if (sensor->isNamed()) {
    QSettings settings = solvane::scanora::sensorSettings();
    settings.beginGroup("sensors");
    // The MAC is the record's key. When it changes, the old group is removed and the full record
    // is written under the new key, since name, model, address and driver would otherwise be lost
    // with the old group. With an unchanged or empty old MAC the rest of the record stays and just
    // "mac" and "id" are refreshed.
    if (!oldMac.isEmpty() && oldMac != mac) {
      if (settings.childGroups().contains(oldMac)) settings.remove(oldMac);
      settings.beginGroup(mac);
      settings.setValue("label", sensor->getName());
      settings.setValue("model", static_cast<uint>(sensor->getModel()));
      settings.setValue("mac", mac);
      if (!sensor->getId().isEmpty()) settings.setValue("id", sensor->getId());
      if (!sensor->getIp().isEmpty()) settings.setValue("ip", sensor->getIp());
      if (!sensor->getMulticastIP().isEmpty()) settings.setValue("multicastIP", sensor->getMulticastIP());
      if (!sensor->getDriver().isEmpty()) settings.setValue("driver", sensor->getDriver());
    } else {
      settings.beginGroup(mac);
      settings.setValue("mac", mac);
      if (!sensor->getId().isEmpty()) settings.setValue("id", sensor->getId());
    }
  }
  ui->sensor_mac_label->setTextFormat(Qt::PlainText);
  ui->sensor_mac_label->setText("MAC: " + mac);
}

void SensorStatusFrame::setErrorMessage(bool error, uint, const QString&) {
  if (error) {
    setStatusStyle(STATUS_ERROR);
    ui->close_push_button->hide();
    ui->sensor_icon_label->show();
    ui->model_label->show();
    setButtonPicture(ui->connect_sensor_push_button, "i-disconnect.svg");
    ui->connect_sensor_push_button->show();
    ui->sensor_status_notification_label->clear();
    ui->sensor_status_notification_label->setText("!");
    // Lifts the height limit of 10 that the white dot left on this label, which would cut off the
    // "!".
    ui->sensor_status_notification_label->setMaximumHeight(1000);
    ui->sensor_status_notification_label->show();
    ui->show_details_push_button->show();
    ui->detail_widget->show();
    // Renaming is blocked while the error lasts; the branch for a cleared error enables the button
    // again.
    ui->sensor_name_push_button->setEnabled(false);
    ui->sensor_name_push_button->setCursor(Qt::ArrowCursor);
    spinner->hide();
    return;
  }
  ui->sensor_name_push_button->setEnabled(true);
  ui->sensor_name_push_button->setCursor(Qt::PointingHandCursor);
  ui->sensor_status_notification_label->hide();
  // The error look is still in place, so setConnected is run again to bring back the selected
  // state. It reads the sensor rather than its argument and returns to the error look if the
  // sensor still reports an error.
  if (sensor->isConnected()) setConnected(true);
}

void SensorStatusFrame::setOffline(bool) {
  // The argument is ignored and the sensor is asked instead. Callers such as labelChanged can
  // therefore pass true simply to restore the offline or "not found" look, with no effect on a
  // sensor that is not offline.
  if (!sensor->isOffline()) return;
  sensor->setSelected(false);
  // Two looks share this slot. "Offline" is for a sensor known in some way; "not found" remains
  // for one that was added by address, was not found and has no user-given name.
  if (!sensor->isFromIp() || sensor->isFound() || sensor->isNamed()) {
    setStatusStyle(STATUS_OFFLINE);
    ui->sensor_ip_label->setText(tr("Offline"));
    spinner->hide();
    ui->close_push_button->show();
    ui->sensor_name_push_button->setEnabled(false);
    ui->sensor_name_push_button->setCursor(Qt::ArrowCursor);
    ui->sensor_status_notification_label->clear();
    ui->sensor_status_notification_label->setText("!");
    ui->sensor_status_notification_label->setMaximumHeight(1000);
    ui->sensor_status_notification_label->show();
    ui->sensor_icon_label->show();
    ui->model_label->show();
    ui->message_label->show();
    ui->sensor_mac_label->show();
    ui->connect_sensor_push_button->hide();
    setButtonPicture(ui->close_push_button, "x.png");
    // Offline because the connection failed: say why.
    const QString failure = sensor->getConnectionError();
    if (!failure.isEmpty()) {
      QString tip;
      ui->message_label->setTextFormat(Qt::PlainText);
      ui->message_label->setText(connectionFailureText(*sensor, failure, &tip));
      ui->message_label->setToolTip(tip);
    }
    return;
  }
  // The theme is read again just when the settings dialog exists; without it daylightOn() would
  // return false and discard the value last set by updateUI.
  if (GlobalSettingsDialog::getGlobalSettingsDialog()) daylight = daylightOn();
  setStatusStyle(STATUS_NOT_FOUND);
  ui->sensor_name_push_button->setEnabled(true);
  ui->sensor_name_push_button->setCursor(Qt::PointingHandCursor);
  // The name button takes the address here, so a click on it opens the field with the failed
  // address ready to correct.
  ui->sensor_name_push_button->setText(QString(sensor->getIp()).replace("&", "&&"));
  ui->sensor_name_line_edit->hide();
  ui->sensor_ip_label->clear();
  ui->sensor_ip_label->show();
  ui->sensor_icon_label->show();
  ui->sensor_status_notification_label->hide();
  ui->sensor_icon_label->setPixmap(QPixmap(picture("warning.svg")));
  ui->message_label->setText(tr("Sensor not found."));
  ui->message_label->setToolTip(QString());
  ui->message_label->show();
  ui->model_label->hide();
  ui->close_push_button->show();
  setButtonPicture(ui->close_push_button, "yellow_x.png");
  ui->sensor_mac_label->hide();
  ui->connect_sensor_push_button->hide();
  spinner->hide();
  ui->close_add_push_button->hide();
  // labelChanged disables the tile when it hands over a new address. The user needs it enabled
  // again to correct or remove the entry.
  setEnabled(true);
}

void SensorStatusFrame::setConnected(bool) {
  // The attempt is over whatever its outcome, so the spinner goes first; what follows depends on
  // the sensor's own state and not on the argument.
  spinner->hide();
  if (sensor->isConnected()) {
    // The white dot fixed this label at 10 by 10, too small for the stream picture.
    ui->sensor_status_notification_label->setMinimumSize(21, 21);
    ui->connect_sensor_push_button->show();
    ui->sensor_mac_label->show();
    setButtonPicture(ui->connect_sensor_push_button, "i-disconnect-hover.svg");
    ui->connect_sensor_push_button->setStyleSheet(S("connect_sensor_push_button"));
    ui->show_details_push_button->show();
    ui->detail_widget->show();
    ui->model_label->show();
    if (sensor->isError()) {
      setStatusStyle(STATUS_ERROR);
    } else {
      setStatusStyle(STATUS_SELECTED);
      ui->sensor_status_notification_label->setPixmap(QPixmap(picture("i-stream.svg")));
      sensor->blockSensorPipelineConnections(true);
      sensor->setSelected(true);
    }
    setEnabled(true);
    return;
  }
  setStatusStyle(STATUS_ACTIVE);
  ui->connect_sensor_push_button->show();
  setButtonPicture(ui->connect_sensor_push_button, "i-connect.svg");
  ui->connect_sensor_push_button->setStyleSheet(S("connect_sensor_push_button"));
  ui->sensor_status_notification_label->setPixmap(QPixmap(":/images/white_dot.svg"));
  ui->sensor_status_notification_label->setFixedSize(10, 10);
  ui->show_details_push_button->hide();
  ui->detail_widget->hide();
  // dataAreaHover may have set the pointing hand. With the details button now hidden, eventFilter
  // no longer passes on the Leave event that would reset it, so the arrow is restored here.
  for (QWidget* w : std::initializer_list<QWidget*>{ui->sensor_ip_label, ui->sensor_mac_label, ui->message_label,
                                                    ui->sensor_data_widget})
    w->setCursor(Qt::ArrowCursor);
  ui->sensor_name_push_button->setEnabled(true);
  ui->sensor_name_push_button->setCursor(Qt::PointingHandCursor);
  ui->close_push_button->hide();
  ui->sensor_mac_label->show();
  // The constructor already made this connection. Qt::UniqueConnection keeps a repeated disconnect
  // from adding a second one, which would run the slot twice per signal.
  connect(sensor.data(), SIGNAL(errorChanged(bool, uint, QString)), this, SLOT(setErrorMessage(bool, uint, QString)),
          Qt::UniqueConnection);
}

void SensorStatusFrame::connectionStarting() {
  // Hovering over the connect button takes away the right margin. connectSensor hides that button
  // under the pointer, and eventFilter skips hover events of a hidden button, so the normal
  // margins are restored here.
  ui->sensor_close_spin_layout->setContentsMargins(10, 6, 9, 17);
  spinner->show();
  ui->lock_button->setEnabled(false);
}

void SensorStatusFrame::showSensorAuthenticationError(const QString&) {
  if (!sensor->tlsSupported()) return;
  // The lock picture marks the refusal, and the wrong-credentials state below enables the button,
  // so clicking it can ask for credentials again. The address tool tip goes because the label now
  // holds a message.
  setButtonPicture(ui->lock_button, "Lock_Error.svg");
  ui->sensor_ip_label->setText(tr("Incorrect Sensor Credentials"));
  ui->sensor_ip_label->setToolTip(QString());
  setStatusStyle(STATUS_WRONG_CRED);
  spinner->hide();
  // connectSensor hid the button when the attempt began; it returns so the user can retry.
  ui->connect_sensor_push_button->show();
}

void SensorStatusFrame::updateLockIcon(bool secured) {
  if (!sensor->tlsSupported()) return;
  setButtonPicture(ui->lock_button, secured ? "Lock.svg" : "Unlock.svg");
}

void SensorStatusFrame::showLockIcon(bool show) { ui->lock_button->setVisible(show); }

void SensorStatusFrame::updateSensorModel(SensorTypes::EModel) { setSensorIcon(); }

void SensorStatusFrame::updateDisplay() {
  // The offline check comes last because it may replace the address just written with "Offline" or
  // clear it.
  setSensorName(sensor->getName());
  showAddressText(sensor->getIp());
  ui->sensor_mac_label->setText("MAC: " + sensor->getMac());
  setOffline(sensor->isOffline());
}

void SensorStatusFrame::updateUI(bool day) {
  daylight = day;
  // The styles are applied again for the state already held. Labels are not in buttonPictures, so
  // the warning and stream pictures are renewed separately below, each in the state that shows it.
  setStatusStyle(static_cast<EStatus>(status));
  // Every picture the tile shows, from the theme's folder.
  for (auto it = buttonPictures.cbegin(); it != buttonPictures.cend(); ++it)
    it.key()->setIcon(QIcon(picture(it.value())));
  if (status == STATUS_NOT_FOUND) ui->sensor_icon_label->setPixmap(QPixmap(picture("warning.svg")));
  if (status == STATUS_SELECTED && sensor->isConnected())
    ui->sensor_status_notification_label->setPixmap(QPixmap(picture("i-stream.svg")));
}

QString SensorStatusFrame::picture(const QString& file) const {
  if (daylight) {
    // The day-light twins are drawings: a raster picture's twin is the SVG of the same stem.
    QString twin = ":/images/day_light_mode_on/" + file;
    if (twin.endsWith(".png")) twin = twin.left(twin.size() - 4) + ".svg";
    if (QFile::exists(twin)) return twin;
  }
  return ":/images/" + file;
}

void SensorStatusFrame::setButtonPicture(QAbstractButton* button, const QString& file) {
  // Keeps the bare file name, not the resolved path, so updateUI can resolve it again for the
  // other theme. Icons set directly on a button are not renewed there.
  buttonPictures.insert(button, file);
  button->setIcon(QIcon(picture(file)));
}

// --- user actions

void SensorStatusFrame::connectSensor() {
  emit sensorConnectionButtonClicked();
  // Removes the hover wording, which names the action just taken and would be out of date once the
  // state changes.
  ui->connect_sensor_push_button->setText(QString());
  if (sensor->isConnected()) {
    sensor->doDisconnect(true);
  } else {
    // Hidden during the attempt so it cannot be clicked twice. setConnected, setErrorMessage and
    // showSensorAuthenticationError show it again.
    ui->connect_sensor_push_button->hide();
    sensor->startConnect();
  }
}

void SensorStatusFrame::closeSensor() {
  // Copied first, since the record is removed and the signal sent with this value. The inner block
  // ends the settings object before the signal goes out, so listeners run after the record is
  // gone.
  const QString mac = sensor->getMac();
  {
    QSettings settings = solvane::scanora::sensorSettings();
    settings.beginGroup("sensors");
    settings.remove(mac);
  }
  emit sensorClosing(mac);
}

void SensorStatusFrame::setCredentials() {
  if (!sensor->tlsSupported()) return;
  if (sensor->isSecured()) {
    // On a secured sensor the lock button works as a switch: it turns security off without a
    // dialog and redraws the tile as active.
    sensor->setSecured(false);
    setStatusStyle(STATUS_ACTIVE);
    updateDisplay();
    return;
  }
  if (!dashboard) return;
  // The dialog runs an event loop of its own, in which the dashboard may remove this tile (a failed network
  // check, the detail panel, a MAC merge): the dialog then closes with the tile and nothing is stored.
  const QPointer<SensorStatusFrame> self(this);
  const QPointer<Sensor> asking(sensor.data());
  const QMetaObject::Connection closeWithTile =
      connect(this, &QObject::destroyed, dashboard->credentialDialogWidget(), &QDialog::reject);
  QString user;
  QString password;
  const bool submitted = dashboard->getSensorCredentials(user, password);
  // Both have to be alive after the dialog's event loop; with the tile gone, even reading a member
  // would be invalid.
  if (!self || !asking) return;
  // The dialog outlives this call. Left in place, the connection would later reject a dialog
  // opened for another tile when this one is destroyed.
  disconnect(closeWithTile);
  if (submitted) sensor->setCredentials(user, password);
}

void SensorStatusFrame::storeSensorFoundTime(uint lastSensorFoundTime) {
  // Sensors without a user-given name are not stored, so their time is dropped.
  if (!sensor->isNamed()) return;
  QSettings settings = solvane::scanora::sensorSettings();
  settings.beginGroup("sensors");
  settings.beginGroup(sensor->getMac());
  settings.setValue("mac", sensor->getMac());
  settings.setValue("label", sensor->getName());
  settings.setValue("found", lastSensorFoundTime);
  if (!sensor->getId().isEmpty()) settings.setValue("id", sensor->getId());
}

void SensorStatusFrame::showDetail() {
  // The panel is created on first use and then kept for later calls. It is placed again on each
  // call because the dashboard may have changed size while it was hidden.
  if (!detailFrame) {
    detailFrame = new SensorStatusDetailFrame(styleManager, sensor, dashboard);
    connect(detailFrame, SIGNAL(removing()), this, SIGNAL(removing()));
  }
  placeDetailFrame();
  detailFrame->show();
}

void SensorStatusFrame::placeDetailFrame() {
  QWidget* D = dashboard;
  if (!D) return;
  QWidget* C = D;
  // Climbs at most four parents, and five for the tile below, stopping early at a top-level
  // widget. The result depends on how deeply the widgets are nested, so a change of layout nesting
  // changes the panel's place and size.
  for (int i = 0; i < 4 && C->parentWidget(); ++i) C = C->parentWidget();
  QWidget* A = this;
  for (int i = 0; i < 5 && A->parentWidget(); ++i) A = A->parentWidget();
  const QSize P = detailFrame->size();
  // Centres the panel in the dashboard, then shifts it by half the difference in width to the
  // ancestor. With a dashboard of 1000, a panel of 400 and an ancestor of 1200, left is 300 - 100
  // = 200. The top follows the same rule with heights.
  const int left = (D->width() - P.width()) / 2 - (C->width() - D->width()) / 2;
  const int top = (D->height() - P.height()) / 2 - (C->height() - D->height()) / 2;
  detailFrame->setGeometry(left, top, A->width(), A->height());
}

void SensorStatusFrame::parentResized(QResizeEvent*) {
  if (detailFrame && detailFrame->isVisible()) placeDetailFrame();
}

void SensorStatusFrame::hideStatusDetailFrame() {
  if (detailFrame) detailFrame->hide();
}

void SensorStatusFrame::setPushButtonTextFromEdit() {
  ui->sensor_name_push_button->setText(ui->sensor_name_line_edit->text().replace("&", "&&").trimmed());
}

void SensorStatusFrame::setEditTextFromPushButton() {
  ui->sensor_name_line_edit->setText(ui->sensor_name_push_button->text().replace("&&", "&"));
}

// Without a dashboard there is nothing to compare with, so the name counts as not unique and the
// rename is refused.
bool SensorStatusFrame::isUnique(QString name) { return dashboard && dashboard->isSensorNameUnique(name); }

// True for a sensor added by address that has not been found. In that state the text field edits
// the address; once the sensor is found the same field edits its name.
bool SensorStatusFrame::addressEntryMode() const { return sensor->isFromIp() && !sensor->isFound(); }

void SensorStatusFrame::editSensorLabel() {
  // Undoes the widening by nameButtonHover before the button is swapped for the field.
  ui->sensor_name_push_button->setMinimumWidth(nameButtonWidth);
  ui->sensor_name_push_button->setMaximumWidth(nameButtonWidth);
  QLineEdit* edit = ui->sensor_name_line_edit;
  if (addressEntryMode()) {
    // Raised before the text is set, because QLineEdit cuts text to its maximum length and 12
    // characters are too few for many addresses.
    edit->setMaxLength(32767);
    edit->setText(ui->sensor_name_push_button->text());
    // setValidator() does not delete the validator it replaces, so the old one is released by hand
    // further down. DNS names fit neither address pattern, so that mode runs without a validator.
    QValidator* old = const_cast<QValidator*>(edit->validator());
    if (dashboard && dashboard->isDnsOnlyMode())
      edit->setValidator(nullptr);
    else
      edit->setValidator(new QRegularExpressionValidator(
          QRegularExpression(dashboard && dashboard->isIPv6Mode() ? address_patterns::IPV6 : address_patterns::IPV4),
          edit));
    if (old) old->deleteLater();
    setEditTextFromPushButton();
    edit->show();
    ui->sensor_name_push_button->hide();
    // The field needs the focus for its FocusOut to act as a commit when the user moves elsewhere.
    edit->setFocus(Qt::OtherFocusReason);
    ui->message_label->setText(tr("Adding a new sensor"));
    ui->message_label->show();
    ui->sensor_mac_label->hide();
    ui->model_label->hide();
    ui->close_push_button->hide();
    ui->sensor_icon_label->clear();
    ui->close_add_push_button->show();
    setStatusStyle(STATUS_UNKNOWN);
    return;
  }
  // A connected sensor in error cannot be renamed, so the field stays closed.
  if (sensor->isError() && sensor->isConnected()) return;
  edit->setMaxLength(12);
  setEditTextFromPushButton();
  edit->selectAll();
  edit->show();
  ui->sensor_name_push_button->hide();
  edit->setFocus(Qt::OtherFocusReason);
}

void SensorStatusFrame::labelChanged() {
  QLineEdit* edit = ui->sensor_name_line_edit;
  // Common end of editing for Return, loss of focus, a press on another filtered widget and
  // Escape; the last sets editCancelled beforehand. A new name is trimmed before it is judged, so
  // " Lab1 " is tried as "Lab1". An empty, unchanged, cancelled or duplicate name, or one matching
  // whiteSpaceRegExp, brings back the text from the button.
  if (!addressEntryMode()) {
    const QString name = edit->text().trimmed();
    if (!name.isEmpty() && !name.contains(whiteSpaceRegExp) && !editCancelled && name != sensor->getName() &&
        isUnique(name)) {
      {
        QSettings settings = solvane::scanora::sensorSettings();
        settings.beginGroup("sensors");
        settings.beginGroup(sensor->getMac());
        settings.setValue("label", name);
        settings.setValue("model", static_cast<uint>(sensor->getModel()));
        settings.setValue("mac", sensor->getMac());
        if (!sensor->getId().isEmpty()) settings.setValue("id", sensor->getId());
        if (sensor->isFromIp()) settings.setValue("ip", sensor->getIp());
        if (!sensor->getMulticastIP().isEmpty()) settings.setValue("multicastIP", sensor->getMulticastIP());
        if (!sensor->getDriver().isEmpty()) settings.setValue("driver", sensor->getDriver());
      }
      sensor->setName(name);
      // From here on the sensor counts as named, which lets setSensorMac and storeSensorFoundTime
      // update the record just written.
      sensor->setNamed(true);
      edit->setText(name);
      setPushButtonTextFromEdit();
    } else {
      setEditTextFromPushButton();
    }
  } else if (editCancelled) {
    setOffline(true);
  } else {
    const QString address = edit->text();
    QHostAddress host;
    bool taken = false;
    if (dashboard)
      for (const auto& other : dashboard->allSensors())
        if (other && other != sensor && other->getIp() == address) taken = true;
    // The text has to parse as a host address, except in DNS-only mode, where text that is not
    // blank is accepted.
    if (!host.setAddress(address) && !(dashboard && dashboard->isDnsOnlyMode() && !address.trimmed().isEmpty())) {
      setOffline(true);
      ui->sensor_ip_label->clear();
      // Written after setOffline, which puts the sensor's stored address on the button. The
      // rejected text has to win here so the user can correct it.
      ui->sensor_name_push_button->setText(QString(address).replace("&", "&&"));
    } else if (taken) {
      // Another sensor has this address: keep the previous one and say so.
      setOffline(true);
      ui->sensor_name_push_button->setText(QString(sensor->getIp()).replace("&", "&&"));
      ui->message_label->setText(QCoreApplication::translate("QObject", "Wrong DNS address"));
      ui->message_label->show();
      emit addressRefused(QCoreApplication::translate("QObject", "Wrong DNS address"));
    } else {
      // The tile is locked while the new address is tried; setOffline enables it again if the
      // sensor is not found.
      setEnabled(false);
      sensor->setError(false, 0, QString());
      sensor->setName(address);
      sensor->setFound(false);
      sensor->setIp(address, true);
      ui->sensor_name_push_button->setText(QString(address).replace("&", "&&"));
      ui->sensor_ip_label->clear();
      ui->message_label->clear();
      ui->sensor_mac_label->clear();
      ui->close_push_button->hide();
      setButtonPicture(ui->close_push_button, "x.png");
      ui->sensor_icon_label->hide();
      ui->model_label->hide();
      ui->connect_sensor_push_button->hide();
      edit->setInputMask(QString());
      QValidator* old = const_cast<QValidator*>(edit->validator());
      edit->setValidator(nullptr);
      if (old) old->deleteLater();
      spinner->show();
      setSensorMac(QString(), QString());
      setStatusStyle(STATUS_UNKNOWN);
    }
  }
  edit->hide();
  ui->sensor_name_push_button->show();
  ui->close_add_push_button->hide();
  // Cleared at the end of both modes, or the next edit would be treated as cancelled.
  editCancelled = false;
}

bool SensorStatusFrame::cursorOnCloseAdd() const {
  // Pressing the close button takes the focus from the field, and that FocusOut would commit a
  // half-typed address. eventFilter asks here first and leaves the field alone if the pointer is
  // over the button.
  const QPoint p = ui->close_add_push_button->mapFromGlobal(QCursor::pos());
  return ui->close_add_push_button->rect().contains(p);
}

void SensorStatusFrame::tabInAddress() {
  QLineEdit* edit = ui->sensor_name_line_edit;
  const QString text = edit->text();
  // Positions of the first three dots, or -1 where one is missing. The cursor targets 4, 8 and 12
  // are the group starts when the dots stand at 3, 7 and 11: from 6 the cursor then goes to 8,
  // because 7 - 3 is at least 2. An empty or unfinished group leaves the cursor where it is, and
  // past 12 the entry is committed.
  const int d = text.indexOf('.');
  const int e = d < 0 ? -1 : text.indexOf('.', d + 1);
  const int f = e < 0 ? -1 : text.indexOf('.', e + 1);
  const int p = edit->cursorPosition();
  if (p <= 4) {
    if (d > 0) edit->setCursorPosition(4);
  } else if (p <= 8) {
    if (e - d >= 2) edit->setCursorPosition(8);
  } else if (p <= 12) {
    if (f - e >= 2) edit->setCursorPosition(12);
  } else {
    labelChanged();
  }
}

void SensorStatusFrame::dataAreaHover(bool enter) {
  for (QWidget* w : std::initializer_list<QWidget*>{ui->sensor_ip_label, ui->sensor_mac_label, ui->message_label,
                                                    ui->sensor_data_widget})
    w->setCursor(enter ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Just the connected and error states have hover styles for the data area; in other states the
  // cursor changes and the labels stay as they are.
  QString block;
  if (status == STATUS_SELECTED)
    block = enter ? "sensor_data_widget_hover_selected" : "sensor_status_selected_message";
  else if (status == STATUS_ERROR)
    block = enter ? "sensor_data_widget_hover_error" : "sensor_status_error_message";
  else
    return;
  // The tool tip rule is added again because setStyleSheet replaces the label's whole sheet.
  ui->sensor_ip_label->setStyleSheet("QLabel {" + S(block) + " } " + TOOLTIP_RULE);
  ui->sensor_mac_label->setStyleSheet(S(block));
  ui->message_label->setStyleSheet(S(block));
}

// A tile may be disabled for other reasons, such as an open detail panel, so the search itself has
// to be running too.
bool SensorStatusFrame::waitsForSearch() const { return !isEnabled() && dashboard && dashboard->isSearching(); }

namespace {
// The button's tip goes, and with it a tip of it still shown (the search's under the pointer).
void clearToolTip(QPushButton* b) {
  // The shown tip is compared by text so that another widget's tip stays open. This has to happen
  // before the button's text is cleared, or there would be nothing to compare with.
  if (!b->toolTip().isEmpty() && QToolTip::isVisible() && QToolTip::text() == b->toolTip()) QToolTip::hideText();
  b->setToolTip(QString());
}
}  // namespace

void SensorStatusFrame::connectButtonHover(bool enter) {
  QPushButton* b = ui->connect_sensor_push_button;
  if (!enter) {
    // Puts back the right margin of 9 that hovering reduces to 0 to make room for the wording.
    // connectionStarting sets the same four values, so they should change together.
    ui->sensor_close_spin_layout->setContentsMargins(10, 6, 9, 17);
    b->setText(QString());
    b->setStyleSheet(S("connect_sensor_push_button"));
    clearToolTip(b);
    b->setCursor(Qt::PointingHandCursor);
    return;
  }
  ui->sensor_close_spin_layout->setContentsMargins(10, 6, 0, 17);
  if (waitsForSearch()) {
    // The tile is the search's until it ends: the button says so rather than taking a click it cannot act on.
    b->setText(tr("SEARCHING"));
    b->setStyleSheet(S("connect_sensor_push_button_waiting"));
    b->setToolTip(tr("The network search is running. Sensors can be connected once it ends."));
    b->setCursor(Qt::ForbiddenCursor);
    return;
  }
  b->setText(sensor->isConnected() ? tr("DISCONNECT") : tr("CONNECT"));
  b->setStyleSheet(S("connect_sensor_push_button_hover"));
  clearToolTip(b);
  b->setCursor(Qt::PointingHandCursor);
}

void SensorStatusFrame::nameButtonHover(bool enter) {
  QPushButton* b = ui->sensor_name_push_button;
  if (enter) {
    if (status != STATUS_ACTIVE && status != STATUS_SELECTED) return;
    // The button is sized to the name plus two spaces of gap, and 16 more for the icon: a text 70
    // wide gives 86. Minimum and maximum are set alike so the layout cannot stretch it.
    const int w = QFontMetrics(b->font()).horizontalAdvance(sensor->getName() + "  ");
    // Right-to-left direction puts the icon after the name instead of before it.
    b->setLayoutDirection(Qt::RightToLeft);
    b->setIcon(QIcon(picture("i-edit.svg")));
    b->setIconSize(QSize(16, 16));
    b->setMinimumWidth(w + 16);
    b->setMaximumWidth(w + 16);
    b->setStyleSheet(S(status == STATUS_SELECTED ? "sensor_name_push_button_hover_selected"
                                                 : "sensor_name_push_button_hover"));
    return;
  }
  // Icon and width are reset in any state, since the state may have changed while the pointer was
  // over the button. The name style is restored just for the two states that have a hover style.
  b->setLayoutDirection(Qt::LeftToRight);
  b->setIcon(QIcon());
  b->setMinimumWidth(nameButtonWidth);
  b->setMaximumWidth(nameButtonWidth);
  if (status == STATUS_ACTIVE) b->setStyleSheet(S("sensor_status_active_name"));
  if (status == STATUS_SELECTED) b->setStyleSheet(S("sensor_status_selected_name"));
}

bool SensorStatusFrame::eventFilter(QObject* watched, QEvent* event) {
  QLineEdit* edit = ui->sensor_name_line_edit;
  const QEvent::Type type = event->type();
  // A press on another filtered widget ends an open edit before that widget handles the press. A
  // press inside the field must not, or placing the cursor would close it.
  if (type == QEvent::MouseButtonPress) {
    if (watched == edit) return QFrame::eventFilter(watched, event);
    if (edit->isVisible() && !cursorOnCloseAdd()) labelChanged();
  }
  if (watched == edit) {
    if (edit->isVisible()) {
      if (type == QEvent::FocusOut) {
        if (!cursorOnCloseAdd()) labelChanged();
      } else if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
          // The old text is put back before the cancel flag is set, so nothing typed survives into
          // the next edit.
          setEditTextFromPushButton();
          editCancelled = true;
          labelChanged();
        } else if (key == Qt::Key_Tab && addressEntryMode()) {
          tabInAddress();
          // Consumes the Tab key, which would otherwise move the focus away and so commit the
          // address early.
          return true;
        }
      }
    }
    return QFrame::eventFilter(watched, event);
  }
  if (watched == ui->connect_sensor_push_button && ui->connect_sensor_push_button->isVisible()) {
    if (type == QEvent::HoverEnter || type == QEvent::HoverLeave) connectButtonHover(type == QEvent::HoverEnter);
    return QFrame::eventFilter(watched, event);
  }
  if (watched == ui->show_details_push_button) return QFrame::eventFilter(watched, event);
  // The details button is shown in the connected and error states, so its visibility decides what
  // the data area does: open the detail panel, or, further down, let a click on the address copy
  // it.
  const bool detailsShown = ui->show_details_push_button->isVisible();
  if (watched == ui->sensor_data_widget && detailsShown && (type == QEvent::Enter || type == QEvent::Leave)) {
    dataAreaHover(type == QEvent::Enter);
    return QFrame::eventFilter(watched, event);
  }
  if (detailsShown && (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove)) {
    // The release may come from a label inside the data area, so the pointer is checked rather
    // than the watched widget. A disabled tile must not open a panel.
    if (type == QEvent::MouseButtonRelease && ui->sensor_data_widget->underMouse() && isEnabled()) showDetail();
    return QFrame::eventFilter(watched, event);
  }
  if (watched == ui->sensor_name_push_button && (type == QEvent::HoverEnter || type == QEvent::HoverLeave)) {
    nameButtonHover(type == QEvent::HoverEnter);
  } else if (watched == ui->sensor_ip_label && type == QEvent::MouseButtonRelease) {
    QApplication::clipboard()->setText(sensor->getIp(), QClipboard::Clipboard);
  }
  return QFrame::eventFilter(watched, event);
}
