/*
 * Runs a loop between the value boxes and the zone info shared with the AlertFrame. Edits leave
 * through the handlers set up in initConnections; toolbarChanged comes back to onToolbarChanged,
 * which chooses the visible groups and then, if told to, refills their boxes. Both steps go by
 * displayGroupLabel, so the shared info has to be up to date before toolbarChanged is emitted.
 * Rectangle edits and zone refills use one tolerance, so tiny differences are neither sent out nor
 * written over what a box shows.
 */
#include "plugins/alert/panels/alert_toolbar_widget.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QListView>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

#include "components/sensor/sensor.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/view/alert_zone.h"
#include "ui_alert_toolbar_widget.h"

namespace {
constexpr double kShownPrecision = 0.01;
}  // namespace

AlertToolbarWidget::AlertToolbarWidget(QWidget* parent)
    : QWidget(parent), ui_(new Ui::alert_toolbar_widget), parent_(parent) {
  ui_->setupUi(this);
  ui_->mode_select_combo_box->setView(new QListView(ui_->mode_select_combo_box));
  initConnections();
  hideAllSensorLabels();
}

AlertToolbarWidget::~AlertToolbarWidget() { delete ui_; }

AlertFrame* AlertToolbarWidget::findController() const {
  // Climbs from the parent given to the constructor to the nearest AlertFrame, so the toolbar may
  // sit several levels below it. The constructor already searches, so the chain of parents must be
  // complete by then.
  for (QWidget* w = parent_; w; w = w->parentWidget())
    if (auto* frame = qobject_cast<AlertFrame*>(w)) return frame;
  return nullptr;
}

void AlertToolbarWidget::initConnections() {
  AlertFrame* frame = findController();
  if (!frame) return;
  // Fetched before the connections are made, because the handlers below read it.
  zone_sensor_info_ = frame->toolbarInfo();

  connect(ui_->mode_select_combo_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    // The row number is used as the DisplayMode value, so the rows of the box must keep the order
    // of that enum. A row that matches the stored mode sends nothing.
    if (index != int(zone_sensor_info_->displayMode))
      emit displayModeChanged(ToolbarZoneSensorInfo::DisplayMode(index));
  });
  connect(ui_->pushbutton_fov, &QPushButton::toggled, this, &AlertToolbarWidget::onShowFOV);
  connect(frame, &AlertFrame::toolbarChanged, this, &AlertToolbarWidget::onToolbarChanged);
  connect(this, &AlertToolbarWidget::startAngleChanged, frame, &AlertFrame::onSectorZoneStartAngleChanged);
  connect(this, &AlertToolbarWidget::endAngleChanged, frame, &AlertFrame::onSectorZoneEndAngleChanged);
  connect(this, &AlertToolbarWidget::radiusChanged, frame, &AlertFrame::onSectorZoneRadiusChanged);

  // Called after the signal has been sent, so the edited box has the focus whatever the receivers
  // did with it.
  auto focus = [](QWidget* box) { box->setFocus(Qt::OtherFocusReason); };
  QDoubleSpinBox* start = ui_->sector_start_angle;
  QDoubleSpinBox* end = ui_->sector_end_angle;
  QDoubleSpinBox* radius = ui_->sector_radius;
  // Angles travel in whole degrees, truncated toward zero (45.7 gives 45, -45.7 gives -45).
  connect(start, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [=](double v) {
    emit startAngleChanged(int(std::trunc(v)), radius->value());
    focus(start);
  });
  connect(end, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [=](double v) {
    emit endAngleChanged(int(std::trunc(v)), radius->value());
    focus(end);
  });
  connect(radius, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [=](double v) {
    emit radiusChanged(v);
    focus(radius);
  });
  const struct {
    QDoubleSpinBox* box;
    RectangleValue which;
  } rectangleBoxes[] = {{ui_->width, Width},
                        {ui_->height, Height},
                        {ui_->rotate, Rotation},
                        {ui_->pos_x, PosX},
                        {ui_->pos_y, PosY}};
  // Box and value index are copied into each handler, since the table and the loop variables are
  // gone when it runs.
  for (const auto& r : rectangleBoxes) {
    QDoubleSpinBox* box = r.box;
    const RectangleValue which = r.which;
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [=](double v) {
      rectangleEdited(which, v);
      focus(box);
    });
  }
  // Gives up the focus once an entry is finished, for example by Enter, undoing the focus call of
  // the change handlers.
  for (QDoubleSpinBox* box : {radius, start, end, ui_->width, ui_->height, ui_->rotate, ui_->pos_x, ui_->pos_y})
    connect(box, &QAbstractSpinBox::editingFinished, box, [box] { box->clearFocus(); });
  // The height boxes serve rectangles, sectors and polygons alike, so the current group label is
  // sent along to tell the frame which kind of zone is meant.
  connect(ui_->min_z, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { emit zMinChanged(zone_sensor_info_->displayGroupLabel, v); });
  connect(ui_->max_z, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double v) { emit zMaxChanged(zone_sensor_info_->displayGroupLabel, v); });
  connect(this, &AlertToolbarWidget::rectangleChanged, frame, &AlertFrame::onRectangleChanged);
  connect(this, &AlertToolbarWidget::zMinChanged, frame, &AlertFrame::onZMinChanged);
  connect(this, &AlertToolbarWidget::zMaxChanged, frame, &AlertFrame::onZMaxChanged);
}

