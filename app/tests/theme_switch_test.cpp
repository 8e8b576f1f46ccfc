// The theme switch's restyling of widgets wherever they are when it comes: windows of hidden widgets, rows scrolled
// out of sight, and what happens to them before the restyling has reached them. The colour a label's text takes
// from the program's two-theme sheet tells which theme a widget is drawn in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <vector>

#include "app/tests/app_test_util.h"
#include "app/theme_switch.h"
#include "components/view/style_manager.h"

namespace {

using app_test::waitUntil;

QColor textColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// The text colour of a label made now in a window of its own: what the theme in effect gives a label.
QColor freshLabelColour() {
  QDialog window;
  auto* label = new QLabel(QStringLiteral("fresh"), &window);
  window.ensurePolished();
  return textColour(label);
}

// The program's sheet installed in the dark theme; a plain application again at the end.
struct Themes {
  QColor dark, day;
  Themes() {
    scanora_app::installTheme(false);
    dark = freshLabelColour();
    scanora_app::switchTheme(true);
    day = freshLabelColour();
    scanora_app::switchTheme(false);
  }
  ~Themes() { qApp->setStyleSheet(QString()); }
  QColor of(bool dayLight) const { return dayLight ? day : dark; }
};

bool shown(QWidget* w) {
  return waitUntil([w] { return w->isVisible(); });
}

}  // namespace

// A window whose parent widget is hidden (the dialog of a page out of sight): shown during a switch it is restyled
// by the switch, hidden during one it is restyled when it shows, while its parent stays hidden; and back.
TEST(ThemeSwitch, AWindowOfAHiddenWidgetTakesTheThemeInEffect) {
  Themes themes;
  ASSERT_NE(themes.dark, themes.day) << "the two sheets give a label the same colour";
  for (const bool shownDuringSwitch : {true, false}) {
    SCOPED_TRACE(shownDuringSwitch ? "shown during the switch" : "hidden during the switch, shown after it");
    QWidget top;
    top.resize(320, 200);
    auto* onTop = new QLabel(QStringLiteral("on the window"), &top);
    auto* page = new QWidget(&top);
    page->hide();
    top.show();
    ASSERT_TRUE(shown(&top));
    QDialog dialog(page);
    auto* inDialog = new QLabel(QStringLiteral("in the dialog"), &dialog);
    dialog.show();
    ASSERT_TRUE(shown(&dialog));
    EXPECT_EQ(textColour(inDialog), themes.dark);
    if (!shownDuringSwitch) dialog.hide();
    for (const bool day : {true, false}) {
      SCOPED_TRACE(day ? "to day-light" : "to dark");
      scanora_app::switchTheme(day);
      if (!shownDuringSwitch) {
        dialog.show();
        ASSERT_TRUE(shown(&dialog));
      }
      EXPECT_EQ(textColour(onTop), themes.of(day));
      EXPECT_EQ(textColour(inDialog), themes.of(day));
      EXPECT_TRUE(page->isHidden());
      if (!shownDuringSwitch) dialog.hide();
    }
  }
}

