/*
 * Checks when a listening session becomes a counted play and what that count then changes: the
 * library entry, the queue copies, the selection, the event history and the counter inside an MP3.
 * The fixture tests put tracks into the library of a page state and mostly start one through
 * PlaybackState, pause the engine and feed positions by hand, so minutes of listening pass without
 * waiting. Session fields and events are read back directly from PlaybackState, while saves and
 * file writes finish later and are awaited by polling. A track must be in the library before
 * startPaused looks it up there.
 */
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "library/tags/id3_tags.h"
#include "playback/engine/media_player.h"
#include "playback/play_count_rule.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <optional>

using app::DesktopLibraryTrack;
using app::DesktopListeningEventKind;
using app::PlayCountSettings;
using app::PlaybackState;
using app::SyncPageState;
using testing_support::audioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 15000;
// Player positions and durations are in microseconds, but track ranges, the count rule and
// listenedMs use milliseconds: 45 * kSecond is the same point as a playbackStartMs of 45000.
constexpr qint64 kSecond = 1'000'000;

// At 80 percent a 200 s track counts from 160 s on. The first flag lets a finished track count
// even when its duration is unknown, the second lets a session count despite a manual seek.
PlayCountSettings settingsWith(bool completed, bool afterSeek)
{
    PlayCountSettings s;
    s.minimumPercent = 80;
    s.countCompletedTracks = completed;
    s.countAfterManualSeek = afterSeek;
    return s;
}

class PlayCountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& fx = audioFixtures();
        // Copies: a counted MP3 gets its counter written, and the fixtures are shared.
        const QString folder = testing_support::makeTempFolder();
        const QString veryLong = folder + QStringLiteral("/very_long.mp3");
        const QString longer = folder + QStringLiteral("/long.mp3");
        ASSERT_TRUE(QFile::copy(fx.veryLongMp3, veryLong) && QFile::copy(fx.longMp3, longer));
        long_ = testing_support::makeTrack(veryLong, [](app::DesktopLibraryTrackFields& f) { f.playCount = 4; });
        next_ = testing_support::makeTrack(longer);
        // Used in place instead of copied, because counting a FLAC leaves its bytes alone;
        // ACountedFlacStaysByteIdentical holds that rule.
        tone_ = testing_support::makeTrack(fx.tone(QStringLiteral("flac")));
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // A fixed clock makes the timestamp and the id of a recorded event predictable; the 250 ms
        // show that fractions of a second survive.
        page_->clock().setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 30, 15, 250), Qt::UTC));
        page_->library().replaceLibraryTracks({*long_, *next_, *tone_});
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp can return before page_ is created, and GoogleTest still calls
        // TearDown then.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    app::MediaPlayer& player() { return *play().mainPlayer(); }
    // Starts the track with the queue and pauses it, so only fed positions move the session.
    void startPaused(const DesktopLibraryTrack& track, const QList<DesktopLibraryTrack>& queue)
    {
        runTask(play().startLibraryTrack(track, queue), kTimeoutMs);
        // A failing ASSERT leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_EQ(player().lastMedia(), track.path());
        runTask(player().pause(), kTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return player().duration() > 0 && !player().playing(); }, kTimeoutMs));
        // Begins the session again so that positions the engine reported between start and pause
        // do not count. It takes the library's entry, not the argument, so the track has to be in
        // the library by now.
        play().beginPlaybackSession(*page_->library().trackForPath(track.path()));
    }
    // Positions in steps of 5 s from the last one, as playback reports them, up to `us`.
    void playTo(qint64 us)
    {
        // Steps of 5 s stay below the 8 s jump that marks a manual seek. After 150 s, playTo(170
        // s) reports 155, 160, 165 and finally 170 s; a target no more than 5 s ahead gets the
        // final report alone.
        for (qint64 p = play().playbackSessionLastPosition + 5 * kSecond; p < us; p += 5 * kSecond)
            play().onPlaybackPosition(p);
        play().onPlaybackPosition(us);
    }
    qint64 countOf(const DesktopLibraryTrack& track)
    {
        return page_->library().trackForPath(track.path())->playCount();
    }
    qsizetype eventsOf(DesktopListeningEventKind kind)
    {
        qsizetype n = 0;
        for (const auto& e : *play().listeningEvents)
            n += e.kind == kind;
        return n;
    }

    // Declared before page_, so it is constructed first and destroyed after it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    // long_ runs about 200 s and starts with a count of 4, so one counted play shows as 5; tone_
    // is short and goes from 0 to 1.
    std::optional<DesktopLibraryTrack> long_, next_, tone_;
};

} // namespace

