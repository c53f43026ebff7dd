// The room page in headless Chromium, fed by a scripted room on 127.0.0.1: the listener id,
// the download and the ready report, the common start against a shifted PC clock, the live
// stream, and what a listener sees when the room misbehaves.
#include "network/room/listening_room.h"

#include "support/audio_fixtures.h"
#include "support/fake_web_service.h"
#include "support/required_tool.h"
#include "support/test_support.h"
#include "support/web_driver.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using testing_support::BrowserSession;
using testing_support::FakeWebService;
using testing_support::WebDriver;

namespace {

// Generous: under a full parallel test run the browser pages poll slowly.
constexpr int kWaitMs = 40000;
// Every real fault of the start exceeds this: a missing offset 5 s, a start at the next poll up to 500 ms.
constexpr qint64 kStartBoundMs = 250;

// The PC's place in the track as the status document announces it.
QJsonObject announcedPlace(bool playing, qint64 positionMs, qint64 atMs)
{
    return QJsonObject{{u"playing"_s, playing}, {u"positionMs"_s, positionMs},
                       {u"at"_s, QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC).toString(Qt::ISODateWithMs)}};
}

// What the scripted room announces; the answer is rebuilt often so "serverTimeMs" stays current.
struct RoomStatus {
    bool playing = false;
    bool preparing = false;
    QString delivery = u"file"_s;
    std::optional<qint64> scheduledAtPcMs;
    int fileRevision = 0;
    qint64 preparedBytes = 0;
    int listeners = 0;
    int readyListeners = 0;
    int startParticipants = 0;
    QString title;
    QJsonArray queue;
    int queueTotal = 0;
    qint64 pcClockShiftMs = 0;
    // The PC's announced place in the track: playing, position and PC moment.
    int positionRevision = 0;
    std::optional<QJsonObject> position;
    QByteArray brokenBody; // sent in place of the document when set

