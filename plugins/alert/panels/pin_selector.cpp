/*
 * Fills a pin combo box and reads an entry's text back as a pin number.
 */
#include "plugins/alert/panels/pin_selector.h"

#include <QListView>

#include "plugins/alert/alert_constants.h"

namespace pin_selector {

void fill(QComboBox* box, int pinCount, int pin, const QString& sensorType) {
  box->setView(new QListView(box));
  box->addItem(QStringLiteral("-"));
  const int pins = pinCount == 0 ? 0 : (pinCount == 3 ? 3 : 4);
  for (int i = 0; i < pins; ++i) box->addItem(QString::number(i));
  // The "-" added first is current by then; a non-editable box keeps it for an unlisted pin.
  box->setCurrentText(pin == -1 ? QStringLiteral("-") : QString::number(pin));
  if (sensorType == CREST_SPAN_PWR_SENSOR) box->setEnabled(false);
}

int decode(const QString& text) { return text == QLatin1String("-") ? -1 : text.toInt(); }

}  // namespace pin_selector
