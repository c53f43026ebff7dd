/*
 * Drives the track context menu from the right click to its effect, and the rating buttons with
 * their own menu. A test fills the table, clicks a row and chooses an entry by its key; the entry
 * then acts on the clicked track or on the selection around it. Since the effects arrive later,
 * the tests poll for them in the queue, the clipboard, the messages, the library and the files on
 * disk. The table has to be filled before a row can be looked up and clicked.
 */
#include "core/file_manager.h"
#include "library/actions/rating_buttons.h"
#include "library/actions/rating_stars.h"
#include "library/actions/track_context_menu.h"
#include "library/library_state.h"
#include "library/tags/id3_tags.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/track_actions_fixture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QTest>

#include <limits>

using namespace app;
using namespace testing_support;

namespace {
// Reaches the style option a menu entry is drawn with.
class ProbedMenu : public TrackContextMenu {
public:
    // initStyleOption is protected in QMenu, so only a subclass can call it. The palette in the
    // filled option carries the text colour of the entry.
    QStyleOptionMenuItem optionFor(QAction* action) const
    {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        return option;
    }
};


class TrackContextMenuTest : public TrackActionsFixture {
protected:
    void TearDown() override
    {
        // The answer is set through a free function and would outlive the test that set it, so it
        // is taken back before the fixture is torn down.
        setFileManagerAnswer({});
        TrackActionsFixture::TearDown();
    }
};

} // namespace

TEST_F(TrackContextMenuTest, ARightClickOpensTheMenuAtThePointerWithItsEntriesInOrder)
{
    table(tracks_);
    const int row = rowOf(tracks_.at(1));
    QMenu* menu = rightClick(row);
    ASSERT_NE(menu, nullptr);
    // A bar stands for a separator. The thirteen keys between the bars match the thirteen texts
    // below, in the same order.
    EXPECT_EQ(keysOf(menu), QStringLiteral("play,next,queue,|,playlist,edit,metadata_lookup,cover_refresh,bpm_analyze,"
                                           "|,ratings,|,properties,explorer,copy_path,|,remove"));
    EXPECT_EQ(menu->pos().x(), viewport()->mapToGlobal(rowPoint(row)).x());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts << action->text();
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        EXPECT_EQ(menu->actionGeometry(action).height(), TrackContextMenu::kRowHeight) << action->text().toStdString();
    }
    // By Qt's convention the part of a menu text after a tab belongs to the shortcut column, so
    // the arrow of the rating entry is set apart from its label.
    EXPECT_EQ(texts, (QStringList{"Jetzt abspielen", "Als Nächstes abspielen", "Zur Warteschlange hinzufügen",
                                  "Zu Playlist hinzufügen", "Song-Informationen bearbeiten",
                                  "Fehlende Metadaten online suchen", "Cover aus Datei oder Ordner neu einlesen",
                                  "BPM automatisch ermitteln", "Bewertung\t›", "Eigenschaften",
                                  "Im Explorer anzeigen", "Speicherort kopieren", "Aus Mediathek entfernen"}));
    menu->hide();
    // Hiding must also release the popup, or it would still hold the input for what follows.
    EXPECT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(play().playbackQueue.size(), 0) << "a dismissed menu does nothing";

    // The remove entry is drawn in the error colour, the others are not.
    ProbedMenu probe;
    // The menu is only filled, not shown: the style option can be read without a window. The last
    // action is the remove entry, as the order above shows.
    fillTrackContextMenu(probe, tracks_.at(0));
    const QColor error = themeColors().error;
    EXPECT_EQ(probe.optionFor(probe.actions().last()).palette.color(QPalette::Text), error);
    EXPECT_NE(probe.optionFor(probe.actions().first()).palette.color(QPalette::Text), error);
}

TEST_F(TrackContextMenuTest, TheBpmEntryFollowsTheClickedTrackAlone)
{
    // No value, zero, a negative number and NaN all count as no tempo and leave the analysis on
    // offer; 120 turns it off. NaN needs its own case because every ordered comparison with it is
    // false, so a plain test for zero or less would miss it.
    const struct {
        std::optional<double> bpm;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {0, true}, {-1, true}, {std::numeric_limits<double>::quiet_NaN(), true},
                 {120, false}};
    for (const auto& c : cases) {
        TrackContextMenu menu;
        fillTrackContextMenu(menu, testing_support::makeTrack(QStringLiteral("/m/a.mp3"), [&](DesktopLibraryTrackFields& f) {
            f.bpm = c.bpm;
        }));
        // In a failure message -999 stands for a missing tempo.
        EXPECT_EQ(testing_support::actionWithData(&menu, QStringLiteral("bpm_analyze"))->isEnabled(), c.enabled)
            << (c.bpm ? *c.bpm : -999);
    }

    // With 120 on the clicked track, selected tracks without a tempo do not enable it.
    QList<DesktopLibraryTrack> tracks = tracks_;
    // Only the fields set in the changes differ in the copy, so the track keeps its path and its
    // place in the list.
    DesktopLibraryTrack::Changes tempo;
    tempo.bpm = 120;
    tracks[1] = tracks[1].copyWith(tempo);
    lib().replaceLibraryTracks(tracks);
    for (const DesktopLibraryTrack& t : tracks)
        lib().librarySelection.insert(t.normalizedPath());
    // The table gets the changed list too, so that the clicked row carries the tempo of 120.
    table(tracks);
    QMenu* menu = rightClick(rowOf(tracks[1]));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(testing_support::actionWithData(menu, QStringLiteral("bpm_analyze"))->isEnabled());
    menu->hide();
}

