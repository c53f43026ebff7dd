/*
 * Gives lighting tests a page state, a fake server to connect to and a way to drive frames by
 * hand. A test usually calls serve(), connects, calls playSession() and then switches lighting on
 * with switchOnDriven(), after which tick() requests frames. What the client sent is read back
 * from the server's record through packets() and idsFrom(). Page and server live for one test, and
 * the page goes first at the end.
 */
#pragma once

#include "lighting/lighting_state.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/fake_open_rgb_server.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <memory>

// A started page state whose lighting talks to a fake OpenRGB server on 127.0.0.1.
class LightingFixture : public ::testing::Test {
protected:
    // Packet ids of the OpenRGB protocol, compared with the ids that the fake server records.
    static constexpr quint32 kSetCustomMode = 1100;
    static constexpr quint32 kUpdateMode = 1101;
    static constexpr quint32 kUpdateLeds = 1050;
    static constexpr quint32 kControllerData = 1;

    void SetUp() override
    {
        page_ = std::make_unique<app::SyncPageState>();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so tests can count on a
        // started page.
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // Disposal restores the colours through the server, so the server must still be there. A
        // test may have disposed of the page already; this second call has to complete too.
        if (page_)
            testing_support::runTask(page_->dispose(), 30000);
        page_.reset();
        server_.reset();
    }

    app::LightingState& lighting() { return page_->lighting(); }

    // Two strips: "Keyboard" (3 LEDs, vendor "Acme") and "Mainboard" (2 LEDs, no vendor).
    static QList<testing_support::FakeRgbController> twoControllers()
    {
        testing_support::FakeRgbController keyboard;
        keyboard.name = "Keyboard";
        keyboard.vendor = "Acme";
        keyboard.ledCount = 3;
        // Distinct values, because tests compare the restored colours with these and must be able
        // to tell LEDs and controllers apart.
        keyboard.colors = {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)};
        testing_support::FakeRgbController board;
        board.name = "Mainboard";
        board.vendor = "";
        board.ledCount = 2;
        board.colors = {qRgb(200, 100, 50), qRgb(20, 10, 5)};
        return {keyboard, board};
    }

    // Starts the server and points the client at it, but does not connect. Calling it again
    // replaces the earlier server.
    void serve(QList<testing_support::FakeRgbController> controllers = twoControllers(),
               testing_support::FakeOpenRgbServer::Options options = {})
    {
        server_ = std::make_unique<testing_support::FakeOpenRgbServer>(std::move(controllers), options);
        pointAt(server_->port());
    }
    void pointAt(quint16 port)
    {
        app::OpenRgbClientOptions options;
        options.port = port;
        // Both timeouts are shorter than the 20 seconds that frameIdle() waits, so a missing reply
        // can end in the client's own error first.
        options.connectTimeout = std::chrono::seconds(10);
        options.replyTimeout = std::chrono::seconds(10);
        lighting().openRgbClient.setOptions(options);
    }

    // A playing session whose analysis is already known: frame k has level k / 100.
    app::DesktopLibraryTrack playSession(const QString& album = QStringLiteral("AB"))
    {
        const app::DesktopLibraryTrack track = testing_support::makeTrack(
            QStringLiteral("/music/song.mp3"), [&](app::DesktopLibraryTrackFields& f) { f.album = album; });
        QList<app::AudioReactiveFrame> frames;
        // Level, bass, mid, high and onset, in this order. Bass, mid and high are exact in float,
        // so expected colours can be computed from doubles. Every tenth frame is an onset, and so
        // is frame 0, where an idle player stands.
        for (int k = 0; k < 100; ++k)
            frames.append(app::AudioReactiveFrame{k / 100.0f, 0.5f, 0.25f, 0.125f, k % 10 == 0});
        // The analysis is stored before the session is set, under the path of the same track, so
        // that a frame finds it ready.
        page_->playback().audioReactiveCache.insert(track.normalizedPath(), frames);
        page_->playback().playbackSessionTrack = track;
        return track;
    }

    // One tick of the frame timer, as the event loop would give it; the timer keeps running.
    void tick() { QMetaObject::invokeMethod(&lighting().openRgbTimer, "timeout", Qt::DirectConnection); }

    // Switches on and stops the real timer before it can tick, so that only the test's ticks
    // request frames.
    void switchOnDriven()
    {
        // The switch must set the flag and start the timer before its first wait, since both are
        // checked before the event loop runs again. Stopping the timer after waitUntil() would be
        // too late: it could tick during the wait.
        const std::shared_ptr<bool> done = testing_support::startTask(lighting().toggleOpenRgb(true));
        ASSERT_TRUE(lighting().openRgbEnabled);
        ASSERT_TRUE(lighting().openRgbTimer.isActive());
        lighting().openRgbTimer.stop();
        ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }, 20000));
    }
    // Returns true at once when no frame is in flight, so it does not prove that one was sent;
    // tests check the flag first or count packets.
    bool frameIdle() { return testing_support::waitUntil([&] { return !lighting().openRgbFrameBusy; }, 20000); }

    // `from` is a position in the server's record: a test notes received().size() and later asks
    // only for what came after it.
    QList<testing_support::FakeRgbPacket> packets(quint32 id, qsizetype from = 0) const
    {
        QList<testing_support::FakeRgbPacket> found;
        for (const testing_support::FakeRgbPacket& packet : server_->received().mid(from)) {
            if (packet.packetId == id)
                found.append(packet);
        }
        return found;
    }
    // Keeps the order across packet kinds, which packets() loses by filtering.
    QList<quint32> idsFrom(qsizetype from) const
    {
        QList<quint32> ids;
        for (const testing_support::FakeRgbPacket& packet : server_->received().mid(from))
            ids.append(packet.packetId);
        return ids;
    }

    // Members are destroyed in reverse order, which would take the server first; TearDown()
    // therefore resets both by hand.
    std::unique_ptr<app::SyncPageState> page_;
    std::unique_ptr<testing_support::FakeOpenRgbServer> server_;
};
