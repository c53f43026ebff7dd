/*
 * Checks how a track's cover is read again from its folder or file, stored on the library entry
 * and painted. The tests write small MP3 files with a picture of one plain colour, put their
 * tracks into the library and run the refresh to its end. The track handed to the refresh is a
 * copy that may be out of date, so results are read from the library instead. The last test mixes
 * in a metadata edit and a rating to show that all three pick the same entry.
 */
#include "library/actions/track_cover_refresh.h"
#include "library/actions/track_metadata.h"
#include "library/cover_loader.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/tags/track_covers.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/track_actions_fixture.h"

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

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TrackCoverRefreshTest : public TrackActionsFixture {};

} // namespace

TEST_F(TrackCoverRefreshTest, ACoverRefreshTakesTheFolderImageElseTheEmbeddedPicture)
{
    const QString withPicture = folder_ + QStringLiteral("/Bild.mp3");
    writeAll(withPicture, id3v23({{"APIC", apic(Qt::red)}}) + toneAudio());
    const QString plain = copy(QStringLiteral("flac"), QStringLiteral("Ohne.flac"));
    // No file is ever written here, so the track names a path that does not exist.
    const QString gone = folder_ + QStringLiteral("/Weg.mp3");
    const DesktopLibraryTrack pictured = testing_support::makeFileTrack(withPicture);
    const DesktopLibraryTrack bare = testing_support::makeFileTrack(plain);
    const DesktopLibraryTrack deleted = testing_support::makeFileTrack(gone);
    lib().replaceLibraryTracks({pictured, bare, deleted});
    // The selected track is held apart from the list, so the refresh has to update it as well.
    lib().selectedTrack = pictured;

    runTask(refreshTrackCover(*page_, pictured), 20000);
    EXPECT_EQ(snacks_, QStringList{"Cover wurde neu eingelesen."});
    const QString extracted = lib().libraryTracks().at(0).coverPath();
    EXPECT_TRUE(extracted.startsWith(coversFolder())) << extracted.toStdString();
    // The pixel shows that the stored image really is the embedded red picture and not just some
    // file in the covers folder.
    EXPECT_EQ(QImage(extracted).pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(lib().selectedTrack->coverPath(), extracted);

    // A file without a picture and a missing file end the same way: one message, and a cover path
    // that stays empty.
    for (const DesktopLibraryTrack& none : {bare, deleted}) {
        snacks_.clear();
        runTask(refreshTrackCover(*page_, none), 20000);
        EXPECT_EQ(snacks_, QStringList{"In der Datei oder im Ordner wurde kein Cover gefunden."})
            << none.path().toStdString();
        EXPECT_EQ(lib().trackForPath(none.path())->coverPath(), QString());
    }

    // A folder image wins over the embedded picture.
    const QString folderImage = folder_ + QStringLiteral("/folder.jpg");
    // Written only now, as it would have decided the refreshes above too. All the tracks lie in
    // this folder.
    ASSERT_TRUE(QImage(QSize(4, 4), QImage::Format_RGB32).save(folderImage, "JPG"));
    runTask(refreshTrackCover(*page_, pictured), 20000);
    EXPECT_EQ(lib().libraryTracks().at(0).coverPath(), folderImage);
    // The track without a picture found nothing before and now takes the folder image, so that
    // image does not depend on an embedded one.
    runTask(refreshTrackCover(*page_, bare), 20000);
    EXPECT_EQ(lib().libraryTracks().at(1).coverPath(), folderImage);
}

TEST_F(TrackCoverRefreshTest, ARefreshedCoverUnderTheSamePathIsPaintedAnew)
{
    const QString path = folder_ + QStringLiteral("/Bild.mp3");
    writeAll(path, id3v23({{"APIC", apic(Qt::red)}}) + toneAudio());
    const DesktopLibraryTrack track = testing_support::makeFileTrack(path, [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Bild");
    });
    lib().replaceLibraryTracks({track});
    runTask(refreshTrackCover(*page_, track), 20000);
    const QString cover = lib().libraryTracks().at(0).coverPath();
    CoverLoader& loader = CoverLoader::instance();
    // Gives an invalid colour until the loader reports the cover as ready, so it can be polled.
    // The pixel at 4, 4 lies in the middle of the 8 by 8 cover.
    const auto colour = [&] {
        const CoverLookup found = loader.lookup(cover, QSize(8, 8));
        return found.state == CoverState::ready ? found.pixmap.toImage().pixelColor(4, 4) : QColor();
    };
    // The red cover must be loaded before the file changes. Otherwise there would be no old image
    // to replace, and the blue one would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return colour() == QColor(Qt::red); }));

    // The table paints the new pixels after the refresh, though the path is the same.
    table(lib().libraryTracks());
    writeAll(path, id3v23({{"APIC", apic(Qt::blue)}}) + toneAudio());
    runTask(refreshTrackCover(*page_, track), 20000);
    // The path alone cannot tell the table that something changed, so the new pixels below must
    // come from the refresh.
    EXPECT_EQ(lib().libraryTracks().at(0).coverPath(), cover);
    EXPECT_TRUE(waitUntil([&] { return colour() == QColor(Qt::blue); }));
    // Painting follows later, so each try takes a new picture of the table.
    EXPECT_TRUE(waitUntil([&] {
        const QImage shot = viewport()->grab().toImage();
        const QRect cell = table_->view()->visualRect(table_->model()->index(0, LibraryTrackModel::kTitleColumn));
        // The cover sits at the start of the title cell.
        const QColor seen = shot.pixelColor(cell.left() + LibraryTrackDelegate::kPadding + 14, cell.center().y());
        // The bounds leave room for blending while drawing: pure blue (0, 0, 255) passes, while
        // the old red (255, 0, 0) fails both.
        return seen.blue() > 200 && seen.red() < 60;
    }));
}

TEST_F(TrackCoverRefreshTest, ACoverRefreshKeepsWhatChangedOnTheEntryMeanwhile)
{
    const QString path = folder_ + QStringLiteral("/Bild.mp3");
    writeAll(path, id3v23({{"APIC", apic(Qt::red)}}) + toneAudio());
    const DesktopLibraryTrack menuCopy = testing_support::makeFileTrack(path);
    lib().replaceLibraryTracks({menuCopy});
    // A play is counted after the menu closed, before this track's turn.
    DesktopLibraryTrack::Changes played;
    played.playCount = 1;
    // From here on menuCopy is out of date: it has no play, while the library entry has one.
    lib().replaceLibraryTrack(0, menuCopy.copyWith(played));
    // Storing the whole copy would set the play count back to 0. Only the cover may change on the
    // current entry.
    runTask(refreshTrackCover(*page_, menuCopy), 20000);
    EXPECT_FALSE(lib().libraryTracks().at(0).coverPath().isEmpty());
    EXPECT_EQ(lib().libraryTracks().at(0).playCount(), 1);
}

TEST_F(TrackCoverRefreshTest, ADuplicatedPathIsRatedEditedAndGivenItsCoverOnItsFirstEntry)
{
    const QString path = folder_ + QStringLiteral("/Bild.mp3");
    writeAll(path, id3v23({{"APIC", apic(Qt::red)}}) + toneAudio());
    const DesktopLibraryTrack first = testing_support::makeFileTrack(path, [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Erster");
    });
    const DesktopLibraryTrack second = testing_support::makeFileTrack(path, [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Zweiter");
    });
    // The same path stands at 0 and 2 with another track between, so the entry that was changed
    // can be told by its index.
    lib().replaceLibraryTracks({first, tracks_.at(0), second});

    // The edit stores the edited track (the second's values) on the first entry.
    runTask(saveTrackMetadata(*page_, second, {{"genre", "Jazz"}}), 20000);
    // This copy of the second track still lacks the genre just saved, yet the first entry must
    // keep "Jazz" through the rating and the cover refresh.
    runTask(lib().setTrackRating(second, 4), 20000);
    runTask(refreshTrackCover(*page_, second), 20000);
    const DesktopLibraryTrack& entry = lib().libraryTracks().at(0);
    EXPECT_EQ(entry.rating(), 4);
    EXPECT_EQ(entry.genre(), QStringLiteral("Jazz"));
    EXPECT_FALSE(entry.coverPath().isEmpty());
    // The later entry keeps its title and gets no rating, genre or cover, although its own track
    // was passed to all three calls.
    const DesktopLibraryTrack& later = lib().libraryTracks().at(2);
    EXPECT_EQ(later.title(), QStringLiteral("Zweiter"));
    EXPECT_EQ(later.rating(), 0);
    EXPECT_EQ(later.genre(), QString());
    EXPECT_EQ(later.coverPath(), QString());
}

