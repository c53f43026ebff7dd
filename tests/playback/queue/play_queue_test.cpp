/*
 * Tests the play queue from its state operations up to the widgets that drive them, with a real
 * page state behind each test. The fixture starts a fresh page state, and a test writes queue and
 * index straight into it, performs one operation or mouse gesture, and compares the resulting
 * order of track paths. Changes reach widgets and disk later than the state itself, so tests run
 * the event loop before looking at a widget and poll the saved document before comparing it. Tests
 * of order alone use numbered entries with made-up paths, while tests that start playback use
 * generated audio files.
 */
#include "document/desktop_library_data.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_list_model.h"
#include "playback/queue/queue_page.h"
#include "playback/queue/queue_sidebar.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using app::DesktopLibraryTrack;
using app::PageId;
using app::PlaybackState;
using app::QueueRowButton;
using app::SyncPageState;
using testing_support::audioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Upper bound in milliseconds for each task and wait in these tests.
constexpr int kTimeoutMs = 15000;

// The number alone determines path, title and artist, so entry(2) built twice gives the same path.
// No audio file is created for it, so a test that expects sound needs playableTracks() instead.
DesktopLibraryTrack entry(int n)
{
    return testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(n), [&](app::DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel %1").arg(n);
        f.artist = QStringLiteral("Interpret %1").arg(n);
    });
}

QList<DesktopLibraryTrack> entries(std::initializer_list<int> numbers)
{
    QList<DesktopLibraryTrack> list;
    for (int n : numbers)
        list << entry(n);
    return list;
}

QStringList pathsOf(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList paths;
    for (const DesktopLibraryTrack& t : tracks)
        paths << t.path();
    return paths;
}

// Builds the expected paths through entry(), so they match the queue's without the path pattern
// being repeated in the tests.
QStringList pathsOf(std::initializer_list<int> numbers) { return pathsOf(entries(numbers)); }

// Reads the document from disk anew on each call. A file that cannot be opened gives a default
// document, which lets a polling caller compare, fail and try again.
app::DesktopLibraryData fileDocument()
{
    QFile f(app::desktopLibraryFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return app::DesktopLibraryData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
}

// Delivers the event directly and synchronously, so its effect on the target can be checked right
// after the call. `held` is the button state once the event has happened: the left button for a
// press or a drag move, none for a release.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    // Qt expects a move event to name no causing button; the button being dragged with appears in
    // `held` alone.
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class PlayQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The snack bar connection is made before the page state starts, so messages sent during
        // the start are recorded too. The page is also the connection's context, which ends the
        // connection together with it.
        page_ = std::make_unique<SyncPageState>();
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
    }

    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, hence the null check. Disposal is run
        // as a task before the object is destroyed.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    app::MediaPlayer& player() { return *play().mainPlayer(); }
    // Writes both fields directly and checks nothing, so a test can set up an index of -1 or one
    // past the end. Both change inside one setState, so listeners do not see the new queue with
    // the old index.
    void setQueue(const QList<DesktopLibraryTrack>& queue, int index)
    {
        page_->setState([&] {
            play().playbackQueue = queue;
            play().currentQueueIndex = index;
        });
    }
    // Runs the coalesced changed() and the saves it started.
    void settle() { ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }, kTimeoutMs)); }
    // The document on disk holds the queue and index of the state.
    bool savedMatchesState()
    {
        // Saving finishes some time after the state has changed, so the comparison is repeated
        // until it holds or the timeout ends it.
        return waitUntil(
            [&] {
                // The file is read again on every attempt; a copy taken before the loop could not
                // pick up a later save.
                const app::DesktopLibraryData saved = fileDocument();
                return saved.playbackQueuePaths == pathsOf(play().playbackQueue)
                    && saved.currentQueueIndex == play().currentQueueIndex;
            },
            kTimeoutMs);
    }
    // Gives four tracks with real audio in the fixed order mp3, wav, flac, ogg. Tests rely on
    // these positions: index 3 is the ogg file and 4 is the first invalid index.
    QList<DesktopLibraryTrack> playableTracks()
    {
        const auto& fx = audioFixtures();
        QList<DesktopLibraryTrack> tracks;
        for (const char* format : {"mp3", "wav", "flac", "ogg"})
            tracks << testing_support::makeTrack(fx.tone(QString::fromLatin1(format)));
        return tracks;
    }
    bool playing(const DesktopLibraryTrack& track)
    {
        // Both conditions are needed: the player may still be playing the previous track, and the
        // path alone does not tell that playback is running.
        return waitUntil([&] { return player().playing() && player().lastMedia() == track.path(); }, kTimeoutMs);
    }

    // Declared first so that it exists before the page state is created and is destroyed after it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
};

} // namespace

