// The room page in headless Chromium against the real room and engine on 127.0.0.1, with
// libmpv (output "null") as the moderator: the common start of pages and moderator, a PC clock
// that runs ahead, a page that joins late, the live stream across an encoder restart and the
// way back to the prepared file.
#include "listening_room_fixture.h"

#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"

#include "support/audio_fixtures.h"
#include "support/required_tool.h"
#include "support/track_builder.h"
#include "support/web_driver.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;
using app::DesktopLibraryTrack;
using testing_support::BrowserSession;
using testing_support::runTask;
using testing_support::waitUntil;
using testing_support::WebDriver;

namespace {

// Generous: a loaded machine runs the browser, FFmpeg and the player slowly.
constexpr int kWaitMs = 60000;
// Once settled a page plays this close to the moderator's place; a start at the next poll is 500 ms off.
constexpr qint64 kSettledBoundMs = 150;
// Every real fault of the start exceeds this: a missing offset 5 s, a start at the next poll up to 500 ms.
// Nobody may start before the announced moment by more than the clock's estimate can be off;
// a late start is what a loaded machine does, so only the benchmark measures the lag.
constexpr qint64 kEarlyBoundMs = 250;

// A sine tone of the given length made by FFmpeg once, copied under its own name per track.
DesktopLibraryTrack toneTrack(const QString& name, int seconds)
{
    static const QString folder = testing_support::makeTempFolder();
    const QString source = folder + u"/tone_%1s.mp3"_s.arg(seconds);
    if (!QFileInfo::exists(source)) {
        QProcess ffmpeg;
        ffmpeg.start(*app::bundledFfmpegExecutable(),
                     {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=frequency=440:duration=%1:sample_rate=44100"_s.arg(seconds), u"-c:a"_s, u"libmp3lame"_s,
                      u"-b:a"_s, u"128k"_s, source});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    const QString path = folder + u'/' + name + u".mp3"_s;
    if (!QFileInfo::exists(path))
        QFile::copy(source, path);
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& fields) {
        fields.title = name;
        fields.artist = u"Band"_s;
    });
}

// Set up in every page before its own script: counts the ready reports, notes the progress
// bar's steps, the moment the audio first plays and the events that would end a stream.
const QString kPageProbe = uR"(
window.readyCalls = 0; window.widths = []; window.playedAt = 0; window.breaks = 0;
window.polls = 0; window.trackFetches = 0; window.holdDownload = false;
(function () {
  var original = window.fetch;
  var held = [];
  // A held download stalls until the test lets it go, as a slow line would.
  window.releaseDownload = function () {
    window.holdDownload = false;
    held.splice(0).forEach(function (go) { go(); });
  };
  window.fetch = function (address) {
    var text = String(address);
    if (text.indexOf('/ready') === 0) window.readyCalls++;
    if (text.indexOf('/status.json') === 0) window.polls++;
    var answer = original.apply(this, arguments);
    if (text.indexOf('/track.mp3') === 0) {
      window.trackFetches++;
      if (window.holdDownload)
        return answer.then(function (response) {
          return new Promise(function (go) { held.push(function () { go(response); }); });
        });
    }
    return answer;
  };
})();
document.addEventListener('DOMContentLoaded', function () {
  var player = document.getElementById('player');
  player.addEventListener('playing', function () { if (!window.playedAt) window.playedAt = Date.now(); });
  ['error', 'ended', 'emptied'].forEach(function (name) {
    player.addEventListener(name, function () { window.breaks++; });
  });
  var bar = document.getElementById('progress');
  new MutationObserver(function () {
    var width = bar.style.width;
    if (window.widths[window.widths.length - 1] !== width) window.widths.push(width);
  }).observe(bar, {attributes: true, attributeFilter: ['style']});
});
)"_s;

