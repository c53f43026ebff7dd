/*
 * Reads, copies and writes device profiles. fromJson takes a parsed JSON tree; listFromJsonText
 * streams a whole list, collects each baseline table directly and passes the remaining fields to
 * fromJson, so both ways share the same field rules. Whatever the stream cannot settle is thrown
 * inside the file and leaves it as nullopt, which tells the caller to use the tree reader. For
 * writing, toJsonBytes asks jsonSizeHint for a buffer size before toJson fills it.
 */
#include "sync/records/sync_profile.h"

#include "core/json/json_pull_reader.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A text that is blank after trimming counts as missing, so a name made of spaces gets the
// fallback.
QString trimmedOr(const QJsonValue& value, const QString& fallback)
{
    const QString text = json::textOr(value, QString()).trimmed();
    return text.isEmpty() ? fallback : text;
}

// A JSON number cut toward zero, saturated at the 64-bit range.
qint64 truncated(const QJsonValue& value)
{
    // toInteger returns its default for a number that is not whole, so the lowest value serves as
    // the "not an integer" mark.
    constexpr qint64 kLowest = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kLowest);
    // The lowest value can also be the real content. Asking again with another default tells them
    // apart: a stored minimum comes back unchanged, while 2.7 gives 0 and goes on to the double
    // path, ending as 2.
    if (whole != kLowest || value.toInteger(0) == kLowest)
        return whole;
    const double d = std::trunc(value.toDouble());
    // Casting a double outside the 64-bit range is undefined, so both ends are tested first. The
    // literal is 2^63, one past the maximum, hence >=; its negative is exactly the minimum and
    // still fits, hence <. 1e30 becomes the maximum.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d < -9.2233720368547758e18)
        return kLowest;
    return static_cast<qint64>(d);
}

QHash<QString, qint64> readBaselines(const QJsonObject& object)
{
    const QJsonObject baselines = json::object(object, "playCountBaselines"_L1);
    QHash<QString, qint64> result;
    result.reserve(baselines.size());
    for (auto it = baselines.constBegin(); it != baselines.constEnd(); ++it) {
        const QJsonValue value = it.value();
        // A null baseline keeps its key with 0. streamBaselines does the same, so both readers
        // build equal tables.
        if (json::isMissing(value)) {
            result.insert(it.key(), 0);
            continue;
        }
        // streamBaselines throws NeedsTreeReader for the same wrong type, which leaves this error
        // text to the tree reader.
        if (!value.isDouble())
            throw json::JsonTypeError(QStringLiteral("playCountBaselines.") + it.key(), QStringLiteral("Zahl erwartet"));
        result.insert(it.key(), truncated(value));
    }
    return result;
}

// The text needs Qt's reader: it is damaged, holds a wrongly typed field or gives a key twice.
struct NeedsTreeReader {};

using Token = json::JsonPullReader::Token;

// Starts with the reader just past the table's key and returns once the closing brace, or a null
// in place of the table, has been consumed. That leaves streamProfile at the next key.
QHash<QString, qint64> streamBaselines(json::JsonPullReader& reader)
{
    QHash<QString, qint64> baselines;
    const Token first = reader.next();
    if (first == Token::Null)
        return baselines;
    if (first != Token::BeginObject)
        throw NeedsTreeReader{};
    while (reader.next() == Token::Key) {
        QString key = reader.text();
        qint64 baseline = 0;
        const Token value = reader.next();
        if (value == Token::Number)
            baseline = reader.isInteger() ? reader.integer() : truncated(QJsonValue(reader.real()));
        else if (value != Token::Null)
            throw NeedsTreeReader{};
        // Inserting an existing key replaces its value without growing the table, so an unchanged
        // size reveals a duplicate without a separate lookup.
        const qsizetype before = baselines.size();
        baselines.insert(std::move(key), baseline);
        if (baselines.size() == before)
            throw NeedsTreeReader{};
    }
    // The loop stops at whatever is not a key, and only the closing brace is a proper end.
    if (reader.token() != Token::EndObject)
        throw NeedsTreeReader{};
    return baselines;
}