    QByteArray document() const
    {
        if (!brokenBody.isEmpty())
            return brokenBody;
        const qint64 pcNow = QDateTime::currentMSecsSinceEpoch() + pcClockShiftMs;
        QJsonObject object{
            {u"running"_s, true},
            {u"playing"_s, playing},
            {u"preparing"_s, preparing},
            {u"delivery"_s, delivery},
            {u"scheduledAt"_s, scheduledAtPcMs ? QJsonValue(QDateTime::fromMSecsSinceEpoch(*scheduledAtPcMs, Qt::UTC)
                                                                 .toString(Qt::ISODateWithMs))
                                               : QJsonValue(QJsonValue::Null)},
            {u"serverTimeMs"_s, pcNow},
            {u"revision"_s, fileRevision},
            {u"fileRevision"_s, fileRevision},
            {u"preparedBytes"_s, preparedBytes},
            {u"startParticipants"_s, startParticipants},
            {u"listeners"_s, listeners},
            {u"knownListeners"_s, listeners},
            {u"readyListeners"_s, readyListeners},
            {u"waitingForListeners"_s, preparing && !scheduledAtPcMs},
            {u"title"_s, title},
            {u"queueTotal"_s, queueTotal},
            {u"queue"_s, queue},
            {u"lateListeners"_s, 0},
            {u"positionRevision"_s, positionRevision},
            {u"position"_s, position ? QJsonValue(*position) : QJsonValue(QJsonValue::Null)},
        };
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
};

class RoomPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason_ = WebDriver::missingBrowser();
        if (!skipReason_.isEmpty())
            return;
        driver_ = new WebDriver;
        QString error;
        if (!driver_->start(&error)) {
            skipReason_ = u"chromedriver could not be started: "_s + error;
            delete driver_;
            driver_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete driver_;
        driver_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.isEmpty())
            ZORVIK_MISSING_TOOL(skipReason_.toStdString());
        FakeWebService::Answer page;
        page.body = app::liveRadioPageHtml();
        page.contentType = "text/html; charset=utf-8";
        web_.setAnswer(u"/"_s, page);
        web_.setAnswer(u"/ready"_s, FakeWebService::Answer::json("", 204));
        publish();
        refresh_.setInterval(20);
        QObject::connect(&refresh_, &QTimer::timeout, [this] { publish(); });
        refresh_.start();
    }

    void publish()
    {
        FakeWebService::Answer answer = FakeWebService::Answer::json(status_.document());
        answer.contentType = "application/json; charset=utf-8";
        web_.setAnswer(u"/status.json"_s, answer);
    }

    static QByteArray toneBytes()
    {
        QFile file(testing_support::audioFixtures().tone(u"mp3"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray longBytes()
    {
        QFile file(testing_support::audioFixtures().longMp3);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void serveTrack(FakeWebService::Answer::Mode mode = FakeWebService::Answer::Mode::reply, QByteArray bytes = {})
    {
        FakeWebService::Answer track;
        track.body = bytes.isEmpty() ? toneBytes() : bytes;
        track.contentType = "audio/mpeg";
        track.mode = mode;
        web_.setAnswer(u"/track.mp3"_s, track);
    }

    // Browser sessions started side by side: a loaded machine starts each browser slowly.
    std::vector<std::unique_ptr<BrowserSession>> sessions(int count)
    {
        std::vector<std::unique_ptr<BrowserSession>> list;
        std::vector<BrowserSession*> opening;
        for (int i = 0; i < count; ++i) {
            list.push_back(std::make_unique<BrowserSession>(*driver_));
            opening.push_back(list.back().get());
        }
        QString error;
        if (!BrowserSession::openTogether(opening, &error)) {
            ADD_FAILURE() << "no browser session: " << error.toStdString();
            return {};
        }
        return list;
    }
    // The room's page in a session.
    bool load(BrowserSession& session, const QString& beforeLoad = {})
    {
        if (!beforeLoad.isEmpty())
            session.cdp(u"Page.addScriptToEvaluateOnNewDocument"_s, {{u"source"_s, beforeLoad}});
        if (!session.navigate(web_.url(u"/"_s))) {
            ADD_FAILURE() << "page did not open: " << session.lastError().toStdString();
            return false;
        }
        // The moment each page's audio starts, in browser time.
        session.execute(u"document.getElementById('player').addEventListener('playing',"
                        " function () { if (!window.playedAt) window.playedAt = Date.now(); });"
                        // Every text the connection indicator showed, as a brief "Offline" passes by.
                        " window.shown = []; new MutationObserver(function () {"
                        " window.shown.push(document.getElementById('connection').textContent); })"
                        ".observe(document.getElementById('connection'), {childList: true, characterData: true, subtree: true});"_s);
        return true;
    }
    // Arms a page whose track is loaded: it reports ready by itself from then on.
    void activate(BrowserSession& page)
    {
        ASSERT_TRUE(waitForText(page, u"activate"_s, u"Audio einmal aktivieren"_s));
        ASSERT_TRUE(page.click(page.find(u"#activate"_s)));
        ASSERT_TRUE(waitForText(page, u"activate"_s, u"Bereit – warte auf die anderen Zuhörer"_s));
    }
    std::unique_ptr<BrowserSession> openPage(const QString& beforeLoad = {})
    {
        auto list = sessions(1);
        if (list.empty() || !load(*list.front(), beforeLoad))
            return nullptr;
        return std::move(list.front());
    }
    // A page opened while the PC prepares the track's first revision, which it serves.
    std::unique_ptr<BrowserSession> openPreparingPage(const QString& beforeLoad = {})
    {
        status_.preparing = true;
        status_.fileRevision = 1;
        publish();
        serveTrack();
        return openPage(beforeLoad);
    }

    static QString text(BrowserSession& page, const QString& id)
    {
        const auto value = page.execute(u"var e = document.getElementById(arguments[0]); return e ? e.textContent : null;"_s,
                                        {id});
        return value ? value->toString() : QString();
    }

    // Runs the page's script until it yields true; false when that did not happen in time.
    bool waitFor(BrowserSession& page, const QString& condition, int timeoutMs = kWaitMs)
    {
        return page.waitFor(condition, timeoutMs);
    }
    bool waitForText(BrowserSession& page, const QString& id, const QString& expected)
    {
        const bool seen = page.waitForText(id, expected, kWaitMs);
        if (!seen)
            ADD_FAILURE() << id.toStdString() << " shows \"" << text(page, id).toStdString() << "\", expected \""
                          << expected.toStdString() << '"';
        return seen;
    }

    int requestsTo(const QString& path, const QString& listener = {}) const
    {
        return int(std::count_if(web_.requests().begin(), web_.requests().end(), [&](const auto& request) {
            if (request.path != path)
                return false;
            if (listener.isEmpty())
                return true;
            return std::any_of(request.query.begin(), request.query.end(), [&](const auto& item) {
                return item.first == u"listener"_s && item.second == listener;
            });
        }));
    }

    // How far the page's audio is from the PC's place (PC time "atPcMs" at "placeMs", playing
    // on), in ms, judged inside the page; the middle of a few readings, since the audio's
    // clock moves in steps of its output's buffers.
    qint64 offFromPlace(BrowserSession& page, qint64 placeMs, qint64 atPcMs)
    {
        const QString script = u"return document.getElementById('player').currentTime * 1000"
                               u" - (%1 + Date.now() + %2 - %3);"_s.arg(placeMs).arg(status_.pcClockShiftMs).arg(atPcMs);
        std::vector<qint64> readings;
        for (int i = 0; i < 5; ++i) {
            const auto off = page.execute(script);
            readings.push_back(off ? qint64(off->toDouble()) : qint64(1e9));
        }
        std::sort(readings.begin(), readings.end());
        return readings[2];
    }
    // Once a start has played a while at its own speed, its catching up is done.
    bool settled(BrowserSession& page)
    {
        return waitFor(page, u"window.playedAt && Date.now() - window.playedAt > 3000"
                             u" && document.getElementById('player').playbackRate === 1 && !document.getElementById('player').seeking"_s);
    }

    // Waits for a number of further main, queue and information polls.
    void letPollsRun(int polls)
    {
        const int target = requestsTo(u"/status.json"_s) + polls;
        ASSERT_TRUE(testing_support::waitUntil([&] { return requestsTo(u"/status.json"_s) >= target; }, kWaitMs));
    }

    static inline WebDriver* driver_ = nullptr;
    static inline QString skipReason_;
    FakeWebService web_;
    RoomStatus status_;
    QTimer refresh_;
};

TEST_F(RoomPageTest, ListenerIdIsStoredOnceAndKeptAcrossAReload)
{
    auto page = openPage();
    ASSERT_TRUE(page);
    const QString read = u"localStorage.getItem('zorviksRadioListener')"_s;
    ASSERT_TRUE(waitFor(*page, read));
    const QString id = page->execute(u"return "_s + read + u";"_s)->toString();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s).match(id).hasMatch()) << id.toStdString();
    ASSERT_TRUE(testing_support::waitUntil([&] { return requestsTo(u"/status.json"_s, id) >= 3; }, kWaitMs));

    ASSERT_TRUE(page->reload());
    const int before = requestsTo(u"/status.json"_s);
    letPollsRun(6);
    EXPECT_EQ(page->execute(u"return "_s + read + u";"_s)->toString(), id);
    // Every request after the reload still carries the first id.
    int afterReload = 0;
    for (qsizetype i = before; i < web_.requests().size(); ++i) {
        const auto& request = web_.requests().at(i);
        if (request.path != u"/status.json"_s)
            continue;
        ++afterReload;
        ASSERT_EQ(request.query.value(0).second, id);
    }
    EXPECT_GE(afterReload, 6);

    // A LAN address is no secure context: there the page has no randomUUID.
    auto plain = openPage(u"delete Crypto.prototype.randomUUID;"_s);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(waitFor(*plain, read));
    const QString fallback = plain->execute(u"return "_s + read + u";"_s)->toString();
    EXPECT_TRUE(QRegularExpression(u"^\\d{12,}-0(\\.\\d+)?(e-\\d+)?$"_s).match(fallback).hasMatch()) << fallback.toStdString();
    ASSERT_TRUE(plain->reload());
    letPollsRun(3);
    EXPECT_EQ(plain->execute(u"return "_s + read + u";"_s)->toString(), fallback);
}

// The PC's clock may run ahead of the listeners': the start must follow the real moment.
class CommonStartTest : public RoomPageTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(CommonStartTest, TwoPagesDownloadGetReadyAndStartTogether)
{
    status_.pcClockShiftMs = GetParam();
    status_.preparing = true;
    status_.fileRevision = 1;
    status_.startParticipants = 2;
    status_.title = u"Ton – Test"_s;
    publish();
    serveTrack(FakeWebService::Answer::Mode::held);

    const auto pages = sessions(2);
    ASSERT_EQ(pages.size(), 2u);
    BrowserSession* first = pages[0].get();
    BrowserSession* second = pages[1].get();
    for (BrowserSession* page : {first, second})
        ASSERT_TRUE(load(*page));
    for (BrowserSession* page : {first, second}) {
        ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Titel wird vollständig geladen …"_s));
        EXPECT_TRUE(waitFor(*page, u"document.getElementById('progress').style.width === '42%'"_s));
    }
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), 2);
    web_.release();
    serveTrack();

    for (BrowserSession* page : {first, second}) {
        ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Audio einmal aktivieren"_s));
        EXPECT_TRUE(waitFor(*page, u"document.getElementById('progress').style.width === '82%'"_s));
        EXPECT_EQ(text(*page, u"hint"_s),
                  u"Titel vollständig geladen. Aktiviere Audio einmal; danach startest du automatisch bei allen Titeln mit."_s);
        EXPECT_EQ(requestsTo(u"/ready"_s), first == page ? 0 : 1);
        ASSERT_TRUE(page->click(page->find(u"#activate"_s)));
        ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Bereit – warte auf die anderen Zuhörer"_s));
        EXPECT_TRUE(waitFor(*page, u"document.getElementById('progress').style.width === '100%'"_s));
    }
    letPollsRun(8);
    EXPECT_EQ(requestsTo(u"/ready"_s), 2) << "one report per page and revision";
    // The unlock played for a moment; only the common start counts.
    for (BrowserSession* page : {first, second})
        page->execute(u"window.playedAt = 0;"_s);

    // Announced as far ahead as the room does: the pages poll every 500 ms, slower on busy cores.
    const qint64 realStart = QDateTime::currentMSecsSinceEpoch() + 3000;
    status_.scheduledAtPcMs = realStart + status_.pcClockShiftMs;
    publish();
    qint64 played[2] = {0, 0};
    int index = 0;
    for (BrowserSession* page : {first, second}) {
        ASSERT_TRUE(waitFor(*page, u"window.playedAt"_s)) << "page " << index << " never played";
        played[index++] = qint64(page->execute(u"return window.playedAt;"_s)->toDouble());
        EXPECT_EQ(text(*page, u"phase"_s), u"Gemeinsamer Start"_s);
    }
    for (qint64 at : played)
        EXPECT_LE(std::abs(at - realStart), kStartBoundMs) << "lag " << (at - realStart) << " ms";
    std::printf("[ common start ] shift %lld ms: lags %lld ms, %lld ms, spread %lld ms\n", qint64(GetParam()),
                played[0] - realStart, played[1] - realStart, std::abs(played[0] - played[1]));

    // The start announced, a poll that still says "preparing" must not stop the audio.
    letPollsRun(6);
    EXPECT_EQ(first->execute(u"return document.getElementById('player').paused;"_s)->toBool(), false);
}

