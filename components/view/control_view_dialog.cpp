/*
 * Builds a row of six tool buttons from a table and toggles the dialog near the cursor. The
 * constructor fills the button pointers that the getters hand out, so they are valid once it
 * returns.
 */
#include "components/view/control_view_dialog.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui_control_view_dialog.h"

ControlViewDialog::ControlViewDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ControlViewDialog) {
  ui->setupUi(this);
  layout = new QHBoxLayout();
  struct Spec {
    QToolButton** button;
    const char* name;
    const char* tip;
  };
  // Each entry holds the address of a member pointer, through which the loop stores the new
  // button; table order is the order on screen.
  const Spec specs[] = {
      {&topViewButton, "top_view_button_", "Top View"},       {&bottomViewButton, "bottom_view_button_", "Bottom View"},
      {&leftViewButton, "left_view_button_", "Left View"},    {&rightViewButton, "right_view_button_", "Right View"},
      {&frontViewButton, "front_view_button_", "Front View"}, {&backViewButton, "back_view_button_", "Back View"},
  };
  bool first = true;
  for (const Spec& s : specs) {
    // Separators go before every button but the first, giving five lines for six buttons.
    if (!first) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::VLine);
      line->setFrameShadow(QFrame::Sunken);
      line->setLineWidth(1);
      line->setStyleSheet(QStringLiteral("background-color: #3b576c"));
      layout->addWidget(line);
    }
    first = false;
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(s.name));
    b->setToolTip(QString::fromLatin1(s.tip));
    b->setIconSize(QSize(35, 41));
    b->setCursor(Qt::PointingHandCursor);
    layout->addWidget(b);
    *s.button = b;
  }
  setLayout(layout);
}

ControlViewDialog::~ControlViewDialog() { delete ui; }

void ControlViewDialog::showDialog() {
  if (isVisible()) {
    hide();
    return;
  }
  raise();
  // With the cursor at (600, 400), the dialog moves to (350, 430).
  move(QCursor::pos() + QPoint(-250, 30));
  show();
}
