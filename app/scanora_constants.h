#pragma once
// Constants the viewer's frames share.
#include <QRegExp>
#include <QSettings>
#include <QString>

namespace solvane {
namespace scanora {
// Organisation name of the sensors settings file (INI, user scope, empty application name).
static const QString SENSOR_STATUS_SETTINGS_FILE = QStringLiteral("solvane.scanora.sensors");
static const QString VISUALIZER_FRAME_SETTINGS_FILE = QStringLiteral("solvane.scanora.visualizer");
// Program version and identity.
static const QString SCANORA_VERSION = QStringLiteral("1.8.2077");
static const QString ORGANISATION_NAME = QStringLiteral("Solvane");
static const QString ORGANISATION_DOMAIN = QStringLiteral("solvane.invalid");
static const int SENSORS_SETTINGS_VERSION = 2;

// The sensors settings file (what the dashboard keeps of each sensor).
inline QSettings sensorSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE, QString());
}
}  // namespace scanora
}  // namespace solvane

namespace constants {
static const QString DEFAULT_BACKGROUND_COLOR = QStringLiteral("04151c");
static const QString DEFAULT_DAYLIGHT_BACKGROUND_COLOR = QStringLiteral("c0dedd");
}  // namespace constants

static const QRegExp whiteSpaceRegExp(QStringLiteral("\\s"));
