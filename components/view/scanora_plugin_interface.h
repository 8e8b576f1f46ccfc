/*
 * Lets a host drive a UI frame plug-in through pure virtual calls, without knowing its concrete
 * class. Once init() has built the window, the host hands in header and display frames, styles and
 * the playback model, then passes on changes of sensors, cameras, mode and raw data. Settings
 * travel both ways: the host changes them through the update calls, and observers or the
 * globalSettingsChanged signal carry news back.
 */
#pragma once
// Contract of a UI frame plug-in: a window with its own frames, settings and reactions to the selected
// sensors and the playback mode. Plug-ins normally derive from ScanoraPluginBase.
#include <QFrame>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <QtPlugin>

#include <memory>
#include <vector>

#include <vtkSmartPointer.h>

#include "components/view/playback_mode.h"

class Sensor;
class StyleManager;
class PlaybackModel;
class ScanoraPluginObserverInterface;
class vtkCamera;

class ScanoraPluginInterface {
 public:
  virtual ~ScanoraPluginInterface() = default;

  virtual QString getID() = 0;
  virtual QString getVersion() = 0;
  virtual QString getDisplayName() = 0;
  virtual QWidget* getWindow() = 0;
  virtual QFrame* getHeader() = 0;
  virtual bool enabled() = 0;
  virtual void init() = 0;
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void destroy() = 0;
  // The reference is mutable, so a write through it changes the plug-in's own map; in
  // ScanoraPluginBase only updateSettings() and updateSetting() tell the observers.
  virtual QMap<QString, QVariant>& getSettings() = 0;
  virtual QMap<QString, QVariant>& getGlobalSettings() = 0;
  virtual bool resetToDefaults() = 0;
  virtual bool updateSettings(QMap<QString, QVariant> values) = 0;
  virtual bool updateSetting(QString key, QVariant value) = 0;
  virtual void selectedSensorsChanged(const QMap<QString, QSharedPointer<Sensor>>& sensors) = 0;
  virtual void sensorViewsUpdated(const QMap<QString, vtkSmartPointer<vtkCamera>>& cameras) = 0;
  // The pointer is borrowed and used until removeObserver(), so an observer must be removed before
  // it is destroyed.
  virtual void addObserver(ScanoraPluginObserverInterface* observer) = 0;
  virtual void removeObserver(ScanoraPluginObserverInterface* observer) = 0;
  virtual void setStyleManager(const StyleManager& styleManager) = 0;
  virtual void addHeader(QFrame* header) = 0;
  virtual void setPlaybackModel(std::shared_ptr<PlaybackModel> model) = 0;
  virtual void setPlaybackMode(PlaybackModelTypes::PlaybackMode mode) = 0;
  // Each plug-in declares this as a Qt signal; its meta-object code supplies the body.
  virtual void globalSettingsChanged(const QString& pluginId, const QString& key, const QString& value) = 0;
  virtual void addGlobalSetting(const QString& key, const QVariant& value) = 0;
  virtual void updateRawData(std::shared_ptr<const std::vector<char>> data, QString source) = 0;
  virtual void setDisplayFrame(QFrame* frame) = 0;
};

#define ScanoraPluginInterface_iid "com.solvane.Scanora.ScanoraPluginInterface"
