// The library source dialog: the offered values per kind, the search, the selection and the
// sources it hands back, driven as a user would.
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/selection/library_source_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <ostream>

// Drives the library source dialog over five tracks and three playlists, and compares the rows it
// offers and the sources it returns. The fixture opens the dialog for one kind, reads rows through
// the list's model and acts through real clicks and keys where it can. The last test goes through
// chooseLibrarySources instead and answers the dialog while the coroutine waits for it. The two
// print functions make failed comparisons readable; they stand in the global namespace, that of
// the Qt types, because GoogleTest finds them there by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << texts.join(u'|').toStdString(); }

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

DesktopLibraryTrack track(const QString& path, const TrackFill& fill) { return makeTrack(path, fill); }

// The expected counts below all follow from these tracks. Track 3 has no rating and none has a
// composer, which yields the "Ohne" groups; the artist with tags must show up as plain text.
QList<DesktopLibraryTrack> library()
{
    return {
        track(u"/m/Live/1.mp3"_s, [](auto& f) { f.artist = u"abba"_s; f.genre = u"Rock"_s; f.rating = 5; }),
        track(u"/m/Live/2.mp3"_s, [](auto& f) { f.artist = u"ABBA"_s; f.genre = u"Hard Rock"_s; f.rating = 5; }),
        track(u"/m/x/3.mp3"_s, [](auto& f) { f.artist = u"ABBA"_s; f.genre = u"Pop"_s; }),
        track(u"/m/x/4.mp3"_s, [](auto& f) { f.artist = u"Beatles"_s; f.genre = u"Rock"_s; f.rating = 2; }),
        track(u"/m/x/5.mp3"_s, [](auto& f) { f.artist = u"<b>Cure</b>"_s; f.genre = u"Wave"_s; f.rating = 1; }),
    };
}

// Each entry holds the stored key, the name, the title count and whether it is an auto playlist.
// The dialog shows the name, with a suffix for auto playlists, but hands back the key.
QList<LibraryPlaylistChoice> playlists()
{
    return {{u"manual:p1"_s, u"Eigene"_s, 3, false},
            {u"auto:r1"_s, u"Neu dazu"_s, 2, true},
            {u"auto:r2"_s, u"Rock-Regel"_s, 0, true}};
}

class LibrarySourceDialogTest : public ::testing::Test {
protected:
    // Calling it again replaces the earlier dialog, so each case starts without a selection or
    // search.
    void open(LibrarySyncSourceKind kind)
    {
        dialog = std::make_unique<LibrarySyncSourceDialog>(library(), playlists(), kind);
        dialog->show();
    }
    // Joins label and subtitle of each row in list order, such as "Live=2 Titel". Rows hidden by
    // the search are not in the model and so do not appear.
    QStringList labels() const
    {
        QStringList out;
        const QAbstractItemModel* model = dialog->list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row, 0).data().toString() + u'=' + model->index(row, 0).data(SyncRowSubtitleRole).toString();
        return out;
    }
    // Compares case too, so "abba" and "ABBA" are different rows. A label that the search has
    // hidden counts as missing and fails the test.
    int rowOf(const QString& label) const
    {
        const QAbstractItemModel* model = dialog->list()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == label)
                return row;
        }
        ADD_FAILURE() << "no row " << label.toStdString();
        return -1;
    }
    // Clicks the row as the user does.
    void tick(const QString& label)
    {
        const QModelIndex index = dialog->list()->model()->index(rowOf(label), 0);
        // The click goes to a position in the viewport, so the row has to be scrolled into view
        // before its rectangle is taken.
        dialog->list()->scrollTo(index);
        QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {},
                          dialog->list()->visualRect(index).center());
    }
    void search(const QString& text)
    {
        // Typing would append to the old text. With an empty text no key follows, so the call just
        // clears the search.
        dialog->searchField()->clear();
        QTest::keyClicks(dialog->searchField(), text);
    }
    void chooseKind(LibrarySyncSourceKind kind)
    {
        QComboBox* box = dialog->kindBox();
        // Setting the index in code does not emit activated, which Qt sends for user choices, so
        // it is emitted by hand. The enum value serves as the row, so the box must list the kinds
        // in enum order.
        box->setCurrentIndex(int(kind));
        emit box->activated(int(kind));
    }
    QWidget* shownArea() const { return dialog->findChild<QStackedWidget*>()->currentWidget(); }

    std::unique_ptr<LibrarySyncSourceDialog> dialog;
};

