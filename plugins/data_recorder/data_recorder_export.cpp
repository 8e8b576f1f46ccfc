// The recorder page's export page: recording, output folder, prefix and format; one converter per export,
// polled from the GUI thread until its replay has ended.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>

#include <iostream>
#include <stdexcept>

#include "components/view/global_settings_dialog.h"
#include "data_recorder/log_file_reader.h"
#include "plugins/data_recorder/data_recorder_frame.h"
#include "plugins/data_recorder/export_dialog.h"
#include "ui_ExportDialog_frame.h"
#include "ui_data_recorder_frame.h"
#include "vrec_converter/vrec_converter.h"

namespace {

// The idle button looks the same in both modes; the label and bar styles come in day and dark
// variants, chosen through dayLight().
const char* const kIdleButton = "QPushButton { background-color: #4ed0c0; color: #02202d;}";
const char* const kDayLabel = "QLabel { background-color:none; color:#011118;}";
const char* const kDayBar = "QProgressBar::chunk{ background-color: #0e7d71; }";
const char* const kDayFailedLabel = "QLabel { background-color:none; color: #c8322b; font-size: 14px; font-weight:bold;}";
const char* const kDayFailedBar = "QProgressBar::chunk{ background-color: #c8322b; }";
const char* const kDarkLabel = "QLabel { background-color:none; color:#4ed0c0;}";
const char* const kDarkBar = "QProgressBar::chunk{ background-color: #4ed0c0; }";

// 1 to 100 characters that name a portable file: "." or "..", or letters, digits, period, underscore and
// hyphen, neither starting with a period or hyphen nor ending with a period.
bool portablePrefix(const QString& prefix) {
  // The optional group lets a single character pass. "a.b" and "a-" match; ".a", "-a" and "a." do
  // not.
  static const QRegularExpression portable(
      QStringLiteral("^(\\.|\\.\\.|[A-Za-z0-9_]([A-Za-z0-9._-]*[A-Za-z0-9_-])?)$"));
  return !prefix.isEmpty() && prefix.size() <= 100 && portable.match(prefix).hasMatch();
}

// "N damaged record(s) in <part> ... could not be read and were left out.", or empty.
QString damagedRecordsText(const std::map<std::string, std::uint64_t>& damaged) {
  // Two damaged records in a.vrec give "2 damaged record(s) in a.vrec could not be read and were
  // left out."; several files are joined by commas. The text brings its own full stop, which
  // checkIfExportFinished relies on.
  if (damaged.empty()) return QString();
  QStringList parts;
  for (const auto& [file, n] : damaged)
    parts << QObject::tr("%1 damaged record(s) in %2").arg(n).arg(QString::fromStdString(file));
  return parts.join(", ") + QObject::tr(" could not be read and were left out.");
}

}  // namespace

// Without a settings dialog the page takes the dark look.
bool data_recorder_frame::dayLight() const { return globalSettingsDialog && globalSettingsDialog->isDayLightModeOn(); }

void data_recorder_frame::showExportPage() {
  initExportPage();
  ui->stackedWidget->setCurrentWidget(exportPage);
  exportPage->show();
}

