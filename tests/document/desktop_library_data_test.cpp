/*
 * Checks how the library document is read from JSON and written back. Tests of reading hand a JSON
 * text to read(), which parses it with Qt and passes the object to fromJson; they pin down what is
 * dropped, clamped, replaced by a default or answered with an exception. Tests of writing send a
 * filled document through toJsonBytes and back and expect an equal one, or compare the written
 * bytes with a literal text. The tests share no fixture and no state.
 */
#include "core/json/json_read.h"
#include "document/desktop_library_data.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using app::DesktopLibraryData;
using app::LibraryDetail;

namespace {

// A parse error marks the test as failed but does not stop it, since ASSERT cannot be used in a
// function that returns a value. A root that is no object would arrive as an empty object, so
// tests of other roots call fromJson directly.
DesktopLibraryData read(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    return DesktopLibraryData::fromJson(document.object());
}

DesktopLibraryData readBack(const DesktopLibraryData& d)
{
    return DesktopLibraryData::fromJson(QJsonDocument::fromJson(d.toJsonBytes()).object());
}

app::DesktopLibraryTrack track(const QString& path)
{
    return testing_support::makeTrack(path, [](app::DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel");
        f.playCount = 3;
    });
}

// Each value must already have the form that reading gives it, or the round trip would not compare
// equal: path keys are lower case and numbers lie within their limits, such as the sidebar width
// of 400 between 240 and 520. A new field needs a value other than its default here, as
// lastPageIndex has 7 and not 16; otherwise a key lost on the way would go unnoticed.
DesktopLibraryData fullDocument()
{
    DesktopLibraryData d;
    // The spaces around the second folder must survive: reading drops blank folders but does not
    // trim the others.
    d.sourceFolders = {QStringLiteral("/home/anna/Musik"), QStringLiteral(" /mnt/Hörbücher ")};
    d.tracks = {track(QStringLiteral("/home/anna/Musik/a.mp3")), track(QStringLiteral("/home/anna/Musik/b.flac"))};
    d.excludedTrackPaths = {QStringLiteral("/home/anna/musik/c.mp3")};
    app::MusicPlaylist playlist;
    playlist.id = QStringLiteral("1700000000000000");
    playlist.name = QStringLiteral("Lieblinge");
    playlist.trackPaths = {QStringLiteral("/home/anna/Musik/a.mp3"), QStringLiteral("/gone.mp3")};
    playlist.createdAtIso = QStringLiteral("2025-01-01T00:00:00.000Z");
    d.playlists = {playlist};
    app::AutoPlaylist automatic;
    automatic.id = QStringLiteral("file_/home/anna/liste.m3u");
    automatic.name = QStringLiteral("Liste");
    automatic.genres = {QStringLiteral("Rock")};
    automatic.yearFrom = 1990;
    automatic.sourcePlaylistPath = QStringLiteral("/home/anna/liste.m3u");
    d.autoPlaylists = {automatic};
    // 10:20:30.456 in UTC, held as local time. Writing turns it back into UTC, so the text is the
    // same in whatever zone the test runs.
    d.updatedAt = QDateTime(QDate(2026, 12, 1), QTime(10, 20, 30, 456), Qt::UTC).toLocalTime();
    // lastPlayedAt has to be listed, because reading adds it to the top-level details when it is
    // missing. For the same reason the layout library:all is present in the view settings below.
    d.visibleDetails = {LibraryDetail::artist, LibraryDetail::lastPlayedAt, LibraryDetail::bpm};
    d.columnOrder = app::allLibraryDetails();
    std::swap(d.columnOrder[0], d.columnOrder[5]);
    d.columnWidths.insert(QStringLiteral("artist"), 200);
    d.titleColumnWidth = 310.5;
    app::LibraryViewSettings layout;
    layout.sortKey = QStringLiteral("playCount");
    layout.sortAscending = false;
    d.viewSettings.insert(QStringLiteral("library:all"), layout);
    d.viewSettings.insert(QStringLiteral("playlist:lieblinge"), app::LibraryViewSettings{});
    d.activeLibraryViewKey = QStringLiteral("playlist:lieblinge");
    // The empty path stays: unlike the playback queue, this list keeps empty entries when it is
    // read.
    d.recentlyPlayedPaths = {QStringLiteral("/home/anna/Musik/a.mp3"), QString()};
    app::DesktopListeningEvent event;
    event.id = QStringLiteral("1-1");
    event.path = QStringLiteral("/home/anna/Musik/a.mp3");
    event.occurredAtIso = QStringLiteral("2026-12-01T10:00:00.000Z");
    event.listenedMs = 123000;
    event.kind = app::DesktopListeningEventKind::skip;
    d.listeningEvents = {event};
    d.hiddenLibraryMenuItems = {15, 21};
    // Holds all 13 ids, since reading would append one that was left out and the documents would
    // differ.
    d.libraryMenuOrder = {15, 7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 14, 13};
    d.playCountSettings = d.playCountSettings.copyWith({.minimumPercent = 50, .countAfterManualSeek = true});
    d.speakingModeSettings.enabled = true;
    d.speakingModeSettings.watchedProcessExecutables = {QStringLiteral("discord.exe")};
    d.equalizerSettings.enabled = true;
    d.equalizerSettings.presetName = QStringLiteral("Custom");
    d.equalizerSettings.bands[3] = 4.5;
    d.playbackSettings = d.playbackSettings.copyWith({.crossfadeSeconds = 4});
    app::RadioBrowserStation station;
    station.stationuuid = QStringLiteral("abc");
    station.name = QStringLiteral("Radio Bob");
    station.url = QStringLiteral("https://stream.example/bob");
    station.countrycode = QStringLiteral("DE");
    station.bitrate = 128;
    d.radioFavorites = {station};
    d.lastPlayedAtIso.insert(QStringLiteral("/home/anna/musik/a.mp3"), QStringLiteral("2026-12-01T10:00:00.000Z"));
    d.lastPageIndex = 7;
    d.selectedTrackPath = QStringLiteral("/home/anna/Musik/a.mp3");
    d.playbackQueuePaths = {QStringLiteral("/home/anna/Musik/a.mp3"), QStringLiteral("/home/anna/Musik/b.flac")};
    d.currentQueueIndex = 1;
    d.queueSidebarVisible = false;
    d.queueSidebarWidth = 400;
    d.shuffleEnabled = true;
    d.repeatMode = QStringLiteral("one");
    d.openedLibraryGroupName = QStringLiteral("Lieblinge");
    d.openedLibraryGroupPaths = {QStringLiteral("/home/anna/Musik/a.mp3")};
    d.openedLibraryGroupOrigin = 12;
    d.librarySearch = QStringLiteral("ärzte");
    d.syncAddress = QStringLiteral("http://192.168.1.20:48242");
    d.showManualConnection = true;
    d.settingsSection = 3;
    d.syncMenuExpanded = false;
    d.libraryMenuExpanded = false;
    d.playlistsMenuExpanded = false;
    // The numbers are the known size, the written size and the modification time in milliseconds,
    // in that order.
    d.ownTagWrites.insert(QStringLiteral("/home/anna/musik/a.mp3"), app::OwnTagWrite{4000, 4014, 1700000000123});
    return d;
}

} // namespace

