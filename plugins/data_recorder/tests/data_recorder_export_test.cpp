// The recording plug-in's export page with the real converter: recordings of the fake sensor exported from
// the page in each format, refused inputs, a failing export, the overwrite question, STOP, and the page's
// defaults.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPluginLoader>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/app_test_util.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/scanora_plugin_base.h"
#include "data_recorder/index_file.h"
#include "data_recorder/raw_data_recorder.h"
#include "vrec_converter/tests/fixtures.h"
#include "tools/test_python.h"

using app_test::waitUntil;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

ScanoraPluginInterface* plugin() {
  static QPluginLoader loader(qEnvironmentVariable("SCANORA_BINARY_DIR") +
                              "/plugins/libsolvane_scanora_plugin_1_data_recorder.so");
  return qobject_cast<ScanoraPluginBase*>(loader.instance());
}

QWidget* page() { return plugin()->getWindow()->findChild<QWidget*>("data_recorder_frame"); }
template <class W = QWidget>
W* widget(const char* name) {
  return page() ? page()->findChild<W*>(name) : nullptr;
}
// The result line as it reads (a completion's rich text as plain text: one line per paragraph).
QString labelText() {
  auto* label = widget<QLabel>("export_label");
  if (label->textFormat() != Qt::RichText) return label->text();
  QTextDocument doc;
  doc.setHtml(label->text());
  return doc.toPlainText();
}

// Answers every modal box with its first button (or its escape button when `escape`) and keeps the texts.
struct Dialogs {
  QStringList texts;
  QTimer timer;
  explicit Dialogs(bool escape = true) {
    QObject::connect(&timer, &QTimer::timeout, [this, escape] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        if (escape && box->escapeButton())
          box->escapeButton()->click();
        else
          box->done(0);
      }
    });
    timer.start(50);
  }
};

// Recordings of the fake sensor, made once: one sensor's series, and a folder of two with settings.xml.
struct Fixtures {
  std::string single, folder;
  Fixtures() {
    const std::string root = conv_test::tempDir();
    single = conv_test::firstPart(
        conv_test::recordFake(root, {{"front", conv_test::fakeOptions()}}, 15), "front");
    folder = conv_test::recordFake(root, {{"front", conv_test::fakeOptions()}, {"rear", conv_test::fakeOptions()}}, 15);
    std::ofstream(folder + "/settings.xml")
        << "<?xml version=\"1.0\"?>\n<Settings><Transforms>"
           "<Transform><fromFrameName>front</fromFrameName><toFrameName>world</toFrameName><Position><x>0</x><y>0</y>"
           "<z>0</z></Position><Quaternion><x>0</x><y>0</y><z>0</z><w>1</w></Quaternion></Transform>"
           "<Transform><fromFrameName>rear</fromFrameName><toFrameName>world</toFrameName><Position><x>5</x><y>0</y>"
           "<z>0</z></Position><Quaternion><x>0</x><y>0</y><z>0</z><w>1</w></Quaternion></Transform>"
           "</Transforms></Settings>\n";
  }
};
const Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void choose(const char* combo, int index) {
  auto* c = widget<QComboBox>(combo);
  c->setCurrentIndex(index);
  emit c->activated(index);
}

void fill(const std::string& input, const QString& output, const QString& prefix = "cloud") {
  widget<QLineEdit>("vrec_file_line_edit")->setText(QString::fromStdString(input));
  widget<QLineEdit>("export_output_directory_line_edit")->setText(output);
  widget<QLineEdit>("prefix_line_edit")->setText(prefix);
}

QStringList filesIn(const QString& dir, const QString& pattern) { return QDir(dir).entryList({pattern}, QDir::Files); }

class ExportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plugin(), nullptr);
    fixtures();
    plugin()->init();
    ASSERT_NE(page(), nullptr);
    widget<QPushButton>("export_display_btn")->click();
    ASSERT_NE(widget<QDialog>("ExportDialog_frame"), nullptr);
    EXPECT_EQ(widget<QStackedWidget>("stackedWidget")->currentWidget(), widget<QDialog>("ExportDialog_frame"));
  }
  void TearDown() override {
    if (plugin() && page()) plugin()->destroy();
  }
};

}  // namespace

