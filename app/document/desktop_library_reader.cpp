#include "document/desktop_library_reader.h"

#include "core/json/json_pull_reader.h"
#include "core/own_error.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <exception>
#include <vector>

namespace app {

namespace {

using json::JsonPullReader;
using Token = JsonPullReader::Token;

// The fields whose texts repeat across tracks: one folder for thousands of tracks, a few
// hundred artists, albums of a dozen tracks. Titles, paths, file names and cover paths are
// nearly always a track's own, and so is the time a file was added (its modification time).
constexpr bool kShared[22] = {
    false, true,  false, false, true,  true,  true,  true,  true,  true,  true,
    false, false, false, false, false, false, false, false, false, false, false,
};

// One string per distinct stored text while a document is read. Keyed by the text as it is
// stored: equal stored texts decode to equal strings.
class SharedTexts {
public:
    QString get(const JsonPullReader& reader)
    {
        const QByteArrayView raw = reader.rawText();
        if (raw.isEmpty())
            return {};
        const auto found = texts_.constFind(QByteArray::fromRawData(raw.data(), raw.size()));
        if (found != texts_.cend())
            return found.value();
        QString text = reader.text();
        texts_.insert(raw.toByteArray(), text);
        return text;
    }

private:
    QHash<QByteArray, QString> texts_;
};

// The field of a track's key; tracks we wrote hold their keys in field order, so the one
// after the last is tried first.
int fieldOf(const JsonPullReader& reader, int expected)
{
    const auto& keys = desktopLibraryTrackKeys();
    const int count = int(keys.size());
    for (int i = 0; i < count; ++i) {
        const int at = (expected + i) % count;
        if (reader.textEquals(keys[at]))
            return at;
    }
    return -1;
}

// The tracks of the list whose text the reader holds; none when the text is damaged or one
// Qt's reader must judge.
std::optional<QList<DesktopLibraryTrack>> readTracks(JsonPullReader& reader)
{
    if (reader.next() != Token::BeginArray)
        return std::nullopt;
    QList<DesktopLibraryTrack> tracks;
    SharedTexts shared;
    while (reader.next() != Token::EndArray) {
        if (reader.token() != Token::BeginObject) {
            // Entries that are not objects give no track, as in the record reader.
            if (!reader.skip())
                return std::nullopt;
            continue;
        }
        DesktopLibraryTrackValues values;
        int expected = 0;
        while (reader.next() == Token::Key) {
            const int field = fieldOf(reader, expected);
            if (field < 0) {
                if (!reader.skip())
                    return std::nullopt;
                continue;
            }
            expected = field + 1;
            // A later equal key replaces the earlier, as in Qt's reader.
            DesktopLibraryTrackValue& value = values[field];
            if (reader.next() == Token::String) {
                value.text = kShared[field] ? shared.get(reader) : reader.text();
                value.other = QJsonValue(QJsonValue::Undefined);
                value.isText = true;
            } else {
                value.text.clear();
                value.other = reader.value();
                value.isText = false;
                if (value.other.isUndefined())
                    return std::nullopt;
            }
        }
        if (reader.token() != Token::EndObject)
            return std::nullopt;
        if (auto track = DesktopLibraryTrack::fromStoredValues(values))
            tracks.append(std::move(*track));
    }
    if (reader.next() != Token::End)
        return std::nullopt;
    return tracks;
}

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

} // namespace

DesktopLibraryReader::Result DesktopLibraryReader::read(const QByteArray& bytes)
{
    if (std::optional<Result> streamed = readStreaming(bytes))
        return std::move(*streamed);
    return readThroughTree(bytes);
}

DesktopLibraryReader::Result DesktopLibraryReader::readThroughTree(const QByteArray& bytes)
{
    Result result;
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("Ungültiges JSON an Position %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return result;
    }
    // Any other JSON value would read as the empty document; it was never written by us.
    if (!json.isObject()) {
        result.error = QStringLiteral("Die Datei enthält kein JSON-Objekt.");
        return result;
    }
    try {
        result.document = DesktopLibraryData::fromJson(json.object());
    } catch (const std::exception& e) {
        result.document = {};
        result.error = errorMessage(e);
    }
    return result;
}

std::optional<DesktopLibraryReader::Result> DesktopLibraryReader::readStreaming(const QByteArray& bytes)
{
    // First the members around the track list: each checked and kept as its text span; the
    // list itself is only measured here and checked when its tracks are read.
    JsonPullReader reader(bytes);
    if (reader.next() != Token::BeginObject)
        return std::nullopt;
    std::vector<Span> members;
    std::optional<Span> trackList;
    // Of equal keys the last counts. A track list of another type is left to Qt's reader.
    bool lastTrackListIsList = true;
    while (reader.next() == Token::Key) {
        const qsizetype memberStart = reader.tokenOffset();
        const bool isTrackList = reader.textEquals(QLatin1StringView("tracks"));
        reader.next();
        const qsizetype valueStart = reader.tokenOffset();
        if (isTrackList) {
            lastTrackListIsList = reader.token() == Token::BeginArray;
            if (!(lastTrackListIsList ? reader.skipUnchecked() : reader.skip()))
                return std::nullopt;
            if (lastTrackListIsList)
                trackList = Span{valueStart, reader.offset()};
        } else {
            if (!reader.skip())
                return std::nullopt;
            members.push_back({memberStart, reader.offset()});
        }
    }
    if (reader.token() != Token::EndObject || reader.next() != Token::End || !lastTrackListIsList)
        return std::nullopt;

    Result result;
    {
        // The rest of the document is small next to its tracks; its tree is freed before the
        // tracks are made, so they fill the memory it took.
        QByteArray rest;
        qsizetype size = 2;
        for (const Span& member : members)
            size += member.end - member.start + 1;
        rest.reserve(size);
        rest.append('{');
        for (const Span& member : members) {
            if (rest.size() > 1)
                rest.append(',');
            rest.append(QByteArrayView(bytes).sliced(member.start, member.end - member.start));
        }
        rest.append('}');
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(rest, &parseError);
        if (parseError.error != QJsonParseError::NoError || !json.isObject())
            return std::nullopt;
        try {
            result.document = DesktopLibraryData::fromJson(json.object());
        } catch (const std::exception&) {
            // Qt's reader may find the track list damaged first; it says which error counts.
            return std::nullopt;
        }
    }
    if (trackList) {
        JsonPullReader tracksReader(QByteArrayView(bytes).sliced(trackList->start, trackList->end - trackList->start));
        std::optional<QList<DesktopLibraryTrack>> tracks = readTracks(tracksReader);
        if (!tracks)
            return std::nullopt;
        result.document.tracks = std::move(*tracks);
    }
    return result;
}

} // namespace app
