/*
 * Builds the frame's form from its generated class and deletes that object with the frame.
 */
#include "components/view/view_control_button_frame.h"

#include "ui_view_control_button_frame.h"

ViewControlButtonFrame::ViewControlButtonFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::ViewControlButtonFrame) {
  ui->setupUi(this);
}

ViewControlButtonFrame::~ViewControlButtonFrame() { delete ui; }