// Each format from the page: the success message, the files, and a progress bar that only moves forward.
TEST_F(ExportPage, EachFormatEndsInSuccessWithItsFilesAndTheBarOnlyMovesForward) {
  const struct {
    const char* what;
    int format;
    bool compress;
    int pcdOutput;
    bool folder;
    const char* pattern;
  } cases[] = {
      {"PCD", 0, false, 0, false, "cloud*.pcd"}, {"LAS", 1, false, 0, false, "cloud*.las"},
      {"LAZ", 1, true, 0, false, "cloud*.laz"},  {"OFF", 2, false, 0, false, "cloud*.off"},
      {"OCTO", 3, false, 0, false, "cloud*.octo"}, {"PCD combined", 0, false, 1, true, "cloud*.pcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir out;
    choose("file_format_combo_box", c.format);
    choose("pcd_output_combo_box", c.pcdOutput);
    widget<QCheckBox>("compress_check_box")->setChecked(c.compress);
    widget<QComboBox>("precision_combo_box")->setCurrentIndex(2);  // millimeter
    fill(c.folder ? fixtures().folder : fixtures().single, out.path());
    std::vector<int> values;
    auto* bar = widget<QProgressBar>("progress_bar");
    const auto watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    Dialogs dialogs;
    widget<QPushButton>("export_button")->click();
    EXPECT_EQ(widget<QPushButton>("export_button")->text(), "STOP");
    EXPECT_FALSE(widget<QWidget>("export_frame")->isEnabled());
    ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
    QObject::disconnect(watch);
    EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.join("|").toStdString();
    const QStringList written = filesIn(out.path(), c.pattern);
    // How many files of which format, and where.
    const QString format = c.compress ? "LAZ" : widget<QComboBox>("file_format_combo_box")->currentText();
    EXPECT_EQ(labelText(), QString("Export completed successfully! %1 %2 file(s) written to\n%3.")
                               .arg(written.size())
                               .arg(format, out.path()));
    EXPECT_EQ(widget<QLabel>("pcd_output_label")->text(),
              widget<QComboBox>("file_format_combo_box")->currentText() + " Output Type:");
    if (c.format == 1 && !written.isEmpty()) {
      // The scale written is the decimal chosen (millimetre), not the float nearest to it.
      QFile las(out.path() + "/" + written.first());
      ASSERT_TRUE(las.open(QIODevice::ReadOnly));
      const QByteArray header = las.read(227);
      double scale[3];
      std::memcpy(scale, header.constData() + 131, sizeof scale);
      for (double v : scale) EXPECT_EQ(v, 0.001);
    }
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(widget<QWidget>("export_frame")->isEnabled());
    EXPECT_FALSE(filesIn(out.path(), c.pattern).isEmpty()) << QDir(out.path()).entryList().join(",").toStdString();
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
    page()->grab().save(QString("%1/tests/export_%2.png")
                            .arg(qEnvironmentVariable("SCANORA_BINARY_DIR"), QString(c.what).replace(' ', '_')));
    widget<QPushButton>("close_progress_bar")->click();
    EXPECT_TRUE(widget<QWidget>("progress_bar")->isHidden());
  }
}

// A finished export in either theme: its bar is drawn in the theme's accent, never near-black, and the x that
// closes it stands out from the page around it; the completion line names the output folder whole.
TEST_F(ExportPage, TheFinishedBarAndItsCloseButtonShowInBothThemes) {
  auto* daylight = GlobalSettingsDialog::getGlobalSettingsDialog()->findChild<QAbstractButton*>("daylight_switch");
  ASSERT_NE(daylight, nullptr);
  QWidget* window = plugin()->getWindow();
  window->resize(1100, 800);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  for (const bool day : {false, true}) {
    SCOPED_TRACE(day ? "day" : "dark");
    if (daylight->isChecked() != day) daylight->click();
    QTemporaryDir out;
    choose("file_format_combo_box", 2);  // OFF
    choose("pcd_output_combo_box", 0);
    fill(fixtures().single, out.path());
    Dialogs dialogs;
    widget<QPushButton>("export_button")->click();
    ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
    ASSERT_TRUE(labelText().startsWith("Export completed successfully!")) << labelText().toStdString();
    // The folder's line is laid out whole, on one line, in a label that takes the row beside the x.
    auto* label = widget<QLabel>("export_label");
    EXPECT_TRUE(labelText().endsWith("\n" + out.path() + ".")) << labelText().toStdString();
    EXPECT_GT(label->width(), page()->width() / 2);
    {
      QTextDocument doc;
      doc.setDefaultFont(label->font());
      doc.setDocumentMargin(0);
      doc.setHtml(label->text());
      doc.setTextWidth(label->contentsRect().width());
      ASSERT_EQ(doc.blockCount(), 2);
      ASSERT_GT(doc.size().height(), 0);  // laid out
      EXPECT_EQ(doc.lastBlock().layout()->lineCount(), 1);
      EXPECT_LE(doc.idealWidth(), label->contentsRect().width());
    }
    QApplication::processEvents();
    const QImage shot = page()->grab().toImage();
    shot.save(QString("%1/tests/export_finished_%2.png").arg(qEnvironmentVariable("SCANORA_BINARY_DIR"), day ? "day" : "dark"));
    auto* bar = widget<QProgressBar>("progress_bar");
    ASSERT_EQ(bar->value(), 100);
    const QColor chunk = shot.pixelColor(bar->mapTo(page(), QPoint(bar->width() / 2, bar->height() / 2)));
    EXPECT_GT(std::max({chunk.red(), chunk.green(), chunk.blue()}), 90) << chunk.name().toStdString();
    EXPECT_EQ(chunk.name(), day ? "#0e7d71" : "#4ed0c0");
    // The x: pixels of its button that differ clearly from the page at the button's corner.
    auto* close = widget<QPushButton>("close_progress_bar");
    ASSERT_TRUE(close->isVisible());
    const QRect r(close->mapTo(page(), QPoint(0, 0)), close->size());
    const QColor around = shot.pixelColor(r.topLeft());
    int marked = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        const int contrast = std::abs(c.lightness() - around.lightness());
        if (contrast > 100) ++marked;
      }
    EXPECT_GT(marked, 10) << "the x is barely seen against " << around.name().toStdString();
    close->click();
  }
  if (daylight->isChecked()) daylight->click();
  window->hide();
}

