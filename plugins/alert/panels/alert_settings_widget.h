#pragma once
// The detector-wide settings of the zone configuration: output trigger level, debounce time (seconds),
// sensitivity and whether the evaluation field is chosen through the software API. The widgets are the
// state; every change, also one made through the change slots, is announced by the matching signal.
#include <QString>
#include <QWidget>

namespace Ui {
class AlertSettingsWidget;
}

class AlertSettingsWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AlertSettingsWidget(QWidget* parent);
  ~AlertSettingsWidget() override;

  Ui::AlertSettingsWidget* form() const { return ui_; }

 public slots:
  void changeTriggerZoneValue(QString value);
  void changeSensitivity(int sensitivity);
  void changeDebounceTime(double time);
  // For "Crest Span PWR" the check box is disabled while `use` is true.
  void changeUseSoftwareAPICommand(QString const& sensorType, bool use);

 signals:
  void triggerZoneValueChanged(const QString& value);
  void sensitivityValueChanged(const int& sensitivity);
  void debounceTimeValueChanged(const double& time);
  void useSoftwareAPICommandChanged(const bool& use);

 private:
  Ui::AlertSettingsWidget* ui_;
};
