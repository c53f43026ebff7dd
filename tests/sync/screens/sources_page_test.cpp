// The sources page and the profile sources card over the real page state, offscreen.
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/screens/profile_sources_card.h"
#include "sync/screens/sources_page.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/selection/library_source_dialog.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/formatters.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the global
// namespace beside QString and not in the anonymous one below. A failed comparison then shows the
// text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// The separator is the one that rows() puts inside an entry, so a printed list doesn't show where
// an entry ends: {"a|b", "c"} and {"a", "b|c"} both print as a|b|c.
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << texts.join(u'|').toStdString(); }

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Builds an active profile bound to device "P". A test has to set phoneDeviceId to "P" as well
// before the profile counts as that of the connected phone. The name carries markup, so a card
// title that shows it unchanged proves that it is not rendered as rich text.
SyncProfile profileOf(QList<ProfileSource> sources)
{
    SyncProfileFields f;
    f.profileId = u"A"_s;
    f.deviceId = u"P"_s;
    f.name = u"<i>Pixel</i>"_s;
    f.sources = std::move(sources);
    f.isActive = true;
    return SyncProfile(f);
}

// Runs each test against a started SyncPageState in its own support folder. A test changes the
// state through setState, lets the change reach the widget with settle() or the event loop, and
// then reads child widgets by object name. Real clicks go the other way, and their effect is read
// from the state, the snack bar texts or the widget again.
class SourcesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = makeTempFolder();
        page = std::make_unique<SyncPageState>();
        ASSERT_TRUE(startPageState(*page));
        // With the timer stopped, no timed refresh can step in between a change made by a test and
        // the check that follows it.
        page->statusRefreshTimer.stop();
        // The page is sender and context at once, so the connection ends with it and the lambda
        // can't run after TearDown has reset the page.
        QObject::connect(page.get(), &SyncPageState::snackBarRequested, page.get(),
                         [this](const QString& text) { snacks << text; });
        // The profile store has to be at rest before a test puts its own profiles into the state;
        // start-up work still under way could otherwise mix with them.
        ASSERT_TRUE(waitUntil([this] { return sync().syncProfileStore.idle(); }));
    }
    // The order matters: the widget goes first because it works on the page state, then pending
    // profile saves finish, then the page is disposed of and destroyed. Destroying the page
    // earlier would leave the widget with a dangling state.
    void TearDown() override
    {
        widget.reset();
        // The buttons test ends on its case with a running sync. No sync really runs there, so the
        // flag is cleared before the page is disposed of.
        page->setState([&] { sync().syncRunning = false; });
        runTask(sync().syncProfileStore.waitForSaves());
        runTask(page->dispose(), 30000);
        page.reset();
    }
    SyncState& sync() { return page->sync(); }
    // A change made through setState reaches the widgets through the event loop, so the events
    // come first. A PageWidget is then refreshed by hand, as no frame is there to do it; for a
    // plain QWidget the cast gives null and the events alone must do.
    void settle()
    {
        QCoreApplication::processEvents();
        if (auto* p = qobject_cast<PageWidget*>(widget.get()))
            p->refresh();
    }
    // Takes ownership of the widget and destroys the one shown before. Size and show come ahead of
    // settle(), so that visibility checks and mouse positions work on a laid-out widget.
    void show(QWidget* w)
    {
        widget.reset(w);
        widget->resize(1100, 1400);
        widget->show();
        settle();
    }
    // Searches the whole tree below the widget by object name. A missing name is reported as a
    // failure with that name, but the test goes on; callers use the pointer at once and so rely on
    // the name being there.
    template<typename T>
    T* child(const QString& name)
    {
        T* found = widget->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QString chip(const QString& name) { return child<SyncChip>(name)->text(); }
    // Looks for the label inside the named card, because the cards share the label names
    // "cardTitle" and "cardSubtitle". A search from the page would return whichever card comes
    // first.
    QString cardText(const QString& card, const char* label)
    {
        return child<Card>(card)->findChild<QLabel*>(QString::fromLatin1(label))->text();
    }
    // Each row as "kind|title|icon", or "title|detail|size" for the selected songs.
    QStringList rows(const QString& list, int second = SyncRowSubtitleRole, int third = SyncRowIconRole)
    {
        QStringList out;
        const QAbstractItemModel* model = child<QListView>(list)->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // The title, from the display role, always stands in the middle; the role passed as
            // second comes first. A selected song thus reads "<b>Band</b>|<img src=x>|2.0 KB",
            // with the artist ahead of the title.
            out << index.data(second).toString() + u'|' + index.data().toString() + u'|' + index.data(third).toString();
        }
        return out;
    }
    // The remove button is no widget of its own but an area of the row that the delegate reports,
    // so the click goes to the viewport at the centre of that area. The row must lie in the
    // visible part of the list.
    void clickRemove(int row)
    {
        auto* list = child<QListView>(u"profileSourcesList"_s);
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, SyncRowDelegate::removeRect(rect).center());
    }
    // Puts a real file into the temporary folder and returns its path, so that library tracks
    // built on it point to something that exists on disk.
    QString songFile(const QString& name)
    {
        return writeFile(folder + u'/' + name, QByteArray(600, '\0'));
    }

    // Declared ahead of the page so that it is created before it and destroyed after it; the page
    // has its support folder for its whole life.
    FreshAppSupportFolder appSupport;
    QString folder;
    std::unique_ptr<SyncPageState> page;
    std::unique_ptr<QWidget> widget;
    QStringList snacks;
};

