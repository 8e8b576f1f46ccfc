/*
 * Keeps a row of sensor buttons in step with the width of the frame. The buttons sit in one group
 * in the order they were added, and scrollPosition says which of them the row starts with. Adding,
 * removing, scrolling, showing and resizing lead to displaySensorsThatFit(), which refills the row
 * from that position and turns the scroll buttons on or off. Adding and removing skip it while the
 * frame is hidden, because showEvent() does it later.
 */
#include "components/view/visualizer_control_frame.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>

#include "components/view/view_control_button.h"
#include "ui_visualizer_control_frame.h"

namespace {
void setUpScrollButton(QPushButton* b, const QString& image) {
  const QSize size(40, 70);
  b->setIcon(QIcon(QPixmap(image).scaled(size, Qt::IgnoreAspectRatio)));
  b->setMaximumSize(size);
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  b->setText(QString());
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->hide();
}
}  // namespace

VisualizerControlFrame::VisualizerControlFrame(QWidget* parent)
    : QFrame(parent), buttonGroup(new QButtonGroup(this)), ui(new Ui::VisualizerControlFrame) {
  ui->setupUi(this);
  buttonGroup->setExclusive(true);
  setUpScrollButton(ui->scroll_left_button, QStringLiteral(":/images/arrow-chevron-left.png"));
  setUpScrollButton(ui->scroll_right_button, QStringLiteral(":/images/arrow-chevron-right.png"));
}

VisualizerControlFrame::~VisualizerControlFrame() {
  delete viewControlButtons;
  delete ui;
}

void VisualizerControlFrame::addSensorButton(int id, QAbstractButton* button) {
  buttonGroup->addButton(button, id);
  showSensorButtonAtEnd(button);
  // exclusiveOnly is read only here, so changing it later does not affect buttons already added.
  if (!exclusiveOnly) {
    connect(button, &QAbstractButton::pressed, this, &VisualizerControlFrame::sensorButtonPressed,
            Qt::UniqueConnection);
    connect(button, &QAbstractButton::released, this, &VisualizerControlFrame::sensorButtonReleased,
            Qt::UniqueConnection);
  }
  ui->sensor_bar_label->hide();
  if (isVisible()) displaySensorsThatFit();
  update();
}

// Neither hides nor deletes the button. scrollPosition may now lie past the end, but
// getSensorIndex() wraps it: position 4 with 4 buttons left reads as 0.
void VisualizerControlFrame::removeSensorButton(QAbstractButton* button) {
  ui->horizontalLayout_2->removeWidget(button);
  buttonGroup->removeButton(button);
  if (buttonGroup->buttons().isEmpty()) ui->sensor_bar_label->show();
  if (isVisible()) displaySensorsThatFit();
}

void VisualizerControlFrame::setNoSensorLabel(const QString& text) { ui->sensor_bar_label->setText(text); }

QAbstractButton* VisualizerControlFrame::getFirstButton() const {
  const auto buttons = buttonGroup->buttons();
  if (buttons.isEmpty()) return nullptr;
  return buttons.at(getSensorIndex(scrollPosition));
}

bool VisualizerControlFrame::sensorScrollingMode() const {
  return ui->scroll_left_button->isVisible() && ui->scroll_right_button->isVisible();
}

// Lasts only until the next fit: a resize or show can bring the scroll buttons back.
void VisualizerControlFrame::disableSensorScrolling() {
  scrollPosition = 0;
  showAllSensorButtons();
}

void VisualizerControlFrame::addViewControlButtons() {
  if (viewControlButtons) return;
  viewControlButtons = new ViewControlButton(ui->view_control_frame);
  viewControlButtons->setupUi(15);
}

int VisualizerControlFrame::getSensorIndex(int i) const {
  const int n = buttonGroup->buttons().size();
  if (n == 0) return 0;
  const int r = i % n;
  // % keeps the sign of i: scrolling left from 0 with 5 buttons gives -1 % 5 = -1, which becomes
  // 4.
  return r < 0 ? r + n : r;
}

void VisualizerControlFrame::showSensorButtonAtEnd(QAbstractButton* button) {
  QHBoxLayout* layout = ui->horizontalLayout_2;
  layout->removeWidget(button);
  layout->setSpacing(10);
  // The index is taken after the removal above, which may have shifted it. With the right scroll
  // button at 4, the new button goes in at 2 and pushes it to 5, so the next one goes in at 3,
  // just behind the first.
  layout->insertWidget(layout->indexOf(ui->scroll_right_button) - 2, button);
  button->show();
}

void VisualizerControlFrame::hideAllSensorButtons() {
  for (QAbstractButton* b : buttonGroup->buttons()) {
    ui->horizontalLayout_2->removeWidget(b);
    b->hide();
  }
}

void VisualizerControlFrame::showAllSensorButtons() {
  const auto buttons = buttonGroup->buttons();
  for (int i = 0; i < buttons.size(); ++i) showSensorButtonAtEnd(buttons.at(getSensorIndex(i + scrollPosition)));
  ui->scroll_left_button->hide();
  ui->scroll_right_button->hide();
}

void VisualizerControlFrame::displaySensorsThatFit() {
  const auto buttons = buttonGroup->buttons();
  const int n = buttons.size();
  if (n <= 1) {
    showAllSensorButtons();
    return;
  }
  // The scroll buttons' widths come off even while they are hidden, so the result does not depend
  // on their being shown. With 500 left, 3 buttons need 402 and all are shown; 5 need 670, so the
  // row scrolls and holds 3, as a fourth would need 536.
  const int available =
      ui->sensor_buttons_frame->width() - ui->scroll_left_button->width() - ui->scroll_right_button->width();
  if (n * kSensorButtonWidth <= available) {
    showAllSensorButtons();
    return;
  }
  hideAllSensorButtons();
  ui->scroll_left_button->show();
  ui->scroll_right_button->show();
  for (int i = 0; i < n; ++i) {
    // The test for i > 0 keeps one button in the row however narrow the frame is.
    if (i > 0 && (i + 1) * kSensorButtonWidth > available) break;
    showSensorButtonAtEnd(buttons.at(getSensorIndex(i + scrollPosition)));
  }
}

void VisualizerControlFrame::sensorButtonPressed() {
  auto* sender = qobject_cast<QAbstractButton*>(QObject::sender());
  // An exclusive group does not let a click uncheck its checked button, so exclusivity is lifted
  // from press to release. Pressing another button leaves it on, and the click switches as usual.
  if (sender && sender == buttonGroup->checkedButton()) buttonGroup->setExclusive(false);
}

void VisualizerControlFrame::sensorButtonReleased() { buttonGroup->setExclusive(true); }

void VisualizerControlFrame::showEvent(QShowEvent* event) {
  displaySensorsThatFit();
  QFrame::showEvent(event);
}

void VisualizerControlFrame::resizeEvent(QResizeEvent* event) {
  displaySensorsThatFit();
  QFrame::resizeEvent(event);
}

// setupUi() connects this slot by its name, so renaming it would cut the connection.
void VisualizerControlFrame::on_scroll_right_button_clicked() {
  if (buttonGroup->buttons().isEmpty()) return;
  scrollPosition = getSensorIndex(scrollPosition + 1);
  displaySensorsThatFit();
}

void VisualizerControlFrame::on_scroll_left_button_clicked() {
  if (buttonGroup->buttons().isEmpty()) return;
  scrollPosition = getSensorIndex(scrollPosition - 1);
  displaySensorsThatFit();
}
