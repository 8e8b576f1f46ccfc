/*
 * Keeps the lock flag in the splitter, while the handles it creates ask for it as events arrive,
 * so a change works at once; only the cursor has to be set on the handle itself.
 */
#include "components/view/scanora_splitter.h"

#include <QPalette>

ScanoraSplitter::ScanoraSplitter(QWidget* parent) : QSplitter(parent) {}

ScanoraSplitter::ScanoraSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

void ScanoraSplitter::setAllowMove(bool allow) {
  if (allow == allowMove_) return;
  // Stored before the handle is looked up, so the lock holds even when there is none yet.
  allowMove_ = allow;
  QSplitterHandle* h = handle(1);
  if (!h) return;
  if (!allow) {
    h->setCursor(Qt::ArrowCursor);
  } else {
    h->setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
  }
}

void ScanoraSplitter::setHandleColor(const QColor& color) {
  QSplitterHandle* h = handle(1);
  if (!h) return;
  QPalette palette = h->palette();
  palette.setBrush(QPalette::Window, QBrush(color, Qt::SolidPattern));
  h->setPalette(palette);
  // The Window brush fills the background only with this on.
  h->setAutoFillBackground(true);
  h->show();
}

QSplitterHandle* ScanoraSplitter::createHandle() { return new ScanoraSplitterHandle(orientation(), this); }

ScanoraSplitterHandle::ScanoraSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

bool ScanoraSplitterHandle::moveAllowed() const {
  const auto* owner = dynamic_cast<const ScanoraSplitter*>(splitter());
  return !owner || owner->allowMove();
}

void ScanoraSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  if (moveAllowed()) QSplitterHandle::mouseMoveEvent(event);
}

// A locked handle skips QSplitterHandle's own event handling, but QWidget::event still passes
// mouse moves to mouseMoveEvent, which is why that method checks the lock as well.
bool ScanoraSplitterHandle::event(QEvent* event) {
  if (moveAllowed()) return QSplitterHandle::event(event);
  return QWidget::event(event);
}
