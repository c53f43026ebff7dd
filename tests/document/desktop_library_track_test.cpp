/*
 * Pins down how one library track is read from JSON, written back, copied with changes and packed
 * into a list. Most cases go through read(), which parses a JSON literal and hands the object to
 * fromJson, or through fullTrack(), which gives a value to each of the 22 written keys. The path
 * cases check normalization, folder name and default file name, and the last two differ between
 * Windows and other platforms. The packing case compares buffer addresses as well as values,
 * because sharing text is not visible in the values.
 */
#include "core/json/json_writer.h"
#include "document/desktop_library_track.h"
#include "document/shared_track_texts.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using app::DesktopLibraryTrack;

namespace {

// Malformed JSON parses to a null document whose object is empty, so a typo in a literal shows up
// here as a track without a path, not as a parse error.
std::optional<DesktopLibraryTrack> read(const char* json)
{
    return DesktopLibraryTrack::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Every field differs from what a missing key would give, so a field lost in writing, reading or
// copying breaks equality. The quotes and umlauts in the path, file name and title take the round
// trip through JSON escaping and UTF-8.
DesktopLibraryTrack fullTrack()
{
    app::DesktopLibraryTrackFields f;
    f.path = QStringLiteral("/home/anna/Musik/Rock/Ärger \"live\".mp3");
    f.sourceFolder = QStringLiteral("/home/anna/Musik");
    f.fileName = QStringLiteral("Ärger \"live\".mp3");
    f.title = QStringLiteral("Ärger");
    f.artist = QStringLiteral("Die Ärzte");
    f.album = QStringLiteral("Geräusch");
    f.genre = QStringLiteral("Punk");
    f.composer = QStringLiteral("Farin Urlaub");
    f.publisher = QStringLiteral("Hot Action");
    f.producer = QStringLiteral("Uwe Hoffmann");
    f.year = QStringLiteral("2003");
    f.addedAtIso = QStringLiteral("2024-03-01T12:00:00.000Z");
    f.playCount = 12;
    f.rating = 4;
    // 128.25 has an exact binary form, so comparing it with == after the round trip is sound.
    f.bpm = 128.25;
    f.bitrateKbps = 320;
    f.durationMs = 185000;
    f.playbackStartMs = 1000;
    f.playbackEndMs = 180000;
    f.sizeBytes = 7340032;
    f.coverPath = QStringLiteral("https://example.org/cover.jpg");
    f.metadataFieldsIndexed = true;
    return DesktopLibraryTrack(f);
}

} // namespace

TEST(DesktopLibraryTrack, OnlyAPathFillsEveryDefault)
{
    const auto track = read(R"({"path":"/home/anna/Musik/a.mp3"})");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->fileName(), QStringLiteral("a.mp3"));
    // The title falls back to the whole path, while the file name above falls back to its last
    // piece.
    EXPECT_EQ(track->title(), QStringLiteral("/home/anna/Musik/a.mp3"));
    EXPECT_EQ(track->artist(), QStringLiteral("Unbekannter Interpret"));
    EXPECT_EQ(track->album(), QStringLiteral("Unbekanntes Album"));
    EXPECT_EQ(track->genre(), QStringLiteral("Unbekanntes Genre"));
    EXPECT_EQ(track->sourceFolder(), QString());
    EXPECT_EQ(track->playCount(), 0);
    EXPECT_EQ(track->rating(), 0);
    EXPECT_EQ(track->sizeBytes(), 0);
    // These are optionals, so the test is for presence: a stored 0 would count as a value and fail
    // here. Play count, rating and size have no absent state and start at 0.
    EXPECT_FALSE(track->bpm() || track->bitrateKbps() || track->durationMs() || track->playbackStartMs()
                 || track->playbackEndMs());
    EXPECT_EQ(track->coverPath(), QString());
    EXPECT_FALSE(track->metadataFieldsIndexed());
    EXPECT_EQ(track->normalizedPath(), QStringLiteral("/home/anna/musik/a.mp3"));
}

