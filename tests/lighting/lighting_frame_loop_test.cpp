/*
 * Checks when lighting sends frames to the controllers, what they contain, and how the colours are
 * restored at the end. Frames are requested by the switch-on, by timer ticks and by playback
 * positions, and openRgbFrameBusy lets only one run at a time. Several tests hold the server's
 * replies to stop a frame or a search midway, act, and then release them. The client going idle
 * and the server having read the packets are separate events, so packet counts are mostly waited
 * for.
 */
#include "lighting/lighting_effects.h"
#include "lighting_fixture.h"
#include "support/ui_test_support.h"

#include <QtEndian>

namespace {

using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// Builds the expected payload of an LED update: a 32-bit length that counts itself, a 16-bit LED
// count, then red, green, blue and a zero byte per LED, with the numbers in little endian. Three
// LEDs give 4 × 3 + 6 = 18 bytes.
QByteArray ledPayload(const QList<QColor>& colors)
{
    QByteArray payload(6, '\0');
    qToLittleEndian<quint32>(quint32(4 * colors.size() + 6), payload.data());
    qToLittleEndian<quint16>(quint16(colors.size()), payload.data() + 4);
    for (const QColor& color : colors)
        payload.append(char(color.red())).append(char(color.green())).append(char(color.blue())).append('\0');
    return payload;
}

// For the original colours of the fake controllers, which are what a restore must send.
QByteArray ledPayload(const QList<QRgb>& colors)
{
    QList<QColor> list;
    for (QRgb rgb : colors)
        list.append(QColor(rgb));
    return ledPayload(list);
}

class LightingFrameLoopTest : public LightingFixture {
protected:
    // Leaves two controller data requests in the server's record, one per controller, which later
    // counts have to include. A failed ASSERT here returns from this helper only, not from the
    // test that called it.
    void connectNow()
    {
        runTask(lighting().connectOpenRgb(), 20000);
        ASSERT_TRUE(lighting().openRgbClient.hasConnection());
        ASSERT_EQ(lighting().openRgbDevices.size(), 2);
    }
    // Counts packets, not frames: a frame for both controllers adds two.
    qsizetype ledsSent() const { return packets(kUpdateLeds).size(); }
};

TEST_F(LightingFrameLoopTest, FramesOnlyWhileOnConnectedWithASessionAndNoneInFlight)
{
    serve();
    // Off and unconnected: the page's position events and ticks do nothing.
    playSession();
    page_->playback().onPlaybackPosition(0);
    tick();
    // The busy flag is set before a request returns, so checking it right after the tick is enough
    // to see that no frame began.
    EXPECT_FALSE(lighting().openRgbFrameBusy);

    connectNow();
    // Lighting is now connected and on, which leaves the lack of a session as the only reason to
    // send nothing.
    page_->playback().playbackSessionTrack.reset();
    switchOnDriven();
    tick();
    page_->playback().onPlaybackPosition(0);
    EXPECT_FALSE(lighting().openRgbFrameBusy);
    ASSERT_TRUE(frameIdle());
    EXPECT_EQ(ledsSent(), 0);

    playSession();
    tick();
    EXPECT_TRUE(lighting().openRgbFrameBusy);
    ASSERT_TRUE(frameIdle());
    // One frame: every selected controller, the first time through its switch to custom mode.
    EXPECT_EQ(idsFrom(0).mid(idsFrom(0).indexOf(kSetCustomMode)),
              (QList<quint32>{kSetCustomMode, kControllerData, kUpdateMode, kUpdateLeds, kSetCustomMode,
                              kControllerData, kUpdateMode, kUpdateLeds}));
}

TEST_F(LightingFrameLoopTest, PositionEventsWhileAFrameIsInFlightStartNoSecond)
{
    serve();
    connectNow();
    playSession();
    // Held after the connect, which needs replies itself. The first frame then hangs at its
    // request for controller data.
    server_->holdReplies();
    switchOnDriven(); // the switch-on requests the first frame at once
    // Two of these requests come from the connect; the third shows that the frame has reached its
    // first controller.
    ASSERT_TRUE(waitUntil([&] { return packets(kControllerData).size() == 3; }));
    EXPECT_TRUE(lighting().openRgbFrameBusy);
    page_->playback().onPlaybackPosition(1000);
    page_->playback().onPlaybackPosition(11000);
    tick();
    server_->releaseReplies();
    ASSERT_TRUE(frameIdle());
    // Gives a second frame that had been queued by mistake the chance to start before the packets
    // are counted.
    QCoreApplication::processEvents();
    // Two packets of each kind are one frame for two controllers.
    EXPECT_EQ(packets(kSetCustomMode).size(), 2);
    EXPECT_EQ(ledsSent(), 2);

    // Free again: the next position event sends the next frame, through the page state.
    page_->playback().onPlaybackPosition(21000);
    // The position event sets the flag directly, without waiting for a timer tick.
    EXPECT_TRUE(lighting().openRgbFrameBusy);
    ASSERT_TRUE(frameIdle());
    ASSERT_TRUE(waitUntil([&] { return ledsSent() == 4; }));
}

TEST_F(LightingFrameLoopTest, PausedPlaybackSendsTheFrameOfItsPositionAtEveryTick)
{
    serve();
    connectNow();
    playSession();
    switchOnDriven();
    ASSERT_TRUE(frameIdle());
    const qsizetype before = 2; // the frame of the switch-on
    for (int i = 0; i < 3; ++i) {
        tick();
        ASSERT_TRUE(frameIdle());
    }
    // Three ticks with two controllers each make 6 packets on top of the 2 of the switch-on.
    ASSERT_TRUE(waitUntil([&] { return ledsSent() == before + 6; }));

    // The idle player stands at 0: analysis frame 0, album "AB", no bpm, brightness 0.8.
    app::LightingFrame expected;
    // The generated analysis marks every tenth frame as an onset, beginning with frame 0.
    expected.onset = true;
    expected.effect = QStringLiteral("bass");
    expected.albumHue = 131;
    expected.bass = 0.5;
    // The track carries no tempo, so the frame falls back to 120.
    expected.bpm = 120;
    expected.brightness = 0.8;
    expected.level = 0;
    expected.mid = 0.25;
    expected.time = 0;
    expected.high = 0.125;
    const QList<testing_support::FakeRgbPacket> leds = packets(kUpdateLeds);
    // The frame of the switch-on is included: it shows the same position, so its packets must
    // equal those of the ticks.
    for (const testing_support::FakeRgbPacket& packet : leds) {
        const int leds = packet.deviceIndex == 0 ? 3 : 2;
        EXPECT_EQ(packet.payload, ledPayload(app::effectColors(expected, leds))) << packet.deviceIndex;
    }

    // The next frame takes the chosen effect and brightness.
    lighting().openRgbEffect = QStringLiteral("album");
    lighting().openRgbBrightness = 0.35;
    tick();
    ASSERT_TRUE(frameIdle());
    ASSERT_TRUE(waitUntil([&] { return ledsSent() == before + 8; }));
    expected.effect = QStringLiteral("album");
    expected.brightness = 0.35;
    // Index 8 is the first packet after the four earlier frames. It belongs to the keyboard, hence
    // three LEDs.
    EXPECT_EQ(packets(kUpdateLeds).at(before + 6).payload, ledPayload(app::effectColors(expected, 3)));
}

TEST_F(LightingFrameLoopTest, UntickedControllersGetNothingUntilTicked)
{
    serve();
    connectNow();
    playSession();
    // Cleared after the connect, because both controllers are selected when a test changes
    // nothing.
    lighting().openRgbSelectedDevices.clear();
    switchOnDriven();
    ASSERT_TRUE(frameIdle());
    tick();
    ASSERT_TRUE(frameIdle());
    QCoreApplication::processEvents();
    EXPECT_EQ(ledsSent(), 0);
    // An empty selection is not an error: lighting stays on and a later tick picks up the new
    // choice.
    EXPECT_TRUE(lighting().openRgbEnabled);

    // The selection holds controller indices; 1 is "Mainboard".
    lighting().openRgbSelectedDevices.insert(1);
    tick();
    ASSERT_TRUE(frameIdle());
    ASSERT_TRUE(waitUntil([&] { return ledsSent() == 1; }));
    EXPECT_EQ(packets(kUpdateLeds).at(0).deviceIndex, 1u);
}

TEST_F(LightingFrameLoopTest, AServerThatDropsSwitchesLightingOffWithItsError)
{
    serve();
    connectNow();
    playSession();
    // Uses the real switch and leaves the timer running, because the end of this test checks that
    // it still does.
    testing_support::runTask(lighting().toggleOpenRgb(true), 20000);
    ASSERT_TRUE(frameIdle());
    server_->closeConnections();
    // The client must have noticed the loss before the tick, so that the next frame meets a closed
    // socket.
    ASSERT_TRUE(waitUntil(
        [&] { return lighting().openRgbClient.socketState() != QAbstractSocket::ConnectedState; }));
    tick();
    ASSERT_TRUE(frameIdle());
    EXPECT_FALSE(lighting().openRgbEnabled);
    EXPECT_TRUE(lighting().openRgbStatus.startsWith(QStringLiteral("RGB-Steuerung wurde beendet: ")))
        << lighting().openRgbStatus.toStdString();
    // Something must follow the fixed beginning of the status, namely the error text.
    EXPECT_GT(lighting().openRgbStatus.size(), QStringLiteral("RGB-Steuerung wurde beendet: ").size());
    // The connection and the timer stay; ticks do nothing now.
    EXPECT_TRUE(lighting().openRgbClient.hasConnection());
    // Lighting being off is what stops the frames here, not the timer. hasConnection() does not
    // follow the socket either: it stays true although the socket is no longer connected.
    EXPECT_TRUE(lighting().openRgbTimer.isActive());
    const QString status = lighting().openRgbStatus;
    tick();
    page_->playback().onPlaybackPosition(500);
    EXPECT_FALSE(lighting().openRgbFrameBusy);
    EXPECT_EQ(lighting().openRgbStatus, status);
}

TEST_F(LightingFrameLoopTest, SwitchingOffWhileTheFirstFrameWaitsRestoresAfterTheFrame)
{
    serve();
    connectNow();
    playSession();
    server_->holdReplies();
    switchOnDriven();
    ASSERT_TRUE(waitUntil([&] { return packets(kControllerData).size() == 3; }));
    // Marks where the waiting frame began, so that its packets and those of the restore can be
    // compared as one sequence.
    const qsizetype frameStart = server_->received().size() - 2; // set custom mode, data request
    // A change of the document that only the switch's save writes: an unchanged document is
    // not written again.
    page_->settingsSection = (page_->settingsSection + 1) % 8;
    const int writes = page_->desktopLibraryStore.writeCount();
    // Started but not awaited: the flag goes off at once, while the task has to wait for the frame
    // that the held replies keep open.
    auto off = startTask(lighting().toggleOpenRgb(false));
    EXPECT_FALSE(lighting().openRgbEnabled);
    server_->releaseReplies();
    ASSERT_TRUE(waitUntil([&] { return *off; }, 20000));
    // Two packets finish the frame and two restore the colours.
    ASSERT_TRUE(waitUntil([&] { return ledsSent() == 4; }));

    // The frame still serves its second controller after the switch-off. Restoring in between
    // would let the rest of the frame paint over the old colours. The restore itself needs only
    // the two LED updates at the end, as the controller data is already known.
    EXPECT_EQ(idsFrom(frameStart), (QList<quint32>{kSetCustomMode, kControllerData, kUpdateMode, kUpdateLeds,
                                                    kSetCustomMode, kControllerData, kUpdateMode, kUpdateLeds,
                                                    kUpdateLeds, kUpdateLeds}));
    const QList<testing_support::FakeRgbPacket> leds = packets(kUpdateLeds);
    // Packets 0 and 1 are the frame's, so 2 and 3 are the restore, in the order of the
    // controllers.
    EXPECT_EQ(leds.at(2).payload, ledPayload(twoControllers().at(0).colors));
    EXPECT_EQ(leds.at(3).payload, ledPayload(twoControllers().at(1).colors));
    EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writes; }));
    EXPECT_FALSE(lighting().openRgbFrameBusy);
    // Switching off ends the frames but keeps the connection for the next switch-on; only disposal
    // or restoreAndCloseOpenRgb() closes it.
    EXPECT_TRUE(lighting().openRgbClient.hasConnection());
    EXPECT_FALSE(lighting().openRgbTimer.isActive());
}

