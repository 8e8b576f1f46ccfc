/*
 * Stacks a header above a display frame in a borderless panel; init() must run first, as it
 * creates the layout.
 */
#include "components/view/scanora_plugin_base.h"

void ScanoraPluginBase::init() {
  displayFrame = nullptr;
  auto* frame = new QFrame();
  frame->setFrameShape(QFrame::NoFrame);
  window = frame;
  layout = new QVBoxLayout(window);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
}

void ScanoraPluginBase::addHeader(QFrame* frame) {
  header = frame;
  layout->insertWidget(0, frame);
  window->adjustSize();
}

void ScanoraPluginBase::setDisplayFrame(QFrame* frame) {
  displayFrame = frame;
  // Index 1 keeps the frame below a header already inserted.
  layout->insertWidget(layout->count() == 0 ? 0 : 1, frame);
  window->adjustSize();
}
