// The remote control with the real page state: libmpv (audio output "null"), a queue of tone
// files, the server on the port of the test's own remote_control.json and raw requests.
#include "network/network_state.h"
#include "network/remote/remote_control_page.h"
#include "network/remote/remote_control_server.h"

#include "core/app_identity.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"

#include "support/audio_fixtures.h"
#include "support/local_audio_server.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>

#include <algorithm>
#include <memory>

using app::DesktopLibraryTrack;
using app::MediaPlayer;
using app::NetworkState;
using app::PlaybackState;
using app::RemoteControlServer;
using app::RemoteControlSettings;
using app::RemoteControlSettingsStore;
using app::SyncPageState;
using testing_support::RawHttpClient;
using testing_support::RawHttpResponse;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 30000;
// Player positions count in microseconds, so ten seconds are 10'000'000.
constexpr qint64 kSecond = 1'000'000;

// Builds the request by hand so that tests can send what a normal client would not: no code, the
// code header twice, or a body with broken UTF-8. The bytes go out unchecked.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                   const QList<QByteArray>& tokens)
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // One header line for each entry: an empty list sends no code, and two entries send the header
    // twice.
    for (const QByteArray& token : tokens)
        out += "x-zorviks-remote-token: " + token + "\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0", so the server
    // knows that no body follows. A GET without a body leaves both lines out.
    if (!body.isEmpty() || method == "POST")
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A body that is not a JSON object gives an empty object, whose values then read as undefined.
QJsonObject jsonOf(const RawHttpResponse& response) { return QJsonDocument::fromJson(response.body).object(); }

// The text goes in without escaping, so it must hold no quote or backslash. The result is compared
// byte for byte, with ok before error.
QByteArray errorBody(const char* text)
{
    return QByteArray(R"({"ok":false,"error":")") + text + "\"}";
}

// Refusals carry these headers too: a browser hides an answer from a page of another origin when
// the allow-origin header is missing, and the page could not show the error. The code header must
// be listed because it is not one that browsers allow by themselves.
void expectCommonHeaders(const RawHttpResponse& response)
{
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "content-type, x-zorviks-remote-token");
}

QStringList queueTitles(const QJsonObject& status)
{
    QStringList titles;
    for (const QJsonValue& entry : status.value(QStringLiteral("queue")).toArray())
        titles.append(entry.toObject().value(QStringLiteral("title")).toString());
    return titles;
}

// Starts a complete page state for each test and talks to its server over real connections.
// Requests go in through send, and the effects are read from the JSON answer, from the playback
// and library state or from the saved document. The tracks are called "Ton 0" to "Ton 4" after
// their place in tones_, so a list of titles shows which entries are left.
class RemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& fx = testing_support::audioFixtures();
        // The first entry plays long enough that no test sees it end on a slow machine.
        const QStringList files{fx.longMp3, fx.tone("wav"), fx.tone("flac"), fx.tone("ogg"), fx.tone("m4a")};
        for (int i = 0; i < files.size(); ++i) {
            tones_.append(testing_support::makeTrack(files[i], [&](app::DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Ton %1").arg(i);
                f.artist = QStringLiteral("Künstler");
                f.album = QStringLiteral("Album");
            }));
        }
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The settings are loaded asynchronously and may still be missing when the start returns;
        // the server, the code and the port below depend on them.
        ASSERT_TRUE(waitUntil([&] { return network().remoteControlSettings.has_value(); }, kTimeoutMs));
        ASSERT_TRUE(network().remoteControlServer()->isRunning()) << network().remoteControlStatusText.toStdString();
        // Copies of the values at start-up. After a renewal token_ is still the old code, which
        // the renewal test uses to show that it is refused.
        token_ = network().remoteControlSettings->token.toUtf8();
        port_ = quint16(network().remoteControlSettings->port);
        page_->library().replaceLibraryTracks(tones_);
    }

    // Also runs when SetUp stopped at a failed ASSERT, so page_ may be empty. Disposal is a task
    // that has to finish before the object is destroyed.
    void TearDown() override
    {
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    NetworkState& network() { return page_->network(); }
    PlaybackState& play() { return page_->playback(); }
    // Dereferences without a check, so it is for use after the page state has started.
    MediaPlayer& player() { return *play().mainPlayer(); }

    // Opens a new connection for each request and waits for the answer. A test that needs the
    // answer to stay open, or the connection to be kept, uses its own RawHttpClient instead.
    RawHttpResponse send(const QByteArray& bytes)
    {
        RawHttpClient client;
        // ASSERT can't be used in a function that returns a value; the exception ends the test as
        // a failure instead.
        if (!client.connectTo(port_))
            throw std::runtime_error("no connection");
        client.send(bytes);
        return client.readResponse(false, kTimeoutMs);
    }
    RawHttpResponse status() { return send(request("GET", "/remote/status", {}, {token_})); }
    RawHttpResponse command(const QByteArray& body) { return send(request("POST", "/remote/command", body, {token_})); }

    // The five tones as the queue, entry `current` playing.
    void playQueue(int current)
    {
        runTask(play().startLibraryTrack(tones_[current], tones_), kTimeoutMs);
        // Both conditions are needed: playing() alone may still be true for the track before, and
        // the right media may be loaded but not yet running.
        ASSERT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[current].path(); },
                              kTimeoutMs));
        ASSERT_EQ(play().currentQueueIndex, current);
    }
    // Paused, a short tone cannot end and move the queue on while the test runs.
    void holdQueue(int current)
    {
        // Pausing comes after playQueue has seen the track play, so the player holds the media and
        // the index is settled.
        playQueue(current);
        runTask(player().pause(), kTimeoutMs);
    }

    QStringList savedQueue()
    {
        // Waits for the page's pending writes; reading earlier could find the queue of before the
        // command.
        EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.idle(); }, kTimeoutMs));
        // A store of its own reads the document from disk, so the result shows what a restart
        // would find and not what the page has in memory.
        app::DesktopLibraryStore store;
        return runTask(store.load(), kTimeoutMs).document.playbackQueuePaths;
    }

    QStringList paths(const QList<int>& indexes) const
    {
        QStringList out;
        for (int i : indexes)
            out.append(tones_[i].path());
        return out;
    }

    std::unique_ptr<SyncPageState> page_;
    // The queue and the library are filled from this list, so an index here is also the place in a
    // fresh five-entry queue.
    QList<DesktopLibraryTrack> tones_;
    QByteArray token_;
    quint16 port_ = 0;
};

} // namespace

