/*
 * Drives the player page, the footer and the mini player dialog against one real page state and
 * reads back what they show. Tests change that state through select() or setState(), call settle()
 * to bring the changes to the screens, and then look at labels, buttons and sizes. The footer and
 * the page are created on first use and share the playback state, so one change can be compared
 * across both. The later tests play real audio files and wait for the player, because its commands
 * finish asynchronously.
 */
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/screens/mini_player_dialog.h"
#include "playback/screens/mini_player_footer.h"
#include "playback/screens/player_controls.h"
#include "playback/screens/player_page.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/spinner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

using app::DesktopLibraryTrack;
using app::MiniPlayerFooter;
using app::PlaybackState;
using app::PlayerPage;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 15000;

// The two functions look at different numbers. The label judges the rounded volume and
// volumeAmplified() the exact one, so 100.4 reads as plain "100 %" yet counts as amplified, while
// 100.6 rounds to 101 and is marked in both.
TEST(VolumeLabel, RoundsAndMarksAmplifiedVolume)
{
    struct Case {
        double volume;
        const char* text;
        bool amplified;
    };
    const Case cases[] = {{0, "0 %", false},           {100, "100 %", false},         {100.4, "100 %", true},
                          {100.6, "101 % verstärkt", true}, {101, "101 % verstärkt", true}, {200, "200 % verstärkt", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(app::volumeLabel(c.volume), QString::fromUtf8(c.text)) << c.volume;
        EXPECT_EQ(app::volumeAmplified(c.volume), c.amplified) << c.volume;
    }
}

// Holds one started page state and the screens built from it. footer() and playerPage() create
// their widget on the first call and hand out the same one afterwards.
class PlayerScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
    }
    // The screens go first because they were built from the playback state and read from it. The
    // page state is then disposed, and freed once that has finished.
    void TearDown() override
    {
        footer_.reset();
        playerPage_.reset();
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }
    PlaybackState& play() { return page_->playback(); }
    app::LibraryState& library() { return page_->library(); }

    // The path comes from the title, so two tracks with the same title are the same file to the
    // library. No file exists there, so these tracks suit tests that don't play.
    DesktopLibraryTrack track(const QString& title, const QString& artist, const QString& album = QStringLiteral("Album"),
                              const QString& genre = QStringLiteral("Pop"), std::optional<double> bpm = {})
    {
        return testing_support::makeTrack(QStringLiteral("/music/%1.mp3").arg(title), [&](app::DesktopLibraryTrackFields& f) {
            f.title = title;
            f.artist = artist;
            f.album = album;
            f.genre = genre;
            f.bpm = bpm;
        });
    }
    // Goes through setState() so that the screens are told about the change; assigning the field
    // directly would leave them as they were.
    void select(const DesktopLibraryTrack& t)
    {
        page_->setState([&] { library().selectedTrack = t; });
    }
    // Runs the coalesced change, so the shown screens refresh as the frame would.
    void settle()
    {
        QCoreApplication::processEvents();
        // Screens that don't exist yet are skipped, not created, so settle() may be called before
        // the first use of footer() or playerPage().
        if (footer_)
            footer_->refresh();
        if (playerPage_)
            playerPage_->refresh();
    }
    MiniPlayerFooter& footer()
    {
        // The width is set here while the height stays the footer's own, which one test compares
        // with kHeight. It has to be shown, since isVisible() on its children is false otherwise.
        if (!footer_) {
            footer_.reset(play().miniPlayerFooter());
            footer_->resize(1280, footer_->height());
            footer_->show();
        }
        return *footer_;
    }
    // The width counts on the first call alone; later calls return the existing page unchanged.
    PlayerPage& playerPage(int width = 1280)
    {
        if (!playerPage_) {
            // The cast is unchecked and relies on playerPage() creating a PlayerPage. The fixture
            // owns the result.
            playerPage_.reset(static_cast<PlayerPage*>(play().playerPage()));
            playerPage_->resize(width, 720);
            playerPage_->show();
            // Lets the layout run once, so sizes and visibility are settled before a test reads
            // them.
            QCoreApplication::processEvents();
        }
        return *playerPage_;
    }

    // Members are destroyed in reverse order: the screens before the page state, and the support
    // folder last.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<MiniPlayerFooter> footer_;
    std::unique_ptr<PlayerPage> playerPage_;
};

