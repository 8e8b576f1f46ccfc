// The recorder page: form, sensor table and its ticks, modes, global settings, theme, defaults file.
#include "plugins/data_recorder/data_recorder_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include "components/view/global_settings_dialog.h"
#include "data_recorder/raw_data_recorder.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/data_recorder/data_recorder_plugin.h"
#include "vrec_converter/vrec_converter.h"
#include "ui_data_recorder_frame.h"

namespace {

const char* const kRecordTip = "Select at least one sensor to start recording";
const char* const kTickTip = "Check the box to record this LiDAR";

}  // namespace

data_recorder_frame::data_recorder_frame(ScanoraPluginDataRecorder* plugin, QWidget* parent)
    : QFrame(parent), plugin(plugin), ui(new Ui_data_recorder_frame) {
  ui->setupUi(this);
  ui->advanced_title->hide();

  QIcon face;
  face.addFile(":/images/start-btn.svg", QSize(), QIcon::Normal);
  face.addFile(":/images/start-btn-disabled.svg", QSize(), QIcon::Disabled);
  ui->record_button->setIcon(face);
  // The button takes the SVG's own dimensions. If the image can't be read the size is invalid, and
  // the button keeps its default icon size.
  const QSize faceSize = QImageReader(":/images/start-btn.svg").size();
  if (faceSize.isValid()) ui->record_button->setIconSize(faceSize);
  ui->record_button->setEnabled(false);
  ui->start_label->setText(tr("START"));

  ui->lidar_table->verticalHeader()->hide();
  ui->lidar_table->horizontalHeader()->hide();
  ui->lidar_table->setShowGrid(false);
  ui->lidar_table->horizontalHeader()->setStretchLastSection(true);
  ui->lidar_table->setColumnCount(1);

  connect(ui->export_display_btn, &QPushButton::clicked, this, &data_recorder_frame::showExportPage);
  connect(ui->compress_button, &QToolButton::clicked, this, &data_recorder_frame::updateCompressButtonTooltipMsg);
  if (plugin)
    connect(plugin, &ScanoraPluginDataRecorder::setGlobalSettings, this, &data_recorder_frame::setGlobalSettings);
  connect(ui->lidar_table, &QTableWidget::itemChanged, this, &data_recorder_frame::lidarSelected);
  connect(ui->record_button, &QToolButton::clicked, this, &data_recorder_frame::toggleRecording);
  connect(&displayTimer, &QTimer::timeout, this, &data_recorder_frame::updateRecordTimerAndData);
  connect(&validationTimer, &QTimer::timeout, this, &data_recorder_frame::validateRecording);
  connect(ui->output_directory_button, &QToolButton::clicked, this, &data_recorder_frame::getOutputDirectory);
  connect(ui->advanced_title, &QPushButton::clicked, this, &data_recorder_frame::advancedMode);
  connect(ui->simple_title, &QPushButton::clicked, this, &data_recorder_frame::simpleMode);
  // released is emitted for user clicks and not for setCheckState, so lidarSelected can adjust
  // this box without setting all rows again.
  connect(ui->checkBoxAllLidars, &QCheckBox::released, this, [this] { allCheckBoxReleased(); });
  ui->simple_title->setCheckable(true);
  ui->simple_title->setFocusPolicy(Qt::NoFocus);
  ui->advanced_title->setCheckable(true);
  ui->advanced_title->setFocusPolicy(Qt::NoFocus);
  ui->simple_title->setChecked(true);
  ui->checkBoxAllLidars->setTristate(true);
  ui->checkBoxAllLidars->setCheckState(Qt::Unchecked);

  displayTimer.setInterval(kDisplayPeriodMs);
  validationTimer.setInterval(kValidationPeriodMs);
  // Needs the widgets from setupUi. The tooltip slot connected above doesn't run for values loaded
  // here, as setChecked emits no clicked; loadDefaults calls it itself.
  loadDefaults();
  simpleMode();
}

data_recorder_frame::~data_recorder_frame() {
  if (recording) stopRecording();
  validationTimer.stop();
  exportTimer.stop();
  if (exporting && converter) converter->stop();
  // Reads the form's widgets, so it has to come before the ui object is deleted. Stopping a
  // recording comes first of all, while the whole page still exists.
  saveDefaults();
  delete ui;
}

// ---------------------------------------------------------------- sensor table