void AlertToolbarWidget::rectangleEdited(RectangleValue which, double v) {
  double values[5] = {0, 0, 0, 0, 0};  // PosX, PosY, Width, Height, Rotation
  double zMin = 0, zMax = 0;
  // The other four values come from the zone and not from their boxes, so an edit of one value
  // does not send the rounded display of the rest. The enum order is the index order of the array.
  if (zone_sensor_info_)
    zone_sensor_info_->getRectangleZone(values[PosX], values[PosY], values[Width], values[Height], values[Rotation],
                                        zMin, zMax);
  // Compared with the zone's value, not the former box value: at a zone width of 2.00 an entry of
  // 2.005 is dropped, 2.5 goes out. Written as a negated comparison, the test also returns when
  // either value is NaN.
  if (!(std::abs(values[which] - v) > kShownPrecision)) return;
  values[which] = v;
  emit rectangleChanged(values[PosX], values[PosY], values[Width], values[Height], values[Rotation]);
}

void AlertToolbarWidget::onShowFOV(bool show) {
  if (!show) {
    emit showFOV(false);
    return;
  }
  // Without a sensor no signal is sent and the toggle stays on; the next refill of the default
  // group calls this method again with the toggle's state.
  if (!zone_sensor_info_ || !zone_sensor_info_->sensor) return;
  const Sensor& sensor = *zone_sensor_info_->sensor;
  const double values[] = {sensor.getFovStartAngle(), sensor.getFovEndAngle(), sensor.getMinRange(),
                           sensor.getMaxRange()};
  // Invalid values (NaN) give no mask to draw.
  for (double v : values) {
    if (std::isnan(v)) {
      emit showFOV(false);
      return;
    }
  }
  emit fieldOfViewMaskChanged(values[0], values[1], values[2], values[3]);
}

void AlertToolbarWidget::onToolbarChanged(bool update_value) {
  // Visibility is brought up to date even when the values are to be left alone.
  updateWidgetVisibility();
  if (update_value) updateWidgetValue();
  update();
}

void AlertToolbarWidget::hideAllSensorLabels() {
  for (QWidget* group :
       {ui_->config_default_info, ui_->config_rect_info, ui_->config_sector_info, ui_->monitor_info, ui_->config_z_info})
    group->hide();
}

void AlertToolbarWidget::updateWidgetVisibility() {
  AlertFrame* frame = findController();
  // Starting from all hidden, each case only has to show its own group, and nothing is left over
  // from the previous label.
  hideAllSensorLabels();
  if (!zone_sensor_info_) return;
  const auto label = zone_sensor_info_->displayGroupLabel;
  switch (label) {
    case ToolbarZoneSensorInfo::DefaultLabel:
      ui_->config_default_info->setVisible(zone_sensor_info_->sensor != nullptr);
      break;
    case ToolbarZoneSensorInfo::RectangleLabel:
      ui_->config_rect_info->show();
      break;
    case ToolbarZoneSensorInfo::SectorLabel:
      ui_->config_sector_info->show();
      break;
    // A polygon has no group of its own; at most the height row below appears.
    case ToolbarZoneSensorInfo::PolygonLabel:
      break;
    case ToolbarZoneSensorInfo::MonitorLabel:
      ui_->monitor_info->show();
      break;
  }
  const bool zoneGroup = label == ToolbarZoneSensorInfo::RectangleLabel || label == ToolbarZoneSensorInfo::SectorLabel ||
                         label == ToolbarZoneSensorInfo::PolygonLabel;
  // The height row comes in addition to the zone's own group, so a rectangle on a FJORD_SENSOR
  // shows two groups.
  if (zoneGroup && frame) ui_->config_z_info->setVisible(frame->selectedSensorType() == FJORD_SENSOR);
}