// An insert as next lands directly behind the current index, limited to the bounds of the queue:
// index 3 gives position 4, index -1 gives position 0, and index 7 in a queue of two gives
// position 2. The index keeps its value, even an invalid one, except that an empty queue goes from
// -1 to 0.
TEST_F(PlayQueueTest, EnqueuingInsertsAfterTheCurrentEntryOrAppends)
{
    struct Case {
        const char* label;
        QList<DesktopLibraryTrack> before;
        int indexBefore;
        bool next;
        QStringList expected;
        int expectedIndex;
        const char* snack;
    };
    const Case cases[] = {
        {"next while entry 4 of 10 plays", entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, true,
         pathsOf({1, 2, 3, 4, 21, 22, 23, 5, 6, 7, 8, 9, 10}), 3, "3 Titel als Nächstes eingefügt."},
        {"append", entries({1, 2, 3}), 0, false, pathsOf({1, 2, 3, 21, 22, 23}), 0,
         "3 Titel zur Warteschlange hinzugefügt."},
        {"next with index -1", entries({1, 2}), -1, true, pathsOf({21, 22, 23, 1, 2}), -1,
         "3 Titel als Nächstes eingefügt."},
        {"next with an index past the end", entries({1, 2}), 7, true, pathsOf({1, 2, 21, 22, 23}), 7,
         "3 Titel als Nächstes eingefügt."},
        {"into an empty queue", {}, -1, false, pathsOf({21, 22, 23}), 0, "3 Titel zur Warteschlange hinzugefügt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setQueue(c.before, c.indexBefore);
        snacks_.clear();
        play().enqueueTracks(entries({21, 22, 23}), c.next);
        EXPECT_EQ(pathsOf(play().playbackQueue), c.expected);
        EXPECT_EQ(play().currentQueueIndex, c.expectedIndex);
        EXPECT_EQ(snacks_, QStringList{QString::fromUtf8(c.snack)});
        // The index is compared as well, so -1 and 7 have to arrive on disk unchanged.
        EXPECT_TRUE(savedMatchesState());
    }
    // Nothing started playing.
    EXPECT_TRUE(player().lastMedia().isEmpty());

    // Lets earlier saves finish first; otherwise the idle check at the end could not tell whether
    // the empty call started one.
    settle();
    snacks_.clear();
    play().enqueueTracks({}, true);
    // The queue is still the one left by the last case, so this subscript has to follow if cases
    // are added or reordered.
    EXPECT_EQ(pathsOf(play().playbackQueue), cases[4].expected);
    EXPECT_TRUE(snacks_.isEmpty());
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
}

// With five entries and index 2, only indices 3 and 4 are upcoming. Edits that touch an index up
// to 2, or one outside the queue, must leave everything as it was.
TEST_F(PlayQueueTest, OnlyUpcomingEntriesAreRemovedOrMoved)
{
    struct Case {
        const char* label;
        std::function<void(PlaybackState&)> edit;
        QStringList expected; // empty: unchanged
    };
    // The first argument of reorderUpcomingQueue is the index after which upcoming entries are
    // counted, then come the row to move and the slot to drop it in. Slots are gaps counted before
    // the row is taken out: (0, 0, 3) sees 2, 3, 4, 5 and puts 2 below the third, giving 3, 4, 2,
    // 5. For (2, 0, 1) the slot lies directly below the row itself, so nothing moves.
    const Case cases[] = {
        {"remove the current entry", [](PlaybackState& p) { p.removeQueueIndex(2); }, {}},
        {"remove a played entry", [](PlaybackState& p) { p.removeQueueIndex(0); }, {}},
        {"remove past the end", [](PlaybackState& p) { p.removeQueueIndex(5); }, {}},
        {"remove an upcoming entry", [](PlaybackState& p) { p.removeQueueIndex(3); }, pathsOf({1, 2, 3, 5})},
        {"move the current entry", [](PlaybackState& p) { p.moveQueueIndex(2, 1); }, {}},
        {"move a played entry down", [](PlaybackState& p) { p.moveQueueIndex(1, 1); }, {}},
        {"move onto the current entry", [](PlaybackState& p) { p.moveQueueIndex(3, -1); }, {}},
        {"move below the end", [](PlaybackState& p) { p.moveQueueIndex(4, 1); }, {}},
        {"move from past the end", [](PlaybackState& p) { p.moveQueueIndex(5, -1); }, {}},
        {"move up", [](PlaybackState& p) { p.moveQueueIndex(4, -1); }, pathsOf({1, 2, 3, 5, 4})},
        {"move down", [](PlaybackState& p) { p.moveQueueIndex(3, 1); }, pathsOf({1, 2, 3, 5, 4})},
        {"reorder: first upcoming below the third", [](PlaybackState& p) { p.reorderUpcomingQueue(0, 0, 3); },
         pathsOf({1, 3, 4, 2, 5})},
        {"reorder: last upcoming to the top", [](PlaybackState& p) { p.reorderUpcomingQueue(2, 1, 0); },
         pathsOf({1, 2, 3, 5, 4})},
        {"reorder: a slot far below clamps", [](PlaybackState& p) { p.reorderUpcomingQueue(2, 0, 99); },
         pathsOf({1, 2, 3, 5, 4})},
        {"reorder: dropped on its own slot", [](PlaybackState& p) { p.reorderUpcomingQueue(2, 0, 1); }, {}},
        {"reorder: outside the upcoming entries", [](PlaybackState& p) { p.reorderUpcomingQueue(2, 2, 0); }, {}},
        {"reorder: negative index", [](PlaybackState& p) { p.reorderUpcomingQueue(2, -1, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setQueue(entries({1, 2, 3, 4, 5}), 2);
        // The save caused by setQueue has to be over before the edit, or it would be mistaken for
        // one started by a refused edit.
        settle();
        c.edit(play());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({1, 2, 3, 4, 5}));
            // A refused edit must not start a save either.
            EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
        } else {
            EXPECT_EQ(pathsOf(play().playbackQueue), c.expected);
            EXPECT_TRUE(savedMatchesState());
        }
        EXPECT_EQ(play().currentQueueIndex, 2);
    }
}

TEST_F(PlayQueueTest, StartingAnIndexPlaysThatEntryAndKeepsTheQueue)
{
    const QList<DesktopLibraryTrack> tracks = playableTracks();
    page_->library().replaceLibraryTracks(tracks);
    setQueue(tracks, 0);
    // The two values sit just outside the valid range 0 to 3. They are tried before the valid
    // start because the player has no last media until then.
    for (int index : {-1, int(tracks.size())}) {
        runTask(play().startQueueIndex(index), kTimeoutMs);
        EXPECT_EQ(play().currentQueueIndex, 0);
        EXPECT_TRUE(player().lastMedia().isEmpty());
    }
    runTask(play().startQueueIndex(2), kTimeoutMs);
    EXPECT_TRUE(playing(tracks[2]));
    EXPECT_EQ(play().currentQueueIndex, 2);
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf(tracks));
}

TEST_F(PlayQueueTest, APlaylistBecomesTheQueueAndAnEmptyOneOnlyTellsSo)
{
    const QList<DesktopLibraryTrack> tracks = playableTracks();
    page_->library().replaceLibraryTracks(tracks);
    // Index 1 differs from the 0 that a started playlist sets, so an empty playlist that reset the
    // index would be noticed.
    setQueue(entries({1, 2}), 1);
    runTask(play().playPlaylistTracks({}), kTimeoutMs);
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Diese Playlist enthält aktuell keine verfügbaren Titel.")});
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({1, 2}));
    EXPECT_EQ(play().currentQueueIndex, 1);

    // The ogg track followed by the wav track, which is neither the library's order nor its full
    // content. The queue must therefore come from the playlist, and playback starts with its first
    // entry.
    const QList<DesktopLibraryTrack> playlist{tracks[3], tracks[1]};
    runTask(play().playPlaylistTracks(playlist), kTimeoutMs);
    EXPECT_TRUE(playing(tracks[3]));
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf(playlist));
    EXPECT_EQ(play().currentQueueIndex, 0);
}