TEST_F(RemoteControlTest, OptionsNeedsNoCodeAndCarriesTheThreeHeaders)
{
    // A browser sends this question ahead of the real request and can't put the code in it, so
    // asking for the code here would shut out browser pages.
    const RawHttpResponse response = send(request("OPTIONS", "/remote/command", {}, {}));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.isEmpty());
    expectCommonHeaders(response);
}

TEST_F(RemoteControlTest, WithoutTheExactCodeEveryRequestIsRefusedAndChangesNothing)
{
    // Eighteen wrong codes from one address: their answers are slowed, which is not this test's matter.
    network().remoteControlServer()->setSlowAnswer(std::chrono::milliseconds(0));
    // Five entries that the queueClear in each request below would remove if it got past the code
    // check.
    play().playbackQueue = tones_;
    // The code may begin with a digit: lower the first letter, wherever it stands.
    QByteArray otherCase = token_;
    // Gives the place of the first capital letter, or the size when there is none; the ASSERT then
    // stops the test before anything is written past the end.
    const qsizetype letter = std::find_if(otherCase.begin(), otherCase.end(),
                                          [](char c) { return c >= 'A' && c <= 'Z'; }) - otherCase.begin();
    ASSERT_LT(letter, otherCase.size());
    // Shifts a capital to its small letter: 'K' is 75, and 75 - 65 + 97 is 107, 'k'.
    otherCase[letter] = char(otherCase[letter] - 'A' + 'a');
    // No code, a wrong one, the right one in another case, the right one sent twice, one character
    // too many and one too few. Even two correct headers are refused, so exactly one must be
    // present.
    const QList<QList<QByteArray>> tokenCases{{}, {"WRONGCODE234567ABC"}, {otherCase}, {token_, token_},
                                              {token_ + "X"}, {token_.left(token_.size() - 1)}};
    for (const QList<QByteArray>& tokens : tokenCases) {
        // The unknown path /x also answers 401 and not 404: the code is checked before the path,
        // so a caller without it does not learn which paths exist.
        for (const QByteArray& path : {QByteArray("/remote/status"), QByteArray("/remote/command"), QByteArray("/x")}) {
            SCOPED_TRACE((tokens.join(',') + ' ' + path).toStdString());
            const RawHttpResponse response =
                send(request("POST", path, R"({"action":"queueClear"})", tokens));
            EXPECT_EQ(response.status, 401);
            EXPECT_EQ(response.body, errorBody("Fernbedienungs-Code falsch."));
            expectCommonHeaders(response);
        }
    }
    EXPECT_EQ(play().playbackQueue.size(), 5);
}

