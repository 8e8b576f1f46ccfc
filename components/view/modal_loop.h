#pragma once
// Nested event loops of the viewer's GUI thread. The exec() of any dialog, message box, folder chooser or menu
// runs every posted event and timer, and returns into the code that opened it afterwards: an action that destroys
// widgets (closing the main window deletes the pages) must not run inside one, whichever page or widget opened it.
//
//   modal_loop::whenNoneOpen(qApp, [] { window->close(); });
//
// GUI thread only. The application's own loop (QApplication::exec()) is the outermost one and does not count.
#include <functional>

class QObject;

namespace modal_loop {

// True while a nested event loop runs on the GUI thread, or a modal or popup widget is shown.
bool open();

// Runs `action` from the event loop (the caller finishes first) once open() is false; while it is true the action
// looks again at short intervals. Dropped when `context` goes.
void whenNoneOpen(QObject* context, std::function<void()> action);

}  // namespace modal_loop