// A failing export shows its failure, not success; refused inputs say why and start nothing.
TEST_F(ExportPage, FailuresAreShownAndRefusedInputsStartNothing) {
  QTemporaryDir out;
  const QString file = out.path() + "/not-a-directory";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  choose("file_format_combo_box", 0);
  choose("pcd_output_combo_box", 0);
  fill(fixtures().single, file);
  Dialogs dialogs;
  widget<QPushButton>("export_button")->click();
  ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
  // The output folder and the reason, not the recording read.
  EXPECT_EQ(labelText(), "Export error! Failed to write PCD point cloud to disk in " + file + ": Not a directory");
  EXPECT_NE(widget<QProgressBar>("progress_bar")->value(), 100);

  QFile junk(out.path() + "/junk.v00");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a recording");
  junk.close();
  const struct {
    std::string input;
    int pcdOutput;
    QString prefix;
    const char* message;
  } refused[] = {
      {fixtures().single, 0, "scan.", "Filename prefix must start with a character or a number, have upto 100 characters "
                                      "and contain only A-Z, a-z, 0-9, period, hyphen, and underscore."},
      {fixtures().single, 0, "-scan", "Filename prefix must start with a character or a number, have upto 100 "
                                      "characters and contain only A-Z, a-z, 0-9, period, hyphen, and underscore."},
      {fixtures().single, 0, QString(101, 'a'), "Filename prefix must start with a character or a number, have upto "
                                                "100 characters and contain only A-Z, a-z, 0-9, period, hyphen, and "
                                                "underscore."},
      {fixtures().folder, 0, "cloud", "Vrec should be a file for Single Sensor option."},
      {fixtures().single, 1, "cloud", "Vrec should be a directory for Combined Sensor option."},
      {(out.path() + "/junk.v00").toStdString(), 0, "cloud", "Invalid vrec file."},
  };
  for (const auto& r : refused) {
    dialogs.texts.clear();
    choose("pcd_output_combo_box", r.pcdOutput);
    fill(r.input, out.path(), r.prefix);
    widget<QPushButton>("export_button")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.texts.isEmpty(); }, 5000)) << r.message;
    EXPECT_EQ(dialogs.texts[0], r.message);
    EXPECT_EQ(widget<QPushButton>("export_button")->text(), "START");
  }
  // Accepted prefixes: ".", "..", "_scan" and 100 characters go on to the converter's own checks.
  choose("pcd_output_combo_box", 1);
  for (const QString& prefix : {QString("."), QString(".."), QString("_scan"), QString(100, 'a')}) {
    dialogs.texts.clear();
    fill(fixtures().folder, out.path() + "/missing", prefix);
    widget<QPushButton>("export_button")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.texts.isEmpty(); }, 5000));
    EXPECT_EQ(dialogs.texts[0], "Output directory does not exist.") << prefix.toStdString();
  }
}

