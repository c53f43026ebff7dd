/*
 * Checks how the library state fills auto playlists, from rules or from a playlist file, and how
 * it imports playlist files by way of its dialogs. The fixture starts a page state, and the tests
 * put tracks into its library, set up lists or files, and compare the resulting paths. Work that
 * waits for a dialog or a file read is started without blocking, so the test can click, press
 * Escape or change the lists before it waits for the end. Saving is judged by the store's write
 * count and by loading the document again through a second store.
 */
#include "core/file_choice.h"
#include "library/library_state.h"
#include "library/playlists/playlist_import_dialog.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

using namespace app;
using testing_support::makeFileTrack;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// Keeps the order of the tracks, so comparing the result checks order as well as content.
QStringList pathsOf(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList paths;
    for (const DesktopLibraryTrack& t : tracks)
        paths << t.path();
    return paths;
}

// An empty function is tested before the call, so a list can be made without rules. Id "1" gives
// the name "Liste 1".
AutoPlaylist ruleList(const QString& id, const std::function<void(AutoPlaylist&)>& rules = {})
{
    AutoPlaylist list;
    list.id = id;
    list.name = QStringLiteral("Liste ") + id;
    if (rules)
        rules(list);
    return list;
}

// Builds on a list without rules. The stored paths play the result of an earlier read, which lets
// a test see whether a refresh replaced them or kept them.
AutoPlaylist fileList(const QString& id, const QString& source, QStringList stored = {})
{
    AutoPlaylist list = ruleList(id);
    list.sourcePlaylistPath = source;
    list.trackPaths = std::move(stored);
    return list;
}

class AutoPlaylistsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new folder for each test keeps the playlist files of one test out of the next.
        folder_ = testing_support::makeTempFolder();
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Connected after the start, so snacks_ holds only messages sent from here on. With page_
        // as the context object, the connection ends when the page is destroyed.
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
    }
    // GoogleTest also calls this when the assertion in SetUp fails; page_ has been created by
    // then, so the call through it still works.
    void TearDown() override
    {
        // The answer is set through a free function, not on the fixture, so it is cleared here
        // rather than left for the next test.
        setFileChoiceAnswer({});
        // Runs the disposal to its end while page_ still exists; the members are destroyed only
        // afterwards.
        runTask(page_->dispose());
    }
    LibraryState& lib() { return page_->library(); }
    // The path that an entry "../Music/a.mp3" means when its playlist lies in folder_/lists, so
    // library tracks and file entries meet.
    QString music(const QString& name) const { return folder_ + QStringLiteral("/Music/") + name; }
    QStringList logged() const
    {
        QStringList lines;
        // Cuts each line after its first double space, dropping the part in front: "x  y  z"
        // becomes "y  z". Messages can then be compared whole.
        for (const QString& line : page_->logLines())
            lines << line.section(QStringLiteral("  "), 1);
        return lines;
    }
    DesktopLibraryData reloaded()
    {
        // A separate store has to load the document itself, so the comparison covers what was
        // saved and not just what page_ holds in memory.
        DesktopLibraryStore store;
        return runTask(store.load()).document;
    }
    // Imports the files, answering the kind question with the button and each question
    // about a playlist of the same name with the next answer (true: replace, false: a
    // second one, none: closed).
    void import(const QStringList& files, QPushButton* (PlaylistImportDialog::*button)() const,
                const QList<std::optional<bool>>& replaceAnswers = {})
    {
        // Has to be set before the import starts, because the import asks for its files first. The
        // answer also checks the label and the extensions it is asked with, which are written
        // without a dot.
        setFileChoiceAnswer([files](const QString& label, const QStringList& extensions) {
            EXPECT_EQ(label, QStringLiteral("Playlists"));
            EXPECT_EQ(extensions, (QStringList{QStringLiteral("m3u"), QStringLiteral("m3u8"), QStringLiteral("pls")}));
            return files;
        });
        // Started rather than run to its end: the import waits for the dialog, which is answered
        // only further down.
        const auto done = testing_support::startTask(lib().importLibraryPlaylists());
        auto* dialog = testing_support::waitForDialog<PlaylistImportDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Playlist-Dateien importieren"));
        EXPECT_TRUE(dialog->autoPlaylistsButton()->isDefault());
        (dialog->*button)()->click();
        // Questions are answered strictly in order. One answer too many fails because no further
        // dialog appears; one too few leaves a question open, so the import does not finish and
        // the wait at the end fails.
        for (const std::optional<bool>& answer : replaceAnswers) {
            auto* question = testing_support::waitForDialog<app::QuestionDialog>();
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->windowTitle(), QStringLiteral("Playlist schon vorhanden"));
            if (!answer)
                QTest::keyClick(question, Qt::Key_Escape);
            else
                (*answer ? question->yesButton() : question->noButton())->click();
        }
        ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }, 10000));
    }

    // Declared before page_, so it is created before the page and destroyed after it.
    testing_support::FreshAppSupportFolder appSupport_;
    QString folder_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
};

} // namespace

