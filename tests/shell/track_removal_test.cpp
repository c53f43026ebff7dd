/*
 * Checks that removing tracks takes them out of the library, the playlists, the queue and the
 * selection while the files stay on disk. The main test scans a real folder, spreads the tracks
 * over these places, answers the question with no, Escape and yes, and compares the state after
 * the refusals and after the yes. It then loads the stored document through a second store and
 * scans again, since the exclusion has to outlast both. A smaller test covers the wording for a
 * single track and the empty list.
 */
#include "document/desktop_library_store.h"
#include "library/actions/track_removal.h"
#include "library/library_state.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/track_actions_fixture.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace app;
using namespace testing_support;

namespace {

class TrackRemovalTest : public TrackActionsFixture {};

} // namespace

TEST_F(TrackRemovalTest, RemovalAsksAndOnlyAYesLeavesTheFilesOutOfEveryList)
{
    // A real music folder, so a rescan shows that the removed files stay out.
    const QString music = folder_ + QStringLiteral("/Musik");
    ASSERT_TRUE(QDir().mkpath(music));
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
        ASSERT_TRUE(QFile::copy(audioFixtures().tone(QStringLiteral("mp3")), music + u'/' + QLatin1String(name)));
    // Clears the fixture's tracks, so that the four entries below come from the scan alone.
    lib().replaceLibraryTracks({});
    lib().sourceFolders = {music};
    runTask(lib().scanMusicLibrary(), 60000);
    ASSERT_EQ(lib().libraryTracks().size(), 4);
    // Dereferences the lookup, so the name must belong to a file the scan has found.
    const auto at = [&](const char* name) { return *lib().trackForPath(music + u'/' + QLatin1String(name)); };
    const DesktopLibraryTrack a = at("a.mp3"), b = at("b.mp3"), c = at("c.mp3"), d = at("d.mp3");
    // Playlists name paths as they were stored, in any letter case.
    const QString upperB = QString(b.path()).replace(QStringLiteral("b.mp3"), QStringLiteral("B.MP3"));
    // Holds d, b under a name in capitals, a, and b again. Only a may be left after the removal,
    // so paths have to be matched without regard to letter case and at each place they occur.
    lib().musicPlaylists = {MusicPlaylist{QStringLiteral("p1"), QStringLiteral("Eins"), {d.path(), upperB, a.path(), b.path()},
                                          QStringLiteral("2024-01-02T03:04:05.000")}};
    AutoPlaylist automatic;
    automatic.id = QStringLiteral("a1");
    automatic.name = QStringLiteral("Auto");
    automatic.minimumRating = 0;
    automatic.artistContains = QStringLiteral("x");
    automatic.trackPaths = {b.path(), c.path(), d.path()};
    automatic.sourcePlaylistPath = QStringLiteral("/listen/x.m3u");
    lib().autoPlaylists = {automatic};
    // Index 3 is the second b, so the current entry is itself among those to be removed.
    play().playbackQueue = {a, b, c, b, d};
    play().currentQueueIndex = 3;
    lib().selectedTrack = b;

    // Opens the question for b and d, checks its texts, lets act answer it and waits for the task,
    // so that one question is finished before the next opens. Without a dialog it returns early,
    // as act would be handed a null pointer.
    const auto answer = [&](const std::function<void(QuestionDialog*)>& act) {
        auto done = testing_support::startTask(removeTracksFromLibrary(*page_, {b, d}));
        QuestionDialog* dialog = testing_support::waitForDialog<QuestionDialog>();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Aus Mediathek entfernen?"));
        EXPECT_EQ(dialog->textLabel()->text(),
                  QStringLiteral("2 Titel werden nur aus der Windows-Mediathek und ihren Playlists entfernt. Die "
                                 "Musikdateien bleiben unverändert auf dem PC."));
        EXPECT_EQ(dialog->noButton()->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(dialog->yesButton()->text(), QStringLiteral("Aus Mediathek entfernen"));
        act(dialog);
        EXPECT_TRUE(waitUntil([&] { return *done; }, 20000));
    };
    answer([](QuestionDialog* dialog) { dialog->noButton()->click(); });
    answer([](QuestionDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(lib().libraryTracks().size(), 4) << "only the yes button removes";
    EXPECT_EQ(play().playbackQueue.size(), 5);

    answer([](QuestionDialog* dialog) { dialog->yesButton()->click(); });
    EXPECT_EQ(titlesOf(lib().libraryTracks()), titlesOf({a, c}));
    // Exclusions are kept as normalized paths, in the order in which the tracks were passed.
    EXPECT_EQ(lib().excludedTrackPaths.items(), (QList<QString>{b.normalizedPath(), d.normalizedPath()}));
    EXPECT_EQ(titlesOf(play().playbackQueue), titlesOf({a, c}));
    // Of a, b, c, b, d only a and c stay. The current b at 3 and the d behind it both go, so no
    // kept entry follows and the index ends on 1, the last one left.
    EXPECT_EQ(play().currentQueueIndex, 1) << "the removed current entry's place is taken by the next kept one";
    ASSERT_EQ(lib().musicPlaylists.size(), 1);
    // Id, name and time stamp must come through unchanged; only the list of paths shrinks.
    EXPECT_EQ(lib().musicPlaylists[0],
              (MusicPlaylist{QStringLiteral("p1"), QStringLiteral("Eins"), {a.path()}, QStringLiteral("2024-01-02T03:04:05.000")}));
    AutoPlaylist expected = automatic;
    expected.trackPaths = {c.path()};
    ASSERT_EQ(lib().autoPlaylists.size(), 1);
    EXPECT_EQ(lib().autoPlaylists[0], expected);
    EXPECT_FALSE(lib().selectedTrack.has_value());
    EXPECT_TRUE(QFile::exists(b.path()) && QFile::exists(d.path())) << "no file is touched";

    // The document on disk says the same.
    DesktopLibraryStore reader;
    // This store reads the document afresh, so the comparison does not rest on what the page holds
    // in memory.
    const DesktopLibraryStore::LoadResult loaded = runTask(reader.load(), 20000);
    ASSERT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
    EXPECT_EQ(titlesOf(loaded.document.tracks), titlesOf({a, c}));
    EXPECT_EQ(loaded.document.excludedTrackPaths.items(), lib().excludedTrackPaths.items());
    ASSERT_EQ(loaded.document.playlists.size(), 1);
    EXPECT_EQ(loaded.document.playlists[0].trackPaths, QStringList{a.path()});

    // The files of b and d still lie in the scanned folder, so only the exclusion keeps the scan
    // from adding them again.
    runTask(lib().scanMusicLibrary(), 60000);
    EXPECT_EQ(titlesOf(lib().libraryTracks()), titlesOf({a, c})) << "a rescan does not bring them back";
}

TEST_F(TrackRemovalTest, RemovingOneTrackNamesItAndAnEmptyListAsksNothing)
{
    // A single track is named in the text, whereas the two tracks above were counted.
    EXPECT_EQ(removalQuestionText({tracks_.at(2)}),
              QStringLiteral("„Echo“ wird nur aus der Windows-Mediathek und ihren Playlists entfernt. Die Musikdateien "
                             "bleiben unverändert auf dem PC."));
    // Nobody answers a dialog here, so the task could not finish if it asked.
    runTask(removeTracksFromLibrary(*page_, {}));
    EXPECT_EQ(lib().libraryTracks().size(), tracks_.size());
}

