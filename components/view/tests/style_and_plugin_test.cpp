// StyleManager block table and the defaults of ScanoraPluginBase.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLayout>

#include "components/view/scanora_plugin_base.h"
#include "components/view/style_manager.h"
#include "data_recorder/raw_data_player.h"

namespace {

// Checks how StyleManager cuts a style sheet into named blocks, how it limits a theme's sheet to
// that theme, and what a ScanoraPluginBase does with its settings, observers, widgets, styles and
// playback model. The parsing cases run from a table of input texts with expected and absent
// names. The plug-in cases drive a minimal subclass that makes inherited members public, so a test
// can set state directly and then read what the public calls made of it. Observers write into one
// log owned by the test, which shows both the content and the order of notifications.
struct StyleCase {
  const char* text;
  std::vector<std::pair<QString, QString>> expected;  // name -> body
  // Names that must yield an empty body. An empty result also comes from a block such as "#a {}",
  // so this check cannot tell a missing block from an empty one.
  std::vector<QString> absent;
};

}  // namespace

TEST(StyleManager, ParsesNamedBlocks) {
  // Newlines are dropped, not turned into spaces: the two blanks in "color: red;  border: none;"
  // are the second line's indent, and a carriage return stays in the body. A block still open at
  // the end of the text counts, and a repeated name takes the later body.
  const StyleCase cases[] = {
      {"#a {\n  color: red;\n  border: none;\n}", {{"a", "color: red;  border: none;"}}, {}},
      {"#a{color:red}", {{"a", "color:red"}}, {}},
      {"#a {} #b { x }", {{"a", ""}, {"b", "x"}}, {}},
      {"#x { a } #x { b }", {{"x", "b"}}, {}},
      {"#x { a", {{"x", "a"}}, {}},
      {"#y { b } #x {", {{"x", ""}, {"y", "b"}}, {}},
      {"QPushButton#record_button { color: white; }", {{"record_button", "color: white;"}}, {"QPushButton"}},
      {"#x:hover { a }", {}, {"x", "x:hover"}},
      {"#a, #b { c }", {{"b", "c"}}, {"a"}},
      {"#-dash_1 { a\r\nb }", {{"-dash_1", "a\rb"}}, {}},
      {"# 1x { a }", {}, {"1x"}},
      // No comment handling: an opener in a comment opens a block, a brace in it ends one.
      {"/* #c { */ #d { e }", {{"c", "*/ #d { e"}}, {"d"}},
  };
  for (const auto& c : cases) {
    // A fresh manager per case, because parsing adds to the blocks already held and earlier names
    // would otherwise break the absent checks.
    StyleManager styles;
    styles.parseStyleSheet(QString::fromLatin1(c.text));
    for (const auto& [name, body] : c.expected) EXPECT_EQ(styles.findStyle(name), body) << c.text << " / " << name.toStdString();
    for (const auto& name : c.absent) EXPECT_TRUE(styles.findStyle(name).isEmpty()) << c.text;
  }
}

TEST(StyleManager, LaterTextsReplaceOnlyTheirOwnBlocksAndCopiesStayApart) {
  StyleManager host;
  host.parseStyleSheet("#a { 1 } #b { 2 }");
  EXPECT_TRUE(host.findStyle("never").isEmpty());
  StyleManager copy = host;
  // The copy shares its table with the host until it is written to; the parse that follows must
  // detach it, or the host's "b" would become "3" as well.
  EXPECT_TRUE(copy.sharesDataWith(host));
  copy.parseStyleSheet("#b { 3 } #c { 4 }");
  EXPECT_EQ(copy.findStyle("a"), "1");
  EXPECT_EQ(copy.findStyle("b"), "3");
  EXPECT_EQ(copy.findStyle("c"), "4");
  EXPECT_EQ(host.findStyle("b"), "2");
  EXPECT_TRUE(host.findStyle("c").isEmpty());
}

namespace {

struct Call {
  QString id;
  QStringList keys;
  // Number of the observer that made the entry, which lets a single log prove the order of calls.
  int observer;
};

struct Observer : ScanoraPluginObserverInterface {
  Observer(std::vector<Call>* log, int n) : log(log), n(n) {}
  void settingsChanged(const QString& id, QStringList keys) override { log->push_back({id, keys, n}); }
  void errorOccured(const QString&, QString) override {}
  void enabledChanged(const QString&, bool) override {}
  // Not owned; the vector has to outlive the observer.
  std::vector<Call>* log;
  int n;
};

// The smallest plug-in: the pure operations, and access to the base's members.
class Plugin : public QObject, public ScanoraPluginBase {
  Q_OBJECT
  Q_INTERFACES(ScanoraPluginBase)

