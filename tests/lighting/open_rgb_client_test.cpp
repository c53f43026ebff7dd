/*
 * Drives the client with a fake OpenRGB server and judges it mainly by the packets that server
 * records, in content and order. A typical test starts the server with made-up controllers,
 * connects, notes how many packets have arrived so far, runs one action and compares only what
 * came after that mark. Client calls return coroutine tasks, which runTask carries to their end; a
 * few tests leave a task pending on purpose, so that a second call, a held reply or the client's
 * destruction meets it half-way. Failures are compared by their message text, and the fake's
 * options decide how replies are split, cut, delayed or left out.
 */
#include "lighting/open_rgb_client.h"

#include "support/fake_open_rgb_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QtEndian>

using app::LightingFrame;
using app::OpenRgbClient;
using app::OpenRgbClientOptions;
using app::OpenRgbDevice;
using testing_support::FakeOpenRgbServer;
using testing_support::FakeRgbController;
using testing_support::FakeRgbMode;
using testing_support::FakeRgbPacket;
using testing_support::runTask;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// One value serves as both the connect and the reply time-out. The long default keeps a slow
// machine from failing a test by accident; tests that need the time-out to strike pass some
// hundred milliseconds instead. The search time-out keeps its own default.
OpenRgbClientOptions pointedAt(quint16 port, std::chrono::milliseconds timeout = 10s)
{
    OpenRgbClientOptions options;
    options.port = port;
    options.connectTimeout = timeout;
    options.replyTimeout = timeout;
    return options;
}

// The active mode is the second one, so a mode block sent back must be Rainbow's and not the first
// in the list. LED count and colours are independent: a test may ask for 3 LEDs and give one
// colour, or none.
FakeRgbController strip(const QByteArray& name, int leds, QList<QRgb> colors)
{
    FakeRgbController controller;
    controller.name = name;
    FakeRgbMode rainbow;
    rainbow.name = "Rainbow";
    rainbow.values[0] = 4;
    rainbow.colors = {qRgb(10, 20, 30)};
    controller.modes = {FakeRgbMode{}, rainbow};
    controller.activeMode = 1;
    controller.ledCount = leds;
    controller.colors = std::move(colors);
    return controller;
}

// Runs the task to its end and returns the error's text. Only OpenRgbError is caught, so another
// exception still fails the test, and a task that succeeds yields a text that matches none of the
// expected messages.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 20000);
    } catch (const app::OpenRgbError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Takes what has arrived up to now without waiting, which makes it fit for use inside a waitUntil
// condition. With nothing after the mark the list is empty.
QList<FakeRgbPacket> packetsAfter(const FakeOpenRgbServer& server, qsizetype skip)
{
    return server.received().mid(skip);
}

// The packets after `skip` once at least `count` of them reached the server: a send ends
// when the system took the bytes, not when the server has read them.
QList<FakeRgbPacket> arrived(const FakeOpenRgbServer& server, qsizetype skip, qsizetype count)
{
    // The outcome of the wait is dropped on purpose: after a time-out the caller gets a list that
    // is too short, and its comparison of ids fails with the ids shown. Packets beyond the count
    // are returned as well, so a surplus one that has arrived is noticed too.
    waitUntil([&] { return server.received().size() >= skip + count; }, 20000);
    return packetsAfter(server, skip);
}

// Keeps arrival order and duplicates, so one comparison checks sequence, repeats and extra packets
// together.
QList<quint32> idsOf(const QList<FakeRgbPacket>& packets)
{
    QList<quint32> ids;
    for (const FakeRgbPacket& packet : packets)
        ids.append(packet.packetId);
    return ids;
}

// Four bytes for each colour: red, green, blue and a zero. qRgb(3, 4, 5) becomes 03 04 05 00.
QByteArray ledBytes(const QList<QRgb>& colors)
{
    QByteArray bytes;
    for (QRgb color : colors)
        bytes.append(char(qRed(color))).append(char(qGreen(color))).append(char(qBlue(color))).append('\0');
    return bytes;
}

// The LED bytes of a 1050 payload, after its size and count.
QByteArray ledsOf(const FakeRgbPacket& packet)
{
    // The size takes four bytes and the count two, hence six.
    return packet.payload.mid(6);
}

} // namespace