void data_recorder_frame::updateSelectedSensors(const SensorList& selected_sensors) {
  // Works in three passes: add new sensors or rename known ones, remove rows whose MAC is gone,
  // then end subscriptions of sensors that left. A sensor that stays selected keeps its row and
  // its tick. The copy kept here is what subscribeToSensorData walks later.
  selectedSensors = selected_sensors;
  for (auto it = selected_sensors.cbegin(); it != selected_sensors.cend(); ++it) {
    const QSharedPointer<Sensor>& sensor = it.value();
    if (!sensor) continue;
    const QString mac = it.key();
    auto known = lidarInfos.find(mac);
    if (known != lidarInfos.end()) {
      known->second->name = sensor->getName();
      for (int row = 0; row < ui->lidar_table->rowCount(); ++row) {
        QTableWidgetItem* item = ui->lidar_table->item(row, 0);
        if (!item || item->data(Qt::UserRole).toString() != mac) continue;
        // A new name is no tick change.
        disconnect(ui->lidar_table, &QTableWidget::itemChanged, this, &data_recorder_frame::lidarSelected);
        item->setText(sensor->getName());
        connect(ui->lidar_table, &QTableWidget::itemChanged, this, &data_recorder_frame::lidarSelected);
      }
      // Packets recorded from now on go under the new name.
      if (subscribed.contains(sensor)) relay->setName(sensor.data(), sensor->getName().toStdString());
      continue;
    }
    auto info = std::make_shared<LidarInfo>();
    info->name = sensor->getName();
    info->mac = mac;
    info->ip = sensor->getIp();
    info->sensorType = sensor->isFjordSeriesLidar() ? 1 : sensor->isPebbleSeriesLidar() ? 2 : 10;
    info->model = sensor->getModel();
    info->deviceInfo = sensor->deviceInfo();
    // Stored before the item enters the table, because lidarSelected looks the MAC up and counts
    // over this map. With two known sensors ticked and a third one added, it finds 2 of 3 and
    // shows the all-sensors box as partially checked.
    lidarInfos[mac] = info;
    auto* item = new QTableWidgetItem(info->name);
    item->setData(Qt::UserRole, mac);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    const int row = ui->lidar_table->rowCount();
    ui->lidar_table->setRowCount(row + 1);
    ui->lidar_table->setItem(row, 0, item);  // goes through lidarSelected like any change
  }
  // Runs from the bottom up, since removeRow shifts the rows below it and a forward loop would
  // skip the one that moves up.
  for (int row = ui->lidar_table->rowCount() - 1; row >= 0; --row) {
    QTableWidgetItem* item = ui->lidar_table->item(row, 0);
    const QString mac = item ? item->data(Qt::UserRole).toString() : QString();
    if (selected_sensors.contains(mac)) continue;
    ui->lidar_table->removeRow(row);
    lidarInfos.erase(mac);
  }
  // A sensor that left the selection is recorded no longer; the page says so.
  for (int i = subscribed.size() - 1; i >= 0; --i) {
    // A copy, not a reference: the sensor stays alive through this pass even after removeAt drops
    // the list's own pointer.
    const QSharedPointer<Sensor> s = subscribed[i];
    // key() gives a default-constructed, hence null, string when no entry holds this sensor. The
    // search is by object and not by MAC, so a sensor replaced by a new object under the same MAC
    // also counts as gone.
    if (!selected_sensors.key(s).isNull()) continue;
    // mayStop is false because the loop is still walking subscribed, and a stop that went through
    // subscribeToSensorData(false) would clear that list underneath it. Whether to stop is decided
    // once, after the loop.
    sensorLeft(s, false);
    relay->forget(s.data());
    s->unsubscribeObject(this);
    s->disconnect(&sensorWatch);
    subscribed.removeAt(i);
  }
  if (!sensorSelected()) {
    if (recording) {
      recordingNotes << tr("The recording stopped: no ticked sensor is left.");
      stopRecording();
    }
    ui->record_button->setEnabled(false);
  }
}

void data_recorder_frame::lidarSelected(QTableWidgetItem* item) {
  if (!item) return;
  const QString mac = item->data(Qt::UserRole).toString();
  auto it = lidarInfos.find(mac);
  if (it != lidarInfos.end()) it->second->selected = item->checkState() == Qt::Checked;
  int ticked = 0;
  for (const auto& [key, info] : lidarInfos) ticked += info->selected ? 1 : 0;
  // The test for more than zero keeps an empty map from matching as 0 of 0. With two sensors, 2
  // ticks give Checked, 1 gives PartiallyChecked and 0 gives Unchecked.
  if (ticked > 0 && ticked == static_cast<int>(lidarInfos.size()))
    ui->checkBoxAllLidars->setCheckState(Qt::Checked);
  else
    ui->checkBoxAllLidars->setCheckState(ticked > 0 ? Qt::PartiallyChecked : Qt::Unchecked);
  ui->lidar_table->setCurrentItem(item);
  // A new tooltip is itself an item change, so this slot is entered again from inside the call.
  // That inner run sets the same text, which Qt doesn't report as a change, and the recursion ends
  // there.
  item->setToolTip(item->checkState() == Qt::Checked ? QString() : tr(kTickTip));
  updateRecordButton();
}