TEST_F(AutoPlaylistsTest, RulesMatchInLibraryOrder)
{
    struct Row {
        const char* path;
        const char* genre;
        const char* year;
        const char* artist;
        qint64 rating;
    };
    // Only " 1990 " and "1989" count as years here. "1990-05-01", "1990a" and the empty text match
    // no year rule, not even one with just an upper limit.
    const std::vector<Row> rows = {
        {"/r/1", "Rock", " 1990 ", "ABBA", 0},   {"/r/2", "rock", "1990-05-01", "Crab", 1},
        {"/r/3", "Rock, Pop", "", "a b", 3},     {"/r/4", "Pop", "1990a", "Other", 5},
        {"/r/5", "", "1989", "", 0},
    };
    QList<DesktopLibraryTrack> tracks;
    for (const Row& r : rows) {
        tracks << makeFileTrack(QString::fromUtf8(r.path), [&](DesktopLibraryTrackFields& f) {
            f.genre = QString::fromUtf8(r.genre);
            f.year = QString::fromUtf8(r.year);
            f.artist = QString::fromUtf8(r.artist);
            f.rating = r.rating;
        });
    }
    lib().replaceLibraryTracks(tracks);

    struct Case {
        const char* label;
        std::function<void(AutoPlaylist&)> rules;
        QStringList expected;
    };
    // For the genre "Rock", track 2 fails by letter case and track 3 because "Rock, Pop" is
    // compared as one text and not split. The artist rule " ab " is trimmed to "ab" and found in
    // "ABBA" and "Crab", but not in "a b", where the space is inside.
    const std::vector<Case> cases = {
        {"genre exact and whole", [](AutoPlaylist& l) { l.genres.insert(QStringLiteral("Rock")); }, {"/r/1"}},
        {"year 1990..1990, blanks allowed", [](AutoPlaylist& l) { l.yearFrom = 1990; l.yearTo = 1990; }, {"/r/1"}},
        {"only an upper year", [](AutoPlaylist& l) { l.yearTo = 1990; }, {"/r/1", "/r/5"}},
        {"from above to matches nothing", [](AutoPlaylist& l) { l.yearFrom = 1991; l.yearTo = 1989; }, {}},
        {"unrated fails a minimum of 1", [](AutoPlaylist& l) { l.minimumRating = 1; }, {"/r/2", "/r/3", "/r/4"}},
        {"artist trimmed, any case", [](AutoPlaylist& l) { l.artistContains = QStringLiteral(" ab "); }, {"/r/1", "/r/2"}},
        {"every rule must hold",
         [](AutoPlaylist& l) {
             // Several genres are alternatives, while different kinds of rule must all hold. Track
             // 1 has the genre but a rating of 0, track 3 has the rating but the genre "Rock,
             // Pop", so only track 4 with "Pop" and 5 passes.
             l.genres.insert(QStringLiteral("Rock"));
             l.genres.insert(QStringLiteral("Pop"));
             l.minimumRating = 3;
         },
         {"/r/4"}},
        {"no rule: every track", {}, {"/r/1", "/r/2", "/r/3", "/r/4", "/r/5"}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share the same check.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pathsOf(lib().matchingAutoPlaylist(ruleList(QStringLiteral("1"), c.rules))), c.expected);
    }
}

TEST_F(AutoPlaylistsTest, ReferencesResolveByPathThenByFileName)
{
    // The first and the last track have the same file name apart from case, so the library order
    // decides which one a match by name alone returns.
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/A/Song.mp3")), makeFileTrack(QStringLiteral("/m/C/other.mp3")),
                                makeFileTrack(QStringLiteral("/m/B/song.mp3"))});
    const QStringList references = {
        QStringLiteral("/M/c/OTHER.mp3"),     // another spelling of a library path
        QStringLiteral("D:\\x\\SONG.MP3"),  // only the name: the first of two tracks
        QStringLiteral("/m/C/other.mp3"),     // the same track again
        QStringLiteral("/nowhere/none.mp3"),  // no track: dropped
    };
    // Four references give two tracks, in the order of the references: other.mp3 comes first
    // although the library lists it second.
    EXPECT_EQ(pathsOf(lib().resolveImportedPlaylistTracks(references)),
              (QStringList{QStringLiteral("/m/C/other.mp3"), QStringLiteral("/m/A/Song.mp3")}));
}

