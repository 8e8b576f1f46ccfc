// The compiled resource collection: style sheets, pictures named by code and sheets, catalogues, fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QFontDatabase>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSvgRenderer>
#include <QTranslator>
#include <QUrl>
#include <QXmlStreamReader>
#include <QMetaObject>
#include <QMap>
#include <QFrame>
#include <QSvgWidget>
#include <QTreeWidget>
#include <QToolBar>
#include <QTextEdit>
#include <QTableWidget>
#include <QTabWidget>
#include <QStatusBar>
#include <QStackedWidget>
#include <QSplitter>
#include <QSpinBox>
#include <QSlider>
#include <QScrollArea>
#include <QRadioButton>
#include <QProgressDialog>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QMenu>
#include <QMainWindow>
#include <QListWidget>
#include <QListView>
#include <QGroupBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>

#include "components/view/style_manager.h"
#include "tools/test_python.h"

namespace {

const char* const kDarkSheet = ":/qss/scanora.qss";
const char* const kDaySheet = ":/qss/scanora_day_light_mode_on.qss";
const QString kImages = QStringLiteral(":/images/");
const QString kDayImages = QStringLiteral(":/images/day_light_mode_on/");

QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QString sourceDir() { return qEnvironmentVariable("SCANORA_SOURCE_DIR"); }

// Created once the first test is through and kept to the end: its teardown at static destruction
// would run after the collection's own.
void ensureApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "resources_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
}


// --- widgets by object name, read from the forms and from code that names widgets, for the sheet checks

// Object name -> classes of the widgets that carry it; and our own widget classes -> their base class.
struct WidgetClasses {
  QMap<QString, QSet<QString>> byName;
  QMap<QString, QString> base;
};

// Source files of the program and its plug-ins, tests left out.
QStringList programSources(const QStringList& patterns) {
  QStringList files;
  for (const QString& dir : {QStringLiteral("components"), QStringLiteral("app"), QStringLiteral("plugins")}) {
    QDirIterator it(sourceDir() + "/" + dir, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (!file.contains("/tests/")) files << file;
    }
  }
  return files;
}

void readForm(const QString& file, WidgetClasses& out) {
  QXmlStreamReader xml(readAll(file));
  QString customClass;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("widget"))
      out.byName[xml.attributes().value("name").toString()].insert(xml.attributes().value("class").toString());
    else if (xml.name() == QLatin1String("class"))
      customClass = xml.readElementText();
    else if (xml.name() == QLatin1String("extends"))
      out.base[customClass] = xml.readElementText();
  }
}

// `x->setObjectName("name")` (also through QStringLiteral, QString::fromUtf8/fromLatin1 or a constant of the file)
// and `setObjectName(...)` inside a constructor; the class comes from `x = new C(` or a declaration `C* x`.
void readNamingCode(const QString& file, WidgetClasses& out) {
  const QString text = readAll(file);
  QString header = file;
  header.replace(QRegularExpression("\\.cpp$"), ".h");
  const QString context = text + (header != file ? readAll(header) : QString());
  static const QRegularExpression base(QStringLiteral("class\\s+(?:\\w+\\s+)?(\\w+)\\s*(?:final\\s*)?:\\s*public\\s+(\\w+)"));
  for (auto m = base.globalMatch(text); m.hasNext();) {
    const auto b = m.next();
    out.base[b.captured(1)] = b.captured(2);
  }
  static const QRegularExpression naming(QStringLiteral(
      "(?:(\\w+)\\s*(?:->|\\.)\\s*)?setObjectName\\(\\s*(?:QStringLiteral\\(|QString::fromUtf8\\(|"
      "QString::fromLatin1\\(|QLatin1String\\()?\\s*(?:\"([^\"]+)\"|([A-Z][A-Z0-9_]+)\\b)"));
  static const QRegularExpression constructor(QStringLiteral("\\b(\\w+)::\\1\\s*\\("));
  for (auto m = naming.globalMatch(text); m.hasNext();) {
    const auto n = m.next();
    QString name = n.captured(2);
    if (name.isEmpty()) {
      const auto c = QRegularExpression("\\b" + n.captured(3) + "\\s*=\\s*QStringLiteral\\(\"([^\"]+)\"").match(context);
      if (!c.hasMatch()) continue;
      name = c.captured(1);
    }
    const QString receiver = n.captured(1);
    QString cls;
    if (receiver.isEmpty() || receiver == "this") {
      for (auto c = constructor.globalMatch(text.left(n.capturedStart())); c.hasNext();) cls = c.next().captured(1);
    } else {
      const auto made = QRegularExpression("\\b" + receiver + "\\s*=\\s*new\\s+(\\w+)").match(context);
      const auto declared = QRegularExpression("\\b(\\w+)\\s*\\*\\s*" + receiver + "\\s*[=;,)]").match(context);
      cls = made.hasMatch() ? made.captured(1) : declared.hasMatch() ? declared.captured(1) : QString();
      if (cls == "auto" && made.hasMatch()) cls = made.captured(1);
    }
    if (!cls.isEmpty()) out.byName[name].insert(cls);
  }
}

