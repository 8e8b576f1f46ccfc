#pragma once
// Helpers of the view tests: waiting on the event loop, answering modal message boxes, measuring how well text
// stands out in a picture.
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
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

// Contrast ratio (1 to 21) of two colours from their relative luminances, as WCAG defines it.
inline double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most frequent colour of a picture: the background of a widget's grab.
inline QColor dominantColor(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) most = it.value(), best = it.key();
  return QColor(best);
}

// Contrast of the text in a picture (a grab cut to the text's place): the most frequent colour is the background,
// the pixel that stands out most from it is the text (glyph stems are drawn in the full text colour).
inline double textContrast(const QImage& image) {
  if (image.isNull()) return 1.0;
  const QColor background = dominantColor(image);
  double best = 1.0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) best = std::max(best, contrastRatio(background, image.pixelColor(x, y)));
  return best;
}

}  // namespace view_test
