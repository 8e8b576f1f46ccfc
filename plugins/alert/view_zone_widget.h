#pragma once
// One row of a zone list: the zone kind's marker, the name on a button renamed by a double click, a delete
// button shown while the pointer is over the row, and the output number or the output-pin selector. The
// derived rows say which zone they stand for (ViewExclusionZoneWidget, ViewEvaluationZoneWidget).
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/logging_manager/logging_manager.h"

class EditableButton;
class QComboBox;
class QLabel;
class QToolButton;

class ViewZoneWidget : public QWidget, public LoggedComponent {
  Q_OBJECT
  Q_PROPERTY(bool selected READ isSelectedZone)

 public:
  ViewZoneWidget(QWidget* parent, bool showPin, int pin, int pinCount, QString sensorType);
  ~ViewZoneWidget() override;

  // The row first refuses an empty or blank name ("Zone name must not be empty."), then asks `checker`.
  void setZoneNameChecker(std::function<bool(QString const&, QString&)> const& checker);
  void setTextMaxLength(int length);
  void setSelectedZone(bool selected);
  bool isSelectedZone() const { return selected_; }
  // While set, hovering the row shows no delete button (a zone is being drawn).
  void setZoneVisible(bool locked) { drawing_lock_ = locked; }

  EditableButton* nameButton() const { return name_button_; }
  QToolButton* deleteButton() const { return delete_button_; }
  QToolButton* typeButton() const { return type_button_; }
  QComboBox* pinSelector() const { return pin_box_; }
  QLabel* indexLabel() const { return index_label_; }

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void pinChanged(int pinNumberSelected);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // "P", "A" or "R" by the outline's type name; empty for any other.
  static QString kindText(const std::string& typeName);
  static void showRenameFailed(const QString& error);

 private slots:
  void pinSelected(QString selectedText);

 private:
  bool selected_ = false;
  bool drawing_lock_ = false;
  QString sensor_type_;
  QToolButton* type_button_;
  EditableButton* name_button_;
  QToolButton* delete_button_;
  QComboBox* pin_box_;
  QLabel* index_label_;
};
