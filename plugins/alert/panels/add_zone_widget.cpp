/*
 * A button with a text beside it opens a menu of three zone shapes, and a pin combo box or an
 * output index can stand with it. Presses, menu signals and hover events lead to setAddMode, which
 * stores the mode and shows it in the label and the button's icon. Picking a shape runs choose,
 * which emits that shape's signal and then enters the drawing mode. A theme switch runs updateUI,
 * which applies the current mode again and renews the sheets of the shape buttons. The shape
 * numbers (1 polygon, 2 arc, 3 rectangle) are shared by kindButton, choose and setAddMode and must
 * stay in step.
 */
#include "plugins/alert/panels/add_zone_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVariant>
#include <QWidgetAction>

#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "plugins/alert/panels/pin_selector.h"
#include "plugins/alert/plugin_icons.h"
#include "ui_add_zone_widget.h"

namespace {

QToolButton* addKindButton(QMenu* menu, const char* name, bool fixedSize) {
  auto* action = new QWidgetAction(menu);
  auto* button = new QToolButton(menu);
  button->setObjectName(QString::fromLatin1(name));
  if (fixedSize) button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setMinimumSize(34, 34);
  button->setIconSize(QSize(24, 24));
  // The action takes ownership of the button here and is itself a child of the menu, so the caller
  // must not delete the returned pointer.
  action->setDefaultWidget(button);
  menu->addAction(action);
  return button;
}

// The sheet of a kind button of the menu; `stem` is the kind's add-zone picture without extension.
QString kindButtonSheet(bool dayLightModeOn, const QString& stem) {
  if (dayLightModeOn)
    return QStringLiteral(
               "QToolButton{image:url(:/icons/day_light_mode_on/%1.svg);background-color : transparent;padding: 4px;}"
               "QToolButton::hover{background-color : #4ed0c0;padding: 4px;}")
        .arg(stem);
  // One arg call fills both %1 markers: the stem "icon-addzone-rect" needs icon-addzone-rect.svg
  // and icon-addzone-rect-hover.svg among the resources. The day sheet above keeps one picture and
  // changes just the background on hover.
  return QStringLiteral(
             "QToolButton{image:url(:/icons/%1.svg);background-color : transparent;padding: 4px;}"
             "QToolButton::hover{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #142f41, stop: 1 "
             "#02202d);image:url(:/icons/%1-hover.svg);padding: 4px;}")
      .arg(stem);
}

}  // namespace

AddZoneWidget::AddZoneWidget(QWidget* parent, bool showIndex, int index, bool showPin, int pin, int pinCount,
                             QString sensorType)
    : QWidget(parent), ui_(new Ui::add_zone_widget), show_pin_(showPin), sensor_type_(std::move(sensorType)) {
  ui_->setupUi(this);

  QComboBox* pins = ui_->add_zone_comboBox;
  // Filled before the connect below, so that building the list and selecting the initial pin emit
  // no pinChanged.
  pin_selector::fill(pins, pinCount, pin, sensor_type_);
  connect(pins, &QComboBox::currentTextChanged, this, &AddZoneWidget::pinSelected);
  pins->setVisible(showPin);
  ui_->zone_index->setVisible(!showPin);
  if (showIndex) {
    ui_->zone_index->setText(QString::number(index));
    ui_->zone_index->setToolTip(QStringLiteral("Digital output %1").arg(index));
  } else {
    // A spacer already in a layout takes its new size only once the layout is invalidated, hence
    // the call that follows.
    ui_->horizontalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui_->horizontalLayout->invalidate();
    ui_->zone_index->hide();
  }

  menu_ = new QMenu(this);
  poly_button_ = addKindButton(menu_, "action_poly_button", true);
  rect_button_ = addKindButton(menu_, "action_rect_button", false);
  arc_button_ = addKindButton(menu_, "action_arc_button", false);
  connect(poly_button_, &QToolButton::clicked, this, &AddZoneWidget::polygonSelected);
  connect(rect_button_, &QToolButton::clicked, this, &AddZoneWidget::rectSelected);
  connect(arc_button_, &QToolButton::clicked, this, &AddZoneWidget::arcSelected);

  ui_->add_zone->setMenu(menu_);
  ui_->add_zone->setPopupMode(QToolButton::InstantPopup);
  setAddMode(AddZone);
  ui_->add_zone->installEventFilter(this);
  // The text beside the button is part of it: a click on it presses the button.
  ui_->add_zone_label->installEventFilter(this);
  connect(menu_, &QMenu::aboutToShow, this, [this] { setAddMode(SelectZoneType); });
  // A menu dismissed without a choice falls back to AddZone. The check on the mode keeps a closing
  // menu from overwriting DrawZone.
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    if (mode_ == SelectZoneType) setAddMode(AddZone);
  });

  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this, &AddZoneWidget::updateUI);
  // The signal reports later switches only, so the first icon and sheets are set by hand.
  updateUI(global->isDayLightModeOn());
}

// Frees just the struct of pointers; the widgets it points to are children of this widget and go
// with it.
AddZoneWidget::~AddZoneWidget() { delete ui_; }

QComboBox* AddZoneWidget::pinSelector() const { return ui_->add_zone_comboBox; }