// Builds the page on first use; later calls return at once, so the signals are connected a single
// time and the user's entries survive leaving the page.
void data_recorder_frame::initExportPage() {
  if (exportPage) return;
  exportPage = new ExportDialog(this);
  exportPage->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  Ui_ExportDialog_frame& f = exportPage->form();
  for (QWidget* w : {static_cast<QWidget*>(f.normal_radius_label), static_cast<QWidget*>(f.normal_radius_spin_box),
                     static_cast<QWidget*>(f.leaf_size_label), static_cast<QWidget*>(f.leaf_size_spin_box)})
    w->setEnabled(false);
  f.precision_combo_box->setStyleSheet("combobox-popup: 1;");
  // The item data is the scale handed to the LAS export, while the settings store the index. The
  // order of the entries therefore matters: the default index 2 means millimeter, 0.001.
  f.precision_combo_box->addItem(tr("decimeter"), 0.1);
  f.precision_combo_box->addItem(tr("centimeter"), 0.01);
  f.precision_combo_box->addItem(tr("millimeter"), 0.001);
  f.precision_combo_box->addItem(tr("micrometer"), 0.000001);
  f.export_button->setStyleSheet(kIdleButton);
  f.progress_bar->setRange(0, 100);
  f.progress_bar->hide();
  f.close_progress_bar->hide();
  f.export_label->hide();
  f.export_label->setWordWrap(true);  // a result names folders and files
  f.file_format_combo_box->setStyleSheet("combobox-popup: 1;");
  // Two entries give a popup 60 pixels high and each further one adds 30, so four formats give
  // 120.
  f.file_format_combo_box->view()->setFixedHeight(60 + 30 * (f.file_format_combo_box->count() - 2));
  f.pcd_output_combo_box->view()->setFixedHeight(60);

  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  // On the first run, when no value is stored, the second arguments apply: the home folder, the
  // prefix "cloud" and the first format.
  f.export_output_directory_line_edit->setText(settings.value("export/export_directory", QDir::homePath()).toString());
  f.prefix_line_edit->setText(settings.value("export/prefix", "cloud").toString());
  f.file_format_combo_box->setCurrentIndex(settings.value("export/file_format", 0).toInt());
  f.compress_check_box->setChecked(settings.value("export/compress_las", false).toBool());
  f.precision_combo_box->setCurrentIndex(settings.value("export/precision_las", 2).toInt());
  f.normal_radius_spin_box->setValue(settings.value("export/normal_radius_octo", 1.0).toDouble());
  f.leaf_size_spin_box->setValue(settings.value("export/leaf_size_octo", 0.1).toDouble());

  // The combo boxes are connected through activated, which Qt emits for a user's choice but not
  // for setCurrentIndex. The restored choices must therefore be applied by hand here.
  updateExportFileFormat();
  updatePCDOutputType();
  updateExportLooks(dayLight());
  ui->stackedWidget->addWidget(exportPage);
  connect(f.calibration_file_button, &QToolButton::clicked, this, &data_recorder_frame::getCalibrationFile);
  connect(f.vrec_file_button, &QToolButton::clicked, this, &data_recorder_frame::getVrecFile);
  connect(f.export_output_directory_button, &QToolButton::clicked, this, &data_recorder_frame::getExportDirectory);
  connect(f.export_button, &QPushButton::clicked, this, &data_recorder_frame::toggleExport);
  connect(f.file_format_combo_box, qOverload<int>(&QComboBox::activated), this,
          &data_recorder_frame::updateExportFileFormat);
  connect(f.pcd_output_combo_box, qOverload<int>(&QComboBox::activated), this,
          &data_recorder_frame::updatePCDOutputType);
  // The timer is connected once here and started anew by each export; checkIfExportFinished stops
  // it.
  connect(&exportTimer, &QTimer::timeout, this, &data_recorder_frame::checkIfExportFinished);
  connect(f.back_export_button, &QPushButton::clicked, this, &data_recorder_frame::backExport);
  connect(f.close_progress_bar, &QPushButton::clicked, this, &data_recorder_frame::closeProgressBar);
}

