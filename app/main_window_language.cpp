// Languages and themes of the main window.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLocale>
#include <QMenu>

#include "app/dashboard/dashboard_frame.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/theme_switch.h"
#include "ui_main_window.h"

namespace {

// The system locale's name cut at its last "_" ("es_ES" gives "es"; a name without "_" gives "").
QString systemLanguage() {
  const QString name = QLocale::system().name();
  const int cut = name.lastIndexOf('_');
  return cut < 0 ? QString() : name.left(cut);
}

}  // namespace

void switchTranslator(QTranslator& translator, const QString& fileName) {
  qApp->removeTranslator(&translator);
  // When the catalogue does not load, no translator is installed and the texts fall back to those
  // in the source. A successful install makes Qt send LanguageChange, which changeEvent answers.
  if (translator.load(QStringLiteral(":/languages/") + fileName)) qApp->installTranslator(&translator);
}

// Makes one checkable entry for each catalogue in the resources, so a new language needs only its
// file and a picture of the same name.
void MainWindow::createLanguageMenu() {
  auto* group = new QActionGroup(languageMenu);
  group->setExclusive(true);
  connect(group, SIGNAL(triggered(QAction*)), this, SLOT(slotLanguageChanged(QAction*)));
  const QString defaultLanguage = systemLanguage();
  languagePath = QStringLiteral(":/languages");
  const QStringList files = QDir(languagePath).entryList(QStringList{"translate_*.qm"});
  for (QString locale : files) {
    // "translate_es.qm" loses its ending and then everything up to the first "_", leaving "es".
    locale.truncate(locale.lastIndexOf('.'));
    locale.remove(0, locale.indexOf('_') + 1);
    const QIcon icon(QStringLiteral("%1/%2.png").arg(languagePath, locale));
    auto* action = new QAction(icon, locale, this);
    action->setCheckable(true);
    action->setData(locale);
    languageMenu->addAction(action);
    group->addAction(action);
    // setChecked does not emit triggered, so this only marks the entry and loads no catalogue.
    if (defaultLanguage == locale) action->setChecked(true);
  }
}

void MainWindow::slotLanguageChanged(QAction* action) {
  if (!action) return;
  loadLanguage(action->data().toString());
  setWindowIcon(action->icon());
}

void MainWindow::loadLanguage(const QString& language) {
  // Choosing the language already in use changes nothing, which also spares a needless
  // retranslation.
  if (language == currentLanguage) return;
  currentLanguage = language;
  QLocale::setDefault(QLocale(language));
  switchTranslator(translator, QStringLiteral("translate_%1.qm").arg(language));
}

void MainWindow::changeEvent(QEvent* event) {
  if (event) {
    if (event->type() == QEvent::LanguageChange) {
      // Retranslating sets every text of the form anew, the window title included.
      ui->retranslateUi(this);
      // The form's own title is a placeholder; keep the program's.
      setWindowTitle(windowTitleText());
    } else if (event->type() == QEvent::LocaleChange) {
      // A change of the system's locale replaces a language picked from the menu.
      loadLanguage(systemLanguage());
    }
  }
  QMainWindow::changeEvent(event);
}

// The parsed styles and the application's theme are both switched before the two frames are told,
// so the frames update against the new state.
void MainWindow::updateUI(bool dayLightModeOn) {
  const QString text = scanora_app::readStyleSheet(dayLightModeOn ? QStringLiteral("/qss/scanora_day_light_mode_on.qss")
                                                                  : QStringLiteral("/qss/scanora.qss"));
  styleManager.parseStyleSheet(text);
  scanora_app::switchTheme(dayLightModeOn);
  if (DashboardFrame* d = dashboard()) d->updateUI(dayLightModeOn);
  if (VisualizeFrame* v = visualizer()) v->updateUI(dayLightModeOn);
}