INSTANTIATE_TEST_SUITE_P(PcClock, CommonStartTest, ::testing::Values(qint64(0), qint64(5000)));

TEST_F(RoomPageTest, AStartAlreadyPastPlaysAtOnce)
{
    status_.preparing = true;
    status_.fileRevision = 3;
    publish();
    serveTrack();
    auto page = openPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    page->execute(u"window.playedAt = 0;"_s);
    status_.scheduledAtPcMs = QDateTime::currentMSecsSinceEpoch() - 3000;
    publish();
    EXPECT_TRUE(waitFor(*page, u"window.playedAt"_s));
}

TEST_F(RoomPageTest, APageJoiningWhileATrackPlaysShowsLiveAndHoldsNoAudio)
{
    status_.playing = true;
    status_.fileRevision = 2;
    status_.preparedBytes = 5242880;
    publish();
    serveTrack();
    auto page = openPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitForText(*page, u"phase"_s, u"Jetzt live"_s));
    EXPECT_TRUE(waitForText(*page, u"hint"_s, u"Tippe auf Play, falls dein Browser die Wiedergabe blockiert."_s));
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Live"_s));
    EXPECT_TRUE(waitForText(*page, u"infoStart"_s, u"Sendung läuft"_s));
    EXPECT_TRUE(waitForText(*page, u"infoDelivery"_s, u"Kompletter Titel vorab"_s));
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), 0);

    // The next prepared track takes the page into the common start.
    status_.playing = false;
    status_.preparing = true;
    status_.fileRevision = 3;
    publish();
    EXPECT_TRUE(waitForText(*page, u"activate"_s, u"Audio einmal aktivieren"_s));
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), 1);
}

