#include "components/view/global_settings_dialog.h"

#include <limits>

#include <QSettings>

#include "ui_global_settings_dialog.h"

namespace {
// The view's settings file; the grid values live in its group "grid_dimension".
const QString SETTINGS_ORGANISATION = QStringLiteral("solvane.scanora.visualizer");
const QString CELL_SIZE_KEY = QStringLiteral("grid_dimension/grid_cell_size");
const QString AREA_WIDTH_KEY = QStringLiteral("grid_dimension/grid_area_width");
constexpr int AREA_MIN = 200;
constexpr int AREA_STEP = 100;
constexpr int AREA_MAX_INITIAL = 1000;
constexpr int AREA_PER_CELL = 1000;
}  // namespace

QWidget* GlobalSettingsDialog::parent_ = nullptr;
QPointer<GlobalSettingsDialog> GlobalSettingsDialog::instance_;

void GlobalSettingsDialog::setParent(QWidget* parent) { parent_ = parent; }

GlobalSettingsDialog* GlobalSettingsDialog::getGlobalSettingsDialog() {
  if (!instance_) instance_ = new GlobalSettingsDialog(parent_);
  return instance_;
}

GlobalSettingsDialog::GlobalSettingsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::GlobalSettingsDialog) {
  ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
  ui->grid_area_spin_box->setMaximum(AREA_MAX_INITIAL);
  ui->grid_area_spin_box->setMinimum(AREA_MIN);
  ui->grid_area_spin_box->setSingleStep(AREA_STEP);
  ui->grid_size_spin_box->setMaximum(50);
  ui->grid_size_spin_box->setMinimum(1);
  loadGridValues();
  connect(ui->daylight_switch, SIGNAL(clicked()), this, SLOT(dayLightModeSwitched()));
}

GlobalSettingsDialog::~GlobalSettingsDialog() {
  storeGridValues();
  delete ui;
}

void GlobalSettingsDialog::loadGridValues() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_ORGANISATION, QString());
  if (settings.contains(CELL_SIZE_KEY)) setGridSize(settings.value(CELL_SIZE_KEY).toInt());
  int area = AREA_MIN;
  if (settings.contains(AREA_WIDTH_KEY)) {
    // Rounded in 64 bits: a width edited by hand near the int range stays large, the box then limits it.
    qint64 wide = settings.value(AREA_WIDTH_KEY).toLongLong();
    if (wide % AREA_STEP > 0) wide += AREA_STEP - wide % AREA_STEP;
    area = int(qBound<qint64>(AREA_MIN, wide, std::numeric_limits<int>::max()));
  }
  setGridAreaWidth(area);
}

void GlobalSettingsDialog::storeGridValues() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_ORGANISATION, QString());
  settings.beginGroup(QStringLiteral("grid_dimension"));
  settings.setValue(QStringLiteral("grid_area_width"), gridAreaWidth);
  settings.setValue(QStringLiteral("grid_cell_size"), gridSize);
  settings.endGroup();
}

bool GlobalSettingsDialog::isDayLightModeOn() const { return ui->daylight_switch->isChecked(); }

// The setters keep what the box shows: a value out of range is stored as the box limits it, also when
// the box already showed that limit.
void GlobalSettingsDialog::setPointSize(int value) {
  pointSize = value;
  ui->point_size_spin_box->setValue(value);
  pointSize = ui->point_size_spin_box->value();
}

void GlobalSettingsDialog::setGridSize(int value) {
  gridSize = value;
  ui->grid_size_spin_box->setValue(value);
  gridSize = ui->grid_size_spin_box->value();
}

void GlobalSettingsDialog::setGridAreaWidth(int value) {
  gridAreaWidth = value;
  ui->grid_area_spin_box->setValue(value);
  gridAreaWidth = ui->grid_area_spin_box->value();
}

void GlobalSettingsDialog::showDialog() {
  open();
  // The contents, not the frame: a frame's size is known only once the window system has drawn it, so a move by
  // the frame would put the second opening lower than the first.
  setGeometry(QRect(QPoint(500, 300), size()));
}

void GlobalSettingsDialog::on_point_size_spin_box_valueChanged(int value) {
  pointSize = value;
  emit pointSizeChanged(value);
  emit globalValuesChanged();
}

void GlobalSettingsDialog::on_dialog_close_button_clicked() { close(); }

void GlobalSettingsDialog::on_grid_size_spin_box_valueChanged(int value) {
  gridSize = value;
  ui->grid_area_spin_box->setMaximum(value * AREA_PER_CELL);
  emit gridSizeChanged(value);
  emit globalValuesChanged();
}

void GlobalSettingsDialog::on_grid_area_spin_box_valueChanged(int value) {
  gridAreaWidth = value;
  emit gridAreaSizeChanged(value);
  emit globalValuesChanged();
}

void GlobalSettingsDialog::dayLightModeSwitched() { emit dayLightModeSwitched(ui->daylight_switch->isChecked()); }