// `make<C>(parent, "name", ...)`: the widget factory of forms written as code.
void readMadeWidgets(const QString& file, WidgetClasses& out) {
  static const QRegularExpression made(QStringLiteral("\\bmake<(\\w+)>\\(\\s*[^,()]+,\\s*\"([^\"]+)\""));
  for (auto m = made.globalMatch(readAll(file)); m.hasNext();) {
    const auto w = m.next();
    out.byName[w.captured(2)].insert(w.captured(1));
  }
}

WidgetClasses readWidgetClasses() {
  WidgetClasses out;
  for (const QString& file : programSources({"*.ui"})) readForm(file, out);
  for (const QString& file : programSources({"*.cpp", "*.h"})) {
    readNamingCode(file, out);
    readMadeWidgets(file, out);
  }
  return out;
}

// The class with the classes it derives from, nearest first; Qt's own through their meta-objects.
QStringList classChain(QString cls, const WidgetClasses& widgets) {
  static const QMap<QString, const QMetaObject*> qt{
      {"QWidget", &QWidget::staticMetaObject},         {"QFrame", &QFrame::staticMetaObject},
      {"QLabel", &QLabel::staticMetaObject},           {"QPushButton", &QPushButton::staticMetaObject},
      {"QToolButton", &QToolButton::staticMetaObject}, {"QCheckBox", &QCheckBox::staticMetaObject},
      {"QRadioButton", &QRadioButton::staticMetaObject}, {"QLineEdit", &QLineEdit::staticMetaObject},
      {"QComboBox", &QComboBox::staticMetaObject},     {"QSpinBox", &QSpinBox::staticMetaObject},
      {"QDoubleSpinBox", &QDoubleSpinBox::staticMetaObject}, {"QSlider", &QSlider::staticMetaObject},
      {"QGroupBox", &QGroupBox::staticMetaObject},     {"QTabWidget", &QTabWidget::staticMetaObject},
      {"QStackedWidget", &QStackedWidget::staticMetaObject}, {"QScrollArea", &QScrollArea::staticMetaObject},
      {"QDialog", &QDialog::staticMetaObject},         {"QMainWindow", &QMainWindow::staticMetaObject},
      {"QMenu", &QMenu::staticMetaObject},             {"QProgressBar", &QProgressBar::staticMetaObject},
      {"QProgressDialog", &QProgressDialog::staticMetaObject}, {"QListView", &QListView::staticMetaObject},
      {"QListWidget", &QListWidget::staticMetaObject}, {"QTextEdit", &QTextEdit::staticMetaObject},
      {"QPlainTextEdit", &QPlainTextEdit::staticMetaObject}, {"QSplitter", &QSplitter::staticMetaObject},
      {"QTableWidget", &QTableWidget::staticMetaObject}, {"QTreeWidget", &QTreeWidget::staticMetaObject},
      {"QSvgWidget", &QSvgWidget::staticMetaObject},   {"QDialogButtonBox", &QDialogButtonBox::staticMetaObject},
      {"QToolBar", &QToolBar::staticMetaObject},       {"QMenuBar", &QMenuBar::staticMetaObject},
      {"QStatusBar", &QStatusBar::staticMetaObject},   {"QMessageBox", &QMessageBox::staticMetaObject}};
  QStringList chain;
  while (!cls.isEmpty() && !chain.contains(cls)) {
    if (const QMetaObject* mo = qt.value(cls)) {
      for (; mo; mo = mo->superClass()) chain << QString::fromLatin1(mo->className());
      break;
    }
    chain << cls;
    cls = widgets.base.value(cls);
  }
  return chain;
}

// "Class#name" parts of every selector of a sheet, as written.
QStringList namedSelectors(const QString& sheet) {
  QStringList out;
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^}]*\\}"));
  static const QRegularExpression part(QStringLiteral("(?:^|\\s)([A-Za-z_]\\w*)#([A-Za-z_][\\w-]*)"));
  for (auto r = rule.globalMatch(sheet); r.hasNext();) {
    for (const QString& selector : r.next().captured(1).split(',')) {
      for (auto p = part.globalMatch(selector.trimmed()); p.hasNext();) {
        const auto m = p.next();
        out << m.captured(1) + "#" + m.captured(2);
      }
    }
  }
  out.removeDuplicates();
  return out;
}
}  // namespace

// Runs first: no application object exists yet; the collection is registered at load time.
TEST(Resources, StyleSheetsReadableBeforeTheApplicationExists) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  for (const char* path : {kDarkSheet, kDaySheet}) {
    const QString text = readAll(path);
    EXPECT_FALSE(text.isEmpty()) << path;
    EXPECT_TRUE(text.contains("Open Sans")) << path;
  }
}

