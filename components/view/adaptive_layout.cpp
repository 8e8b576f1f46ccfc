/*
 * Lays out items in rows and reports the height they need at a given width. One routine, doLayout,
 * does both jobs: heightForWidth runs it as a dry run, and setGeometry runs it to move the items.
 * Gaps come from the constructor values or, when those are negative, from the parent's style or
 * enclosing layout.
 */
#include "components/view/adaptive_layout.h"

#include <QWidget>
#include <algorithm>

AdaptiveLayout::AdaptiveLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), hSpace(hSpacing), vSpace(vSpacing) {
  setContentsMargins(margin, margin, margin, margin);
}

AdaptiveLayout::AdaptiveLayout(int margin, int hSpacing, int vSpacing) : hSpace(hSpacing), vSpace(vSpacing) {
  setContentsMargins(margin, margin, margin, margin);
}

// The layout owns its items; takeAt(0) returns null once the list is empty, which ends the loop.
AdaptiveLayout::~AdaptiveLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

int AdaptiveLayout::horizontalSpacing() const {
  return hSpace >= 0 ? hSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int AdaptiveLayout::verticalSpacing() const {
  return vSpace >= 0 ? vSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

// Returns -1 without a parent, which doLayout takes as a cue to ask each widget's own style.
int AdaptiveLayout::smartSpacing(QStyle::PixelMetric pm) const {
  QObject* p = parent();
  if (!p) return -1;
  if (p->isWidgetType()) {
    auto* w = static_cast<QWidget*>(p);
    return w->style()->pixelMetric(pm, nullptr, w);
  }
  return static_cast<QLayout*>(p)->spacing();
}

void AdaptiveLayout::addItem(QLayoutItem* item) {
  items.append(item);
  QLayout::update();
}

int AdaptiveLayout::count() const { return items.size(); }

QLayoutItem* AdaptiveLayout::itemAt(int index) const {
  return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem* AdaptiveLayout::takeAt(int index) {
  return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations AdaptiveLayout::expandingDirections() const { return {}; }

bool AdaptiveLayout::hasHeightForWidth() const { return true; }

// A zero height is enough, since wrapping depends only on the width.
int AdaptiveLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), true); }

void AdaptiveLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, false);
}

QSize AdaptiveLayout::sizeHint() const { return minimumSize(); }

// Takes the largest item minimum in each direction, so the widest item fits on a row alone.
QSize AdaptiveLayout::minimumSize() const {
  QSize size(-1, -1);
  for (QLayoutItem* item : items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(2 * m.left(), 2 * m.top());
}

int AdaptiveLayout::doLayout(const QRect& rect, bool testOnly) const {
  int left, top, right, bottom;
  getContentsMargins(&left, &top, &right, &bottom);
  const QRect area = rect.adjusted(left, top, -right, -bottom);
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : items) {
    QWidget* w = item->widget();
    int spaceX = horizontalSpacing();
    if (spaceX == -1 && w)
      spaceX = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
    int spaceY = verticalSpacing();
    if (spaceY == -1 && w)
      spaceY = w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
    const QSize hint = item->sizeHint();
    // With x from 0, right() at 199, items 90 wide and a gap of 6, the second ends at 186 and
    // stays; the third would reach 282 and wraps. The lineHeight test keeps an item wider than the
    // area from leaving an empty row above it.
    if (x + hint.width() > area.right() && lineHeight > 0) {
      x = area.x();
      y += lineHeight + spaceY;
      lineHeight = 0;
    }
    if (!testOnly) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spaceX;
    lineHeight = std::max(lineHeight, hint.height());
  }
  // One row 20 high with top and bottom margins of 9 gives 9 + 20 + 9 = 38.
  return y + lineHeight - rect.y() + bottom;
}