class RealRoomPageTest : public room_testing::ListeningRoomTest {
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
        ListeningRoomTest::SetUp();
        // The start moment, noted while it is announced (the start step clears it).
        QObject::connect(page_.get(), &app::SyncPageState::changed, &probe_, [this] {
            if (room().liveRadioScheduledAt)
                scheduledAt_ = *room().liveRadioScheduledAt;
        });
        // The moderator's first position event once the start is near (the preparation's
        // open and seek come at least three seconds before it).
        QObject::connect(page_->playback().mainPlayer(), &app::MediaPlayer::positionChanged, &probe_, [this] {
            if (!moderatorAt_ && scheduledAt_ && page_->clock().nowUtc().toMSecsSinceEpoch() >= scheduledAt_ - 500
                && page_->playback().mainPlayer()->playing())
                moderatorAt_ = QDateTime::currentMSecsSinceEpoch();
        });
    }

    app::MediaPlayer& player() { return *page_->playback().mainPlayer(); }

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
    // The room's page in a session, with the probe.
    bool load(BrowserSession& session)
    {
        session.cdp(u"Page.addScriptToEvaluateOnNewDocument"_s, {{u"source"_s, kPageProbe}});
        if (!session.navigate(u"http://127.0.0.1:%1/"_s.arg(port_))) {
            ADD_FAILURE() << "page did not open: " << session.lastError().toStdString();
            return false;
        }
        return true;
    }
    std::unique_ptr<BrowserSession> openPage()
    {
        auto list = sessions(1);
        if (list.empty() || !load(*list.front()))
            return nullptr;
        return std::move(list.front());
    }

    static QString text(BrowserSession& page, const QString& id)
    {
        const auto value = page.execute(u"var e = document.getElementById(arguments[0]); return e ? e.textContent : null;"_s,
                                        {id});
        return value ? value->toString() : QString();
    }
    static QJsonValue value(BrowserSession& page, const QString& expression)
    {
        const auto result = page.execute(u"return "_s + expression + u";"_s);
        return result ? *result : QJsonValue();
    }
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
    // The unlock click of a loaded page; its short play does not count as the start.
    void arm(BrowserSession& page)
    {
        ASSERT_TRUE(waitForText(page, u"activate"_s, u"Audio einmal aktivieren"_s));
        ASSERT_TRUE(page.click(page.find(u"#activate"_s)));
        ASSERT_TRUE(waitForText(page, u"activate"_s, u"Bereit – warte auf die anderen Zuhörer"_s));
        page.execute(u"window.playedAt = 0;"_s);
    }
    // Waits for the announced start, then for every page's audio and the moderator; checks
    // that none started early against the real moment (the PC's time less its clock's shift)
    // and prints the lags.
    void expectCommonStart(const std::vector<BrowserSession*>& pages, const char* label)
    {
        ASSERT_TRUE(waitUntil([&] { return scheduledAt_ != 0; }, kWaitMs)) << room().liveRadioStatusText.toStdString();
        const qint64 realStart = scheduledAt_ - page_->clock().wallShift();
        std::vector<qint64> played;
        for (BrowserSession* page : pages) {
            ASSERT_TRUE(waitFor(*page, u"window.playedAt"_s)) << "a page never played";
            played.push_back(qint64(value(*page, u"window.playedAt"_s).toDouble()));
        }
        ASSERT_TRUE(waitUntil([&] { return moderatorAt_ != 0; }, kWaitMs)) << "the moderator never started";
        std::string lags;
        for (qint64 at : played) {
            EXPECT_GE(at - realStart, -kEarlyBoundMs) << "page lag " << (at - realStart) << " ms";
            lags += std::to_string(at - realStart) + " ms ";
        }
        EXPECT_GE(moderatorAt_ - realStart, -kEarlyBoundMs) << "moderator lag " << (moderatorAt_ - realStart);
        const auto [low, high] = std::minmax_element(played.begin(), played.end());
        std::printf("[ real room ] %s, clock shift %lld ms: page lags %smoderator %lld ms, page spread %lld ms\n", label,
                    page_->clock().wallShift(), lags.c_str(), moderatorAt_ - realStart, *high - *low);
    }

    // How far a page's audio is from the moderator's announced place, in ms, judged inside the
    // page; the middle of a few readings, since the audio's clock moves in steps of its buffers.
    qint64 offFromPlace(BrowserSession& page)
    {
        const qint64 at = *room().liveRadioPositionAt - page_->clock().wallShift();
        const QString script = u"var p = document.getElementById('player');"
                               u" return p.currentTime * 1000 - (%1 + (%2 ? Date.now() - %3 : 0));"_s
                                   .arg(room().liveRadioPositionMs)
                                   .arg(room().liveRadioPositionPlaying ? 1 : 0)
                                   .arg(at);
        std::vector<qint64> readings;
        for (int i = 0; i < 5; ++i) {
            const auto off = page.execute(script);
            readings.push_back(off ? qint64(off->toDouble()) : qint64(1e9));
        }
        std::sort(readings.begin(), readings.end());
        return readings[2];
    }

    static inline WebDriver* driver_ = nullptr;
    static inline QString skipReason_;
    QObject probe_;
    qint64 scheduledAt_ = 0; // PC time
    qint64 moderatorAt_ = 0; // real time
};

