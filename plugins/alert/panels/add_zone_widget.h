#pragma once
// The add row that closes a zone list: an add button whose menu offers the three zone kinds, a label telling
// what the row waits for, and either the output number of the next zone or its pin selector. Choosing a kind
// emits that kind's signal, then drawZoneStarted(); the row stays in DrawZone until its owner resets it or
// replaces it. The row creates no zone itself. GUI thread only.
#include <QString>
#include <QWidget>

class QComboBox;
class QMenu;
class QToolButton;

namespace Ui {
class add_zone_widget;
}

class AddZoneWidget : public QWidget {
  Q_OBJECT

 public:
  enum AddMode : int { AddZone = 1, HoverAddZone = 2, SelectZoneType = 3, DrawZone = 4 };

  // pinCount 0: only "-"; 3: "-", "0".."2"; any other: "-", "0".."3". pin -1 shows "-".
  AddZoneWidget(QWidget* parent, bool showIndex, int index, bool showPin, int pin, int pinCount, QString sensorType);
  ~AddZoneWidget() override;

  void setAddMode(AddMode mode);
  // Sets the sheet on the row and on its kind menu.
  void updateStyle(QString& styleSheet);

  AddMode addMode() const { return mode_; }
  Ui::add_zone_widget* form() const { return ui_; }
  QMenu* kindMenu() const { return menu_; }
  QComboBox* pinSelector() const;
  QToolButton* kindButton(int kind) const;

 public slots:
  void polygonSelected();
  void rectSelected();
  void arcSelected();
  void updateUI(bool dayLightModeOn);

 signals:
  void addPolygonClicked();
  void addRectClicked();
  void addArcClicked();
  void addZoneStarted();
  void drawZoneStarted();
  void pinChanged(int pinNumberSelected);

 private slots:
  void pinSelected(QString selectedText);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // kind: 1 polygon, 2 arc, 3 rectangle (AlertVisualizer::DetectionZoneType).
  void choose(int kind);

  Ui::add_zone_widget* ui_;
  AddMode mode_ = AddZone;
  int kind_ = 0;
  bool show_pin_;
  QString sensor_type_;
  QToolButton* poly_button_ = nullptr;
  QToolButton* rect_button_ = nullptr;
  QToolButton* arc_button_ = nullptr;
  QMenu* menu_ = nullptr;
};
