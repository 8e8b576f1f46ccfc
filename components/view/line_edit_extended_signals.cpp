/*
 * Looks each pressed key up in the registered set, ignoring modifiers, and signals a match before
 * QLineEdit handles it.
 */
#include "components/view/line_edit_extended_signals.h"

#include <QKeyEvent>

LineEditExtendedSignals::LineEditExtendedSignals(QWidget* parent) : QLineEdit(parent) {}

void LineEditExtendedSignals::keyPressEvent(QKeyEvent* event) {
  if (registeredKeys.contains(event->key())) emit keyPressed(static_cast<Qt::Key>(event->key()));
  QLineEdit::keyPressEvent(event);
}