TEST(PlayCountRuleTest, CountsByShareAtTheEndAndAfterSeeksAsSet)
{
    struct Case {
        const char* label;
        qint64 maxMs, durationMs;
        bool completed, manualSeek;
        PlayCountSettings settings;
        bool counts;
    };
    // The limit is inclusive: 159,999 of 200,000 ms is just under 80 %, 160,000 is exactly 80 %. A
    // duration of 0 gives no share, so only completion can count there, and only if the settings
    // say so. An unpermitted manual seek outweighs both 95 % and completion. The last row is again
    // exactly 80 %, with values far beyond 32 bits.
    const Case cases[] = {
        {"159,999 of 200 s", 159999, 200000, false, false, settingsWith(true, false), false},
        {"160,000 of 200 s", 160000, 200000, false, false, settingsWith(true, false), true},
        {"unknown duration, completed, counted at the end", 0, 0, true, false, settingsWith(true, false), true},
        {"unknown duration, completed, not counted at the end", 0, 0, true, false, settingsWith(false, false), false},
        {"unknown duration, running", 500000, 0, false, false, settingsWith(true, false), false},
        {"manual seek, not allowed", 190000, 200000, false, true, settingsWith(true, false), false},
        {"manual seek, completed, not allowed", 190000, 200000, true, true, settingsWith(true, false), false},
        {"manual seek, allowed", 190000, 200000, false, true, settingsWith(true, true), true},
        {"very long media stays exact", 8'000'000'000'000LL, 10'000'000'000'000LL, false, false,
         settingsWith(false, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(app::playCountRuleMet(c.maxMs, c.durationMs, c.completed, c.manualSeek, c.settings), c.counts);
    }
}

TEST_F(PlayCountingTest, ForwardJumpsOfMoreThanEightSecondsMarkAManualSeek)
{
    startPaused(*long_, {*long_});
    struct Case {
        const char* label;
        std::optional<qint64> rangeStartMs;
        std::optional<qint64> startUs;
        QList<qint64> positions;
        bool seek;
    };
    // A jump is measured from the previous position, or from where the session began. The range
    // start of 45 s makes 45.5 s a step of 0.5 s, and the passed start of 100 s makes 101 s a step
    // of 1 s; measured from zero, both would be seeks. Going back from 5 s to 1 s is no forward
    // jump.
    const Case cases[] = {
        {"exactly 8 s ahead", {}, {}, {8 * kSecond}, false},
        {"8.000001 s ahead", {}, {}, {8 * kSecond + 1}, true},
        {"backward", {}, {}, {5 * kSecond, 1 * kSecond, 2 * kSecond}, false},
        {"from the range start at 45 s", 45000, {}, {45 * kSecond + 500000}, false},
        {"from a passed start position", {}, 100 * kSecond, {101 * kSecond}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DesktopLibraryTrack track = testing_support::makeTrack(long_->path(), [&](app::DesktopLibraryTrackFields& f) {
            f.playbackStartMs = c.rangeStartMs;
        });
        // One started track serves all rows, so a new session has to clear the seek flag that the
        // second row sets.
        play().beginPlaybackSession(track, false, c.startUs);
        for (qint64 p : c.positions)
            play().onPlaybackPosition(p);
        EXPECT_EQ(play().playbackSessionManualSeek, c.seek);
        // The furthest position fed here is 101 s, well short of 80 % of the track.
        EXPECT_FALSE(play().playbackSessionCounted);
    }
}

TEST_F(PlayCountingTest, ACountedPlayUpdatesLibraryQueueSelectionAndHistoryOnce)
{
    // The same track sits at queue positions 0 and 2, to show that both copies receive the new
    // count.
    startPaused(*long_, {*long_, *next_, *long_});
    page_->library().selectedTrack = *long_;
    playTo(150 * kSecond);
    EXPECT_FALSE(play().playbackSessionCounted);
    playTo(170 * kSecond);
    // Further reports after the limit must not count the play again.
    for (int i = 1; i <= 5; ++i)
        play().onPlaybackPosition(170 * kSecond + i);
    EXPECT_TRUE(play().playbackSessionCounted);
    EXPECT_EQ(countOf(*long_), 5);
    ASSERT_EQ(play().listeningEvents->size(), 1);
    const app::DesktopListeningEvent& event = play().listeningEvents->first();
    EXPECT_EQ(event.kind, DesktopListeningEventKind::play);
    EXPECT_EQ(event.path, long_->path());
    EXPECT_EQ(event.listenedMs, 165000); // the first reported position past 80 %
    EXPECT_EQ(event.occurredAtIso, QStringLiteral("2026-03-01T12:30:15.250Z"));
    // The id begins with the fixed clock time in microseconds since the epoch: 1772368215 s and
    // 250 ms.
    EXPECT_TRUE(event.id.startsWith(QStringLiteral("1772368215250000-")));
    EXPECT_EQ(page_->library().lastPlayedAtIso->value(long_->normalizedPath()), event.occurredAtIso);
    EXPECT_EQ(page_->library().selectedTrack->playCount(), 5);
    EXPECT_EQ(play().playbackQueue[0].playCount(), 5);
    EXPECT_EQ(play().playbackQueue[2].playCount(), 5);
    // The session keeps the track as it was at the start, so its count stays 4 while the library,
    // queue and selection move to 5.
    EXPECT_EQ(play().playbackSessionTrack->playCount(), 4);
    // Checks the history once more after saving has settled, in case late work adds a second
    // event.
    EXPECT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }, kTimeoutMs));
    EXPECT_EQ(play().listeningEvents->size(), 1);
}

