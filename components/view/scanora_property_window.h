#pragma once
// A two-column tree ("Property", "Value") built row by row into a settings panel: groups, check boxes,
// spin boxes, buttons, combo boxes and colour pickers, each row reporting changes through a callback.
// Row values and the header layout persist in the application's settings (group
// "ScanoraPropertyWindow"), keyed by the path of row ids.
#include <QColor>
#include <QIcon>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class QColorWidget;
class ScanoraPropertyWindow;

class ScanoraPropertyWindowItem : public QObject, public QTreeWidgetItem {
  Q_OBJECT

 public:
  ScanoraPropertyWindowItem(ScanoraPropertyWindowItem* parent, const QString& id);
  ScanoraPropertyWindowItem(QTreeWidgetItem* parent, const QString& id);

  const QString& getId() const { return id; }
  // The tree the row belongs to; null when none, or another kind of tree.
  ScanoraPropertyWindow* tree() const;
  void setLabel(const QString& label) { setText(0, label); }
  ScanoraPropertyWindowItem* addSideWidget(QWidget* widget);
  // The editor in column 1, null when none.
  QWidget* getWidget() const;

  ScanoraPropertyWindowItem* addGroup(const QString& label, std::function<void()> onActivate);
  ScanoraPropertyWindowItem* addCheckbox(const QString& label, bool checked, std::function<void(bool)> onChange);
  ScanoraPropertyWindowItem* addSpinbox(const QString& label, int value, std::function<void(int)> onChange);
  ScanoraPropertyWindowItem* addSpinbox(const QString& label, float value, float step,
                                        std::function<void(float)> onChange);
  ScanoraPropertyWindowItem* addButton(const QString& label, const QString& text, std::function<void()> onClick);
  ScanoraPropertyWindowItem* addButton(const QString& label, const QIcon& icon, std::function<void()> onClick);
  ScanoraPropertyWindowItem* addCombobox(const QString& label, const QString& current, const QString& items,
                                         std::function<void(const std::string&)> onChange);
  ScanoraPropertyWindowItem* addColor(const QString& label, const QColor& color,
                                      std::function<void(const QColor&)> onChange);

  // An empty callback changes nothing; otherwise it replaces the one of its kind.
  void listen(QCheckBox* widget, std::function<void(bool)> callback);
  void listen(QSpinBox* widget, std::function<void(int)> callback);
  void listen(QDoubleSpinBox* widget, std::function<void(float)> callback);
  void listen(QPushButton* widget, std::function<void()> callback);
  void listen(QComboBox* widget, std::function<void(const std::string&)> callback);
  void listen(QColorWidget* widget, std::function<void(const QColor&)> callback);
  void onActivate(std::function<void()> callback) { onActivated = std::move(callback); }
  void activate() {
    if (onActivated) onActivated();
  }
  void setMinMax(int min, int max);
  void setMinMax(float min, float max);

  // Settings lookup: opens the groups of every ancestor row; fails unless each was written.
  static bool setSettingsGroup(QSettings& settings, ScanoraPropertyWindowItem* item);
  static QString getSetting(ScanoraPropertyWindowItem* item);
  void saveState(QSettings& settings);
  void restoreState();
  // The editor's value as it is stored.
  QString valueText() const;

 public slots:
  void onBoolChanged(int state);
  void onIntChanged(int value);
  void onFloatChanged(double value);
  void onStringChanged(const QString& text);
  void onColorChanged(const QColor& color);
  void onVoidChanged();

 private:
  QString id;
  std::function<void(bool)> onBool;
  std::function<void(int)> onInt;
  std::function<void(float)> onFloat;
  std::function<void(const std::string&)> onString;
  std::function<void(const QColor&)> onColor;
  std::function<void()> onVoid;
  std::function<void()> onActivated;
};

class ScanoraPropertyWindow : public QTreeWidget {
  Q_OBJECT

 public:
  explicit ScanoraPropertyWindow(QWidget* parent = nullptr);
  ~ScanoraPropertyWindow() override;

  ScanoraPropertyWindowItem* addGroup(const QString& label, std::function<void()> onActivate,
                                      QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addCheckbox(const QString& label, bool checked, std::function<void(bool)> onChange,
                                         QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addSpinbox(const QString& label, int value, std::function<void(int)> onChange,
                                        QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addSpinbox(const QString& label, float value, float step,
                                        std::function<void(float)> onChange, QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addButton(const QString& label, const QString& text, std::function<void()> onClick,
                                       QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addButton(const QString& label, const QIcon& icon, std::function<void()> onClick,
                                       QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addCombobox(const QString& label, const QString& current, const QString& items,
                                         std::function<void(const std::string&)> onChange,
                                         QTreeWidgetItem* parent = nullptr);
  ScanoraPropertyWindowItem* addColor(const QString& label, const QColor& color,
                                      std::function<void(const QColor&)> onChange, QTreeWidgetItem* parent = nullptr);

  // Depth-first below `from` (the root when null): the first row with the id, or null.
  ScanoraPropertyWindowItem* findItem(const QString& id, QTreeWidgetItem* from = nullptr);
  void selectId(const QString& id);
  void expandId(const QString& id);
  void collapseAll(QTreeWidgetItem* from = nullptr);
  ScanoraPropertyWindowItem* addSideWidget(QWidget* widget, QTreeWidgetItem* item);
  QWidget* createButtonGroup(QWidget* group, const QIcon& icon, std::function<void()> onClick);
  void saveState(QSettings& settings, QTreeWidgetItem* from);

 public slots:
  void onExpanded(QTreeWidgetItem* item);
  void onCollapse(QTreeWidgetItem* item);
  void onItemActivated(QTreeWidgetItem* item, int column);
  void onItemSelected();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  ScanoraPropertyWindowItem* newRow(const QString& label, QTreeWidgetItem* parent);

  Qt::KeyboardModifiers modifiers;
};
