#include "components/view/modal_loop.h"

#include <utility>

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace modal_loop {

namespace {

// How soon a waiting action looks again: the loop that held it has no signal of its end.
constexpr int kRetryMs = 50;

void attempt(const QPointer<QObject>& context, std::function<void()> action, int delayMs) {
  if (!context) return;
  QTimer::singleShot(delayMs, Qt::CoarseTimer, context, [context, action = std::move(action)]() mutable {
    if (open()) attempt(context, std::move(action), kRetryMs);
    else action();
  });
}

}  // namespace

bool open() {
  // QThread counts every QEventLoop::exec() running on it: the application's loop and the nested ones.
  return QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() ||
         QApplication::activePopupWidget();
}

void whenNoneOpen(QObject* context, std::function<void()> action) { attempt(context, std::move(action), 0); }

}  // namespace modal_loop
