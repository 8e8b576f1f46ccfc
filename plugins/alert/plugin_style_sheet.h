#pragma once
// The alert plug-in's style sheets: a file under the program's directory overrides the compiled-in one.
#include <QString>

namespace plugin_style_sheet {

// Dark and day-light sheet names, relative to the program's directory and to the resources (":" + name).
inline const QString DARK = QStringLiteral("/qss/alert_plugin.qss");
inline const QString DAY_LIGHT = QStringLiteral("/qss/alert_day_light_mode_on.qss");

// The text of `name`: the regular file <application directory><name> when there is one (an unreadable one
// gives the empty text), else the resource ":<name>". Latin-1, cut at the first zero byte. False, and `text`
// unchanged, when neither exists.
bool read(const QString& name, QString& text);

}  // namespace plugin_style_sheet