TEST_F(PlayCountingTest, AFileListedTwiceCountsOnItsFirstEntry)
{
    // A document may hold one file twice (two spellings of a path); every action on the
    // file changes its first entry, the play count as much as a rating.
    const DesktopLibraryTrack twice = testing_support::makeTrack(tone_->path().toUpper(),
                                                                 [](app::DesktopLibraryTrackFields& f) { f.playCount = 9; });
    page_->library().replaceLibraryTracks({*tone_, *next_, twice});
    startPaused(*tone_, {*tone_});
    // Passing true reports the track as completed, which counts it without feeding any positions.
    runTask(play().recordActivePlayback(true), kTimeoutMs);
    EXPECT_EQ(page_->library().libraryTracks()[0].playCount(), 1);
    EXPECT_EQ(page_->library().libraryTracks()[2].playCount(), 9);
}

TEST_F(PlayCountingTest, ListenedTimeOfAPlayIsClampedToOneSecondAndTheDuration)
{
    startPaused(*tone_, {*tone_});
    // 0.4 s of listening is raised to the minimum of 1000 ms.
    play().onPlaybackPosition(400000);
    runTask(play().recordActivePlayback(true), kTimeoutMs);
    ASSERT_EQ(play().listeningEvents->size(), 1);
    EXPECT_EQ(play().listeningEvents->last().listenedMs, 1000);

    // A counted session does not count twice, so the second half needs a new one.
    play().beginPlaybackSession(*page_->library().trackForPath(tone_->path()));
    // Reports 5 s and 7 s for a shorter tone, so the listened time is cut to the track's duration.
    playTo(7 * kSecond);
    ASSERT_EQ(play().listeningEvents->size(), 2);
    EXPECT_EQ(play().listeningEvents->last().listenedMs, player().duration() / 1000);
}

TEST_F(PlayCountingTest, SkippingLeavesASkipEventOnlyForAnUncountedSession)
{
    startPaused(*long_, {*long_, *next_});
    play().onPlaybackPosition(2 * kSecond);
    runTask(play().skipTrack(true), kTimeoutMs);
    ASSERT_EQ(eventsOf(DesktopListeningEventKind::skip), 1);
    const qint64 listened = play().listeningEvents->first().listenedMs;
    EXPECT_GE(listened, 2000);
    EXPECT_LE(listened, 200000);
    EXPECT_EQ(countOf(*long_), 4);
    EXPECT_EQ(player().lastMedia(), next_->path());

    // Counted before the skip: no skip event.
    runTask(player().pause(), kTimeoutMs);
    // 39 s is past 80 % of next_, so this session is counted before the skip and the number of
    // skip events stays at 1.
    playTo(39 * kSecond);
    ASSERT_TRUE(play().playbackSessionCounted);
    runTask(play().skipTrack(false), kTimeoutMs);
    EXPECT_EQ(eventsOf(DesktopListeningEventKind::skip), 1);
    EXPECT_EQ(eventsOf(DesktopListeningEventKind::play), 1);
}