// Guessing the code from one address: a few wrong codes are answered at once, then that
// address is answered slowly and the burst is logged once; the phone at another address
// with the right code is answered at once all the while.
TEST_F(RemoteControlTest, WrongCodesFromOneAddressAreSlowedAndLoggedOncePerBurst)
{
    RemoteControlServer& server = *network().remoteControlServer();
    // A slowed answer stays pending while the test looks.
    server.setSlowAnswer(std::chrono::minutes(10));
    const QHostAddress guesser(QStringLiteral("127.0.0.2"));
    // Returns the client without reading the answer, so the caller can let it stay pending. The
    // socket is bound before connecting, which sets the address the server sees as the sender;
    // port 0 leaves the port to the system.
    const auto from = [&](const QHostAddress& address, const QByteArray& token) {
        auto client = std::make_unique<RawHttpClient>();
        EXPECT_TRUE(client->socket().bind(address, 0));
        EXPECT_TRUE(client->connectTo(port_));
        client->send(request("GET", "/remote/status", {}, {token}));
        return client;
    };
    // Counts the lines about the guessing address only, anew on each call.
    const auto burstLines = [&] {
        return int(std::count_if(page_->logLines().begin(), page_->logLines().end(), [](const QString& line) {
            return line.contains(QStringLiteral("Fernbedienung: wiederholt falscher Code von 127.0.0.2"));
        }));
    };
    // Runs kFreeWrongCodes + 1 times. The last of these is what starts the slowing, yet it is
    // still answered at once: with a delay of ten minutes it would miss the 30 second limit.
    for (int i = 0; i <= RemoteControlServer::kFreeWrongCodes; ++i)
        EXPECT_EQ(from(guesser, "FALSCH")->readResponse(false, kTimeoutMs).status, 401) << i;
    EXPECT_EQ(burstLines(), 1);
    EXPECT_TRUE(server.slowed(guesser));

    // Even the right code has to wait when it comes from the slowed address, since slowing goes by
    // address and not by the code sent.
    auto pending = from(guesser, token_);
    auto phone = from(QHostAddress(QStringLiteral("127.0.0.3")), token_);
    EXPECT_EQ(phone->readResponse(false, kTimeoutMs).status, 200);
    // Lets answers that are already due arrive, so that an empty buffer means the answer is held
    // and not merely unread.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pending->received().isEmpty()) << "the guessing address was answered at once";

    // The burst goes on: still one line.
    server.setSlowAnswer(std::chrono::milliseconds(0));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(from(guesser, "FALSCH")->readResponse(false, kTimeoutMs).status, 401) << i;
    EXPECT_EQ(burstLines(), 1);

    // A quiet minute ends the burst; the next one is logged once more.
    page_->clock().advance(RemoteControlServer::kWrongCodeQuietMs);
    // The test moves the page's clock forward instead of waiting, so the quiet time passes at
    // once.
    EXPECT_FALSE(server.slowed(guesser));
    // Sends kFreeWrongCodes + 4 wrong codes, a few more than are needed to start a burst, and
    // still only one new line may appear. The delay is zero by now, so the slowed answers arrive
    // in time.
    for (int i = 0; i <= RemoteControlServer::kFreeWrongCodes + 3; ++i)
        EXPECT_EQ(from(guesser, "FALSCH")->readResponse(false, kTimeoutMs).status, 401) << i;
    EXPECT_EQ(burstLines(), 2);
}

TEST_F(RemoteControlTest, UnknownMethodsAndPathsAnswer404)
{
    // The method and the whole path must fit together: each of the two paths is tried with the
    // other one's method, and a slash at the end makes it a different path.
    const QList<std::pair<QByteArray, QByteArray>> cases{
        {"GET", "/remote/command"}, {"POST", "/remote/status"}, {"PUT", "/x"}, {"GET", "/remote/status/"}, {"GET", "/"}};
    for (const auto& [method, path] : cases) {
        SCOPED_TRACE((method + ' ' + path).toStdString());
        const RawHttpResponse response = send(request(method, path, {}, {token_}));
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, errorBody("Unbekannter Fernbedienungs-Aufruf."));
        expectCommonHeaders(response);
    }
    // The query is cut off before the path is compared, even with a part that has no value.
    EXPECT_EQ(send(request("GET", "/remote/status?x=1&y", {}, {token_})).status, 200);
}

TEST_F(RemoteControlTest, BadCommandsAnswer400WithTheFailure)
{
    // Set so that the end of the test can show that no refused command touched the queue.
    play().playbackQueue = tones_;
    struct Case {
        QByteArray body;
        QString error; // empty: any text
    };
    // An empty action is treated like a missing one, and so is a body of spaces. Action names are
    // case-sensitive: "Play" is unknown. A number in quotes is a type error, unlike a missing or
    // null value, which other tests show to be accepted.
    const Case cases[] = {
        {"", "Fernbedienungs-Befehl fehlt."},
        {"  ", "Fernbedienungs-Befehl fehlt."},
        {"{}", "Fernbedienungs-Befehl fehlt."},
        {R"({"action": "  "})", "Fernbedienungs-Befehl fehlt."},
        {R"({"action": null})", "Fernbedienungs-Befehl fehlt."},
        {"{\"action\": \"pl\xff\xfe\"}", "Anfrage ist kein gültiges UTF-8."},
        {R"({"action":)", {}},
        {R"(["play"])", "Anfrage ist kein JSON-Objekt."},
        {R"("play")", {}},
        {R"({"action": "Play"})", "Unbekannter Fernbedienungs-Befehl: Play"},
        {R"({"action": "queueClear "x})", {}},
        {R"({"action": "setVolume", "volume": "50"})", "volume: Zahl erwartet"},
        {R"({"action": "queueRemove", "index": "1"})", "index: Zahl erwartet"},
        {R"({"action": "queuePlay", "index": [1]})", "index: Zahl erwartet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const RawHttpResponse response = command(c.body);
        EXPECT_EQ(response.status, 400);
        expectCommonHeaders(response);
        const QJsonObject reply = jsonOf(response);
        // QJsonObject sorts its keys, so error comes first here although the answer itself starts
        // with ok.
        EXPECT_EQ(reply.keys(), (QStringList{"error", "ok"}));
        EXPECT_EQ(reply.value(QStringLiteral("ok")), QJsonValue(false));
        // For these bodies only the presence of a message is fixed, not its wording.
        if (c.error.isEmpty())
            EXPECT_FALSE(reply.value(QStringLiteral("error")).toString().isEmpty());
        else
            EXPECT_EQ(reply.value(QStringLiteral("error")).toString(), c.error);
    }
    EXPECT_EQ(play().playbackQueue.size(), 5);
    EXPECT_FALSE(player().playing());
}

TEST_F(RemoteControlTest, ABodyOverTheCapIsRefusedWithJsonBeforeAnyCommand)
{
    play().playbackQueue = tones_;
    // The padding alone is 64 KiB and the rest adds 32 bytes, 65568 in all. The JSON is complete
    // and valid, so a server that read it in spite of its size would clear the queue.
    const QByteArray body = R"({"action":"queueClear","pad":")" + QByteArray(64 * 1024, 'a') + "\"}";
    const RawHttpResponse response = command(body);
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.body, errorBody("Anfrage zu groß."));
    expectCommonHeaders(response);
    EXPECT_EQ(play().playbackQueue.size(), 5);
    // A request the server cannot read at all gets its JSON answer as well.
    const RawHttpResponse broken = send("GET /remote/status HTTP/1.1\r\nbroken header line\r\n\r\n");
    // This request has a header line without a colon and carries no code. It gets 400 and not 401,
    // since a request must be readable before its code can be checked.
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, errorBody("Ungültige Anfrage."));
}

