#pragma once
// Resource paths of the alert plug-in's pictures in the current theme, and the delete-button sheet that the
// zone rows and the field rows share. Private to plugins/alert.
#include <QString>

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

}  // namespace plugin_icons
