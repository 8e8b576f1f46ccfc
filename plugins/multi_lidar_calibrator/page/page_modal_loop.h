#pragma once
// The page's nested event loops. Every exec() of a dialog, message box or folder chooser the page opens runs
// inside a PageModalLoop scope. Posted events run inside such a loop and its exec() returns into the page
// afterwards, so whatever destroys the page (the viewer's close asked for while a refinement ran) goes through
// whenClosed(): it runs from the event loop once no loop of the page is open.
//
//   const PageModalLoop loop;   // around an exec()
//   box.exec();
//
//   PageModalLoop::whenClosed(qApp, [] { window->close(); });
//
// GUI thread only.
#include <functional>

class QObject;

class PageModalLoop {
 public:
  PageModalLoop();
  ~PageModalLoop();
  PageModalLoop(const PageModalLoop&) = delete;
  PageModalLoop& operator=(const PageModalLoop&) = delete;

  static bool open();
  // Posts `action` to the event loop; when it comes while a loop of the page is open, it waits there until the
  // outermost one has returned to its caller, and is posted again (so the caller finishes first). Dropped when
  // `context` goes.
  static void whenClosed(QObject* context, std::function<void()> action);
};