TEST_F(PlayQueueTest, ClearingOnTheQueuePageShowsThePlayerAndKeepsTheMusicPlaying)
{
    const QList<DesktopLibraryTrack> tracks = playableTracks();
    page_->library().replaceLibraryTracks(tracks);
    runTask(play().startLibraryTrack(tracks[0], tracks), kTimeoutMs);
    ASSERT_TRUE(playing(tracks[0]));
    page_->setState([&] { page_->pageId = PageId::Queue; });
    app::QueuePage queuePage(*page_);
    queuePage.resize(900, 800);
    queuePage.show();
    ASSERT_TRUE(queuePage.clearButton()->isVisibleTo(&queuePage));
    queuePage.clearButton()->click();

    // Clearing while the queue page is the current one leads to the player page, as the queue has
    // nothing left to show.
    EXPECT_EQ(page_->pageId, PageId::Player);
    EXPECT_FALSE(play().queueSidebarVisible);
    EXPECT_TRUE(play().playbackQueue.isEmpty());
    EXPECT_EQ(play().currentQueueIndex, -1);
    EXPECT_TRUE(savedMatchesState());
    // With an empty queue and index -1, skipping forward finds no entry and must leave the running
    // track alone.
    runTask(play().skipTrack(true), kTimeoutMs);
    EXPECT_EQ(player().lastMedia(), tracks[0].path());
    EXPECT_TRUE(player().playing());

    // Cleared elsewhere, the page stays.
    setQueue(entries({1}), 0);
    page_->setState([&] { page_->pageId = PageId::Home; });
    play().clearQueue();
    EXPECT_EQ(page_->pageId, PageId::Home);

    // This page is not connected to changed(), so it is refreshed by hand once the pending events
    // have run.
    QCoreApplication::processEvents();
    queuePage.refresh();
    EXPECT_EQ(queuePage.subtitle()->text(), QStringLiteral("Plane hier deine nächste Musikwiedergabe."));
    EXPECT_TRUE(queuePage.emptyText()->isVisibleTo(&queuePage));
    EXPECT_FALSE(queuePage.view()->isVisibleTo(&queuePage));
}

