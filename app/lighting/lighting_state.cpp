/*
 * Runs the music-reactive lighting: it finds controllers, sends them a frame per timer tick while
 * a track plays, and gives them their colours back at the end. A tick passes through updateOpenRgb
 * to runOpenRgbFrame, which samples the player and hands a LightingFrame to openRgbClient. The
 * operations are coroutines, and the page may vanish while they wait, so they test a QPointer to
 * it before touching members again. openRgbEnabled, openRgbFrameBusy and restoring_ together
 * decide whether a tick may send.
 */
#include "lighting/lighting_state.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/task.h"
#include "playback/playback_state.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

const QString kFrameEnded = QStringLiteral("RGB-Steuerung wurde beendet: ");

} // namespace

// The pointer must hold an exception, since std::rethrow_exception does not accept a null one.
// Rethrowing is what lets the catch clauses choose by type.
QString openRgbErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OpenRgbError& e) {
        return e.message();
    } catch (...) {
        return describeError(std::current_exception());
    }
}

LightingState::LightingState(PageContext& page) : page_(page)
{
    openRgbTimer.setInterval(110);
    QObject::connect(&openRgbTimer, &QTimer::timeout, &openRgbTimer, [this] { updateOpenRgb(); });
    openRgbCloseDeadline.setSingleShot(true);
    openRgbCloseDeadline.setInterval(2000);
    // Aborting makes the client operation in flight fail, so a restore that waits on a silent
    // server comes to an end.
    QObject::connect(&openRgbCloseDeadline, &QTimer::timeout, &openRgbCloseDeadline, [this] { openRgbClient.abort(); });
}

void LightingState::updateOpenRgb()
{
    if (!openRgbEnabled || restoring_ || openRgbFrameBusy || !page_.mounted() || !openRgbClient.hasConnection()
        || !page_.playbackSessionTrack())
        return;
    // Set before the coroutine starts, so ticks that arrive during a slow send are dropped instead
    // of queueing up in the client.
    openRgbFrameBusy = true;
    detach(runOpenRgbFrame());
}

QCoro::Task<> LightingState::runOpenRgbFrame()
{
    const QPointer<PageContext> page(&page_);
    const DesktopLibraryTrack* session = page_.playbackSessionTrack();
    if (!session || !openRgbEnabled) {
        // Without this reset, no later tick would get past updateOpenRgb.
        openRgbFrameBusy = false;
        co_return;
    }
    const DesktopLibraryTrack track = *session;
    std::exception_ptr error;
    try {
        PlaybackState& playback = page_.playback();
        const QList<double> waveform = playback.waveformFor(track);
        qint64 positionMs = 0;
        qint64 durationMs = 0;
        if (const MediaPlayer* player = playback.mainPlayer()) {
            // The player's values are divided by 1000 to get milliseconds; a negative position
            // counts as the start.
            positionMs = std::max<qint64>(0, player->position() / 1000);
            durationMs = player->duration() / 1000;
        }
        // An unknown duration of 0 is replaced by 1 to avoid dividing by zero. The cap just below
        // 1 keeps the end of the track on the last sample: 0.9999 of 200 values is 199.98, so
        // index 199.
        const double progress = std::clamp(double(positionMs) / double(std::max<qint64>(durationMs, 1)), 0.0, 0.9999);
        double v = 0;
        if (!waveform.isEmpty()) {
            const auto at = std::clamp<qsizetype>(qsizetype(std::floor(progress * double(waveform.size()))), 0,
                                                  waveform.size() - 1);
            v = std::clamp(waveform.at(at), 0.0, 1.0);
        }
        const AudioReactiveFrame analysed = playback.audioReactiveFrameFor(track, positionMs, v);
        LightingFrame frame;
        frame.onset = analysed.onset;
        frame.effect = openRgbEffect;
        frame.albumHue = trackColorSeed(track.album());
        frame.bass = analysed.bass;
        frame.bpm = track.bpm().value_or(120);
        frame.brightness = openRgbBrightness;
        frame.level = analysed.level;
        frame.mid = analysed.mid;
        frame.time = double(positionMs) / 1000;
        frame.high = analysed.high;
        auto sending = openRgbClient.setEffectFrame(frame, openRgbSelectedDevices);
        co_await sending;
    } catch (...) {
        error = std::current_exception();
    }
    // With the page gone no member is touched, not even the busy flag.
    if (!page)
        co_return;
    // One failed frame switches lighting off. The timer may go on ticking, but updateOpenRgb
    // returns early until lighting is enabled again.
    if (error && page_.mounted()) {
        const QString text = kFrameEnded + openRgbErrorText(error);
        page_.setState([&] {
            openRgbEnabled = false;
            openRgbStatus = text;
        });
    }
    openRgbFrameBusy = false;
}

