/*
 * Lets the user mark four areas, A to D, on a fused point cloud and collects the point indices of
 * each. pointCloudSelectionMode() comes first: it subscribes to the selection signal and sends out
 * the cloud. A click on a letter then starts picking in the interactor style, and the signal that
 * follows stores the indices and colours the button. When the click count stands at four after a
 * pick, completion is announced. resetSelectionButtons() drops the picks and the subscription, so
 * the mode has to be entered again afterwards.
 */
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/sensor/sensor_types.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"

namespace {

const char* kLetters[] = {"A", "B", "C", "D"};

QString frameStyle(bool day) {
  return day ? QStringLiteral("QWidget {background-color:#c0dedd;}") : QStringLiteral("QWidget {background-color:#1b2a35;}");
}

QString labelStyle(bool day) {
  return day ? QStringLiteral("QLabel {background-color:#daeceb; color: rgba(0, 0, 0, 75%);}")
             : QStringLiteral("QLabel {background-color:#273d4b; color: #cbd7dd;}");
}

QString clickedStyle(bool day) {
  return day ? QStringLiteral("QPushButton {background-color:#74cdc0; color: #000; border-radius: 10px;}")
             : QStringLiteral("QPushButton {background-color:#74cdc0; color: #08151b; border-radius: 10px;}");
}

}  // namespace

ListWidgetView::ListWidgetView() : QObject(nullptr) {
  dayLightModeOn = GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn();
  listFrame = new QWidget();
  listFrame->setFixedSize(120, 190);
  listFrame->setStyleSheet(frameStyle(dayLightModeOn));
  sensorNameLabel = new QLabel(QStringLiteral("Sensor Name"));
  sensorNameLabel->setMinimumHeight(25);
  sensorNameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  sensorNameLabel->setStyleSheet(labelStyle(dayLightModeOn));
  listWidget = new QListWidget();
  listWidget->setStyleSheet(QStringLiteral("QListWidget {background-color:transparent;}"));
  listWidget->setSpacing(5);
  createListWidget();
  createLayout();
  connect(GlobalSettingsDialog::getGlobalSettingsDialog(), QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &ListWidgetView::updateUI);
}

ListWidgetView::~ListWidgetView() {
  // The frame goes with its layout's owner when it was placed; otherwise it is ours.
  if (listFrame && !listFrame->parent()) delete listFrame;
}

// Also called by resetSelectionButtons() after the list is cleared, so it builds each row
// completely, click connection included. setItemWidget() hands the holder to the list, and the
// button goes with its holder.
void ListWidgetView::createListWidget() {
  for (const char* letter : kLetters) {
    auto* item = new QListWidgetItem(listWidget);
    item->setBackground(QBrush(Qt::transparent));
    item->setData(Qt::DisplayRole, QString::fromLatin1(letter));
    item->setSizeHint(QSize(25, 25));
    auto* holder = new QFrame();
    holder->setFixedWidth(120);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QString::fromLatin1(letter), holder);
    button->setObjectName(QStringLiteral("area_%1").arg(QString::fromLatin1(letter)));
    button->setStyleSheet(QStringLiteral("QPushButton {background-color:#0a1f2c; color: #4ed0c0; border-radius: 10px;}"));
    button->setFixedSize(28, 25);
    row->addWidget(button);
    listWidget->setItemWidget(item, holder);
    connect(button, &QPushButton::clicked, this, &ListWidgetView::highlightChecked);
  }
}

// Installing the layout on listFrame makes the label and the list children of the frame, so
// deleting the frame deletes them too.
void ListWidgetView::createLayout() {
  layout = new QVBoxLayout(listFrame);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(sensorNameLabel);
  layout->addWidget(listWidget);
}

void ListWidgetView::setSensorName(const QString& name) { sensorNameLabel->setText(name); }

void ListWidgetView::setVTKInteractor(vtkSmartPointer<vtkScanoraInteractorStyle> style) {
  interactorStyle = std::move(style);
}