class RealRoomCommonStartTest : public RealRoomPageTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(RealRoomCommonStartTest, TwoPagesAndTheModeratorStartTogether)
{
    page_->clock().setWallShift(GetParam());
    room().liveRadioQueue = {toneTrack(u"Eins"_s, 9), toneTrack(u"Zwei"_s, 9)};
    startRoom();
    ASSERT_TRUE(room().liveRadioFileDelivery) << room().liveRadioStatusText.toStdString();

    const auto pages = sessions(2);
    ASSERT_EQ(pages.size(), 2u);
    BrowserSession* first = pages[0].get();
    BrowserSession* second = pages[1].get();
    for (BrowserSession* page : {first, second})
        ASSERT_TRUE(load(*page));
    for (BrowserSession* page : {first, second})
        ASSERT_NO_FATAL_FAILURE(arm(*page));
    ASSERT_NO_FATAL_FAILURE(expectCommonStart({first, second}, "two pages"));
    EXPECT_TRUE(player().playing());
    for (BrowserSession* page : {first, second}) {
        // 42 % while loading, 82 % once loaded, 100 % when armed; one ready report.
        const QJsonArray widths = value(*page, u"window.widths"_s).toArray();
        const QJsonArray steps{u"42%"_s, u"82%"_s, u"100%"_s};
        auto at = widths.begin();
        for (const QJsonValue& step : steps) {
            at = std::find(at, widths.end(), step);
            ASSERT_NE(at, widths.end()) << step.toString().toStdString() << " missing in order";
        }
        EXPECT_EQ(value(*page, u"window.readyCalls"_s).toInt(), 1);
        // Once started, the room is live and the page's audio plays on.
        EXPECT_TRUE(waitForText(*page, u"phase"_s, u"Jetzt live"_s));
        EXPECT_FALSE(value(*page, u"document.getElementById('player').paused"_s).toBool());
    }
}

INSTANTIATE_TEST_SUITE_P(PcClock, RealRoomCommonStartTest, ::testing::Values(qint64(0), qint64(5000)));