void data_recorder_frame::allCheckBoxReleased() {
  // A tristate box steps from unchecked to partial to checked and back to unchecked. A click on an
  // unchecked box therefore lands on partial, which is raised to checked here; partial is a
  // display state set by lidarSelected, not one the user can pick.
  if (ui->checkBoxAllLidars->checkState() == Qt::PartiallyChecked) ui->checkBoxAllLidars->setCheckState(Qt::Checked);
  // Read once before the loop, because each row that changes runs lidarSelected, which rewrites
  // the box. Ticking the first of three rows already turns it to partially checked.
  const Qt::CheckState state = ui->checkBoxAllLidars->checkState() == Qt::Checked ? Qt::Checked : Qt::Unchecked;
  for (int row = 0; row < ui->lidar_table->rowCount(); ++row)
    if (QTableWidgetItem* item = ui->lidar_table->item(row, 0)) item->setCheckState(state);
}

// Goes by the flags lidarSelected keeps in lidarInfos, not by the table items, so a change made
// while that slot is disconnected isn't seen here.
bool data_recorder_frame::sensorSelected() const {
  for (const auto& [key, info] : lidarInfos)
    if (info->selected) return true;
  return false;
}

void data_recorder_frame::updateRecordButton() {
  updateRecordButtonIcon();
  if (sensorSelected()) {
    ui->record_button->setEnabled(true);
    ui->record_button->setToolTip(QString());
  } else {
    ui->record_button->setEnabled(false);
    ui->record_button->setToolTip(tr(kRecordTip));
  }
}

// Subscribes alongside the sensor's other raw-packet subscribers; unsubscribing ends only this frame's
// subscriptions, also of sensors that left the selection meanwhile.
void data_recorder_frame::subscribeToSensorData(bool subscribe) {
  if (!subscribe) {
    for (const QSharedPointer<Sensor>& s : subscribed) {
      relay->forget(s.data());
      s->unsubscribeObject(this);
      // Without this the status handler would survive, and the next subscription, finding the
      // sensor missing from subscribed, would connect a second one; a single disconnect would then
      // be handled twice.
      s->disconnect(&sensorWatch);
    }
    subscribed.clear();
    return;
  }
  for (auto it = selectedSensors.cbegin(); it != selectedSensors.cend(); ++it) {
    const QSharedPointer<Sensor>& sensor = it.value();
    const auto info = lidarInfos.find(it.key());
    if (!sensor || info == lidarInfos.end() || !info->second->selected) continue;
    // Set before the subscription, so the relay already knows the sensor's name when a delivery
    // thread brings the first packet.
    relay->setName(sensor.data(), info->second->name.toStdString());
    // Guards just the list entry and the status handler. The packet subscription further down is
    // requested on each call, also for a sensor already listed, whose subscription a disconnect
    // may have ended.
    if (!subscribed.contains(sensor)) {
      subscribed.append(sensor);
      // Queued: the sensor is still tearing its connection down when it says so.
      const QWeakPointer<Sensor> weak = sensor;
      connect(
          sensor.data(), &Sensor::connectionStatusChanged, &sensorWatch,
          [this, weak](bool connected) {
            if (!connected) sensorLeft(weak.toStrongRef(), true);
          },
          Qt::QueuedConnection);
    }
    // The page may be gone by the time a delivery thread that already took this callback runs it.
    Sensor::subscribe(
        sensor, this,
        [relay = relay](solvane::client::SensorClient::ResultType packet, QSharedPointer<Sensor> s) {
          if (packet) relay->relay(s.data(), *packet);
        },
        Qt::DirectConnection);
  }
}

void data_recorder_frame::setEnableWidgets(bool enable) {
  ui->max_file_duration->setEnabled(enable);
  ui->compress_button->setEnabled(enable);
  ui->output_directory_button->setEnabled(enable);
  ui->output_directory_line_edit->setEnabled(enable);
  ui->sensor_frame->setEnabled(enable);
}

// ---------------------------------------------------------------- page modes and small slots

