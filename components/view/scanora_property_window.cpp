/*
 * Builds a settings tree whose rows pair a label with an editor widget, and keeps the editors'
 * values in QSettings between runs. The calls that add an editor share one order: create the row,
 * set the initial value, attach the editor in column 1, store the callback, then restore the saved
 * value. A user's edit goes from the widget's signal to a handler of the row and on to the stored
 * callback. Row values are not written while the user edits; the window's destructor walks the
 * tree and saves them.
 */
#include "components/view/scanora_property_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "components/view/q_color_widget.h"

namespace {
const QString PROPERTY_WINDOW_GROUP = QStringLiteral("ScanoraPropertyWindow");
// Shares a group with the top-level rows, so none of those may use this text as its label.
const QString HEADER_KEY = QStringLiteral("geometry.header");

ScanoraPropertyWindowItem* parentRow(QTreeWidgetItem* item) {
  return item ? dynamic_cast<ScanoraPropertyWindowItem*>(item->parent()) : nullptr;
}

// The smallest count of decimals at which the step reaches above 1.
int decimalsFor(float step) {
  // The test is strict and made in float: 0.5 gives 1 because 5 is above 1, but 0.1 gives 2
  // because 0.1 times 10 rounds to exactly 1. The cap of 10 ends the loop for tiny steps.
  int d = 0;
  while (d < 10 && !(static_cast<float>(static_cast<double>(step) * std::pow(10.0, d)) > 1.0f)) ++d;
  return d;
}
}  // namespace

// ---------------------------------------------------------------- row

ScanoraPropertyWindowItem::ScanoraPropertyWindowItem(ScanoraPropertyWindowItem* parent, const QString& id)
    : QObject(nullptr), QTreeWidgetItem(static_cast<QTreeWidgetItem*>(parent), 0), id(id) {}

ScanoraPropertyWindowItem::ScanoraPropertyWindowItem(QTreeWidgetItem* parent, const QString& id)
    : QObject(nullptr), QTreeWidgetItem(parent, 0), id(id) {}

ScanoraPropertyWindow* ScanoraPropertyWindowItem::tree() const {
  return dynamic_cast<ScanoraPropertyWindow*>(treeWidget());
}

ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addSideWidget(QWidget* widget) {
  auto* t = tree();
  return t ? t->addSideWidget(widget, this) : nullptr;
}

QWidget* ScanoraPropertyWindowItem::getWidget() const {
  QTreeWidget* t = treeWidget();
  return t ? t->itemWidget(const_cast<ScanoraPropertyWindowItem*>(this), 1) : nullptr;
}