TEST_F(SourcesPageTest, AnEmptySelectionWithoutProfile)
{
    show(sync().sourcesPage());
    EXPECT_EQ(chip(u"sourcesChipSongs"_s), u"0 Songs"_s);
    EXPECT_EQ(chip(u"sourcesChipPlaylists"_s), u"0 Playlists"_s);
    EXPECT_EQ(chip(u"sourcesChipSize"_s), u"0 B"_s);
    EXPECT_EQ(cardText(u"selectedSourcesCard"_s, "cardSubtitle"), u"Noch keine Musik ausgewählt."_s);
    EXPECT_TRUE(child<QLabel>(u"selectedSourcesEmpty"_s)->isVisible());
    EXPECT_FALSE(child<QListView>(u"selectedSourcesList"_s)->isVisible());

    EXPECT_EQ(cardText(u"profileSourcesCard"_s, "cardTitle"), u"Geräteprofil"_s);
    EXPECT_EQ(cardText(u"profileSourcesCard"_s, "cardSubtitle"),
              u"Verbinde zuerst ein Handy. Danach wird deine Auswahl dauerhaft diesem Gerät zugeordnet."_s);
    EXPECT_EQ(child<QLabel>(u"profileSourcesText"_s)->text(),
              u"Ein Geräteprofil merkt sich Mediathek-Auswahlen, Ordner, einzelne Songs und Playlists auf diesem PC."_s);

    // Without a profile there is nothing to store a library choice in, so the click answers with a
    // snack bar text instead of the dialog. The text is waited for, as it need not arrive within
    // the click.
    QTest::mouseClick(child<QPushButton>(u"addFromLibraryButton"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks.last(),
              u"Lege zuerst ein Geräteprofil an, damit die Mediathek-Auswahl dauerhaft gespeichert werden kann."_s);
}

TEST_F(SourcesPageTest, TheButtonsFollowBusyAndRunning)
{
    show(sync().sourcesPage());
    const QStringList adding = {u"addSongsButton"_s, u"addFolderButton"_s, u"addPlaylistsButton"_s,
                                u"addFromLibraryButton"_s, u"addPlayerPlaylistsButton"_s};
    // A busy phone blocks adding but still lets the selection be cleared; a running sync blocks
    // both. The five adding buttons share one expectation per case.
    const struct {
        bool busy, running, adds, clears;
    } cases[] = {{false, false, true, true}, {true, false, false, true}, {false, true, false, false}};
    for (const auto& c : cases) {
        page->setState([&] {
            sync().phoneBusy = c.busy;
            sync().syncRunning = c.running;
        });
        settle();
        for (const QString& name : adding)
            EXPECT_EQ(child<QPushButton>(name)->isEnabled(), c.adds) << name.toStdString() << c.busy << c.running;
        EXPECT_EQ(child<QPushButton>(u"clearSourcesButton"_s)->isEnabled(), c.clears);
    }
    // TearDown resets syncRunning but not phoneBusy, so the test takes back its own flag.
    page->setState([&] { sync().phoneBusy = false; });
}

TEST_F(SourcesPageTest, TheSelectedSongsAreListedLiterallyAndFollowChanges)
{
    show(sync().sourcesPage());
    auto* list = child<QListView>(u"selectedSourcesList"_s);
    QList<SyncSong> songs(3);
    songs[0].title = u"<img src=x>"_s;
    songs[0].artist = u"<b>Band</b>"_s;
    songs[0].fileName = u"a.mp3"_s;
    songs[0].sourcePath = u"/m/<b>fett</b>/a.mp3"_s;
    songs[0].sizeBytes = 2048;
    songs[1].title = u"Zwei"_s;
    songs[1].artist = u""_s;
    songs[1].fileName = u"zwei.flac"_s;
    songs[1].sizeBytes = 100;
    // No artist is set for this song, and the row expected for it shows the file name as its
    // subtitle instead.
    songs[2].title = u"Drei"_s;
    songs[2].fileName = u"drei.mp3"_s;
    songs[2].sizeBytes = 3 * 1024 * 1024;
    page->setState([&] {
        sync().syncSongs = songs;
        // A default playlist is enough here, since the test reads no more of it than the count in
        // the chip.
        sync().syncPlaylists = {SyncPlaylist()};
    });
    settle();
    EXPECT_TRUE(list->isVisible());
    // Sizes step by 1024: 2048 bytes read "2.0 KB", 100 stay "100 B", and 3 * 1024 * 1024 read
    // "3.0 MB".
    EXPECT_EQ(rows(u"selectedSourcesList"_s, SyncRowSubtitleRole, SyncRowTrailingRole),
              (QStringList{u"<b>Band</b>|<img src=x>|2.0 KB"_s, u"zwei.flac|Zwei|100 B"_s, u"drei.mp3|Drei|3.0 MB"_s}));
    EXPECT_EQ(cardText(u"selectedSourcesCard"_s, "cardSubtitle"),
              u"Diese Dateien werden beim nächsten Abgleich berücksichtigt."_s);
    EXPECT_EQ(chip(u"sourcesChipSongs"_s), u"3 Songs"_s);
    EXPECT_EQ(chip(u"sourcesChipPlaylists"_s), u"1 Playlists"_s);
    EXPECT_EQ(chip(u"sourcesChipSize"_s), formatBytes(2048 + 100 + 3 * 1024 * 1024));

    // The row's tooltip names the file literally.
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    // The event is sent straight to the viewport, so the tooltip appears without a real hover and
    // its delay.
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    QTextDocument shownTip;
    // Reading the tooltip as HTML and turning it back into plain text shows what a user would see.
    // Had the path not been escaped, its tags would be taken as markup and the result would be
    // "/m/fett/a.mp3".
    shownTip.setHtml(QToolTip::text());
    EXPECT_EQ(shownTip.toPlainText(), u"/m/<b>fett</b>/a.mp3"_s);

    // A change of one song in place reaches the list and the size.
    page->setState([&] { sync().syncSongs[1].sizeBytes = 1000; });
    settle();
    // 1000 is still below 1024, so the row stays in bytes. The song count is unchanged by this
    // edit, so a list that compared nothing but the number of songs would miss it.
    EXPECT_EQ(list->model()->index(1, 0).data(SyncRowTrailingRole).toString(), u"1000 B"_s);
    EXPECT_EQ(chip(u"sourcesChipSize"_s), formatBytes(2048 + 1000 + 3 * 1024 * 1024));

    QTest::mouseClick(child<QPushButton>(u"clearSourcesButton"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(chip(u"sourcesChipSongs"_s), u"0 Songs"_s);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_FALSE(list->isVisible());
}

TEST_F(SourcesPageTest, TheProfileCardListsEverySourceKindAndRemoves)
{
    // The library playlist source stores the key "manual:p1". This playlist gives the card the
    // name to show for it, "Lieblinge".
    page->library().musicPlaylists = {MusicPlaylist()};
    page->library().musicPlaylists[0].id = u"p1"_s;
    page->library().musicPlaylists[0].name = u"Lieblinge"_s;
    // The rating kind appears twice to cover the singular: "1 Sterne" is the stored value, while
    // the card shows "1 Stern". The stored text must stay as it is, since it is the key of the
    // source.
    const QList<ProfileSource> sources = {
        ProfileSource::song(u"/m/a/Lied.mp3"_s),
        ProfileSource::folder(u"/m/Alben"_s),
        ProfileSource::playlist(u"/m/Liste.m3u"_s),
        {ProfileSourceType::libraryAll, u"*"_s},
        {ProfileSourceType::libraryArtist, u"<b>ABBA</b>"_s},
        {ProfileSourceType::libraryAlbum, u"Gold"_s},
        {ProfileSourceType::libraryGenre, u"Pop"_s},
        {ProfileSourceType::libraryFolder, u"Live"_s},
        {ProfileSourceType::libraryComposer, u"Ohne Komponist"_s},
        {ProfileSourceType::libraryYear, u"1979"_s},
        {ProfileSourceType::libraryPublisher, u"Polar"_s},
        {ProfileSourceType::libraryRating, u"5 Sterne"_s},
        {ProfileSourceType::libraryRating, u"1 Sterne"_s},
        {ProfileSourceType::libraryPlaylist, u"manual:p1"_s},
    };
    page->setState([&] {
        sync().deviceProfiles.syncProfiles = {profileOf(sources)};
        sync().phoneDeviceId = u"P"_s;
    });
    // As the devices page holds it: a card in some page of its own.
    widget = std::make_unique<QWidget>();
    // The holder is a plain QWidget, so nobody calls refresh() on it. From here on the test just
    // processes events, and the card has to follow the state by itself.
    auto* column = new QVBoxLayout(widget.get());
    column->addWidget(profileSourcesCard(*page, widget.get()));
    widget->resize(900, 600);
    widget->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(cardText(u"profileSourcesCard"_s, "cardTitle"), u"Profil: <i>Pixel</i>"_s);
    EXPECT_EQ(cardText(u"profileSourcesCard"_s, "cardSubtitle"),
              u"Diese Quellen werden beim nächsten Verbinden dieses Handys automatisch geladen."_s);
    // File and folder sources show the last part of their path, such as "Lied.mp3" for
    // "/m/a/Lied.mp3". Rows keep the order in which the profile holds its sources.
    EXPECT_EQ(rows(u"profileSourcesList"_s), (QStringList{
                                                 u"Einzelner Song|Lied.mp3|music_note"_s,
                                                 u"Musikordner|Alben|folder"_s,
                                                 u"Playlist-Datei|Liste.m3u|playlist_play"_s,
                                                 u"Mediathek: Alle Titel|Alle Titel|library_music"_s,
                                                 u"Mediathek: Interpret|<b>ABBA</b>|person"_s,
                                                 u"Mediathek: Album|Gold|album"_s,
                                                 u"Mediathek: Genre|Pop|category"_s,
                                                 u"Mediathek: Ordner|Live|folder"_s,
                                                 u"Mediathek: Komponist|Ohne Komponist|music_note"_s,
                                                 u"Mediathek: Jahr|1979|calendar_month"_s,
                                                 u"Mediathek: Verlag|Polar|business"_s,
                                                 u"Mediathek: Bewertung|5 Sterne|star_outline"_s,
                                                 u"Mediathek: Bewertung|1 Stern|star_outline"_s,
                                                 u"Mediathek: Playlist|Lieblinge|playlist_play"_s,
                                             }));

    // No removal while a sync runs.
    page->setState([&] { sync().syncRunning = true; });
    // The card has to learn of the running sync before the click; the second round of events after
    // the click gives a wrongly accepted removal the chance to show.
    QCoreApplication::processEvents();
    clickRemove(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(sync().deviceProfiles.syncProfiles[0].sources().size(), sources.size());

    page->setState([&] { sync().syncRunning = false; });
    QCoreApplication::processEvents();
    clickRemove(1);
    // The profile changes first and the list follows, so they are waited for one after the other.
    // Both go from 14 entries to 13.
    ASSERT_TRUE(waitUntil([&] { return sync().deviceProfiles.syncProfiles[0].sources().size() == sources.size() - 1; }));
    ASSERT_TRUE(waitUntil([&] { return child<QListView>(u"profileSourcesList"_s)->model()->rowCount() == int(sources.size()) - 1; }));
    // Row 1 was the folder. The playlist file that followed it has moved up, which shows that the
    // clicked row was removed and not merely one of the rows.
    EXPECT_EQ(rows(u"profileSourcesList"_s).at(1), u"Playlist-Datei|Liste.m3u|playlist_play"_s);

    // A profile without sources is a case of its own: the list gives way to a hint on adding
    // music, unlike the text shown when there is no profile at all.
    page->setState([&] { sync().deviceProfiles.syncProfiles = {profileOf({})}; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(child<QListView>(u"profileSourcesList"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(u"profileSourcesText"_s)->text(),
              u"Noch keine Quellen gespeichert. Wähle oben Musik aus der Mediathek oder füge Songs, Ordner und "
              "Playlists hinzu."_s);
}

TEST_F(SourcesPageTest, AStoredRatingFromTheDialogSelectsExactlyThoseTracks)
{
    const QString five1 = songFile(u"five1.mp3"_s);
    const QString unrated = songFile(u"unrated.mp3"_s);
    const QString five2 = songFile(u"five2.mp3"_s);
    const QString four = songFile(u"four.mp3"_s);
    // The two tracks with five stars are separated by an unrated one and followed by one with
    // four, so neither a run of neighbours nor "four or more" would give the expected pair.
    page->library().replaceLibraryTracks({
        makeTrack(five1, [](auto& f) { f.rating = 5; }),
        makeTrack(unrated),
        makeTrack(five2, [](auto& f) { f.rating = 5; }),
        makeTrack(four, [](auto& f) { f.rating = 4; }),
    });
    page->setState([&] {
        sync().deviceProfiles.syncProfiles = {profileOf({})};
        sync().phoneDeviceId = u"P"_s;
    });
    show(sync().sourcesPage());
    // Closed without a choice: nothing changes.
    QTest::mouseClick(child<QPushButton>(u"addFromLibraryButton"_s), Qt::LeftButton);
    auto* dialog = waitForDialog<LibrarySyncSourceDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind(), LibrarySyncSourceKind::all);
    // Taken while the dialog is open, so the later comparison proves that closing it without a
    // choice adds no log line.
    const qsizetype logged = page->logLines().size();
    // The pointer turns null once the dialog is deleted. Waiting for that also makes sure that the
    // next waitForDialog can't return the old dialog.
    const QPointer<LibrarySyncSourceDialog> closed(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }));
    EXPECT_TRUE(sync().syncSongs.isEmpty());
    EXPECT_TRUE(sync().deviceProfiles.syncProfiles[0].sources().isEmpty());
    EXPECT_EQ(page->logLines().size(), logged);

    QTest::mouseClick(child<QPushButton>(u"addFromLibraryButton"_s), Qt::LeftButton);
    dialog = waitForDialog<LibrarySyncSourceDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->kindBox()->setCurrentIndex(int(LibrarySyncSourceKind::rating));
    // QComboBox emits activated for a choice by the user, not for setCurrentIndex, so the signal
    // is sent by hand to make the dialog switch its list.
    emit dialog->kindBox()->activated(int(LibrarySyncSourceKind::rating));
    QListView* list = dialog->list();
    // Checked before the click, as the click goes by position: with another order of rows it would
    // choose some other rating.
    ASSERT_EQ(list->model()->index(1, 0).data().toString(), u"5 Sterne"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return sync().syncSongs.size() == 2; }));
    EXPECT_EQ(sync().syncSongs[0].sourcePath, five1);
    EXPECT_EQ(sync().syncSongs[1].sourcePath, five2);
    // The selection and the stored profile are updated separately, so the two songs being there
    // doesn't mean that the source has been stored yet.
    ASSERT_TRUE(waitUntil([&] { return sync().deviceProfiles.syncProfiles[0].sources().size() == 1; }));
    // The profile keeps the rule, not its result: one rating source with the label as its value,
    // although two songs were selected.
    EXPECT_EQ(sync().deviceProfiles.syncProfiles[0].sources()[0],
              (ProfileSource{ProfileSourceType::libraryRating, u"5 Sterne"_s}));
    settle();
    EXPECT_EQ(chip(u"sourcesChipSongs"_s), u"2 Songs"_s);
    EXPECT_EQ(rows(u"profileSourcesList"_s), QStringList{u"Mediathek: Bewertung|5 Sterne|star_outline"_s});
}

} // namespace