// Enables the options that belong to the chosen format by a row of five switches. LAS, for
// example, turns on compression and precision and turns the other three off. A format not listed
// leaves the form as it is.
void data_recorder_frame::updateExportFileFormat() {
  Ui_ExportDialog_frame& f = exportPage->form();
  const QString format = f.file_format_combo_box->currentText();
  // Compress pair, precision pair, normal radius pair, leaf size pair, PCD output type pair.
  bool on[5];
  if (format == "LAS") {
    const bool v[5] = {true, true, false, false, false};
    std::copy(v, v + 5, on);
  } else if (format == "OCTO") {
    // The octree files keep occupancy only: no normals are estimated, so their radius is not asked for.
    const bool v[5] = {false, false, false, true, false};
    std::copy(v, v + 5, on);
  } else if (format == "OFF") {
    const bool v[5] = {false, false, false, false, false};
    std::copy(v, v + 5, on);
  } else if (format == "PCD") {
    const bool v[5] = {false, false, false, false, true};
    std::copy(v, v + 5, on);
  } else {
    return;
  }
  f.compress_label->setEnabled(on[0]);
  f.compress_check_box->setEnabled(on[0]);
  f.precision_label->setEnabled(on[1]);
  f.precision_combo_box->setEnabled(on[1]);
  f.normal_radius_label->setEnabled(on[2]);
  f.normal_radius_spin_box->setEnabled(on[2]);
  f.leaf_size_label->setEnabled(on[3]);
  f.leaf_size_spin_box->setEnabled(on[3]);
  // exportPointClouds tests the output type whatever the format. Were "Combined Sensors" left
  // chosen after a switch from PCD to LAS, the LAS export would demand a directory.
  if (!on[4]) f.pcd_output_combo_box->setCurrentIndex(0);
  f.pcd_output_label->setEnabled(on[4]);
  f.pcd_output_label->setText(format + tr(" Output Type:"));
  f.pcd_output_combo_box->setEnabled(on[4]);
  // Setting the index in code does not emit activated, so the calibration fields are brought into
  // line here.
  updatePCDOutputType();
  // The radius and leaf size pairs vanish when they do not apply; the other options stay visible
  // but disabled.
  for (QWidget* w : {static_cast<QWidget*>(f.normal_radius_label), static_cast<QWidget*>(f.normal_radius_spin_box)})
    w->setVisible(on[2]);
  for (QWidget* w : {static_cast<QWidget*>(f.leaf_size_label), static_cast<QWidget*>(f.leaf_size_spin_box)})
    w->setVisible(on[3]);
}

// The calibration file belongs to combined sensors alone. Its path is cleared for any other type,
// because exportPointClouds passes the field's text to the converter without looking at the type.
void data_recorder_frame::updatePCDOutputType() {
  Ui_ExportDialog_frame& f = exportPage->form();
  // The type is known by its text here and in getVrecFile but by its index in exportPointClouds,
  // so the entry's wording and position must change together.
  const bool combined = f.pcd_output_combo_box->currentText() == "Combined Sensors";
  f.calibration_file_path_label->setEnabled(combined);
  f.calibration_file_line_edit->setEnabled(combined);
  f.calibration_file_button->setEnabled(combined);
  if (!combined) f.calibration_file_line_edit->clear();
}

void data_recorder_frame::getCalibrationFile() {
  Ui_ExportDialog_frame& f = exportPage->form();
  const QString file =
      QFileDialog::getOpenFileName(QApplication::activeWindow(), tr("Select Calibration File"),
                                   f.export_output_directory_line_edit->text(), tr("XML files (*.xml)"));
  // A cancelled dialog returns an empty string, and the earlier path is kept.
  if (!file.isEmpty()) f.calibration_file_line_edit->setText(file);
}

// Asks for a folder when sensors are combined and for a single file otherwise, the same
// distinction exportPointClouds checks before it starts. Both dialogs open in the output folder.
void data_recorder_frame::getVrecFile() {
  Ui_ExportDialog_frame& f = exportPage->form();
  const QString start = f.export_output_directory_line_edit->text();
  const QString path =
      f.pcd_output_combo_box->currentText() == "Combined Sensors"
          ? QFileDialog::getExistingDirectory(QApplication::activeWindow(), tr("Select Vrec Directory"), start,
                                              QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks)
          : QFileDialog::getOpenFileName(QApplication::activeWindow(), tr("Select Vrec File"), start);
  if (!path.isEmpty()) f.vrec_file_line_edit->setText(path);
}

