/*
 * Drives the add row as a small state machine around setAddMode(), which stores the mode and
 * derives from it the label text and the button's "Mode" style property. The pointer entering or
 * leaving the button switches between AddZone and HoverAddZone, and opening the menu enters
 * SelectZoneType. A kind picked in the menu goes through choose() to DrawZone, while a menu closed
 * without a pick falls back to AddZone. The pin selector is apart from these modes: its text is
 * decoded and passed on as pinChanged().
 */
#include "plugins/alert/add_zone_widget.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVariant>
#include <QWidgetAction>

#include "components/view/global_settings_dialog.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/pin_selector.h"

namespace {
// The action belongs to the menu and takes over the button as its widget. A click on such an
// embedded button does not close the menu by itself, which is why choose() hides it.
QToolButton* kindButton(QMenu* menu, const char* name) {
  auto* action = new QWidgetAction(menu);
  auto* button = new QToolButton(menu);
  button->setObjectName(QString::fromLatin1(name));
  button->setMinimumSize(34, 34);
  button->setIconSize(QSize(24, 24));
  action->setDefaultWidget(button);
  menu->addAction(action);
  return button;
}
}  // namespace

AddZoneWidget::AddZoneWidget(QWidget* parent, bool showIndex, int index, bool showPin, int pin, int pinCount,
                             QString sensorType)
    : QWidget(parent), show_pin_(showPin), sensor_type_(std::move(sensorType)) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("add_zone_widget"));
  setMinimumHeight(34);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 3, 0);
  layout->setSpacing(0);
  add_button_ = new QToolButton(this);
  add_button_->setObjectName(QStringLiteral("add_zone"));
  add_button_->setFixedSize(34, 34);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("add_zone_label"));
  pin_box_ = new QComboBox(this);
  pin_box_->setObjectName(QStringLiteral("add_zone_comboBox"));
  index_label_ = new QLabel(QString::number(index), this);
  index_label_->setObjectName(QStringLiteral("zone_index"));
  layout->addWidget(add_button_);
  layout->addWidget(label_, 1);
  layout->addWidget(pin_box_);
  layout->addWidget(index_label_);

  // Filled before the connection below is made, so that the initial pin is not reported as a
  // change.
  pin_selector::fill(pin_box_, pinCount, pin);
  connect(pin_box_, &QComboBox::currentTextChanged, this, &AddZoneWidget::pinSelected);
  pin_box_->setVisible(showPin);
  // The row shows one of the two at most: with both flags set, the pin selector wins over the
  // number.
  index_label_->setVisible(showIndex && !showPin);
  if (sensor_type_ == CREST_SPAN_PWR_SENSOR) pin_box_->setEnabled(false);
  if (showIndex) index_label_->setToolTip(QStringLiteral("Digital output %1").arg(index));

  menu_ = new QMenu(this);
  connect(kindButton(menu_, "action_poly_button"), &QToolButton::clicked, this, &AddZoneWidget::polygonSelected);
  connect(kindButton(menu_, "action_rect_button"), &QToolButton::clicked, this, &AddZoneWidget::rectSelected);
  connect(kindButton(menu_, "action_arc_button"), &QToolButton::clicked, this, &AddZoneWidget::arcSelected);
  add_button_->setMenu(menu_);
  add_button_->setPopupMode(QToolButton::InstantPopup);
  connect(menu_, &QMenu::aboutToShow, this, [this] { setAddMode(SelectZoneType); });
  // Closing without a pick ends here. A pick passes through here too, as choose() hides the menu
  // before it sets DrawZone.
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    if (mode_ == SelectZoneType) setAddMode(AddZone);
  });
  setAddMode(AddZone);
  add_button_->installEventFilter(this);

  GlobalSettingsDialog* global = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(global, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this, &AddZoneWidget::updateUI);
  updateUI(global->isDayLightModeOn());
}

AddZoneWidget::~AddZoneWidget() = default;

void AddZoneWidget::setAddMode(AddMode mode) {
  // Stored before the signals go out, so a slot that asks addMode() already gets the new mode.
  mode_ = mode;
  if (mode == SelectZoneType) emit addZoneStarted();
  if (mode == DrawZone) emit drawZoneStarted();
  QString text, property;
  switch (mode) {
    case AddZone:
      text = show_pin_ ? QStringLiteral(" Add zone") : QString();
      property = QStringLiteral("N");
      break;
    case HoverAddZone:
      text = QStringLiteral(" Add zone");
      break;
    case SelectZoneType:
      text = QStringLiteral("  Choose zone type");
      property = QStringLiteral("S");
      break;
    case DrawZone:
      // No kind has been picked yet: the mode is set, but label and property stay as they were.
      if (kind_ == 0) return;
      text = kind_ == 1 ? QStringLiteral("  Draw Polygon ...")
                        : (kind_ == 3 ? QStringLiteral("  Draw Rectangle ...") : QStringLiteral("  Draw Arc ..."));
      property = kind_ == 1 ? QStringLiteral("P") : (kind_ == 3 ? QStringLiteral("R") : QStringLiteral("A"));
      break;
  }
  label_->setText(text);
  // HoverAddZone sets no property, so the button keeps its last look. Style sheet rules that
  // select on a property are evaluated again only when the widget is polished again.
  if (!property.isEmpty()) {
    add_button_->setProperty("Mode", property);
    add_button_->style()->unpolish(add_button_);
    add_button_->style()->polish(add_button_);
  }
}

// Kinds are 1 polygon, 2 arc and 3 rectangle. Kind 3, for example, emits addRectClicked(), then
// drawZoneStarted(), and shows "  Draw Rectangle ..." with property "R".
void AddZoneWidget::choose(int kind) {
  menu_->hide();
  if (kind == 1) emit addPolygonClicked();
  if (kind == 3) emit addRectClicked();
  if (kind == 2) emit addArcClicked();
  kind_ = kind;
  setAddMode(DrawZone);
}

void AddZoneWidget::polygonSelected() { choose(1); }

void AddZoneWidget::rectSelected() { choose(3); }

void AddZoneWidget::arcSelected() { choose(2); }

void AddZoneWidget::updateUI(bool) { setAddMode(mode_); }

void AddZoneWidget::updateStyle(QString& styleSheet) {
  setStyleSheet(styleSheet);
  menu_->setStyleSheet(styleSheet);
}

void AddZoneWidget::pinSelected(QString selectedText) { emit pinChanged(pin_selector::decode(selectedText)); }

// Hover changes start from AddZone alone, so an open menu or a running drawing keeps its text. The
// event itself is passed on in all cases.
bool AddZoneWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == add_button_) {
    if (event->type() == QEvent::Enter && mode_ == AddZone) setAddMode(HoverAddZone);
    if (event->type() == QEvent::Leave && mode_ == HoverAddZone) setAddMode(AddZone);
  }
  return QWidget::eventFilter(watched, event);
}