// Nothing is selected or loaded, so the footer swaps its track row for a note and the page its
// panel for a card.
TEST_F(PlayerScreensTest, WithoutATrackThePagesOfferTheLibrary)
{
    EXPECT_TRUE(footer().noteRow()->isVisible());
    EXPECT_FALSE(footer().trackRow()->isVisible());
    EXPECT_TRUE(playerPage().emptyCard()->isVisible());
    EXPECT_FALSE(playerPage().panel()->isVisible());
}

TEST_F(PlayerScreensTest, QueueChipAndSkipControls)
{
    // A selected track with nothing queued counts as a queue of one, so there is nowhere to skip
    // to on any of the three screens.
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    settle();
    EXPECT_EQ(playerPage().queueChip()->text(), QStringLiteral("1 / 1"));
    EXPECT_FALSE(playerPage().previousButton()->isEnabled());
    EXPECT_FALSE(playerPage().nextButton()->isEnabled());
    EXPECT_FALSE(footer().previousButton()->isEnabled());
    EXPECT_FALSE(footer().nextButton()->isEnabled());
    {
        // The dialog lives in its own scope, so it is gone before the queue is changed below.
        app::MiniPlayerDialog dialog(*page_);
        EXPECT_FALSE(dialog.previousButton()->isEnabled());
        EXPECT_FALSE(dialog.nextButton()->isEnabled());
        EXPECT_TRUE(dialog.playButton()->isEnabled());
    }

    page_->setState([&] {
        for (int i = 0; i < 5; ++i)
            play().playbackQueue.append(track(QStringLiteral("Q%1").arg(i), QStringLiteral("X")));
        // No current entry. The chip treats -1 as the first position and shows "1 / 5", and
        // skipping is possible because the queue has entries.
        play().currentQueueIndex = -1;
    });
    settle();
    EXPECT_EQ(playerPage().queueChip()->text(), QStringLiteral("1 / 5"));
    EXPECT_TRUE(playerPage().nextButton()->isEnabled());
    EXPECT_TRUE(footer().previousButton()->isEnabled());
    // The position isn't limited at the upper end: index 9 is shown as 10 next to a queue of 5.
    page_->setState([&] { play().currentQueueIndex = 9; });
    settle();
    EXPECT_EQ(playerPage().queueChip()->text(), QStringLiteral("10 / 5"));
}

TEST_F(PlayerScreensTest, DetailsChipsAndAlbum)
{
    // Title and artist contain markup and an entity, which must appear as typed and not be
    // interpreted. Album and genre are empty, and no year is given.
    select(track(QStringLiteral("<b>Titel</b>"), QStringLiteral("&amp;"), QString(), QString(), 127.6));
    settle();
    EXPECT_EQ(playerPage().titleText()->text(), QStringLiteral("<b>Titel</b>"));
    EXPECT_EQ(playerPage().albumText()->text(), QStringLiteral("Unbekanntes Album"));
    // The footer keeps its separator when album and genre are both empty, whereas the page puts a
    // replacement text for the album.
    EXPECT_EQ(footer().albumText()->text(), QStringLiteral(" · "));
    // An empty genre still shows its chip, without text. The year chip is hidden, and 127.6 is
    // rounded to 128 BPM.
    EXPECT_TRUE(playerPage().genreChip()->isVisible());
    EXPECT_EQ(playerPage().genreChip()->text(), QString());
    EXPECT_FALSE(playerPage().yearChip()->isVisible());
    EXPECT_EQ(playerPage().bpmChip()->text(), QStringLiteral("128 BPM"));
    EXPECT_EQ(footer().artistText()->text(), QStringLiteral("&amp;"));
}

TEST_F(PlayerScreensTest, StartingShowsRingsAndKeepsTheDialogPlayable)
{
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    // The flag is set by hand, so the starting state holds still without a player racing to finish
    // it.
    page_->setState([&] { play().startingPlayback = true; });
    settle();
    EXPECT_TRUE(playerPage().playControl()->ringShown());
    EXPECT_FALSE(playerPage().playControl()->button()->isEnabled());
    EXPECT_FALSE(footer().playButton()->isEnabled());
    EXPECT_TRUE(footer().ring()->isVisible());
    // The dialog's play button doesn't follow the starting flag, unlike the buttons of the page
    // and the footer.
    app::MiniPlayerDialog dialog(*page_);
    EXPECT_TRUE(dialog.playButton()->isEnabled());
}

TEST_F(PlayerScreensTest, NarrowBelow820)
{
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    settle();
    PlayerPage& shown = playerPage();
    // The two widths on either side of the limit: 819 is narrow with a cover of 270, 820 is wide
    // with 350.
    for (int width : {819, 820}) {
        shown.content()->resize(width, 600);
        QCoreApplication::processEvents();
        // The page's own layout may resize the content again; the rule reads its width.
        const bool expected = shown.content()->width() < 820;
        EXPECT_EQ(shown.narrow(), expected) << width;
        EXPECT_EQ(shown.cover()->coverSize(), expected ? 270 : 350);
    }
}