void data_recorder_frame::getExportDirectory() {
  Ui_ExportDialog_frame& f = exportPage->form();
  const QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(), tr("Select Export Directory"),
                                                        f.export_output_directory_line_edit->text(),
                                                        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (!dir.isEmpty()) f.export_output_directory_line_edit->setText(dir);
}

// The exporting flag stays set after a stop until the poll sees that the converter has ended, so a
// click in between asks for a stop again and starts no second export.
void data_recorder_frame::toggleExport() {
  if (exporting)
    stopExport();
  else
    exportPointClouds();
}

// How many entries of the output directory an export with this prefix and extension may overwrite.
static int overwriteCount(const QString& directory, const QString& prefix, const QString& extension) {
  // Prefix "cloud" and extension "las" give "cloud*.las", which also matches "cloud_old.las"; the
  // count is thus an upper estimate. portablePrefix has already refused prefixes with wildcard
  // characters.
  const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(prefix + "*." + extension));
  int count = 0;
  // Hidden entries, system entries and folders are listed too, as the count goes by name alone.
  for (const QFileInfo& entry : QDir(directory).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                                                  QDir::Hidden,
                                                              QDir::Name)) {
    // An unreadable entry is reported on the console and left out of the count, even if its name
    // matches.
    if (!entry.isReadable()) {
      std::cout << "Warning: Export directory contains files or directories not readable by user.\n";
      continue;
    }
    if (pattern.match(entry.fileName()).hasMatch()) ++count;
  }
  return count;
}