TEST_F(LibrarySourceDialogTest, OffersEachKindsValuesWithCounts)
{
    // Labels are listed in display order: "<" sorts before the letters, which puts the Cure entry
    // first.
    const struct {
        LibrarySyncSourceKind kind;
        QStringList labels;
    } cases[] = {
        // Values differing only in case stay apart; sorting ignores case.
        {LibrarySyncSourceKind::artist, {u"<b>Cure</b>=1 Titel"_s, u"abba=1 Titel"_s, u"ABBA=2 Titel"_s,
                                         u"Beatles=1 Titel"_s}},
        // The one-star group keeps its stored key and reads as on the ratings page.
        {LibrarySyncSourceKind::rating,
         {u"1 Stern=1 Titel"_s, u"2 Sterne=1 Titel"_s, u"5 Sterne=2 Titel"_s, u"Ohne Bewertung=1 Titel"_s}},
        {LibrarySyncSourceKind::folder, {u"Live=2 Titel"_s, u"x=3 Titel"_s}},
        {LibrarySyncSourceKind::composer, {u"Ohne Komponist=5 Titel"_s}},
        {LibrarySyncSourceKind::playlist,
         {u"Eigene=3 Titel"_s, u"Neu dazu (Auto-Playlist)=2 Titel"_s, u"Rock-Regel (Auto-Playlist)=0 Titel"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(librarySourceKindText(c.kind).toStdString());
        open(c.kind);
        EXPECT_EQ(dialog->kindBox()->currentText(), librarySourceKindText(c.kind));
        EXPECT_EQ(labels(), c.labels);
        EXPECT_FALSE(dialog->confirmButton()->isEnabled());
        EXPECT_EQ(dialog->confirmButton()->text(), u"0 Auswahl übernehmen"_s);
    }
}

TEST_F(LibrarySourceDialogTest, AllTitlesNeedsNoChoice)
{
    open(LibrarySyncSourceKind::all);
    // Tells something because open() has shown the dialog; in a hidden window every child counts
    // as not visible.
    EXPECT_FALSE(dialog->searchField()->isVisible());
    // Stops the test before the cast below if another widget than the label is shown.
    ASSERT_EQ(shownArea()->objectName(), u"librarySourceAllText"_s);
    EXPECT_EQ(static_cast<QLabel*>(shownArea())->text(), u"5 Titel werden bei jedem Sync berücksichtigt."_s);
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->confirmButton()->text(), u"Alle Titel übernehmen"_s);
    // The whole library is one source with the key "*", not a list of its tracks.
    EXPECT_EQ(dialog->result(), (QList<ProfileSource>{{ProfileSourceType::libraryAll, u"*"_s}}));
}

TEST_F(LibrarySourceDialogTest, TheSearchHidesButKeepsTheSelectionInItsOrder)
{
    open(LibrarySyncSourceKind::genre);
    tick(u"Wave"_s);
    tick(u"Pop"_s);
    // Blanks around the text and its case are ignored, so this finds "Hard Rock" and "Rock". Wave
    // and Pop are hidden but still ticked.
    search(u"  ROCK "_s);
    EXPECT_EQ(labels(), (QStringList{u"Hard Rock=1 Titel"_s, u"Rock=2 Titel"_s}));
    EXPECT_EQ(dialog->confirmButton()->text(), u"2 Auswahl übernehmen"_s) << "hidden choices still count";
    tick(u"Rock"_s);
    search(u"zzz"_s);
    // Without a match the label takes the place of the list.
    EXPECT_EQ(shownArea(), dialog->emptyLabel());
    EXPECT_EQ(dialog->emptyLabel()->text(), u"Keine passenden Einträge."_s);
    search(QString());
    EXPECT_EQ(dialog->list()->model()->index(rowOf(u"Pop"_s), 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Unticking takes a value out; the rest keep the order of ticking.
    tick(u"Wave"_s);
    tick(u"Wave"_s);
    // Ticked were Wave, Pop, Rock. Unticking Wave leaves Pop, Rock, and ticking it again puts it
    // at the end.
    EXPECT_EQ(dialog->result(), (QList<ProfileSource>{{ProfileSourceType::libraryGenre, u"Pop"_s},
                                                       {ProfileSourceType::libraryGenre, u"Rock"_s},
                                                       {ProfileSourceType::libraryGenre, u"Wave"_s}}));
}

TEST_F(LibrarySourceDialogTest, AnotherKindEmptiesSelectionAndSearch)
{
    open(LibrarySyncSourceKind::genre);
    tick(u"Pop"_s);
    tick(u"Wave"_s);
    search(u"o"_s);
    chooseKind(LibrarySyncSourceKind::artist);
    EXPECT_EQ(dialog->kind(), LibrarySyncSourceKind::artist);
    EXPECT_TRUE(dialog->searchField()->text().isEmpty());
    // None of the four artists contains the "o" searched before, so four rows show that the filter
    // is gone as well as its text.
    EXPECT_EQ(dialog->list()->model()->rowCount(), 4);
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->confirmButton()->text(), u"0 Auswahl übernehmen"_s);
    EXPECT_TRUE(dialog->result().isEmpty());
}

TEST_F(LibrarySourceDialogTest, PlaylistsAreStoredByKeyAndFoundByTheirSuffix)
{
    open(LibrarySyncSourceKind::playlist);
    search(u"auto"_s);
    EXPECT_EQ(labels(), (QStringList{u"Neu dazu (Auto-Playlist)=2 Titel"_s, u"Rock-Regel (Auto-Playlist)=0 Titel"_s}));
    tick(u"Rock-Regel (Auto-Playlist)"_s);
    // Space ticks the current row too.
    dialog->list()->setCurrentIndex(dialog->list()->model()->index(rowOf(u"Neu dazu (Auto-Playlist)"_s), 0));
    QTest::keyClick(dialog->list(), Qt::Key_Space);
    // The keys come in the order of ticking, r2 before r1, although the list shows r1 first.
    EXPECT_EQ(dialog->result(), (QList<ProfileSource>{{ProfileSourceType::libraryPlaylist, u"auto:r2"_s},
                                                       {ProfileSourceType::libraryPlaylist, u"auto:r1"_s}}));
}

TEST_F(LibrarySourceDialogTest, ChoosingAnswersOnlyWhenConfirmed)
{
    // Opens the dialog through the coroutine, lets act answer it and returns what came back. The
    // outer optional tells whether the coroutine has finished, the inner one whether the choice
    // was confirmed.
    const auto ask = [](LibrarySyncSourceKind kind, const std::function<void(LibrarySyncSourceDialog*)>& act) {
        // Shared with the coroutine, so a late answer after the wait has timed out still writes to
        // live memory.
        auto result = std::make_shared<std::optional<std::optional<QList<ProfileSource>>>>();
        // Takes its values as parameters, which are copied into the coroutine frame; captures
        // would end with the lambda object while the coroutine may still be waiting.
        const auto asking = [](std::shared_ptr<std::optional<std::optional<QList<ProfileSource>>>> out,
                               LibrarySyncSourceKind kind) -> QCoro::Task<> {
            auto choosing = chooseLibrarySources(library(), playlists(), kind);
            *out = co_await choosing;
        };
        // A QCoro task starts at once and goes on running after its returned object is dropped, so
        // control comes back here while the dialog is open.
        asking(result, kind);
        auto* shown = waitForDialog<LibrarySyncSourceDialog>();
        EXPECT_NE(shown, nullptr);
        if (shown)
            act(shown);
        EXPECT_TRUE(waitUntil([&] { return result->has_value(); }));
        // A timeout would look like a cancelled dialog here; the check above is what reports it.
        return result->value_or(std::nullopt);
    };
    const auto ratings = ask(LibrarySyncSourceKind::rating, [](LibrarySyncSourceDialog* d) {
        d->model()->toggle(0); // "1 Stern"
        d->model()->toggle(2); // "5 Sterne"
        QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    });
    // The stored key of the one-star group is "1 Sterne", while its row reads "1 Stern".
    EXPECT_EQ(ratings, (QList<ProfileSource>{{ProfileSourceType::libraryRating, u"1 Sterne"_s},
                                             {ProfileSourceType::libraryRating, u"5 Sterne"_s}}));
    const auto cancelled = ask(LibrarySyncSourceKind::artist, [](LibrarySyncSourceDialog* d) {
        // Ticks a row first, so that cancelling has a selection to discard.
        d->model()->toggle(0);
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(cancelled);
    // This kind could be confirmed right away without a choice, yet Escape must still give no
    // answer.
    const auto escaped = ask(LibrarySyncSourceKind::all, [](LibrarySyncSourceDialog* d) {
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(escaped);
}

} // namespace