// Pictures named in code (string literals) and style sheets (url(...)) must be in the collection; code
// and sheets of plug-ins may also name pictures of the plug-in's own collection.
TEST(Resources, EveryPictureNamedByCodeOrSheetsExists) {
  const QString root = sourceDir();
  ASSERT_FALSE(root.isEmpty());
  const QRegularExpression literal(QStringLiteral("\"(:/(?:images|icons)/[^\"\\s]+\\.(?:svg|png|gif|ico|jpg))\""));
  const QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?(:/[^)\"'\\s]+)[\"']?\\s*\\)"));
  const QRegularExpression element(QStringLiteral(">\\s*(:/images/[^<\\s]+)\\s*<"));  // forms

  QSet<QString> pluginPaths;  // paths of plug-in collections
  QMap<QString, QStringList> named;  // path -> where
  const QStringList codeSuffixes{"*.cpp", "*.h", "*.ui", "*.qss", "*.json", "*.qrc", "*.qrc.in"};
  for (const QString& dir : {QStringLiteral("components"), QStringLiteral("app"), QStringLiteral("plugins")}) {
    QDirIterator it(root + "/" + dir, codeSuffixes, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString rel = QDir(root).relativeFilePath(file);
      // Tests name missing pictures on purpose; the stand-in collection is not shipped.
      if (rel.contains("/tests/") || rel.startsWith("app/placeholder/")) continue;
      const QString text = readAll(file);
      if (file.endsWith(".qrc") || file.endsWith(".qrc.in")) {
        QXmlStreamReader xml(text);
        QString prefix;
        while (!xml.atEnd()) {
          xml.readNext();
          if (!xml.isStartElement()) continue;
          if (xml.name() == QLatin1String("qresource")) prefix = xml.attributes().value("prefix").toString();
          if (xml.name() == QLatin1String("file")) {
            const QString alias = xml.attributes().value("alias").toString();
            const QString name = xml.readElementText();
            QString p = ":" + prefix + (prefix.endsWith('/') ? "" : "/") + (alias.isEmpty() ? name : alias);
            pluginPaths.insert(QDir::cleanPath(p));
          }
        }
        continue;
      }
      for (const QRegularExpression* re : {&literal, &url, &element}) {
        auto m = re->globalMatch(text);
        while (m.hasNext()) named[m.next().captured(1)].append(rel);
      }
    }
  }
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    auto m = url.globalMatch(readAll(sheet));
    while (m.hasNext()) named[m.next().captured(1)].append(sheet);
  }
  ASSERT_FALSE(named.isEmpty());
  int pluginPictures = 0;
  for (auto it = named.cbegin(); it != named.cend(); ++it) {
    const QString& path = it.key();
    if (path.contains(QLatin1Char('%'))) continue;  // a pattern the code fills in
    if (path.startsWith(QStringLiteral(":/icons/"))) {  // only plug-ins have them, in their own collections
      EXPECT_TRUE(pluginPaths.contains(path)) << qPrintable(path) << " named in " << qPrintable(it.value().join(", "));
      ++pluginPictures;
      continue;
    }
    if (!path.startsWith(kImages) && !path.startsWith(":/languages/") && !path.startsWith(":/qss/")) continue;
    EXPECT_TRUE(QFile::exists(path) || pluginPaths.contains(path))
        << qPrintable(path) << " named in " << qPrintable(it.value().join(", "));
  }
  EXPECT_GT(pluginPictures, 60);  // the alert plug-in's sheets and panels of both themes
}

// The day-light sheet uses day-light pictures wherever one exists; the dark sheet never does.
TEST(Resources, SheetsNamePicturesOfTheirOwnTheme) {
  const QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?(:/images/[^)\"'\\s]+)[\"']?\\s*\\)"));
  auto m = url.globalMatch(readAll(kDarkSheet));
  while (m.hasNext()) EXPECT_FALSE(m.next().captured(1).startsWith(kDayImages));
  m = url.globalMatch(readAll(kDaySheet));
  while (m.hasNext()) {
    const QString path = m.next().captured(1);
    if (path.startsWith(kDayImages)) continue;
    const QString twin = kDayImages + path.mid(kImages.size());
    EXPECT_FALSE(QFile::exists(twin)) << qPrintable(path) << " has a day-light twin " << qPrintable(twin);
  }
}