TEST_F(PlayCountingTest, TheOldSessionDoesNotMeetTheNextFile)
{
    startPaused(*long_, {*long_, *next_});
    playTo(39 * kSecond);
    // Opening the file on the player directly bypasses PlaybackState, so the session still belongs
    // to long_ while the player reports the length of next_.
    runTask(player().open(next_->path()), kTimeoutMs);
    // The bounds rule out the 200 s still reported for the old file; without this wait the check
    // could run against the wrong duration.
    ASSERT_TRUE(waitUntil([&] { return player().duration() > 30 * kSecond && player().duration() < 50 * kSecond; },
                          kTimeoutMs));
    // 39 s is under 20 % of long_ but enough to count for next_. Neither this position nor the
    // completed flag below may credit long_ with the other file's length.
    play().onPlaybackPosition(39 * kSecond);
    runTask(play().recordActivePlayback(true), kTimeoutMs);
    EXPECT_FALSE(play().playbackSessionCounted);
    EXPECT_EQ(countOf(*long_), 4);
    EXPECT_TRUE(play().listeningEvents->isEmpty());
}

TEST_F(PlayCountingTest, RepetitionsCountOnlyWhenRepeatedPlaybackCounts)
{
    startPaused(*long_, {*long_});
    for (bool countRepeated : {true, false}) {
        SCOPED_TRACE(countRepeated);
        play().playCountSettings.countRepeatedPlayback = countRepeated;
        const qint64 before = countOf(*long_);
        const qsizetype events = play().listeningEvents->size();
        // The second argument marks the session as a repetition of the same track.
        play().beginPlaybackSession(*long_, true);
        playTo(170 * kSecond);
        EXPECT_EQ(countOf(*long_), before + (countRepeated ? 1 : 0));
        // A fresh, uncounted repetition is skipped at once. With the setting on, the round adds
        // one play and one skip event; with it off, it adds neither.
        play().beginPlaybackSession(*long_, true);
        runTask(play().skipTrack(false), kTimeoutMs);
        runTask(player().pause(), kTimeoutMs);
        // A repetition that does not count leaves no skip event either.
        EXPECT_EQ(eventsOf(DesktopListeningEventKind::skip), 1);
        EXPECT_EQ(play().listeningEvents->size(), events + (countRepeated ? 2 : 0));
    }
}

TEST_F(PlayCountingTest, TheRecentlyPlayedListHoldsEachFileOnceNewestFirst)
{
    const DesktopLibraryTrack a = testing_support::makeTrack(QStringLiteral("/m/A.mp3"));
    const DesktopLibraryTrack aOtherCase = testing_support::makeTrack(QStringLiteral("/m/a.mp3"));
    const DesktopLibraryTrack b = testing_support::makeTrack(QStringLiteral("/m/b.mp3"));
    play().beginPlaybackSession(a);
    play().beginPlaybackSession(b);
    play().beginPlaybackSession(aOtherCase);
    // Paths differing only in case are one file: its entry moves to the front and takes the newer
    // spelling.
    EXPECT_EQ(*page_->library().recentlyPlayedPaths, (QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3")}));
    play().beginPlaybackSession(b, true); // a repetition leaves the list alone
    EXPECT_EQ(page_->library().recentlyPlayedPaths->first(), QStringLiteral("/m/a.mp3"));
    EXPECT_TRUE(page_->librarySaveDebounce.isActive());

    // 101 new files against a limit of 100: number 0 falls out along with the two older entries,
    // leaving 100 at the front and 1 at the end.
    for (int i = 0; i < 101; ++i)
        play().beginPlaybackSession(testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(i)));
    EXPECT_EQ(page_->library().recentlyPlayedPaths->size(), 100);
    EXPECT_EQ(page_->library().recentlyPlayedPaths->first(), QStringLiteral("/m/100.mp3"));
    EXPECT_EQ(page_->library().recentlyPlayedPaths->last(), QStringLiteral("/m/1.mp3"));
}

TEST_F(PlayCountingTest, TheHistoryKeepsTheNewestTenThousandEvents)
{
    // The list starts full with ids 0 to 9999. The skip event makes 10001, so id 0 is dropped and
    // id 1 becomes the first.
    QList<app::DesktopListeningEvent> events(10000);
    for (int i = 0; i < events.size(); ++i)
        events[i].id = QString::number(i);
    play().listeningEvents = events;
    startPaused(*long_, {*long_, *next_});
    play().onPlaybackPosition(3 * kSecond);
    runTask(play().skipTrack(true), kTimeoutMs);
    ASSERT_EQ(play().listeningEvents->size(), 10000);
    EXPECT_EQ(play().listeningEvents->first().id, QStringLiteral("1"));
    EXPECT_EQ(play().listeningEvents->last().kind, DesktopListeningEventKind::skip);
}

TEST_F(PlayCountingTest, ATrackRemovedWhileItPlaysIsCountedButNothingIsStored)
{
    startPaused(*long_, {*long_});
    // Removed only after startPaused, which needs the library entry to begin the session.
    page_->library().replaceLibraryTracks({*next_});
    playTo(170 * kSecond);
    EXPECT_TRUE(play().playbackSessionCounted);
    EXPECT_TRUE(play().listeningEvents->isEmpty());
    EXPECT_TRUE(page_->library().lastPlayedAtIso->isEmpty());
}

TEST_F(PlayCountingTest, AFailedSaveIsLoggedAndTheNextTrackStillPlays)
{
    startPaused(*long_, {*long_, *next_});
    // Lets earlier saves finish first, since one still pending could fail as well and add its own
    // log line.
    ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }, kTimeoutMs));
    // A folder where the store writes its temporary file makes every save fail.
    ASSERT_TRUE(QDir().mkpath(app::desktopLibraryFile() + QStringLiteral(".tmp")));
    playTo(170 * kSecond);
    ASSERT_TRUE(waitUntil(
        [&] {
            return page_->logLines().filter(QStringLiteral("Die Mediathek konnte nicht gespeichert werden")).size() == 1;
        },
        kTimeoutMs));
    // The count in memory stands although it could not be saved.
    EXPECT_EQ(countOf(*long_), 5);
    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_TRUE(waitUntil([&] { return player().lastMedia() == next_->path() && player().playing(); }, kTimeoutMs));
}