TEST_F(AutoPlaylistsTest, NameMatchesFollowLibraryChangesAndLongerLowerCases)
{
    // "İ" lower-cases to two units, so the name's lower case is longer than the name.
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/D/İzmir.mp3")), makeFileTrack(QStringLiteral("/m/E/Ärger.mp3"))});
    // None of these paths is in the library, so only the file name can match. "neu.mp3" has no
    // track yet and is left out of the first result.
    const QStringList references = {QStringLiteral("E:\\İzmir.mp3"), QStringLiteral("E:\\ärger.MP3"), QStringLiteral("E:\\neu.mp3")};
    EXPECT_EQ(pathsOf(lib().resolveImportedPlaylistTracks(references)),
              (QStringList{QStringLiteral("/m/D/İzmir.mp3"), QStringLiteral("/m/E/Ärger.mp3")}));

    // The same references must now find only the new track. A name lookup kept from the previous
    // library would still return the old tracks or miss this one.
    lib().replaceLibraryTracks({makeFileTrack(QStringLiteral("/m/F/Neu.mp3"))});
    EXPECT_EQ(pathsOf(lib().resolveImportedPlaylistTracks(references)), QStringList{QStringLiteral("/m/F/Neu.mp3")});
}

TEST_F(AutoPlaylistsTest, ARefreshReplacesChangedListsInPlaceAndSaves)
{
    // Names b before a, the reverse of the library order, to show that a list from a file keeps
    // the order of the file.
    const QString list = writeFile(folder_ + QStringLiteral("/lists/a.m3u"), "../Music/b.mp3\n../Music/a.mp3\n");
    lib().replaceLibraryTracks({makeFileTrack(music(QStringLiteral("a.mp3")), [](DesktopLibraryTrackFields& f) { f.genre = QStringLiteral("Rock"); }),
                                makeFileTrack(music(QStringLiteral("b.mp3")))});
    lib().autoPlaylists = {
        ruleList(QStringLiteral("1"), [](AutoPlaylist& l) { l.genres.insert(QStringLiteral("Rock")); }),
        fileList(QStringLiteral("file_x"), list, {QStringLiteral("/stale.mp3")}),
        ruleList(QStringLiteral("3")),
    };
    // Taken after the setup, so the checks below measure what the refreshes add.
    const int writes = page_->desktopLibraryStore.writeCount();

    runTask(lib().refreshAutoPlaylists()); // saves by default
    // The ids are compared in order because a refresh must leave every list at its position,
    // whether it is filled by rules or from a file.
    const QStringList ids = {lib().autoPlaylists[0].id, lib().autoPlaylists[1].id, lib().autoPlaylists[2].id};
    EXPECT_EQ(ids, (QStringList{QStringLiteral("1"), QStringLiteral("file_x"), QStringLiteral("3")}));
    EXPECT_EQ(lib().autoPlaylists[0].trackPaths, QStringList{music(QStringLiteral("a.mp3"))});
    EXPECT_EQ(lib().autoPlaylists[1].trackPaths, (QStringList{music(QStringLiteral("b.mp3")), music(QStringLiteral("a.mp3"))}));
    EXPECT_EQ(lib().autoPlaylists[2].trackPaths, pathsOf(lib().libraryTracks()));
    // All three lists changed, yet the refresh writes the document once and not once per list.
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes + 1);
    EXPECT_EQ(reloaded().autoPlaylists, lib().autoPlaylists);

    // Nothing changed: no write and no save waiting.
    runTask(lib().refreshAutoPlaylists(true));
    // The write count alone would miss a save that is scheduled but has not run yet.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes + 1);

    // Stored paths are spelled as the library spells them, even when the file writes them otherwise.
    writeFile(list, "../MUSIC/A.MP3\n");
    runTask(lib().refreshAutoPlaylists(false));
    // The list in memory is updated even though this refresh does not save.
    EXPECT_EQ(lib().autoPlaylists[1].trackPaths, QStringList{music(QStringLiteral("a.mp3"))});
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes + 1) << "not saved without save";
}

