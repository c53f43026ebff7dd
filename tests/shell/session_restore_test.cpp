/*
 * Checks how the saved library document and a running page state turn into each other: what a
 * start restores, corrects or drops, and when a save is written. Most tests write JSON into a
 * temporary support folder, start a page state on it and inspect its parts, or change the state
 * and read the file back. Loading and saving finish later than the call that starts them, so the
 * tests wait for a condition or run the task to its end before they look. The last test needs no
 * document and covers only the lookup of tracks by path.
 */
#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "library/table/track_table_logic.h"
#include "network/network_state.h"
#include "playback/playback_state.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "ui/page_id.h"
#include "support/track_builder.h"
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using app::PageId;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Gives each test its own support folder, along with helpers that go to the file directly. What a
// test reads from disk is thus what was really written and not what the page state believes it
// saved.
class SessionTest : public ::testing::Test {
protected:
    // Asked anew on each call, because a test may move the support folder while it runs.
    static QString file() { return app::desktopLibraryFile(); }
    static void writeDocument(const QByteArray& json) { testing_support::writeFile(file(), json); }
    // A missing file gives empty bytes, which fileDocument() turns into a document with default
    // values.
    static QByteArray fileBytes()
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static app::DesktopLibraryData fileDocument()
    {
        return app::DesktopLibraryData::fromJson(QJsonDocument::fromJson(fileBytes()).object());
    }

    // Starts a page state and waits until its document is applied.
    static std::unique_ptr<SyncPageState> startPage()
    {
        // EXPECT is used here because the ASSERT macros can only return from void functions. A
        // failed start is reported and the page still reaches the caller.
        auto page = std::make_unique<SyncPageState>();
        EXPECT_TRUE(testing_support::startPageState(*page, 10000));
        // A document with music folders starts a rescan; let it end before the test looks.
        EXPECT_TRUE(waitUntil([&] { return !page->library().libraryScanRunning; }, 10000));
        return page;
    }

    testing_support::FreshAppSupportFolder appSupport_;
};

// A fragment without outer braces; the tests add these and further fields. The different play
// counts matter: a.mp3 has been played and b.mp3 has not.
const char* kTwoTracks = R"("tracks":[{"path":"/m/a.mp3","playCount":2},{"path":"/m/b.mp3","playCount":0}])";

} // namespace