// A root that is no object gives exactly empty(), while an empty object also gets the main layout
// with default settings. That layout does not count as content.
TEST(DesktopLibraryData, NonObjectsGiveTheEmptyDocumentAndEmptyObjectAddsTheMainLayout)
{
    EXPECT_EQ(DesktopLibraryData::fromJson(QJsonValue(42)), DesktopLibraryData::empty());
    EXPECT_EQ(DesktopLibraryData::fromJson(QJsonArray{1, 2}), DesktopLibraryData::empty());

    DesktopLibraryData expected = DesktopLibraryData::empty();
    expected.viewSettings.insert(QStringLiteral("library:all"), app::LibraryViewSettings::defaults());
    EXPECT_EQ(read("{}"), expected);
    EXPECT_EQ(read("{}").libraryMenuOrder.size(), 13);
    EXPECT_FALSE(read("{}").hasContent());
}

// In the trace, 15 and 7 keep their stored order, 99 and "x" add no id, and the second 7 is a
// repeat. The ids not stored follow, which brings the list to 13 again. A null value gives the
// page ids in their own order.
TEST(DesktopLibraryData, LibraryMenuOrderKeepsKnownStoredIdsThenAppendsTheRest)
{
    const auto order = read(R"({"libraryMenuOrder":[15,7,99,"8","x",7]})").libraryMenuOrder;
    EXPECT_EQ(order, QList<int>({15, 7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 14, 13}));
    EXPECT_EQ(app::libraryMenuOrderFromJson(QJsonValue()), app::libraryMenuPageIds());
}

