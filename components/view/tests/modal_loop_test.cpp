// What a deferred close goes through: an action asked for while a dialog, message box, folder chooser, menu or
// bare nested loop is open anywhere in the program runs from the application's loop once it is gone.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "components/view/modal_loop.h"

namespace {

struct Opener {
  const char* what;
  bool runsLoop;                  // open() returns once the user is done; else it returns at once
  std::function<void()> open;     // opens it from the application's loop
  std::function<void()> dismiss;  // as its user would
};

QWidget* modal() { return QApplication::activeModalWidget(); }

}  // namespace

TEST(ModalLoop, AnActionAskedForUnderAnyDialogRunsInTheApplicationsLoopOnceItIsGone) {
  QMenu menu;
  menu.addAction(QStringLiteral("Item"));
  QEventLoop* bare = nullptr;
  QMessageBox windowModal(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Shown, no loop"));
  // The program's window stays open meanwhile: a closed box is not the last window.
  QApplication::setQuitOnLastWindowClosed(false);
  const Opener openers[] = {
      {"a static message box", true,
       [] { QMessageBox::warning(nullptr, QStringLiteral("Invalid Directory"), QStringLiteral("No recording")); },
       [] { modal()->close(); }},
      {"a folder chooser", true,
       [] {
         QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select"), QDir::homePath(),
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
       },
       [] { qobject_cast<QDialog*>(modal())->reject(); }},
      {"a menu", true, [&] { menu.exec(QPoint(20, 20)); }, [&] { menu.close(); }},
      {"a bare nested loop", true,
       [&] {
         QEventLoop loop;
         bare = &loop;
         loop.exec();
         bare = nullptr;
       },
       [&] { bare->quit(); }},
      {"a modal box without a loop of its own", false, [&] { windowModal.open(); }, [&] { windowModal.close(); }},
  };
  for (const Opener& o : openers) {
    SCOPED_TRACE(o.what);
    bool present = false, ran = false, ranWhilePresent = false, outOfTime = false;
    QTimer::singleShot(0, qApp, [&] {
      // Handled once it is open: the action is asked for, and its first turn comes before the dismissal.
      QTimer::singleShot(0, qApp, [&] {
        modal_loop::whenNoneOpen(qApp, [&] {
          ran = true;
          ranWhilePresent = present;
          QCoreApplication::exit(0);
        });
        QTimer::singleShot(0, qApp, [&] {
          o.dismiss();
          if (!o.runsLoop) present = false;
        });
      });
      present = true;
      o.open();
      if (o.runsLoop) present = false;
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
      outOfTime = true;
      QCoreApplication::exit(1);
    });
    limit.start(30000);
    QApplication::exec();
    EXPECT_FALSE(outOfTime);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranWhilePresent);
    EXPECT_FALSE(modal_loop::open());
  }
  QApplication::setQuitOnLastWindowClosed(true);
}

