/*
 * Runs a QMessageBox built on the stack inside exec(), so a call returns once the user has closed
 * the box. Both entry points share one preparation step and differ in the buttons they add after
 * it.
 */
#include "plugins/alert/alert_message_box.h"

#include <QCoreApplication>
#include <QPushButton>

namespace alert_message_box {

namespace {
void prepare(QMessageBox& box, QString const& title, QString const& text, Look const& look) {
  // Replaces the whole set of window flags, so it comes before exec(): changing the flags of a
  // shown window hides it.
  if (look.customisedTitleBar) box.setWindowFlags(Qt::CustomizeWindowHint);
  if (!title.isEmpty()) box.setWindowTitle(title);
  box.setInformativeText(text);
  // The width is the text's: the empty main label would otherwise hold the same width beside it.
  box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel{min-width:%1 px;}").arg(look.labelWidth));
  box.setIcon(look.icon);
}
}  // namespace

void show(QString const& title, QString const& text, Look const& look) {
  QMessageBox box(look.parent);
  prepare(box, title, text, look);
  box.addButton(QCoreApplication::translate("AlertMessageBox", "Ok"), QMessageBox::AcceptRole);
  box.exec();
}

bool ask(QString const& title, QString const& text, QString const& reject, QString const& accept, Look const& look,
         bool acceptFirst) {
  QMessageBox box(look.parent);
  prepare(box, title, text, look);
  QPushButton* yes = nullptr;
  if (acceptFirst) yes = box.addButton(accept, QMessageBox::AcceptRole);
  box.addButton(reject, QMessageBox::RejectRole);
  if (!acceptFirst) yes = box.addButton(accept, QMessageBox::AcceptRole);
  box.exec();
  // Escape or closing the window yields the reject button or null, so anything but a press on
  // accept counts as false.
  return box.clickedButton() == yes;
}

}  // namespace alert_message_box
