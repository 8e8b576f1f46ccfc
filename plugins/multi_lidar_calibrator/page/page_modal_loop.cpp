/*
 * Counts the page's open loop scopes in one shared depth and parks actions that fire while it is
 * above zero, until the last destructor posts them again.
 */
#include "plugins/multi_lidar_calibrator/page/page_modal_loop.h"

#include <utility>
#include <vector>

#include <QPointer>
#include <QTimer>

namespace {

int depth = 0;
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;

}  // namespace

PageModalLoop::PageModalLoop() { ++depth; }

PageModalLoop::~PageModalLoop() {
  if (--depth > 0) return;
  auto due = std::move(waiting);
  waiting.clear();
  for (auto& [context, action] : due)
    if (context) whenClosed(context, std::move(action));
}

bool PageModalLoop::open() { return depth > 0; }

void PageModalLoop::whenClosed(QObject* context, std::function<void()> action) {
  QPointer<QObject> held(context);
  QTimer::singleShot(0, context, [held, action = std::move(action)] {
    // Tested when the timer fires, since a loop may open after the posting.
    if (depth > 0) waiting.emplace_back(held, action);
    else action();
  });
}
