/*
 * Keeps each button in both a wrapping layout and an exclusive group, and lets a press on the
 * checked button uncheck it.
 */
#include "components/view/adaptive_sensor_bar.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include "components/view/adaptive_layout.h"

AdaptiveSensorBar::AdaptiveSensorBar(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QFrame(parent), buttonGroup(new QButtonGroup(this)), layout(new AdaptiveLayout(margin, hSpacing, vSpacing)) {
  buttonGroup->setExclusive(true);
  setLayout(layout);
}

void AdaptiveSensorBar::addSensorButton(QAbstractButton* button) {
  layout->addWidget(button);
  buttonGroup->addButton(button);
  adjustSize();
}

void AdaptiveSensorBar::removeSensorButton(QAbstractButton* button) {
  layout->removeWidget(button);
  buttonGroup->removeButton(button);
}

bool AdaptiveSensorBar::contains(QAbstractButton* button) const { return buttonGroup->buttons().contains(button); }

// An exclusive group refuses to uncheck its checked button, so exclusivity is lifted before the
// click toggles it. Qt emits released after the toggle, and sensorButtonReleased then restores the
// rule.
void AdaptiveSensorBar::sensorButtonPressed() {
  auto* sender = qobject_cast<QAbstractButton*>(QObject::sender());
  if (sender && sender == buttonGroup->checkedButton()) buttonGroup->setExclusive(false);
}

void AdaptiveSensorBar::sensorButtonReleased() { buttonGroup->setExclusive(true); }
