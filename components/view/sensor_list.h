#pragma once
// The selection the dashboard, the main window, the views and the plug-ins exchange: sensors by their
// MAC text (also the cloud identifier in the views).
#include <QMap>
#include <QSharedPointer>
#include <QString>

class Sensor;

using SensorList = QMap<QString, QSharedPointer<Sensor>>;