// A recording that gives no complete frame (packets no decoder reads, like a driver sensor recorded without
// its driver) writes nothing, and the page says so instead of reporting success.
TEST_F(ExportPage, AnExportThatWritesNoFrameIsAFailure) {
  QTemporaryDir recordings, out;
  std::string dir;
  {
    solvane::data_recorder::RawDataRecorder recorder(solvane::data_recorder::NO_COMPRESSION, 0,
                                                     recordings.path().toStdString(), true,
                                                     solvane::data_recorder::RawDataRecorder::CONTINUE_ON_START);
    recorder.setSensorType("vista", solvane::data_recorder::SENSOR_TYPE_OTHER);
    const std::vector<char> packet(1206, 0);
    for (std::uint64_t i = 0; i < 200; ++i)
      ASSERT_TRUE(recorder.log("vista", packet, std::chrono::microseconds(1'700'000'000'000'000ull + i * 1000)));
    dir = recorder.getLogSessionPath();
  }
  choose("file_format_combo_box", 0);
  choose("pcd_output_combo_box", 0);
  fill(conv_test::firstPart(dir, "vista"), out.path());
  Dialogs dialogs;
  // A full bar means a finished export: not while the last frames are still written, not after a failure.
  int fullest = 0;
  QObject::connect(widget<QProgressBar>("progress_bar"), &QProgressBar::valueChanged,
                   [&](int value) { fullest = std::max(fullest, value); });
  widget<QPushButton>("export_button")->click();
  ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(labelText(), "Export error! No point cloud was written: the recording gave no complete frame.");
  EXPECT_LT(fullest, 100);
}

// An export of a part with a damaged record writes what it can and says what was left out: a damaged last
// record by its file, the rest of a part that cannot be read past a damaged length (no index to go on with)
// by its file and the byte it begins at.
TEST_F(ExportPage, DamagedInputIsReportedWithTheFilesWritten) {
  for (const bool lengthLost : {false, true}) {
    SCOPED_TRACE(lengthLost ? "a damaged length, no index" : "a damaged last record");
    QTemporaryDir out;
    const std::string part = conv_test::firstPart(
        conv_test::recordFake(conv_test::tempDir(), {{"front", conv_test::fakeOptions()}}, 4), "front");
    QString lost;
    if (lengthLost) {
      const std::string index = solvane::data_recorder::IndexFileWriter::vrecPathToIndexPath(part);
      solvane::data_recorder::TimestampOffsetMap entries;
      ASSERT_TRUE(solvane::data_recorder::IndexFileReader().readIndices(index, entries, 0));
      const std::uint64_t at = std::next(entries.begin(), static_cast<long>(entries.size() / 2))->second.offset;
      std::remove(index.c_str());
      std::fstream file(part, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(at));
      file.write("\xff\xff\xff\xff\x0f", 5);  // a length far beyond the part's end
      lost = QString("%1: the rest of the part from byte %2 on cannot be read and is left out.")
                 .arg(QString::fromStdString(part))
                 .arg(at);
    } else {
      std::ofstream(part, std::ios::binary | std::ios::app) << std::string("\x05\x07\x07\x07\x07\x07", 6);
      lost = QString("1 damaged record(s) in %1 could not be read and were left out.").arg(QString::fromStdString(part));
    }
    choose("file_format_combo_box", 2);  // OFF
    choose("pcd_output_combo_box", 0);
    fill(part, out.path());
    Dialogs dialogs;
    widget<QPushButton>("export_button")->click();
    ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
    EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.join("|").toStdString();
    const int written = filesIn(out.path(), "cloud*.off").size();
    EXPECT_GT(written, 0);
    EXPECT_EQ(labelText(), QString("Export completed with damaged input: %1 OFF file(s) written to\n%2.\n%3")
                               .arg(written)
                               .arg(out.path(), lost));
    page()->grab().save(qEnvironmentVariable("SCANORA_BINARY_DIR") + "/tests/export_damaged_input" +
                        (lengthLost ? "_lost_rest" : "") + ".png");
  }
}

// Exporting reads the input and never writes beside it: a missing index stays missing, a cut one stays as it was.
TEST_F(ExportPage, TheInputsIndexIsLeftAsItWas) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "no index" : "an index cut short");
    QTemporaryDir out;
    const std::string part = conv_test::firstPart(
        conv_test::recordFake(conv_test::tempDir(), {{"front", conv_test::fakeOptions()}}, 4), "front");
    const QString index = QString::fromStdString(solvane::data_recorder::IndexFileWriter::vrecPathToIndexPath(part));
    QFile file(index);
    ASSERT_TRUE(removed ? file.remove() : file.resize(file.size() / 2));
    QByteArray before;
    if (!removed && file.open(QIODevice::ReadOnly)) before = file.readAll();
    file.close();
    choose("file_format_combo_box", 2);  // OFF
    choose("pcd_output_combo_box", 0);
    fill(part, out.path());
    Dialogs dialogs;
    widget<QPushButton>("export_button")->click();
    ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 60000));
    EXPECT_GT(filesIn(out.path(), "cloud*.off").size(), 0);
    EXPECT_EQ(QFile::exists(index), !removed);
    if (!removed) {
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), before);
    }
  }
}