TEST_F(RemoteControlTest, TheStatusIsWrittenByteForByteInItsOrder)
{
    // The artist has quotes and the album an umlaut: the first must be escaped in the answer,
    // while the second goes out as plain UTF-8.
    const auto track = [](const char* path, const char* title, const char* cover) {
        return testing_support::makeTrack(QString::fromUtf8(path), [&](app::DesktopLibraryTrackFields& f) {
            f.title = QString::fromUtf8(title);
            f.artist = QStringLiteral("A \"B\"");
            f.album = QStringLiteral("Ä");
            f.coverPath = QString::fromUtf8(cover);
        });
    };
    // The index and the selection point at different tracks. Nothing is loaded in the player, so
    // the status takes "current" from the selection, one.mp3, while currentIndex stays 1.
    page_->setState([&] {
        play().playbackQueue = {track("/m/one.mp3", "Eins", "/c/1.jpg"), track("/m/two.flac", "Zwei", "")};
        play().currentQueueIndex = 1;
        page_->library().selectedTrack = track("/m/one.mp3", "Eins", "/c/1.jpg");
    });
    const RawHttpResponse response = status();
    EXPECT_EQ(response.status, 200);
    expectCommonHeaders(response);
    // As text: a failure shows the two documents readably.
    EXPECT_EQ(response.body.toStdString(),
              std::string(R"({"ok":true,"app":"Zorvik's Music Player","isPlaying":false,"volume":100.0,)"
                         R"("currentIndex":1,)"
                         R"("current":{"path":"/m/one.mp3","title":"Eins","artist":"A \"B\"","album":"Ä","coverPath":"/c/1.jpg"},)"
                         R"("queue":[{"path":"/m/one.mp3","title":"Eins","artist":"A \"B\"","album":"Ä"},)"
                         R"({"path":"/m/two.flac","title":"Zwei","artist":"A \"B\"","album":"Ä"}]})"));

    // With no queue, no index and no selection the keys are still there, as [], -1 and null, so a
    // client can read them without asking whether they exist.
    page_->setState([&] {
        play().playbackQueue.clear();
        play().currentQueueIndex = -1;
        page_->library().selectedTrack.reset();
    });
    EXPECT_EQ(status().body.toStdString(), std::string(R"({"ok":true,"app":"Zorvik's Music Player","isPlaying":false,)"
                                        R"("volume":100.0,"currentIndex":-1,"current":null,"queue":[]})"));
}

