#pragma once
// The add row that closes a zone list: an add button whose menu offers the three zone kinds, a label telling
// what the row waits for, and either the output number of the next zone or its pin selector. Choosing a kind
// emits that kind's signal, then drawZoneStarted(); the row stays in DrawZone until its owner resets it.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

class AddZoneWidget : public QWidget {
  Q_OBJECT

 public:
  enum AddMode : int { AddZone = 1, HoverAddZone = 2, SelectZoneType = 3, DrawZone = 4 };

  // pinCount 0: only "-"; 3: "-", "0".."2"; any other: "-", "0".."3". pin -1 shows "-".
  AddZoneWidget(QWidget* parent, bool showIndex, int index, bool showPin, int pin, int pinCount, QString sensorType);
  ~AddZoneWidget() override;

  void setAddMode(AddMode mode);
  AddMode addMode() const { return mode_; }
  void updateStyle(QString& styleSheet);
  QMenu* kindMenu() const { return menu_; }
  QComboBox* pinSelector() const { return pin_box_; }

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
  void choose(int kind);

  AddMode mode_ = AddZone;
  int kind_ = 0;
  bool show_pin_;
  QString sensor_type_;
  QToolButton* add_button_;
  QLabel* label_;
  QComboBox* pin_box_;
  QLabel* index_label_;
  QMenu* menu_;
};
