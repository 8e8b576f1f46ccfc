#pragma once
// Default implementation of the UI frame plug-in contract. A plug-in class derives from QObject first
// and from this class second, and lists ScanoraPluginBase as its Qt interface.
#include <QFrame>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <memory>

#include "components/view/playback_model.h"
#include "components/view/scanora_plugin_interface.h"
#include "components/view/scanora_plugin_observer_interface.h"
#include "components/view/style_manager.h"

class ScanoraPluginBase : public ScanoraPluginInterface {
 public:
  ~ScanoraPluginBase() override = default;

  QWidget* getWindow() override { return window; }
  QFrame* getHeader() override { return header; }
  bool enabled() override { return true; }
  // Makes the window (a frame without parent) and its layout; a plug-in's override calls it first.
  void init() override;
  void hide() override {
    if (window) window->hide();
  }
  void destroy() override { playbackModel.reset(); }

  QMap<QString, QVariant>& getSettings() override { return settings; }
  QMap<QString, QVariant>& getGlobalSettings() override { return globalSettings; }

  bool resetToDefaults() override {
    settings = defaultSettings;
    return true;
  }

  // Stores the values of keys the plug-in already has, then tells every observer all of its keys.
  bool updateSettings(QMap<QString, QVariant> values) override {
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
      if (settings.contains(it.key())) settings[it.key()] = it.value();
    }
    const QStringList keys = settings.keys();
    for (auto* observer : observers) observer->settingsChanged(getID(), keys);
    return true;
  }

  // False, and nobody told, for a key the plug-in does not have.
  bool updateSetting(QString key, QVariant value) override {
    if (!settings.contains(key)) return false;
    settings[key] = value;
    const QStringList keys{key};
    for (auto* observer : observers) observer->settingsChanged(getID(), keys);
    return true;
  }

  void sensorViewsUpdated(const QMap<QString, vtkSmartPointer<vtkCamera>>&) override {}

  void addObserver(ScanoraPluginObserverInterface* observer) override {
    if (!observers.contains(observer)) observers.append(observer);
  }
  void removeObserver(ScanoraPluginObserverInterface* observer) override { observers.removeAll(observer); }

  // Copies the host's blocks (unless already shared), then adds the plug-in's own blocks over them.
  void setStyleManager(const StyleManager& hostStyles) override {
    if (!styleManager.sharesDataWith(hostStyles)) styleManager = hostStyles;
    styleManager.parseStyleSheet(styleSheet);
  }

  // Both need init() first; the header always stands above the display frame.
  void addHeader(QFrame* frame) override;
  void setDisplayFrame(QFrame* frame) override;

  void setPlaybackModel(std::shared_ptr<PlaybackModel> model) override { playbackModel = std::move(model); }
  void setPlaybackMode(PlaybackModelTypes::PlaybackMode mode) override { playbackMode = mode; }

  void addGlobalSetting(const QString& key, const QVariant& value) override { globalSettings.insert(key, value); }
  void updateRawData(std::shared_ptr<const std::vector<char>>, QString) override {}

 protected:
  QVector<ScanoraPluginObserverInterface*> observers;
  QMap<QString, QVariant> settings;
  QMap<QString, QVariant> defaultSettings;
  QMap<QString, QVariant> globalSettings;
  QWidget* window = nullptr;
  QFrame* displayFrame = nullptr;
  QFrame* header = nullptr;
  StyleManager styleManager;
  QString styleSheet;
  PlaybackModelTypes::PlaybackMode playbackMode = PlaybackModelTypes::LIVE;
  std::shared_ptr<PlaybackModel> playbackModel;
  QVBoxLayout* layout = nullptr;
};

Q_DECLARE_INTERFACE(ScanoraPluginBase, ScanoraPluginInterface_iid)