// This and the add calls below forward to the window's method of the same name with this row as
// parent, so the new row's saved value is looked up under this row's path. A row outside such a
// tree yields null and drops the callback.
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addGroup(const QString& label, std::function<void()> cb) {
  auto* t = tree();
  return t ? t->addGroup(label, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addCheckbox(const QString& label, bool checked,
                                                                  std::function<void(bool)> cb) {
  auto* t = tree();
  return t ? t->addCheckbox(label, checked, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addSpinbox(const QString& label, int value,
                                                                 std::function<void(int)> cb) {
  auto* t = tree();
  return t ? t->addSpinbox(label, value, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addSpinbox(const QString& label, float value, float step,
                                                                 std::function<void(float)> cb) {
  auto* t = tree();
  return t ? t->addSpinbox(label, value, step, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addButton(const QString& label, const QString& text,
                                                                std::function<void()> cb) {
  auto* t = tree();
  return t ? t->addButton(label, text, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addButton(const QString& label, const QIcon& icon,
                                                                std::function<void()> cb) {
  auto* t = tree();
  return t ? t->addButton(label, icon, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addCombobox(const QString& label, const QString& current,
                                                                  const QString& items,
                                                                  std::function<void(const std::string&)> cb) {
  auto* t = tree();
  return t ? t->addCombobox(label, current, items, std::move(cb), this) : nullptr;
}
ScanoraPropertyWindowItem* ScanoraPropertyWindowItem::addColor(const QString& label, const QColor& color,
                                                               std::function<void(const QColor&)> cb) {
  auto* t = tree();
  return t ? t->addColor(label, color, std::move(cb), this) : nullptr;
}

// Calling this again on the same widget swaps the callback; Qt::UniqueConnection refuses a second
// connection, which would otherwise run the callback twice per change.
void ScanoraPropertyWindowItem::listen(QCheckBox* widget, std::function<void(bool)> callback) {
  if (!callback) return;
  onBool = std::move(callback);
  connect(widget, &QCheckBox::stateChanged, this, &ScanoraPropertyWindowItem::onBoolChanged, Qt::UniqueConnection);
}
void ScanoraPropertyWindowItem::listen(QSpinBox* widget, std::function<void(int)> callback) {
  if (!callback) return;
  onInt = std::move(callback);
  connect(widget, qOverload<int>(&QSpinBox::valueChanged), this, &ScanoraPropertyWindowItem::onIntChanged,
          Qt::UniqueConnection);
}
void ScanoraPropertyWindowItem::listen(QDoubleSpinBox* widget, std::function<void(float)> callback) {
  if (!callback) return;
  onFloat = std::move(callback);
  connect(widget, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ScanoraPropertyWindowItem::onFloatChanged,
          Qt::UniqueConnection);
}
void ScanoraPropertyWindowItem::listen(QPushButton* widget, std::function<void()> callback) {
  if (!callback) return;
  onVoid = std::move(callback);
  connect(widget, &QPushButton::clicked, this, &ScanoraPropertyWindowItem::onVoidChanged, Qt::UniqueConnection);
}
void ScanoraPropertyWindowItem::listen(QComboBox* widget, std::function<void(const std::string&)> callback) {
  if (!callback) return;
  onString = std::move(callback);
  // Connected once: a later callback only replaces the stored one.
  if (widget->property("scanoraListened").toBool()) return;
  // Qt::UniqueConnection does not work with lambdas, so a dynamic property on the widget marks
  // that the connection exists.
  widget->setProperty("scanoraListened", true);
  connect(widget, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this, widget](int index) { onStringChanged(widget->itemText(index)); });
}
void ScanoraPropertyWindowItem::listen(QColorWidget* widget, std::function<void(const QColor&)> callback) {
  if (!callback) return;
  onColor = std::move(callback);
  connect(widget, &QColorWidget::colorChanged, this, &ScanoraPropertyWindowItem::onColorChanged,
          Qt::UniqueConnection);
}

// Does nothing unless the editor is a QSpinBox; the float overload needs a QDoubleSpinBox, so the
// argument types must match the editor. A current value outside the new range is clamped, which
// also runs the change callback.
void ScanoraPropertyWindowItem::setMinMax(int min, int max) {
  if (auto* box = qobject_cast<QSpinBox*>(getWidget())) box->setRange(min, max);
}
void ScanoraPropertyWindowItem::setMinMax(float min, float max) {
  if (auto* box = qobject_cast<QDoubleSpinBox*>(getWidget())) box->setRange(min, max);
}

// Recurses to the top first, so groups open from the outermost inwards. For a row Spacing under
// Grid, getSetting() passes Grid: the window's group opens, Grid must exist as a key, its group
// opens, and the value comes from ScanoraPropertyWindow/Grid/Spacing. Opened groups stay open,
// even on failure, so pass a QSettings object that is dropped afterwards.
bool ScanoraPropertyWindowItem::setSettingsGroup(QSettings& settings, ScanoraPropertyWindowItem* item) {
  if (!item) {
    settings.beginGroup(PROPERTY_WINDOW_GROUP);
    return true;
  }
  if (!setSettingsGroup(settings, parentRow(item))) return false;
  if (!settings.contains(item->id)) return false;
  settings.beginGroup(item->id);
  return true;
}

QString ScanoraPropertyWindowItem::getSetting(ScanoraPropertyWindowItem* item) {
  QSettings settings;
  if (setSettingsGroup(settings, parentRow(item)) && settings.contains(item->id)) {
    return settings.value(item->id).toString();
  }
  return QString();
}

// A check box is stored as its Qt::CheckState number, so checked is 2, not 1; a double gets six
// decimals, so 2.5 becomes 2.500000. Neither form depends on the user's locale, nor does the
// parsing in restoreState(). Rows without one of these editors, such as buttons, yield an empty
// text.
QString ScanoraPropertyWindowItem::valueText() const {
  QWidget* w = getWidget();
  if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) return QString::asprintf("%f", d->value());
  if (auto* s = qobject_cast<QSpinBox*>(w)) return QString::asprintf("%d", s->value());
  if (auto* c = qobject_cast<QCheckBox*>(w)) return QString::asprintf("%d", static_cast<int>(c->checkState()));
  if (auto* b = qobject_cast<QComboBox*>(w)) return b->currentText();
  if (auto* k = qobject_cast<QColorWidget*>(w)) return k->value().name();
  return QString();
}

// A row without a value is written too, because setSettingsGroup() needs a group's own key to
// exist before it will look up the children.
void ScanoraPropertyWindowItem::saveState(QSettings& settings) { settings.setValue(id, valueText()); }

// Runs as the last step of adding a row, with the callback already connected. In the Qt editors a
// saved value that differs from the initial one therefore fires the callback, and the program
// learns of it; an equal value stays silent.
void ScanoraPropertyWindowItem::restoreState() {
  const QString text = getSetting(this);
  if (text.isEmpty()) return;
  QWidget* w = getWidget();
  if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
    d->setValue(text.toDouble());
  } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    s->setValue(text.toInt());
  } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
    c->setCheckState(static_cast<Qt::CheckState>(text.toInt()));
  } else if (auto* b = qobject_cast<QComboBox*>(w)) {
    const int index = b->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A saved text that is no longer among the items leaves the initial choice in place.
    if (index >= 0) b->setCurrentIndex(index);
  } else if (auto* k = qobject_cast<QColorWidget*>(w)) {
    k->setValue(text);
  }
}

void ScanoraPropertyWindowItem::onBoolChanged(int state) {
  // A partially checked box has state 1 and so reports true as well.
  if (onBool) onBool(state != 0);
}
void ScanoraPropertyWindowItem::onIntChanged(int value) {
  if (onInt) onInt(value);
}
void ScanoraPropertyWindowItem::onFloatChanged(double value) {
  if (onFloat) onFloat(static_cast<float>(value));
}
void ScanoraPropertyWindowItem::onStringChanged(const QString& text) {
  if (onString) onString(text.toUtf8().toStdString());
}
void ScanoraPropertyWindowItem::onColorChanged(const QColor& color) {
  if (onColor) onColor(color);
}
void ScanoraPropertyWindowItem::onVoidChanged() {
  if (onVoid) onVoid();
}

// ---------------------------------------------------------------- window

ScanoraPropertyWindow::ScanoraPropertyWindow(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  connect(this, &QTreeWidget::itemExpanded, this, &ScanoraPropertyWindow::onExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &ScanoraPropertyWindow::onCollapse);
  connect(this, &QTreeWidget::itemActivated, this, &ScanoraPropertyWindow::onItemActivated);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &ScanoraPropertyWindow::onItemSelected);
  // The default QSettings finds its storage by the application's organization and name, so both
  // must be set before the window is created.
  QSettings settings;
  settings.beginGroup(PROPERTY_WINDOW_GROUP);
  header()->restoreState(settings.value(HEADER_KEY).toByteArray());
  settings.endGroup();
}

// Saving has to happen here, while rows and editors still exist; the QTreeWidget destructor, which
// runs afterwards, deletes them.
ScanoraPropertyWindow::~ScanoraPropertyWindow() {
  QSettings settings;
  settings.beginGroup(PROPERTY_WINDOW_GROUP);
  settings.setValue(HEADER_KEY, header()->saveState());
  saveState(settings, invisibleRootItem());
  settings.endGroup();
}

// The label also becomes the id and thus the settings key. Siblings with equal labels share one
// key, where the last one saved wins, and a renamed label no longer finds its old value.
// setLabel() changes only the shown text.
ScanoraPropertyWindowItem* ScanoraPropertyWindow::newRow(const QString& label, QTreeWidgetItem* parent) {
  auto* row = new ScanoraPropertyWindowItem(parent ? parent : invisibleRootItem(), label);
  row->setText(0, label);
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addGroup(const QString& label, std::function<void()> onActivate,
                                                           QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  row->setFirstColumnSpanned(true);
  row->onActivate(std::move(onActivate));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addCheckbox(const QString& label, bool checked,
                                                              std::function<void(bool)> onChange,
                                                              QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* box = new QCheckBox();
  // Set before listen(), so that the initial value does not run the callback; the other editors
  // keep the same order.
  box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  setItemWidget(row, 1, box);
  row->listen(box, std::move(onChange));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addSpinbox(const QString& label, int value,
                                                             std::function<void(int)> onChange,
                                                             QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* box = new QSpinBox();
  // Widens the range 0 to 99 just enough for the initial value: 250 gives 0 to 250, and -5 gives
  // -5 to 99. This must precede setValue(), which clamps to the range.
  box->setRange(std::min(value, 0), std::max(value, 99));
  box->setValue(value);
  setItemWidget(row, 1, box);
  row->listen(box, std::move(onChange));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addSpinbox(const QString& label, float value, float step,
                                                             std::function<void(float)> onChange,
                                                             QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* box = new QDoubleSpinBox();
  if (step <= 0) step = 0.1f;
  box->setRange(std::min(static_cast<double>(value), 0.0), std::max(static_cast<double>(value), 99.99));
  // Must precede setValue(): the box rounds a value to its current decimals, two by default, so
  // 0.125 would lose its last digit for good.
  box->setDecimals(decimalsFor(step));
  box->setSingleStep(step);
  box->setValue(value);
  setItemWidget(row, 1, box);
  row->listen(box, std::move(onChange));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addButton(const QString& label, const QString& text,
                                                            std::function<void()> onClick, QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* button = new QPushButton(text);
  setItemWidget(row, 1, button);
  row->listen(button, std::move(onClick));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addButton(const QString& label, const QIcon& icon,
                                                            std::function<void()> onClick, QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* button = new QPushButton(icon, QString());
  button->setIconSize(QSize(32, 32));
  setItemWidget(row, 1, button);
  row->listen(button, std::move(onClick));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addCombobox(const QString& label, const QString& current,
                                                              const QString& items,
                                                              std::function<void(const std::string&)> onChange,
                                                              QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* box = new QComboBox();
  // A comma always separates, so no item can contain one. Empty parts are kept: "a,,b" makes three
  // entries, the middle one blank.
  box->addItems(items.split(QLatin1Char(','), Qt::KeepEmptyParts));
  const int index = box->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) box->setCurrentIndex(index);
  setItemWidget(row, 1, box);
  row->listen(box, std::move(onChange));
  row->restoreState();
  return row;
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addColor(const QString& label, const QColor& color,
                                                           std::function<void(const QColor&)> onChange,
                                                           QTreeWidgetItem* parent) {
  auto* row = newRow(label, parent);
  auto* editor = new QColorWidget();
  editor->setValue(color);
  setItemWidget(row, 1, editor);
  row->listen(editor, std::move(onChange));
  row->restoreState();
  return row;
}

// Checks a row before its children, and those before the next sibling. If groups A and B, in that
// order, each hold a row Size, the one in A is found; pass B as the start to reach the other.
ScanoraPropertyWindowItem* ScanoraPropertyWindow::findItem(const QString& id, QTreeWidgetItem* from) {
  if (!from) from = invisibleRootItem();
  for (int i = 0; i < from->childCount(); ++i) {
    QTreeWidgetItem* child = from->child(i);
    auto* row = dynamic_cast<ScanoraPropertyWindowItem*>(child);
    if (row && row->getId() == id) return row;
    if (auto* found = findItem(id, child)) return found;
  }
  return nullptr;
}

// Making the row current also selects it, so in the default selection mode a newly selected row
// has its activation callback run through onItemSelected(). Scrolling then opens collapsed
// ancestors.
void ScanoraPropertyWindow::selectId(const QString& id) {
  if (auto* row = findItem(id)) {
    setCurrentItem(row);
    scrollToItem(row);
  }
}

void ScanoraPropertyWindow::expandId(const QString& id) {
  if (auto* row = findItem(id)) row->setExpanded(true);
}

// Closes the deepest rows first and leaves the starting item itself as it was.
void ScanoraPropertyWindow::collapseAll(QTreeWidgetItem* from) {
  if (!from) from = invisibleRootItem();
  for (int i = 0; i < from->childCount(); ++i) {
    QTreeWidgetItem* child = from->child(i);
    collapseAll(child);
    child->setExpanded(false);
  }
}

ScanoraPropertyWindowItem* ScanoraPropertyWindow::addSideWidget(QWidget* widget, QTreeWidgetItem* item) {
  if (!item) return nullptr;
  setItemWidget(item, 1, widget);
  if (widget->layout()) widget->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // A group's label spans both columns and would otherwise cover the widget.
  item->setFirstColumnSpanned(false);
  return dynamic_cast<ScanoraPropertyWindowItem*>(item);
}

// Pass null for the first button and the returned widget for each further one, then attach it with
// addSideWidget(). A widget supplied by the caller must already have a layout, since the button
// goes straight into it. These buttons bypass the row's single click callback, so one row can hold
// several.
QWidget* ScanoraPropertyWindow::createButtonGroup(QWidget* group, const QIcon& icon, std::function<void()> onClick) {
  if (!group) {
    group = new QWidget();
    new QHBoxLayout(group);
  }
  auto* button = new QPushButton(icon, QString());
  button->setIconSize(QSize(32, 32));
  group->layout()->addWidget(button);
  connect(button, &QPushButton::clicked, group, [onClick] {
    if (onClick) onClick();
  });
  return group;
}

// The invisible root is no ScanoraPropertyWindowItem, so it opens no group and its children land
// directly in the window's group. A leaf returns before beginGroup(), which keeps each group
// opened here paired with the endGroup() below.
void ScanoraPropertyWindow::saveState(QSettings& settings, QTreeWidgetItem* from) {
  auto* row = dynamic_cast<ScanoraPropertyWindowItem*>(from);
  if (row) {
    row->saveState(settings);
    if (from->childCount() == 0) return;
    settings.beginGroup(row->getId());
  }
  for (int i = 0; i < from->childCount(); ++i) saveState(settings, from->child(i));
  if (row) settings.endGroup();
}

// Opening a child emits itemExpanded and leads back here, so with Shift held the opening runs on
// down the subtree. A child that is already open emits nothing, and the run ends there.
void ScanoraPropertyWindow::onExpanded(QTreeWidgetItem* item) {
  if (!(modifiers & Qt::ShiftModifier)) return;
  for (int i = 0; i < item->childCount(); ++i) item->child(i)->setExpanded(true);
}

void ScanoraPropertyWindow::onCollapse(QTreeWidgetItem* item) {
  if (!(modifiers & Qt::ShiftModifier)) return;
  for (int i = 0; i < item->childCount(); ++i) item->child(i)->setExpanded(false);
}

void ScanoraPropertyWindow::onItemActivated(QTreeWidgetItem*, int) {}

void ScanoraPropertyWindow::onItemSelected() {
  const auto selected = selectedItems();
  // A cleared or multiple selection runs no callback.
  if (selected.size() != 1) return;
  if (auto* row = dynamic_cast<ScanoraPropertyWindowItem*>(selected.front())) row->activate();
}

void ScanoraPropertyWindow::keyPressEvent(QKeyEvent* event) {
  QTreeWidget::keyPressEvent(event);
  // Kept for onExpanded() and onCollapse(), whose signals carry no modifiers. Because the base
  // call comes first, an expansion made by this key sees the state left by the preceding key
  // event, such as the press of Shift itself.
  modifiers = event->modifiers();
}

void ScanoraPropertyWindow::keyReleaseEvent(QKeyEvent* event) {
  QTreeWidget::keyReleaseEvent(event);
  // When Shift is released, Qt reports the modifiers without it, so later expansions affect a
  // single row again.
  modifiers = event->modifiers();
}
