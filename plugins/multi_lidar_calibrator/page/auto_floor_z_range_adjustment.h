#pragma once
// The z band of the automatic floor alignment (two spin boxes); kept hidden by the page.
#include <QWidget>

class Ui_AutoFloorZRangeAdjustment;

class AutoFloorZRangeAdjustment : public QWidget {
  Q_OBJECT

 public:
  explicit AutoFloorZRangeAdjustment(QWidget* parent = nullptr);
  ~AutoFloorZRangeAdjustment() override;

  double getZMinValue() const { return zMin; }
  double getZMaxValue() const { return zMax; }

 public slots:
  void updateZminRange(double value) { zMin = value; }
  void updateZmaxRange(double value) { zMax = value; }

 private:
  Ui_AutoFloorZRangeAdjustment* ui;
  double zMin = 0.0;
  double zMax = 0.0;
};