// Files the export would overwrite: the question names their count; "No" starts nothing. STOP ends an
// export with the abort text.
TEST_F(ExportPage, OverwriteQuestionAndStop) {
  QTemporaryDir out;
  choose("file_format_combo_box", 0);
  choose("pcd_output_combo_box", 0);
  fill(fixtures().single, out.path());
  for (const char* name : {"cloudy.pcd", "cloud1.pcd", "cloud2.las", "other.pcd"}) {
    QFile f(out.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir(out.path()).mkdir("cloud_dir.pcd");
  Dialogs dialogs;  // answers "No"
  widget<QPushButton>("export_button")->click();
  ASSERT_TRUE(waitUntil([&] { return !dialogs.texts.isEmpty(); }, 5000));
  EXPECT_EQ(dialogs.texts[0], "Exporting will potentially overwrite 3 file(s). You can change the prefix or output "
                              "file directory to avoid overwriting. Would you like to continue?");
  EXPECT_EQ(widget<QPushButton>("export_button")->text(), "START");
  EXPECT_TRUE(widget<QWidget>("export_frame")->isEnabled());
  EXPECT_EQ(filesIn(out.path(), "*.pcd").size(), 3);

  // A longer recording, stopped while it runs.
  const std::string longer = conv_test::firstPart(
      conv_test::recordFake(conv_test::tempDir(), {{"front", conv_test::fakeOptions()}}, 150), "front");
  QTemporaryDir out2;
  fill(longer, out2.path());
  widget<QPushButton>("export_button")->click();
  ASSERT_EQ(widget<QPushButton>("export_button")->text(), "STOP");
  // Stopped once it has made progress, while it runs.
  ASSERT_TRUE(waitUntil([] { return widget<QProgressBar>("progress_bar")->value() > 0; }, 30000));
  ASSERT_EQ(widget<QPushButton>("export_button")->text(), "STOP");
  widget<QPushButton>("export_button")->click();
  ASSERT_TRUE(waitUntil([] { return widget<QPushButton>("export_button")->text() == "START"; }, 10000));
  EXPECT_TRUE(labelText().contains("Export aborted at")) << labelText().toStdString();
  EXPECT_LT(widget<QProgressBar>("progress_bar")->value(), 100);
}

// The export keys of the defaults file, read with Python's configparser; the page comes back with them.
TEST_F(ExportPage, DefaultsComeBack) {
  choose("file_format_combo_box", 3);
  widget<QLineEdit>("prefix_line_edit")->setText("scan_7");
  widget<QLineEdit>("export_output_directory_line_edit")->setText("/tmp/exports");
  widget<QDoubleSpinBox>("normal_radius_spin_box")->setValue(0.5);
  widget<QDoubleSpinBox>("leaf_size_spin_box")->setValue(0.25);
  widget<QComboBox>("precision_combo_box")->setCurrentIndex(1);
  widget<QCheckBox>("compress_check_box")->setChecked(true);
  plugin()->destroy();
  QProcess py;
  py.start(testPython(), {"-c",
                       "import sys, configparser\n"
                       "c = configparser.ConfigParser(interpolation=None)\n"
                       "c.read(sys.argv[1])\n"
                       "e = c['export']\n"
                       "print('|'.join(e[k] for k in ('export_directory', 'prefix', 'file_format', 'compress_las',"
                       " 'precision_las', 'normal_radius_octo', 'leaf_size_octo')))\n",
                       QDir::homePath() + "/.config/solvane.scanora.recorder.ini"});
  ASSERT_TRUE(py.waitForFinished(-1));
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()), "/tmp/exports|scan_7|3|true|1|0.5|0.25\n")
      << py.readAllStandardError().toStdString();
  plugin()->init();
  widget<QPushButton>("export_display_btn")->click();
  EXPECT_EQ(widget<QComboBox>("file_format_combo_box")->currentText(), "OCTO");
  EXPECT_EQ(widget<QLineEdit>("prefix_line_edit")->text(), "scan_7");
  EXPECT_EQ(widget<QLineEdit>("export_output_directory_line_edit")->text(), "/tmp/exports");
  EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("normal_radius_spin_box")->value(), 0.5);
  EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("leaf_size_spin_box")->value(), 0.25);
  EXPECT_EQ(widget<QComboBox>("precision_combo_box")->currentIndex(), 1);
  EXPECT_TRUE(widget<QCheckBox>("compress_check_box")->isChecked());
  EXPECT_TRUE(widget<QWidget>("leaf_size_spin_box")->isEnabled());
  EXPECT_FALSE(widget<QWidget>("leaf_size_spin_box")->isHidden());
  // The octree files hold no normals: their radius is neither asked for nor shown.
  EXPECT_TRUE(widget<QWidget>("normal_radius_spin_box")->isHidden());
  EXPECT_TRUE(widget<QWidget>("normal_radius_label")->isHidden());
  EXPECT_FALSE(widget<QWidget>("compress_check_box")->isEnabled());  // not for the octree format
  // BACK returns to the recorder page.
  widget<QPushButton>("back_export_button")->click();
  EXPECT_EQ(widget<QStackedWidget>("stackedWidget")->currentWidget(), widget<QWidget>("stackedWidgetRecorderPage"));
}

