#pragma once
// Callbacks from a UI plug-in to its host. Observers are never deleted through this interface.
#include <QString>
#include <QStringList>

class ScanoraPluginObserverInterface {
 public:
  virtual void settingsChanged(const QString& id, QStringList keys) = 0;
  virtual void errorOccured(const QString& id, QString message) = 0;
  virtual void enabledChanged(const QString& id, bool enabled) = 0;

 protected:
  ~ScanoraPluginObserverInterface() = default;
};
