#pragma once
// Texts of the alert plug-in compared with what sensors report: the model names (a sensor's part-number
// text) and the zone API version whose limits follow the model.
#include <QString>

inline const QString CREST_SPAN_SENSOR = QStringLiteral("Crest Span");
inline const QString CREST_SPAN_PWR_SENSOR = QStringLiteral("Crest Span PWR");
inline const QString FJORD_SENSOR = QStringLiteral("Fjord");
inline const QString CREST_LITE_SENSOR = QStringLiteral("Crest Lite");
inline const QString SENSOR_VERSION_2_0 = QStringLiteral("2.0");

// TCP port of the zone API on the sensor.
constexpr int ALERT_ZONE_API_PORT = 4142;
