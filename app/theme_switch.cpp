#include "app/theme_switch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QStyle>
#include <QWidget>

#include <iterator>

#include "app/startup.h"
#include "components/view/style_manager.h"

namespace scanora_app {
namespace {

const char* const THEME = StyleManager::THEME_PROPERTY;

QString themeName(bool dayLight) { return dayLight ? QStringLiteral("day") : QStringLiteral("dark"); }

// Restyles widgets: what is on screen at once; a hidden widget when it is next shown; one that its parents clip
// away entirely (rows scrolled out of a list) in slices of the event loop's turns after the switch, or when it is
// first painted, whichever comes first.
class Restyler : public QObject {
 public:
  explicit Restyler(QObject* parent) : QObject(parent) {}

  // The widget and its descendants once each, as a change of the application's sheet does for each widget.
  // `everything`: hidden and clipped ones too, each unpolished first (what it drew by an earlier sheet is dropped).
  void restyle(QWidget* widget, bool clippedToo = false, bool everything = false) {
    if (everything) {
      if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
      }
      const QObjectList children = widget->children();
      for (QObject* child : children)
        if (isPart(child)) restyle(static_cast<QWidget*>(child), true, true);
      return;
    }
    if (widget->isHidden()) {
      wait(widget);
      return;
    }
    if (!clippedToo && !widget->isWindow() && widget->visibleRegion().isEmpty()) {
      wait(widget);
      later.append(widget);
      if (later.size() == 1) QTimer::singleShot(0, this, [this] { restyleLater(); });
      return;
    }
    // One not yet polished is styled with the current theme when first shown; its children may have been.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
      widget->style()->polish(widget);
      QEvent change(QEvent::StyleChange);
      QCoreApplication::sendEvent(widget, &change);
      widget->update();
    }
    const QObjectList children = widget->children();
    for (QObject* child : children)
      if (isPart(child)) restyle(static_cast<QWidget*>(child), clippedToo);
  }

  // Every window and what is in it. A window is restyled as one, not as a part of its parent: the dialog of a
  // hidden page shows while the page stays hidden.
  void restyleAll(bool everything = false) {
    for (auto it = waiting.begin(); it != waiting.end();) it = it->isNull() ? waiting.erase(it) : std::next(it);
    for (QWidget* window : QApplication::topLevelWidgets()) restyle(window, everything, everything);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(watched);
      if (stopWaiting(widget)) restyle(widget, event->type() == QEvent::Paint);
    }
    return false;
  }

 private:
  // A widget drawn within its parent (a child window is restyled as a window).
  static bool isPart(QObject* child) { return child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow(); }

  // Restyles widgets left for later, for a few milliseconds at a time, until none is left.
  void restyleLater() {
    constexpr qint64 sliceMs = 10;
    QElapsedTimer slice;
    slice.start();
    while (!later.isEmpty() && slice.elapsed() < sliceMs) {
      const QPointer<QWidget> widget = later.takeFirst();
      if (widget && !widget->isHidden() && stopWaiting(widget)) restyle(widget, true);
    }
    if (!later.isEmpty()) QTimer::singleShot(0, this, [this] { restyleLater(); });
  }

  void wait(QWidget* widget) {
    widget->installEventFilter(this);
    waiting.insert(widget, widget);
  }

  // False when the widget was not waiting (restyled meanwhile).
  bool stopWaiting(QWidget* widget) {
    widget->removeEventFilter(this);
    const auto it = waiting.find(widget);
    if (it == waiting.end()) return false;
    const bool same = it->data() == widget;  // not another widget made where a deleted one was
    waiting.erase(it);
    return same;
  }

  QHash<QWidget*, QPointer<QWidget>> waiting;
  QList<QPointer<QWidget>> later;
};

// Names the theme on each widget when it is polished.
class ThemeKeeper : public QObject {
 public:
  explicit ThemeKeeper(QObject* parent) : QObject(parent), restyler(new Restyler(this)) {}

  QString theme = themeName(false);
  QString sheet;
  Restyler* const restyler;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->property(THEME).toString() != theme) widget->setProperty(THEME, theme);
    }
    return false;
  }
};

ThemeKeeper* keeper() {
  static QPointer<ThemeKeeper> instance;
  if (!instance) {
    instance = new ThemeKeeper(qApp);
    qApp->installEventFilter(instance);
  }
  return instance;
}

void nameTheme(const QString& theme) {
  qApp->setProperty(THEME, theme);
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->property(THEME).toString() != theme) widget->setProperty(THEME, theme);
}

}  // namespace

QString themeStyleSheet() {
  return StyleManager::forTheme(readStyleSheet(QStringLiteral("/qss/scanora.qss")), themeName(false)) +
         StyleManager::forTheme(readStyleSheet(QStringLiteral("/qss/scanora_day_light_mode_on.qss")), themeName(true));
}

void installTheme(bool dayLight) {
  ThemeKeeper* k = keeper();
  k->theme = themeName(dayLight);
  nameTheme(k->theme);
  if (k->sheet.isEmpty()) k->sheet = themeStyleSheet();
  if (qApp->styleSheet() != k->sheet) qApp->setStyleSheet(k->sheet);
}

void switchTheme(bool dayLight) {
  ThemeKeeper* k = keeper();
  if (k->sheet.isEmpty() || qApp->styleSheet() != k->sheet) {
    installTheme(dayLight);  // another sheet was set: the whole application is restyled once
    // Styles computed under that sheet can outlive it in Qt's caches (a label kept the plain sheet's text colour):
    // once every handler of the switch has set its widgets' sheets, each widget is unpolished and polished.
    QTimer::singleShot(0, k, [k] { k->restyler->restyleAll(true); });
    return;
  }
  k->theme = themeName(dayLight);
  nameTheme(k->theme);
  k->restyler->restyleAll();
}

}  // namespace scanora_app