// Pages are held to 0 to 26 and sections to 0 to 7, so page 40 becomes 26 and -3 becomes 0. Text
// that spells a number is read as one; "abc" gives the default page 16. Section 2.5 is not cut to
// 2 but gives the default 0.
TEST(DesktopLibraryData, ClampsPageAndSectionAndParsesNumbersFromText)
{
    struct Case {
        const char* json;
        int page;
        int section;
    };
    const Case cases[] = {
        {R"({"lastPageIndex":25,"settingsSection":7})", 25, 7},
        {R"({"lastPageIndex":40,"settingsSection":9})", 26, 7},
        {R"({"lastPageIndex":-3,"settingsSection":-1})", 0, 0},
        {R"({"lastPageIndex":"abc","settingsSection":"2"})", 16, 2},
        {R"({"lastPageIndex":"12","settingsSection":2.5})", 12, 0},
    };
    for (const Case& c : cases) {
        const DesktopLibraryData d = read(c.json);
        EXPECT_EQ(d.lastPageIndex, c.page) << c.json;
        EXPECT_EQ(d.settingsSection, c.section) << c.json;
    }
    EXPECT_EQ(read(R"({"queueSidebarWidth":100})").queueSidebarWidth, 240);
    EXPECT_EQ(read(R"({"queueSidebarWidth":"900"})").queueSidebarWidth, 520);
    EXPECT_EQ(read(R"({"currentQueueIndex":"7"})").currentQueueIndex, 7);
    EXPECT_EQ(read(R"({"currentQueueIndex":null})").currentQueueIndex, -1);
}

// lastPlayedAt is appended after the stored details. An empty list counts as not set and gives the
// default details.
TEST(DesktopLibraryData, TopLevelVisibleDetailsAlwaysCarryLastPlayed)
{
    const DesktopLibraryData artistOnly = read(R"({"visibleDetails":["artist"]})");
    EXPECT_EQ(artistOnly.visibleDetails.items(), QList<LibraryDetail>({LibraryDetail::artist, LibraryDetail::lastPlayedAt}));
    // The added main layout takes the top-level values.
    EXPECT_EQ(artistOnly.viewSettings.find(QStringLiteral("library:all"))->visibleDetails, artistOnly.visibleDetails);
    EXPECT_EQ(read(R"({"visibleDetails":[]})").visibleDetails, app::defaultVisibleDetails());

    // Layouts inside viewSettings do not get it.
    const DesktopLibraryData views = read(R"({"viewSettings":{"mix:1":{"visibleDetails":["artist"]},"  ":{}}})");
    EXPECT_EQ(views.viewSettings.find(QStringLiteral("mix:1"))->visibleDetails.items(),
              QList<LibraryDetail>({LibraryDetail::artist}));
    EXPECT_EQ(views.viewSettings.size(), 2); // the blank key is dropped, "library:all" added
}

