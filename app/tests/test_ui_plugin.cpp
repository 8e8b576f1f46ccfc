// A UI frame plug-in for the host's tests: records every call the host makes in its "calls" property.
#include <iostream>
#include <sstream>

#include <QLabel>
#include <QObject>
#include <QSurfaceFormat>
#include <QStringList>
#include <QtPlugin>

#include "components/view/scanora_plugin_base.h"

// Appends an entry to one list at the start of each overridden call, so the list gives the order
// in which the host drove the plug-in. Calls with base-class behaviour then forward to it, while
// the rest return fixed answers or stop at the record. Tests read the list and the selection count
// by name through Qt's property system, without needing this class's header.
class TestUiPlugin : public QObject, public ScanoraPluginBase {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ScanoraPluginInterface_iid FILE "test_ui_plugin.json")
  Q_INTERFACES(ScanoraPluginBase)
  Q_PROPERTY(QStringList calls MEMBER calls)
  Q_PROPERTY(int selectedCount MEMBER selectedCount)

 public:
  // The comma operator runs note() first, then yields the right-hand value as the result.
  QString getID() override { return note("getID"), QStringLiteral("test_ui_plugin"); }
  QString getVersion() override { return note("getVersion"), QStringLiteral("1.0"); }
  QString getDisplayName() override { return note("getDisplayName"), QStringLiteral("Probe"); }
  QWidget* getWindow() override { return note("getWindow"), ScanoraPluginBase::getWindow(); }
  bool enabled() override { return note("enabled"), true; }
  void init() override {
    note("init");
    // What the program made the default for OpenGL surfaces, for the program's tests.
    const QSurfaceFormat f = QSurfaceFormat::defaultFormat();
    // One write, so a reader never sees half the line (std::cerr is unbuffered).
    std::ostringstream line;
    // A 3.2 core default gives "test plug-in: default surface format 3.2 core".
    line << "test plug-in: default surface format " << f.majorVersion() << "." << f.minorVersion()
         << (f.profile() == QSurfaceFormat::CoreProfile ? " core" : " no profile") << "\n";
    std::cerr << line.str() << std::flush;
    ScanoraPluginBase::init();
    auto* frame = new QFrame();
    // The frame is the label's parent, so deleting the frame deletes the label too.
    new QLabel("test plug-in", frame);
    setDisplayFrame(frame);
  }
  bool start() override { return note("start"), true; }
  bool stop() override { return note("stop"), true; }
  // Only recorded; unlike hide(), nothing is passed to the base class.
  void show() override { note("show"); }
  void hide() override {
    note("hide");
    ScanoraPluginBase::hide();
  }
  void destroy() override {
    note("destroy");
    ScanoraPluginBase::destroy();
  }
  void selectedSensorsChanged(const QMap<QString, QSharedPointer<Sensor>>& sensors) override {
    note("selectedSensorsChanged");
    selectedCount = sensors.size();
  }
  void addObserver(ScanoraPluginObserverInterface* o) override {
    note("addObserver");
    ScanoraPluginBase::addObserver(o);
    // Set after the base call so the count reflects the change. No Q_PROPERTY declares
    // "observers", so Qt stores it as a dynamic property.
    setProperty("observers", observers.size());
  }
  void removeObserver(ScanoraPluginObserverInterface* o) override {
    note("removeObserver");
    ScanoraPluginBase::removeObserver(o);
    setProperty("observers", observers.size());
  }
  void setStyleManager(const StyleManager& s) override {
    note("setStyleManager");
    ScanoraPluginBase::setStyleManager(s);
  }
  void setPlaybackModel(std::shared_ptr<PlaybackModel> m) override {
    note("setPlaybackModel");
    ScanoraPluginBase::setPlaybackModel(std::move(m));
  }
  void setPlaybackMode(PlaybackModelTypes::PlaybackMode m) override {
    note("setPlaybackMode");
    ScanoraPluginBase::setPlaybackMode(m);
  }
  void addGlobalSetting(const QString& key, const QVariant& value) override {
    // The key becomes part of the entry, as in "addGlobalSetting:units"; the value is not
    // recorded.
    note("addGlobalSetting:" + key);
    ScanoraPluginBase::addGlobalSetting(key, value);
  }

 signals:
  // Overrides a base-class virtual, with the body generated by moc.
  void globalSettingsChanged(const QString& pluginId, const QString& key, const QString& value) override;

 private:
  void note(const QString& call) { calls << call; }
  QStringList calls;
  // Stays -1 until the first selection call, which tells "never called" from an empty selection's
  // 0.
  int selectedCount = -1;
};

#include "test_ui_plugin.moc"