// Runs the checks from the cheapest on, asks about overwriting, then locks the form and starts the
// converter. Each early return before the lock leaves the form usable; a failure after it goes
// through exportFailedToStart. The exporting flag is set last, so it is true only once a
// conversion has started.
void data_recorder_frame::exportPointClouds() {
  Ui_ExportDialog_frame& f = exportPage->form();
  const QString outputDir = f.export_output_directory_line_edit->text();
  const QString recording = f.vrec_file_line_edit->text();
  const QString prefix = f.prefix_line_edit->text();
  const QString format = f.file_format_combo_box->currentText();
  const QString calibration = f.calibration_file_line_edit->text();

  if (!portablePrefix(prefix)) {
    showErrorDialog(tr("Filename prefix must start with a character or a number, have upto 100 characters and "
                       "contain only A-Z, a-z, 0-9, period, hyphen, and underscore."));
    return;
  }
  const QFileInfo input(recording);
  // Index 0 is a single sensor, read from one file; index 1 is combined sensors, read from a
  // folder.
  if (f.pcd_output_combo_box->currentIndex() == 0 && !input.isFile()) {
    showErrorDialog(tr("Vrec should be a file for Single Sensor option."));
    return;
  }
  if (f.pcd_output_combo_box->currentIndex() == 1 && !input.isDir()) {
    showErrorDialog(tr("Vrec should be a directory for Combined Sensor option."));
    return;
  }
  try {
    // Assigning the new converter directly would construct it while the old one still existed. If
    // the constructor throws, the pointer stays null, which is why stopExport and
    // checkIfExportFinished test it.
    converter.reset();  // the previous export's converter goes first
    converter = std::make_unique<solvane::VrecConverter>(calibration.toStdString(), recording.toStdString(),
                                                         prefix.toStdString(), outputDir.toStdString());
  } catch (const std::exception& e) {
    showErrorDialog(QString::fromUtf8(e.what()));
    return;
  }
  exportStopped = false;
  try {
    converter->validatePaths();
  } catch (const std::runtime_error& e) {
    showErrorDialog(QString::fromUtf8(e.what()));
    return;
  }
  try {
    // A trial opening of the files the converter has found, so that an unreadable recording is
    // refused before the form is locked. The reader is local and is gone before the conversion
    // starts.
    solvane::data_recorder::LogFileReader reader(converter->getVrecFiles(), 1);
    reader.setIndexSaving(false);  // a check never writes beside the user's recording
    reader.init(true);
  } catch (const std::exception&) {
    showErrorDialog(tr("Invalid vrec file."));
    return;
  }
  if (QFileInfo::exists(outputDir)) {
    // The extension must be that of the files to be written: compressed LAS gives "laz", any other
    // choice its name in lower case, as "OCTO" gives "octo".
    const QString extension = format == "LAS" && f.compress_check_box->isChecked() ? "laz" : format.toLower();
    const int n = overwriteCount(outputDir, prefix, extension);
    if (n > 0) {
      QMessageBox box(this);
      box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
      box.setWindowTitle(tr("Warning"));
      box.setText(tr("Exporting will potentially overwrite ") + QString::number(n) +
                  tr(" file(s). You can change the prefix or output file directory to avoid overwriting. Would you "
                     "like to continue?"));
      box.setIconPixmap(QPixmap(":/images/warning.png"));
      QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::YesRole);
      QPushButton* no = box.addButton(tr("No"), QMessageBox::NoRole);
      no->setStyleSheet(
          "background-color: #02202d; border-style: solid; border-width: 1px; border-color: #4ed0c0; color: #4ed0c0;");
      box.setEscapeButton(no);
      box.exec();
      // Anything but a click on Yes counts as a refusal, the Escape key included. The focus then
      // goes to the prefix, the quickest way to avoid the clash.
      if (box.clickedButton() != yes) {
        f.prefix_line_edit->setFocus();
        return;
      }
    }
  }

  // The form stays locked until exportFailedToStart or checkIfExportFinished enables it again.
  f.export_frame->setEnabled(false);
  f.export_label->setStyleSheet(dayLight() ? kDayLabel : kDarkLabel);
  f.progress_bar->setStyleSheet(dayLight() ? kDayBar : kDarkBar);
  f.progress_bar->show();
  f.close_progress_bar->hide();
  try {
    if (format == "LAS") {
      // The decimal the user chose (0.001), not its nearest float widened.
      const double scale = f.precision_combo_box->currentData().toDouble();
      converter->generateLasFiles(scale, f.compress_check_box->isChecked());
    } else if (format == "OCTO") {
      converter->generateOctoFiles(f.normal_radius_spin_box->value(), f.leaf_size_spin_box->value());
    } else if (format == "OFF") {
      converter->generateOffFiles();
    } else if (format == "PCD") {
      converter->generatePcdFiles();
    }
  } catch (const std::exception& e) {
    // The text of a runtime_error is shown to the user; other exceptions get a general message.
    showErrorDialog(dynamic_cast<const std::runtime_error*>(&e) ? QString::fromUtf8(e.what())
                                                                 : tr("Unknown Error Occurred"));
    exportFailedToStart();
    return;
  } catch (...) {
    showErrorDialog(tr("Unknown Error Occurred"));
    exportFailedToStart();
    return;
  }
  // Kept for the closing message, which has to name what was written: a compressed LAS export
  // reports LAZ files.
  exportedFormat = format == "LAS" && f.compress_check_box->isChecked() ? QString("LAZ") : format;
  // A previous success left the label in rich text mode, so the mode is set back before plain text
  // is shown.
  f.export_label->setTextFormat(Qt::AutoText);
  f.export_label->setText(tr("Exporting point clouds in vrec file to ") + format + tr(" files..."));
  f.export_label->show();
  f.progress_bar->setValue(0);
  exportProgress = 0;
  f.export_button->setStyleSheet(dayLight() ? "QPushButton { background-color: #02202d; color: rgba(255, 255, 255, 60%);}"
                                            : "QPushButton { background-color: #02202d; color: #4ed0c0;}");
  f.export_button->setText(tr("STOP"));
  f.export_button->setToolTip(tr("Stop Exporting"));
  // The generate call has returned while the conversion may still be running, so its progress and
  // its end are learnt by polling.
  exportTimer.start(kExportPollMs);
  exporting = true;
}

