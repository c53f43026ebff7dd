// Reading, writing and copying the device-profile records.
#include "core/json/json_read.h"
#include "sync/records/profile_source.h"
#include "sync/records/sync_history_entry.h"
#include "sync/records/sync_profile.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Wraps the text in an array before parsing, because QJsonDocument takes only an array or an
// object at the top level. `"x"` becomes `["x"]`, and the first element is the bare string. The
// error check is an EXPECT, so a broken text marks the test as failed but still returns a value.
QJsonValue parse(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.array().first();
}

// Lets a JsonTypeError from the reader pass through, which WrongTypesFailTheRead relies on. An
// empty optional means something else: the value was read but is no usable profile.
std::optional<SyncProfile> readProfile(const char* json) { return SyncProfile::fromJson(parse(json)); }

// Gives the entries joined by commas without the surrounding brackets, so the caller has to add
// them. Ids run from h0 to h(count - 1), which lets a test tell from the ids which entries were
// kept.
QString historyEntries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries.append(QStringLiteral(R"({"id":"h%1","startedAtIso":"2024-01-01T10:00:00Z","finishedAtIso":"2024-01-01T10:01:00Z"})").arg(i));
    return entries.join(u',');
}

// One text and what must hold for its result. The check gets the optional itself rather than the
// profile, so a case can also expect that nothing was read.
struct ReadCase {
    const char* name;
    // Owns its bytes, since one case is put together at run time while the others are literals.
    QByteArray json;
    std::function<void(const std::optional<SyncProfile>&)> check;
};