// Counts of the picture directories, and every dark SVG but the status dots has its day-light twin.
TEST(Resources, PictureDirectoriesAreComplete) {
  const QStringList dark = QDir(kImages).entryList(QDir::Files);
  const QStringList day = QDir(kDayImages).entryList(QDir::Files);
  EXPECT_EQ(dark.size(), 137);
  EXPECT_EQ(day.size(), 111);
  const QSet<QString> darkOnly{"green_dot.svg", "white_dot.svg", "status-green.svg", "status-grey.svg",
                              "status-red.svg"};
  int twins = 0;
  for (const QString& name : dark) {
    if (!name.endsWith(".svg") || darkOnly.contains(name)) continue;
    EXPECT_TRUE(day.contains(name)) << qPrintable(name);
    ++twins;
  }
  EXPECT_EQ(twins, 85);
  for (const char* name : {"BackView_Active.svg", "TopView-Active.svg", "i-vigil-hover.svg", "expand-icon-light.svg"})
    EXPECT_TRUE(day.contains(name)) << name;
}

// Every picture decodes: SVGs parse, raster files load with their drawn size.
TEST(Resources, EveryPictureDecodes) {
  ensureApp();
  QDirIterator it(":/images", QDir::Files, QDirIterator::Subdirectories);
  int count = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    ++count;
    if (path.endsWith(".svg")) {
      QSvgRenderer svg(path);
      EXPECT_TRUE(svg.isValid()) << qPrintable(path);
      EXPECT_FALSE(svg.defaultSize().isEmpty()) << qPrintable(path);
    } else {
      const QImage img(path);
      ASSERT_FALSE(img.isNull()) << qPrintable(path);
      // Something is drawn: not every pixel transparent.
      bool drawn = false;
      for (int y = 0; y < img.height() && !drawn; ++y)
        for (int x = 0; x < img.width() && !drawn; ++x) drawn = qAlpha(img.pixel(x, y)) > 0;
      EXPECT_TRUE(drawn) << qPrintable(path);
    }
  }
  EXPECT_GE(count, 238);
  for (const char* flag : {":/languages/English.png", ":/languages/Spanish.png"}) {
    const QImage img(flag);
    EXPECT_FALSE(img.isNull()) << flag;
  }
}

// Spanish texts are used; English installed after it gives every covered text its source wording back.
TEST(Resources, EnglishAfterSpanishRestoresSourceTexts) {
  ensureApp();
  struct Entry {
    QString context, source, comment, spanish;
  };
  QList<Entry> entries;
  QFile ts(sourceDir() + "/app/resources/languages/translate_Spanish.ts");
  ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&ts);
  QString context;
  Entry e;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) context = xml.readElementText();
    if (xml.name() == QLatin1String("message")) e = Entry{context, {}, {}, {}};
    if (xml.name() == QLatin1String("source")) e.source = xml.readElementText();
    if (xml.name() == QLatin1String("comment")) e.comment = xml.readElementText();
    if (xml.name() == QLatin1String("translation")) {
      e.spanish = xml.readElementText();
      entries.append(e);
    }
  }
  ASSERT_GE(entries.size(), 59);

  QTranslator spanish, english;
  ASSERT_TRUE(spanish.load(":/languages/translate_Spanish.qm"));
  ASSERT_TRUE(english.load(":/languages/translate_English.qm"));
  ASSERT_TRUE(QCoreApplication::installTranslator(&spanish));

  auto tr = [](const Entry& x) {
    return QCoreApplication::translate(x.context.toUtf8().constData(), x.source.toUtf8().constData(),
                                       x.comment.isEmpty() ? nullptr : x.comment.toUtf8().constData());
  };
  for (const Entry& x : entries) EXPECT_EQ(tr(x), x.spanish) << qPrintable(x.context + " / " + x.source);

  const struct {
    const char *context, *source, *spanish;
  } telling[] = {
      {"MainWindow", "Dashboard", "Tablero"},
      {"MainWindow", "Visualizer", "Visualizador"},
      {"MainWindow", "Set Language", "elegir lenguaje"},
      {"DashboardFrame", "Display all sensors", "Mostrar todos los sensores"},
      {"DashboardFrame", "Enter an IP Address", "Introduzca una dirección IP"},
      {"DashboardFrame", "Searching network...", "Buscando la red ..."},
      {"SensorStatusFrame", "CONNECT", "CONECTAR"},
      {"SensorStatusFrame", "DISCONNECT", "DESCONECTAR"},
      {"SensorStatusFrame", "Last seen: <b>", "Ultima vez visto: <b>"},
      {"SensorStatusDetailFrame", "NO RETURN:", "SIN RETORNO:"},
      {"SensorStatusDetailFrame", "Too high", "Demasiado alto"},
  };
  for (const auto& t : telling)
    EXPECT_EQ(QCoreApplication::translate(t.context, t.source), QString::fromUtf8(t.spanish)) << t.source;

  // Both installed, English last: it answers first.
  ASSERT_TRUE(QCoreApplication::installTranslator(&english));
  for (const Entry& x : entries) EXPECT_EQ(tr(x), x.source) << qPrintable(x.context + " / " + x.source);
  QCoreApplication::removeTranslator(&english);

  // The program's way: one translator, reloaded with the other catalogue.
  ASSERT_TRUE(spanish.load(":/languages/translate_English.qm"));
  for (const Entry& x : entries) EXPECT_EQ(tr(x), x.source) << qPrintable(x.context + " / " + x.source);
  QCoreApplication::removeTranslator(&spanish);
}