void AlertToolbarWidget::updateWidgetValue() {
  if (!zone_sensor_info_) return;
  const ToolbarZoneSensorInfo& info = *zone_sensor_info_;
  const QString zoneName = info.zone ? info.zone->name_ : QString();
  switch (info.displayGroupLabel) {
    case ToolbarZoneSensorInfo::DefaultLabel: {
      if (!info.sensor) {
        // If the toggle was on, this fires toggled and so onShowFOV(false), which takes the mask
        // away with the sensor.
        ui_->pushbutton_fov->setChecked(false);
        break;
      }
      const struct {
        QDoubleSpinBox* box;
        double value;
      } shown[] = {{ui_->max_range, info.sensor->getMaxRange()},
                   {ui_->min_range, info.sensor->getMinRange()},
                   {ui_->start_angle, info.sensor->getFovStartAngle()},
                   {ui_->end_angle, info.sensor->getFovEndAngle()}};
      for (const auto& s : shown) {
        const QSignalBlocker block(s.box);
        // An invalid value (NaN) shows as a text, at the box's minimum, not as a number.
        const bool invalid = std::isnan(s.value);
        // Qt shows the special text whenever the box is at its minimum. It is therefore cleared
        // for a valid value, or a range equal to the minimum would read as invalid.
        s.box->setSpecialValueText(invalid ? tr("Invalid") : QString());
        s.box->setValue(invalid ? s.box->minimum() : s.value);
      }
      // Sends the mask again for the sensor now shown, as a change of sensor does not fire the
      // toggle.
      onShowFOV(ui_->pushbutton_fov->isChecked());
      break;
    }
    case ToolbarZoneSensorInfo::RectangleLabel: {
      QLabel* label = ui_->evaluation_zone;
      const QString elided =
          QFontMetrics(label->font()).elidedText(zoneName, Qt::ElideRight, label->width() - 6);
      // The full name goes into the tooltip only when it had to be shortened; a name that fits
      // clears an older tooltip.
      label->setText(elided);
      label->setToolTip(elided != zoneName ? zoneName : QString());
      // The variables start with what the boxes show, so one that getRectangleZone leaves
      // untouched causes no change below.
      double x = ui_->pos_x->value(), y = ui_->pos_y->value(), width = ui_->width->value(),
             height = ui_->height->value(), rotation = ui_->rotate->value(), zMin = ui_->min_z->value(),
             zMax = ui_->max_z->value();
      info.getRectangleZone(x, y, width, height, rotation, zMin, zMax);
      updateIfChanged(ui_->pos_x, x);
      updateIfChanged(ui_->pos_y, y);
      updateIfChanged(ui_->width, width);
      updateIfChanged(ui_->height, height);
      updateIfChanged(ui_->rotate, rotation);
      updateIfChanged(ui_->min_z, zMin);
      updateIfChanged(ui_->max_z, zMax);
      break;
    }
    case ToolbarZoneSensorInfo::SectorLabel: {
      ui_->evaluation_zone_2->setText(zoneName);
      double start = ui_->sector_start_angle->value(), end = ui_->sector_end_angle->value(),
             radius = ui_->sector_radius->value(), zMin = ui_->min_z->value(), zMax = ui_->max_z->value();
      info.getSectorZone(start, end, radius, zMin, zMax);
      updateIfChanged(ui_->sector_radius, radius);
      updateIfChanged(ui_->sector_start_angle, start);
      updateIfChanged(ui_->sector_end_angle, end);
      updateIfChanged(ui_->min_z, zMin);
      updateIfChanged(ui_->max_z, zMax);
      break;
    }
    case ToolbarZoneSensorInfo::PolygonLabel: {
      double zMin = ui_->min_z->value(), zMax = ui_->max_z->value();
      info.getPolygonZone(zMin, zMax);
      updateIfChanged(ui_->min_z, zMin);
      updateIfChanged(ui_->max_z, zMax);
      break;
    }
    // Reached by the monitor group. An index of -1 means no field and empties the text; 3 gives
    // "Evaluation Field: 3".
    default:
      ui_->evaluation_field->setText(info.evaluationFieldIndex == -1
                                         ? QString()
                                         : QStringLiteral("Evaluation Field: %1").arg(info.evaluationFieldIndex));
      break;
  }
}

void AlertToolbarWidget::updateIfChanged(QObject* box, double value) {
  if (auto* spin = qobject_cast<QSpinBox*>(box)) {
    // A NaN value fails the comparison too and leaves the box as it is.
    if (!(std::abs(spin->value() - value) > kShownPrecision)) return;
    // Without the block, setValue would run the edit handlers and report the frame's own value
    // back to it as a user's edit.
    const QSignalBlocker block(spin);
    spin->setValue(int(std::trunc(value)));
  } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(box)) {
    if (!(std::abs(doubleSpin->value() - value) > kShownPrecision)) return;
    const QSignalBlocker block(doubleSpin);
    doubleSpin->setValue(value);
  }
}

void AlertToolbarWidget::enableServerControls(bool server_connected) {
  QComboBox* mode = ui_->mode_select_combo_box;
  if (!server_connected) {
    const int row = mode->findText(QStringLiteral("CONFIGURE"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Done before the box is disabled and with signals on, so leaving another mode is reported
    // through displayModeChanged. Reconnecting only enables the box again; the earlier mode is not
    // restored.
    if (row >= 0) mode->setCurrentIndex(row);
  }
  mode->setEnabled(server_connected);
}
