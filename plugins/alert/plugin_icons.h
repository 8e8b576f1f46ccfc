#pragma once
// Resource paths of the alert plug-in's pictures in the current theme, and the delete-button sheet that the
// zone rows and the field rows share. Private to plugins/alert.
#include <QHash>
#include <QIcon>
#include <QString>

#include "components/view/style_manager.h"

namespace plugin_icons {

// ":/icons/<name>", or ":/icons/day_light_mode_on/<name>" in day-light mode.
inline QString path(const QString& name, bool dayLightModeOn) {
  return (dayLightModeOn ? QStringLiteral(":/icons/day_light_mode_on/") : QStringLiteral(":/icons/")) + name;
}

inline QString deleteButtonSheet(bool dayLightModeOn) {
  return QStringLiteral("QToolButton{image:url(%1);padding: 4px;}QToolButton::hover{image:url(%2);padding: 4px;}")
      .arg(path(QStringLiteral("icon-delete.svg"), dayLightModeOn),
           path(QStringLiteral("icon-delete-hover.svg"), dayLightModeOn));
}

// The sheet of a field row's action button drawing `name` (add, expanded or collapsed picture).
inline QString fieldActionSheet(const QString& name, bool dayLightModeOn) {
  return QStringLiteral(
             "QToolButton{background-color:transparent;image:url(%1);padding: 4px;font-size: 1px;width: 24;height: "
             "24;}")
      .arg(path(name, dayLightModeOn));
}

// The picture `name` of the theme, made once and shared (each copy of one icon reads its file once).
inline QIcon icon(const QString& name, bool dayLightModeOn) {
  static QHash<QString, QIcon> made;
  const QString file = path(name, dayLightModeOn);
  auto it = made.constFind(file);
  if (it == made.constEnd()) it = made.insert(file, QIcon(file));
  return *it;
}

// The delete-button sheet as a widget keeps it across a switch (StyleManager::forThemes).
inline QString deleteButtonSheets(bool dayLightModeOn) {
  return StyleManager::forThemes(deleteButtonSheet(false), deleteButtonSheet(true), dayLightModeOn);
}

inline QString fieldActionSheets(const QString& name, bool dayLightModeOn) {
  return StyleManager::forThemes(fieldActionSheet(name, false), fieldActionSheet(name, true), dayLightModeOn);
}

}  // namespace plugin_icons