// Once settled a page plays this close to the PC's place; a start at the next poll is 500 ms off.
constexpr qint64 kSettledBoundMs = 150;
const QString kJoinHint = u"Dein Titel wird noch geladen. Sobald er vollständig ist, steigst du an der Stelle des PCs ein."_s;

// A friend who opens the page 15 s into a prepared track (the PC's clock 5 s ahead): the page
// fetches that track, waits for the one tap, and joins at the place the PC has reached.
TEST_F(RoomPageTest, APageOpenedDuringAPreparedTrackDownloadsItAndJoinsAtThePcsPlace)
{
    status_.pcClockShiftMs = 5000;
    status_.playing = true;
    status_.fileRevision = 2;
    const qint64 startedPc = QDateTime::currentMSecsSinceEpoch() + status_.pcClockShiftMs - 15000;
    status_.position = announcedPlace(true, 0, startedPc);
    publish();
    serveTrack(FakeWebService::Answer::Mode::reply, longBytes());
    auto page = openPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Audio einmal aktivieren"_s));
    EXPECT_EQ(text(*page, u"hint"_s),
              u"Titel vollständig geladen. Aktiviere Audio einmal; danach steigst du an der Stelle des PCs ein."_s);
    EXPECT_TRUE(page->execute(u"return document.getElementById('player').paused;"_s)->toBool());
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), 1);

    ASSERT_TRUE(page->click(page->find(u"#activate"_s)));
    // The unlock plays for a moment; only the join counts.
    ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Bereit – du steigst an der Stelle des PCs ein"_s));
    page->execute(u"window.playedAt = 0;"_s);
    ASSERT_TRUE(settled(*page));
    const qint64 off = offFromPlace(*page, 0, startedPc);
    EXPECT_LE(std::abs(off), kSettledBoundMs) << "the page is " << off << " ms off the PC's place";
    EXPECT_EQ(text(*page, u"phase"_s), u"Jetzt live"_s);
    EXPECT_EQ(text(*page, u"hint"_s), u"Gemeinsam gestartet. Viel Spaß beim Hören."_s);
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), 1);
    std::printf("[ late page ] off the PC's place by %lld ms\n", off);
}