// What may happen between a switch and the end of the restyling of rows scrolled out of sight (done in turns of the
// event loop): rows deleted, moved to a hidden page or a window of their own, the theme switched back at once, a
// window shown, the language changed, a plain program sheet set and the theme switched again. Every label, shown in
// the end, is drawn in the theme in effect, and nothing touches a deleted row.
TEST(ThemeSwitch, RowsOutOfSightEndInTheThemeInEffectWhateverHappensBeforeTheyAreRestyled) {
  Themes themes;
  ASSERT_NE(themes.dark, themes.day);
  struct Meanwhile {
    const char* what;
    std::function<void(std::vector<QPointer<QLabel>>& rows, QWidget* hiddenPage, bool day)> act;
  };
  std::vector<std::unique_ptr<QWidget>> windows;  // made by the cases
  const Meanwhile cases[] = {
      {"rows deleted",
       [](std::vector<QPointer<QLabel>>& rows, QWidget*, bool) {
         for (std::size_t i = 0; i < rows.size(); i += 2) delete rows[i];
       }},
      {"rows moved to a hidden page",
       [](std::vector<QPointer<QLabel>>& rows, QWidget* hiddenPage, bool) {
         for (std::size_t i = rows.size() - 40; i < rows.size(); ++i) {
           rows[i]->setParent(hiddenPage);
           rows[i]->show();
         }
       }},
      {"rows moved to a window of their own",
       [&windows](std::vector<QPointer<QLabel>>& rows, QWidget*, bool) {
         windows.push_back(std::make_unique<QWidget>());
         auto* layout = new QVBoxLayout(windows.back().get());
         for (std::size_t i = rows.size() - 20; i < rows.size(); ++i) layout->addWidget(rows[i]);
         windows.back()->show();
       }},
      {"switched back and forth at once",
       [](std::vector<QPointer<QLabel>>&, QWidget*, bool day) {
         for (int i = 0; i < 3; ++i) {
           scanora_app::switchTheme(!day);
           scanora_app::switchTheme(day);
         }
       }},
      {"a window shown",
       [&windows](std::vector<QPointer<QLabel>>&, QWidget*, bool) {
         windows.push_back(std::make_unique<QLabel>(QStringLiteral("a window of its own")));
         windows.back()->show();
       }},
      {"the language changed",
       [](std::vector<QPointer<QLabel>>&, QWidget*, bool) {
         QEvent change(QEvent::LanguageChange);
         QCoreApplication::sendEvent(qApp, &change);
       }},
      {"a plain program sheet set and the theme switched again",
       [](std::vector<QPointer<QLabel>>&, QWidget*, bool day) {
         qApp->setStyleSheet(QStringLiteral("QLabel { color: #123456; }"));
         scanora_app::switchTheme(day);
       }},
  };
  for (const Meanwhile& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool day : {true, false}) {
      SCOPED_TRACE(day ? "to day-light" : "to dark");
      windows.clear();
      QWidget top;
      top.resize(320, 240);
      auto* layout = new QVBoxLayout(&top);
      auto* area = new QScrollArea;
      area->setFixedHeight(120);
      area->setWidgetResizable(true);
      auto* list = new QWidget;
      auto* rowsLayout = new QVBoxLayout(list);
      std::vector<QPointer<QLabel>> rows;
      for (int i = 0; i < 300; ++i) {
        rows.emplace_back(new QLabel(QStringLiteral("row %1").arg(i)));
        rowsLayout->addWidget(rows.back());
      }
      area->setWidget(list);
      layout->addWidget(area);
      auto* hiddenPage = new QWidget;
      new QVBoxLayout(hiddenPage);
      hiddenPage->hide();
      layout->addWidget(hiddenPage);
      top.show();
      ASSERT_TRUE(shown(&top));
      ASSERT_TRUE(waitUntil([&] { return rows.back()->testAttribute(Qt::WA_WState_Polished); }));
      ASSERT_TRUE(rows.back()->visibleRegion().isEmpty()) << "the last row is out of sight";
      // The labels shown that are not in `theme`.
      auto wrong = [&](bool theme) {
        QStringList names;
        for (QWidget* w : QApplication::allWidgets()) {
          auto* label = qobject_cast<QLabel*>(w);
          if (label && label->isVisible() && textColour(label) != themes.of(theme)) names << label->text();
        }
        return names;
      };
      scanora_app::installTheme(!day);
      scanora_app::switchTheme(!day);
      ASSERT_TRUE(waitUntil([&] { return wrong(!day).isEmpty(); })) << wrong(!day).join(", ").toStdString();

      scanora_app::switchTheme(day);
      c.act(rows, hiddenPage, day);
      hiddenPage->show();
      EXPECT_TRUE(waitUntil([&] { return wrong(day).isEmpty(); })) << wrong(day).join(", ").toStdString();
    }
  }
}
