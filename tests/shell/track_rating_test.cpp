/*
 * Checks how a star rating travels into the audio file, the library, the selection and the queue.
 * The fixture starts a page on a fresh application folder and fills its library with an MP3, a WAV
 * and a path without a file. Each test calls setTrackRating, waits for the task and compares the
 * places the rating may have reached. Messages gather in snacks_, which stays empty unless a write
 * fails.
 */
#include "library/library_state.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/id3_tags.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace app;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

DesktopLibraryTrack trackAt(const QString& path, qint64 rating)
{
    return testing_support::makeFileTrack(path, [&](DesktopLibraryTrackFields& f) { f.rating = rating; });
}

// Reads the rating from the file itself, not from the library. A file that cannot be opened gives
// no value, so a comparison with a number fails instead of matching a made-up zero.
std::optional<int> fileRating(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseEmbeddedRating(file.readAll());
}

class TrackRatingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        // Connected before the start, so a message sent while the page starts is collected as
        // well.
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Copies, since the rating is written into the file.
        const QString folder = testing_support::makeTempFolder();
        mp3_ = folder + QStringLiteral("/Lied.mp3");
        wav_ = folder + QStringLiteral("/Lied.wav");
        ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().tone(QStringLiteral("mp3")), mp3_));
        ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().tone(QStringLiteral("wav")), wav_));
        // No file is made at this path, yet the library gets an entry for it; that is what makes a
        // write fail.
        missing_ = folder + QStringLiteral("/Weg.mp3");
        lib().replaceLibraryTracks({trackAt(mp3_, 1), trackAt(wav_, 2), trackAt(missing_, 3)});
    }
    void TearDown() override { runTask(page_->dispose()); }
    LibraryState& lib() { return page_->library(); }
    // The path must be in the library, because the result of the lookup is dereferenced.
    qint64 ratingOf(const QString& path) { return lib().trackForPath(path)->rating(); }

    // Declared before page_, so it is built before the page and destroyed after it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
    QString mp3_, wav_, missing_;
};

} // namespace

TEST_F(TrackRatingTest, AnMp3GetsItsRatingInTheFileAndTheLibraryInSelectionAndQueue)
{
    const DesktopLibraryTrack entry = *lib().trackForPath(mp3_);
    lib().selectedTrack = entry;
    // The MP3 stands at 0 and 2 with the current index on 0, so a rating given to every entry of
    // the file would show up at 2.
    page_->playback().playbackQueue = {entry, *lib().trackForPath(wav_), entry};
    page_->playback().currentQueueIndex = 0;
    const int writes = page_->desktopLibraryStore.writeCount();

    // The given track may be older than the library entry; the entry is what gets the rating.
    runTask(lib().setTrackRating(trackAt(mp3_, 0), 9), 20000);
    EXPECT_EQ(fileRating(mp3_), 5) << "clamped to five";
    EXPECT_EQ(ratingOf(mp3_), 5);
    EXPECT_EQ(lib().selectedTrack->rating(), 5);
    EXPECT_EQ(page_->playback().playbackQueue[0].rating(), 5);
    EXPECT_EQ(page_->playback().playbackQueue[2].rating(), 1) << "only the current queue entry";
    EXPECT_GT(page_->desktopLibraryStore.writeCount(), writes);
    EXPECT_TRUE(snacks_.isEmpty()) << snacks_.join(u'|').toStdString();

    runTask(lib().setTrackRating(entry, 0), 20000);
    // A cleared rating may be left out of the tag or stored as zero; both count as 0 here.
    EXPECT_EQ(fileRating(mp3_).value_or(0), 0);
    EXPECT_EQ(ratingOf(mp3_), 0);
}

TEST_F(TrackRatingTest, OtherFormatsChangeOnlyTheLibraryAndAFailedWriteChangesNothing)
{
    const QByteArray wavBefore = [&] {
        QFile f(wav_);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    runTask(lib().setTrackRating(*lib().trackForPath(wav_), 4), 20000);
    EXPECT_EQ(ratingOf(wav_), 4);
    QFile wav(wav_);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.readAll(), wavBefore);

    runTask(lib().setTrackRating(*lib().trackForPath(missing_), 5), 20000);
    // The library must not move on to 5 when the file could not take the rating, or the two would
    // disagree.
    EXPECT_EQ(ratingOf(missing_), 3);
    ASSERT_EQ(snacks_.size(), 1);
    EXPECT_TRUE(snacks_[0].startsWith(QStringLiteral("Bewertung konnte nicht gespeichert werden: ")))
        << snacks_[0].toStdString();
    EXPECT_GT(snacks_[0].size(), QStringLiteral("Bewertung konnte nicht gespeichert werden: ").size());
}