// A download slower than the room's bound: the common start goes on without the page, which
// never plays the track before, says that it still loads, and joins at the PC's place once
// its track is whole.
TEST_F(RoomPageTest, ASlowDownloadNeverPlaysTheTrackBeforeAndJoinsWhenWhole)
{
    auto page = openPreparingPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    page->execute(u"window.playedAt = 0;"_s);

    serveTrack(FakeWebService::Answer::Mode::held, longBytes());
    status_.fileRevision = 2;
    publish();
    ASSERT_TRUE(testing_support::waitUntil([&] { return web_.held() >= 1; }, kWaitMs));
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1000;
    status_.scheduledAtPcMs = start;
    publish();
    ASSERT_TRUE(waitFor(*page, u"Date.now() > %1"_s.arg(start + 300)));
    letPollsRun(6);
    EXPECT_EQ(page->execute(u"return window.playedAt;"_s)->toDouble(), 0) << "the track before played";
    EXPECT_EQ(text(*page, u"hint"_s), kJoinHint);

    // The track runs on the PC; the page still waits for its own copy.
    status_.scheduledAtPcMs.reset();
    status_.preparing = false;
    status_.playing = true;
    status_.position = announcedPlace(true, 0, start);
    publish();
    letPollsRun(6);
    EXPECT_EQ(page->execute(u"return window.playedAt;"_s)->toDouble(), 0) << "the track before played";
    EXPECT_TRUE(page->execute(u"return document.getElementById('player').paused;"_s)->toBool());
    EXPECT_EQ(text(*page, u"hint"_s), kJoinHint);
    EXPECT_EQ(requestsTo(u"/ready"_s), 1) << "ready for a track that had started without it";

    web_.release();
    ASSERT_TRUE(settled(*page));
    const double duration = page->execute(u"return document.getElementById('player').duration;"_s)->toDouble();
    EXPECT_NEAR(duration, testing_support::AudioFixtures::longSeconds, 1.0) << "not the offered track";
    const qint64 off = offFromPlace(*page, 0, start);
    EXPECT_LE(std::abs(off), kSettledBoundMs) << "the page is " << off << " ms off the PC's place";
    EXPECT_EQ(text(*page, u"hint"_s), u"Gemeinsam gestartet. Viel Spaß beim Hören."_s);
    std::printf("[ slow download ] off the PC's place by %lld ms\n", off);
}

TEST_F(RoomPageTest, StreamDeliveryAttachesTheLiveStream)
{
    FakeWebService::Answer live;
    live.body = toneBytes();
    live.contentType = "audio/mpeg";
    web_.setAnswer(u"/live.mp3"_s, live);
    status_.playing = true;
    status_.delivery = u"stream"_s;
    publish();
    auto page = openPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitForText(*page, u"infoDelivery"_s, u"Direkter Live-Stream"_s));
    ASSERT_TRUE(waitFor(*page, u"/\\/live\\.mp3/.test(document.getElementById('player').currentSrc)"_s));
    EXPECT_TRUE(testing_support::waitUntil([&] { return requestsTo(u"/live.mp3"_s) >= 1; }, kWaitMs));

    // With the next prepared track the page goes back to the downloaded file.
    serveTrack();
    status_.delivery = u"file"_s;
    status_.playing = false;
    status_.preparing = true;
    status_.fileRevision = 4;
    publish();
    EXPECT_TRUE(waitForText(*page, u"activate"_s, u"Audio einmal aktivieren"_s));
    EXPECT_TRUE(waitFor(*page, u"document.getElementById('player').currentSrc.startsWith('blob:')"_s));
}