 public:
  QString getID() override { return "test_plugin"; }
  QString getVersion() override { return "1"; }
  QString getDisplayName() override { return "Test"; }
  bool start() override { return true; }
  bool stop() override { return true; }
  void show() override {}
  void selectedSensorsChanged(const QMap<QString, QSharedPointer<Sensor>>&) override {}

  using ScanoraPluginBase::defaultSettings;
  using ScanoraPluginBase::displayFrame;
  using ScanoraPluginBase::layout;
  using ScanoraPluginBase::playbackMode;
  using ScanoraPluginBase::playbackModel;
  using ScanoraPluginBase::settings;
  using ScanoraPluginBase::styleManager;
  using ScanoraPluginBase::styleSheet;

 signals:
  // A signal that overrides a virtual of the base. moc writes its body, so the class needs
  // Q_OBJECT and the .moc include at the end.
  void globalSettingsChanged(const QString& pluginId, const QString& key, const QString& value) override;
};

}  // namespace

// A theme's sheet limited to the theme: every selector of a list gets the attribute in its last compound, before
// pseudo-states and sub-controls (an attribute value holding ":" or "," stays whole); bodies stay as they were;
// comments go.
TEST(StyleManager, ThemeSheetsLimitEverySelectorToTheirTheme) {
  // The leading comment holds braces, so it would pass for a rule if it were not removed first;
  // its line break goes too. The colon in url(:/images/...) sits in a body and must not be taken
  // for a pseudo-state.
  const QString sheet = QStringLiteral(
      "/* a comment { x } */\n"
      "QWidget { color: #cbd7dd; }\n"
      "QScrollArea > QWidget > QWidget, QPushButton[name=\"a:b, c\"]:hover { background: transparent; }\n"
      "QComboBox::down-arrow:on { image: url(:/images/down-arrow.svg); }\n"
      "QWidget#view_zone_widget QLabel:disabled, * { color: red; }\n");
  const QString out = StyleManager::forTheme(sheet, QStringLiteral("day"));
  const QString day = QStringLiteral("[scanoraTheme=\"day\"]");
  EXPECT_EQ(out, "QWidget" + day + " { color: #cbd7dd; }\n"
                 "QScrollArea > QWidget > QWidget" + day + ", QPushButton[name=\"a:b, c\"]" + day +
                 ":hover { background: transparent; }\n"
                 "QComboBox" + day + "::down-arrow:on { image: url(:/images/down-arrow.svg); }\n"
                 "QWidget#view_zone_widget QLabel" + day + ":disabled, *" + day + " { color: red; }\n");
}

TEST(ScanoraPluginBase, StartsEmptyAndAnswersTheInterfaceCast) {
  Plugin plugin;
  EXPECT_EQ(plugin.getWindow(), nullptr);
  EXPECT_EQ(plugin.getHeader(), nullptr);
  EXPECT_TRUE(plugin.enabled());
  EXPECT_EQ(plugin.playbackMode, PlaybackModel::LIVE);
  EXPECT_TRUE(plugin.getSettings().isEmpty());
  plugin.hide();  // before init: nothing
  // Going through QObject makes the cast depend on the Q_INTERFACES entry. The plug-in base is the
  // second base class, so the result must be the adjusted pointer, as static_cast gives it.
  QObject* object = &plugin;
  EXPECT_EQ(qobject_cast<ScanoraPluginBase*>(object), static_cast<ScanoraPluginBase*>(&plugin));
  EXPECT_NE(object->qt_metacast("com.solvane.Scanora.ScanoraPluginInterface"), nullptr);
  EXPECT_NE(object->qt_metacast("ScanoraPluginBase"), nullptr);
  plugin.sensorViewsUpdated({});
  plugin.updateRawData(nullptr, "x");
}

