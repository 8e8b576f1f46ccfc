#pragma once
// One-row bar of sensor buttons under a 3-D view. Shows as many buttons as fit; when they do not all
// fit, scroll buttons rotate the row. The buttons form one exclusive group.
#include <QFrame>

class QAbstractButton;
class QButtonGroup;
class ViewControlButton;

namespace Ui {
class VisualizerControlFrame;
}

class VisualizerControlFrame : public QFrame {
  Q_OBJECT

 public:
  // Width a sensor button counts for when fitting the row.
  static constexpr int kSensorButtonWidth = 134;

  explicit VisualizerControlFrame(QWidget* parent = nullptr);
  ~VisualizerControlFrame() override;

  void addSensorButton(int id, QAbstractButton* button);
  void removeSensorButton(QAbstractButton* button);
  void setNoSensorLabel(const QString& text);
  // The first button shown; null without buttons.
  QAbstractButton* getFirstButton() const;
  bool sensorScrollingMode() const;
  void disableSensorScrolling();
  void addViewControlButtons();
  ViewControlButton* getViewControlButtons() const { return viewControlButtons; }

  void displaySensorsThatFit();
  void showAllSensorButtons();
  void hideAllSensorButtons();
  void showSensorButtonAtEnd(QAbstractButton* button);
  // i modulo the number of buttons, never negative. Needs at least one button.
  int getSensorIndex(int i) const;

  // While true a click on the checked button keeps it checked; set false before adding buttons to let
  // such a click uncheck it.
  bool exclusiveOnly = true;

 public slots:
  void sensorButtonPressed();
  void sensorButtonReleased();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  void on_scroll_right_button_clicked();
  void on_scroll_left_button_clicked();

 private:
  ViewControlButton* viewControlButtons = nullptr;
  QButtonGroup* buttonGroup;
  Ui::VisualizerControlFrame* ui;
  int scrollPosition = 0;
};