TEST_F(PlayQueueTest, TheSidebarShowsTheCurrentEntryAndTheUpcomingOnes)
{
    app::QueueSidebar sidebar(*page_);
    sidebar.resize(280, 700);
    sidebar.show();
    EXPECT_EQ(sidebar.width(), qRound(play().queueSidebarWidth));

    // Appending to the empty queue makes entry 1 current, which leaves entries 2 and 3 as the two
    // upcoming rows. Model row 0 therefore stands for queue index 1.
    play().enqueueTracks(entries({1, 2, 3}), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar.currentTile()->index(), 0);
    EXPECT_EQ(sidebar.model()->rowCount(), 2);
    EXPECT_EQ(sidebar.model()->trackAt(0).path(), entry(2).path());
    EXPECT_NE(sidebar.findChild<QLabel*>(), nullptr);
    // Looks for a label with exactly this text and skips hidden ones, so a hint that exists but is
    // not shown counts as absent.
    const auto labelShown = [&](const QString& text) {
        for (QLabel* label : sidebar.findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(&sidebar))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(labelShown(QStringLiteral("2 weitere Titel")));
    EXPECT_TRUE(labelShown(QStringLiteral("Titel am Griff ziehen, um ihre Reihenfolge zu ändern.")));
    EXPECT_FALSE(labelShown(QStringLiteral("Füge per Rechtsklick weitere Titel hinzu.")));

    // The last entry current, and an index the converter left past the end: no upcoming ones.
    for (int index : {2, 9}) {
        setQueue(entries({1, 2, 3}), index);
        QCoreApplication::processEvents();
        // Index 9 in a queue of three is displayed as the last entry, index 2, although the state
        // still holds 9.
        EXPECT_EQ(sidebar.currentTile()->index(), 2);
        EXPECT_EQ(sidebar.model()->rowCount(), 0);
        EXPECT_TRUE(labelShown(QStringLiteral("Keine weiteren Titel")));
        EXPECT_TRUE(labelShown(QStringLiteral("Füge per Rechtsklick weitere Titel hinzu.")));
        EXPECT_FALSE(sidebar.upcomingView()->isVisibleTo(&sidebar));
    }
}

TEST_F(PlayQueueTest, TheSidebarButtonsChangeTheWidthWithinItsLimitsAndSaveNothing)
{
    setQueue(entries({1, 2}), 0);
    app::QueueSidebar sidebar(*page_);
    sidebar.show();
    // The idle check at the end is meaningful only if the save from setQueue is done by now.
    settle();
    QToolButton* narrower = sidebar.button(QStringLiteral("Warteschlange schmaler"));
    QToolButton* wider = sidebar.button(QStringLiteral("Warteschlange breiter"));
    ASSERT_TRUE(narrower && wider);
    for (int i = 0; i < 3; ++i)
        narrower->click();
    // Three clicks reach the lower limit of 220, and the nine below cover the 240 up to the upper
    // limit of 460. The state holds the new width at once, the widget takes it over after the
    // events have run.
    EXPECT_EQ(play().queueSidebarWidth, 220);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar.width(), 220);
    for (int i = 0; i < 9; ++i)
        wider->click();
    EXPECT_EQ(play().queueSidebarWidth, 460);
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar.width(), 460);

    sidebar.button(QStringLiteral("Warteschlange öffnen"))->click();
    EXPECT_EQ(page_->pageId, PageId::Queue);
    sidebar.button(QStringLiteral("Seitenleiste ausblenden"))->click();
    EXPECT_FALSE(play().queueSidebarVisible);
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
}