TEST_F(AutoPlaylistsTest, AFileThatCannotBeReadKeepsTheStoredPathsAndIsLogged)
{
    const QString missing = folder_ + QStringLiteral("/gone.m3u");
    // The library has no track "/kept.mp3", so the stored path survives only if the failed read
    // leaves the list untouched.
    lib().autoPlaylists = {fileList(QStringLiteral("file_gone"), missing, {QStringLiteral("/kept.mp3")})};
    // The log message quotes the list's name, so the test sets its own.
    lib().autoPlaylists[0].name = QStringLiteral("Weg");
    runTask(lib().refreshAutoPlaylists());
    EXPECT_EQ(lib().autoPlaylists[0].trackPaths, QStringList{QStringLiteral("/kept.mp3")});
    // Stops the test before last() is called on an empty list, which Qt does not allow.
    ASSERT_FALSE(logged().isEmpty());
    EXPECT_EQ(logged().last(), QStringLiteral("Datei-Auto-Playlist „Weg“ konnte nicht aktualisiert werden: Die Datei ") + missing
                                   + QStringLiteral(" konnte nicht gelesen werden: Die Datei existiert nicht."));
}

TEST_F(AutoPlaylistsTest, AListRemovedWhileItsFileIsReadLeavesTheOthersTheirOwnData)
{
    const QString first = writeFile(folder_ + QStringLiteral("/lists/first.m3u"), "../Music/a.mp3\n");
    const QString last = writeFile(folder_ + QStringLiteral("/lists/last.m3u"), "../Music/a.mp3\n");
    // The rating of 4 gives the rule list b.mp3 while the file lists get a.mp3, so paths stored in
    // the wrong list show up.
    lib().replaceLibraryTracks({makeFileTrack(music(QStringLiteral("a.mp3"))),
                                makeFileTrack(music(QStringLiteral("b.mp3")), [](DesktopLibraryTrackFields& f) { f.rating = 4; })});
    lib().autoPlaylists = {
        fileList(QStringLiteral("file_first"), first),
        ruleList(QStringLiteral("2"), [](AutoPlaylist& l) { l.minimumRating = 4; }),
        fileList(QStringLiteral("file_last"), last),
    };
    const auto done = testing_support::startTask(lib().refreshAutoPlaylists());
    ASSERT_FALSE(*done) << "the first file is read on a worker thread";
    // The remaining lists each move down one place while the read is pending. If the result were
    // stored by the old index, a.mp3 from the first file would end up in list "2", now at index 0.
    lib().autoPlaylists.removeFirst();
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    ASSERT_EQ(lib().autoPlaylists.size(), 2);
    EXPECT_EQ(lib().autoPlaylists[0].id, QStringLiteral("2"));
    EXPECT_EQ(lib().autoPlaylists[0].trackPaths, QStringList{music(QStringLiteral("b.mp3"))});
    EXPECT_EQ(lib().autoPlaylists[1].trackPaths, QStringList{music(QStringLiteral("a.mp3"))});
}