// One profile object, its reader after the opening brace.
std::optional<SyncProfile> streamProfile(json::JsonPullReader& reader)
{
    // Gathers each field except playCountBaselines for fromJson.
    QJsonObject rest;
    std::optional<QHash<QString, qint64>> baselines;
    while (true) {
        const Token token = reader.next();
        if (token == Token::EndObject)
            break;
        if (token != Token::Key)
            throw NeedsTreeReader{};
        // The table goes straight into a hash, so its entries are never built as JSON values
        // first. A second table in the same profile is left to the tree reader.
        if (reader.textEquals("playCountBaselines"_L1)) {
            if (baselines)
                throw NeedsTreeReader{};
            baselines = streamBaselines(reader);
            continue;
        }
        const QString key = reader.text();
        // insert would silently replace the first value, so a repeated key is handed to Qt's
        // reader, which then decides which one counts.
        if (rest.contains(key))
            throw NeedsTreeReader{};
        reader.next();
        const QJsonValue value = reader.value();
        // The token from next is not tested by itself; an undefined value here is what stops the
        // read.
        if (value.isUndefined())
            throw NeedsTreeReader{};
        rest.insert(key, value);
    }
    // May throw JsonTypeError for a wrongly typed field; listFromJsonText catches it.
    std::optional<SyncProfile> profile = SyncProfile::fromJson(rest);
    // fromJson saw no baselines, so they are added afterwards. An empty table would change nothing
    // and is spared the copy.
    if (profile && baselines && !baselines->isEmpty())
        profile = profile->copyWith({.playCountBaselines = std::move(*baselines)});
    return profile;
}

} // namespace

std::optional<QList<SyncProfile>> SyncProfile::listFromJsonText(QByteArrayView text)
{
    // An exception from any depth discards the profiles gathered so far, so the caller gets the
    // complete list or nullopt, never a part.
    try {
        json::JsonPullReader reader(text);
        QList<SyncProfile> profiles;
        // Valid text whose top level is not an array is skipped and gives an empty list, which
        // differs from nullopt.
        if (reader.next() == Token::BeginArray) {
            while (true) {
                const Token token = reader.next();
                if (token == Token::EndArray)
                    break;
                // Elements that are not objects are skipped, and objects without a device id give
                // no profile: 5, {}, {"deviceId": "a"} yields one profile.
                if (token == Token::BeginObject) {
                    if (auto profile = streamProfile(reader))
                        profiles.append(std::move(*profile));
                } else if (!reader.skip()) {
                    throw NeedsTreeReader{};
                }
            }
        } else if (!reader.skip()) {
            throw NeedsTreeReader{};
        }
        // Further text after the top-level value voids the whole read.
        if (reader.next() != Token::End)
            throw NeedsTreeReader{};
        return profiles;
    } catch (...) {
        // Qt's reader gives its verdict and its error text.
        return std::nullopt;
    }
}

// An unset field keeps the old value, while a set one replaces it even when empty, which is how a
// list or table is cleared. Values are stored as given: the clamp on parallelTransfers belongs to
// fromJson. deviceId is not changed here, so a copy stays with its device.
SyncProfile SyncProfile::copyWith(const Changes& c) const
{
    SyncProfile copy = *this;
    SyncProfileFields& f = copy.f_;
    if (c.profileId) f.profileId = *c.profileId;
    if (c.name) f.name = *c.name;
    if (c.lastAddress) f.lastAddress = *c.lastAddress;
    if (c.sources) f.sources = *c.sources;
    if (c.phoneIsPlayCountMaster) f.phoneIsPlayCountMaster = *c.phoneIsPlayCountMaster;
    if (c.parallelTransfers) f.parallelTransfers = *c.parallelTransfers;
    if (c.playCountBaselines) f.playCountBaselines = *c.playCountBaselines;
    if (c.trustedClientId) f.trustedClientId = *c.trustedClientId;
    if (c.trustedToken) f.trustedToken = *c.trustedToken;
    if (c.autoSyncMode) f.autoSyncMode = *c.autoSyncMode;
    if (c.syncHistory) f.syncHistory = *c.syncHistory;
    if (c.minimumFreeStorageBytes) f.minimumFreeStorageBytes = *c.minimumFreeStorageBytes;
    if (c.syncPriority) f.syncPriority = *c.syncPriority;
    if (c.priorityPlaylistIds) f.priorityPlaylistIds = *c.priorityPlaylistIds;
    if (c.isActive) f.isActive = *c.isActive;
    return copy;
}