TEST_F(PlayQueueTest, DraggingAnUpcomingTileByItsHandleReorders)
{
    // With index 0 current, sidebar rows 0 to 3 stand for queue indices 1 to 4.
    setQueue(entries({1, 2, 3, 4, 5}), 0);
    app::QueueSidebar sidebar(*page_);
    sidebar.resize(280, 700);
    sidebar.show();
    QCoreApplication::processEvents();
    app::QueueUpcomingView* view = sidebar.upcomingView();
    QWidget* viewport = view->viewport();
    // Rectangles come from the view's current layout, so they are valid only after the pending
    // events have run.
    const auto tile = [&](int row) { return view->visualRect(sidebar.model()->index(row)); };
    const auto handleOf = [&](int row) { return app::QueueTileGeometry::handleRect(tile(row)).center(); };

    // A press outside the handle does not drag.
    const QPoint body = tile(0).center();
    sendMouse(viewport, QEvent::MouseButtonPress, body, Qt::LeftButton);
    EXPECT_EQ(view->draggedRow(), -1);
    // The same movement as in the real drag below, so the place of the press is all that differs.
    sendMouse(viewport, QEvent::MouseMove, QPoint(body.x(), tile(2).bottom() + 2), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, QPoint(body.x(), tile(2).bottom() + 2), Qt::NoButton);
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({1, 2, 3, 4, 5}));

    // The first upcoming entry dropped below the third.
    sendMouse(viewport, QEvent::MouseButtonPress, handleOf(0), Qt::LeftButton);
    EXPECT_EQ(view->draggedRow(), 0);
    // Two pixels below the third tile, which falls into the gap after row 2 and so into slot 3.
    const QPoint below(handleOf(0).x(), tile(2).bottom() + 2);
    sendMouse(viewport, QEvent::MouseMove, below, Qt::LeftButton);
    EXPECT_EQ(view->dropSlot(), 3);
    sendMouse(viewport, QEvent::MouseButtonRelease, below, Qt::NoButton);
    // Of the upcoming entries 2, 3, 4, 5, the first moves behind the third; entry 1 stays in front
    // as the current one.
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({1, 3, 4, 2, 5}));
    EXPECT_TRUE(savedMatchesState());
}