TEST_F(RealRoomPageTest, ALatePageTheStreamAcrossARestartAndTheNextCommonStart)
{
    const DesktopLibraryTrack opening = testing_support::makeTrack(testing_support::audioFixtures().longMp3);
    const QString otherPath = testing_support::makeTempFolder() + u"/anderer.mp3"_s;
    ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().longMp3, otherPath));
    const DesktopLibraryTrack other = testing_support::makeFileTrack(otherPath);
    const DesktopLibraryTrack next = toneTrack(u"Danach"_s, 9);
    room().liveRadioQueue = {opening, next};
    startRoom();
    ASSERT_TRUE(room().liveRadioFileDelivery) << room().liveRadioStatusText.toStdString();
    // The late page's browser starts beside the first one's and loads the page later.
    const auto pages = sessions(2);
    ASSERT_EQ(pages.size(), 2u);
    BrowserSession* armed = pages[0].get();
    BrowserSession* late = pages[1].get();
    ASSERT_TRUE(load(*armed));
    ASSERT_NO_FATAL_FAILURE(arm(*armed));
    ASSERT_NO_FATAL_FAILURE(expectCommonStart({armed}, "one page"));

    // A page that opens while the track plays fetches that track and, once tapped, joins at
    // the moderator's place.
    ASSERT_TRUE(load(*late));
    ASSERT_TRUE(waitForText(*late, u"activate"_s, u"Audio einmal aktivieren"_s));
    EXPECT_EQ(text(*late, u"phase"_s), u"Jetzt live"_s);
    EXPECT_FALSE(room().liveRadioStartParticipants.contains(value(*late, u"localStorage.getItem('zorviksRadioListener')"_s).toString()));
    EXPECT_TRUE(value(*late, u"document.getElementById('player').paused"_s).toBool());
    ASSERT_TRUE(late->click(late->find(u"#activate"_s)));
    ASSERT_TRUE(waitForText(*late, u"activate"_s, u"Bereit – du steigst an der Stelle des PCs ein"_s));
    late->execute(u"window.playedAt = 0;"_s);
    ASSERT_TRUE(waitFor(*late, u"window.playedAt && Date.now() - window.playedAt > 3000"
                               u" && document.getElementById('player').playbackRate === 1"
                               u" && !document.getElementById('player').seeking"_s));
    const qint64 lateOff = offFromPlace(*late);
    EXPECT_LE(std::abs(lateOff), kSettledBoundMs) << "the late page is " << lateOff << " ms off the moderator's place";
    std::printf("[ real room ] late page: off the moderator's place by %lld ms\n", lateOff);

    // The moderator plays another track: the armed page's audio runs on the live stream.
    runTask(page_->playback().startLibraryTrack(other, QList<DesktopLibraryTrack>{other}), kWaitMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != nullptr; }, kWaitMs));
    ASSERT_FALSE(room().liveRadioFileDelivery);
    const QString onStream = u"/\\/live\\.mp3/.test(document.getElementById('player').currentSrc)"
                             u" && !document.getElementById('player').paused"_s;
    ASSERT_TRUE(waitFor(*armed, onStream + u" && document.getElementById('player').currentTime > 0.5"_s));
    armed->execute(u"window.breaks = 0;"_s);
    std::set<qint64> connections;
    for (const auto& entry : room().liveRadioConnections)
        connections.insert(entry.first);

    // A 10 s seek restarts the encoder; the page's stream plays on over the same connection.
    const QPointer<app::FfmpegProcess> encoder = room().liveRadioEncoder;
    runTask(player().seek(player().position() + 10'000'000), kWaitMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder && room().liveRadioEncoder != encoder; }, kWaitMs));
    const double before = value(*armed, u"document.getElementById('player').currentTime"_s).toDouble();
    ASSERT_TRUE(waitFor(*armed, u"document.getElementById('player').currentTime > "_s + QString::number(before + 2.0)))
        << "the stream stalled after the restart";
    EXPECT_TRUE(value(*armed, onStream).toBool());
    EXPECT_EQ(value(*armed, u"window.breaks"_s).toInt(), 0);
    std::set<qint64> after;
    for (const auto& entry : room().liveRadioConnections)
        after.insert(entry.first);
    EXPECT_TRUE(std::includes(after.begin(), after.end(), connections.begin(), connections.end()))
        << "the armed page reconnected";

    // The next prepared track: both pages download it and report by themselves, and both
    // start with the moderator.
    runTask(player().pause(), kWaitMs);
    runTask(room().startSynchronizedLiveRadio(next), kWaitMs);
    ASSERT_TRUE(room().liveRadioFileDelivery) << room().liveRadioStatusText.toStdString();
    ASSERT_EQ(room().liveRadioFileRevision, 2);
    scheduledAt_ = 0;
    moderatorAt_ = 0;
    for (BrowserSession* page : {armed, late}) {
        ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Automatisch bereit für diesen Titel"_s));
        page->execute(u"window.playedAt = 0;"_s);
    }
    EXPECT_EQ(value(*armed, u"window.readyCalls"_s).toInt(), 2);
    EXPECT_EQ(value(*late, u"window.readyCalls"_s).toInt(), 1);
    ASSERT_NO_FATAL_FAILURE(expectCommonStart({armed, late}, "the next track"));
    EXPECT_TRUE(value(*armed, u"document.getElementById('player').currentSrc.startsWith('blob:')"_s).toBool());
}

