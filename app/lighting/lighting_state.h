#pragma once

#include "app_export.h"

#include "lighting/open_rgb_client.h"

#include <QCoro/QCoroTask>
#include <QTimer>

namespace app {

class SyncPageState;

// Fields and operations of the music-reactive lighting.
class APP_EXPORT LightingState {
public:
    explicit LightingState(SyncPageState& page);

    QTimer openRgbTimer;
    // Unconnected until the card searches; one per page state.
    OpenRgbClient openRgbClient;

    // Gives the devices their colours back, then closes the connection; not built yet.
    QCoro::Task<> restoreAndCloseOpenRgb();

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