TEST(SyncProfileReader, FollowsTheFieldRules)
{
    // 45 entries are five more than the reader keeps, so the cut shows in the case that uses this
    // text.
    const QByteArray many = ("{\"deviceId\":\"d\",\"syncHistory\":[" + historyEntries(45) + "]}").toUtf8();
    const std::vector<ReadCase> cases = {
        {"not an object", "[1]", [](auto& p) { EXPECT_FALSE(p); }},
        {"blank device id", R"({"deviceId":"   ","name":"x"})", [](auto& p) { EXPECT_FALSE(p); }},
        {"missing device id", R"({"name":"x"})", [](auto& p) { EXPECT_FALSE(p); }},
        {"numeric device id", R"({"deviceId":12345})",
         [](auto& p) {
             // An ASSERT in a lambda leaves only that lambda. It keeps the lines below from using
             // an empty optional, and the loop still goes on to the next case.
             ASSERT_TRUE(p);
             // The number is taken as text. With no profileId given, the device id stands in for
             // it, and a missing name gets the default one.
             EXPECT_EQ(p->deviceId(), "12345");
             EXPECT_EQ(p->profileId(), "12345");
             EXPECT_EQ(p->name(), "Zorviks Handy");
         }},
        {"defaults", R"({"deviceId":" d1 "})",
         [](auto& p) {
             ASSERT_TRUE(p);
             // Surrounding spaces are cut from the device id. The remaining checks in this case
             // show the value each absent key falls back to.
             EXPECT_EQ(p->deviceId(), "d1");
             EXPECT_EQ(p->parallelTransfers(), 4);
             EXPECT_TRUE(p->isActive());
             EXPECT_FALSE(p->phoneIsPlayCountMaster());
             EXPECT_EQ(p->autoSyncMode(), AutoSyncMode::off);
             EXPECT_EQ(p->syncPriority(), SyncPriority::sourceOrder);
             EXPECT_EQ(p->lastAddress(), "");
             EXPECT_EQ(p->trustedToken(), "");
         }},
        {"parallel 0", R"({"deviceId":"d","parallelTransfers":0})", [](auto& p) { EXPECT_EQ(p->parallelTransfers(), 1); }},
        {"parallel 12", R"({"deviceId":"d","parallelTransfers":12})", [](auto& p) { EXPECT_EQ(p->parallelTransfers(), 8); }},
        {"parallel 2.9", R"({"deviceId":"d","parallelTransfers":2.9})", [](auto& p) { EXPECT_EQ(p->parallelTransfers(), 2); }},
        {"isActive string false", R"({"deviceId":"d","isActive":"false"})", [](auto& p) { EXPECT_TRUE(p->isActive()); }},
        {"isActive false", R"({"deviceId":"d","isActive":false})", [](auto& p) { EXPECT_FALSE(p->isActive()); }},
        {"master only as boolean", R"({"deviceId":"d","phoneIsPlayCountMaster":"true"})",
         [](auto& p) { EXPECT_FALSE(p->phoneIsPlayCountMaster()); }},
        {"mode with capital", R"({"deviceId":"d","autoSyncMode":"Ask","syncPriority":"rating"})",
         [](auto& p) {
             // Mode names are matched with their case, so "Ask" is unknown and falls back to off
             // instead of failing the read. The valid priority beside it is still taken.
             EXPECT_EQ(p->autoSyncMode(), AutoSyncMode::off);
             EXPECT_EQ(p->syncPriority(), SyncPriority::rating);
         }},
        {"45 history entries", many, [](auto& p) {
             // The first 40 of the 45 entries stay in their order, and h40 to h44 are dropped.
             ASSERT_EQ(p->syncHistory().size(), 40);
             EXPECT_EQ(p->syncHistory().first().id, "h0");
             EXPECT_EQ(p->syncHistory().last().id, "h39");
         }},
        {"untrimmed texts and ids", R"({"deviceId":"d","profileId":" p ","name":"  ","lastAddress":" http://a ","trustedClientId":" c ","priorityPlaylistIds":["auto:1","",null,3]})",
         [](auto& p) {
             // Trimming differs by field: the profile id loses its spaces and a blank name counts
             // as missing, while the address and the client id keep their text exactly as written.
             EXPECT_EQ(p->profileId(), "p");
             EXPECT_EQ(p->name(), "Zorviks Handy");
             EXPECT_EQ(p->lastAddress(), " http://a ");
             EXPECT_EQ(p->trustedClientId(), " c ");
             // Only the empty text is dropped. Null and 3 are turned into the texts "null" and "3"
             // and stay in the list.
             EXPECT_EQ(p->priorityPlaylistIds(), QStringList({"auto:1", "null", "3"}));
         }},
        {"baselines", R"({"deviceId":"d","playCountBaselines":{"a":3,"b":null,"c":-1,"d":2.7},"minimumFreeStorageBytes":1.5e10})",
         [](auto& p) {
             EXPECT_EQ(p->playCountBaselines().value("a"), 3);
             // The fallback of 99 proves that the key exists: null is stored as 0, whereas a
             // dropped key would give 99.
             EXPECT_EQ(p->playCountBaselines().value("b", 99), 0);
             EXPECT_EQ(p->playCountBaselines().value("c"), -1);
             // Fractions are cut off, not rounded, so 2.7 becomes 2. The -1 above stays negative,
             // as baselines have no lower limit of 0.
             EXPECT_EQ(p->playCountBaselines().value("d"), 2);
             // Written with an exponent and larger than 32 bits can hold, the number must still
             // arrive whole.
             EXPECT_EQ(p->minimumFreeStorageBytes(), 15000000000);
         }},
        {"sources dropped", R"({"deviceId":"d","sources":[{"type":"folder","path":" /m "},{"type":"Folder","path":"/x"},{"type":"song","path":"  "},{"type":"song"},7,{"type":"libraryAll","path":"alle"}]})",
         [](auto& p) {
             // Two of six elements remain. "Folder" fails on its capital, one song has a blank
             // path and one has none, and 7 is no object. Each of these is skipped without failing
             // the read.
             ASSERT_EQ(p->sources().size(), 2);
             EXPECT_EQ(p->sources()[0], ProfileSource::folder("/m"));
             EXPECT_EQ(p->sources()[1].type, ProfileSourceType::libraryAll);
         }},
    };
    for (const ReadCase& c : cases) {
        // Names the case in every failure message, since all the checks run from the same line
        // below.
        SCOPED_TRACE(c.name);
        c.check(readProfile(c.json.constData()));
    }
}

TEST(SyncProfileReader, WrongTypesFailTheRead)
{
    // Each text has a usable device id, so only the wrongly typed value can be the cause. A text
    // for a number, or an object for a list, throws here, whereas a text for isActive is merely
    // ignored in the test above. The last three show that an error inside a history entry fails
    // the whole profile; they carry both times, since an entry without them is rejected anyway.
    const char* cases[] = {
        R"({"deviceId":"d","parallelTransfers":"4"})",
        R"({"deviceId":"d","playCountBaselines":{"a":"x"}})",
        R"({"deviceId":"d","playCountBaselines":[1]})",
        R"({"deviceId":"d","syncHistory":{}})",
        R"({"deviceId":"d","sources":"folder"})",
        R"({"deviceId":"d","priorityPlaylistIds":"a"})",
        R"({"deviceId":"d","minimumFreeStorageBytes":true})",
        R"({"deviceId":"d","syncHistory":[{"startedAtIso":"a","finishedAtIso":"b","sentSongs":"3"}]})",
        R"({"deviceId":"d","syncHistory":[{"startedAtIso":"a","finishedAtIso":"b","errorDetails":{}}]})",
        R"({"deviceId":"d","syncHistory":[{"startedAtIso":"a","finishedAtIso":"b","sourceSnapshot":5}]})",
    };
    for (const char* json : cases)
        EXPECT_THROW(readProfile(json), json::JsonTypeError) << json;
}