TEST_F(TrackContextMenuTest, AnUnselectedRowActsAloneAndASelectedOneOnTheSelectionInLibraryOrder)
{
    table(tracks_);
    lib().librarySelection.insert(tracks_.at(0).normalizedPath());
    lib().librarySelection.insert(tracks_.at(3).normalizedPath());
    // Tracks 0 and 3 are selected but the click is on 2, so the queue gets "Echo" alone.
    choose(rightClick(rowOf(tracks_.at(2))), "queue");
    ASSERT_TRUE(waitUntil([&] { return play().playbackQueue.size() == 1; }));
    EXPECT_EQ(titlesOf(play().playbackQueue), QStringList{"Echo"});

    // Selected in another order than the library's.
    lib().librarySelection.insert(tracks_.at(2).normalizedPath());
    // Playing replaces the queue. Appending three tracks to the "Echo" queued above would give
    // four.
    choose(rightClick(rowOf(tracks_.at(2))), "play");
    ASSERT_TRUE(waitUntil([&] { return play().playbackQueue.size() == 3; }, 20000));
    // Track 2 was selected last, yet "Echo" comes between "Delta" (0) and "charlie" (3): the
    // library sets the order, not the selection.
    EXPECT_EQ(titlesOf(play().playbackQueue), (QStringList{"Delta", "Echo", "charlie"}));
    EXPECT_TRUE(waitUntil([&] {
        return play().playbackSessionTrack && play().playbackSessionTrack->title() == QStringLiteral("Delta");
    }, 20000)) << "the first context track plays";

    EXPECT_EQ(titlesOf(contextTracks(lib(), tracks_.at(5))), QStringList{"Foxtrot"});
    lib().librarySelection.clear();
    // The clicked path is selected, but no library track has it, so the selection alone would give
    // an empty list.
    lib().librarySelection.insert(normalize(QStringLiteral("/gone/x.mp3")));
    EXPECT_EQ(titlesOf(contextTracks(lib(), testing_support::tableTrack(QStringLiteral("/gone/x.mp3"), "X"))),
              QStringList{"X"})
        << "a selection with no library track gives the clicked one";
}

TEST_F(TrackContextMenuTest, CopyPathAndTheFileManagerGetTheFirstTrack)
{
    table(tracks_);
    choose(rightClick(rowOf(tracks_.at(4))), "copy_path");
    // The message is awaited first, so the clipboard is read after the entry has done its work.
    ASSERT_TRUE(waitUntil([&] { return !snacks_.isEmpty(); }));
    EXPECT_EQ(QApplication::clipboard()->text(), tracks_.at(4).path());
    EXPECT_EQ(snacks_, QStringList{"Speicherort wurde kopiert."});

    QStringList shown;
    // Stands in for the file manager and records the path it is given. The text it returns is the
    // reason for a failure, as the second answer below shows; here there is none.
    setFileManagerAnswer([&](const QString& path) {
        shown << path;
        return QString();
    });
    choose(rightClick(rowOf(tracks_.at(5))), "explorer");
    EXPECT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{tracks_.at(5).path()});

    // Without a file manager the user reads why.
    snacks_.clear();
    // The list of messages was emptied first. The copy message from above would otherwise end the
    // wait at once.
    setFileManagerAnswer([](const QString&) { return QStringLiteral("Kein Dateimanager gefunden"); });
    choose(rightClick(rowOf(tracks_.at(5))), "explorer");
    ASSERT_TRUE(waitUntil([&] { return !snacks_.isEmpty(); }));
    EXPECT_EQ(snacks_, QStringList{"Der Speicherort konnte nicht angezeigt werden: Kein Dateimanager gefunden"});
}

