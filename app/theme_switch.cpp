#include "app/theme_switch.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

#include "app/startup.h"
#include "components/view/style_manager.h"

namespace scanora_app {
namespace {

const char* const THEME = StyleManager::THEME_PROPERTY;

QString themeName(bool dayLight) { return dayLight ? QStringLiteral("day") : QStringLiteral("dark"); }

// Restyles widgets: shown ones at once, a hidden one when it is next shown.
class Restyler : public QObject {
 public:
  explicit Restyler(QObject* parent) : QObject(parent) {}

  // The widget and its descendants once each, as a change of the application's sheet does for each widget.
  void restyle(QWidget* widget) {
    if (widget->isHidden()) {
      widget->installEventFilter(this);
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
      if (child->isWidgetType()) restyle(static_cast<QWidget*>(child));
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      watched->removeEventFilter(this);
      restyle(static_cast<QWidget*>(watched));
    }
    return false;
  }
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
    return;
  }
  k->theme = themeName(dayLight);
  nameTheme(k->theme);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (!window->parentWidget()) k->restyler->restyle(window);
}

}  // namespace scanora_app