// Pins the opening exchange: client name, protocol version, controller count, then one data
// request per controller with its index in the header. The explicit lengths of the literals
// matter, since they hold zero bytes: the name is 21 characters and its closing zero, which makes
// 22.
TEST(OpenRgbClient, ConnectSendsTheHandshakeByteForByteAndListsTheControllers)
{
    FakeOpenRgbServer server({strip("Keyboard", 3, {qRgb(1, 2, 3)}), strip("Mouse", 1, {})});
    OpenRgbClient client(pointedAt(server.port()));
    EXPECT_FALSE(client.hasConnection());

    const QList<OpenRgbDevice> devices = runTask(client.connect());

    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].name(), QStringLiteral("Keyboard"));
    EXPECT_EQ(devices[1].index(), 1);
    EXPECT_EQ(client.devices(), devices);
    EXPECT_TRUE(client.hasConnection());
    const QByteArray one("\x01\0\0\0", 4);
    const QList<QByteArray> expected{
        FakeOpenRgbServer::header(0, 50, 22) + QByteArray("Zorvik's Music Player\0", 22),
        FakeOpenRgbServer::header(0, 40, 4) + one,
        FakeOpenRgbServer::header(0, 0, 0),
        FakeOpenRgbServer::header(0, 1, 4) + one,
        FakeOpenRgbServer::header(1, 1, 4) + one,
    };
    // No wait is needed here, because the connect ended with the reply to the last request and the
    // server had read the earlier ones by then. The size is asserted first so that the loop stays
    // inside the recorded list.
    ASSERT_EQ(server.received().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(server.received()[i].bytes, expected[i]) << "packet " << i;
}

// A count of zero leaves no controller to ask about, so the exchange stops after packet 0. That is
// a success, not a failure: the connection stands.
TEST(OpenRgbClient, AServerWithoutControllersGivesAnEmptyList)
{
    FakeOpenRgbServer server;
    OpenRgbClient client(pointedAt(server.port()));
    EXPECT_TRUE(runTask(client.connect()).isEmpty());
    EXPECT_EQ(server.receivedIds(), (QList<quint32>{50, 40, 0}));
    EXPECT_TRUE(client.hasConnection());
}

// Cut controllers stand before and after the whole one, so a bad one must neither end the search
// nor shift the rest. The survivor keeps index 1, its place on the server, although it is first in
// the client's list; packets are addressed by that index.
TEST(OpenRgbClient, LeavesOutControllersWhoseDataIsCut)
{
    FakeRgbController cut = strip("Cut", 2, {});
    cut.cutAt = 40;
    FakeOpenRgbServer server({cut, strip("Whole", 2, {}), cut});
    OpenRgbClient client(pointedAt(server.port()));
    const QList<OpenRgbDevice> devices = runTask(client.connect());
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].index(), 1);
}

TEST(OpenRgbClient, ReassemblesSplitAndJoinedRepliesAndSkipsUnaskedPackets)
{
    const QList<FakeRgbController> controllers{strip("A", 4, {qRgb(1, 1, 1), qRgb(2, 2, 2)}), strip("", 0, {})};
    // A plain server supplies the expected list, so the odd deliveries below are measured against
    // a normal one instead of values written by hand.
    FakeOpenRgbServer plain(controllers);
    OpenRgbClient reference(pointedAt(plain.port()));
    const QList<OpenRgbDevice> expected = runTask(reference.connect());
    ASSERT_EQ(expected.size(), 2);

    struct Case {
        const char* name;
        FakeOpenRgbServer::Options options;
    };
    FakeOpenRgbServer::Options bytes;
    bytes.chunkSize = 1;
    FakeOpenRgbServer::Options joined;
    joined.twoRepliesInOneWrite = true;
    FakeOpenRgbServer::Options unasked;
    unasked.unaskedFirst = true;
    FakeOpenRgbServer::Options magic;
    // Replies that start with another magic must still be read, so the client may not reject a
    // packet for its first four bytes.
    magic.magic = "XXXX";
    FakeOpenRgbServer::Options everything = unasked;
    everything.twoRepliesInOneWrite = true;
    // A header has 16 bytes and 5 does not divide it, so chunk edges fall at changing places
    // within headers and payloads. The magic stays at its default in this case.
    everything.chunkSize = 5;
    for (const Case& c : {Case{"1-byte chunks", bytes}, Case{"two replies in one write", joined},
                          Case{"unasked packets", unasked}, Case{"another magic", magic},
                          Case{"all at once", everything}}) {
        FakeOpenRgbServer server(controllers, c.options);
        OpenRgbClient client(pointedAt(server.port()));
        EXPECT_EQ(runTask(client.connect()), expected) << c.name;
        // However the replies arrive, the requests stay the same: nothing is asked twice and no
        // unasked packet is taken for an answer.
        EXPECT_EQ(server.receivedIds(), (QList<quint32>{50, 40, 0, 1, 1})) << c.name;
    }
}

