#pragma once
// A line edit that reports presses of registered keys before handling them as usual.
#include <QLineEdit>
#include <QSet>

class LineEditExtendedSignals : public QLineEdit {
  Q_OBJECT

 public:
  explicit LineEditExtendedSignals(QWidget* parent = nullptr);

  void registerKey(Qt::Key key) { registeredKeys.insert(key); }
  void unregisterKey(Qt::Key key) { registeredKeys.remove(key); }

 signals:
  void keyPressed(Qt::Key key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QSet<int> registeredKeys;
};
