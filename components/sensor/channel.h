#pragma once
// What the view shows of a sensor's points.
#include <QMetaType>

enum Channel : int {
  CHANNEL_INTENSITY = 0,
  CHANNEL_RING_BASED = 1,  // the default
  CHANNEL_RETURN = 2,      // three-return sensors only
};

Q_DECLARE_METATYPE(Channel)
