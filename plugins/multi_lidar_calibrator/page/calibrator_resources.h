#pragma once
// Registers the plug-in's compiled-in resources (pictures and style sheets); safe to call often.
void initCalibratorResources();