TEST_F(PlayerScreensTest, FooterVolumeMarks)
{
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    settle();
    struct Case {
        double volume;
        const char* tooltip;
        const char* muteIcon;
        const char* muteTip;
    };
    // The tooltip warns as soon as the exact volume is above 100, while its wording follows the
    // rounded value. So 100.4 reads "100 %" and still carries the hint about distortion.
    const Case cases[] = {
        {100, "Lautstärke 100 %", "volume_up", "Stummschalten"},
        {100.4, "100 % – bei Verzerrungen etwas reduzieren.", "volume_up", "Stummschalten"},
        {101, "101 % verstärkt – bei Verzerrungen etwas reduzieren.", "volume_up", "Stummschalten"},
        {0, "Lautstärke 0 %", "volume_off", "Ton wieder einschalten"},
    };
    for (const Case& c : cases) {
        runTask(play().setPlayerVolume(c.volume), kTimeoutMs);
        // The volume takes effect asynchronously, so the screens are read after the state reports
        // it. The tolerance allows for a value that comes back slightly changed.
        ASSERT_TRUE(waitUntil([&] { return std::abs(play().userVolume() - c.volume) < 0.01; }, kTimeoutMs))
            << c.volume << " " << play().userVolume();
        // No settle() here: once the screens exist, from the second case on, they have to follow
        // the volume by themselves.
        QCoreApplication::processEvents();
        EXPECT_EQ(footer().volumeSlider()->toolTip(), QString::fromUtf8(c.tooltip)) << c.volume;
        EXPECT_EQ(footer().muteButton()->property("iconName").toString(), QString::fromUtf8(c.muteIcon));
        EXPECT_EQ(footer().muteButton()->toolTip(), QString::fromUtf8(c.muteTip));
        // The page's mute icon stays the same at volume 0; the footer's changes to volume_off.
        EXPECT_EQ(playerPage().muteButton()->property("iconName").toString(), QStringLiteral("volume_up"));
        // One slider step is 5 percent. Volume 100 gives 20, 101 gives 20.2 and is rounded to 20
        // as well.
        EXPECT_EQ(footer().volumeSlider()->value(), int(std::lround(c.volume / 5)));
        EXPECT_EQ(playerPage().volumeSlider()->value(), int(std::lround(c.volume / 5)));
    }
}

TEST_F(PlayerScreensTest, FooterSliderAppliesTheUsersMove)
{
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    settle();
    // Step 30 stands for 30 * 5 = 150 percent, which has to arrive in the playback state without
    // any other call.
    footer().volumeSlider()->setValue(30);
    EXPECT_TRUE(waitUntil([&] { return play().userVolume() == 150; }, kTimeoutMs));
}

TEST_F(PlayerScreensTest, TheStatusLineKeepsTheFootersHeight)
{
    EXPECT_EQ(footer().height(), MiniPlayerFooter::kHeight);
    // The track row's container is compared by its top edge, so a status line that pushes the row
    // down fails even if the total height stays the same.
    const int rowTop = footer().trackRow()->parentWidget()->y();
    page_->log(QStringLiteral("Eine Meldung"));
    settle();
    EXPECT_EQ(footer().height(), MiniPlayerFooter::kHeight);
    EXPECT_EQ(footer().trackRow()->parentWidget()->y(), rowTop);
    EXPECT_TRUE(footer().statusLine()->isVisible());
    EXPECT_TRUE(footer().statusLine()->text().contains(QStringLiteral("Eine Meldung")));
    page_->clearLastLogLine();
    settle();
    EXPECT_EQ(footer().height(), MiniPlayerFooter::kHeight);
    EXPECT_FALSE(footer().statusLine()->isVisible());
}

