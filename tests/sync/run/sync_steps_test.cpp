// The playlist and cover steps of a sync run against the fake phone.
#include "phone_link_fixture.h"

#include "core/own_error.h"
#include "library/tags/track_covers.h"
#include "support/track_builder.h"
#include "sync/run/sync_steps.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;

namespace {

// Gives each test a phone that is already connected, a temporary folder for song files, and
// helpers that run one sync step to its end. The tests fill the sync state by hand and then await
// sendPlaylists or sendCovers directly, so they must set every selection and id list the step
// reads.
class SyncStepsTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        // Wait for the message that approval on the phone timed out, so a test body starts after
        // it and not beside it. A failed ASSERT in SetUp keeps the body from running.
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
    }
    SyncSong songAt(const QString& name, const QString& cover = {})
    {
        // Every file holds the same 64 bytes, so only the name tells the song files apart.
        const QString path = writeFile(QDir(folder_).filePath(name), QByteArray(64, 'm'));
        SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, makeTrack(path), 0, 0), 30000);
        // Overwrites whatever fromFile chose: without a cover argument the song has an empty cover
        // path, and a test can plant any path it likes.
        song.coverPath = cover;
        return song;
    }
    // The step's error text; empty when it succeeded.
    QString run(QCoro::Task<> step)
    {
        try {
            runTask(std::move(step), 60000);
        } catch (const std::exception& error) {
            // The tests compare this whole text, including the "Exception: " prefix.
            return describeError(error);
        }
        return {};
    }
    // Dereferenced without a check, so it needs the connection made in SetUp.
    QUrl base() { return *api().baseUri(); }
    QList<fakephone::FakeRequest> requestsTo(const QByteArray& path) const
    {
        // Keeps the order of phone.requests(), which lets the tests index the result by sending
        // order.
        QList<fakephone::FakeRequest> found;
        for (const fakephone::FakeRequest& request : phone.requests()) {
            if (request.path == path)
                found << request;
        }
        return found;
    }

    QString folder_;
};

TEST_F(SyncStepsTest, PlaylistsNameOnlyTheSongsOnThePhoneOrSentNow)
{
    const SyncSong held = songAt(u"held.mp3"_s);
    const SyncSong sentNow = songAt(u"sent.mp3"_s);
    const SyncSong other = songAt(u"other.mp3"_s);
    // The song that is neither on the phone nor sent now sits in the middle, so dropping it must
    // keep the order of the other two. The totals count what is left: three entries give "2 von
    // 2", and the list holding only that song gives "0 von 0".
    const SyncPlaylist mixed{u"Gemischt"_s, u"/listen/gemischt.m3u"_s,
                             {normalize(held.sourcePath), normalize(other.sourcePath), normalize(sentNow.sourcePath)}};
    const SyncPlaylist empty{u"Leer"_s, u"/listen/leer.m3u"_s, {normalize(other.sourcePath)}};
    for (const SyncSong& song : {held, sentNow}) {
        fakephone::FakeSong onPhone;
        onPhone.sourceId = song.sourceId;
        onPhone.members.insert(u"sourcePath"_s, song.sourcePath);
        phone.seedSong(onPhone);
    }
    page->setState([&] {
        sync().selection.syncSongs = {held, sentNow, other};
        sync().selection.syncPlaylists = {mixed, empty};
        // One song qualifies through existingSourceIds, the other through neededSourceIds; "other"
        // is in neither, although it is selected.
        sync().existingSourceIds = {held.sourceId};
        sync().neededSourceIds = {sentNow.sourceId};
    });
    const QString error = run(sync().sendPlaylists(base(), u"4711"_s));
    const QList<fakephone::FakeRequest> sent = requestsTo("/sync/playlists");
    ASSERT_EQ(sent.size(), 1);
    const QJsonArray lists = QJsonDocument::fromJson(sent[0].body).object().value("playlists"_L1).toArray();
    // Both playlists travel in one request, and the one left without songs is still sent, with an
    // empty sourceIds array.
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0].toObject().value("sourceIds"_L1).toArray(),
              QJsonArray({held.sourceId, sentNow.sourceId}));
    EXPECT_TRUE(lists[1].toObject().value("sourceIds"_L1).toArray().isEmpty());
    EXPECT_TRUE(logged(u"Playlist „Gemischt“ übertragen: 2 von 2 Titeln zugeordnet."_s))
        << logTexts().join(u'\n').toStdString();
    EXPECT_TRUE(logged(u"Playlist „Leer“ nicht angelegt: 0 von 0 Titeln konnten auf dem Handy zugeordnet werden."_s));
    // The unresolved list fails the step only after the reply was worked through, so the good list
    // is logged as transferred all the same.
    EXPECT_EQ(error, u"Exception: Playlist-Übertragung unvollständig: Leer (0/0 Titel) konnten keinem Song auf dem "
                     u"Handy zugeordnet werden."_s);
}

