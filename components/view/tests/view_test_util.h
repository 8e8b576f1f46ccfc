#pragma once
// Helpers of the view tests: waiting on the event loop and answering modal message boxes.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace view_test {

// Runs the event loop until the condition holds or the limit passes.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool seen = false;
};

// Closes the next message box that opens, remembering what it showed.
inline void answerNextMessageBox(SeenBox* seen) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, seen] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen->title = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      seen->seen = true;
      box->accept();
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace view_test