// The first frame for a controller takes four steps: switch to custom mode (1100), read the
// controller again (1), write its active mode back (1101), set the LEDs (1050). The client
// remembers the switched controllers, so the second frame needs 1050 alone.
TEST(OpenRgbClient, FirstFrameSwitchesToCustomModeThenLaterFramesOnlySetLeds)
{
    FakeRgbController controller = strip("Keyboard", 5, {qRgb(1, 2, 3)});
    controller.colorsAfterCustomMode = QList<QRgb>{qRgb(7, 7, 7), qRgb(8, 8, 8)};
    FakeOpenRgbServer server({controller});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    const qsizetype afterConnect = server.received().size();

    // The server's clock is read before the frame starts, as the base for the pause of at least 35
    // ms, in nanoseconds, that must lie between the switch and the new data request.
    const qint64 started = server.nowNs();
    runTask(client.setEffectFrame(LightingFrame{}, {0}));

    const QList<FakeRgbPacket> first = arrived(server, afterConnect, 4);
    ASSERT_EQ(idsOf(first), (QList<quint32>{1100, 1, 1101, 1050}));
    EXPECT_TRUE(first[0].payload.isEmpty());
    // Measured from before the switch was sent: a late look at the switch's arrival on a
    // busy machine cannot shrink the pause, a late look at the request only lengthens it.
    EXPECT_GE(first[1].arrivalNs - started, 35'000'000);
    EXPECT_EQ(first[1].payload, QByteArray("\x01\0\0\0", 4));
    // 1101: size n + 8, the active mode, then its block exactly as the server sent it.
    const QByteArray block = client.devices()[0].activeModeBytes().value();
    EXPECT_EQ(first[2].payload.size(), block.size() + 8);
    EXPECT_EQ(qFromLittleEndian<quint32>(first[2].payload.constData()), quint32(block.size() + 8));
    EXPECT_EQ(qFromLittleEndian<qint32>(first[2].payload.constData() + 4), 1);
    EXPECT_EQ(first[2].payload.mid(8), block);
    // The block opens with a two-byte length of 8, seven letters and the closing zero, followed by
    // the name itself: 10 bytes in all.
    EXPECT_TRUE(block.startsWith(QByteArray("\x08\0Rainbow\0", 10)));
    // The frame is sized by the 5 LEDs, giving 26 bytes, and not by the 2 colours the controller
    // reports after the switch.
    EXPECT_EQ(first[3].payload.size(), 4 * 5 + 6);
    EXPECT_EQ(client.customModeDevices(), QSet<int>{0});
    // The entry now holds the colours reported after the switch.
    EXPECT_EQ(client.devices()[0].colors().size(), 2);

    runTask(client.setEffectFrame(LightingFrame{}, {0}));
    EXPECT_EQ(idsOf(arrived(server, afterConnect + 4, 1)), QList<quint32>{1050});
}

