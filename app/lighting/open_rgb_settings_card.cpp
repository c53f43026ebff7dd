#include "lighting/open_rgb_settings_card.h"

namespace app {

QWidget* openRgbSettingsCard(SyncPageState&)
{
    return nullptr; // not built yet
}

} // namespace app
