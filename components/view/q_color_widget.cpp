/*
 * Keeps one colour in step across a swatch, a text field and a colour dialog. Typing, the dialog
 * and setValue() all end in set(), which emits colorChanged() only for a valid, different colour.
 */
#include "components/view/q_color_widget.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

QColorWidget::QColorWidget(QWidget* parent)
    : QWidget(parent), swatch(new QPushButton(this)), text(new QLineEdit(this)), chooser(new QPushButton("...", this)) {
  swatch->setFixedWidth(30);
  swatch->setEnabled(false);
  chooser->setFixedWidth(30);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(swatch);
  layout->addWidget(text);
  layout->addWidget(chooser);
  setFocusProxy(text);
  connect(chooser, &QPushButton::clicked, this, &QColorWidget::onChooseColor);
  // textEdited fires for user input only, so the setText() calls here do not come back into
  // onText().
  connect(text, &QLineEdit::textEdited, this, &QColorWidget::onText);
  connect(text, &QLineEdit::editingFinished, this, &QColorWidget::onTextDone);
}

bool QColorWidget::set(const QColor& newColor) {
  if (!newColor.isValid() || newColor == color) return false;
  setStyleSheet("QPushButton:disabled { background-color:" + newColor.name() + "; }");
  color = newColor;
  emit colorChanged(color);
  return true;
}

void QColorWidget::setValue(const QColor& newColor) {
  if (set(newColor)) text->setText(color.name());
}

void QColorWidget::setValue(const QString& name) {
  QColor parsed;
  parsed.setNamedColor(name);
  setValue(parsed);
}

// A cancelled dialog returns an invalid colour, which set() rejects.
void QColorWidget::onChooseColor() { setValue(QColorDialog::getColor(color, this, QString())); }

// Leaves the field as typed: "red" applies at once and becomes "#ff0000" when editing finishes.
void QColorWidget::onText(const QString& typed) {
  QColor parsed;
  parsed.setNamedColor(typed);
  set(parsed);
}

void QColorWidget::onTextDone() { text->setText(color.name()); }
