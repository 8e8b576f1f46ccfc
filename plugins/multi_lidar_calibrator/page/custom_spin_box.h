#pragma once
// The pose spin box of manual adjustment: a step sets value() + steps * singleStep() (clamped like any set
// value) without selecting the text or re-reading text being typed.
#include <QDoubleSpinBox>

class CustomSpinBox : public QDoubleSpinBox {
  Q_OBJECT

 public:
  using QDoubleSpinBox::QDoubleSpinBox;

 public slots:
  void stepBy(int steps) override;
};