// A page that comes back from the live stream while the next track still downloads does not
// take its earlier download for the new track: it reports ready only once the new one is
// whole, naming its revision.
TEST_F(RoomPageTest, APageLeavingTheStreamReportsReadyOnlyWithTheNewTrackWhole)
{
    FakeWebService::Answer live;
    live.body = toneBytes();
    live.contentType = "audio/mpeg";
    web_.setAnswer(u"/live.mp3"_s, live);
    auto page = openPreparingPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    ASSERT_EQ(requestsTo(u"/ready"_s), 1);

    status_.preparing = false;
    status_.playing = true;
    status_.delivery = u"stream"_s;
    publish();
    ASSERT_TRUE(waitFor(*page, u"/\\/live\\.mp3/.test(document.getElementById('player').currentSrc)"_s));

    serveTrack(FakeWebService::Answer::Mode::held);
    status_.playing = false;
    status_.preparing = true;
    status_.delivery = u"file"_s;
    status_.fileRevision = 2;
    publish();
    ASSERT_TRUE(testing_support::waitUntil([&] { return web_.held() >= 1; }, kWaitMs));
    letPollsRun(12);
    EXPECT_EQ(requestsTo(u"/ready"_s), 1) << "ready while the new track was still on its way";
    EXPECT_EQ(text(*page, u"activate"_s), u"Titel wird vollständig geladen …"_s);

    web_.release();
    ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Automatisch bereit für diesen Titel"_s));
    ASSERT_TRUE(testing_support::waitUntil([&] { return requestsTo(u"/ready"_s) == 2; }, kWaitMs));
    const auto& report = *std::find_if(web_.requests().rbegin(), web_.requests().rend(),
                                       [](const auto& request) { return request.path == u"/ready"_s; });
    EXPECT_TRUE(std::any_of(report.query.begin(), report.query.end(), [](const auto& item) {
        return item.first == u"revision"_s && item.second == u"2"_s;
    }));
}

// After the common start the PC's pause holds every page at its place at once, and a seek or
// resume starts them at its announced moment and place.
TEST_F(RoomPageTest, ThePageFollowsAnAnnouncedPauseAndResume)
{
    auto page = openPreparingPage(u"window.seeks = 0; document.addEventListener('DOMContentLoaded', function () {"
                                  u" document.getElementById('player').addEventListener('seeking', function () { window.seeks++; }); });"_s);
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    page->execute(u"window.playedAt = 0;"_s);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
    status_.scheduledAtPcMs = start;
    publish();
    ASSERT_TRUE(waitFor(*page, u"window.playedAt"_s));
    const int seeks = page->execute(u"return window.seeks;"_s)->toInt();

    // Playing on from the start: the start's own place is no seek.
    status_.scheduledAtPcMs.reset();
    status_.preparing = false;
    status_.playing = true;
    status_.position = announcedPlace(true, 0, start);
    publish();
    letPollsRun(8);
    EXPECT_EQ(page->execute(u"return window.seeks;"_s)->toInt(), seeks);
    EXPECT_FALSE(page->execute(u"return document.getElementById('player').paused;"_s)->toBool());

    status_.playing = false;
    status_.position = announcedPlace(false, 1200, QDateTime::currentMSecsSinceEpoch());
    status_.positionRevision = 1;
    publish();
    EXPECT_TRUE(waitFor(*page, u"document.getElementById('player').paused"
                               u" && Math.abs(document.getElementById('player').currentTime - 1.2) < 0.05"_s));

    page->execute(u"window.playedAt = 0;"_s);
    const qint64 resumeAt = QDateTime::currentMSecsSinceEpoch() + 1500;
    status_.playing = true;
    status_.position = announcedPlace(true, 3000, resumeAt);
    status_.positionRevision = 2;
    publish();
    ASSERT_TRUE(waitFor(*page, u"window.playedAt"_s));
    const qint64 playedAt = qint64(page->execute(u"return window.playedAt;"_s)->toDouble());
    EXPECT_LE(std::abs(playedAt - resumeAt), kStartBoundMs) << "lag " << (playedAt - resumeAt) << " ms";
    // Where it plays: the announced place plus the time since the moment.
    const double off = page->execute(u"return document.getElementById('player').currentTime - (3000 + Date.now() - "_s
                                     + QString::number(resumeAt) + u") / 1000;"_s)
                           ->toDouble();
    EXPECT_LT(std::abs(off), 0.25) << off;
}