TEST_F(LightingFrameLoopTest, DisposalWhileOnRestoresTheColoursBeforeItCompletes)
{
    serve();
    connectNow();
    playSession();
    switchOnDriven();
    ASSERT_TRUE(frameIdle());
    // Separates the frame's packets from those that disposal sends.
    const qsizetype before = server_->received().size();
    runTask(page_->dispose(), 30000);
    // Restored, then closed: every restore packet was written before the close.
    EXPECT_FALSE(lighting().openRgbClient.hasConnection());
    EXPECT_FALSE(lighting().openRgbTimer.isActive());
    // TCP delivers what was written before the close ahead of the end of the stream, so the record
    // is complete once the server has no connection left.
    ASSERT_TRUE(waitUntil([&] { return server_->connectionsOpen() == 0; }));
    const QList<testing_support::FakeRgbPacket> restored = packets(kUpdateLeds, before);
    ASSERT_EQ(restored.size(), 2);
    EXPECT_EQ(restored.at(0).payload, ledPayload(twoControllers().at(0).colors));
    EXPECT_EQ(restored.at(1).payload, ledPayload(twoControllers().at(1).colors));
}

TEST_F(LightingFrameLoopTest, TheTimerRequestsFramesWhileOn)
{
    serve();
    connectNow();
    playSession();
    // switchOnDriven() would stop the timer that is under test here.
    runTask(lighting().toggleOpenRgb(true), 20000);
    EXPECT_EQ(lighting().openRgbTimer.interval(), 110);
    ASSERT_TRUE(frameIdle());
    testing_support::fireTimer(lighting().openRgbTimer);
    EXPECT_TRUE(lighting().openRgbFrameBusy);
    ASSERT_TRUE(frameIdle());
    // Two packets come from the switch-on and two from the fired timer. The running timer may add
    // more, so the count is a lower bound.
    ASSERT_TRUE(waitUntil([&] { return ledsSent() >= 4; }));
}