QToolButton* AddZoneWidget::kindButton(int kind) const {
  return kind == 1 ? poly_button_ : kind == 3 ? rect_button_ : kind == 2 ? arc_button_ : nullptr;
}

void AddZoneWidget::setAddMode(AddMode mode) {
  mode_ = mode;
  const bool day = GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn();
  if (mode == SelectZoneType) emit addZoneStarted();
  if (mode == DrawZone) emit drawZoneStarted();
  QString text, property, icon;
  switch (mode) {
    case AddZone:
      text = show_pin_ ? QStringLiteral(" Add zone") : QString();
      property = QStringLiteral("N");
      icon = QStringLiteral("icon-add-new.svg");
      break;
    case HoverAddZone:
      // Hovering changes the label alone and keeps the button's property and icon. Without a pin
      // selector the AddZone text is empty, so the words appear while the pointer is on the button
      // and vanish when it leaves.
      ui_->add_zone_label->setText(QStringLiteral(" Add zone"));
      return;
    case SelectZoneType:
      text = QStringLiteral("  Choose zone type");
      property = QStringLiteral("S");
      icon = QStringLiteral("icon-add-new.svg");
      break;
    case DrawZone:
      if (kind_ == 1) {
        text = QStringLiteral("  Draw Polygon ...");
        property = QStringLiteral("P");
        icon = QStringLiteral("icon-addzone-polygon-hover.svg");
      } else if (kind_ == 3) {
        text = QStringLiteral("  Draw Rectangle ...");
        property = QStringLiteral("R");
        icon = QStringLiteral("icon-addzone-rect-hover.svg");
      } else if (kind_ == 2) {
        text = QStringLiteral("  Draw Arc ...");
        property = QStringLiteral("A");
        icon = QStringLiteral("icon-addzone-circle-section-hover.svg");
      } else {
        return;
      }
      break;
  }
  ui_->add_zone_label->setText(text);
  QToolButton* add = ui_->add_zone;
  add->setProperty("Mode", property);
  add->setIcon(plugin_icons::icon(icon, day));
  // Qt evaluates style sheet selectors on a dynamic property when a widget is polished, so a new
  // "Mode" value shows its style only after this pair of calls.
  add->style()->unpolish(add);
  add->style()->polish(add);
}

void AddZoneWidget::choose(int kind) {
  // A click on a widget inside a menu does not close the menu, so it is hidden here. This runs the
  // aboutToHide handler at once, and the mode passes through AddZone before it reaches DrawZone.
  menu_->hide();
  if (kind == 1) emit addPolygonClicked();
  if (kind == 3) emit addRectClicked();
  if (kind == 2) emit addArcClicked();
  // Must be set before setAddMode(DrawZone), which picks the text and icon from it.
  kind_ = kind;
  setAddMode(DrawZone);
}

void AddZoneWidget::polygonSelected() { choose(1); }

void AddZoneWidget::rectSelected() { choose(3); }

void AddZoneWidget::arcSelected() { choose(2); }

void AddZoneWidget::updateUI(bool dayLightModeOn) {
  setAddMode(mode_);
  const auto sheets = [dayLightModeOn](const QString& stem) {
    return StyleManager::forThemes(kindButtonSheet(false, stem), kindButtonSheet(true, stem), dayLightModeOn);
  };
  StyleManager::setSheet(poly_button_, sheets(QStringLiteral("icon-addzone-polygon")));
  StyleManager::setSheet(rect_button_, sheets(QStringLiteral("icon-addzone-rect")));
  StyleManager::setSheet(arc_button_, sheets(QStringLiteral("icon-addzone-circle-section")));
}

void AddZoneWidget::updateStyle(QString& styleSheet) {
  StyleManager::setSheet(this, styleSheet);
  StyleManager::setSheet(menu_, styleSheet);
}

// Runs on currentTextChanged, so a selection changed from code is announced as well as one made by
// the user.
void AddZoneWidget::pinSelected(QString selectedText) { emit pinChanged(pin_selector::decode(selectedText)); }

bool AddZoneWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->add_zone_label &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    auto* click = static_cast<QMouseEvent*>(event);
    // An empty label is no part of the button, and other mouse buttons keep their usual handling
    // by the label.
    if (click->button() != Qt::LeftButton || ui_->add_zone_label->text().trimmed().isEmpty()) return false;
    // Sent to the button, through whatever watches it (clicks refused while a zone is drawn stay refused).
    const QPoint centre = ui_->add_zone->rect().center();
    // A press without a release is enough, as InstantPopup opens the menu on the press. The
    // position is the button's centre because the click's own coordinates belong to the label.
    QMouseEvent press(QEvent::MouseButtonPress, centre, ui_->add_zone->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, click->modifiers());
    QApplication::sendEvent(ui_->add_zone, &press);
    return true;
  }
  if (watched == ui_->add_zone) {
    if (event->type() == QEvent::Enter && mode_ == AddZone) setAddMode(HoverAddZone);
    // Leaving resets the hover mode only: once the menu is open or a zone is being drawn, the
    // pointer moving off the button must not change the text.
    if (event->type() == QEvent::Leave && mode_ == HoverAddZone) setAddMode(AddZone);
  }
  return QWidget::eventFilter(watched, event);
}