// Undoes the form changes made just before the start. The timer is not running yet, so
// checkIfExportFinished will not do this work; the exportStopped flag set here is cleared by the
// next attempt.
void data_recorder_frame::exportFailedToStart() {
  Ui_ExportDialog_frame& f = exportPage->form();
  f.export_frame->setEnabled(true);
  f.close_progress_bar->hide();
  f.progress_bar->hide();
  exportStopped = true;
}

// Called on each timer tick. While the converter runs it only updates the percentage; the first
// tick after its end stops the timer, unlocks the form and shows one of three results. A stop by
// the user is tested first, then a failure, then success.
void data_recorder_frame::checkIfExportFinished() {
  Ui_ExportDialog_frame& f = exportPage->form();
  if (converter && converter->isRunning()) {
    // Forward only: the bar never goes back while an export runs. A full bar means a finished export: the
    // last frames are still being written (and may fail) when every byte has been read.
    exportProgress = std::max(exportProgress, std::min<std::uint64_t>(converter->getProgress(), 99));
    f.export_label->setText(tr("Exporting Point Cloud Data") + " " + QString::number(exportProgress) +
                            tr("% Complete"));
    f.progress_bar->setValue(static_cast<int>(exportProgress));
    return;
  }
  // With the timer stopped the result is shown once, and with the flag cleared the next click on
  // the button starts a new export.
  exporting = false;
  exportTimer.stop();
  f.export_frame->setEnabled(true);
  // An empty failure text means that the converter reported no error.
  QString message = converter ? QString::fromStdString(converter->failure()) : QString();
  bool failed = !message.isEmpty();
  if (!failed && converter && converter->frameCount() == 0) {
    // A replay that ends without one complete frame has written nothing.
    failed = true;
    message = tr("No point cloud was written: the recording gave no complete frame.");
  }
  // Losses do not make the export fail: they are collected here and added to the failure or
  // success message. After a stop they are not shown.
  QStringList lost;
  if (converter) {
    const QString records = damagedRecordsText(converter->damagedRecords());
    // This text already ends with a full stop, whereas the lines from the two lists below get
    // theirs appended.
    if (!records.isEmpty()) lost << records;
    for (const auto& line : converter->lostRests()) lost << QString::fromStdString(line) + ".";
    for (const auto& line : converter->leftOutFiles()) lost << QString::fromStdString(line) + ".";
  }
  const QString damaged = lost.join(' ');
  // Tested before failed, so an export stopped before its first complete frame reads as aborted
  // and not as an error. It shows the last percentage polled.
  if (exportStopped) {
    f.export_label->clear();
    f.export_label->setText("<font color=\"#6e93a3\">" + tr("Export aborted at") + "</font> <font color=\"#4ed0c0\">" +
                            " " + QString::number(exportProgress) + "</font><font color=\"#4ed0c0\">%</font>");
    f.progress_bar->setValue(static_cast<int>(exportProgress));
  } else if (failed) {
    f.export_label->setText(tr("Export error! ") + message + (damaged.isEmpty() ? QString() : " " + damaged));
    if (dayLight()) {
      f.export_label->setStyleSheet(kDayFailedLabel);
      f.progress_bar->setStyleSheet(kDayFailedBar);
    } else {
      f.progress_bar->setStyleSheet("QProgressBar::chunk{ background-color: #b70b3f; }");
      f.export_label->setStyleSheet(
          "QLabel { background-color:none; color: #ff204e; font-size: 14px; font-weight:bold;}");
    }
    f.close_progress_bar->show();
  } else {
    f.progress_bar->setValue(100);
    f.close_progress_bar->show();
    // The folder on a line of its own that never wraps: a path broken at a hyphen or a slash reads as two.
    const QString head = (damaged.isEmpty() ? tr("Export completed successfully!") + " "
                                            : tr("Export completed with damaged input: ")) +
                         tr("%1 %2 file(s) written to").arg(converter->frameCount()).arg(exportedFormat);
    // Folder and file names may contain characters such as & or <, which would be taken for markup
    // if they were not escaped.
    QString html = "<p style=\"margin:0\">" + head.toHtmlEscaped() + "</p><p style=\"margin:0; white-space:pre\">" +
                   QString::fromStdString(converter->outputDirectory()).toHtmlEscaped() + ".</p>";
    if (!damaged.isEmpty()) html += "<p style=\"margin:0\">" + damaged.toHtmlEscaped() + "</p>";
    f.export_label->setTextFormat(Qt::RichText);
    f.export_label->setText(html);
  }
  f.export_button->setStyleSheet(kIdleButton);
  f.export_button->setText(tr("START"));
  f.export_button->setToolTip(tr("Export Vrec file"));
  // Reset only now, because the aborted message above still needed the percentage reached.
  exportProgress = 0;
  f.export_button->setEnabled(true);
  // Cleared after the result has been chosen; cleared earlier, a stopped export would be shown as
  // failed or completed.
  exportStopped = false;
}