void data_recorder_frame::simpleMode() {
  ui->recorded_stats->hide();
  // Each mode unchecks the other's title by hand. clicked arrives after the button has toggled, so
  // isChecked() is the new state; the constructor checks simple_title itself before calling this.
  if (ui->simple_title->isChecked()) ui->advanced_title->setChecked(false);
  ui->scroll_area_contents->setMinimumHeight(680);
  ui->scroll_area_3->adjustSize();
}

void data_recorder_frame::advancedMode() {
  ui->recorded_stats->show();
  if (ui->advanced_title->isChecked()) ui->simple_title->setChecked(false);
  ui->scroll_area_contents->setMinimumHeight(750);
  ui->scroll_area_3->adjustSize();
}

void data_recorder_frame::updateCompressButtonTooltipMsg(bool button_state) {
  // The text tells what the next click brings: with compression on it offers the normal file size.
  ui->compress_button->setToolTip(button_state ? tr("Off for normal file size") : tr("On for reduced file size"));
}

void data_recorder_frame::getOutputDirectory() {
  const QString dir = QFileDialog::getExistingDirectory(
      QApplication::activeWindow(), tr("Select Output Directory"), ui->output_directory_line_edit->text(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // A cancelled dialog returns an empty string, and the directory chosen earlier stays.
  if (!dir.isEmpty()) ui->output_directory_line_edit->setText(dir);
}

void data_recorder_frame::showErrorDialog(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, tr("Error"), text, QMessageBox::Ok, this,
                  Qt::Dialog | Qt::FramelessWindowHint);
  box.button(QMessageBox::Ok)->setText(tr("OK"));
  // exec() runs its own event loop: timers and queued signals, such as a sensor's disconnect, are
  // still handled while the box is open. Callers should have their state settled before they get
  // here.
  box.exec();
}

// ---------------------------------------------------------------- global settings and theme

void data_recorder_frame::initGlobalSettings() {
  // Until this has run the dialog pointer is null, setGlobalSettings ignores its input and the
  // record button uses the dark icons. The unique connection lets it be called again without
  // opening the dialog twice per click.
  globalSettingsDialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(ui->global_settings_datarecorder, &QToolButton::clicked, globalSettingsDialog,
          &GlobalSettingsDialog::showDialog, Qt::UniqueConnection);
}

void data_recorder_frame::setGlobalSettings(const QString& key, int value) {
  if (!globalSettingsDialog) return;
  if (key == "gridArea")
    globalSettingsDialog->setGridAreaWidth(value);
  else if (key == "gridSize")
    globalSettingsDialog->setGridSize(value);
  else if (key == "pointSize")
    globalSettingsDialog->setPointSize(value);
}

void data_recorder_frame::updateUI(bool dayLightModeOn) {
  // Takes the theme from the dialog's own flag and not from the argument, unlike the export page
  // below.
  updateRecordButtonIcon();
  updateExportLooks(dayLightModeOn);
}

void data_recorder_frame::updateRecordButtonIcon() {
  // The icon depends on theme and recording state, so this has to be called after either changes.
  // Day light while recording gives ":/images/day_light_mode_on/btn-recording-stop.svg"; dark and
  // idle gives ":/images/start-btn.svg".
  const bool day = globalSettingsDialog && globalSettingsDialog->isDayLightModeOn();
  const QString dir = day ? ":/images/day_light_mode_on/" : ":/images/";
  QIcon face;
  face.addFile(dir + (recording ? "btn-recording-stop.svg" : "start-btn.svg"), QSize(), QIcon::Normal);
  face.addFile(dir + "start-btn-disabled.svg", QSize(), QIcon::Disabled);
  ui->record_button->setIcon(face);
}

// ---------------------------------------------------------------- defaults file

void data_recorder_frame::loadDefaults() {
  // With no file yet, the form starts with the home directory, no compression and 5 minutes. The
  // keys must match those written by saveDefaults under the "record" group.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  const bool compression = settings.value("record/compression", 0).toBool();
  ui->output_directory_line_edit->setText(settings.value("record/output_directory", QDir::homePath()).toString());
  ui->compress_button->setChecked(compression);
  ui->max_file_duration->setValue(settings.value("record/max_file_duration_minutes", 5).toInt());
  updateCompressButtonTooltipMsg(compression);
}

void data_recorder_frame::saveDefaults() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  settings.beginGroup("record");
  settings.setValue("output_directory", ui->output_directory_line_edit->text());
  settings.setValue("compression", ui->compress_button->isChecked() ? 1 : 0);
  settings.setValue("max_file_duration_minutes", ui->max_file_duration->value());
  // Closed before the export page writes its values, which would otherwise get the "record/"
  // prefix too.
  settings.endGroup();
  saveExportDefaults(settings);
}