TEST_F(AutoPlaylistsTest, ImportAsAutoPlaylistsLogsBadFilesAndReplacesByPath)
{
    lib().replaceLibraryTracks({makeFileTrack(music(QStringLiteral("a.mp3"))), makeFileTrack(music(QStringLiteral("b.mp3")))});
    // The byte F6 followed by "r" is not valid UTF-8. This file fails as a whole, but the two
    // after it are still imported.
    const QString bad = writeFile(folder_ + QStringLiteral("/lists/bad.m3u"), "Mot\xF6rhead.mp3\n");
    const QString mix = writeFile(folder_ + QStringLiteral("/lists/Mix.M3U8"), "#EXTM3U\n../Music/a.mp3\n../Music/none.mp3\n");
    const QString radio = writeFile(folder_ + QStringLiteral("/lists/radio.pls"), "[playlist]\nFile1=../Music/b.mp3\nFile2=../Music/a.mp3\n");
    // A list that is already there, to show that imported ones are added behind it.
    lib().autoPlaylists = {ruleList(QStringLiteral("1"))};

    import({bad, mix, radio}, &PlaylistImportDialog::autoPlaylistsButton);
    ASSERT_EQ(lib().autoPlaylists.size(), 3);
    // A reference into the list, read only before the second import changes that list.
    const AutoPlaylist& imported = lib().autoPlaylists[1];
    // The id is made from the lower-cased path, while sourcePlaylistPath and the name keep the
    // spelling of the file.
    EXPECT_EQ(imported.id, QStringLiteral("file_") + mix.toLower());
    EXPECT_EQ(imported.name, QStringLiteral("Mix"));
    EXPECT_EQ(imported.sourcePlaylistPath, mix);
    EXPECT_EQ(imported.trackPaths, QStringList{music(QStringLiteral("a.mp3"))});
    EXPECT_EQ(lib().autoPlaylists[2].name, QStringLiteral("radio"));
    EXPECT_EQ(logged().filter(QStringLiteral("Playlist konnte nicht importiert werden")),
              QStringList{QStringLiteral("Playlist konnte nicht importiert werden (bad.m3u): Die Datei ") + bad
                          + QStringLiteral(" ist kein gültiger UTF-8-Text.")});
    // Two files are counted, as bad.m3u is left out. One song from Mix and two from radio make
    // three, and none.mp3 is the entry not found.
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("2 Playlist-Datei(en) importiert · 3 Songs zugeordnet · 1 Eintrag nicht gefunden.")});
    EXPECT_EQ(reloaded().autoPlaylists, lib().autoPlaylists);

    // The same file again replaces its list where it stands.
    import({mix}, &PlaylistImportDialog::autoPlaylistsButton);
    // Still three, and radio stays last, so the second import neither added a list nor moved one.
    ASSERT_EQ(lib().autoPlaylists.size(), 3);
    EXPECT_EQ(lib().autoPlaylists[1].sourcePlaylistPath, mix);
    EXPECT_EQ(lib().autoPlaylists[2].name, QStringLiteral("radio"));
}

TEST_F(AutoPlaylistsTest, OwnImportsUnderAFixedClockGetThreeIds)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.123Z"), Qt::ISODateWithMs);
    // The clock stands still, so ids taken from the time alone would be the same for all three
    // lists.
    page_->clock().setNow(now);
    lib().replaceLibraryTracks({makeFileTrack(music(QStringLiteral("a.mp3")))});
    // Nothing is left of this file name once its extension is removed, so the list is named after
    // the whole file name.
    const QString list = writeFile(folder_ + QStringLiteral("/lists/.m3u"), "../Music/a.mp3\n");
    const QString empty = writeFile(folder_ + QStringLiteral("/lists/Leer.pls"), "");

    import({list, list, empty}, &PlaylistImportDialog::playlistsButton, {false});
    ASSERT_EQ(lib().musicPlaylists.size(), 3);
    // Ids are microseconds since 1970, made from the clock's milliseconds. Lists created at the
    // same moment count up from there by 0, 1 and 2.
    const QString micros = QString::number(now.toMSecsSinceEpoch() * 1000);
    const QString next = QString::number(now.toMSecsSinceEpoch() * 1000 + 1);
    const QString third = QString::number(now.toMSecsSinceEpoch() * 1000 + 2);
    EXPECT_EQ(lib().musicPlaylists[0].id, micros);
    EXPECT_EQ(lib().musicPlaylists[1].id, next);
    EXPECT_EQ(lib().musicPlaylists[2].id, third);
    EXPECT_EQ(lib().musicPlaylists[0].name, QStringLiteral(".m3u")) << "never an empty name";
    EXPECT_EQ(lib().musicPlaylists[2].name, QStringLiteral("Leer"));
    // A playlist file without entries still becomes a list and counts as an imported file.
    EXPECT_TRUE(lib().musicPlaylists[2].trackPaths.isEmpty());
    EXPECT_EQ(lib().musicPlaylists[0].trackPaths, QStringList{music(QStringLiteral("a.mp3"))});
    EXPECT_EQ(lib().musicPlaylists[0].createdAtIso, QStringLiteral("2026-03-01T10:00:00.123Z"));
    // Both copies of the first list count their one song, which makes two; the empty file adds
    // none.
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("3 Playlist-Datei(en) importiert · 2 Songs zugeordnet.")});
    EXPECT_EQ(reloaded().playlists, lib().musicPlaylists);
}