std::optional<SyncProfile> SyncProfile::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SyncProfileFields f;
    f.deviceId = json::textOr(object.value("deviceId"_L1), QString()).trimmed();
    // The device id is the one required field; the others fall back to a default when absent.
    if (f.deviceId.isEmpty())
        return std::nullopt;
    // Needs deviceId to be read first: device "a" with a blank profileId gets the profile id "a".
    f.profileId = trimmedOr(object.value("profileId"_L1), f.deviceId);
    f.name = trimmedOr(object.value("name"_L1), QStringLiteral("Zorviks Handy"));
    f.lastAddress = json::textOr(object.value("lastAddress"_L1), QString());
    f.sources = readProfileSources(object, "sources"_L1);
    f.phoneIsPlayCountMaster = json::boolOr(object.value("phoneIsPlayCountMaster"_L1), false);
    // An absent number becomes 4; a stored one outside the limits is moved to the nearer limit.
    f.parallelTransfers = json::clamp<qint64>(json::truncatedNumber(object, "parallelTransfers"_L1).value_or(4),
                                              kMinParallelTransfers, kMaxParallelTransfers);
    f.playCountBaselines = readBaselines(object);
    f.trustedClientId = json::textOr(object.value("trustedClientId"_L1), QString());
    f.trustedToken = json::textOr(object.value("trustedToken"_L1), QString());
    // An unknown mode name turns automatic sync off instead of failing the profile.
    f.autoSyncMode = autoSyncModeFromName(json::textOr(object.value("autoSyncMode"_L1), QString()));
    const QJsonArray history = json::list(object, "syncHistory"_L1);
    for (const QJsonValue& element : history) {
        // Counts kept entries, so dropped ones use up no place. Elements after the limit are not
        // parsed, so a wrong type in them cannot throw.
        if (f.syncHistory.size() == kMaxHistory)
            break;
        if (auto entry = SyncHistoryEntry::fromJson(element))
            f.syncHistory.append(std::move(*entry));
    }
    f.minimumFreeStorageBytes = json::truncatedNumber(object, "minimumFreeStorageBytes"_L1).value_or(0);
    f.syncPriority = syncPriorityFromName(json::textOr(object.value("syncPriority"_L1), QString()));
    for (const QJsonValue& element : json::list(object, "priorityPlaylistIds"_L1)) {
        // Ids are not trimmed, unlike the texts of a history entry: " 7 " keeps its spaces.
        QString id = json::textForm(element);
        if (!id.isEmpty())
            f.priorityPlaylistIds.append(std::move(id));
    }
    // A profile without this field counts as active.
    f.isActive = json::boolOr(object.value("isActive"_L1), true);
    return SyncProfile(std::move(f));
}