// Covers the selection and both ends of the colour count: 0 LEDs are sent as one colour, 3000 are
// capped at 2048. Two selected controllers at four packets each make the 8 awaited below, and the
// unselected one must not get a single packet, not even the switch.
TEST(OpenRgbClient, FramesGoOnlyToSelectedControllersWithOneToTwoThousandFortyEightColours)
{
    FakeOpenRgbServer server({strip("None", 0, {}), strip("Skipped", 4, {}), strip("Huge", 3000, {})});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    const qsizetype afterConnect = server.received().size();

    runTask(client.setEffectFrame(LightingFrame{}, {2, 0}));

    QList<FakeRgbPacket> leds;
    for (const FakeRgbPacket& packet : arrived(server, afterConnect, 8)) {
        EXPECT_NE(packet.deviceIndex, 1u);
        if (packet.packetId == 1050)
            leds.append(packet);
    }
    ASSERT_EQ(leds.size(), 2);
    EXPECT_EQ(leds[0].deviceIndex, 0u); // list order, not the order of the selection
    // Size, one colour (the effect's for a controller of 0 LEDs), then its bytes.
    EXPECT_EQ(leds[0].payload, QByteArray("\x0a\0\0\0\x01\0", 6) + ledBytes({app::effectColors(LightingFrame{}, 1).at(0).rgb()}));
    // 4 * 2048 + 6 makes 8198 bytes; the count field must carry the capped number as well, not
    // 3000.
    EXPECT_EQ(leds[1].payload.size(), 4 * 2048 + 6);
    EXPECT_EQ(qFromLittleEndian<quint16>(leds[1].payload.constData() + 4), 2048);
}

// Without an earlier frame no controller is in custom mode yet, so restore goes through the whole
// switch for each one it handles. The controller without stored colours is passed over, which
// leaves two runs of four packets. The keyboard reports 9, 9, 9 after the switch, so sending the
// colours read again would show up as a wrong payload.
TEST(OpenRgbClient, RestoreRightAfterConnectSwitchesAndSendsEachControllerItsOwnColours)
{
    const QList<QRgb> keyboardColours{qRgb(255, 0, 0), qRgb(0, 255, 0)};
    const QList<QRgb> mouseColours{qRgb(3, 4, 5)};
    FakeRgbController keyboard = strip("Keyboard", 2, keyboardColours);
    keyboard.colorsAfterCustomMode = QList<QRgb>{qRgb(9, 9, 9), qRgb(9, 9, 9)};
    FakeOpenRgbServer server({keyboard, strip("Dark", 3, {}), strip("Mouse", 1, mouseColours)});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    const qsizetype afterConnect = server.received().size();

    runTask(client.restore());

    const QList<FakeRgbPacket> sent = arrived(server, afterConnect, 8);
    ASSERT_EQ(idsOf(sent), (QList<quint32>{1100, 1, 1101, 1050, 1100, 1, 1101, 1050}));
    EXPECT_EQ(sent[0].deviceIndex, 0u);
    EXPECT_EQ(ledsOf(sent[3]), ledBytes(keyboardColours)); // read at connect, not after the switch
    EXPECT_EQ(sent[4].deviceIndex, 2u);
    EXPECT_EQ(ledsOf(sent[7]), ledBytes(mouseColours));
}

// The frame has already switched the keyboard and replaced its entry with the data read
// afterwards. Restore therefore sends a single 1050, with 40, 50, 60 and 70, 80, 90 instead of the
// colours from the connect.
TEST(OpenRgbClient, RestoreAfterAFrameSendsTheColoursReadAfterTheSwitch)
{
    const QList<QRgb> switched{qRgb(40, 50, 60), qRgb(70, 80, 90)};
    FakeRgbController keyboard = strip("Keyboard", 2, {qRgb(1, 1, 1), qRgb(2, 2, 2)});
    keyboard.colorsAfterCustomMode = switched;
    FakeOpenRgbServer server({keyboard});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    const qsizetype afterConnect = server.received().size();
    runTask(client.setEffectFrame(LightingFrame{}, {0}));
    // Waiting for the frame's four packets before setting the new mark keeps a late one from being
    // counted as the restore's.
    const qsizetype afterFrame = arrived(server, afterConnect, 4).size() + afterConnect;

    runTask(client.restore());

    const QList<FakeRgbPacket> sent = arrived(server, afterFrame, 1);
    ASSERT_EQ(idsOf(sent), QList<quint32>{1050});
    EXPECT_EQ(ledsOf(sent[0]), ledBytes(switched));
}

