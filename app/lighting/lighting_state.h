#pragma once

#include "app_export.h"

#include "lighting/open_rgb_client.h"
#include "lighting/open_rgb_device.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

#include <exception>

namespace app {

class PageContext;

// Fields and operations of the music-reactive lighting. None of them is saved: every start
// begins disconnected and switched off.
class APP_EXPORT LightingState {
public:
    explicit LightingState(PageContext& page);

    // Ticks every 110 ms while lighting runs; each tick requests a frame.
    QTimer openRgbTimer;
    // Unconnected until the card searches; one per page state.
    OpenRgbClient openRgbClient;
    // The longest the colours' restore at the end may take; then the connection is dropped.
    QTimer openRgbCloseDeadline;

    bool openRgbEnabled = false;
    // A frame is being computed and sent: at most one is in flight.
    bool openRgbFrameBusy = false;
    QString openRgbEffect = QStringLiteral("bass");
    double openRgbBrightness = 0.8;
    QSet<int> openRgbSelectedDevices;
    // The controllers of the last successful search, as the card lists them.
    QList<OpenRgbDevice> openRgbDevices;
    bool openRgbConnecting = false;
    QString openRgbStatus = QStringLiteral("OpenRGB noch nicht verbunden.");

    // Requests one frame; returns at once. Does nothing while lighting is off, unconnected,
    // without a playback session or while a frame is in flight.
    void updateOpenRgb();
    // Searches the controllers.
    QCoro::Task<> connectOpenRgb();
    // Switches lighting on (searching first when unconnected) or off (restoring the colours).
    QCoro::Task<> toggleOpenRgb(bool on);
    // "RGB trennen": restores the colours and closes the connection; the list stays.
    QCoro::Task<> disconnectOpenRgb();
    // Gives the devices their colours back, then closes the connection, however the
    // restore ended; a search in flight is ended at once, and a restore that takes longer
    // than openRgbCloseDeadline is cut short. Never fails.
    QCoro::Task<> restoreAndCloseOpenRgb();

private:
    QCoro::Task<> runOpenRgbFrame();
    // The restore of switching off and disconnecting; empty when it succeeded. A failed one
    // still closes the connection, switches lighting off and shows the error.
    QCoro::Task<QString> restoreOrEnd();

    PageContext& page_;
    // While a disconnect restores, no frame may paint over the restored colours.
    bool restoring_ = false;
    bool lastSearchFailed_ = false;
};

// The text of a lighting failure after "…: ".
APP_EXPORT QString openRgbErrorText(const std::exception_ptr& error);

} // namespace app