TEST(SyncHistoryEntryReader, NeedsBothTimesAndFillsTheRest)
{
    EXPECT_FALSE(SyncHistoryEntry::fromJson(parse(R"({"startedAtIso":"2024-01-01T10:00:00Z"})")));
    // An empty time counts as missing, even though the key is there.
    EXPECT_FALSE(SyncHistoryEntry::fromJson(parse(R"({"startedAtIso":"","finishedAtIso":"x"})")));
    EXPECT_FALSE(SyncHistoryEntry::fromJson(parse("\"x\"")));

    const auto entry = SyncHistoryEntry::fromJson(parse(
        R"({"startedAtIso":"2024-01-01T10:00:00.250Z","finishedAtIso":"2024-01-01T10:01:01Z","result":"completed","sentSongs":2.9,
            "transferredTitles":[" A — B ","",null],"errorDetails":["e1","e2","e3","e4","e5","e6","e7","e8","e9","e10","e11","e12","e13"]})"));
    ASSERT_TRUE(entry);
    // Without an id of its own, the entry gets one from its start time, a hyphen and its result.
    EXPECT_EQ(entry->id, "2024-01-01T10:00:00.250Z-completed");
    EXPECT_EQ(entry->sentSongs, 2);
    // Titles are trimmed and empty ones dropped, while null stays as the text "null".
    EXPECT_EQ(entry->transferredTitles, QStringList({"A — B", "null"}));
    // Thirteen details were given; the list is cut at twelve.
    EXPECT_EQ(entry->errorDetails.size(), 12);
    // From 10:00:00.250 to 10:01:01.000 is 60.75 seconds, so the milliseconds of the start time
    // must count.
    EXPECT_EQ(entry->durationMs(), 60750);

    const auto unknown = SyncHistoryEntry::fromJson(parse(R"({"startedAtIso":"s","finishedAtIso":"f"})"));
    ASSERT_TRUE(unknown);
    // The made-up id uses the result as it was read, here nothing, and not the "unknown" that the
    // result field is filled with. That leaves the hyphen at the end.
    EXPECT_EQ(unknown->id, "s-");
    EXPECT_EQ(unknown->result, "unknown");
    // "s" and "f" are enough for the entry to be accepted, but they are no times, so the duration
    // is 0 rather than an error.
    EXPECT_EQ(unknown->durationMs(), 0);
}

TEST(ProfileSource, KeyLabelAndKind)
{
    // The key puts the type before the path, turns backslashes into slashes and lowers the case,
    // so different spellings of one Windows path give the same key.
    EXPECT_EQ(ProfileSource::folder(R"(D:\Musik\Rock)").key(), "folder:d:/musik/rock");
    // The whole library has a fixed label, whatever value it was made with. The artist below shows
    // its value instead.
    EXPECT_EQ(ProfileSource::libraryGroup(ProfileSourceType::libraryAll, "egal").label(), "Alle Titel");
    EXPECT_EQ(ProfileSource::libraryGroup(ProfileSourceType::libraryArtist, "ABBA").label(), "ABBA");
    // A folder path that ends in a slash is labelled with the full path, while the song below is
    // labelled with its last part only.
    EXPECT_EQ(ProfileSource::folder("/music/rock/").label(), "/music/rock/");
    EXPECT_EQ(ProfileSource::song("/music/a.mp3").label(), "a.mp3");
    EXPECT_EQ(ProfileSource::playlist("party.m3u").label(), "party.m3u");
    EXPECT_FALSE(ProfileSource::song("a").isLibrarySource());
    EXPECT_FALSE(ProfileSource::playlist("a").isLibrarySource());
    EXPECT_TRUE(ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist, "manual:1").isLibrarySource());
    // Goes through the enum by number, which needs values without gaps and libraryPlaylist as the
    // last one. A type added behind it would not be reached until this bound is moved.
    for (int i = 0; i <= int(ProfileSourceType::libraryPlaylist); ++i) {
        const auto type = ProfileSourceType(i);
        EXPECT_EQ(profileSourceTypeFromName(profileSourceTypeName(type)), type);
    }
}

