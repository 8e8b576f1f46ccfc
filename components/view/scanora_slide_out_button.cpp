/*
 * Slides a splitter's first pane between 0 and openSize. A click starts a time line whose frames
 * go to setPosition, which resizes the panes after onSplitter(int) has set the handle width, the
 * lock and the arrow. A drag by the user arrives at the two-argument onSplitter instead and also
 * changes openSize; setSizes emits no splitterMoved, so a slide leaves openSize alone. QSettings
 * carries openSize from the destructor to the next constructor.
 */
#include "components/view/scanora_slide_out_button.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimeLine>

#include <algorithm>

#include "components/view/scanora_splitter.h"

namespace {
const QString SETTINGS_GROUP = QStringLiteral("ScanoraSlideOutButton");
const QString LAST_SIZE_KEY = QStringLiteral("lastSize");
constexpr int SLIDE_MS = 300;
}  // namespace

ScanoraSlideOutButton::ScanoraSlideOutButton(QWidget* parent, ScanoraSplitter* splitter)
    : QPushButton(QStringLiteral(">"), parent), splitter(splitter) {
  setStyleSheet(QStringLiteral(
      "QPushButton {  font-size: 20px; font-weight: bold; min-width: 15px; max-width: 15px; min-height: 40px; "
      "max-height: 40px;}"));
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QPushButton::clicked, this, &ScanoraSlideOutButton::onClicked);
  connect(splitter, &QSplitter::splitterMoved, this, qOverload<int, int>(&ScanoraSlideOutButton::onSplitter));
  const QList<int> sizes = splitter->sizes();
  openSize = sizes.isEmpty() ? 0 : sizes.first();
  // Read before setPosition(0) below thins the handle to 1, since later widths are scaled from
  // this one.
  handleWidth = splitter->handleWidth();
  QSettings settings;
  settings.beginGroup(SETTINGS_GROUP);
  if (settings.contains(LAST_SIZE_KEY)) openSize = settings.value(LAST_SIZE_KEY).toInt();
  settings.endGroup();
  setPosition(0);
}

ScanoraSlideOutButton::~ScanoraSlideOutButton() {
  QSettings settings;
  settings.beginGroup(SETTINGS_GROUP);
  settings.setValue(LAST_SIZE_KEY, openSize);
  settings.endGroup();
}

void ScanoraSlideOutButton::setPosition(int pos) {
  // The handle takes its width first, so that the new sizes are not cut by a wider handle.
  onSplitter(pos);
  QCoreApplication::sendPostedEvents(splitter, QEvent::LayoutRequest);
  QList<int> sizes = splitter->sizes();
  if (!sizes.isEmpty()) {
    // The second pane gives or takes the difference: the splitter would otherwise scale every size to
    // keep its total, and the first pane would not reach the position.
    if (sizes.size() > 1) sizes[1] = std::max(0, sizes[1] + sizes[0] - pos);
    sizes[0] = pos;
    splitter->setSizes(sizes);
  }
}

void ScanoraSlideOutButton::onSplitter(int pos) {
  int width = 1;
  // With openSize 200 and handleWidth 6, pos 100 gives 3; pos 0 gives 0, raised to 1 below. An
  // openSize of 0 skips the division.
  if (openSize != 0) {
    width = static_cast<int>(static_cast<float>(pos) / static_cast<float>(openSize) * static_cast<float>(handleWidth));
  }
  splitter->setHandleWidth(std::max(1, width));
  splitter->setAllowMove(pos > 0);
  setText(pos <= 0 ? QStringLiteral(">") : QStringLiteral("<"));
}

void ScanoraSlideOutButton::onSplitter(int pos, int) {
  // Set first, because onSplitter(pos) divides by it.
  openSize = pos + handleWidth;
  onSplitter(pos);
}

void ScanoraSlideOutButton::onClicked() {
  QWidget* pane = splitter->widget(0);
  if (!pane) return;
  // Ignored keeps the pane's size hints from limiting how narrow it gets during the slide.
  pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* timeLine = new QTimeLine(SLIDE_MS, this);
  if (pane->width() <= 0) {
    timeLine->setFrameRange(0, openSize);
  } else {
    timeLine->setFrameRange(openSize, 0);
  }
  timeLine->setEasingCurve(QEasingCurve::InOutQuad);
  connect(timeLine, &QTimeLine::frameChanged, this, &ScanoraSlideOutButton::setPosition);
  // Each click makes a new time line, so a finished one deletes itself.
  connect(timeLine, &QTimeLine::finished, timeLine, &QObject::deleteLater);
  timeLine->start();
}