TEST_F(AutoPlaylistsTest, ASecondImportOfAListAsksToReplaceItOrAddASecond)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.123Z"), Qt::ISODateWithMs);
    page_->clock().setNow(now);
    lib().replaceLibraryTracks({makeFileTrack(music(QStringLiteral("a.mp3"))), makeFileTrack(music(QStringLiteral("b.mp3")))});
    // Of the four entries, a.mp3 is found and its repeat adds nothing, while fehlt.mp3 and
    // auch.mp3 are missing: one song, two entries not found.
    const QString mix = writeFile(folder_ + QStringLiteral("/lists/Mix.m3u"),
                                  "../Music/a.mp3\n../Music/fehlt.mp3\n../Music/a.mp3\n/weg/auch.mp3\n");
    import({mix}, &PlaylistImportDialog::playlistsButton);
    ASSERT_EQ(lib().musicPlaylists.size(), 1);
    // A copy, because the next import replaces the entry it is compared with.
    const MusicPlaylist first = lib().musicPlaylists[0];
    // A repeat of a found entry is no missing one.
    EXPECT_EQ(snacks_.last(), QStringLiteral("1 Playlist-Datei(en) importiert · 1 Song zugeordnet · 2 Einträge nicht gefunden."));

    writeFile(mix, "../Music/b.mp3\n");
    // Moves the clock on, so a replacement that took a new id or creation time would differ from
    // the first list.
    page_->clock().setNow(now.addSecs(60));
    import({mix}, &PlaylistImportDialog::playlistsButton, {true});
    ASSERT_EQ(lib().musicPlaylists.size(), 1) << "replaced";
    // Replacing swaps the tracks but keeps the id and the creation time.
    EXPECT_EQ(lib().musicPlaylists[0].id, first.id);
    EXPECT_EQ(lib().musicPlaylists[0].createdAtIso, first.createdAtIso);
    EXPECT_EQ(lib().musicPlaylists[0].trackPaths, QStringList{music(QStringLiteral("b.mp3"))});
    EXPECT_EQ(snacks_.last(), QStringLiteral("1 Playlist-Datei(en) importiert · 1 Song zugeordnet."));

    import({mix}, &PlaylistImportDialog::playlistsButton, {false});
    ASSERT_EQ(lib().musicPlaylists.size(), 2) << "a second one";
    EXPECT_EQ(lib().musicPlaylists[1].name, QStringLiteral("Mix"));
    EXPECT_NE(lib().musicPlaylists[1].id, first.id);

    const int writes = page_->desktopLibraryStore.writeCount();
    import({mix}, &PlaylistImportDialog::playlistsButton, {std::nullopt});
    // Two lists are called "Mix" by now, yet the file leads to a single question; a second one
    // would have kept the import from finishing.
    EXPECT_EQ(lib().musicPlaylists.size(), 2) << "closed: nothing for that file";
    EXPECT_EQ(snacks_.last(), QStringLiteral("Playlist-Import abgebrochen."));
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    // A cancelled import must not write the document, even with its old content.
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes);
    EXPECT_EQ(reloaded().playlists, lib().musicPlaylists);

    // One file closed, another imported: the closed one is named as left out.
    const QString other = writeFile(folder_ + QStringLiteral("/lists/Andere.m3u"), "../Music/a.mp3\n");
    import({mix, other}, &PlaylistImportDialog::playlistsButton, {std::nullopt});
    // The name "Andere" is not taken yet, so that file is imported without a question and the
    // single answer is enough.
    EXPECT_EQ(lib().musicPlaylists.size(), 3);
    EXPECT_EQ(snacks_.last(), QStringLiteral("1 Playlist-Datei(en) importiert · 1 Song zugeordnet · 1 übersprungen."));
}

TEST_F(AutoPlaylistsTest, EscapeImportsNothing)
{
    const QString list = writeFile(folder_ + QStringLiteral("/lists/a.m3u"), "x.mp3\n");
    // Set up by hand because the fixture's import() always clicks a button, while this test closes
    // the first dialog.
    setFileChoiceAnswer([list](const QString&, const QStringList&) { return QStringList{list}; });
    const int writes = page_->desktopLibraryStore.writeCount();
    const auto done = testing_support::startTask(lib().importLibraryPlaylists());
    auto* dialog = testing_support::waitForDialog<PlaylistImportDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(testing_support::waitUntil([&] { return *done; }));
    EXPECT_TRUE(lib().musicPlaylists.isEmpty());
    EXPECT_TRUE(lib().autoPlaylists.isEmpty());
    // Closing this first dialog gives no message at all, unlike closing the question about an
    // existing name.
    EXPECT_TRUE(snacks_.isEmpty());
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes);
}