TEST_F(TrackContextMenuTest, TheRatingSubmenuRatesEveryContextTrackInTurn)
{
    // Real files, as the rating is also written into them. The ratings start at 1, 2, 0 and 4, so
    // none is already the 3 chosen later.
    QList<DesktopLibraryTrack> tracks{tableTrack(copy(QStringLiteral("mp3"), QStringLiteral("a.mp3")), "A", 1),
                                      tableTrack(copy(QStringLiteral("flac"), QStringLiteral("b.flac")), "B", 2),
                                      tableTrack(copy(QStringLiteral("mp3"), QStringLiteral("c.mp3")), "C", 0),
                                      tableTrack(copy(QStringLiteral("mp3"), QStringLiteral("d.mp3")), "D", 4)};
    lib().replaceLibraryTracks(tracks);
    // The first three are selected; the fourth stays out and must keep its 4.
    for (int i = 0; i < 3; ++i)
        lib().librarySelection.insert(tracks[i].normalizedPath());
    table(tracks);
    // Counted before the choice, because earlier steps may already have written the store.
    const int writes = page_->desktopLibraryStore.writeCount();
    QMenu* menu = rightClick(rowOf(tracks[1]));
    ASSERT_NE(menu, nullptr);
    choose(menu, "ratings");
    QMenu* stars = nullptr;
    // The submenu is a popup of its own. Until it opens, the active popup is still the first menu,
    // so the wait asks for a different one.
    ASSERT_TRUE(waitUntil([&] {
        stars = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return stars && stars != menu;
    }));
    QStringList captions;
    for (QAction* action : stars->actions())
        captions << action->text() + u'=' + action->data().toString();
    EXPECT_EQ(captions, (QStringList{"★★★★★=5", "★★★★☆=4", "★★★☆☆=3", "★★☆☆☆=2", "★☆☆☆☆=1",
                                     "Bewertung entfernen=0"}));
    choose(stars, "3");
    // Three tracks need at least three writes. Other saves may add to the count, hence no exact
    // number.
    ASSERT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() >= writes + 3; }, 20000))
        << "each rating saves on its own";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lib().libraryTracks().at(i).rating(), 3) << i;
    EXPECT_EQ(lib().libraryTracks().at(3).rating(), 4);
    // Reads the MP3 files back from disk, which shows that the rating reached the file and not
    // just the library entry.
    EXPECT_EQ(parseEmbeddedRating(readAll(tracks[0].path())), 3);
    EXPECT_EQ(parseEmbeddedRating(readAll(tracks[2].path())), 3);
}

TEST_F(TrackContextMenuTest, TheRatingButtonsShowTheRatingAndOpenTheRatingMenu)
{
    const DesktopLibraryTrack unrated = tracks_.at(2);
    const DesktopLibraryTrack rated = tracks_.at(1); // 5 stars
    // The function returns a plain pointer and the test takes ownership, so the button is deleted
    // at the end of the test.
    std::unique_ptr<RatingStarsMenuButton> stars(ratingStarsMenuButton(*page_, unrated));
    // The hint is the size of the stars at 17 plus 4 in each direction.
    EXPECT_EQ(stars->sizeHint(), ratingStarsSize(17) + QSize(4, 4));
    EXPECT_EQ(stars->accessibleName(), QStringLiteral("Nicht bewertet"));
    EXPECT_EQ(stars->toolTip(), QStringLiteral("Bewertung bearbeiten"));
    stars->setTrack(rated);
    EXPECT_EQ(stars->accessibleName(), QStringLiteral("5 von 5 Sternen"));

    std::unique_ptr<RatingMenuButton> pill(ratingMenuButton(*page_, unrated));
    EXPECT_EQ(pill->text(), QStringLiteral("Bewerten"));
    EXPECT_EQ(pill->toolTip(), QStringLiteral("Bewertung bearbeiten"));
    // The text switches from a prompt to stars: two filled and three empty ones for a rating of 2.
    pill->setTrack(tracks_.at(0)); // 2 stars
    EXPECT_EQ(pill->text(), QStringLiteral("★★☆☆☆"));

    // Back to the unrated track, as the menu rates the track the button holds now. Without this
    // line the choice would go to the one with five stars.
    stars->setTrack(unrated);
    stars->show();
    // The click needs a window that is really on screen, and the menu opens from it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stars.get()));
    QTest::mouseClick(stars.get(), Qt::LeftButton);
    QMenu* menu = testing_support::waitForMenu();
    ASSERT_NE(menu, nullptr);
    QStringList captions;
    for (QAction* action : menu->actions())
        captions << action->text();
    // Unlike the context submenu, this menu counts upwards and has the removal first.
    EXPECT_EQ(captions, (QStringList{"Bewertung löschen", "1 Stern", "2 Sterne", "3 Sterne", "4 Sterne", "5 Sterne"}));
    choose(menu, "2");
    // The entry is looked up again on each try: the local track is a copy and keeps its old
    // rating.
    EXPECT_TRUE(waitUntil([&] { return lib().trackForPath(unrated.path())->rating() == 2; }));
}