TEST(Resources, FontsAndConfig) {
  ensureApp();
  for (const char* font : {":/fonts/OpenSans-Light.ttf", ":/fonts/OpenSans-Regular.ttf"}) {
    const int id = QFontDatabase::addApplicationFont(font);
    ASSERT_GE(id, 0) << font;
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains("Open Sans")) << font;
  }
  const QString ini = readAll(":/config.ini");
  EXPECT_TRUE(ini.startsWith("NoSensorFoundURL = ")) << qPrintable(ini);
  QSettings config(":/config.ini", QSettings::IniFormat);
  const QUrl url(config.value("NoSensorFoundURL").toString());
  EXPECT_TRUE(url.isValid());
  EXPECT_FALSE(url.scheme().isEmpty());
}

namespace {
// Blocks that code looks up by name (the tile composes most of them from a state's stem).
QStringList blocksLookedUpByCode() {
  QStringList required{"SettingMenu", "quit_button", "toolkit_label", "product_label", "splash_scanora_logo_label",
                       "copyright_label", "left_pane", "sensor_status_unknown_frame", "sensor_status_not_found_frame",
                       "sensor_status_notification_label", "sensor_model_label", "connect_sensor_push_button",
                       "connect_sensor_push_button_hover", "sensor_data_widget_hover_selected",
                       "sensor_name_push_button_hover", "sensor_name_push_button_hover_selected",
                       "sensor_status_value_label_ok", "sensor_status_value_label_error",
                       "sensor_status_value_label_unknown"};
  for (const char* stem : {"unknown", "active", "selected", "wrong_cred", "error", "offline", "not_found"}) {
    const QString s = QStringLiteral("sensor_status_") + stem;
    required << s << s + "_name" << s + "_edit" << s + "_message";
  }
  return required;
}

// Blocks the code asks the style manager for: the texts given to S(...) and findStyle(...), also when they are
// composed: a variable with an optional text suffix takes every text the file assigns to it (directly, by a
// choice, or from an array of texts it indexes).
QSet<QString> blocksComposedByCode() {
  const QRegularExpression call(QStringLiteral("\\b(?:S|findStyle)\\("));
  const QRegularExpression literal(QStringLiteral("\"([_a-zA-Z][_a-zA-Z0-9-]*)\""));
  const QRegularExpression composed(QStringLiteral("^\\s*([_a-zA-Z]\\w*)\\s*(?:\\+\\s*\"([_a-zA-Z0-9-]*)\"\\s*)?$"));
  auto literals = [&](const QString& text) {
    QStringList out;
    auto m = literal.globalMatch(text);
    while (m.hasNext()) out << m.next().captured(1);
    return out;
  };
  QSet<QString> blocks;
  for (const QString& file : programSources({"*.cpp", "*.h"})) {
    const QString text = readAll(file);
    auto calls = call.globalMatch(text);
    while (calls.hasNext()) {
      const int open = calls.next().capturedEnd();
      int depth = 1, end = open;
      while (end < text.size() && depth > 0) {
        if (text[end] == '(') ++depth;
        if (text[end] == ')') --depth;
        ++end;
      }
      const QString argument = text.mid(open, end - 1 - open);
      const auto variable = composed.match(argument);
      if (!variable.hasMatch()) {
        for (const QString& name : literals(argument)) blocks.insert(name);
        continue;
      }
      QStringList values;
      const QString name = QRegularExpression::escape(variable.captured(1));
      auto assigned = QRegularExpression("\\b" + name + "\\s*=\\s*([^;]*);").globalMatch(text);
      while (assigned.hasNext()) {
        const QString rhs = assigned.next().captured(1);
        values << literals(rhs);
        auto indexed = QRegularExpression(QStringLiteral("([_a-zA-Z]\\w*)\\s*\\[")).globalMatch(rhs);
        while (indexed.hasNext()) {
          const QString array = QRegularExpression::escape(indexed.next().captured(1));
          const auto init = QRegularExpression("\\b" + array + "\\s*\\[\\s*\\]\\s*=\\s*\\{([^}]*)\\}").match(text);
          if (init.hasMatch()) values << literals(init.captured(1));
        }
      }
      for (const QString& value : values) blocks.insert(value + variable.captured(2));
    }
  }
  return blocks;
}

// Names of the named blocks of a sheet, as the style manager finds them.
QSet<QString> blockNames(const QString& sheet) {
  const QRegularExpression opener(QStringLiteral("#(-?[_a-zA-Z]+[_a-zA-Z0-9-]*)\\s*\\{"));
  QSet<QString> names;
  auto m = opener.globalMatch(readAll(sheet));
  while (m.hasNext()) names.insert(m.next().captured(1));
  return names;
}
}  // namespace