// A bad entry in these lists costs only itself: its neighbours and the rest of the document are
// still read, and no error is raised.
TEST(DesktopLibraryData, DropsUnusableEntriesAndNormalisesPathKeys)
{
    const DesktopLibraryData d = read(R"({
        "sourceFolders":["/music","  ",""," /kept "],
        "tracks":[{"path":"/a.mp3"},{"title":"no path"},"text",{"path":"/b.mp3"}],
        "excludedTrackPaths":["/Music/X.MP3","","\\Music\\Y.mp3"],
        "playlists":[{"id":"1","name":"A"},{"id":"","name":"B"}],
        "recentlyPlayedPaths":["/a.mp3","",null],
        "playbackQueuePaths":["/a.mp3","",5],
        "hiddenLibraryMenuItems":[15,"21","x",15],
        "lastPlayedAtIso":{"D:\\Musik\\A.mp3":"2026-01-01T00:00:00Z"},
        "activeLibraryViewKey":"   ",
        "repeatMode":"all",
        "selectedTrackPath":null,
        "openedLibraryGroupOrigin":"8",
        "ownTagWrites":{"D:\\Musik\\A.mp3":{"knownSize":5,"writtenSize":"9","modifiedMs":7},
                        "/b.mp3":{"knownSize":-1,"writtenSize":9,"modifiedMs":7},"/c.mp3":3,
                        "/d.mp3":{"knownSize":5,"modifiedMs":7}}
    })");
    // Only the first entry has three usable numbers, the text "9" among them. /b.mp3 has a size of
    // -1, /c.mp3 is no object and /d.mp3 lacks writtenSize.
    ASSERT_EQ(d.ownTagWrites.size(), 1);
    EXPECT_EQ(d.ownTagWrites.value(QStringLiteral("d:/musik/a.mp3")), (app::OwnTagWrite{5, 9, 7}));
    EXPECT_EQ(d.sourceFolders, QStringList({QStringLiteral("/music"), QStringLiteral(" /kept ")}));
    ASSERT_EQ(d.tracks.size(), 2);
    EXPECT_EQ(d.tracks[1].path(), QStringLiteral("/b.mp3"));
    // Path keys are lower case with forward slashes, so \Music\Y.mp3 becomes /music/y.mp3. The
    // keys of ownTagWrites and lastPlayedAtIso take the same form.
    EXPECT_EQ(d.excludedTrackPaths.items(), QStringList({QStringLiteral("/music/x.mp3"), QStringLiteral("/music/y.mp3")}));
    EXPECT_EQ(d.playlists.size(), 1);
    // Nothing is filtered here: the empty text stays and null becomes the word null. The queue
    // below drops its empty path and turns the number 5 into text.
    EXPECT_EQ(d.recentlyPlayedPaths, QStringList({QStringLiteral("/a.mp3"), QString(), QStringLiteral("null")}));
    EXPECT_EQ(d.playbackQueuePaths, QStringList({QStringLiteral("/a.mp3"), QStringLiteral("5")}));
    EXPECT_EQ(d.hiddenLibraryMenuItems.items(), QList<int>({15, 21}));
    EXPECT_EQ(d.lastPlayedAtIso.value(QStringLiteral("d:/musik/a.mp3")), QStringLiteral("2026-01-01T00:00:00Z"));
    EXPECT_EQ(d.activeLibraryViewKey, QStringLiteral("library:all"));
    EXPECT_EQ(d.repeatMode, QStringLiteral("all"));
    EXPECT_FALSE(d.selectedTrackPath);
    EXPECT_EQ(d.openedLibraryGroupOrigin, 8);
}

// Unlike a bad entry, a wrong type at these places raises JsonTypeError and no document comes
// back. Some values are stricter than others: lastPageIndex accepts a number as text,
// crossfadeSeconds and listenedMs do not, and a text among the radio favourites fails while one
// among the tracks is dropped. The cases are well-formed JSON, so the parse check in read()
// passes.
TEST(DesktopLibraryData, WrongJsonTypesMakeTheWholeReadFail)
{
    const char* cases[] = {
        R"({"tracks":{}})",
        R"({"sourceFolders":"x"})",
        R"({"libraryMenuOrder":5})",
        R"({"viewSettings":[]})",
        R"({"lastPlayedAtIso":"x"})",
        R"({"columnWidths":[1]})",
        R"({"viewSettings":{"library:all":{"columnOrder":"artist"}}})",
        R"({"radioFavorites":["not a station"]})",
        R"({"playlists":[{"id":"1","name":"A","trackPaths":"x"}]})",
        R"({"playbackSettings":{"crossfadeSeconds":"2"}})",
        R"({"listeningEvents":[{"id":"1","path":"/a","occurredAtIso":"2026-01-01T00:00:00Z","listenedMs":"5"}]})",
    };
    for (const char* json : cases)
        EXPECT_THROW(read(json), app::json::JsonTypeError) << json;
}