// The dragged row is counted from the current entry, so it means another track once the index
// advances: row 0 is entry 2 at index 0 but entry 3 at index 1. A drop after such a change must
// not reorder anything.
TEST_F(PlayQueueTest, ADragEndsWithoutADropWhenTheQueueMovesOnUnderIt)
{
    setQueue(entries({1, 2, 3, 4, 5}), 0);
    app::QueueSidebar sidebar(*page_);
    sidebar.resize(280, 700);
    sidebar.show();
    QCoreApplication::processEvents();
    app::QueueUpcomingView* view = sidebar.upcomingView();
    QWidget* viewport = view->viewport();
    const auto tile = [&](int row) { return view->visualRect(sidebar.model()->index(row)); };
    // Both points are computed once and used in both passes. That works because each pass restores
    // the same queue and lets the sidebar lay it out before the press.
    const QPoint handle = app::QueueTileGeometry::handleRect(tile(0)).center();
    const QPoint below(handle.x(), tile(2).bottom() + 2);

    struct Case {
        const char* label;
        bool refreshBeforeRelease;
    };
    // Released after the sidebar followed the change, and before the refresh ran.
    for (const Case c : {Case{"refreshed", true}, Case{"not refreshed yet", false}}) {
        SCOPED_TRACE(c.label);
        setQueue(entries({1, 2, 3, 4, 5}), 0);
        QCoreApplication::processEvents();
        sendMouse(viewport, QEvent::MouseButtonPress, handle, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseMove, below, Qt::LeftButton);
        // Makes sure a drag is really under way; without one the unchanged queue at the end would
        // prove nothing.
        ASSERT_EQ(view->draggedRow(), 0);
        page_->setState([&] { play().currentQueueIndex = 1; }); // the track advanced
        if (c.refreshBeforeRelease) {
            // The sidebar follows the new index here and gives up the drag. In the other pass this
            // is left out, so the move and release reach a view that still shows the old rows.
            QCoreApplication::processEvents();
            EXPECT_EQ(view->draggedRow(), -1);
        }
        sendMouse(viewport, QEvent::MouseMove, below, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseButtonRelease, below, Qt::NoButton);
        EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({1, 2, 3, 4, 5}));
    }
}

TEST_F(PlayQueueTest, TilesStartTheirEntryAndTheCloseButtonRemovesIt)
{
    const QList<DesktopLibraryTrack> tracks = playableTracks();
    page_->library().replaceLibraryTracks(tracks);
    setQueue(tracks, 0);
    app::QueueSidebar sidebar(*page_);
    sidebar.resize(280, 700);
    sidebar.show();
    QCoreApplication::processEvents();
    app::QueueUpcomingView* view = sidebar.upcomingView();
    const auto tile = [&](int row) { return view->visualRect(sidebar.model()->index(row)); };

    // Sidebar row 2 is queue index 3, so closing it removes the last of the four tracks.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, app::QueueTileGeometry::closeRect(tile(2)).center());
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf({tracks[0], tracks[1], tracks[2]}));
    // The sidebar has to drop the removed row before the next click position is computed.
    QCoreApplication::processEvents();

    // Row 1 is queue index 2, as the current entry at index 0 is not among the rows.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, tile(1).center());
    EXPECT_TRUE(playing(tracks[2]));
    EXPECT_EQ(play().currentQueueIndex, 2);
    // Waits for the first start to finish, so that the click on the current tile begins a start of
    // its own.
    EXPECT_TRUE(waitUntil([&] { return !play().startingPlayback; }, kTimeoutMs));

    // Brings the current tile up to date with index 2 before it is clicked.
    QCoreApplication::processEvents();
    QTest::mouseClick(sidebar.currentTile(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return play().startingPlayback; }, kTimeoutMs) || playing(tracks[2]));
    EXPECT_TRUE(playing(tracks[2]));
    EXPECT_EQ(play().currentQueueIndex, 2);
}

