#pragma once
// Settings the whole viewer shares: point size, grid cell size, grid area width and the daylight mode.
// One instance, reached through getGlobalSettingsDialog(); the grid values persist in the visualizer
// settings file.
#include <QDialog>
#include <QPointer>

namespace Ui {
class GlobalSettingsDialog;
}

class GlobalSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Parent for the next creation of the instance; an existing instance keeps its parent.
  static void setParent(QWidget* parent);
  static GlobalSettingsDialog* getGlobalSettingsDialog();

  ~GlobalSettingsDialog() override;

  int getPointSize() const { return pointSize; }
  int getGridSize() const { return gridSize; }
  int getGridAreaWidth() const { return gridAreaWidth; }
  bool isDayLightModeOn() const;

  void setPointSize(int value);
  void setGridSize(int value);
  void setGridAreaWidth(int value);

 public slots:
  void showDialog();
  void on_point_size_spin_box_valueChanged(int value);
  void on_dialog_close_button_clicked();
  void on_grid_size_spin_box_valueChanged(int value);
  void on_grid_area_spin_box_valueChanged(int value);
  void dayLightModeSwitched();

 signals:
  void pointSizeChanged(int);
  void gridSizeChanged(int);
  void gridAreaSizeChanged(int);
  void globalValuesChanged();
  void dayLightModeSwitched(bool);

 private:
  explicit GlobalSettingsDialog(QWidget* parent);
  void loadGridValues();
  void storeGridValues();

  Ui::GlobalSettingsDialog* ui;
  int pointSize = 1;
  int gridSize = 5;
  int gridAreaWidth = 200;

  static QWidget* parent_;
  static QPointer<GlobalSettingsDialog> instance_;
};