TEST(ScanoraPluginBase, SettingsReachTheObserversInRegistrationOrder) {
  std::vector<Call> log;
  // Declared before the plug-in, so they are destroyed after it and its registered pointers stay
  // valid.
  Observer first(&log, 1), second(&log, 2), stranger(&log, 3);
  Plugin plugin;
  plugin.addObserver(&first);
  plugin.addObserver(&second);
  plugin.addObserver(&first);  // once only
  plugin.removeObserver(&stranger);
  // Assigned directly, so nothing is logged. Updates accept just the keys present here.
  plugin.settings = {{"b", 1}, {"a", 2}};

  EXPECT_FALSE(plugin.updateSetting("never", 5));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(plugin.settings.contains("never"));

  EXPECT_TRUE(plugin.updateSetting("b", 7));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].observer, 1);
  EXPECT_EQ(log[1].observer, 2);
  for (const auto& c : log) {
    EXPECT_EQ(c.id, "test_plugin");
    EXPECT_EQ(c.keys, QStringList{"b"});
  }
  EXPECT_EQ(plugin.settings["b"].toInt(), 7);

  log.clear();
  // An empty update still succeeds and notifies, naming all current keys in sorted order although
  // "b" was listed first.
  EXPECT_TRUE(plugin.updateSettings({}));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].keys, (QStringList{"a", "b"}));

  log.clear();
  // The unknown "z" is dropped without failing the call, unlike in updateSetting, and observers
  // again get the full key list rather than just "a".
  EXPECT_TRUE(plugin.updateSettings({{"a", 9}, {"z", 1}}));
  EXPECT_EQ(plugin.settings["a"].toInt(), 9);
  EXPECT_FALSE(plugin.settings.contains("z"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].keys, (QStringList{"a", "b"}));

  // One removal is enough although this observer was added twice.
  plugin.removeObserver(&first);
  log.clear();
  plugin.updateSetting("a", 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].observer, 2);

  // Defaults replace the settings whole; no observer is told.
  log.clear();
  plugin.defaultSettings = {{"c", 3}};
  EXPECT_TRUE(plugin.resetToDefaults());
  EXPECT_EQ(plugin.settings.keys(), QStringList{"c"});
  // With no defaults a reset empties the settings and still reports success.
  plugin.defaultSettings.clear();
  EXPECT_TRUE(plugin.resetToDefaults());
  EXPECT_TRUE(plugin.settings.isEmpty());
  EXPECT_TRUE(log.empty());

  plugin.addGlobalSetting("gridSize", 5);
  plugin.addGlobalSetting("gridSize", 6);
  EXPECT_EQ(plugin.getGlobalSettings().value("gridSize").toInt(), 6);
}

TEST(ScanoraPluginBase, HeaderStandsAboveTheDisplayFrameInEitherOrder) {
  for (const bool headerFirst : {true, false}) {
    Plugin plugin;
    plugin.init();
    // The test owns the window. Being declared after the plug-in, it is deleted first.
    std::unique_ptr<QWidget> window(plugin.getWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(qobject_cast<QFrame*>(window.get())->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(plugin.layout->spacing(), 0);
    auto* header = new QFrame;
    auto* display = new QFrame;
    if (headerFirst) {
      plugin.addHeader(header);
      plugin.setDisplayFrame(display);
    } else {
      plugin.setDisplayFrame(display);
      // Added last, the header must still land at index 0, so appending it to the layout would
      // fail here.
      plugin.addHeader(header);
    }
    EXPECT_EQ(plugin.getHeader(), header);
    EXPECT_EQ(plugin.displayFrame, display);
    // Stops the test on a wrong count, since itemAt returns null past the end.
    ASSERT_EQ(plugin.layout->count(), 2);
    EXPECT_EQ(plugin.layout->itemAt(0)->widget(), header) << headerFirst;
    EXPECT_EQ(plugin.layout->itemAt(1)->widget(), display) << headerFirst;
    // A top-level widget that was never shown already counts as hidden, so without this the check
    // after hide() would prove nothing.
    window->show();
    plugin.hide();
    EXPECT_TRUE(window->isHidden());
  }
}

TEST(ScanoraPluginBase, StyleCopyTakesThePluginsBlocksWithoutTouchingTheHost) {
  StyleManager host;
  host.parseStyleSheet("#x { host } #y { kept }");
  Plugin plugin;
  // Set before the manager is handed over, because that call lays the plug-in's blocks over its
  // copy of the host's: "x" is replaced and "y" is kept.
  plugin.styleSheet = "#x { plugin }";
  plugin.setStyleManager(host);
  EXPECT_EQ(plugin.styleManager.findStyle("x"), "plugin");
  EXPECT_EQ(plugin.styleManager.findStyle("y"), "kept");
  EXPECT_EQ(host.findStyle("x"), "host");
  plugin.setStyleManager(host);  // again: same result
  EXPECT_EQ(plugin.styleManager.findStyle("x"), "plugin");
}

TEST(ScanoraPluginBase, DestroyDropsThePlaybackModelAndAModelCanComeBack) {
  Plugin plugin;
  // The test keeps its own reference, so destroy() drops just the plug-in's and the same model can
  // be set again.
  auto model = std::make_shared<PlaybackModel>(std::make_shared<solvane::data_recorder::RawDataPlayer>());
  plugin.setPlaybackModel(model);
  EXPECT_EQ(plugin.playbackModel, model);
  plugin.destroy();
  EXPECT_EQ(plugin.playbackModel, nullptr);
  plugin.setPlaybackModel(model);
  EXPECT_EQ(plugin.playbackModel, model);
  plugin.setPlaybackMode(PlaybackModel::PLAYBACK);
  EXPECT_EQ(plugin.playbackMode, PlaybackModel::PLAYBACK);
}

#include "style_and_plugin_test.moc"