// Each case adds a few fields to the two tracks, starts a page on the document and checks what
// arrived. Paths are matched against the library without regard to case, and numbers are brought
// into their range.
TEST_F(SessionTest, RestoresTheDesktopStateAsStoredWithinItsLimits)
{
    // The fields go between a comma and the closing brace, so they carry neither a leading nor a
    // trailing comma.
    struct Case {
        const char* fields;
        std::function<void(SyncPageState&)> check;
    };
    const Case cases[] = {
        {R"("playbackQueuePaths":["/m/a.mp3","/m/gone.mp3","/M/B.mp3"],"currentQueueIndex":7)",
         [](SyncPageState& p) {
             // Of three stored paths gone.mp3 drops out and /M/B.mp3 finds /m/b.mp3, which leaves
             // two entries. The index 7 then falls back to the last one, 1.
             ASSERT_EQ(p.playback().playbackQueue.size(), 2);
             EXPECT_EQ(p.playback().playbackQueue[1].path(), QStringLiteral("/m/b.mp3"));
             EXPECT_EQ(p.playback().currentQueueIndex, 1);
         }},
        {R"("playbackQueuePaths":["/m/gone.mp3"],"currentQueueIndex":0)",
         [](SyncPageState& p) { EXPECT_EQ(p.playback().currentQueueIndex, -1); }},
        {R"("playbackQueuePaths":["/m/a.mp3","/m/a.mp3"],"currentQueueIndex":-4)",
         [](SyncPageState& p) {
             // A track may stand in the queue twice, so duplicates are kept. The negative index
             // rises to 0.
             EXPECT_EQ(p.playback().playbackQueue.size(), 2);
             EXPECT_EQ(p.playback().currentQueueIndex, 0);
         }},
        // A selection made after the last start: the queue's entry is the one current track.
        {R"("selectedTrackPath":"/m/a.mp3","playbackQueuePaths":["/m/a.mp3","/m/b.mp3"],"currentQueueIndex":1)",
         [](SyncPageState& p) {
             // The stored selection is a.mp3, but queue index 1 is b.mp3. Selection, shown track
             // and remote status must all name b.mp3.
             ASSERT_TRUE(p.library().selectedTrack);
             EXPECT_EQ(p.library().selectedTrack->path(), QStringLiteral("/m/b.mp3"));
             ASSERT_TRUE(p.playback().shownTrack());
             EXPECT_EQ(p.playback().shownTrack()->path(), QStringLiteral("/m/b.mp3"));
             // remoteControlStatus() writes its members into an object that the caller has opened,
             // so the test supplies the braces.
             app::JsonWriter status;
             status.beginObject();
             p.network().remoteControlStatus(status);
             status.endObject();
             const QJsonObject remote = QJsonDocument::fromJson(status.bytes()).object();
             EXPECT_EQ(remote.value(QStringLiteral("currentIndex")).toInt(), 1);
             EXPECT_EQ(remote.value(QStringLiteral("current")).toObject().value(QStringLiteral("path")).toString(),
                       QStringLiteral("/m/b.mp3"));
         }},
        // Shuffle restored on: "Als Nächstes" names the drawn entry at once.
        {R"("shuffleEnabled":true,"playbackQueuePaths":["/m/a.mp3","/m/b.mp3"],"currentQueueIndex":0)",
         [](SyncPageState& p) {
             // With two entries and the first one current, the draw can only be index 1, so the
             // result is certain despite the shuffle. The queue itself keeps its stored order.
             EXPECT_TRUE(waitUntil([&] { return p.playback().shuffledNextIndex() == 1; }));
             EXPECT_EQ(p.playback().playbackQueue[0].path(), QStringLiteral("/m/a.mp3"));
         }},
        // Without a queue the selection stays.
        {R"("selectedTrackPath":"/m/b.mp3","playbackQueuePaths":[],"currentQueueIndex":0)",
         [](SyncPageState& p) {
             ASSERT_TRUE(p.library().selectedTrack);
             EXPECT_EQ(p.library().selectedTrack->path(), QStringLiteral("/m/b.mp3"));
             // The stored index 0 points at nothing in an empty queue and becomes -1.
             EXPECT_EQ(p.playback().currentQueueIndex, -1);
         }},
        {R"("repeatMode":"all")", [](SyncPageState& p) { EXPECT_EQ(p.playback().repeatMode, app::RepeatMode::all); }},
        {R"("repeatMode":"ALL")", [](SyncPageState& p) { EXPECT_EQ(p.playback().repeatMode, app::RepeatMode::off); }},
        {R"("syncAddress":"http://")",
         [](SyncPageState& p) { EXPECT_EQ(p.sync().syncAddressController, QStringLiteral("http://")); }},
        {R"("syncAddress":"")",
         [](SyncPageState& p) { EXPECT_EQ(p.sync().syncAddressController, QStringLiteral("http://")); }},
        {R"("syncAddress":"http://192.168.1.5:48242")",
         [](SyncPageState& p) { EXPECT_EQ(p.sync().syncAddressController, QStringLiteral("http://192.168.1.5:48242")); }},
        {R"("openedLibraryGroupName":"Weg","openedLibraryGroupPaths":["/m/gone.mp3"],"openedLibraryGroupOrigin":8)",
         [](SyncPageState& p) {
             // None of the group's paths is in the library, so the name is dropped together with
             // the tracks and no empty group stays open.
             EXPECT_FALSE(p.library().openedLibraryGroupName);
             EXPECT_FALSE(p.library().openedLibraryGroupTracks->has_value());
             EXPECT_EQ(p.library().openedLibraryGroupOrigin, PageId::Artists);
         }},
        {R"("openedLibraryGroupName":"Rock","openedLibraryGroupPaths":["/m/b.mp3"],"openedLibraryGroupOrigin":10)",
         [](SyncPageState& p) {
             EXPECT_EQ(p.library().openedLibraryGroupName, QStringLiteral("Rock"));
             ASSERT_TRUE(p.library().openedLibraryGroupTracks->has_value());
             EXPECT_EQ((*p.library().openedLibraryGroupTracks)->size(), 1);
         }},
        {R"("lastPageIndex":25,"settingsSection":6)",
         [](SyncPageState& p) {
             EXPECT_EQ(p.pageId, PageId::ListeningRoom);
             EXPECT_EQ(p.settingsSection, 6);
         }},
        {R"("queueSidebarWidth":220)", [](SyncPageState& p) { EXPECT_EQ(p.playback().queueSidebarWidth, 240); }},
        {R"("queueSidebarWidth":500)", [](SyncPageState& p) { EXPECT_EQ(p.playback().queueSidebarWidth, 460); }},
        {R"("lastPlayedAtIso":{"/m/a.mp3":"2026-01-01T00:00:00Z","/m/b.mp3":"2026-01-02T00:00:00Z","/x.mp3":"2026-01-03T00:00:00Z"})",
         [](SyncPageState& p) {
             // Three times are stored and one is kept: /x.mp3 is not in the library, and b.mp3 has
             // a play count of 0.
             EXPECT_EQ(p.library().lastPlayedAtIso->size(), 1);
             EXPECT_TRUE(p.library().lastPlayedAtIso->contains(QStringLiteral("/m/a.mp3")));
         }},
        {R"("selectedTrackPath":"/M/A.MP3","librarySearch":"ärzte","syncMenuExpanded":false,"showManualConnection":true)",
         [](SyncPageState& p) {
             // The stored path differs from the track's only in case. The selection carries the
             // library's spelling.
             ASSERT_TRUE(p.library().selectedTrack);
             EXPECT_EQ(p.library().selectedTrack->path(), QStringLiteral("/m/a.mp3"));
             EXPECT_EQ(p.library().librarySearch, QStringLiteral("ärzte"));
             EXPECT_EQ(p.library().librarySearchController, QStringLiteral("ärzte"));
             EXPECT_FALSE(p.syncMenuExpanded);
             EXPECT_TRUE(p.sync().showManualConnection);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // A new folder for each case, so nothing that an earlier page saved is loaded here.
        app::setAppSupportFolderOverride(testing_support::makeTempFolder());
        writeDocument(QByteArray("{") + kTwoTracks + "," + c.fields + "}");
        auto page = startPage();
        c.check(*page);
        runTask(page->dispose());
    }
}

// The top level asks for bpm and a width of 400, the active view for genre and a descending sort.
// The view's values must win.
TEST_F(SessionTest, TheActiveViewsSavedLayoutWinsOverTheTopLevelFields)
{
    writeDocument(R"({"visibleDetails":["bpm"],"titleColumnWidth":400,"activeLibraryViewKey":"mix:1",)"
                  R"("viewSettings":{"mix:1":{"visibleDetails":["genre"],"sortKey":"genre","sortAscending":false}}})");
    auto page = startPage();
    const app::LibraryState& lib = page->library();
    EXPECT_EQ(lib.activeLibraryViewKey, QStringLiteral("mix:1"));
    EXPECT_EQ(lib.visibleDetails.items(), QList<app::LibraryDetail>({app::LibraryDetail::genre}));
    // The view stores no width. The result is 225 and not the 400 of the top level, so the two
    // sets of fields are not mixed.
    EXPECT_EQ(lib.titleColumnWidth, 225);
    EXPECT_EQ(lib.sortKey, QStringLiteral("genre"));
    EXPECT_FALSE(lib.sortAscending);
    runTask(page->dispose());
}

// Fills one page state with values, saves it and compares the document built from a second, newly
// started state with the one built from the first. A field that is lost or altered on the way
// makes the two documents differ.
TEST_F(SessionTest, EverythingSavedReadsBackIntoANewPageState)
{
    auto first = startPage();
    app::LibraryState& lib = first->library();
    app::DesktopLibraryTrackFields f;
    f.path = QStringLiteral("/m/a.mp3");
    // Must not be 0: a last played time is set for this track below, and the restore drops the
    // time of a track that was never played.
    f.playCount = 3;
    lib.replaceLibraryTracks({app::DesktopLibraryTrack(f)});
    // No music folder: with one, the second start would rescan it while the values are compared.
    lib.excludedTrackPaths = {QStringLiteral("/m/x.mp3")};
    app::MusicPlaylist playlist;
    playlist.id = QStringLiteral("1");
    playlist.name = QStringLiteral("Liste");
    playlist.trackPaths = {f.path};
    lib.musicPlaylists = {playlist};
    lib.libraryUpdatedAt = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::LocalTime);
    lib.visibleDetails = {app::LibraryDetail::rating, app::LibraryDetail::bpm}; // canonical order, as read back
    lib.sortKey = QStringLiteral("bpm");
    lib.recentlyPlayedPaths = {f.path};
    lib.hiddenLibraryMenuItems = {PageId::InternetRadio};
    lib.lastPlayedAtIso.edit().insert(QStringLiteral("/m/a.mp3"), QStringLiteral("2026-05-01T10:00:00.000Z"));
    // The same track as the current queue entry set below. A restored queue decides the selection,
    // so a different track would not come back.
    lib.selectedTrack = lib.libraryTracks().first();
    lib.openedLibraryGroupName = QStringLiteral("Liste");
    lib.openedLibraryGroupTracks = lib.libraryTracks();
    lib.openedLibraryGroupOrigin = PageId::Playlists;
    lib.librarySearch = QStringLiteral("abc");
    first->playback().playbackQueue = lib.libraryTracks();
    first->playback().currentQueueIndex = 0;
    first->playback().shuffleEnabled = true;
    first->playback().repeatMode = app::RepeatMode::one;
    first->playback().queueSidebarWidth = 300;
    first->playback().playbackSettings = first->playback().playbackSettings.copyWith({.crossfadeSeconds = 5});
    first->network().radioFavorites = {app::RadioBrowserStation::fromJson(QJsonObject{{"name", "Bob"}})};
    // The blanks around the address are there on purpose; the restored document is expected
    // without them.
    first->sync().syncAddressController = QStringLiteral(" http://10.0.0.2:48242 ");
    first->pageId = PageId::AllTracks;
    first->settingsSection = 4;
    first->playlistsMenuExpanded = false;
    // The save returns its error text, so an empty string means success.
    ASSERT_EQ(runTask(first->saveDesktopLibrary()), QString());
    // Taken while the first state is still running, before dispose() shuts it down.
    const app::DesktopLibraryData saved = first->buildDesktopLibraryData();
    runTask(first->dispose());

    auto second = startPage();
    app::DesktopLibraryData restored = second->buildDesktopLibraryData();
    EXPECT_EQ(restored.syncAddress, QStringLiteral("http://10.0.0.2:48242"));
    EXPECT_EQ(restored, saved);
    runTask(second->dispose());
}

// Compares the order the table shows after sorting in the pool with the order sortedTrackOrder()
// gives when called directly. Both have to agree on equal and empty titles too.
TEST_F(SessionTest, TheRestoredAllTracksPageShowsTheOrderOfASortOnTheUiThread)
{
    // Equal titles, umlauts, case and empty titles, in a list long enough to be sorted in the pool.
    const QStringList titles = {QStringLiteral("Über"),  QStringLiteral("ober"), QString(),
                                QStringLiteral("Zebra"), QStringLiteral("über"), QStringLiteral("Ober"),
                                QStringLiteral("Äpfel"), QStringLiteral("apfel"), QStringLiteral("ä")};
    app::DesktopLibraryData document;
    // The length follows the table's own threshold, so the list stays just long enough for the
    // pool if that number changes.
    for (qsizetype i = 0; document.tracks.size() < app::LibraryTrackTable::kDefaultPoolSortFrom; ++i) {
        app::DesktopLibraryTrackFields f;
        f.path = QStringLiteral("/m/%1.mp3").arg(i);
        // 7 and 9 share no factor, so the nine titles come in the order 0, 7, 5, 3, 1, 8, 6, 4, 2
        // and then repeat. Equal titles thus lie apart and the list does not start out sorted.
        f.title = titles[(i * 7) % titles.size()];
        document.tracks.append(app::DesktopLibraryTrack(std::move(f)));
    }
    document.lastPageIndex = app::pageNumber(PageId::AllTracks);
    app::JsonWriter writer;
    document.toJson(writer);
    writeDocument(writer.take());

    auto page = startPage();
    ASSERT_EQ(page->pageId, PageId::AllTracks);
    const QList<app::DesktopLibraryTrack>& tracks = page->library().libraryTracks();
    ASSERT_EQ(tracks.size(), document.tracks.size());
    // The sort is taken from the restored state, so the expectation uses the same key and
    // direction as the page.
    const app::TrackSort sort{page->library().sortKey, page->library().sortAscending};
    QStringList expected;
    for (const qsizetype index : app::sortedTrackOrder(tracks, sort, *page->library().lastPlayedAtIso))
        expected.append(tracks[index].path());

    // Declared after page and therefore destroyed before the state it was constructed with.
    app::SyncPage root(*page);
    root.resize(1280, 720);
    root.show();
    app::LibraryTrackTable* table = nullptr;
    // The page and its table are looked up again at each attempt, since they may not exist at
    // first. The row count alone would not show that a sort has ended, so isSorting() is asked as
    // well.
    ASSERT_TRUE(waitUntil([&] {
        auto* shown = root.findChild<app::LibraryTracksPage*>();
        table = shown ? shown->table() : nullptr;
        return table && !table->isSorting() && table->displayedRows().size() == tracks.size();
    }));
    // Paths are compared because titles repeat. A path is unique and shows where each of several
    // equal titles ended up.
    QStringList shownPaths;
    for (qsizetype row = 0; row < table->displayedRows().size(); ++row)
        shownPaths.append(table->displayedRows().at(row).path());
    EXPECT_EQ(shownPaths, expected);
    runTask(page->dispose());
}

// Becoming active must not write. Becoming inactive, hidden or suspended must each write exactly
// once, with the state of that moment.
TEST_F(SessionTest, LifecycleChangesOtherThanActiveSave)
{
    writeDocument(QByteArray("{") + kTwoTracks + "}");
    auto page = startPage();
    // The start may have written already, so the test counts from here and not from zero.
    const int writes = page->desktopLibraryStore.writeCount();
    page->handleApplicationStateChange(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->desktopLibraryStore.writeCount(), writes);

    int expected = writes;
    for (const auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
        // Each state gets its own page number so that the file shows which save it came from. Qt
        // numbers them 2, 1 and 0 in the order of the loop, which gives the pages 22, 21 and 20.
        page->setState([&] { page->pageId = static_cast<PageId>(20 + int(state)); });
        page->handleApplicationStateChange(state);
        ++expected;
        ASSERT_TRUE(waitUntil([&] { return page->desktopLibraryStore.writeCount() == expected; }));
        EXPECT_EQ(fileDocument().lastPageIndex, 20 + int(state));
    }
    runTask(page->dispose());
}

// Until the stored document is applied, the page state holds only defaults, and saving these would
// overwrite the user's file. Both a direct save and one caused by a lifecycle change must leave it
// alone.
TEST_F(SessionTest, SavesBeforeTheDocumentIsAppliedWriteNothing)
{
    // The file is later compared byte for byte, so even a rewrite with the same meaning would be
    // noticed.
    const QByteArray settingsOnly = R"({"playbackSettings":{"crossfadeSeconds":6},"lastPageIndex":9})";
    writeDocument(settingsOnly);
    SyncPageState page;
    // Saving too early is not an error: the result is empty although nothing was written.
    EXPECT_EQ(runTask(page.saveDesktopLibrary()), QString());
    page.initialize();
    page.handleApplicationStateChange(Qt::ApplicationInactive); // while the load is still running
    ASSERT_TRUE(waitUntil([&] { return page.desktopLibraryApplied(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fileBytes(), settingsOnly);
    // The document was still read and applied; only the early saves had no effect.
    EXPECT_EQ(page.playback().playbackSettings.crossfadeSeconds, 6);
    runTask(page.dispose());
}

// A library that becomes empty while the program runs is a real change and must reach the file,
// unlike the empty state before loading.
TEST_F(SessionTest, EmptyingTheLibraryOnPurposeIsSaved)
{
    writeDocument(QByteArray(R"({"sourceFolders":["/m"],)") + kTwoTracks + "}");
    auto page = startPage();
    // The source folder starts a rescan, which startPage() waits for. Both tracks must still be
    // there, so that the emptying below is the test's own doing.
    ASSERT_EQ(page->library().libraryTracks().size(), 2);
    page->library().replaceLibraryTracks({});
    // The folder goes as well, since a document that still names one would not count as empty.
    page->library().sourceFolders.clear();
    ASSERT_EQ(runTask(page->saveDesktopLibrary()), QString());
    EXPECT_FALSE(fileDocument().hasContent());
    runTask(page->dispose());
}

// Ten requests in a row share one single-shot timer of two seconds and end in one write.
TEST_F(SessionTest, DebouncedRequestsLeaveOneTimerAndSaveOnce)
{
    auto page = startPage();
    for (int i = 0; i < 10; ++i)
        page->scheduleDesktopLibrarySave();
    EXPECT_TRUE(page->librarySaveDebounce.isActive());
    EXPECT_EQ(page->librarySaveDebounce.interval(), 2000);
    EXPECT_TRUE(page->librarySaveDebounce.isSingleShot());
    const int writes = page->desktopLibraryStore.writeCount();
    // Fires the timer at once, so the test does not wait the two seconds.
    testing_support::fireTimer(page->librarySaveDebounce);
    ASSERT_TRUE(waitUntil([&] { return page->desktopLibraryStore.writeCount() == writes + 1; }));
    // The count is read again once saving is idle, which would reveal a second write that came
    // after the first.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page));
    EXPECT_EQ(page->desktopLibraryStore.writeCount(), writes + 1);
    runTask(page->dispose());
    EXPECT_FALSE(page->librarySaveDebounce.isActive());
}

// The debounce timer is still pending when the page is disposed. The shutdown must write that
// change itself and not lose it with the timer; the file is read only after dispose() has ended.
TEST_F(SessionTest, ClosingWritesTheLastChangeBeforeTheShutdownCompletes)
{
    auto page = startPage();
    page->pageId = PageId::Tools;
    page->library().sourceFolders = {QStringLiteral("/neu")};
    page->scheduleDesktopLibrarySave();
    runTask(page->dispose());
    const app::DesktopLibraryData onDisk = fileDocument();
    EXPECT_EQ(onDisk.lastPageIndex, 22);
    EXPECT_EQ(onDisk.sourceFolders, QStringList({QStringLiteral("/neu")}));
}

// Two saves fail in a row, yet the log gets one line.
TEST_F(SessionTest, AFailedBackgroundSaveIsLoggedOnce)
{
    auto page = startPage();
    // A folder where the temporary file belongs makes every write fail.
    QDir().mkpath(file() + QStringLiteral(".tmp"));
    page->library().sourceFolders = {QStringLiteral("/m")};
    page->saveDesktopLibraryInBackground();
    page->saveDesktopLibraryInBackground();
    ASSERT_TRUE(waitUntil([&] {
        return page->logLines().filter(QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ")).size() == 1;
    }));
    // Gives a message from the second attempt the chance to arrive before the lines are counted
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->logLines().filter(QStringLiteral("nicht gespeichert")).size(), 1);
    // Clears the path before dispose(), so that writing is possible again during the shutdown.
    QDir(file() + QStringLiteral(".tmp")).removeRecursively();
    runTask(page->dispose());
}

// Works on a page state that is never started, because only the library's list and its lookup by
// path are needed.
TEST(TracksForPaths, KeepsOrderAndRepeatsLeavesOutMissingAndFollowsChanges)
{
    SyncPageState page;
    app::LibraryState& lib = page.library();
    const auto track = [](const char* path, int plays) {
        return testing_support::makeTrack(QString::fromUtf8(path),
                                          [&](app::DesktopLibraryTrackFields& f) { f.playCount = plays; });
    };
    // The first and third paths differ only in case. The play counts 1 and 9 tell which of the two
    // a lookup returned.
    lib.replaceLibraryTracks({track("/m/A.mp3", 1), track("/m/b.mp3", 0), track("/m/a.mp3", 9)});
    // Five paths give three tracks: b, A and b again, in the order asked. The unknown path and the
    // blank one are left out without a gap.
    const auto found = lib.tracksForPaths({QStringLiteral("/m/b.mp3"), QStringLiteral("/m/a.MP3"),
                                           QStringLiteral("/gone"), QStringLiteral("/m/B.mp3"), QStringLiteral(" ")});
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].path(), QStringLiteral("/m/b.mp3"));
    EXPECT_EQ(found[1].playCount(), 1); // the first of two equal paths is the file's entry
    EXPECT_EQ(found[2].path(), QStringLiteral("/m/b.mp3"));

    // Index 1 is b.mp3, which leaves A and a. With c appended and index 0 replaced by d, the list
    // is d, a, c, and the lookup must follow each of these changes.
    lib.removeLibraryTrack(1);
    EXPECT_TRUE(lib.tracksForPaths({QStringLiteral("/m/b.mp3")}).isEmpty());
    lib.appendLibraryTrack(track("/m/c.mp3", 0));
    lib.replaceLibraryTrack(0, track("/m/d.mp3", 0));
    EXPECT_EQ(lib.tracksForPaths({QStringLiteral("/m/c.mp3"), QStringLiteral("/m/d.mp3")}).size(), 2);
    // With A.mp3 replaced, a.mp3 is the only entry left for this path, so the count is now 9 and
    // no longer 1.
    EXPECT_EQ(lib.tracksForPaths({QStringLiteral("/m/a.mp3")}).first().playCount(), 9);
}