// Blocks that code looks up by name, in both sheets; each holds declarations and names no missing picture.
TEST(Resources, NamedBlocksOfBothSheets) {
  ASSERT_FALSE(sourceDir().isEmpty());
  QStringList required = blocksLookedUpByCode();
  const QSet<QString> composed = blocksComposedByCode();
  // The reading of the code finds what the tile composes, e.g. its data area's hover looks from a status choice.
  for (const char* name : {"sensor_status_error_message", "sensor_status_offline_edit", "sensor_data_widget_hover_error",
                           "sensor_data_widget_hover_selected", "sensor_status_value_label_unknown"})
    ASSERT_TRUE(composed.contains(name)) << name;
  for (const QString& name : composed)
    if (!required.contains(name)) required << name;
  StyleManager dark, day;
  dark.parseStyleSheet(readAll(kDarkSheet));
  day.parseStyleSheet(readAll(kDaySheet));
  for (const QString& name : required) {
    EXPECT_TRUE(dark.findStyle(name).contains(':')) << qPrintable(name);
    EXPECT_TRUE(day.findStyle(name).contains(':')) << qPrintable(name);
  }
  // The looks differ between states and themes.
  EXPECT_NE(dark.findStyle("sensor_status_selected"), dark.findStyle("sensor_status_active"));
  EXPECT_NE(dark.findStyle("sensor_status_error_message"), dark.findStyle("sensor_status_active_message"));
  EXPECT_NE(dark.findStyle("sensor_status_active"), day.findStyle("sensor_status_active"));
  // Plain ASCII without comments.
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    QFile f(sheet);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("/*")) << sheet;
    for (char c : bytes) ASSERT_TRUE(static_cast<unsigned char>(c) < 128) << sheet;
  }
}

// Every named block is for a widget the program builds (a form's widget, or a name its code gives a widget
// or looks up) and stands in both sheets: no theme lacks a widget's block, and no block outlives its widget.
TEST(Resources, NamedBlocksBelongToBuiltWidgetsInBothSheets) {
  const QString root = sourceDir();
  ASSERT_FALSE(root.isEmpty());
  QSet<QString> built;
  for (const QString& name : blocksLookedUpByCode()) built.insert(name);
  const QRegularExpression formWidget(QStringLiteral("<widget class=\"[^\"]+\" name=\"([^\"]+)\""));
  const QRegularExpression literal(QStringLiteral("\"([_a-zA-Z][_a-zA-Z0-9-]*)\""));
  int forms = 0;
  for (const QString& file : programSources({"*.cpp", "*.h", "*.ui"})) {
    const bool form = file.endsWith(".ui");
    forms += form ? 1 : 0;
    auto m = (form ? formWidget : literal).globalMatch(readAll(file));
    while (m.hasNext()) built.insert(m.next().captured(1));
  }
  for (const QString& name : blocksComposedByCode()) built.insert(name);
  for (const char* name : {"DashboardFrame", "SensorStatusFrame", "SensorStatusDetailFrame", "CredentialDialog",
                           "AddNewSensorDialog", "sensor_param_group", "password"})
    ASSERT_TRUE(built.contains(name)) << name << " (the dashboard's forms are read)";
  ASSERT_GE(forms, 14);

  const QSet<QString> dark = blockNames(kDarkSheet);
  const QSet<QString> day = blockNames(kDaySheet);
  ASSERT_FALSE(dark.isEmpty());
  for (const QString& name : dark - day) ADD_FAILURE() << "only in the dark sheet: " << qPrintable(name);
  for (const QString& name : day - dark) ADD_FAILURE() << "only in the day-light sheet: " << qPrintable(name);
  for (const QString& name : dark + day)
    EXPECT_TRUE(built.contains(name)) << "block for a widget that does not exist: " << qPrintable(name);
}

namespace {
QStringList parseWarnings;
void collectWarnings(QtMsgType, const QMessageLogContext&, const QString& msg) {
  if (msg.contains("parse", Qt::CaseInsensitive)) parseWarnings << msg;
}
}  // namespace

