#pragma once
// Texts of the recorder page's counters.
#include <QString>
#include <QTime>

#include <cstdint>

// "hh:mm:ss.zzz" of an elapsed time; from 24 hours on the hours keep growing (25:01:01.001).
inline QString elapsedText(qint64 ms) {
  constexpr qint64 day = 86'400'000;
  QString text = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % day)).toString("hh:mm:ss.zzz");
  if (ms >= day) text.replace(0, 2, QString::number(ms / 3'600'000));
  return text;
}

// "x.xx MB", or "x.xx GB" above 999 999 999 bytes.
inline QString dataAmountText(std::uint64_t bytes) {
  if (bytes > 999'999'999ull) return QString::number(static_cast<double>(bytes) / 1e9, 'f', 2) + " GB";
  return QString::number(static_cast<double>(bytes) / 1e6, 'f', 2) + " MB";
}