void ListWidgetView::setEnable(bool on) { listWidget->setEnabled(on); }

// Without a generator the result is an empty cloud and not null, so receivers of the signal get an
// object either way.
solvane::modules::PCL_PointCloudXYZIRConstPtr ListWidgetView::getPointCloud() const {
  if (!fusedGenerator) return std::make_shared<solvane::modules::PCL_PointCloudXYZIR>();
  FusedCloudGenerator::CloudPtr cloud;
  fusedGenerator->getFusedCloudInWorld(cloud, nullptr);
  return cloud;
}

// Can be called repeatedly: the subscription is made once, while the cloud is fetched and sent
// anew each time.
void ListWidgetView::pointCloudSelectionMode() {
  if (!selectionConnection)
    selectionConnection = connect(SensorTypes::getInstance(), &SensorTypes::notifyPointCloudSelection, this,
                                  &ListWidgetView::pointCloudAreaSelected, Qt::UniqueConnection);
  shownCloud = getPointCloud();
  emit sendSelectedSensorPointCloud(shownCloud);
}

void ListWidgetView::resetSelectionButtons() {
  disconnect(selectionConnection);
  // A default Connection tests false, which lets the next pointCloudSelectionMode() subscribe
  // again.
  selectionConnection = QMetaObject::Connection();
  listWidget->clear();
  // The old buttons go away with the list contents, so the pointer must not be kept.
  checkedButton = nullptr;
  groupIndices.clear();
  areaClickCount = 0;
  shownCloud.reset();
  createListWidget();
}

// Text colour follows the lightness of the cloud colour: black (0.0) gets #fff, white (1.0) gets
// #000 in day mode and #08151b otherwise. Without a generator, white is assumed.
QString ListWidgetView::pickedStyle() const {
  // The cloud's colour, with light text on a dark one (the clouds of the day-light theme are dark).
  const QColor colour = fusedGenerator ? fusedGenerator->getFusedCloudColour() : QColor(Qt::white);
  const QString text = colour.lightnessF() < 0.5 ? QStringLiteral("#fff")
                                                 : dayLightModeOn ? QStringLiteral("#000") : QStringLiteral("#08151b");
  return QStringLiteral("QPushButton {background-color:%1; color: %2; border-radius: 10px;}").arg(colour.name(), text);
}

// Works only as a slot, since the clicked button is found through sender(); a direct call returns
// early. The button is remembered for pointCloudAreaSelected(), which learns from the signal only
// that a pick was made.
void ListWidgetView::highlightChecked() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button) return;
  checkedButton = button;
  button->setStyleSheet(clickedStyle(dayLightModeOn));
  if (interactorStyle) interactorStyle->startSelectingPointCloudArea(true, true);
  ++areaClickCount;
}

void ListWidgetView::pointCloudAreaSelected() {
  if (!checkedButton) return;
  checkedButton->setStyleSheet(pickedStyle());
  if (interactorStyle) {
    // Groups are stored in the order of picking, not by letter: if C is picked first, its indices
    // are groupIndices[0].
    groupIndices.push_back(interactorStyle->getPointCloudIndices().indices);
    interactorStyle->startSelectingPointCloudArea(false, true);
  } else {
    // An empty group keeps one entry per pick when no interactor style is set.
    groupIndices.emplace_back();
  }
  // The count was raised by the click, so picking A, B, C and D once each reaches 4 here on the
  // last pick. It goes back to 0 for another round, while the stored groups stay until the reset.
  if (areaClickCount == 4) {
    emit requiredPointAreaSelectionCompleted();
    areaClickCount = 0;
  }
}

void ListWidgetView::setListVisibility(bool status) { listFrame->setVisible(status); }

// Letter buttons are not restyled here; the stored mode is used at their next click or pick.
void ListWidgetView::updateUI(bool on) {
  dayLightModeOn = on;
  listFrame->setStyleSheet(frameStyle(on));
  sensorNameLabel->setStyleSheet(labelStyle(on));
}
