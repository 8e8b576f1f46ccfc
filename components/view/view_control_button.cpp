/*
 * Makes the tool buttons that steer a 3-D view and puts some of them in a container's horizontal
 * layout. The constructor looks the layout up, setupUi then builds the buttons that the flags ask
 * for, and setButtonIcon can give them pictures afterwards; before setupUi the stored flags are 0,
 * so setButtonIcon does nothing. A null button pointer means that the button was not built.
 */
#include "components/view/view_control_button.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>

namespace {
constexpr int kAllFlags = ViewControlButton::TOP_VIEW_BUTTON | ViewControlButton::SIDE_VIEW_BUTTON |
                          ViewControlButton::PERSPECTIVE_BUTTON | ViewControlButton::ORTHOGRAPHIC_VIEW_BUTTON;

QToolButton* toolButton(QWidget* parent, const QString& objectName, const QString& toolTip) {
  auto* b = new QToolButton(parent);
  if (!objectName.isEmpty()) b->setObjectName(objectName);
  b->setAutoRaise(true);
  b->setToolTip(toolTip);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}
}  // namespace

// The cast gives null for a container without a layout or with another kind of layout. The lookup
// happens once, here, so the layout must be installed before this object is made.
ViewControlButton::ViewControlButton(QWidget* container)
    : QWidget(nullptr), containerLayout(container ? qobject_cast<QHBoxLayout*>(container->layout()) : nullptr) {}

void ViewControlButton::setupUi(int buttonFlags) {
  flags = buttonFlags;
  // The mask is 1 + 2 + 4 + 8 = 15, so a value of 16 builds nothing. The view button has no flag
  // of its own and comes with any of the four.
  if (!(flags & kAllFlags)) return;
  // Placed buttons belong to the container; without a place they belong to this (never shown) widget.
  QWidget* parent = containerLayout ? containerLayout->parentWidget() : this;
  auto add = [this](QToolButton* b) {
    if (containerLayout) containerLayout->addWidget(b);
  };

  viewButton = new QToolButton(parent);
  viewButton->setIcon(QIcon(QStringLiteral(":/images/TopView-Active.png")));
  viewButton->setStyleSheet(QStringLiteral(
      "background-color:transparent;selection-background-color:transparent;border:none;margin: 0px; padding: 0px"));
  add(viewButton);

  if (flags & ORTHOGRAPHIC_VIEW_BUTTON) {
    orthographicButton = toolButton(parent, QStringLiteral("orthographic_view_button_"),
                                    QStringLiteral("Turn off Orthographic projection"));
    // Starts checked, with a tooltip that names what the next click does, so the owner's view has
    // to start in orthographic projection to match.
    orthographicButton->setCheckable(true);
    orthographicButton->setChecked(true);
    add(orthographicButton);
  }
  // The top and side buttons are built for the owners that connect them, but not placed.
  if (flags & TOP_VIEW_BUTTON) topViewButton = toolButton(parent, QString(), QStringLiteral("Top View"));
  if (flags & SIDE_VIEW_BUTTON)
    sideViewButton = toolButton(parent, QStringLiteral("side_view_button_"), QStringLiteral("Side View"));
  if (flags & PERSPECTIVE_BUTTON) {
    perspectiveButton =
        toolButton(parent, QStringLiteral("perspective_button_"), QStringLiteral("Perspective View"));
    perspectiveButton->setCheckable(true);
    add(perspectiveButton);
  }
  // Unplaced buttons stay out of sight.
  for (QToolButton* b : {topViewButton, sideViewButton})
    if (b) b->hide();
}

void ViewControlButton::setButtonIcon(ControlButtonFlag flag, const QString& imagePath) {
  if (!(flags & flag)) return;
  QToolButton* b = nullptr;
  switch (flag) {
    case TOP_VIEW_BUTTON: b = topViewButton; break;
    case SIDE_VIEW_BUTTON: b = sideViewButton; break;
    case PERSPECTIVE_BUTTON: b = perspectiveButton; break;
    case ORTHOGRAPHIC_VIEW_BUTTON: b = orthographicButton; break;
  }
  // A sum of flags such as 3 matches no case above and leaves the pointer null.
  if (b) b->setIcon(QIcon(QPixmap(imagePath)));
}