// Gives the profile's fields values that differ from the reader's defaults, so a key lost in
// writing or reading shows up as a difference. For example, isActive is false where a missing key
// reads as true, and the profile id differs from the device id it would fall back to. The writer
// test spells these values out, so a change here has to be made there too.
SyncProfile fullProfile()
{
    SyncHistoryEntry entry;
    entry.id = "h1";
    entry.startedAtIso = "2024-05-01T08:00:00.000Z";
    entry.finishedAtIso = "2024-05-01T08:02:00.000Z";
    entry.result = "completed";
    entry.sentSongs = 3;
    // Needs more than 32 bits, so a narrower type anywhere on the way would change it.
    entry.transferredBytes = 123456789012;
    entry.transferredTitles = {"T — A"};
    entry.errorDetails = {"E"};
    entry.sourceSnapshot = {ProfileSource::song("/m/a.mp3")};
    SyncProfileFields f;
    f.profileId = "sync-1-2";
    f.deviceId = "dev";
    f.name = "Pixel";
    f.lastAddress = "http://192.168.0.5:48242";
    f.sources = {ProfileSource::folder("/m"), ProfileSource::libraryGroup(ProfileSourceType::libraryYear, "1999")};
    f.phoneIsPlayCountMaster = true;
    f.parallelTransfers = 6;
    f.playCountBaselines = {{"pc:/m/a.mp3|1|x", 4}, {"pc:/m/b.mp3|2|y", -1}};
    f.trustedClientId = "client";
    f.trustedToken = "token";
    f.autoSyncMode = AutoSyncMode::automatic;
    f.syncHistory = {entry};
    f.minimumFreeStorageBytes = 1024;
    f.syncPriority = SyncPriority::recentlyPlayed;
    f.priorityPlaylistIds = {"manual:a"};
    f.isActive = false;
    return SyncProfile(f);
}

TEST(SyncProfileWriter, WritesEveryKeyInOrderAndReadsBackEqual)
{
    const SyncProfile profile = fullProfile();
    // Compared byte for byte, so the order of the keys counts as well as their values. The
    // adjacent literals form one text without line breaks. Counts that fullProfile leaves unset
    // must appear as 0 instead of being left out.
    const QByteArray expected =
        R"({"profileId":"sync-1-2","deviceId":"dev","name":"Pixel","lastAddress":"http://192.168.0.5:48242",)"
        R"("sources":[{"type":"folder","path":"/m"},{"type":"libraryYear","path":"1999"}],"phoneIsPlayCountMaster":true,)"
        R"("parallelTransfers":6,"playCountBaselines":{"pc:/m/a.mp3|1|x":4,"pc:/m/b.mp3|2|y":-1},"trustedClientId":"client",)"
        R"("trustedToken":"token","autoSyncMode":"automatic","syncHistory":[{"id":"h1","startedAtIso":"2024-05-01T08:00:00.000Z",)"
        R"("finishedAtIso":"2024-05-01T08:02:00.000Z","result":"completed","sentSongs":3,"skippedSongs":0,"processedSongs":0,)"
        R"("metadataUpdated":0,"playCountTracks":0,"playlists":0,"transferredBytes":123456789012,"errors":0,)"
        R"("transferredTitles":["T — A"],"errorDetails":["E"],"sourceSnapshot":[{"type":"song","path":"/m/a.mp3"}]}],)"
        R"("minimumFreeStorageBytes":1024,"syncPriority":"recentlyPlayed","priorityPlaylistIds":["manual:a"],"isActive":false})";
    EXPECT_EQ(profile.toJsonBytes(), expected);
    // Goes back through Qt's own parser, so the text must be valid JSON to a second reader and not
    // only equal to the literal above.
    const auto back = SyncProfile::fromJson(QJsonDocument::fromJson(profile.toJsonBytes()).object());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == profile);
}

TEST(SyncProfileWriter, WritesUnclampedValues)
{
    // Names only the members to change; the others stay unset and keep the profile's values.
    const SyncProfile profile = fullProfile().copyWith({.parallelTransfers = 12, .minimumFreeStorageBytes = -5});
    const QJsonObject object = QJsonDocument::fromJson(profile.toJsonBytes()).object();
    // Looks at the raw object on purpose. SyncProfile::fromJson would limit 12 to 8 and so hide
    // what was really written.
    EXPECT_EQ(object.value("parallelTransfers"_L1).toInteger(), 12);
    EXPECT_EQ(object.value("minimumFreeStorageBytes"_L1).toInteger(), -5);
}

