#pragma once
// The alert plug-in's modal message boxes: the text as informative text, a style sheet giving it its least
// width (it wraps below that), button labels through tr. Private to plugins/alert.
#include <QMessageBox>
#include <QString>

namespace alert_message_box {

struct Look {
  int labelWidth = 200;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool customisedTitleBar = false;  // a title bar without the default buttons
  QWidget* parent = nullptr;
};

// One "Ok" button (accept role).
void show(QString const& title, QString const& text, Look const& look);
// A reject and an accept button, the reject one first unless acceptFirst; true when the accept one was pressed.
bool ask(QString const& title, QString const& text, QString const& reject, QString const& accept, Look const& look,
         bool acceptFirst = false);

}  // namespace alert_message_box