namespace {

// An unreadable file gives an empty array, so a polling comparison simply tries again.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Version 4 stores the size with 7 bits per byte, version 3 as a plain big-endian number: 200 is
// 00 00 01 48 in the first and 00 00 00 C8 in the second. With 4 bytes of id, 4 of size and 2 of
// flags, the header takes 10 bytes.
QByteArray id3Frame(int version, const QByteArray& id, const QByteArray& body)
{
    const QByteArray size = version == 4 ? app::syncSafeBytes(body.size())
                                         : QByteArray::fromHex(QByteArray::number(qint64(body.size()), 16).rightJustified(8, '0'));
    return id + size + QByteArray(2, '\0') + body;
}

// The tag size is sync-safe in both versions and covers frames and padding, but not the 10-byte
// header itself.
QByteArray id3Tag(int version, const QByteArray& frames, int padding = 0)
{
    return "ID3" + QByteArray(1, char(version)) + QByteArray(2, '\0') + app::syncSafeBytes(frames.size() + padding)
        + frames + QByteArray(padding, '\0');
}

// Four big-endian bytes: 5 becomes 00 00 00 05.
QByteArray counter(quint32 count) { return QByteArray::fromHex(QByteArray::number(count, 16).rightJustified(8, '0')); }

// The first counter frame of at least 4 bytes, read with the tag walk (the reader skips PCNT).
std::optional<quint32> playCountFrameOf(const QByteArray& file)
{
    const std::optional<app::Id3v2Walk> walk = app::walkId3v2(file);
    if (!walk)
        return std::nullopt;
    for (const app::Id3v2Frame& frame : walk->frames) {
        const QByteArrayView body = walk->body(file, frame);
        if (frame.id == "PCNT" && body.size() >= 4)
            return quint32(body.toByteArray().toHex().toULongLong(nullptr, 16));
    }
    return std::nullopt;
}

// The 200 s fixture without the tag FFmpeg gave it.
const QByteArray& veryLongAudio()
{
    static const QByteArray audio = [] {
        const QByteArray file = fileBytes(audioFixtures().veryLongMp3);
        // The size at offset 6 leaves out the tag header, hence the extra 10 bytes. A file without
        // a tag is returned whole.
        return app::walkId3v2(file) ? file.mid(10 + qint64(app::syncSafeInt(file, 6))) : file;
    }();
    return audio;
}

} // namespace