// Numbers are taken from the text of the value: "12" gives 12, while 12.5 and true are no whole
// numbers and give 0, or no value where the field is optional, as with a bitrate of "abc". A
// rating of 9 is kept, not clamped. The boolean flag is the exception, since the string "true"
// leaves it false. A null artist gets the default, but an empty file name stays empty.
TEST(DesktopLibraryTrack, ValuesOfOtherTypesReadByTheirTextForm)
{
    struct Case {
        const char* json;
        std::function<void(const DesktopLibraryTrack&)> check;
    };
    const Case cases[] = {
        {R"({"path":"/a.mp3","playCount":"12"})", [](auto& t) { EXPECT_EQ(t.playCount(), 12); }},
        {R"({"path":"/a.mp3","playCount":12.5})", [](auto& t) { EXPECT_EQ(t.playCount(), 0); }},
        {R"({"path":"/a.mp3","rating":"7.5","sizeBytes":true})",
         [](auto& t) { EXPECT_EQ(t.rating(), 0); EXPECT_EQ(t.sizeBytes(), 0); }},
        {R"({"path":"/a.mp3","rating":9})", [](auto& t) { EXPECT_EQ(t.rating(), 9); }},
        {R"({"path":"/a.mp3","durationMs":"185000","bitrateKbps":"abc"})",
         [](auto& t) { EXPECT_EQ(t.durationMs(), 185000); EXPECT_FALSE(t.bitrateKbps()); }},
        {R"({"path":"/a.mp3","bpm":"128.5"})", [](auto& t) { EXPECT_EQ(t.bpm(), 128.5); }},
        {R"({"path":"/a.mp3","metadataFieldsIndexed":"true"})",
         [](auto& t) { EXPECT_FALSE(t.metadataFieldsIndexed()); }},
        {R"({"path":"/a.mp3","year":1999,"title":{"b":1}})",
         [](auto& t) { EXPECT_EQ(t.year(), QStringLiteral("1999")); EXPECT_EQ(t.title(), QStringLiteral("{\"b\":1}")); }},
        {R"({"path":"/a.mp3","artist":null,"fileName":""})",
         [](auto& t) { EXPECT_EQ(t.artist(), QStringLiteral("Unbekannter Interpret")); EXPECT_EQ(t.fileName(), QString()); }},
        {R"({"path":42})", [](auto& t) { EXPECT_EQ(t.path(), QStringLiteral("42")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto track = read(c.json);
        // Stops before the dereference below if the JSON gave no track; the trace above names the
        // case.
        ASSERT_TRUE(track);
        c.check(*track);
    }
}

TEST(DesktopLibraryTrack, NoPathOrNoObjectYieldsNoTrack)
{
    // An empty or null path counts as missing, and a title does not make up for it.
    for (const char* json : {R"({})", R"({"path":""})", R"({"path":null,"title":"x"})"})
        EXPECT_FALSE(read(json)) << json;
    // A bare string is not taken as a path; only an object can give a track.
    EXPECT_FALSE(DesktopLibraryTrack::fromJson(QJsonValue(QStringLiteral("/a.mp3"))));
    EXPECT_FALSE(DesktopLibraryTrack::fromJson(QJsonValue()));
}

TEST(DesktopLibraryTrack, WrittenTrackReadsBackEqual)
{
    const DesktopLibraryTrack track = fullTrack();
    const auto back = DesktopLibraryTrack::fromJson(QJsonDocument::fromJson(track.toJsonBytes()).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, track);

    app::DesktopLibraryTrackFields sparse;
    sparse.path = QStringLiteral("/b.mp3");
    const DesktopLibraryTrack empty(sparse);
    const QByteArray bytes = empty.toJsonBytes();
    // Absent numbers are written as null, not left out, and the output has no spaces between keys
    // and values. Reading null must give an absent value again, or the comparison below fails.
    EXPECT_TRUE(bytes.contains("\"bpm\":null,\"bitrateKbps\":null"));
    EXPECT_EQ(*DesktopLibraryTrack::fromJson(QJsonDocument::fromJson(bytes).object()), empty);
}

TEST(DesktopLibraryTrack, WritesTheKeysInFieldOrder)
{
    const QJsonObject object = QJsonDocument::fromJson(fullTrack().toJsonBytes()).object();
    // QJsonObject keeps its keys sorted, so the written order can only be seen in the raw bytes.
    // The object serves for the count, which together with the search for each key rules out extra
    // keys.
    const QByteArray bytes = fullTrack().toJsonBytes();
    const char* keys[] = {"path", "sourceFolder", "fileName", "title", "artist", "album", "genre", "composer",
                          "publisher", "producer", "year", "addedAtIso", "playCount", "rating", "bpm",
                          "bitrateKbps", "durationMs", "playbackStartMs", "playbackEndMs", "sizeBytes",
                          "coverPath", "metadataFieldsIndexed"};
    EXPECT_EQ(object.size(), 22);
    qsizetype last = -1;
    for (const char* key : keys) {
        // The quotes and colon keep a key from matching inside a longer one or in a value. A
        // missing key gives -1, which is never greater than last, so it fails too.
        const qsizetype at = bytes.indexOf(QByteArray("\"") + key + "\":");
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST(DesktopLibraryTrack, CopyWithChangesOnlyWhatIsGivenAndClearFlagsWin)
{
    const DesktopLibraryTrack track = fullTrack();
    EXPECT_EQ(track.copyWith({}), track);

    // A value that isn't given means "keep", so removing one needs its own flag. When both are
    // set, the flag wins and 128 is dropped.
    const DesktopLibraryTrack cleared = track.copyWith({.bpm = 128, .clearBpm = true});
    EXPECT_FALSE(cleared.bpm());

    // Designated initializers have to follow the order in which the struct declares its members,
    // so reordering those members breaks this call.
    const DesktopLibraryTrack changed = track.copyWith(
        {.title = QStringLiteral("Neu"), .rating = 2, .playbackStartMs = 5, .clearPlaybackEnd = true});
    EXPECT_EQ(changed.title(), QStringLiteral("Neu"));
    EXPECT_EQ(changed.rating(), 2);
    EXPECT_EQ(changed.playbackStartMs(), 5);
    EXPECT_FALSE(changed.playbackEndMs());
    EXPECT_EQ(changed.bpm(), track.bpm());
    EXPECT_EQ(changed.artist(), track.artist());
    EXPECT_EQ(changed.normalizedPath(), track.normalizedPath());
}

TEST(Normalize, TurnsBackslashesAndLowersEveryLetter)
{
    EXPECT_EQ(app::normalize(QStringLiteral("D:\\Musik\\Ä.MP3")), QStringLiteral("d:/musik/ä.mp3"));
    EXPECT_EQ(app::normalize(QStringLiteral("/Home/Ünal/X.Mp3")), QStringLiteral("/home/ünal/x.mp3"));
    // The ASCII pass must give what lowering the whole text gives, wherever letters change.
    const QString cases[] = {QString(), QStringLiteral("/m/x.mp3"), QStringLiteral("C:\\"), QStringLiteral("AZ@[`{"),
                             QStringLiteral("e:\\a\\ÄRZTE"), QStringLiteral("x/İSTANBUL/ΣΟΦΊΑ"),
                             QStringLiteral("D:\\\U0001D400\\B.MP3"), QStringLiteral(" \\Lead ")};
    for (const QString& path : cases) {
        QString expected = path;
        expected.replace(QLatin1Char('\\'), QLatin1Char('/'));
        EXPECT_EQ(app::normalize(path), expected.toLower()) << path.toStdString();
    }
}

// The path is first cut at its last slash or backslash, then the last non-empty piece of the rest
// is taken, split at the platform's own separator only. A parent written with the other separator
// therefore comes back whole.
TEST(FolderName, IsTheLastPieceOfTheParentFolder)
{
    struct Case {
        const char* path;
        const char* folder;
    };
#ifdef Q_OS_WIN
    const Case cases[] = {
        {"D:\\Musik\\Rock\\a.mp3", "Rock"},
        {"D:\\a.mp3", "D:"},
        {"D:/Musik/a.mp3", "D:/Musik"},
    };
#else
    // For the doubled slashes, the cut leaves "/home/anna/Musik//Rock/", and skipping the empty
    // piece at the end gives "Rock". With nothing before the last slash, or no slash at all, the
    // name is empty.
    const Case cases[] = {
        {"/home/anna/Musik/Rock/a.mp3", "Rock"},
        {"/home/anna/Musik//Rock//a.mp3", "Rock"},
        {"/a.mp3", ""},
        {"a.mp3", ""},
        // Backslashes are no separators here, but the parent is still cut at them.
        {"D:\\Musik\\a.mp3", "D:\\Musik"},
    };
#endif
    for (const Case& c : cases) {
        app::DesktopLibraryTrackFields f;
        f.path = QString::fromUtf8(c.path);
        EXPECT_EQ(DesktopLibraryTrack(f).folderName(), QString::fromUtf8(c.folder)) << c.path;
    }
}

TEST(FileNameDefault, SplitsAtThePlatformSeparator)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(read(R"({"path":"D:\\Musik\\a.mp3"})")->fileName(), QStringLiteral("a.mp3"));
#else
    EXPECT_EQ(read(R"({"path":"/home/anna/a.mp3"})")->fileName(), QStringLiteral("a.mp3"));
    // The raw literal's doubled backslashes are JSON escapes for single ones. Unlike the folder
    // name, the file name isn't cut at them here, so the whole path remains.
    EXPECT_EQ(read(R"({"path":"D:\\Musik\\a.mp3"})")->fileName(), QStringLiteral("D:\\Musik\\a.mp3"));
#endif
}

TEST(DesktopLibraryTrack, PackedTracksKeepEveryValueAndOrderAndShareTheRepeatingTexts)
{
    // Texts built one by one, as a scan reads them: equal values in separate strings.
    const auto own = [](const char* text) { return QString::fromUtf8(text); };
    const auto made = [&](const char* title, const char* artist, const char* genre) {
        app::DesktopLibraryTrackFields f = fullTrack().fields();
        f.path = own("/home/anna/Musik/") + own(title) + own(".mp3");
        f.title = own(title);
        f.artist = own(artist);
        f.genre = own(genre);
        f.sourceFolder = own("/home/anna/Musik");
        f.year = QString();
        return DesktopLibraryTrack(std::move(f));
    };
    const DesktopLibraryTrack first = made("Eins", "Die Ärzte", "Punk");
    const DesktopLibraryTrack second = made("Zwei", "Die Ärzte", "Rock");
    const DesktopLibraryTrack third = made("Drei", "Ärzte ohne Grenzen", "Punk");
    // The inputs must start with separate buffers for equal texts; otherwise the address checks
    // after packing would pass without any sharing having been done.
    ASSERT_NE(first.artist().constData(), second.artist().constData());

    const QList<DesktopLibraryTrack> packed = app::packTracks({first, second, third});
    ASSERT_EQ(packed.size(), 3);
    EXPECT_EQ(packed[0].fields(), first.fields());
    EXPECT_EQ(packed[1].fields(), second.fields());
    EXPECT_EQ(packed[2].fields(), third.fields());
    EXPECT_EQ(packed[1].normalizedPath(), second.normalizedPath());
    // Equal in every value, yet a record of its own and not another handle to the input.
    EXPECT_FALSE(packed[0].isSameRecord(first));
    EXPECT_EQ(packed[0].artist().constData(), packed[1].artist().constData());
    EXPECT_EQ(packed[0].genre().constData(), packed[2].genre().constData());
    EXPECT_EQ(packed[0].sourceFolder().constData(), packed[2].sourceFolder().constData());
    EXPECT_NE(packed[1].artist().constData(), packed[2].artist().constData());
    // QString treats null and empty as equal, so the field comparison above can't tell whether
    // packing turned the null year into an empty one.
    EXPECT_TRUE(packed[1].year().isNull());
    // A track's own texts are its own, apart from those of the track it was made from.
    EXPECT_NE(packed[0].title().constData(), first.title().constData());
    EXPECT_NE(packed[0].path().constData(), first.path().constData());
    EXPECT_TRUE(app::packTracks({}).isEmpty());
}