// Both sheets parse as application style sheets; a sample panel of each is saved for a look.
TEST(Resources, SheetsApplyWithoutParseErrors) {
  ensureApp();
  const QString out = QDir(qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath())).filePath("tests");
  QDir().mkpath(out);
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    parseWarnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(readAll(sheet));
    QWidget panel;
    panel.setObjectName("left_pane");
    auto* column = new QVBoxLayout(&panel);
    auto* row = new QHBoxLayout;
    for (const char* name : {"dashboard_button", "visualize_button"}) {
      auto* b = new QPushButton;
      b->setObjectName(name);
      b->setCheckable(true);
      b->setFixedSize(64, 64);
      b->setChecked(QByteArray(name) == "dashboard_button");
      row->addWidget(b);
    }
    for (const char* name : {"play_toolButton", "pause_toolButton", "stepForward_toolButton", "replay_toolButton",
                             "fileBrowser_button", "orthographic_view_button_", "perspective_button_"}) {
      auto* b = new QToolButton;
      b->setObjectName(name);
      b->setFixedSize(34, 34);
      row->addWidget(b);
    }
    column->addLayout(row);
    auto* search = new QLineEdit;
    search->setObjectName("search_text");
    search->setPlaceholderText("Search");
    column->addWidget(search);
    auto* combo = new QComboBox;
    combo->addItems({"LIVE", "PLAYBACK"});
    column->addWidget(combo);
    auto* check = new QCheckBox("Day-light mode");
    check->setChecked(true);
    column->addWidget(check);
    auto* label = new QLabel("Sensors");
    column->addWidget(label);
    column->addWidget(new QPushButton("+ ADD NEW"));
    panel.resize(420, 260);
    panel.ensurePolished();
    const QImage shot = panel.grab().toImage();
    qInstallMessageHandler(old);
    EXPECT_TRUE(parseWarnings.isEmpty()) << qPrintable(parseWarnings.join("\n")) << " in " << sheet;
    const QString name = QString(sheet).contains("day_light") ? "resources_day_light.png" : "resources_dark.png";
    shot.save(out + "/" + name);
  }
  qApp->setStyleSheet(QString());
}

// The sensor tile composes its sheets from named blocks; every look parses and is saved for a look.
TEST(Resources, TileLooksComposeFromNamedBlocks) {
  ensureApp();
  const QString out = QDir(qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath())).filePath("tests");
  QDir().mkpath(out);
  const char* const stems[] = {"unknown", "active", "selected", "wrong_cred", "error", "offline", "not_found"};
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    StyleManager styles;
    styles.parseStyleSheet(readAll(sheet));
    qApp->setStyleSheet(readAll(sheet));
    parseWarnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(collectWarnings);
    QWidget board;
    board.setObjectName("sensors_widget");
    board.setStyleSheet(QStringLiteral("QWidget#sensors_widget { background-color: %1; }")
                            .arg(QString(sheet).contains("day_light") ? "#d0e7e6" : "#02202d"));
    auto* grid = new QHBoxLayout(&board);
    int value = 0;
    for (const char* stemName : stems) {
      const QString stem = QStringLiteral("sensor_status_") + stemName;
      auto* tile = new QFrame;
      tile->setObjectName("SensorStatusFrame");
      tile->setFixedSize(150, 90);
      QString frameSheet;
      if (value == 0 || value == 6) {
        frameSheet = "QWidget { " + styles.findStyle(stem) + " } QFrame#SensorStatusFrame {" +
                     styles.findStyle(value == 0 ? "sensor_status_unknown_frame" : "sensor_status_not_found_frame") +
                     " } ";
      } else if (value == 4) {
        frameSheet = "QWidget { " + styles.findStyle(stem) + " }";
      } else if (value == 5) {
        frameSheet = styles.findStyle(stem);
      } else {
        frameSheet = "QFrame#SensorStatusFrame {" + styles.findStyle(stem) + " } QLabel {" + styles.findStyle(stem) + " } ";
      }
      tile->setStyleSheet(frameSheet);
      auto* column = new QVBoxLayout(tile);
      auto* name = new QPushButton(stemName);
      name->setStyleSheet(styles.findStyle(stem + "_name"));
      column->addWidget(name);
      auto* message = new QLabel("192.168.1.20");
      message->setStyleSheet("QLabel {" + styles.findStyle(stem + "_message") + " } ");
      column->addWidget(message);
      auto* model = new QLabel("Fjord");
      model->setStyleSheet(styles.findStyle("sensor_model_label"));
      column->addWidget(model);
      grid->addWidget(tile);
      ++value;
    }
    board.ensurePolished();
    const QImage shot = board.grab().toImage();
    qInstallMessageHandler(old);
    EXPECT_TRUE(parseWarnings.isEmpty()) << qPrintable(parseWarnings.join("\n")) << " in " << sheet;
    shot.save(out + (QString(sheet).contains("day_light") ? "/resources_tiles_day_light.png" : "/resources_tiles_dark.png"));
  }
  qApp->setStyleSheet(QString());
}

