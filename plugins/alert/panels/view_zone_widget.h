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
class QSpacerItem;
class QToolButton;

namespace Ui {
class view_zone_widget;
}

class ViewZoneWidget : public QWidget, public LoggedComponent {
  Q_OBJECT
  Q_PROPERTY(bool selected READ isSelectedZone)
  // Whether the row's own dark colours apply (a selection in the dark theme leaves it to the plug-in's sheet).
  Q_PROPERTY(bool themed READ isThemed)

 public:
  ViewZoneWidget(QWidget* parent, bool showPin, int pin, int pinCount, QString sensorType);
  ~ViewZoneWidget() override;

  // The row first refuses an empty or blank name ("Zone name must not be empty."), then asks `checker`.
  void setZoneNameChecker(std::function<bool(QString const&, QString&)> const& checker);
  void setTextMaxLength(int length);
  void setSelectedZone(bool selected);
  bool isSelectedZone() const { return selected_; }
  bool isThemed() const { return themed_; }
  // While set, hovering the row shows no delete button (a zone is being drawn).
  void setZoneVisible(bool locked) { drawing_lock_ = locked; }

  Ui::view_zone_widget* form() const { return ui_; }
  EditableButton* nameButton() const;
  QToolButton* deleteButton() const;
  QToolButton* typeButton() const;
  QComboBox* pinSelector() const;
  QLabel* indexLabel() const;

 public slots:
  void updateUI(bool dayLightModeOn);

 signals:
  void pinChanged(int pinNumberSelected);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // "P", "A" or "R" by the outline's type name; empty for any other.
  static QString kindText(const std::string& typeName);
  // The kind's marker picture ("icon-zone-polygon.svg" ...) of a kind text; empty for any other text.
  static QString kindIcon(const QString& kindText);
  static void showRenameFailed(const QString& error);
  QSpacerItem* leadingSpacer() const;

 private slots:
  void pinSelected(QString selectedText);

 private:
  Ui::view_zone_widget* ui_;
  // Restyles the row and its parts after a property the sheets read changed.
  void restyleRow();

  bool selected_ = false;
  bool themed_ = true;
  bool drawing_lock_ = false;
  QString sensor_type_;
};