TEST_F(PlayQueueTest, TheQueuePageListsEveryEntryWithItsButtons)
{
    setQueue(entries({1, 2, 3, 4, 5}), 1);
    app::QueuePage queuePage(*page_);
    queuePage.resize(900, 900);
    queuePage.show();
    // What the frame does for the page it shows.
    QObject::connect(page_.get(), &SyncPageState::changed, &queuePage, &app::QueuePage::refresh);
    QCoreApplication::processEvents();
    EXPECT_EQ(queuePage.subtitle()->text(),
              QStringLiteral("5 Titel · Der aktuelle Titel bleibt oben, kommende Titel können direkt gestartet, "
                             "entfernt oder sortiert werden."));
    // A short queue gets a list of its own height, not a fixed box.
    EXPECT_EQ(queuePage.view()->height(), 5 * app::QueueRowGeometry::kHeight + 2 * queuePage.view()->frameWidth());
    EXPECT_FALSE(queuePage.emptyText()->isVisibleTo(&queuePage));
    app::QueueRowView* view = queuePage.view();
    // Computes the position from the present layout on each call, since rows move or disappear
    // between the cases.
    const auto button = [&](int row, QueueRowButton which) {
        return app::QueueRowGeometry::buttonRect(view->visualRect(queuePage.model()->index(row)), which).center();
    };
    // Runs the events after the click, so the connected refresh has updated the list before the
    // next position is computed.
    const auto click = [&](QPoint at) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(view->buttonAt(button(1, QueueRowButton::up), 1), QueueRowButton::none); // the current row has none

    struct Case {
        const char* label;
        int row;
        QueueRowButton which;
        QStringList expected;
    };
    // The cases share one queue and build on each other, so their order matters. "up" on row 3
    // lifts entry 4 above entry 3, "down" on row 2 takes the same entry back, and "remove" on row
    // 4 then drops entry 5.
    const Case cases[] = {
        {"up on the first upcoming row is disabled", 2, QueueRowButton::up, pathsOf({1, 2, 3, 4, 5})},
        {"down on the last row is disabled", 4, QueueRowButton::down, pathsOf({1, 2, 3, 4, 5})},
        {"down on a played row does nothing", 0, QueueRowButton::down, pathsOf({1, 2, 3, 4, 5})},
        {"remove on a played row does nothing", 0, QueueRowButton::remove, pathsOf({1, 2, 3, 4, 5})},
        {"up", 3, QueueRowButton::up, pathsOf({1, 2, 4, 3, 5})},
        {"down", 2, QueueRowButton::down, pathsOf({1, 2, 3, 4, 5})},
        {"remove", 4, QueueRowButton::remove, pathsOf({1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        click(button(c.row, c.which));
        EXPECT_EQ(pathsOf(play().playbackQueue), c.expected);
        EXPECT_EQ(play().currentQueueIndex, 1);
        // A click on a button must not also count as a tap on the row, which would start playback.
        EXPECT_TRUE(play().mainPlayer()->lastMedia().isEmpty());
    }
    // Four entries remain with index 1 current. Row 2 is the first upcoming one and cannot move
    // above the current entry, while row 3 still has row 2 to pass.
    EXPECT_FALSE(app::QueueRowDelegate::buttonEnabled(*queuePage.model(), 2, QueueRowButton::up));
    EXPECT_TRUE(app::QueueRowDelegate::buttonEnabled(*queuePage.model(), 3, QueueRowButton::up));
    EXPECT_TRUE(savedMatchesState());
}

TEST_F(PlayQueueTest, ATapOnAQueuePageRowPlaysIt)
{
    const QList<DesktopLibraryTrack> tracks = playableTracks();
    page_->library().replaceLibraryTracks(tracks);
    // Row 0 lies before the current index 2, so the tap below goes to an entry the queue has
    // already passed. Starting it moves the index back to 0 and leaves the order unchanged.
    setQueue(tracks, 2);
    app::QueuePage queuePage(*page_);
    queuePage.resize(900, 900);
    queuePage.show();
    QCoreApplication::processEvents();
    const QRect row = queuePage.view()->visualRect(queuePage.model()->index(0));
    QTest::mouseClick(queuePage.view()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(row.left() + 80, row.center().y()));
    EXPECT_TRUE(playing(tracks[0]));
    EXPECT_EQ(play().currentQueueIndex, 0);
    EXPECT_EQ(pathsOf(play().playbackQueue), pathsOf(tracks));
}
