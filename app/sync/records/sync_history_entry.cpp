/*
 * Reads and writes one finished sync run as JSON, and holds the source list helpers that runs and
 * profiles share. Reading fills gaps with defaults and drops unusable list elements, while a
 * wrongly typed counter or list throws through to the caller. The list limits apply on reading
 * only; toJson writes whatever the entry holds.
 */
#include "sync/records/sync_history_entry.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Trimmed text forms of a list's elements, empty ones dropped, the first `limit` kept.
QStringList trimmedTexts(const QJsonObject& object, QLatin1StringView key, int limit)
{
    QStringList texts;
    for (const QJsonValue& element : json::list(object, key)) {
        // The limit counts kept texts, not elements, so blanks use up no place: with a limit of 2,
        // "a", " ", "b", "c" gives "a" and "b".
        if (texts.size() == limit)
            break;
        QString text = json::textForm(element).trimmed();
        if (!text.isEmpty())
            texts.append(std::move(text));
    }
    return texts;
}

} // namespace

QList<ProfileSource> readProfileSources(const QJsonObject& object, QLatin1StringView key)
{
    QList<ProfileSource> sources;
    const QJsonArray elements = json::list(object, key);
    sources.reserve(elements.size());
    for (const QJsonValue& element : elements) {
        if (auto source = ProfileSource::fromJson(element))
            sources.append(std::move(*source));
    }
    return sources;
}

void writeProfileSources(JsonWriter& writer, const QList<ProfileSource>& sources)
{
    // Writes the array alone; inside an object the caller must write the key first, as toJson
    // does.
    writer.beginArray();
    for (const ProfileSource& source : sources)
        source.toJson(writer);
    writer.endArray();
}

qint64 SyncHistoryEntry::durationMs() const
{
    const auto started = json::parseIsoDateTime(startedAtIso);
    const auto finished = json::parseIsoDateTime(finishedAtIso);
    if (!started || !finished)
        return 0;
    // A finish before the start gives a negative duration.
    return started->msecsTo(*finished);
}

std::optional<SyncHistoryEntry> SyncHistoryEntry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SyncHistoryEntry entry;
    entry.startedAtIso = json::textOr(object.value("startedAtIso"_L1), QString());
    entry.finishedAtIso = json::textOr(object.value("finishedAtIso"_L1), QString());
    // Only emptiness is tested. A time that does not parse is kept as it stands, and durationMs
    // then returns 0.
    if (entry.startedAtIso.isEmpty() || entry.finishedAtIso.isEmpty())
        return std::nullopt;
    const QJsonValue result = object.value("result"_L1);
    const QJsonValue id = object.value("id"_L1);
    // Without a stored id, one is built from the start time and the result: start S and result
    // "failed" give "S-failed". When the result is missing too, the id ends in "-" although the
    // result field becomes "unknown".
    entry.id = json::isMissing(id) ? entry.startedAtIso + u'-' + json::textOr(result, QString()) : json::textForm(id);
    entry.result = json::textOr(result, QStringLiteral("unknown"));
    // An absent counter reads as 0, so entries that lack some of these fields still load.
    const auto counter = [&](QLatin1StringView key) { return json::truncatedNumber(object, key).value_or(0); };
    entry.sentSongs = counter("sentSongs"_L1);
    entry.skippedSongs = counter("skippedSongs"_L1);
    entry.processedSongs = counter("processedSongs"_L1);
    entry.metadataUpdated = counter("metadataUpdated"_L1);
    entry.playCountTracks = counter("playCountTracks"_L1);
    entry.playlists = counter("playlists"_L1);
    entry.transferredBytes = counter("transferredBytes"_L1);
    entry.errors = counter("errors"_L1);
    entry.transferredTitles = trimmedTexts(object, "transferredTitles"_L1, kMaxTransferredTitles);
    entry.errorDetails = trimmedTexts(object, "errorDetails"_L1, kMaxErrorDetails);
    // Unlike the two text lists above, the snapshot has no length limit.
    entry.sourceSnapshot = readProfileSources(object, "sourceSnapshot"_L1);
    return entry;
}

void SyncHistoryEntry::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("id"_L1, id);
    writer.field("startedAtIso"_L1, startedAtIso);
    writer.field("finishedAtIso"_L1, finishedAtIso);
    writer.field("result"_L1, result);
    writer.field("sentSongs"_L1, sentSongs);
    writer.field("skippedSongs"_L1, skippedSongs);
    writer.field("processedSongs"_L1, processedSongs);
    writer.field("metadataUpdated"_L1, metadataUpdated);
    writer.field("playCountTracks"_L1, playCountTracks);
    writer.field("playlists"_L1, playlists);
    writer.field("transferredBytes"_L1, transferredBytes);
    writer.field("errors"_L1, errors);
    writer.key("transferredTitles"_L1);
    writer.stringList(transferredTitles);
    writer.key("errorDetails"_L1);
    writer.stringList(errorDetails);
    writer.key("sourceSnapshot"_L1);
    writeProfileSources(writer, sourceSnapshot);
    writer.endObject();
}

} // namespace app