TEST(DesktopLibraryData, ContentMeansLibraryDataNotHistoryOrSettings)
{
    EXPECT_TRUE(read(R"({"radioFavorites":[{"name":"x"}]})").hasContent());
    EXPECT_TRUE(read(R"({"excludedTrackPaths":["/a"]})").hasContent());
    EXPECT_TRUE(read(R"({"sourceFolders":["/music"]})").hasContent());
    EXPECT_FALSE(read(R"({"listeningEvents":[{"id":"1","path":"/a","occurredAtIso":"2026-01-01T00:00:00Z"}],)"
                      R"("playbackSettings":{"crossfadeSeconds":3},"lastPageIndex":7})")
                     .hasContent());
}

TEST(DesktopLibraryData, FullDocumentReadsBackEqual)
{
    const DesktopLibraryData d = fullDocument();
    const DesktopLibraryData back = readBack(d);
    EXPECT_EQ(back, d);
    ASSERT_TRUE(back.updatedAt);
    // QDateTime equality compares instants, so the local time spec needs a check of its own.
    EXPECT_EQ(back.updatedAt->timeSpec(), Qt::LocalTime);
    EXPECT_TRUE(d.toJsonBytes().contains(R"("updatedAt":"2026-12-01T10:20:30.456Z")"));
}

// Bytes are compared because a QJsonObject sorts its keys, so a parsed result could not show their
// order. Writing adds nothing by itself: viewSettings stays {} and visibleDetails has no
// lastPlayedAt, although reading would add both. Fields with real numbers keep a decimal point for
// whole values, such as 225.0.
TEST(DesktopLibraryData, WritesAllKeysInOrder)
{
    DesktopLibraryData d = DesktopLibraryData::empty();
    d.libraryMenuOrder = {7};
    d.columnOrder = {LibraryDetail::artist};
    d.visibleDetails = {LibraryDetail::artist};
    const QByteArray expected =
        R"({"sourceFolders":[],"tracks":[],"excludedTrackPaths":[],"playlists":[],"autoPlaylists":[],)"
        R"("updatedAt":null,"visibleDetails":["artist"],"columnOrder":["artist"],"columnWidths":{},)"
        R"("titleColumnWidth":225.0,"viewSettings":{},"activeLibraryViewKey":"library:all",)"
        R"("recentlyPlayedPaths":[],"listeningEvents":[],"hiddenLibraryMenuItems":[],"libraryMenuOrder":[7],)"
        R"("playCountSettings":{"minimumPercent":80,"countCompletedTracks":true,"countAfterManualSeek":false,)"
        R"("countRepeatedPlayback":true},)"
        R"("speakingModeSettings":{"enabled":false,"microphoneEnabled":true,"externalAudioEnabled":true,)"
        R"("communicationOnly":false,"watchedProcessExecutables":[],"sensitivityVersion":2,)"
        R"("microphoneThreshold":0.03,"externalAudioThreshold":0.012,"duckPercent":35,"attackMillis":180,)"
        R"("releaseMillis":900,"holdMillis":550},)"
        R"("equalizerSettings":{"enabled":false,"presetName":"Flat","preamp":0.0,)"
        R"("bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
        R"("playbackSettings":{"loudnessNormalization":false,"gaplessPlayback":true,"crossfadeSeconds":0},)"
        R"("radioFavorites":[],"lastPlayedAtIso":{},"lastPageIndex":16,"selectedTrackPath":null,)"
        R"("playbackQueuePaths":[],"currentQueueIndex":-1,"queueSidebarVisible":true,"queueSidebarWidth":310.0,)"
        R"("shuffleEnabled":false,"repeatMode":"off","openedLibraryGroupName":null,"openedLibraryGroupPaths":[],)"
        R"("openedLibraryGroupOrigin":null,"librarySearch":"","syncAddress":"","showManualConnection":false,)"
        R"("settingsSection":0,"syncMenuExpanded":true,"libraryMenuExpanded":true,"playlistsMenuExpanded":true,)"
        R"("ownTagWrites":{}})";
    EXPECT_EQ(d.toJsonBytes(), expected);
    // Also shows that the expected text is valid JSON with 41 different keys. A new key changes
    // both the text and this count.
    EXPECT_EQ(QJsonDocument::fromJson(expected).object().size(), 41);
}