TEST_F(PlayerScreensTest, ArtistJumpOpensTheArtistsTracks)
{
    const DesktopLibraryTrack a = track(QStringLiteral("A"), QStringLiteral("Artist"));
    const DesktopLibraryTrack b = track(QStringLiteral("B"), QStringLiteral("Other"));
    // The same artist with other case and spaces around it; it has to end up in one group with
    // track A.
    const DesktopLibraryTrack c = track(QStringLiteral("C"), QStringLiteral(" artist "));
    library().replaceLibraryTracks({a, b, c});
    // A placeholder artist and a blank one name nobody, so no group may open and no library save
    // may start.
    for (const char* blank : {"Unbekannter Interpret", "  "}) {
        play().openArtistFromMiniPlayer(track(QStringLiteral("Z"), QString::fromUtf8(blank)));
        EXPECT_FALSE(library().openedLibraryGroupName.has_value()) << blank;
        EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    }
    // The jump ignores case and surrounding spaces on both sides. Tracks A and C are found in
    // library order, although the track it starts from isn't in the library.
    for (const char* artist : {" Artist ", "ARTIST"}) {
        play().openArtistFromMiniPlayer(track(QStringLiteral("Z"), QString::fromUtf8(artist)));
        const auto& opened = library().openedLibraryGroupTracks.get();
        ASSERT_TRUE(opened.has_value());
        ASSERT_EQ(opened->size(), 2) << artist;
        EXPECT_EQ(opened->at(0).title(), QStringLiteral("A"));
        EXPECT_EQ(opened->at(1).title(), QStringLiteral("C"));
        // The group opens on the page of all tracks but remembers the artists page as its origin.
        EXPECT_EQ(library().openedLibraryGroupOrigin, app::PageId::Artists);
        EXPECT_EQ(page_->pageId, app::PageId::AllTracks);
    }
}

TEST_F(PlayerScreensTest, ShuffleSavesNothingRepeatSaves)
{
    select(track(QStringLiteral("A"), QStringLiteral("X")));
    settle();
    // Shuffle changes the playback state but leaves the library without a pending save. One click
    // on repeat then leads to the mode all.
    footer().shuffleButton()->click();
    EXPECT_TRUE(play().shuffleEnabled);
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    footer().repeatButton()->click();
    EXPECT_EQ(play().repeatMode, app::RepeatMode::all);
}

TEST_F(PlayerScreensTest, FooterPlaysSeeksSkipsAndStops)
{
    const auto& fx = testing_support::audioFixtures();
    // Two different files, so that there is a following track to skip to.
    const DesktopLibraryTrack a = testing_support::makeTrack(fx.tone(QStringLiteral("mp3")));
    const DesktopLibraryTrack b = testing_support::makeTrack(fx.tone(QStringLiteral("wav")));
    library().replaceLibraryTracks({a, b});
    select(a);
    settle();
    footer().playButton()->click();
    // A position above 0 shows that sound is really advancing, not just that playing was
    // requested.
    ASSERT_TRUE(waitUntil([&] { return play().mainPlayer()->playing() && play().mainPlayer()->position() > 0; },
                          kTimeoutMs));
    settle();
    EXPECT_EQ(footer().playButton()->toolTip(), QStringLiteral("Pausieren"));
    footer().playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !play().mainPlayer()->playing(); }, kTimeoutMs));

    {
        app::AudioWaveformStrip* strip = footer().strip();
        // The strip ignores presses until it knows the duration, so the press has to wait for
        // that.
        ASSERT_TRUE(waitUntil([&] { return strip->seekable(); }, kTimeoutMs));
        QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(strip->width() / 2, 10));
        // The press hit the middle of the strip, so half the duration is expected, give or take
        // half a second.
        const qint64 middle = play().mainPlayer()->duration() / 2;
        EXPECT_TRUE(waitUntil([&] { return std::llabs(play().mainPlayer()->position() - middle) < 500000; }, kTimeoutMs));
    }

    settle();
    // Fatal, because clicking a disabled button does nothing and the waits below would just run
    // into their timeout.
    ASSERT_TRUE(footer().nextButton()->isEnabled());
    // Compared relative to the current index, so the test doesn't depend on where the queue
    // started.
    const int before = play().currentQueueIndex;
    footer().nextButton()->click();
    EXPECT_TRUE(waitUntil([&] { return play().currentQueueIndex == before + 1; }, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return play().mainPlayer()->playing(); }, kTimeoutMs));
    footer().stopButton()->click();
    // Stopping unloads the track, which is visible as a duration of 0; a pause would keep the
    // duration.
    EXPECT_TRUE(waitUntil([&] { return !play().mainPlayer()->playing() && play().mainPlayer()->duration() == 0; },
                          kTimeoutMs));
}

