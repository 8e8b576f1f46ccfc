/*
 * Turns a button's double click into a signal of its own.
 */
#include "components/view/push_button_extended_signals.h"

PushButtonExtendedSignals::PushButtonExtendedSignals(QWidget* parent) : QPushButton(parent) {}

void PushButtonExtendedSignals::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }
