#pragma once
// The viewer's two themes in one application style sheet. Every widget names the theme in effect in a property;
// a switch changes the property and restyles each shown widget once, and a hidden widget when it is next shown,
// instead of replacing the application's sheet (which restyles every widget once per ancestor).
#include <QString>

namespace scanora_app {

// The dark and day-light application sheets ("/qss/scanora.qss", "/qss/scanora_day_light_mode_on.qss", read with
// readStyleSheet), each limited to its theme, in one text.
QString themeStyleSheet();

// Makes the two-theme sheet the application's sheet (when it is not yet) and names the theme on every widget,
// present and future.
void installTheme(bool dayLight);

// Names the theme on every widget and restyles what it changes: shown widgets now, hidden ones when shown.
void switchTheme(bool dayLight);

}  // namespace scanora_app