TEST_F(LightingFrameLoopTest, TheEndCutsShortASearchInFlightAndARestoreThatHangs)
{
    // A search that waits for its replies ends at once; its status says so.
    serve();
    server_->holdReplies();
    auto searching = testing_support::startTask(lighting().connectOpenRgb());
    // The search has sent two packets and now waits for an answer that is being held back.
    ASSERT_TRUE(waitUntil([&] { return server_->received().size() == 2; }, 20000));
    ASSERT_TRUE(lighting().openRgbConnecting);
    // Runs to its end while the replies are still held, so it cannot depend on the search being
    // answered.
    runTask(lighting().restoreAndCloseOpenRgb(), 20000);
    ASSERT_TRUE(waitUntil([&] { return *searching; }, 20000));
    EXPECT_FALSE(lighting().openRgbClient.hasConnection());
    EXPECT_TRUE(lighting().openRgbStatus.startsWith(QStringLiteral("OpenRGB nicht erreichbar: ")));
    // Released so that the connect below is answered again.
    server_->releaseReplies();

    // A restore whose controller data never comes is cut at the end's deadline.
    connectNow();
    server_->holdReplies();
    auto ending = testing_support::startTask(lighting().restoreAndCloseOpenRgb());
    // Two requests belong to connectNow() and the third to the restore. No frame has run yet, so
    // the restore has to ask for the controller data itself.
    ASSERT_TRUE(waitUntil([&] { return packets(kControllerData).size() == 3; }, 20000));
    ASSERT_TRUE(lighting().openRgbCloseDeadline.isActive());
    EXPECT_FALSE(*ending);
    // Fired by hand to spare the test the real waiting time; the check above shows that the task
    // had not ended before.
    testing_support::fireTimer(lighting().openRgbCloseDeadline);
    ASSERT_TRUE(waitUntil([&] { return *ending; }, 20000));
    EXPECT_FALSE(lighting().openRgbClient.hasConnection());
    EXPECT_TRUE(waitUntil([&] { return server_->connectionsOpen() == 0; }, 20000));
}

} // namespace
