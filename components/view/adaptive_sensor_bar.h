#pragma once
// Sensor buttons wrapped into as many rows as needed; one exclusive group.
#include <QFrame>

class QAbstractButton;
class QButtonGroup;
class AdaptiveLayout;

class AdaptiveSensorBar : public QFrame {
  Q_OBJECT

 public:
  AdaptiveSensorBar(QWidget* parent, int margin, int hSpacing, int vSpacing);

  void addSensorButton(QAbstractButton* button);
  void removeSensorButton(QAbstractButton* button);
  bool contains(QAbstractButton* button) const;
  // The group the bar's buttons are registered in.
  QButtonGroup* group() const { return buttonGroup; }

 public slots:
  void sensorButtonPressed();
  void sensorButtonReleased();

 private:
  QButtonGroup* buttonGroup;
  AdaptiveLayout* layout;
};