TEST_F(RemoteControlTest, TheCurrentTrackIsTheOneInTheSpeakersNotTheClickedRow)
{
    // Paused, the player still holds its media, and holding it is what decides the current track
    // here, not playing.
    holdQueue(1);
    // A click on another row selects it; the speakers still hold Ton 1.
    page_->setState([&] { page_->library().selectedTrack = tones_[3]; });
    const QJsonObject reply = jsonOf(status());
    EXPECT_EQ(reply.value(QStringLiteral("current")).toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Ton 1"));
    EXPECT_EQ(reply.value(QStringLiteral("currentIndex")).toInt(), 1);

    // With nothing loaded the screens and the phone show the selection.
    runTask(player().stop(), kTimeoutMs);
    // Stopping has to let go of the media first, since the status turns to the selection only when
    // the player holds nothing.
    ASSERT_TRUE(waitUntil([&] { return !player().holdsMedia(); }, kTimeoutMs));
    EXPECT_EQ(jsonOf(status()).value(QStringLiteral("current")).toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Ton 3"));
}

TEST_F(RemoteControlTest, QueueRemoveKeepsTheCurrentEntryAndItsPlace)
{
    // The queue is Ton 0 to Ton 4 with Ton 3 current. Removing place 1 moves Ton 3 from place 3 to
    // 2, so the index has to drop by one to stay on the same track.
    holdQueue(3);
    // Before the current entry: the index follows it.
    RawHttpResponse response = command(R"({"action":"queueRemove","index":1})");
    ASSERT_EQ(response.status, 200);
    QJsonObject reply = jsonOf(response);
    EXPECT_EQ(reply.value(QStringLiteral("currentIndex")).toInt(), 2);
    EXPECT_EQ(queueTitles(reply), (QStringList{"Ton 0", "Ton 2", "Ton 3", "Ton 4"}));
    // The command saves by itself; nothing else in the test asks for it.
    EXPECT_EQ(savedQueue(), paths({0, 2, 3, 4}));

    // The current entry, outside positions, a null or missing index: nothing changes.
    for (const char* body : {R"({"action":"queueRemove","index":2})", R"({"action":"queueRemove","index":99})",
                             R"({"action":"queueRemove","index":-1})", R"({"action":"queueRemove","index":null})",
                             R"({"action":"queueRemove"})", R"({"action":"queueRemove","index":2.9})"}) {
        SCOPED_TRACE(body);
        // 2.9 counts as 2, the current entry, and is refused. If it were rounded to 3, Ton 4 would
        // disappear.
        response = command(body);
        // An index that can't be used is not an error: the answer is 200 with the unchanged
        // status. Only a value of the wrong type gives 400.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(queueTitles(jsonOf(response)), (QStringList{"Ton 0", "Ton 2", "Ton 3", "Ton 4"}));
        EXPECT_EQ(play().currentQueueIndex, 2);
    }
    // A real index counts by its integer part; after the current entry the index stays.
    response = command(R"({"action":"queueRemove","index":3.7})");
    // 3.7 counts as 3 and removes Ton 4; rounded to 4 it would lie past the end of the four
    // entries and remove nothing.
    EXPECT_EQ(queueTitles(jsonOf(response)), (QStringList{"Ton 0", "Ton 2", "Ton 3"}));
    EXPECT_EQ(jsonOf(response).value(QStringLiteral("currentIndex")).toInt(), 2);
    // The removals did not make the player load anything else.
    EXPECT_EQ(player().lastMedia(), tones_[3].path());
}

TEST_F(RemoteControlTest, QueuePlayStartsTheEntryAndLeavesTheQueue)
{
    playQueue(0);
    // 2.9 again loses its fraction and starts Ton 2.
    RawHttpResponse response = command(R"({"action":"queuePlay","index":2.9})");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(jsonOf(response).value(QStringLiteral("currentIndex")).toInt(), 2);
    EXPECT_EQ(queueTitles(jsonOf(response)).size(), 5);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[2].path(); }, kTimeoutMs));
    // The selection moves along with the started entry, so the library shows the track that is
    // playing.
    EXPECT_EQ(page_->library().selectedTrack->path(), tones_[2].path());
    // Ton 2 is short: if it ended during the cases below, the queue would move on and the index
    // would change without any command.
    runTask(player().pause(), kTimeoutMs);

    // In a queue of five, 5 is the first place past the end. Such an index is ignored with status
    // 200, and so is a null, missing or negative one.
    for (const char* body : {R"({"action":"queuePlay","index":5})", R"({"action":"queuePlay","index":null})",
                             R"({"action":"queuePlay"})", R"({"action":"queuePlay","index":-3})"}) {
        SCOPED_TRACE(body);
        response = command(body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(play().currentQueueIndex, 2);
        EXPECT_EQ(player().lastMedia(), tones_[2].path());
    }
}

TEST_F(RemoteControlTest, QueueClearStopsEmptiesAndSaves)
{
    // Something must be playing, or the test could not show that clearing also stops the player.
    playQueue(1);
    const RawHttpResponse response = command(R"({"action":"queueClear"})");
    ASSERT_EQ(response.status, 200);
    const QJsonObject reply = jsonOf(response);
    EXPECT_EQ(reply.value(QStringLiteral("isPlaying")), QJsonValue(false));
    EXPECT_EQ(reply.value(QStringLiteral("currentIndex")).toInt(), -1);
    // Needs the selection to be cleared as well: with nothing loaded the status falls back to the
    // selected track, which would then appear here.
    EXPECT_TRUE(reply.value(QStringLiteral("current")).isNull());
    EXPECT_TRUE(reply.value(QStringLiteral("queue")).toArray().isEmpty());
    EXPECT_FALSE(player().playing());
    EXPECT_FALSE(page_->library().selectedTrack.has_value());
    EXPECT_TRUE(savedQueue().isEmpty());
}

TEST_F(RemoteControlTest, PlayPauseToggleAndTheTrimmedAction)
{
    playQueue(0);
    // The answer to a command holds the status after the command has taken effect, so the new
    // state is read from it without a second request.
    EXPECT_EQ(jsonOf(command(R"({"action":"pause"})")).value(QStringLiteral("isPlaying")), QJsonValue(false));
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(jsonOf(command(R"({"action":" play "})")).value(QStringLiteral("isPlaying")), QJsonValue(true));
    // The two toggles check both directions: from playing to paused, then back.
    EXPECT_EQ(jsonOf(command(R"({"action":"toggle"})")).value(QStringLiteral("isPlaying")), QJsonValue(false));
    EXPECT_EQ(jsonOf(command(R"({"action":"toggle"})")).value(QStringLiteral("isPlaying")), QJsonValue(true));
    EXPECT_TRUE(player().playing());
    // Pausing and starting again keeps the loaded track and does not move through the queue.
    EXPECT_EQ(player().lastMedia(), tones_[0].path());
}

