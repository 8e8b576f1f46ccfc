#pragma once
// Answers the next modal dialog (message box, folder chooser) of a widget test as a user would: polls for it
// on the event loop that its exec() runs, then acts on it.
#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace calib_test {

// Runs `act` on the next modal widget of type W. `seen` (when given) receives its window title and text.
template <typename W>
void onNextModal(std::function<void(W*)> act, QString* seenTitle = nullptr, QString* seenText = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act, seenTitle, seenText] {
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    if (seenTitle) *seenTitle = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w); box && seenText) *seenText = box->text();
    act(w);
  });
  timer->start();
}

inline void clickInNextBox(QMessageBox::StandardButton which, QString* title = nullptr, QString* text = nullptr) {
  onNextModal<QMessageBox>([which](QMessageBox* box) { box->button(which)->click(); }, title, text);
}

inline void escapeNextBox(QString* title = nullptr) {
  onNextModal<QMessageBox>(
      [](QMessageBox* box) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &esc);
      },
      title);
}

inline void closeNextBox() {
  onNextModal<QMessageBox>([](QMessageBox* box) { box->close(); });
}

// Answers the next message boxes in turn with the given buttons; `answered` counts the boxes answered.
inline void clickInBoxes(QList<QMessageBox::StandardButton> buttons, int* answered) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, buttons, answered]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || buttons.isEmpty()) return;
    QAbstractButton* b = box->button(buttons.takeFirst());
    if (b) b->click();
    ++*answered;
    if (buttons.isEmpty()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

inline void chooseInNextFolderDialog(const QString& dir) {
  onNextModal<QFileDialog>([dir](QFileDialog* d) {
    d->setDirectory(dir);
    QMetaObject::invokeMethod(d, "accept");
  });
}

}  // namespace calib_test