// Calls on one client must run one after the other. Restore and close are both issued while the
// frame still waits for a reply, yet the frame finishes first, then the restore, and the
// connection goes only after that.
TEST(OpenRgbClient, RestoreWaitsForTheFrameThatAwaitsItsControllerData)
{
    const QList<QRgb> own{qRgb(11, 22, 33)};
    FakeOpenRgbServer server({strip("A", 1, own), strip("B", 1, own)});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    const qsizetype afterConnect = server.received().size();

    server.holdReplies();
    QCoro::Task<> frame = client.setEffectFrame(LightingFrame{}, {0});
    // The task runs as soon as it is called, up to its first wait, so these two packets go out
    // before runTask sees it. Once both are there the frame is known to hang on the held
    // controller data.
    ASSERT_TRUE(waitUntil([&] { return idsOf(packetsAfter(server, afterConnect)) == QList<quint32>{1100, 1}; }));
    QCoro::Task<> restore = client.restore();
    QCoro::Task<> close = client.close();
    server.releaseReplies();
    runTask(std::move(frame));
    runTask(std::move(restore));
    runTask(std::move(close));

    const QList<FakeRgbPacket> sent = arrived(server, afterConnect, 9);
    // Four packets belong to the frame. Restore adds one for controller A, which the frame has
    // already switched, and four for B, which it has not.
    ASSERT_EQ(idsOf(sent), (QList<quint32>{1100, 1, 1101, 1050, 1050, 1100, 1, 1101, 1050}));
    EXPECT_EQ(ledsOf(sent[3]), ledBytes({app::effectColors(LightingFrame{}, 1).at(0).rgb()})); // the frame's
    EXPECT_EQ(ledsOf(sent[4]), ledBytes(own));             // the restore's
    EXPECT_EQ(sent[5].deviceIndex, 1u);
    EXPECT_FALSE(client.hasConnection());
}

TEST(OpenRgbClient, CloseIsHarmlessTwiceOrUnconnectedAndForgetsTheConnection)
{
    // Nothing is contacted on this port, as connect is not called; close must simply end without
    // an error.
    OpenRgbClient unconnected(pointedAt(1));
    runTask(unconnected.close());
    runTask(unconnected.close());
    EXPECT_TRUE(unconnected.devices().isEmpty());
    EXPECT_FALSE(unconnected.hasConnection());

    FakeOpenRgbServer server({strip("A", 1, {qRgb(1, 1, 1)})});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    // Puts a controller into the custom mode set, so that the check for an empty set after the
    // close has something to prove.
    runTask(client.setEffectFrame(LightingFrame{}, {0}));
    runTask(client.close());
    runTask(client.close());
    EXPECT_FALSE(client.hasConnection());
    EXPECT_TRUE(client.devices().isEmpty());
    EXPECT_TRUE(client.customModeDevices().isEmpty());
    runTask(client.restore()); // nothing listed, nothing sent
    // The server learns of the disconnect later than the client does, so its side has to be waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return server.connectionsOpen() == 0; }));
}

// A second connect without a close opens a new connection and clears the record of switched
// controllers. Were the record kept, the next frame would send only 1050 and skip the switch on
// the new connection.
TEST(OpenRgbClient, AReconnectSwitchesEveryControllerAgain)
{
    FakeOpenRgbServer server({strip("A", 1, {})});
    OpenRgbClient client(pointedAt(server.port()));
    runTask(client.connect());
    runTask(client.setEffectFrame(LightingFrame{}, {0}));
    runTask(client.connect());
    EXPECT_TRUE(client.customModeDevices().isEmpty());
    const qsizetype afterReconnect = server.received().size();
    runTask(client.setEffectFrame(LightingFrame{}, {0}));
    EXPECT_EQ(idsOf(arrived(server, afterReconnect, 4)), (QList<quint32>{1100, 1, 1101, 1050}));
    EXPECT_EQ(server.connections(), 2);
}

