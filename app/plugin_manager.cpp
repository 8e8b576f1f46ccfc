/*
 * Finds Qt plug-ins in the "plugins" directory of several roots, checks who may write them and
 * loads those whose metadata carries a known IID. loadPlugins sends UI frames to a list and sensor
 * plug-ins to a map by driver; both ways go through loadRoot, which creates the root object and
 * casts it to the wanted interface. The containers hold plain pointers that are not deleted here.
 * getSensorPlugin finds nothing until loadPlugins has filled the map.
 */
#include "app/plugin_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>

#include "components/view/scanora_plugin_base.h"
#include "components/view/scanora_sensor_plugin_interface.h"

PluginManager* PluginManager::own_ = nullptr;

namespace {

// Nobody but the owner may write it, and the owner is this user or root.
bool safeEntry(const QString& path) {
  // stat follows symbolic links, so a link is judged by its target. A path that cannot be read is
  // refused.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0;
}

template <class Interface>
Interface* castRoot(QObject* root);

// Goes through the QObject class ScanoraPluginBase, whose pointer then converts to the interface;
// a root of another class gives null.
template <>
ScanoraPluginInterface* castRoot<ScanoraPluginInterface>(QObject* root) {
  return qobject_cast<ScanoraPluginBase*>(root);
}

template <>
ScanoraSensorPluginInterface* castRoot<ScanoraSensorPluginInterface>(QObject* root) {
  return qobject_cast<ScanoraSensorPluginInterface*>(root);
}

template <class Interface>
Interface* loadRoot(const QFileInfo& file) {
  // Destroying the loader does not unload the library, so the returned root outlives this local
  // object.
  QPluginLoader loader(file.absoluteFilePath());
  QObject* root = loader.instance();
  if (!root) {
    qWarning() << loader.errorString();
    return nullptr;
  }
  Interface* plugin = castRoot<Interface>(root);
  if (plugin) qInfo() << "Loaded plug-in" << file.absoluteFilePath();
  return plugin;
}

}  // namespace

PluginManager::PluginManager() { own_ = this; }

PluginManager::PluginManager(const QString& basePath) : basePath_(basePath) { own_ = this; }

bool PluginManager::isTrustedPluginFile(const QFileInfo& file) {
  if (!file.fileName().endsWith(QLatin1String(".so"))) return false;
  return safeEntry(file.absolutePath()) && safeEntry(file.absoluteFilePath());
}

template <class Interface, class List>
bool PluginManager::loadOne(const QFileInfo& file, List& list) {
  Interface* plugin = loadRoot<Interface>(file);
  if (!plugin) return false;
  list.push_back(plugin);
  return true;
}

template <class Interface, class Map>
bool PluginManager::loadOneToMap(const QFileInfo& file, const QString& key, Map& map) {
  Interface* plugin = loadRoot<Interface>(file);
  if (!plugin) return false;
  // A later plug-in for the same driver replaces the earlier one, so the root searched last wins.
  map[key] = plugin;
  return true;
}

bool PluginManager::loadPlugins() {
  const QString extra = QString::fromUtf8(qgetenv(PLUGINS_DIR_ENV));
  // For a base path of "/opt/viewer/bin" the second root is "/opt/viewer/lib".
  QStringList roots{basePath_, QDir::cleanPath(basePath_ + QDir::separator() + "../lib")};
  if (!extra.isEmpty()) roots << extra;

  for (const QString& root : roots) {
    QDir dir(root);
    // An empty root is skipped because QDir would take it for the current directory.
    if (root.isEmpty() || !dir.exists() || !dir.cd("plugins")) continue;
    if (!safeEntry(dir.absolutePath())) {
      qWarning() << "Plug-in directory writable by others, skipped:" << dir.absolutePath();
      continue;
    }
    dir.setNameFilters({QStringLiteral("*.so")});
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::NoSort)) {
      if (!isTrustedPluginFile(file)) {
        qWarning() << "Plug-in file writable by others, skipped:" << file.absoluteFilePath();
        continue;
      }
      // Reading the metadata does not load the library, so files with another IID are passed over
      // without running their code.
      const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
      qDebug() << file.fileName() << "Metadata:" << meta;
      const QString iid = meta.value("IID").toString();
      if (iid == QLatin1String(UI_PLUGIN_IID)) {
        if (!loadOne<ScanoraPluginInterface>(file, uiPlugins))
          qWarning() << "Unable to load UI frame plug-in" << file.fileName();
      } else if (iid == QLatin1String(SENSOR_PLUGIN_IID)) {
        const QString driver = meta.value("MetaData").toObject().value("driver").toString();
        // Without a driver name there is no key to find the plug-in by.
        if (driver.isEmpty()) continue;
        if (!loadOneToMap<ScanoraSensorPluginInterface>(file, driver, sensorPlugins))
          qWarning() << "Unable to load sensor plug-in" << file.fileName();
      }
    }
  }
  return !uiPlugins.empty();
}

ScanoraSensorPluginInterface* PluginManager::getSensorPlugin(const QString& driver) const {
  const auto it = sensorPlugins.find(driver);
  return it == sensorPlugins.end() ? nullptr : it->second;
}
