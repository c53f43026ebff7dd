#include "lighting/lighting_state.h"

namespace app {

LightingState::LightingState(SyncPageState& page) : page_(page) { openRgbTimer.setInterval(110); }

QCoro::Task<> LightingState::restoreAndCloseOpenRgb()
{
    co_return; // not built yet
}

} // namespace app