TEST_F(RemoteControlTest, SetVolumeClampsAndIgnoresAMissingValue)
{
    struct Case {
        const char* body;
        double volume;
    };
    // The cases build on each other, so their order matters: 250 is cut to the upper bound 200,
    // and the null and missing values must leave that 200 as it is. At the end -4 is raised to 0.
    const Case cases[] = {
        {R"({"action":"setVolume","volume":250})", 200.0}, {R"({"action":"setVolume","volume":null})", 200.0},
        {R"({"action":"setVolume"})", 200.0},              {R"({"action":"setVolume","volume":37.5})", 37.5},
        {R"({"action":"setVolume","volume":-4})", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const RawHttpResponse response = command(c.body);
        ASSERT_EQ(response.status, 200);
        EXPECT_DOUBLE_EQ(jsonOf(response).value(QStringLiteral("volume")).toDouble(), c.volume);
        // Checked at the player too, so the answer can't merely repeat the number that was asked
        // for.
        EXPECT_DOUBLE_EQ(player().volume(), c.volume);
    }
    // A whole volume still goes out as a real.
    EXPECT_TRUE(command(R"({"action":"setVolume","volume":50})").body.contains(R"("volume":50.0,)"));
}

TEST_F(RemoteControlTest, NextAndPreviousMoveThroughTheQueue)
{
    playQueue(0);
    // The index in the answer has already moved; the wait after it makes sure that the player has
    // followed before the next command is sent.
    EXPECT_EQ(jsonOf(command(R"({"action":"next"})")).value(QStringLiteral("currentIndex")).toInt(), 1);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[1].path(); }, kTimeoutMs));
    // Below 4 s into the track: the entry before.
    EXPECT_EQ(jsonOf(command(R"({"action":"previous"})")).value(QStringLiteral("currentIndex")).toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[0].path(); }, kTimeoutMs));

    // Beyond 4 s: back to the start of the same track.
    runTask(player().seek(10 * kSecond), kTimeoutMs);
    // The new position may show up later than the end of the seek, and "previous" decides by the
    // position.
    ASSERT_TRUE(waitUntil([&] { return player().position() >= 10 * kSecond; }, kTimeoutMs));
    EXPECT_EQ(jsonOf(command(R"({"action":"previous"})")).value(QStringLiteral("currentIndex")).toInt(), 0);
    // The index was 0 before and stays 0, so only the position shows that the track went back to
    // its start.
    EXPECT_TRUE(waitUntil([&] { return player().position() < 4 * kSecond; }, kTimeoutMs));
    EXPECT_EQ(player().lastMedia(), tones_[0].path());
}

TEST_F(RemoteControlTest, ACommandWaitingForThePlayerLetsOtherRequestsThrough)
{
    // A stream whose server never answers holds the player's open until another start overtakes it.
    testing_support::LocalAudioServer silent(QByteArray(), {.answers = false, .byteRanges = false});
    const DesktopLibraryTrack stream = testing_support::makeTrack(silent.url());
    playQueue(0);
    // Swaps the rest of the queue while Ton 0 plays, so that the next entry is the stream that
    // never opens.
    page_->setState([&] { play().playbackQueue = {tones_[0], stream, tones_[2]}; });

    // A client of its own, because send would block until the answer comes, and this answer stays
    // open until another start.
    RawHttpClient waiting;
    ASSERT_TRUE(waiting.connectTo(port_));
    waiting.send(request("POST", "/remote/command", R"({"action":"next"})", {token_}));
    // A connection at the silent server shows that "next" has reached the open of the stream;
    // asking for the status earlier could miss the waiting state.
    ASSERT_TRUE(waitUntil([&] { return silent.connections() > 0; }, kTimeoutMs));

    const RawHttpResponse meanwhile = status();
    EXPECT_EQ(meanwhile.status, 200);
    // Until the stream opens, the phone shows what the player screens show: the track of before.
    EXPECT_EQ(jsonOf(meanwhile).value(QStringLiteral("current")).toObject().value(QStringLiteral("path")).toString(),
              tones_[0].path());
    // Shows that "next" was still waiting while the status was answered, so the two requests did
    // overlap.
    EXPECT_FALSE(waiting.takeResponse().has_value());

    // A start of its own overtakes the waiting open; then "next" answers.
    runTask(play().startLibraryTrack(tones_[2], tones_), kTimeoutMs);
    // The overtaken command still gets a normal answer and neither an error nor silence.
    const RawHttpResponse next = waiting.readResponse(false, kTimeoutMs);
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == tones_[2].path(); }, kTimeoutMs));
}

TEST_F(RemoteControlTest, AnswersAnOrdinaryHttpClient)
{
    // The tests above write their requests by hand; this one checks that a client which builds its
    // own headers and framing is understood too.
    play().playbackQueue = tones_;
    QNetworkAccessManager manager;
    QNetworkRequest post(QUrl(QStringLiteral("http://127.0.0.1:%1/remote/command").arg(port_)));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    post.setRawHeader("x-zorviks-remote-token", token_);
    // The answer belongs to this pointer. Declared after the manager, it is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.post(post, QByteArray(R"({"action":"queueRemove","index":4})")));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, kTimeoutMs));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(queueTitles(QJsonDocument::fromJson(reply->readAll()).object()),
              (QStringList{"Ton 0", "Ton 1", "Ton 2", "Ton 3"}));
}

// --- start-up, renewal and the page ---