// The text depends on where the reply breaks off: an end before or inside a header reads as a
// closed connection, an end inside a payload as an incomplete answer. A reply that announces a
// huge payload must give the incomplete text too, not the time-out one. Each failure leaves no
// devices listed.
TEST(OpenRgbClient, ConnectFailuresKeepTheirTexts)
{
    struct Case {
        const char* name;
        FakeOpenRgbServer::Options options;
        QString expected;
    };
    FakeOpenRgbServer::Options beforeHeader;
    beforeHeader.closeAfterPackets = 2; // the version request goes unanswered
    FakeOpenRgbServer::Options midHeader;
    midHeader.closeMidHeaderOf = 0;
    FakeOpenRgbServer::Options insidePayload;
    insidePayload.closeInsidePayloadOf = 1;
    FakeOpenRgbServer::Options huge;
    huge.hugePayloadOf = 1;
    FakeOpenRgbServer::Options silent;
    silent.silent = true;
    const QString ended = QStringLiteral("OpenRGB-Verbindung beendet");
    const QString incomplete = QStringLiteral("OpenRGB-Antwort unvollständig");
    for (const Case& c : {Case{"closes before a header", beforeHeader, ended},
                          Case{"closes inside a header", midHeader, ended},
                          Case{"closes inside a payload", insidePayload, incomplete},
                          Case{"announces 4 GiB", huge, incomplete},
                          Case{"never answers", silent, QStringLiteral("OpenRGB antwortet nicht.")}}) {
        FakeOpenRgbServer server({strip("A", 2, {qRgb(1, 2, 3)})}, c.options);
        // The silent case has to sit out the whole time-out, so it is kept short.
        OpenRgbClient client(pointedAt(server.port(), 300ms));
        EXPECT_EQ(failureOf(client.connect()), c.expected) << c.name;
        EXPECT_TRUE(client.devices().isEmpty()) << c.name;
        // A half-made connection is none: lighting cannot be switched on over it.
        EXPECT_FALSE(client.hasConnection()) << c.name;
    }
}

// Both ways of ending a pending search must clean up alike, but the waiting caller gets a
// different text: a close reports the connection as ended, the deadline reports that OpenRGB does
// not answer.
TEST(OpenRgbClient, ACloseOrTheSearchDeadlineEndsTheSearchInFlightAtOnce)
{
    for (const bool byClose : {true, false}) {
        FakeOpenRgbServer server({strip("A", 1, {qRgb(1, 2, 3)}), strip("B", 1, {qRgb(4, 5, 6)})});
        // Only the close or the deadline can end these waits within the test.
        OpenRgbClientOptions options = pointedAt(server.port(), std::chrono::minutes(10));
        options.searchTimeout = std::chrono::minutes(10);
        OpenRgbClient client(options);
        server.holdReplies();
        auto connecting = client.connect();
        // Two packets mean that the name and the version request are out. The version reply is
        // held, so the search is stuck at its first wait.
        ASSERT_TRUE(waitUntil([&] { return server.received().size() == 2; }, 20000)) << byClose;
        ASSERT_TRUE(client.searchDeadline().isActive());
        if (byClose) {
            runTask(client.close(), 20000);
            EXPECT_EQ(failureOf(std::move(connecting)), QStringLiteral("OpenRGB-Verbindung beendet"));
        } else {
            // Fires the deadline's timer at once in place of the ten minutes it is set to.
            testing_support::fireTimer(client.searchDeadline());
            EXPECT_EQ(failureOf(std::move(connecting)), QStringLiteral("OpenRGB antwortet nicht."));
        }
        EXPECT_FALSE(client.hasConnection()) << byClose;
        EXPECT_TRUE(client.devices().isEmpty()) << byClose;
        // A deadline left running could strike a later search on the same client.
        EXPECT_FALSE(client.searchDeadline().isActive()) << byClose;
        EXPECT_TRUE(waitUntil([&] { return server.connectionsOpen() == 0; }, 20000)) << byClose;

        // The client is whole afterwards: the next search lists both.
        server.releaseReplies();
        EXPECT_EQ(runTask(client.connect(), 20000).size(), 2) << byClose;
        EXPECT_TRUE(client.hasConnection()) << byClose;
    }
}

// A port that was just found free has no listener, so the system refuses the connection. The
// socket's own text is passed on unchanged, not replaced by one of the client's.
TEST(OpenRgbClient, AClosedPortFailsWithTheSocketsError)
{
    const quint16 port = testing_support::freeLoopbackPort();
    ASSERT_NE(port, 0);
    OpenRgbClient client(pointedAt(port));
    EXPECT_EQ(failureOf(client.connect()), QStringLiteral("Connection refused"));
    EXPECT_FALSE(client.hasConnection());
}

