#pragma once

#include "app_export.h"

#include <QColor>
#include <QList>
#include <QString>

namespace app {

// The inputs of one lighting frame.
struct LightingFrame {
    bool onset = false;
    QString effect = QStringLiteral("bass");
    double albumHue = 0;   // degrees 0..359
    double bass = 0;       // 0..1
    double bpm = 120;
    double brightness = 0.8; // 0.1..1
    double level = 0;      // 0..1
    double mid = 0;        // 0..1
    double time = 0;       // track position in seconds
    double high = 0;       // 0..1
};

// The colours of one controller's k LEDs for a frame.
APP_EXPORT QList<QColor> effectColors(const LightingFrame& frame, int ledCount);

} // namespace app
