#pragma once
// The viewer's host for Qt plug-ins: UI frame plug-ins in load order and sensor-UI plug-ins by the
// driver they serve. Plug-ins stay loaded until the process ends.
#include <QFileInfo>
#include <QString>

#include <map>
#include <vector>

class ScanoraPluginInterface;
class ScanoraSensorPluginInterface;

class PluginManager {
 public:
  PluginManager();
  explicit PluginManager(const QString& basePath);
  PluginManager(const PluginManager& other)
      : uiPlugins(other.uiPlugins), sensorPlugins(other.sensorPlugins), basePath_(other.basePath_) {
    own_ = this;
  }
  PluginManager& operator=(const PluginManager&) = default;
  ~PluginManager() = default;

  // The host constructed last (null before any).
  static PluginManager* instance() { return own_; }

  // Searches "plugins" under the base path, "../lib" beside it and SCANORA_PLUGINS_DIR. True when at
  // least one UI frame plug-in is loaded.
  bool loadPlugins();

  ScanoraSensorPluginInterface* getSensorPlugin(const QString& driver) const;

  // Only "*.so" files that neither the group nor others can write, in directories of the same kind.
  static bool isTrustedPluginFile(const QFileInfo& file);

  template <class Interface, class List>
  bool loadOne(const QFileInfo& file, List& list);
  template <class Interface, class Map>
  bool loadOneToMap(const QFileInfo& file, const QString& key, Map& map);

  const QString& basePath() const { return basePath_; }

  std::vector<ScanoraPluginInterface*> uiPlugins;
  std::map<QString, ScanoraSensorPluginInterface*> sensorPlugins;

  static constexpr const char* PLUGINS_DIR_ENV = "SCANORA_PLUGINS_DIR";
  static constexpr const char* UI_PLUGIN_IID = "com.solvane.Scanora.ScanoraPluginInterface";
  static constexpr const char* SENSOR_PLUGIN_IID = "com.solvane.Scanora.SensorPluginInterface";

 private:
  QString basePath_;
  static PluginManager* own_;
};
