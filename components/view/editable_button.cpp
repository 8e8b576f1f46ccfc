#include "components/view/editable_button.h"

#include <QApplication>

#include "components/view/line_edit_extended_signals.h"
#include "ui_editable_button.h"

const int MAX_MISEDIT_COUNT = 3;
const int EditableButton::MAX_LENGTH_DEFAULT = 32767;

EditableButton::EditableButton(QWidget* parent, const QString& text)
    : QWidget(parent), ui(new Ui::EditableButton), lastText(text), maxLength(MAX_LENGTH_DEFAULT) {
  ui->setupUi(this);
  textChecker = [](const QString& candidate, QString& error) {
    if (!candidate.isEmpty()) return true;
    error = QStringLiteral("Empty text not valid!");
    return false;
  };
  connect(ui->push_button, &QPushButton::clicked, this, &EditableButton::clicked);
  connect(ui->push_button, &PushButtonExtendedSignals::doubleClicked, this, &EditableButton::changeLayoutToEdit);
}

EditableButton::~EditableButton() {
  if (lineEdit) lineEdit->deleteLater();
  delete ui;
}

void EditableButton::setText(QString text) {
  lastText = text;
  pendingText = text;
  ui->push_button->setText(text);
}

QString EditableButton::text() const { return ui->push_button->text(); }

bool EditableButton::isChecked() const { return ui->push_button->isChecked(); }

void EditableButton::changeLayoutToEdit() {
  if (!lineEdit) {
    lineEdit = new LineEditExtendedSignals(this);
    lineEdit->setMaxLength(maxLength);
    lineEdit->registerKey(Qt::Key_Escape);
    connect(lineEdit, &LineEditExtendedSignals::keyPressed, this, [this](Qt::Key key) {
      if (key == Qt::Key_Escape) exitEditing();
    });
    connect(lineEdit, &QLineEdit::editingFinished, this, &EditableButton::editingFinished);
  }
  emit editingStarted(lastText);
  lineEdit->setText(pendingText);
  ui->push_button->hide();
  ui->vertical_layout->addWidget(lineEdit);
  lineEdit->show();
  lineEdit->selectAll();
  lineEdit->setFocus(Qt::OtherFocusReason);
}

void EditableButton::leaveEditMode() {
  // Forgotten first: hiding the field takes its focus, which reports the end of editing once more.
  LineEditExtendedSignals* field = lineEdit;
  lineEdit = nullptr;
  if (!field) return;
  ui->vertical_layout->removeWidget(field);
  field->hide();
  field->deleteLater();
  ui->push_button->show();
}

void EditableButton::editingFinished() {
  if (!lineEdit) return;
  // The focus went to a modal box of another window (one telling a refusal, the window's close question): a text
  // the checker takes ends the edit as leaving the field does; a refused one is no try, the edit goes on once the
  // box is closed.
  QWidget* modal = QApplication::activeModalWidget();
  const bool toModal = !lineEdit->hasFocus() && modal && modal != window();
  QString error;
  pendingText = lineEdit->text();
  enum { UNCHANGED, ACCEPTED, REFUSED } outcome = UNCHANGED;
  if (pendingText != lastText) {
    if (textChecker && textChecker(pendingText, error)) {
      outcome = ACCEPTED;
    } else if (toModal) {
      return;
    } else {
      lineEdit->selectAll();
      lineEdit->setFocus(Qt::OtherFocusReason);
      if (++misEditCount < MAX_MISEDIT_COUNT) {
        emit editingRefused(pendingText, error);
        return;
      }
      outcome = REFUSED;
    }
  }
  leaveEditMode();
  misEditCount = 0;
  if (outcome == ACCEPTED) {
    lastText = pendingText;
    ui->push_button->setText(lastText);
    emit finishedEditing(lastText);
  } else if (outcome == REFUSED) {
    // The button keeps, and shows, the text it had.
    const QString refused = pendingText;
    pendingText = lastText;
    emit editingFailed(lastText, refused, error);
  }
}

void EditableButton::exitEditing() {
  leaveEditMode();
  misEditCount = 0;
}
