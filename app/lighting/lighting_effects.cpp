#include "lighting/lighting_effects.h"

namespace app {

QList<QColor> effectColors(const LightingFrame&, int ledCount)
{
    return QList<QColor>(qMax(ledCount, 0), QColor(0, 0, 0)); // not built yet
}

} // namespace app