TEST_F(RemoteControlTest, RenewingTwiceLeavesOnlyTheLastCodeInTheServerTheFileAndThePage)
{
    // The caller owns the page widget, so it is kept in a unique_ptr.
    std::unique_ptr<QWidget> widget(network().remoteControlPage());
    auto* page = qobject_cast<app::RemoteControlPage*>(widget.get());
    ASSERT_NE(page, nullptr);
    auto* rotate = widget->findChild<QPushButton*>(QStringLiteral("remoteControlRotateButton"));
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->text(), QStringLiteral("Code erneuern"));

    // The second press comes while the first renewal still runs.
    rotate->click();
    rotate->click();
    // Waits for two log lines, one for each press: the second press must be neither dropped nor
    // merged with the first. Only then is the code in the settings the last one.
    ASSERT_TRUE(waitUntil([&] {
        return page_->logLines().filter(QStringLiteral("Fernbedienungs-Code erneuert")).size() == 2;
    }, kTimeoutMs));
    const QByteArray last = network().remoteControlSettings->token.toUtf8();
    EXPECT_NE(last, token_);
    EXPECT_EQ(network().remoteControlSettings->port, port_);
    EXPECT_TRUE(page_->logLines().last().endsWith(QStringLiteral("Fernbedienungs-Code erneuert (Port %1).").arg(port_)));
    // Neither the first nor the last code may appear in the log; the renewal line names the port
    // only.
    for (const QString& line : page_->logLines())
        EXPECT_FALSE(line.contains(QString::fromUtf8(last)) || line.contains(QString::fromUtf8(token_)));

    QFile file(RemoteControlSettingsStore::file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must hold the same code as the settings in memory, or a restart would bring back a
    // code that was already replaced.
    EXPECT_EQ(file.readAll(), (RemoteControlSettings{QString::fromUtf8(last), port_}).toJson());
    // The old code stops working without a restart of the page, and the new one works on the same
    // port.
    EXPECT_EQ(send(request("GET", "/remote/status", {}, {token_})).status, 401);
    EXPECT_EQ(send(request("GET", "/remote/status", {}, {last})).status, 200);

    page->refresh();
    auto* code = widget->findChild<QLabel*>(QStringLiteral("remoteControlCode"));
    EXPECT_EQ(code->text(), QStringLiteral("Fernbedienungs-Code: ") + QString::fromUtf8(last));
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(RemoteControlTest, RecheckingTheAddressKeepsTheServerAndRefreshesTheLines)
{
    // Stays connected for the whole test; a restarted server would have closed it, and the second
    // request further down would fail.
    RawHttpClient kept;
    ASSERT_TRUE(kept.connectTo(port_));
    kept.send(request("GET", "/remote/status", {}, {token_}));
    EXPECT_EQ(kept.readResponse(false, kTimeoutMs).status, 200);

    // An address from the range reserved for documentation, which no real machine should have.
    // Once it is gone, the recheck has really replaced the list.
    page_->setState([&] { network().remoteControlAddresses = {QStringLiteral("http://192.0.2.1:1")}; });
    std::unique_ptr<QWidget> widget(network().remoteControlPage());
    auto* recheck = widget->findChild<QPushButton*>(QStringLiteral("remoteControlRecheckButton"));
    ASSERT_NE(recheck, nullptr);
    EXPECT_EQ(recheck->text(), QStringLiteral("Adresse neu prüfen"));
    recheck->click();
    // The addresses depend on the machine, so the expected list is asked from the server's own
    // function and may be empty; the checks below cover both outcomes.
    const QStringList expected = runTask(RemoteControlServer::localAddresses(port_));
    ASSERT_TRUE(waitUntil([&] { return network().remoteControlAddresses == expected; }, kTimeoutMs));
    EXPECT_EQ(network().remoteControlStatusText,
              expected.isEmpty() ? QStringLiteral("Fernsteuerung läuft auf Port %1. Keine LAN-Adresse gefunden.").arg(port_)
                                 : QStringLiteral("Fernsteuerung läuft und ist im WLAN erreichbar."));

    // The same connection still works: the server was not restarted.
    kept.send(request("GET", "/remote/status", {}, {token_}));
    EXPECT_EQ(kept.readResponse(false, kTimeoutMs).status, 200);

    qobject_cast<app::RemoteControlPage*>(widget.get())->refresh();
    QStringList shown;
    for (QLabel* label : widget->findChildren<QLabel*>(QStringLiteral("remoteControlAddress")))
        shown.append(label->text());
    EXPECT_EQ(shown, expected);
    // The widget is never shown, so isVisible() would be false in either case; isVisibleTo tells
    // whether the label would appear together with the page.
    EXPECT_EQ(widget->findChild<QLabel*>(QStringLiteral("remoteControlNoAddress"))->isVisibleTo(widget.get()),
              expected.isEmpty());

    // Without addresses the page says so.
    page_->setState([&] { network().remoteControlAddresses.clear(); });
    // The page is brought up to date by hand here, and the old address labels must be gone
    // afterwards.
    qobject_cast<app::RemoteControlPage*>(widget.get())->refresh();
    EXPECT_TRUE(widget->findChildren<QLabel*>(QStringLiteral("remoteControlAddress")).isEmpty());
    EXPECT_TRUE(widget->findChild<QLabel*>(QStringLiteral("remoteControlNoAddress"))->isVisibleTo(widget.get()));
}

TEST(RemoteControlStartTest, BeforeTheFirstStartThePagePreparesAndThenShowsTheCode)
{
    // Declared before the page, so the folder outlives it.
    testing_support::FreshAppSupportFolder folder;
    testing_support::prepareRemoteControlSettings();
    SyncPageState page;
    std::unique_ptr<QWidget> widget(page.network().remoteControlPage());
    auto* remotePage = qobject_cast<app::RemoteControlPage*>(widget.get());
    auto* status = widget->findChild<QLabel*>(QStringLiteral("remoteControlStatus"));
    auto* prepare = widget->findChild<QPushButton*>(QStringLiteral("remoteControlPrepareButton"));
    ASSERT_NE(prepare, nullptr);
    // The page is built before the state has started, so there are no settings yet: it shows the
    // preparing text and the button, and hides the code label.
    EXPECT_EQ(status->text(), QStringLiteral("Fernsteuerung wird vorbereitet …"));
    EXPECT_EQ(prepare->text(), QStringLiteral("Fernbedienung erneut vorbereiten"));
    EXPECT_TRUE(prepare->isVisibleTo(widget.get()));
    EXPECT_FALSE(widget->findChild<QLabel*>(QStringLiteral("remoteControlCode"))->isVisibleTo(widget.get()));

    ASSERT_TRUE(testing_support::startPageState(page, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return page.network().remoteControlSettings.has_value(); }, kTimeoutMs));
    // The widget from before the start is used again, so refresh must be able to turn the
    // preparing view into the running one.
    remotePage->refresh();
    EXPECT_FALSE(prepare->isVisibleTo(widget.get()));
    EXPECT_EQ(widget->findChild<QLabel*>(QStringLiteral("remoteControlCode"))->text(),
              QStringLiteral("Fernbedienungs-Code: ") + page.network().remoteControlSettings->token);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Fernsteuerung läuft")));
    // Outside the fixture no TearDown does this, so the test disposes of the page itself.
    runTask(page.dispose(), kTimeoutMs);
    // Disposal closes the server.
    EXPECT_FALSE(page.network().remoteControlServer()->isRunning());
}