TEST_F(PlayCountingTest, ACountedMp3GetsOnlyItsCounterWrittenWhileItPlays)
{
    // The leading zero byte is the text encoding, and the explicit length keeps it from ending the
    // string: 1 + 5 bytes.
    const QByteArray title = QByteArray("\x00Title", 6);
    // The literal is split because A is a hex digit and would otherwise be read as part of the \x
    // escape.
    const QByteArray artist = QByteArray("\x00" "Artist", 7);
    struct Case {
        const char* label;
        QByteArray before;
        QByteArray after; // the count is 4 before and 5 after
    };
    // A counter frame is 14 bytes, 10 of header and 4 of count. An existing one is changed in
    // place, keeping frame order and padding. A new one uses up padding, 64 - 14 = 50, so the
    // audio does not move. An untagged file gets a new version 3 tag in front.
    const Case cases[] = {
        {"untagged", veryLongAudio(),
         id3Tag(3, id3Frame(3, "PCNT", counter(5))) + veryLongAudio()},
        {"v3 with a counter", id3Tag(3, id3Frame(3, "TIT2", title) + id3Frame(3, "PCNT", counter(4)), 20) + veryLongAudio(),
         id3Tag(3, id3Frame(3, "TIT2", title) + id3Frame(3, "PCNT", counter(5)), 20) + veryLongAudio()},
        {"v4 with a counter", id3Tag(4, id3Frame(4, "PCNT", counter(4)) + id3Frame(4, "TIT2", title)) + veryLongAudio(),
         id3Tag(4, id3Frame(4, "PCNT", counter(5)) + id3Frame(4, "TIT2", title)) + veryLongAudio()},
        {"padding, no counter", id3Tag(3, id3Frame(3, "TIT2", title) + id3Frame(3, "TPE1", artist), 64) + veryLongAudio(),
         id3Tag(3, id3Frame(3, "TIT2", title) + id3Frame(3, "TPE1", artist) + id3Frame(3, "PCNT", counter(5)), 50)
             + veryLongAudio()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/song.mp3"), c.before);
        const DesktopLibraryTrack track
            = testing_support::makeTrack(path, [](app::DesktopLibraryTrackFields& f) { f.playCount = 4; });
        page_->library().replaceLibraryTracks({track});
        startPaused(track, {track});
        playTo(170 * kSecond);
        // Compares the whole file, so a change to other frames, the padding or the audio would
        // fail too.
        EXPECT_TRUE(waitUntil([&] { return fileBytes(path) == c.after; }, kTimeoutMs));
        EXPECT_EQ(countOf(track), 5);
        EXPECT_EQ(playCountFrameOf(fileBytes(path)), 5u);
        // The engine goes on with the file it holds open across the replace.
        runTask(player().play(), kTimeoutMs);
        // The fed positions never moved the engine, so real progress is measured from its own
        // position: 0.2 s more proves that it still reads.
        const qint64 from = player().position();
        EXPECT_TRUE(waitUntil([&] { return player().playing() && player().position() > from + 200000; }, kTimeoutMs));
        EXPECT_EQ(player().lastMedia(), path);
    }
    EXPECT_TRUE(page_->logLines().filter(QStringLiteral("Wiedergabeanzahl")).isEmpty());
}

TEST_F(PlayCountingTest, ACountedFlacStaysByteIdentical)
{
    const QByteArray before = fileBytes(tone_->path());
    startPaused(*tone_, {*tone_});
    playTo(5 * kSecond);
    ASSERT_TRUE(play().playbackSessionCounted);
    EXPECT_EQ(countOf(*tone_), 1);
    // Waits until saving has settled, so a late write to the file would not be missed.
    EXPECT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }, kTimeoutMs));
    EXPECT_EQ(fileBytes(tone_->path()), before);
}

TEST_F(PlayCountingTest, AnMp3DeletedWhileItPlaysIsCountedAndTheFailureLogged)
{
    const QString path = testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/gone.mp3"),
                                                    fileBytes(long_->path()));
    const DesktopLibraryTrack track = testing_support::makeFileTrack(path);
    page_->library().replaceLibraryTracks({track});
    startPaused(track, {track});
    // Deleted only after the player has opened it, so playback starts normally and just the
    // counter write fails.
    ASSERT_TRUE(QFile::remove(path));
    playTo(170 * kSecond);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !page_->logLines()
                        .filter(QStringLiteral("Wiedergabeanzahl konnte nicht in gone.mp3 geschrieben werden: "))
                        .isEmpty();
        },
        kTimeoutMs));
    EXPECT_EQ(countOf(track), 1);
    EXPECT_EQ(eventsOf(DesktopListeningEventKind::play), 1);
    // The failed write must not create the file anew.
    EXPECT_FALSE(QFile::exists(path));
}