QCoro::Task<> LightingState::connectOpenRgb()
{
    // A second call returns at once and does not wait for the search already running.
    if (openRgbConnecting)
        co_return;
    const QPointer<PageContext> page(&page_);
    page_.setState([&] {
        openRgbConnecting = true;
        openRgbStatus = QStringLiteral("Suche OpenRGB-SDK ...");
    });
    // Stays empty only when the search threw; a server without controllers yields an empty list,
    // which counts as success.
    std::optional<QList<OpenRgbDevice>> found;
    std::exception_ptr error;
    try {
        auto connecting = openRgbClient.connect();
        found = co_await connecting;
    } catch (...) {
        error = std::current_exception();
    }
    if (!page)
        co_return;
    lastSearchFailed_ = !found;
    page_.setState([&] {
        if (found) {
            openRgbDevices = *found;
            // Selects every controller found when nothing is selected; an existing selection
            // survives a new search.
            if (openRgbSelectedDevices.isEmpty()) {
                for (const OpenRgbDevice& device : openRgbDevices)
                    openRgbSelectedDevices.insert(device.index());
            }
            openRgbStatus = openRgbDevices.isEmpty()
                                ? QStringLiteral("OpenRGB ist erreichbar, meldet aber keine steuerbaren Geräte.")
                                : QString::number(openRgbDevices.size()) + QStringLiteral(" RGB-Gerät(e) verbunden.");
        } else {
            openRgbStatus = QStringLiteral("OpenRGB nicht erreichbar: ") + openRgbErrorText(error);
        }
        openRgbConnecting = false;
    });
}

QCoro::Task<QString> LightingState::restoreOrEnd()
{
    const QPointer<PageContext> page(&page_);
    std::exception_ptr error;
    try {
        auto restoring = openRgbClient.restore();
        co_await restoring;
    } catch (...) {
        error = std::current_exception();
    }
    // The result is also empty when the page is gone, so callers must test their own pointer
    // before taking it as success.
    if (!page || !error)
        co_return QString();
    try {
        auto closing = openRgbClient.close();
        co_await closing;
    } catch (...) {
        // Closing forgets the connection whatever happens to the socket.
    }
    if (!page)
        co_return QString();
    const QString text = kFrameEnded + openRgbErrorText(error);
    page_.setState([&] {
        openRgbEnabled = false;
        openRgbStatus = text;
    });
    co_return text;
}

QCoro::Task<> LightingState::toggleOpenRgb(bool on)
{
    const QPointer<PageContext> page(&page_);
    bool searchFailed = false;
    if (on && !openRgbClient.hasConnection()) {
        co_await connectOpenRgb();
        if (!page)
            co_return;
        searchFailed = lastSearchFailed_;
    }
    // Switching off is possible without a connection, while switching on needs a connection and at
    // least one listed controller.
    if (!on || (openRgbClient.hasConnection() && !openRgbDevices.isEmpty())) {
        // Changed before the restore, so no new frame can queue up behind it. A frame already in
        // flight finishes first, because the client works in call order.
        page_.setState([&] { openRgbEnabled = on; });
        openRgbTimer.stop();
        if (on) {
            openRgbTimer.start();
            // Shows the first frame now instead of one timer interval later.
            updateOpenRgb();
        } else {
            co_await restoreOrEnd();
            if (!page)
                co_return;
        }
        co_await page_.saveDesktopLibraryAndLogFailure();
        co_return;
    }
    // A search that failed just now keeps its own status, which says why.
    page_.setState([&] {
        openRgbEnabled = false;
        if (!searchFailed)
            openRgbStatus = QStringLiteral("Bitte zuerst mindestens ein OpenRGB-Gerät erkennen lassen.");
    });
}

QCoro::Task<> LightingState::disconnectOpenRgb()
{
    const QPointer<PageContext> page(&page_);
    // openRgbEnabled stays true until the connection is closed, so this flag alone keeps ticks
    // from sending in the meantime.
    restoring_ = true;
    const QString failure = co_await restoreOrEnd();
    if (!page)
        co_return;
    // After a failure restoreOrEnd has already closed the connection and shown the error, which
    // the status below would overwrite.
    if (failure.isEmpty()) {
        try {
            auto closing = openRgbClient.close();
            co_await closing;
        } catch (...) {
            // The connection is forgotten all the same.
        }
        if (!page)
            co_return;
        page_.setState([&] {
            openRgbEnabled = false;
            openRgbStatus = QStringLiteral("OpenRGB-Verbindung getrennt.");
        });
    }
    // Released last; by now openRgbEnabled is false on both paths, so ticks stay without effect.
    restoring_ = false;
}

QCoro::Task<> LightingState::restoreAndCloseOpenRgb()
{
    const QPointer<PageContext> page(&page_);
    // A search has nothing to restore yet, and must not hold the end for its replies.
    if (openRgbConnecting)
        openRgbClient.abort();
    // The two seconds also cover the time the restore waits for its turn behind a frame in flight.
    openRgbCloseDeadline.start();
    try {
        auto restoring = openRgbClient.restore();
        co_await restoring;
    } catch (...) {
        // The connection is closed all the same.
    }
    if (!page)
        co_return;
    // Stopped here so that the limit applies to the restore and not to the close that follows.
    openRgbCloseDeadline.stop();
    try {
        auto closing = openRgbClient.close();
        co_await closing;
    } catch (...) {
    }
}

} // namespace app