TEST(RemoteControlStartTest, ATakenPortIsReportedAndTheNextAttemptSucceedsOnceItIsFree)
{
    testing_support::FreshAppSupportFolder folder;
    auto blocker = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, which the blocker then holds; the settings file
    // below names the same one.
    ASSERT_TRUE(blocker->listen(QHostAddress::LocalHost, 0));
    const quint16 port = blocker->serverPort();
    const RemoteControlSettings settings{QStringLiteral("ABCDEFGHJKLMNPQRST"), port};
    testing_support::writeFile(RemoteControlSettingsStore::file(), settings.toJson());

    SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page, kTimeoutMs));
    NetworkState& network = page.network();
    ASSERT_TRUE(waitUntil([&] { return network.remoteControlSettings.has_value(); }, kTimeoutMs));
    // The settings are kept although the server could not start. The port is not exchanged for a
    // free one, and the code stays valid for the next attempt.
    EXPECT_EQ(*network.remoteControlSettings, settings);
    EXPECT_EQ(network.remoteControlStatusText,
              QStringLiteral("Fernsteuerung konnte nicht gestartet werden: Port %1 ist bereits belegt.").arg(port));
    EXPECT_FALSE(network.remoteControlServer()->isRunning());

    // Destroying the listening socket frees the port; the second attempt then works with the
    // settings already loaded.
    blocker.reset();
    runTask(network.startRemoteControl(), kTimeoutMs);
    EXPECT_TRUE(network.remoteControlServer()->isRunning());
    EXPECT_TRUE(network.remoteControlStatusText.startsWith(QStringLiteral("Fernsteuerung läuft")));
    RawHttpClient client;
    ASSERT_TRUE(client.connectTo(port));
    // The code from the file is the one the server now asks for.
    client.send(request("GET", "/remote/status", {}, {"ABCDEFGHJKLMNPQRST"}));
    EXPECT_EQ(client.readResponse(false, kTimeoutMs).status, 200);
    runTask(page.dispose(), kTimeoutMs);
}

TEST(RemoteControlStartTest, AnUnusableFileGivesANewCodeThatTheServerAccepts)
{
    testing_support::FreshAppSupportFolder folder;
    // The code has 11 characters, one fewer than the shortest accepted, so the start has to
    // replace it.
    testing_support::writeFile(RemoteControlSettingsStore::file(), R"({"token":"ABCDEFGHJKL","port":48243})");
    SyncPageState page;
    // The start-up's own file exists: read it, do not replace it with a probed one.
    testing_support::prepareRemoteControlSettings();
    page.initialize();
    // The settings appear once the load is through, so the page's copy and the file can be
    // compared from here on.
    ASSERT_TRUE(waitUntil([&] { return page.network().remoteControlSettings.has_value(); }, kTimeoutMs));
    const RemoteControlSettings used = *page.network().remoteControlSettings;
    EXPECT_EQ(used.token.size(), 18);
    EXPECT_EQ(used.port, 48243);
    QFile file(RemoteControlSettingsStore::file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The page uses the same code that was written, so a restart would keep it.
    EXPECT_EQ(file.readAll(), used.toJson());
    runTask(page.dispose(), kTimeoutMs);
}
