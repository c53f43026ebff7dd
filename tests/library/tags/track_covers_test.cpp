/*
 * Checks how the cover of a track is found beside it, named, and stored in the cache. A picture
 * embedded in an MP3 is written to the covers folder under a name computed from the track's path
 * and the image type. The write test builds its expected path from coversFolder() and
 * coverFileName(), so it relies on the tests of those two. The covers folder follows
 * XDG_CACHE_HOME, which one test changes for the whole process and puts back.
 */
#include "audio_test_files.h"

#include "library/tags/track_covers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace app;
using namespace audio_test;
using testing_support::makeTempFolder;
using testing_support::writeFile;

TEST(TrackCoversTest, CoversFolderIsInTheCacheFolder)
{
    EXPECT_EQ(coversFolder(), qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/zorviks_music_sync_covers"));
}

TEST(TrackCoversTest, FileNameIsTheBase64urlPathOrItsHash)
{
    // 3 + 200 + 4 = 207 bytes make 276 Base64url characters, too long with ".png", so the hash
    // form is expected.
    const QString longPath = QStringLiteral("/m/") + QString(200, u'x') + QStringLiteral(".mp3");
    const struct {
        QString path;
        QString extension;
        QString expected;
    } cases[] = {
        {QStringLiteral("/Musik/Ä b/Track.mp3"), QStringLiteral("png"), QStringLiteral("L011c2lrL8OEIGIvVHJhY2subXAz.png")},
        // 177 bytes: 236 characters of Base64url plus ".jpg" is 240, still the readable form.
        {QStringLiteral("/") + QString(176, u'a'), QStringLiteral("jpg"),
         QString::fromLatin1(("/" + QByteArray(176, 'a')).toBase64(QByteArray::Base64UrlEncoding
                                                                   | QByteArray::OmitTrailingEquals))
             + QStringLiteral(".jpg")},
        {longPath, QStringLiteral("png"),
         QStringLiteral("63870612405bf8bb6557d390792ead89919da12a0fc6d4a4399d3aa086251316.png")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coverFileName(c.path, c.extension), c.expected) << c.path.toStdString();
    // One byte more than the longest readable case: 178 bytes give 238 characters, 242 with
    // ".jpg". That passes 240, so the name becomes 64 hex digits plus the 4 of the extension.
    EXPECT_EQ(coverFileName(QStringLiteral("/") + QString(177, u'a'), QStringLiteral("jpg")).size(), 64 + 4);
    // Paths that differ only in letter case are different tracks and must not share a cover file.
    EXPECT_NE(coverFileName(QStringLiteral("/m/A.mp3"), QStringLiteral("jpg")),
              coverFileName(QStringLiteral("/m/a.mp3"), QStringLiteral("jpg")));
}

TEST(TrackCoversTest, FirstExistingFolderImageWins)
{
    // The order of the candidates follows neither the name nor the extension alone: folder.jpg
    // beats cover.jpg, yet cover.png beats folder.png. Each list names the loser first where there
    // is one, so the order of creation cannot explain the result.
    const struct {
        QStringList present;
        QString expected;
    } cases[] = {
        {{}, {}},
        {{QStringLiteral("folder.png"), QStringLiteral("cover.png")}, QStringLiteral("cover.png")},
        {{QStringLiteral("folder.png"), QStringLiteral("front.jpeg"), QStringLiteral("cover.jpeg")},
         QStringLiteral("cover.jpeg")},
        {{QStringLiteral("front.jpg"), QStringLiteral("folder.jpeg")}, QStringLiteral("folder.jpeg")},
        {{QStringLiteral("folder.jpg"), QStringLiteral("cover.jpg")}, QStringLiteral("folder.jpg")},
        {{QStringLiteral("front.jpeg")}, QStringLiteral("front.jpeg")},
        {{QStringLiteral("back.jpg"), QStringLiteral("folder.gif")}, {}},
        // The file system decides letter case; here it tells them apart.
        {{QStringLiteral("Folder.jpg")}, {}},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps the images of one case out of the next.
        const QString folder = makeTempFolder();
        for (const QString& name : c.present)
            writeFile(folder + u'/' + name, "img");
        const QString expected = c.expected.isEmpty() ? QString() : folder + u'/' + c.expected;
        EXPECT_EQ(findTrackCover(folder + QStringLiteral("/track.mp3")), expected) << c.present.join(u',').toStdString();
    }
}

TEST(TrackCoversTest, WritesThePictureAndReplacesAnOldOne)
{
    // The 230 letters take two bytes each in UTF-8, so this path gets the hash form of the name.
    // The track itself is never created; the path only serves to name the cover.
    const QString track = QStringLiteral("/Musik/") + QString(230, u'ü') + QStringLiteral("/t.mp3");
    EmbeddedPicture picture{QByteArrayView("first picture"), QStringLiteral("png"), {}};
    const QString written = writeExtractedCover(track, picture);
    EXPECT_EQ(written, coversFolder() + u'/' + coverFileName(track, QStringLiteral("png")));
    // Shorter than the first picture, so bytes left over from the old file would show up in the
    // comparison below.
    picture.data = QByteArrayView("second");
    EXPECT_EQ(writeExtractedCover(track, picture), written);
    EXPECT_EQ(readAll(written), QByteArray("second"));
}

TEST(TrackCoversTest, WriteFailureGivesEmptyText)
{
    const QString saved = qEnvironmentVariable("XDG_CACHE_HOME");
    // A plain file stands where the cache folder should be, so no covers folder can be created
    // below it.
    const QString blocker = writeFile(makeTempFolder() + QStringLiteral("/a file"), "x");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    const QString written = writeExtractedCover(QStringLiteral("/m/t.mp3"), {QByteArrayView("x"), QStringLiteral("jpg"), {}});
    // Restored before the check, because later tests in this process use the same variable.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(saved));
    EXPECT_EQ(written, QString());
}

TEST(TrackCoversTest, ExtractsTheEmbeddedPicture)
{
    const QString folder = makeTempFolder();
    const QString withCover = folder + QStringLiteral("/with cover.mp3");
    // Takes the audio of the first input and the image of the second, and copies both streams
    // without encoding them again. That is why the extracted cover can be compared with the PNG
    // byte for byte.
    runFfmpeg({QStringLiteral("-i"), plainMp3(), QStringLiteral("-i"), smallPng(), QStringLiteral("-map"),
               QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c"),
               QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"), withCover});
    const QString written = extractEmbeddedCover(withCover);
    EXPECT_TRUE(written.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(readAll(written), readAll(smallPng()));

    const QString notMp3 = folder + QStringLiteral("/with cover.flac");
    // The same bytes under another extension: the embedded picture is there, but the name is not
    // that of an MP3.
    QFile::copy(withCover, notMp3);
    EXPECT_EQ(extractEmbeddedCover(notMp3), QString());
    EXPECT_EQ(extractEmbeddedCover(plainMp3()), QString());
    EXPECT_EQ(extractEmbeddedCover(folder + QStringLiteral("/missing.mp3")), QString());
}

} // namespace