TEST(SyncProfileCopy, ReplacesGivenFieldsAndKeepsTheDevice)
{
    const SyncProfile original = fullProfile();
    // The original has isActive false, so true can only come from the change. The device id,
    // sources and token are not named here and must match the original below.
    const SyncProfile copy = original.copyWith({.profileId = "other", .name = "Neu", .isActive = true});
    EXPECT_EQ(copy.profileId(), "other");
    EXPECT_EQ(copy.name(), "Neu");
    EXPECT_TRUE(copy.isActive());
    EXPECT_EQ(copy.deviceId(), original.deviceId());
    EXPECT_EQ(copy.sources(), original.sources());
    EXPECT_EQ(copy.trustedToken(), original.trustedToken());
}

// The profile file's text read by Qt's tree reader, element by element; none when that
// read fails.
std::optional<QList<SyncProfile>> treeRead(const QByteArray& text)
{
    QJsonParseError error;
    // Serves as the yardstick for listFromJsonText, so it uses Qt's parser and
    // SyncProfile::fromJson and nothing of the streaming reader.
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QList<SyncProfile> profiles;
    try {
        // A document that holds an object gives an empty array here, so `{"deviceId":"d"}` ends as
        // an empty list and not as a failed read.
        for (const QJsonValue& element : document.array()) {
            // Elements that are no usable profile are left out, and the rest keep their order.
            if (auto profile = SyncProfile::fromJson(element))
                profiles.append(*profile);
        }
    } catch (const json::JsonTypeError&) {
        // One wrongly typed value gives up the whole list, including the profiles already
        // collected.
        return std::nullopt;
    }
    return profiles;
}

TEST(SyncProfileTextReader, GivesTheTreeReadersProfiles)
{
    const QByteArray full = fullProfile().toJsonBytes();
    // Texts on which both readers must agree: elements to skip between two good profiles, numbers
    // outside the integer range, escaped keys with a surrogate pair, baselines ahead of the device
    // id, null and empty baselines, and a top level that is empty or no array.
    const QByteArray texts[] = {
        "[" + full + "]",
        "[" + full + ",1,\"x\",null,[2],{\"deviceId\":\" \",\"playCountBaselines\":{\"a\":1}}," + full + "]",
        R"([{"deviceId":"d","playCountBaselines":{"a":3,"b":null,"c":-1,"d":2.7,"e":-2.7,"f":1e30,"g":-1e30,"h":1e2,"i":-0.0}}])",
        R"([{"deviceId":"d","playCountBaselines":{"pc:\u00e9\"q\"\\|1|x":5,"\ud83c\udfb5":6}}])",
        R"([{"playCountBaselines":{"a":1},"deviceId":"d","name":" N "}])",
        R"([{"deviceId":"d","playCountBaselines":null}])",
        R"([{"deviceId":"d","playCountBaselines":{}}])",
        " [ ] ",
        "{\"deviceId\":\"d\"}",
    };
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto streamed = SyncProfile::listFromJsonText(text);
        const auto tree = treeRead(text);
        // Both must have given a list before they are compared, as two failed reads would
        // otherwise count as equal.
        ASSERT_TRUE(streamed);
        ASSERT_TRUE(tree);
        // Compares with the other reader instead of fixed values, so the result for a number such
        // as 1e30 is not written down here, only that both readers treat it alike.
        EXPECT_TRUE(*streamed == *tree);
    }
}

TEST(SyncProfileTextReader, LeavesUnusualTextToTheTreeReader)
{
    // No list here does not have to mean broken JSON. Repeated keys are valid JSON but are
    // refused, along with wrong types, a cut-off text, a byte that is not UTF-8 and a second array
    // after the first.
    const QByteArray texts[] = {
        R"([{"deviceId":"d","playCountBaselines":{"a":1})",
        "[{\"deviceId\":\"d\",\"name\":\"\xff\"}]",
        R"([{"deviceId":"d","playCountBaselines":{"a":"x"}}])",
        R"([{"deviceId":"d","playCountBaselines":[1]}])",
        R"([{"deviceId":"d","parallelTransfers":"4"}])",
        R"([{"deviceId":"d","syncHistory":{}}])",
        R"([{"deviceId":"d","playCountBaselines":{"a":1,"a":2}}])",
        R"([{"deviceId":"d","playCountBaselines":{"a":1},"playCountBaselines":{"b":2}}])",
        R"([{"deviceId":"d","deviceId":"e"}])",
        R"([] [])",
    };
    for (const QByteArray& text : texts)
        EXPECT_FALSE(SyncProfile::listFromJsonText(text)) << text.toStdString();
}

} // namespace
