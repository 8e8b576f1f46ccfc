#pragma once
// Comparing the zone limits of two detectors. Private to plugins/alert.
#include "zone_detector/zone_detector.h"

inline bool sameZoneLimits(const solvane::filter::detection::ZoneDetectorSettings& a,
                           const solvane::filter::detection::ZoneDetectorSettings& b) {
  return a.evaluationFieldCount == b.evaluationFieldCount && a.zonesPerEvaluationField == b.zonesPerEvaluationField &&
         a.maxExclusionZones == b.maxExclusionZones && a.fourthValue == b.fourthValue;
}