// A browser whose clock runs a while after play() (here 150 ms more than its own): the first
// start catches up by playing faster, and the next one calls play() that much ahead.
TEST_F(RoomPageTest, APageLearnsHowLateItsClockStartsAndStartsThatMuchAhead)
{
    auto page = openPreparingPage(u"window.playCalls = []; document.addEventListener('DOMContentLoaded', function () {"
                                  u" var player = document.getElementById('player');"
                                  u" var time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');"
                                  u" var play = player.play;"
                                  u" player.play = function () { window.playCalls.push(Date.now()); return play.call(player); };"
                                  u" Object.defineProperty(player, 'currentTime', {"
                                  u"  get: function () { return Math.max(0, time.get.call(player) - (player.paused ? 0 : 0.15)); },"
                                  u"  set: function (value) { time.set.call(player, value); } }); });"_s);
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
    status_.scheduledAtPcMs = start;
    publish();
    EXPECT_TRUE(waitFor(*page, u"document.getElementById('player').playbackRate > 1"_s))
        << "the late start was not caught up";
    EXPECT_TRUE(waitFor(*page, u"document.getElementById('player').playbackRate === 1"_s));

    status_.scheduledAtPcMs.reset();
    status_.preparing = false;
    status_.playing = true;
    status_.position = announcedPlace(true, 0, start);
    publish();
    page->execute(u"window.playCalls = [];"_s);
    const qint64 resumeAt = QDateTime::currentMSecsSinceEpoch() + 1500;
    status_.position = announcedPlace(true, 5000, resumeAt);
    status_.positionRevision = 1;
    publish();
    ASSERT_TRUE(waitFor(*page, u"window.playCalls.length > 0"_s));
    const qint64 calledAt = qint64(page->execute(u"return window.playCalls[0];"_s)->toDouble());
    // At least the 150 ms it was made to lag beyond its own start, less a late timer.
    EXPECT_LE(calledAt, resumeAt - 100) << "play() " << (resumeAt - calledAt) << " ms ahead";
}

struct TrackFault {
    const char* name;
    int status;
    QByteArray body;
};

TEST_F(RoomPageTest, AFailedDownloadShowsOfflineAndIsNotRepeated)
{
    for (const TrackFault& fault : {TrackFault{"not found", 404, ""}, TrackFault{"empty body", 200, ""}}) {
        SCOPED_TRACE(fault.name);
        FakeWebService::Answer track = FakeWebService::Answer::json(fault.body, fault.status);
        track.contentType = "audio/mpeg";
        // Held until the page watches its indicator.
        track.mode = FakeWebService::Answer::Mode::held;
        web_.setAnswer(u"/track.mp3"_s, track);
        status_.preparing = true;
        status_.fileRevision += 1;
        publish();
        const int downloads = requestsTo(u"/track.mp3"_s);
        auto page = openPage();
        ASSERT_TRUE(page);
        ASSERT_TRUE(testing_support::waitUntil([&] { return web_.held() >= 1; }, kWaitMs));
        web_.release();
        EXPECT_TRUE(waitFor(*page, u"window.shown.indexOf('Offline') >= 0"_s));
        letPollsRun(8);
        EXPECT_EQ(text(*page, u"hint"_s), u"Verbindung wird erneut versucht …"_s);
        EXPECT_EQ(requestsTo(u"/track.mp3"_s), downloads + 1);
    }
}

TEST_F(RoomPageTest, BadStatusShowsOfflineAndRecovers)
{
    status_.brokenBody = "{\"running\": tru";
    publish();
    auto page = openPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Offline"_s));
    EXPECT_EQ(text(*page, u"hint"_s), u"Verbindung wird erneut versucht …"_s);
    EXPECT_TRUE(waitForText(*page, u"infoClock"_s, u"Verbindung wird geprüft"_s));
    status_.brokenBody.clear();
    publish();
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Verbunden"_s));
    EXPECT_TRUE(waitForText(*page, u"infoClock"_s, u"mit PC abgeglichen"_s));

    // The room gone: offline, and back once it answers again.
    web_.setAnswer(u"/status.json"_s, FakeWebService::Answer::of(FakeWebService::Answer::Mode::drop));
    refresh_.stop();
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Offline"_s));
    refresh_.start();
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Verbunden"_s));
}

