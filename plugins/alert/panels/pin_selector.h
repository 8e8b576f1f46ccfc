#pragma once
// The output-pin selector of the zone rows: "-" (no pin, -1) and the pin numbers a sensor model offers.
// Private to plugins/alert.
#include <QComboBox>
#include <QString>

namespace pin_selector {

// pinCount 0: "-"; 3: "-", "0", "1", "2"; any other count: "-", "0" to "3". Current entry: "-" for -1, else the pin.
// The model without outputs ("Crest Span PWR") gets a disabled selector.
void fill(QComboBox* box, int pinCount, int pin, const QString& sensorType);
// -1 for "-", else the number.
int decode(const QString& text);

}  // namespace pin_selector
