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

// One effect as the card offers it: the id stored in the state and its label.
struct LightingEffect {
    QString id;
    QString label;
};

// The effects in the order of the card's drop-down.
APP_EXPORT const QList<LightingEffect>& lightingEffects();

// The album hue: the sum of the text's UTF-16 code units modulo 360.
APP_EXPORT double trackColorSeed(const QString& album);

// The colours of one controller's LEDs for a frame: one per LED, at least one and at most
// the protocol's 2048. An unknown effect id shows "bass".
APP_EXPORT QList<QColor> effectColors(const LightingFrame& frame, int ledCount);

// HSV (hue in degrees, any real; saturation and value 0..1) to RGB, channels rounded to bytes.
APP_EXPORT QColor hsvColor(double hue, double saturation, double value);

} // namespace app