TEST(OpenRgbClient, TimeOutsEndTheWaitAndDropTheConnection)
{
    // Here the connect time-out ends the wait; the second half of the test runs into the reply
    // time-out in the middle of a frame.
    testing_support::UnacceptingPort unaccepting;
    OpenRgbClient neverAccepted(pointedAt(unaccepting.port(), 300ms));
    EXPECT_EQ(failureOf(neverAccepted.connect()), QStringLiteral("OpenRGB antwortet nicht."));
    EXPECT_FALSE(neverAccepted.hasConnection());

    FakeOpenRgbServer server({strip("A", 1, {})});
    OpenRgbClient client(pointedAt(server.port(), 300ms));
    runTask(client.connect());
    server.holdReplies(); // the controller data after the switch never comes
    EXPECT_EQ(failureOf(client.setEffectFrame(LightingFrame{}, {0})), QStringLiteral("OpenRGB antwortet nicht."));
    // After a time-out the connection and the device list are gone, so the next use needs a new
    // connect.
    EXPECT_FALSE(client.hasConnection());
    EXPECT_TRUE(client.devices().isEmpty());
}

// Unreadable data after the switch is no failure: the client keeps the entry from the connect,
// leaves out 1101 and still sends the LEDs. A stray 1101 would come before the 1050 and so break
// the comparison of ids.
TEST(OpenRgbClient, DataCutAfterTheSwitchKeepsTheOldEntryAndSkipsTheModeUpdate)
{
    FakeRgbController controller = strip("A", 2, {qRgb(5, 5, 5)});
    controller.cutAfterCustomModeAt = 25;
    FakeOpenRgbServer server({controller});
    OpenRgbClient client(pointedAt(server.port()));
    const QList<OpenRgbDevice> before = runTask(client.connect());
    const qsizetype afterConnect = server.received().size();

    runTask(client.setEffectFrame(LightingFrame{}, {0}));

    EXPECT_EQ(idsOf(arrived(server, afterConnect, 3)), (QList<quint32>{1100, 1, 1050}));
    EXPECT_EQ(client.devices(), before);
}

// A failed send does not reset the client by itself: hasConnection stays true and the devices stay
// listed, unlike after a time-out. The socket state and hasConnection can therefore disagree until
// the client is closed or connected again.
TEST(OpenRgbClient, AFrameToAClosedConnectionFailsWithTheSocketsErrorAndLeavesTheClient)
{
    FakeOpenRgbServer server({strip("A", 1, {})});
    OpenRgbClient client(pointedAt(server.port()));
    const QList<OpenRgbDevice> devices = runTask(client.connect());
    server.closeConnections();
    // The client's socket has to notice the end first; a frame sent earlier could still be
    // accepted by the system.
    ASSERT_TRUE(waitUntil([&] { return client.socketState() == QAbstractSocket::UnconnectedState; }));

    EXPECT_EQ(failureOf(client.setEffectFrame(LightingFrame{}, {0})),
              QStringLiteral("The remote host closed the connection"));
    EXPECT_TRUE(client.hasConnection());
    EXPECT_EQ(client.devices(), devices);
}

TEST(OpenRgbClient, AReadingClientSurvivesItsOwnEnd)
{
    // The client goes away while it waits for a reply: the wait ends at its time-out and
    // touches nothing of the client.
    FakeOpenRgbServer::Options silent;
    silent.silent = true;
    FakeOpenRgbServer server({}, silent);
    // Held by pointer so that the client can be destroyed while the tasks it started are still
    // alive in the test.
    auto client = std::make_unique<OpenRgbClient>(pointedAt(server.port(), 200ms));
    QCoro::Task<QList<OpenRgbDevice>> connecting = client->connect();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 2; }));
    QCoro::Task<> closing = client->close();
    client.reset();
    // Both pending calls must end with the client's error type instead of hanging, though their
    // client no longer exists.
    EXPECT_THROW(runTask(std::move(connecting)), app::OpenRgbError);
    EXPECT_THROW(runTask(std::move(closing)), app::OpenRgbError);
}