// Asks the converter to stop and notes that the user wanted it. The button, the form and the
// message are left to checkIfExportFinished, which handles them once the converter no longer runs.
void data_recorder_frame::stopExport() {
  if (!converter) return;
  exportPage->form().close_progress_bar->show();
  converter->stop();
  exportStopped = true;
}

// Dismisses the result and puts back the normal styles, so that the red of a failed export does
// not carry over to the next use of the label and bar.
void data_recorder_frame::closeProgressBar() {
  Ui_ExportDialog_frame& f = exportPage->form();
  f.export_label->setStyleSheet(dayLight() ? kDayLabel : kDarkLabel);
  f.progress_bar->setStyleSheet(dayLight() ? kDayBar : kDarkBar);
  f.export_label->clear();
  f.export_label->hide();
  f.progress_bar->setValue(0);
  f.progress_bar->hide();
  f.close_progress_bar->hide();
}

// Only changes the page: a running export goes on and the timer keeps polling it.
void data_recorder_frame::backExport() { ui->stackedWidget->setCurrentWidget(ui->stackedWidgetRecorderPage); }

// Writes the form's entries under the keys that initExportPage reads. If the page was never opened
// there is no form to read, and the stored values stay untouched. The recording, the calibration
// file and the output type are not stored.
void data_recorder_frame::saveExportDefaults(QSettings& settings) {
  if (!exportPage) return;
  Ui_ExportDialog_frame& f = exportPage->form();
  // Inside this group "prefix" becomes "export/prefix", the full key used when reading.
  settings.beginGroup("export");
  settings.setValue("export_directory", f.export_output_directory_line_edit->text());
  settings.setValue("prefix", f.prefix_line_edit->text());
  settings.setValue("file_format", f.file_format_combo_box->currentIndex());
  settings.setValue("compress_las", f.compress_check_box->isChecked());
  settings.setValue("precision_las", f.precision_combo_box->currentIndex());
  settings.setValue("normal_radius_octo", f.normal_radius_spin_box->value());
  settings.setValue("leaf_size_octo", f.leaf_size_spin_box->value());
  settings.endGroup();
}

// Does nothing before the page exists; initExportPage calls it once the form is filled.
void data_recorder_frame::updateExportLooks(bool dayLightModeOn) {
  if (!exportPage) return;
  Ui_ExportDialog_frame& f = exportPage->form();
  const bool day = dayLight();
  f.export_label->setStyleSheet(day ? kDayLabel : kDarkLabel);
  f.progress_bar->setStyleSheet(day ? kDayBar : kDarkBar);
  f.close_progress_bar->setIcon(QIcon(day ? ":/images/day_light_mode_on/x.svg" : ":/images/x.svg"));
  // The button's style also tells START from STOP, so a change of mode must not give a running
  // export the idle look.
  if (!exporting)
    f.export_button->setStyleSheet(kIdleButton);
  else
    f.export_button->setStyleSheet(dayLightModeOn ? "QPushButton { background-color: #02202d; color: #ffffff;}"
                                                  : "QPushButton { background-color: #02202d; color: rgba(255, 255, 255, 60%);}");
}