TEST_F(PlayerScreensTest, TheScreensShowTheLoadedTrackBeforeTheSelection)
{
    const auto& fx = testing_support::audioFixtures();
    // The fixture files get set titles so that the labels tell which of the two tracks is shown.
    const auto titled = [](const QString& path, const QString& title) {
        return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) { f.title = title; });
    };
    // The long file keeps playing through the checks; a short tone could end and unload in
    // between.
    const DesktopLibraryTrack playing = titled(fx.longMp3, QStringLiteral("Spielt"));
    const DesktopLibraryTrack clicked = titled(fx.tone(QStringLiteral("wav")), QStringLiteral("Angeklickt"));
    library().replaceLibraryTracks({playing, clicked});
    runTask(play().startLibraryTrack(playing), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return play().mainPlayer()->playing(); }, kTimeoutMs));

    // A click on another row while it plays, then while it is paused.
    select(clicked);
    settle();
    EXPECT_EQ(play().shownTrack()->path(), playing.path());
    EXPECT_EQ(footer().titleText()->text(), QStringLiteral("Spielt"));
    EXPECT_EQ(playerPage().titleText()->text(), QStringLiteral("Spielt"));
    // Pausing keeps the track loaded, so it still wins over the selection.
    runTask(play().mainPlayer()->pause(), kTimeoutMs);
    settle();
    EXPECT_EQ(footer().titleText()->text(), QStringLiteral("Spielt"));

    // Once nothing is loaded the selection shows.
    runTask(play().mainPlayer()->stop(), kTimeoutMs);
    // Both conditions are awaited, since the player can drop its media before the playback state
    // forgets the loaded track. Refreshing earlier could still show the old title.
    ASSERT_TRUE(waitUntil([&] { return !play().mainPlayer()->holdsMedia() && !play().loadedTrack(); }, kTimeoutMs));
    settle();
    EXPECT_EQ(footer().titleText()->text(), QStringLiteral("Angeklickt"));
    EXPECT_EQ(playerPage().titleText()->text(), QStringLiteral("Angeklickt"));
}

TEST_F(PlayerScreensTest, DialogFollowsPlayingAndCloses)
{
    const DesktopLibraryTrack a = testing_support::makeTrack(testing_support::audioFixtures().tone(QStringLiteral("mp3")),
                                                             [](app::DesktopLibraryTrackFields& f) {
                                                                 f.title = QStringLiteral("Ton");
                                                                 f.artist = QStringLiteral("Sinus");
                                                             });
    // Started without waiting, because this task ends when the dialog is closed. Waiting here
    // would block the test; done turns true at the end.
    const std::shared_ptr<bool> done = testing_support::startTask(play().showMiniPlayer());
    app::MiniPlayerDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // showMiniPlayer() hands out no dialog pointer, so the visible one is picked from the
        // application's top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<app::MiniPlayerDialog*>(w); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }, kTimeoutMs));
    // With no track selected or loaded, the dialog shows texts that stand in for title and artist.
    EXPECT_EQ(dialog->titleText()->text(), QStringLiteral("Keine Wiedergabe"));
    EXPECT_EQ(dialog->artistText()->text(), QStringLiteral("Wähle einen Titel aus"));
    EXPECT_EQ(dialog->sleepText()->text(), QStringLiteral("Sleep-Timer: Aus"));
    runTask(play().startLibraryTrack(a), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return play().mainPlayer()->playing(); }, kTimeoutMs));
    // The dialog is never refreshed by the test, so it must notice by itself that playback began.
    EXPECT_TRUE(waitUntil([&] { return dialog->playButton()->toolTip() == QStringLiteral("Pausieren"); }, kTimeoutMs));
    EXPECT_EQ(dialog->titleText()->text(), QStringLiteral("Ton"));
    // Closing may delete the dialog. The guarded pointer turns null then, and the wait accepts a
    // deleted dialog as well as a hidden one.
    QPointer<app::MiniPlayerDialog> alive(dialog);
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    dialog->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }, kTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
}

// The mini player belongs to the main window, so it stays above it.
TEST_F(PlayerScreensTest, TheMiniPlayerIsAWindowOfTheMainWindow)
{
    QWidget main;
    main.resize(400, 300);
    main.show();
    QApplication::setActiveWindow(&main);
    // The test needs an active window that the dialog can take as its parent, so activation is
    // confirmed first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    const std::shared_ptr<bool> done = testing_support::startTask(play().showMiniPlayer());
    app::MiniPlayerDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<app::MiniPlayerDialog*>(w); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }, kTimeoutMs));
    EXPECT_EQ(dialog->parentWidget(), &main);
    // A widget with a parent is normally embedded in it. The dialog must be a window of its own
    // and still belong to main.
    EXPECT_TRUE(dialog->isWindow());
    dialog->closeButton()->click();
    // main lives on the stack, so the task has to be over before the test returns and destroys the
    // dialog's parent.
    EXPECT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
}

} // namespace
