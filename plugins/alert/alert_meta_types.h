#pragma once
// Qt meta-types of the values the alert plug-in's signals carry.
#include <QMetaType>

#include <memory>

#include "zone_detector/zone_detector.h"

Q_DECLARE_METATYPE(std::shared_ptr<solvane::filter::detection::Zone3dBase>)
Q_DECLARE_METATYPE(std::shared_ptr<solvane::filter::detection::ZoneDetector>)
Q_DECLARE_METATYPE(solvane::filter::detection::ZoneDetector::ResultType)