TEST_F(RealRoomPageTest, AStoppedRoomShowsOfflineAndAPageRecoversAfterARestart)
{
    room().liveRadioQueue = {toneTrack(u"Eins"_s, 9)};
    startRoom();
    auto page = openPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Audio einmal aktivieren"_s));
    const QString id = value(*page, u"localStorage.getItem('zorviksRadioListener')"_s).toString();
    ASSERT_TRUE(room().liveRadioKnownListeners.contains(id));

    runTask(room().stopLiveRadio(), kWaitMs);
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Offline"_s));
    EXPECT_TRUE(waitForText(*page, u"hint"_s, u"Verbindung wird erneut versucht …"_s));
    // The room stays gone: the page says it has ended and holds no track any more.
    EXPECT_TRUE(waitForText(*page, u"hint"_s, u"Der Hörraum ist beendet."_s));
    EXPECT_EQ(text(*page, u"activate"_s), u"Warte auf den vorbereiteten Titel …"_s);
    EXPECT_TRUE(value(*page, u"document.getElementById('player').paused"_s).toBool());

    // The room again on the same port: the page is back, known again and fetches the new file.
    page->execute(u"window.widths = [];"_s);
    startRoom();
    EXPECT_TRUE(waitForText(*page, u"connection"_s, u"Verbunden"_s));
    EXPECT_TRUE(waitUntil([&] { return room().liveRadioKnownListeners.contains(id); }, kWaitMs));
    EXPECT_TRUE(waitFor(*page, u"window.widths.indexOf('82%') >= 0"_s)) << "the new file was not loaded";
    EXPECT_EQ(room().liveRadioFileRevision, 2);
}

// A page that comes from the live stream while the next track downloads slowly reports ready
// only once that track is whole, and plays that track at the common start.
TEST_F(RealRoomPageTest, APageFromTheStreamReportsReadyOnlyWithTheNewTrackWhole)
{
    const DesktopLibraryTrack before = toneTrack(u"Vorher"_s, 9);
    const DesktopLibraryTrack after = toneTrack(u"Nachher"_s, 5);
    const QString otherPath = testing_support::makeTempFolder() + u"/anderer.mp3"_s;
    ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().longMp3, otherPath));
    const DesktopLibraryTrack other = testing_support::makeFileTrack(otherPath);
    room().liveRadioQueue = {before, after};
    startRoom();
    auto page = openPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(arm(*page));
    ASSERT_NO_FATAL_FAILURE(expectCommonStart({page.get()}, "before the stream"));
    const QString id = value(*page, u"localStorage.getItem('zorviksRadioListener')"_s).toString();

    runTask(page_->playback().startLibraryTrack(other, QList<DesktopLibraryTrack>{other}), kWaitMs);
    ASSERT_TRUE(waitFor(*page, u"/\\/live\\.mp3/.test(document.getElementById('player').currentSrc)"
                               u" && document.getElementById('player').currentTime > 0.5"_s));

    page->execute(u"window.holdDownload = true;"_s);
    runTask(player().pause(), kWaitMs);
    runTask(room().startSynchronizedLiveRadio(after), kWaitMs);
    ASSERT_EQ(room().liveRadioFileRevision, 2);
    // The page has left the stream and asked for the new track; a few polls later it has
    // still not reported ready, since the track is not there yet.
    ASSERT_TRUE(waitFor(*page, u"window.trackFetches >= 2"
                               u" && !/\\/live\\.mp3/.test(document.getElementById('player').currentSrc)"_s));
    const int polls = value(*page, u"window.polls"_s).toInt();
    ASSERT_TRUE(waitFor(*page, u"window.polls >= "_s + QString::number(polls + 6)));
    EXPECT_EQ(value(*page, u"window.readyCalls"_s).toInt(), 1);
    EXPECT_FALSE(room().liveRadioReadyListeners.contains(id));
    EXPECT_FALSE(room().liveRadioScheduledAt);

    scheduledAt_ = 0;
    moderatorAt_ = 0;
    page->execute(u"window.releaseDownload();"_s);
    ASSERT_TRUE(waitForText(*page, u"activate"_s, u"Automatisch bereit für diesen Titel"_s));
    page->execute(u"window.playedAt = 0;"_s);
    EXPECT_EQ(value(*page, u"window.readyCalls"_s).toInt(), 2);
    ASSERT_NO_FATAL_FAILURE(expectCommonStart({page.get()}, "after the stream"));
    // The new track, not the one before it: five seconds long.
    const double duration = value(*page, u"document.getElementById('player').duration"_s).toDouble();
    EXPECT_NEAR(duration, 5.0, 0.5);
}