void SyncProfile::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("profileId"_L1, f_.profileId);
    writer.field("deviceId"_L1, f_.deviceId);
    writer.field("name"_L1, f_.name);
    writer.field("lastAddress"_L1, f_.lastAddress);
    writer.key("sources"_L1);
    writeProfileSources(writer, f_.sources);
    writer.field("phoneIsPlayCountMaster"_L1, f_.phoneIsPlayCountMaster);
    writer.field("parallelTransfers"_L1, f_.parallelTransfers);
    writer.key("playCountBaselines"_L1);
    writer.beginObject();
    // Sorted, so the same profile always gives the same text; one pass over the table, no
    // lookups.
    std::vector<std::pair<const QString*, qint64>> baselines;
    baselines.reserve(static_cast<size_t>(f_.playCountBaselines.size()));
    // The pairs point at the keys inside the hash, which saves copying them. They stay valid
    // because the table is not changed before the last one is written.
    for (auto it = f_.playCountBaselines.constBegin(); it != f_.playCountBaselines.constEnd(); ++it)
        baselines.emplace_back(&it.key(), it.value());
    // QString's < compares UTF-16 code units, so the order does not depend on the locale: "B"
    // comes before "a".
    std::sort(baselines.begin(), baselines.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, baseline] : baselines) {
        writer.key(*key);
        writer.value(baseline);
    }
    writer.endObject();
    writer.field("trustedClientId"_L1, f_.trustedClientId);
    writer.field("trustedToken"_L1, f_.trustedToken);
    writer.field("autoSyncMode"_L1, autoSyncModeName(f_.autoSyncMode));
    writer.key("syncHistory"_L1);
    writer.beginArray();
    for (const SyncHistoryEntry& entry : f_.syncHistory)
        entry.toJson(writer);
    writer.endArray();
    writer.field("minimumFreeStorageBytes"_L1, f_.minimumFreeStorageBytes);
    writer.field("syncPriority"_L1, syncPriorityName(f_.syncPriority));
    writer.key("priorityPlaylistIds"_L1);
    writer.stringList(f_.priorityPlaylistIds);
    writer.field("isActive"_L1, f_.isActive);
    writer.endObject();
}

namespace {

// A text takes at most three bytes per UTF-16 unit unless it holds control characters.
qsizetype textBytes(const QString& text) { return 3 * text.size() + 3; }

// Two bytes for the brackets, and textBytes already includes each comma: two texts of 4 units give
// 2 + 15 + 15 = 32.
qsizetype textListBytes(const QStringList& texts)
{
    qsizetype bytes = 2;
    for (const QString& text : texts)
        bytes += textBytes(text);
    return bytes;
}

qsizetype sourcesBytes(const QList<ProfileSource>& sources)
{
    // Braces, both keys and the longest type name.
    qsizetype bytes = 2;
    // A path of 20 units adds 40 + 63 = 103 bytes.
    for (const ProfileSource& source : sources)
        bytes += 40 + textBytes(source.path);
    return bytes;
}

} // namespace

// Mirrors toJson: a field of variable length added there needs its share here as well, or the
// estimate falls short.
qsizetype SyncProfile::jsonSizeHint() const
{
    // Braces, keys with their quotes, colons and commas, numbers of up to twenty digits and
    // the longest enum names.
    qsizetype bytes = 512 + textBytes(f_.profileId) + textBytes(f_.deviceId) + textBytes(f_.name)
        + textBytes(f_.lastAddress) + sourcesBytes(f_.sources) + textBytes(f_.trustedClientId)
        + textBytes(f_.trustedToken) + textListBytes(f_.priorityPlaylistIds);
    // The longest 64-bit number has 20 characters with its sign, plus a comma. A key of 10 units
    // adds 33 + 21 = 54 bytes.
    for (auto it = f_.playCountBaselines.constBegin(); it != f_.playCountBaselines.constEnd(); ++it)
        bytes += textBytes(it.key()) + 21;
    for (const SyncHistoryEntry& entry : f_.syncHistory) {
        // The 400 is the fixed share of an entry: its keys, punctuation and eight counters. Texts
        // and lists are added by length.
        bytes += 400 + textBytes(entry.id) + textBytes(entry.startedAtIso) + textBytes(entry.finishedAtIso)
            + textBytes(entry.result) + textListBytes(entry.transferredTitles) + textListBytes(entry.errorDetails)
            + sourcesBytes(entry.sourceSnapshot);
    }
    return bytes;
}

QByteArray SyncProfile::toJsonBytes() const
{
    JsonWriter writer(jsonSizeHint());
    toJson(writer);
    return writer.take();
}

} // namespace app