// The sheets are written by their tools (tools/write_style_sheets.py, and the plug-ins' own on tools/theme_kit.py)
// from one template each: what the tree carries is what the tool writes now, so an edit made to a sheet alone is
// caught.
TEST(Resources, SheetsAreThoseTheirToolWrites) {
  if (sourceDir().isEmpty()) GTEST_SKIP() << "SCANORA_SOURCE_DIR not set";
  const struct {
    const char* tool;
    const char* sheets;
    const char* dark;
    const char* day;
  } tools[] = {
      {"app/resources/tools/write_style_sheets.py", "app/resources/qss",
       "scanora.qss", "scanora_day_light_mode_on.qss"},
      {"plugins/data_recorder/resources/write_style_sheets.py", "plugins/data_recorder/resources/qss",
       "data_recorder.qss", "data_recorder_day_light_mode_on.qss"},
      {"plugins/multi_lidar_calibrator/resources/tools/write_style_sheets.py",
       "plugins/multi_lidar_calibrator/resources/qss",
       "multi_lidar_calibrator.qss", "calibration_day_light_mode_on.qss"},
      {"plugins/alert/resources/tools/write_style_sheets.py", "plugins/alert/resources/qss",
       "alert_plugin.qss", "alert_day_light_mode_on.qss"},
  };
  const QString python = testPython();
  for (const auto& t : tools) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    tool.start(python, {sourceDir() + "/" + t.tool, out.path()});
    if (!tool.waitForStarted()) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(tool.waitForFinished(60000)) << t.tool;
    ASSERT_EQ(tool.exitCode(), 0) << t.tool << ": " << tool.readAllStandardError().toStdString();
    for (const char* name : {t.dark, t.day}) {
      const QString written = readAll(out.filePath(name));
      ASSERT_FALSE(written.isEmpty()) << t.tool << " wrote no " << name;
      EXPECT_TRUE(written == readAll(sourceDir() + "/" + t.sheets + "/" + name))
          << t.sheets << "/" << name << " differs from what " << t.tool << " writes";
    }
  }
  // What the program carries is its tree's sheet.
  EXPECT_TRUE(readAll(kDarkSheet) == readAll(sourceDir() + "/app/resources/qss/scanora.qss"));
  EXPECT_TRUE(readAll(kDaySheet) == readAll(sourceDir() + "/app/resources/qss/scanora_day_light_mode_on.qss"));
}

// Hovered, a tile's connect button names its action ("DISCONNECT"): its blocks set a text colour of their own (else
// the sheet's general hover text, dark for filled buttons, applies) that stands out from the hover background in
// both themes (contrast ratio of the relative luminances at least 4.5).
TEST(Resources, HoveredConnectButtonTextIsReadable) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  auto colourOf = [](const QString& block, const QString& property) {
    const auto m = QRegularExpression("(?:^|[;\\s])" + property + "\\s*:\\s*(#[0-9a-fA-F]{6})").match(block);
    return m.hasMatch() ? QColor(m.captured(1)) : QColor();
  };
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    StyleManager styles;
    styles.parseStyleSheet(readAll(sheet));
    const QString block = styles.findStyle("connect_sensor_push_button_hover");
    const QColor text = colourOf(block, "color");
    const QColor background = colourOf(block, "background-color");
    ASSERT_TRUE(text.isValid()) << sheet << ": " << block.toStdString();
    ASSERT_TRUE(background.isValid()) << sheet << ": " << block.toStdString();
    const double a = luminance(text), b = luminance(background);
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << sheet;
    // A click connects while the pointer stays on the button: the tile puts the plain block back with the text
    // still shown, so that block keeps the same text colour.
    EXPECT_EQ(colourOf(styles.findStyle("connect_sensor_push_button"), "color"), text) << sheet;
  }
}

// A block "Class#name" styles a widget only when that widget is a Class: every named block of both sheets names
// the class (or a base class) of a widget that carries the name, in a form or in code.
TEST(Resources, NamedBlocksMatchTheClassOfTheirWidget) {
  ensureApp();
  const WidgetClasses widgets = readWidgetClasses();
  ASSERT_TRUE(widgets.byName.value("daylight_switch").contains("QToolButton"));
  ASSERT_TRUE(widgets.byName.value("global_settings_visualizer").contains("QToolButton"));
  for (const char* sheet : {kDarkSheet, kDaySheet}) {
    int checked = 0;
    for (const QString& selector : namedSelectors(readAll(sheet))) {
      const QString cls = selector.section('#', 0, 0);
      const QString name = selector.section('#', 1);
      if (!widgets.byName.contains(name)) continue;
      ++checked;
      QStringList found;
      bool matches = false;
      for (const QString& widgetClass : widgets.byName.value(name)) {
        found << widgetClass;
        matches = matches || classChain(widgetClass, widgets).contains(cls);
      }
      EXPECT_TRUE(matches) << sheet << ": block " << qPrintable(selector) << " names a widget of class "
                           << qPrintable(found.join(" / "));
    }
    EXPECT_GT(checked, 50) << sheet;
  }
}
