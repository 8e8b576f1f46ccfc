#pragma once
// Names and defaults of the visualizer settings file.
#include <QString>

// Organisation name of the visualizer settings file (INI, user scope, empty application name).
const QString VISUALIZER_FRAME_SETTINGS_FILE = QStringLiteral("solvane.scanora.visualizer");

namespace constants {
const QString DEFAULT_BACKGROUND_COLOR = QStringLiteral("04151c");
const QString DEFAULT_DAYLIGHT_BACKGROUND_COLOR = QStringLiteral("c0dedd");
}  // namespace constants