TEST_F(SyncStepsTest, ThePhonesPlaylistRepliesAreReadAsTheyCome)
{
    // The playlist has no songs, so the outcome of each case depends on the canned reply alone.
    page->setState([&] { sync().selection.syncPlaylists = {SyncPlaylist{u"L"_s, u"/l.m3u"_s, {}}}; });
    const struct {
        const char* what;
        QByteArray reply;
        QString error;
        QString line;
    } cases[] = {
        {"ok false without error", R"({"ok":false})", u"Exception: Playlists fehlgeschlagen."_s, {}},
        {"a detail without name", R"({"ok":true,"playlists":0,"details":[{"expected":3,"skipped":true}]})",
         u"Exception: Playlist-Übertragung unvollständig: Unbenannte Playlist (0/3 Titel) konnten keinem Song auf "
         u"dem Handy zugeordnet werden."_s,
         u"Playlist „Playlist“ nicht angelegt: 0 von 3 Titeln konnten auf dem Handy zugeordnet werden."_s},
        {"all created", R"({"ok":true,"playlists":2,"details":[{"name":"A","expected":2,"resolved":1.7}]})", {},
         u"2 Playlist(s) erfolgreich auf dem Handy aktualisiert."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone.clearFaults();
        // The last argument is the number of the request to answer, counted from 1. Earlier rounds
        // have left their requests in the list, so the next one is the size plus one: 1, 2, then
        // 3.
        phone.inject("/sync/playlists", FakeFault::raw(200, c.reply), int(requestsTo("/sync/playlists").size()) + 1);
        EXPECT_EQ(run(sync().sendPlaylists(base(), u"4711"_s)), c.error);
        if (!c.line.isEmpty())
            EXPECT_TRUE(logged(c.line)) << logTexts().join(u'\n').toStdString();
    }
    // A resolved value of 1.7 is cut to 1, not rounded to 2. One of two titles is still no error,
    // as the empty error text of that case shows.
    EXPECT_TRUE(logged(u"Playlist „A“ übertragen: 1 von 2 Titeln zugeordnet."_s));
}

// A cover path may come from outside (a metadata reply): only pictures of the covers folder
// and a track's own folder image go to the phone, and only when their bytes are a picture.
TEST_F(SyncStepsTest, CoversAreSentOnlyFromOurOwnPlacesAndAsPictures)
{
    const QString covers = coversFolder();
    ASSERT_TRUE(QDir().mkpath(covers));
    const QByteArray jpeg("\xFF\xD8\xFF\xE0", 4);
    // Exactly maxCoverBytes with the 4 header bytes included, which is still accepted; the next
    // file is 4 bytes over and is not.
    const QString exact = writeFile(QDir(covers).filePath(u"exact.jpg"_s), jpeg + QByteArray(SyncSteps::maxCoverBytes - 4, 'c'));
    const QString tooBig = writeFile(QDir(covers).filePath(u"big.jpg"_s), jpeg + QByteArray(SyncSteps::maxCoverBytes, 'c'));
    const QString emptyCover = writeFile(QDir(covers).filePath(u"empty.jpg"_s), QByteArray());
    const QString text = writeFile(QDir(covers).filePath(u"text.jpg"_s), "geheim");
    const QString folderImage = writeFile(QDir(folder_).filePath(u"Cover.png"_s), QByteArray("\x89PNG\r\n\x1A\n", 8) + "p");
    // A proper JPEG in a foreign folder, so only its place can rule it out. The text file above is
    // the reverse case: right place, wrong bytes.
    const QString elsewhere = writeFile(QDir(makeTempFolder()).filePath(u"cover.jpg"_s), jpeg + "fremd");
    const QString link = QDir(covers).filePath(u"link.jpg"_s);
    // The link lies in the covers folder but its target does not, so the place check has to follow
    // links.
    ASSERT_TRUE(QFile::link(elsewhere, link));
    // Of these 11 songs, the web address (despite its leading space) and the song without a cover
    // do not count as local, which leaves the 9 in the summary. The missing file does count.
    const QList<SyncSong> songs = {
        songAt(u"web.mp3"_s, u" https://example.org/cover.jpg"_s),
        songAt(u"missing.mp3"_s, QDir(covers).filePath(u"fehlt.jpg"_s)),
        songAt(u"empty.mp3"_s, emptyCover),
        songAt(u"exact.mp3"_s, exact),
        songAt(u"big.mp3"_s, tooBig),
        songAt(u"none.mp3"_s),
        songAt(u"text.mp3"_s, text),
        songAt(u"passwd.mp3"_s, u"/etc/passwd"_s),
        songAt(u"elsewhere.mp3"_s, elsewhere),
        songAt(u"link.mp3"_s, link),
        songAt(u"folder.mp3"_s, folderImage),
    };
    page->setState([&] { sync().selection.syncSongs = songs; });
    // Skipped covers are logged but do not fail the step.
    EXPECT_EQ(run(sync().sendCovers(base(), u"4711"_s)), QString());
    const QList<fakephone::FakeRequest> sent = requestsTo("/sync/cover");
    ASSERT_EQ(sent.size(), 2);
    // The body is larger than the picture it carries, so the limit applies to the file and not to
    // the request.
    EXPECT_GT(sent[0].bodyBytes, SyncSteps::maxCoverBytes + 4);
    EXPECT_LT(sent[1].bodyBytes, 1000); // the folder image
    EXPECT_TRUE(logged(u"Cover übersprungen (ungültige Größe): empty.mp3"_s));
    EXPECT_TRUE(logged(u"Cover übersprungen (ungültige Größe): big.mp3"_s));
    EXPECT_TRUE(logged(u"Cover übersprungen (kein JPEG-, PNG-, GIF- oder WebP-Bild): text.mp3"_s));
    for (const char* name : {"passwd.mp3", "elsewhere.mp3", "link.mp3"})
        EXPECT_TRUE(logged(u"Cover übersprungen (liegt nicht im Cover-Ordner oder beim Titel): "_s + QLatin1String(name)))
            << name;
    // A cover file that does not exist is passed over without a log line.
    EXPECT_FALSE(logTexts().join(u'\n').contains("missing.mp3"_L1));
    EXPECT_TRUE(logged(u"2 von 9 lokalen Covern auf das Handy übertragen."_s));
    EXPECT_EQ(sync().syncDetail, u"Cover: 2 von 9 · folder.mp3"_s);
}

TEST_F(SyncStepsTest, TheFirstRefusedCoverEndsTheStep)
{
    const QString covers = coversFolder();
    ASSERT_TRUE(QDir().mkpath(covers));
    QList<SyncSong> songs;
    for (int i = 0; i < 3; ++i) {
        const QString cover = writeFile(QDir(covers).filePath(QStringLiteral("c%1.jpg").arg(i)),
                                        QByteArray("\xFF\xD8\xFF", 3) + QByteArray(100, 'c'));
        songs << songAt(QStringLiteral("s%1.mp3").arg(i), cover);
    }
    page->setState([&] { sync().selection.syncSongs = songs; });
    // Only the second upload is refused, by ok false under HTTP status 200. Two requests in total
    // then show that the refused cover is not retried and the third is never sent.
    phone.inject("/sync/cover", FakeFault::raw(200, R"({"ok":false})"), 2);
    EXPECT_EQ(run(sync().sendCovers(base(), u"4711"_s)), u"Exception: Cover-Übertragung fehlgeschlagen."_s);
    EXPECT_EQ(requestsTo("/sync/cover").size(), 2);
    // The closing summary is not logged when the step breaks off.
    EXPECT_FALSE(logTexts().join(u'\n').contains("lokalen Covern"_L1));
}

} // namespace