// The moderator seeks, pauses and resumes in file delivery: every page follows to the
// moderator's place at the announced moment.
TEST_F(RealRoomPageTest, PagesFollowTheModeratorsSeekPauseAndResume)
{
    room().liveRadioQueue = {toneTrack(u"Lang"_s, 40)};
    startRoom();
    const auto pages = sessions(2);
    ASSERT_EQ(pages.size(), 2u);
    std::vector<BrowserSession*> list{pages[0].get(), pages[1].get()};
    for (BrowserSession* page : list)
        ASSERT_TRUE(load(*page));
    for (BrowserSession* page : list)
        ASSERT_NO_FATAL_FAILURE(arm(*page));
    ASSERT_NO_FATAL_FAILURE(expectCommonStart(list, "before the seek"));

    const auto followed = [&](const char* label) {
        const qint64 at = *room().liveRadioPositionAt - page_->clock().wallShift();
        const bool playing = room().liveRadioPositionPlaying;
        std::string offs;
        for (BrowserSession* page : list) {
            // Settled: well past the announced moment (a start catches up within about two
            // seconds), the page plays (or rests) at the place.
            ASSERT_TRUE(waitFor(*page, u"Date.now() > %1 && document.getElementById('player').paused === %2"
                                       u" && document.getElementById('player').playbackRate === 1"
                                       u" && !document.getElementById('player').seeking"_s.arg(at + 3000).arg(
                                           playing ? u"false"_s : u"true"_s)))
                << label;
            const qint64 off = offFromPlace(*page);
            EXPECT_LE(std::abs(off), kSettledBoundMs) << label << ": a page is " << off << " ms off the moderator's place";
            offs += std::to_string(off) + " ms ";
        }
        // The announced place is the moderator's own: the room announces any larger gap, and a
        // reading between two of the player's position events adds up to 100 ms.
        const qint64 nowPc = page_->clock().nowUtc().toMSecsSinceEpoch();
        const qint64 moderatorOff = player().position() / 1000
            - (room().liveRadioPositionMs + (playing ? nowPc - *room().liveRadioPositionAt : 0));
        EXPECT_LE(std::abs(moderatorOff), app::ListeningRoom::kSeekToleranceMs + 100) << label << ": the moderator is " << moderatorOff << " ms off its announced place";
        offs += "(moderator " + std::to_string(moderatorOff) + " ms)";
        std::printf("[ real room ] %s: pages off the moderator's place by %s\n", label, offs.c_str());
    };

    qint64 revision = room().liveRadioPositionRevision;
    // Early enough in the track that the nudges below still find it playing.
    runTask(player().seek(10'000'000), kWaitMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioPositionRevision > revision; }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(followed("seek to 0:10"));

    revision = room().liveRadioPositionRevision;
    runTask(player().pause(), kWaitMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioPositionRevision > revision && !room().liveRadioPositionPlaying; },
                          kWaitMs));
    ASSERT_NO_FATAL_FAILURE(followed("pause"));

    revision = room().liveRadioPositionRevision;
    runTask(player().play(), kWaitMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioPositionRevision > revision && room().liveRadioPositionPlaying; },
                          kWaitMs));
    ASSERT_NO_FATAL_FAILURE(followed("resume"));

    // Nudges on the PC, the smallest a third of a second: the pages follow each.
    for (const auto& [nudgeUs, label] : {std::pair{300'000, "nudge 0.3 s"}, std::pair{-900'000, "nudge -0.9 s"},
                                         std::pair{2'000'000, "nudge 2 s"}}) {
        revision = room().liveRadioPositionRevision;
        runTask(player().seek(player().position() + nudgeUs), kWaitMs);
        ASSERT_TRUE(waitUntil([&] { return room().liveRadioPositionRevision > revision; }, kWaitMs)) << label;
        ASSERT_NO_FATAL_FAILURE(followed(label));
    }
}

} // namespace