// The Compress switch applies to LAS only: for the other formats it is drawn disabled, whether it is on or
// off, in both themes; on and off still look different from each other.
TEST_F(ExportPage, CompressSwitchIsDrawnDisabledWhereItDoesNotApply) {
  auto* compress = widget<QCheckBox>("compress_check_box");
  ASSERT_NE(compress, nullptr);
  auto* settings = GlobalSettingsDialog::getGlobalSettingsDialog();
  for (const bool day : {false, true}) {
    SCOPED_TRACE(day ? "day" : "dark");
    emit settings->dayLightModeSwitched(day);
    choose("file_format_combo_box", 1);  // LAS
    ASSERT_TRUE(compress->isEnabled());
    for (const int format : {0, 2, 3}) {  // PCD, OFF, OCTO
      choose("file_format_combo_box", format);
      SCOPED_TRACE(widget<QComboBox>("file_format_combo_box")->currentText().toStdString());
      ASSERT_FALSE(compress->isEnabled());
      compress->setChecked(true);
      const QImage disabledOn = compress->grab().toImage();
      compress->setChecked(false);
      const QImage disabledOff = compress->grab().toImage();
      // The same switch in the same place, enabled for the comparison only.
      compress->setEnabled(true);
      compress->setChecked(true);
      const QImage enabledOn = compress->grab().toImage();
      compress->setEnabled(false);
      EXPECT_NE(disabledOn, enabledOn);
      EXPECT_NE(disabledOn, disabledOff);
    }
    compress->setChecked(true);
    page()->grab().save(QString("%1/tests/export_compress_disabled_%2.png")
                            .arg(qEnvironmentVariable("SCANORA_BINARY_DIR"), day ? "day" : "dark"));
  }
  emit settings->dayLightModeSwitched(false);
}
