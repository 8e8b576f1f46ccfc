/*
 * Stretches an SVG widget over the button through a zero-margin layout and hands later picture
 * loads to it.
 */
#include "app/svg_push_button.h"

#include <QHBoxLayout>
#include <QSvgWidget>

SVGPushButton::SVGPushButton(QWidget* parent) : QPushButton(parent), svg(new QSvgWidget(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(svg);
}

SVGPushButton::~SVGPushButton() { delete svg; }

void SVGPushButton::loadSvg(QString path) { svg->load(path); }