// The PC ends the room while its track plays: after a few failed polls the page falls silent
// and says so; a room opened anew (its tracks counted from the first again) takes it back.
TEST_F(RoomPageTest, AnEndedRoomSilencesThePageAndANewRoomTakesItBack)
{
    auto page = openPreparingPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(activate(*page));
    page->execute(u"window.playedAt = 0;"_s);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1000;
    status_.scheduledAtPcMs = start;
    publish();
    ASSERT_TRUE(waitFor(*page, u"window.playedAt"_s));
    status_.scheduledAtPcMs.reset();
    status_.preparing = false;
    status_.playing = true;
    status_.position = announcedPlace(true, 0, start);
    publish();
    ASSERT_TRUE(waitForText(*page, u"infoStart"_s, u"Sendung läuft"_s));

    refresh_.stop();
    web_.setAnswer(u"/status.json"_s, FakeWebService::Answer::of(FakeWebService::Answer::Mode::drop));
    EXPECT_TRUE(waitForText(*page, u"hint"_s, u"Verbindung wird erneut versucht …"_s));
    ASSERT_TRUE(waitForText(*page, u"hint"_s, u"Der Hörraum ist beendet."_s));
    EXPECT_TRUE(page->execute(u"return document.getElementById('player').paused;"_s)->toBool());
    EXPECT_EQ(text(*page, u"connection"_s), u"Offline"_s);
    EXPECT_EQ(text(*page, u"phase"_s), u"Hörraum beendet"_s);
    EXPECT_EQ(text(*page, u"infoStart"_s), u"Warte auf Moderator"_s);
    EXPECT_TRUE(page->execute(u"return document.getElementById('activate').disabled;"_s)->toBool());

    // The room again, from its first track: the page fetches it and reports ready by itself.
    const int downloads = requestsTo(u"/track.mp3"_s);
    status_ = RoomStatus{};
    status_.preparing = true;
    status_.fileRevision = 1;
    publish();
    refresh_.start();
    EXPECT_TRUE(waitForText(*page, u"activate"_s, u"Automatisch bereit für diesen Titel"_s));
    EXPECT_EQ(requestsTo(u"/track.mp3"_s), downloads + 1);
}

TEST_F(RoomPageTest, ServerTextsAreShownAsTextNeverAsMarkUp)
{
    status_.title = u"<b>Party</b>"_s;
    status_.queueTotal = 12;
    status_.queue = QJsonArray{
        QJsonObject{{u"title"_s, u"<img src=x onerror=\"window.ran=1\">"_s}, {u"artist"_s, u"A & B"_s}, {u"current"_s, false}},
        QJsonObject{{u"title"_s, u"Zweiter"_s}, {u"artist"_s, u""_s}, {u"current"_s, true}},
    };
    status_.readyListeners = 1;
    status_.startParticipants = 3;
    publish();
    auto page = openPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitForText(*page, u"title"_s, u"<b>Party</b>"_s));
    EXPECT_TRUE(waitForText(*page, u"queueCount"_s, u"12 Titel"_s));
    EXPECT_TRUE(waitForText(*page, u"infoGroup"_s, u"1 von 3 bereit"_s));
    const auto rows = page->execute(
        u"return Array.from(document.querySelectorAll('#queueList li')).map(function (li) {"
        " return [li.className, li.querySelector('.number').textContent, li.querySelector('.track').textContent,"
        " li.querySelector('.artist').textContent]; });"_s);
    ASSERT_TRUE(rows);
    const QJsonArray expected{
        QJsonArray{u""_s, u"1"_s, u"<img src=x onerror=\"window.ran=1\">"_s, u"A & B"_s},
        QJsonArray{u"current"_s, u"2"_s, u"Zweiter"_s, u"Unbekannter Interpret"_s},
    };
    EXPECT_EQ(rows->toArray(), expected);
    EXPECT_EQ(page->execute(u"return document.querySelectorAll('img, b').length;"_s)->toInt(), 0);
    EXPECT_TRUE(page->execute(u"return window.ran === undefined;"_s)->toBool());

    status_.queue = {};
    status_.queueTotal = 0;
    publish();
    EXPECT_TRUE(waitForText(*page, u"queueList"_s, u"Noch keine Sendeliste vorbereitet."_s));
}

TEST_F(RoomPageTest, PreparedSizeIsShownInMebibytes)
{
    auto page = openPage();
    ASSERT_TRUE(page);
    const std::pair<qint64, QString> cases[] = {
        {0, u"noch kein Titel"_s}, {50000, u"0.1 MB bereit"_s}, {5242880, u"5.0 MB bereit"_s}, {1572864, u"1.5 MB bereit"_s}};
    for (const auto& [bytes, shown] : cases) {
        status_.preparedBytes = bytes;
        publish();
        EXPECT_TRUE(waitForText(*page, u"infoPrepared"_s, shown)) << bytes;
    }
    status_.scheduledAtPcMs = QDateTime(QDate(2026, 3, 4), QTime(7, 8, 9), Qt::LocalTime).toMSecsSinceEpoch();
    publish();
    EXPECT_TRUE(waitForText(*page, u"infoStart"_s, u"Start um 07:08:09"_s));
}

} // namespace
