/*
 * Turns the whole library document into JSON and back. fromJson starts from the default document
 * and overwrites it key by key: small helpers read lists and drop entries they cannot use, while
 * numbers are clamped and paths used as keys are normalised. The order of its steps matters, since
 * the fallback view layout is copied from the top-level layout read before it. toJson writes the
 * same keys in a fixed order and can take tracks and playlists from an encoding cache. hasContent
 * tells the store whether a document holds a library worth protecting.
 */
#include "document/desktop_library_data.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "document/document_encoding_cache.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>

namespace app {

namespace {

// The view does not copy the characters, so the key must outlive it; the callers here pass string
// literals.
QLatin1StringView k(const char* key) { return QLatin1StringView(key); }

// Entries by text form; blank (after trimming) or empty ones dropped as asked.
enum class Drop { Nothing, Empty, Blank };

// Stored order and duplicates are kept; entries matching the drop rule vanish without an error.
QStringList readTexts(const QJsonObject& o, const char* key, Drop drop)
{
    const QJsonArray stored = json::list(o, k(key));
    QStringList result;
    result.reserve(stored.size());
    for (const QJsonValue& entry : stored) {
        QString text = json::textForm(entry);
        // Trimming serves the test alone and the text is appended as stored: with Drop::Blank, " "
        // goes but " Music" keeps its leading space. Drop::Empty keeps " " as well.
        if ((drop == Drop::Empty && text.isEmpty()) || (drop == Drop::Blank && text.trimmed().isEmpty()))
            continue;
        result.append(std::move(text));
    }
    return result;
}

// Record::fromJson must return an optional. An entry it answers with none is skipped, so one
// unusable record does not cost the rest of the list, but an exception it throws ends the whole
// read.
template<typename Record>
QList<Record> readRecords(const QJsonObject& o, const char* key)
{
    const QJsonArray stored = json::list(o, k(key));
    QList<Record> result;
    result.reserve(stored.size());
    for (const QJsonValue& entry : stored) {
        if (auto record = Record::fromJson(entry))
            result.append(std::move(*record));
    }
    return result;
}

// Checks the bounds before narrowing: 3000000000 gives none, not a wrapped id.
std::optional<int> wholeInt(const QJsonValue& value)
{
    const auto parsed = json::wholeNumber(value);
    if (!parsed || *parsed < std::numeric_limits<int>::min() || *parsed > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*parsed);
}

// Writes its own key, so a caller must not write one first. Each record writes itself as one array
// element through toJson.
template<typename List>
void writeRecords(JsonWriter& w, const char* key, const List& records)
{
    w.key(k(key));
    w.beginArray();
    for (const auto& record : records)
        record.toJson(w);
    w.endArray();
}

void writeInts(JsonWriter& w, const char* key, const QList<int>& values)
{
    w.key(k(key));
    w.beginArray();
    for (int v : values)
        w.value(v);
    w.endArray();
}

} // namespace

// Built on the first call and returned by reference, which stays valid until the program ends. The
// sequence matters, not just the members: it is the default menu order and the order in which
// missing ids are appended.
const QList<int>& libraryMenuPageIds()
{
    static const QList<int> ids = {7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 14, 13, 15};
    return ids;
}

// Unknown ids and entries that are no whole int are ignored, so the result holds exactly the ids
// of libraryMenuPageIds(), each once.
QList<int> libraryMenuOrderFromJson(const QJsonValue& value)
{
    // A missing value passes and becomes an empty array below, which yields the full default
    // order; a value of another type throws.
    if (!json::isMissing(value) && !value.isArray())
        throw json::JsonTypeError(QStringLiteral("libraryMenuOrder"), QStringLiteral("Liste erwartet"));
    // The set keeps the first position of each id. Stored [9, 99, 9, 7] leaves 9, 7; the second
    // loop then adds 8, 10, 11, 17 and so on, so a page added later still appears in an old
    // document's menu.
    OrderedSet<int> order;
    for (const QJsonValue& entry : value.toArray()) {
        const auto id = wholeInt(entry);
        if (id && libraryMenuPageIds().contains(*id))
            order.insert(*id);
    }
    for (int id : libraryMenuPageIds())
        order.insert(id);
    return order.items();
}

DesktopLibraryData DesktopLibraryData::fromJson(const QJsonValue& value)
{
    DesktopLibraryData d;
    if (!value.isObject())
        return d;
    const QJsonObject o = value.toObject();
    const auto get = [&o](const char* key) { return o.value(k(key)); };

    d.sourceFolders = readTexts(o, "sourceFolders", Drop::Blank);

    // Stays empty when the object has no tracks key. DesktopLibraryReader::readStreaming relies on
    // that: it passes the document without its tracks and sets them afterwards.
    const QJsonArray storedTracks = json::list(o, k("tracks"));
    d.tracks.reserve(storedTracks.size());
    for (const QJsonValue& entry : storedTracks) {
        if (auto track = DesktopLibraryTrack::fromJson(entry))
            d.tracks.append(std::move(*track));
    }

    for (const QJsonValue& entry : json::list(o, k("excludedTrackPaths"))) {
        // Normalised before the empty test and the insert, so lookups in this set must use a
        // normalised path too.
        const QString path = normalize(json::textForm(entry));
        if (!path.isEmpty())
            d.excludedTrackPaths.insert(path);
    }
    d.playlists = readRecords<MusicPlaylist>(o, "playlists");
    d.autoPlaylists = readRecords<AutoPlaylist>(o, "autoPlaylists");
    // Missing or unparsable text leaves updatedAt unset. A parsed time is held as local time, and
    // toJson turns it back into UTC.
    if (const auto updated = json::text(get("updatedAt"))) {
        if (const auto parsed = json::parseIsoDateTime(*updated))
            d.updatedAt = parsed->toLocalTime();
    }

    d.visibleDetails = layout::readVisibleDetails(o, k("visibleDetails"));
    // An empty result, whatever was stored, becomes the default columns.
    if (d.visibleDetails.isEmpty()) {
        d.visibleDetails = defaultVisibleDetails();
    } else {
        // The top-level set always carries the last-played column (the per-view layouts do not).
        d.visibleDetails.insert(LibraryDetail::lastPlayedAt);
    }
    d.columnOrder = layout::readColumnOrder(o, k("columnOrder"));
    d.columnWidths = layout::readColumnWidths(o, k("columnWidths"));
    d.titleColumnWidth = layout::readTitleColumnWidth(o, k("titleColumnWidth"));

    const QJsonObject storedViews = json::object(o, k("viewSettings"));
    d.viewSettings.reserve(storedViews.size());
    for (auto it = storedViews.begin(); it != storedViews.end(); ++it) {
        if (it.key().trimmed().isEmpty())
            continue;
        d.viewSettings.insert(it.key(), LibraryViewSettings::fromJson(it.value()));
    }
    // Must follow the reads of the top-level layout, whose values it copies. It gives every
    // document read from an object a "library:all" view; the early return for other values leaves
    // viewSettings empty.
    if (!d.viewSettings.contains(QStringLiteral("library:all"))) {
        LibraryViewSettings all;
        all.visibleDetails = d.visibleDetails;
        all.columnOrder = d.columnOrder;
        all.columnWidths = d.columnWidths;
        all.titleColumnWidth = d.titleColumnWidth;
        d.viewSettings.insert(QStringLiteral("library:all"), all);
    }

    // A blank key keeps the default "library:all". Any other text is taken as stored, without
    // checking that viewSettings has such a view.
    if (const auto key = json::text(get("activeLibraryViewKey")); key && !key->trimmed().isEmpty())
        d.activeLibraryViewKey = *key;
    d.recentlyPlayedPaths = readTexts(o, "recentlyPlayedPaths", Drop::Nothing);
    d.listeningEvents = readRecords<DesktopListeningEvent>(o, "listeningEvents");
    for (const QJsonValue& entry : json::list(o, k("hiddenLibraryMenuItems"))) {
        // Unlike the menu order, ids are not checked against libraryMenuPageIds().
        if (const auto id = wholeInt(entry))
            d.hiddenLibraryMenuItems.insert(*id);
    }
    d.libraryMenuOrder = libraryMenuOrderFromJson(get("libraryMenuOrder"));

    d.playCountSettings = PlayCountSettings::fromJson(get("playCountSettings"));
    d.speakingModeSettings = SpeakingModeSettings::fromJson(get("speakingModeSettings"));
    d.equalizerSettings = EqualizerSettings::fromJson(get("equalizerSettings"));
    d.playbackSettings = PlaybackSettings::fromJson(get("playbackSettings"));

    const QJsonArray storedFavorites = json::list(o, k("radioFavorites"));
    // The station reader returns a station rather than an optional, so no entry is skipped here;
    // one it cannot take throws.
    for (const QJsonValue& entry : storedFavorites)
        d.radioFavorites.append(RadioBrowserStation::fromJson(entry));

    const QJsonObject storedLastPlayed = json::object(o, k("lastPlayedAtIso"));
    d.lastPlayedAtIso.reserve(storedLastPlayed.size());
    for (auto it = storedLastPlayed.begin(); it != storedLastPlayed.end(); ++it)
        d.lastPlayedAtIso.insert(normalize(it.key()), json::textForm(it.value()));

    // The arguments are value, fallback, lowest and highest: a missing index gives 16, a stored 40
    // gives 26. The fallbacks in this block repeat the initial values in the header and must
    // change together with them.
    d.lastPageIndex = json::clampedInt(get("lastPageIndex"), 16, 0, 26);
    d.selectedTrackPath = json::text(get("selectedTrackPath"));
    d.playbackQueuePaths = readTexts(o, "playbackQueuePaths", Drop::Empty);
    // Saturated into int: only the clamp against the queue on restore gives it meaning.
    d.currentQueueIndex = json::clampedInt(get("currentQueueIndex"), -1, std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max());
    d.queueSidebarVisible = json::boolOr(get("queueSidebarVisible"), true);
    // A stored width of 600 becomes 520, and a missing one gives the default of 310.
    d.queueSidebarWidth = json::clampedReal(get("queueSidebarWidth"), kDefaultQueueSidebarWidth, 240, 520);
    d.shuffleEnabled = json::boolOr(get("shuffleEnabled"), false);
    d.repeatMode = json::textOr(get("repeatMode"), QStringLiteral("off"));
    d.openedLibraryGroupName = json::text(get("openedLibraryGroupName"));
    d.openedLibraryGroupPaths = readTexts(o, "openedLibraryGroupPaths", Drop::Empty);
    d.openedLibraryGroupOrigin = wholeInt(get("openedLibraryGroupOrigin"));
    d.librarySearch = json::textOr(get("librarySearch"), {});
    d.syncAddress = json::textOr(get("syncAddress"), {});
    d.showManualConnection = json::boolOr(get("showManualConnection"), false);
    d.settingsSection = json::clampedInt(get("settingsSection"), 0, 0, 7);
    d.syncMenuExpanded = json::boolOr(get("syncMenuExpanded"), true);
    d.libraryMenuExpanded = json::boolOr(get("libraryMenuExpanded"), true);
    d.playlistsMenuExpanded = json::boolOr(get("playlistsMenuExpanded"), true);
    const QJsonObject storedOwnWrites = json::object(o, k("ownTagWrites"));
    for (auto it = storedOwnWrites.begin(); it != storedOwnWrites.end(); ++it) {
        // An entry its reader rejects is dropped; the others are filed under the normalised path.
        if (const std::optional<OwnTagWrite> write = OwnTagWrite::fromJson(it.value()))
            d.ownTagWrites.insert(normalize(it.key()), *write);
    }
    return d;
}

// The keys pair with those read in fromJson, so a new field needs a line in both. Every key() call
// must be followed by exactly one value, array or object.
void DesktopLibraryData::toJson(JsonWriter& w, DocumentEncodingCache* cache) const
{
    w.beginObject();
    w.key(k("sourceFolders"));
    w.stringList(sourceFolders);
    // The key is written inside each branch because writeRecords writes its own. Both branches
    // must produce the same bytes, since the cache may change the cost of a save but not the file.
    if (cache) {
        w.key(k("tracks"));
        cache->writeTracks(w, tracks);
    } else {
        writeRecords(w, "tracks", tracks);
    }
    w.key(k("excludedTrackPaths"));
    w.stringList(excludedTrackPaths.items());
    if (cache) {
        w.key(k("playlists"));
        cache->writePlaylists(w, playlists);
    } else {
        writeRecords(w, "playlists", playlists);
    }
    writeRecords(w, "autoPlaylists", autoPlaylists);
    w.key(k("updatedAt"));
    // The key is already out, so an unset time needs an explicit null. A set one is stored in UTC:
    // 14:30 at UTC+2 becomes 12:30:00.000Z, which keeps the file independent of the time zone.
    if (updatedAt)
        w.value(updatedAt->toUTC().toString(Qt::ISODateWithMs));
    else
        w.null();
    w.key(k("visibleDetails"));
    layout::writeDetails(w, visibleDetails.items());
    w.key(k("columnOrder"));
    layout::writeDetails(w, columnOrder);
    w.key(k("columnWidths"));
    layout::writeColumnWidths(w, columnWidths);
    w.field(k("titleColumnWidth"), titleColumnWidth);
    w.key(k("viewSettings"));
    w.beginObject();
    for (const auto& entry : viewSettings) {
        w.key(entry.key);
        entry.value.toJson(w);
    }
    w.endObject();
    w.field(k("activeLibraryViewKey"), activeLibraryViewKey);
    w.key(k("recentlyPlayedPaths"));
    w.stringList(recentlyPlayedPaths);
    writeRecords(w, "listeningEvents", listeningEvents);
    writeInts(w, "hiddenLibraryMenuItems", hiddenLibraryMenuItems.items());
    writeInts(w, "libraryMenuOrder", libraryMenuOrder);
    w.key(k("playCountSettings"));
    playCountSettings.toJson(w);
    w.key(k("speakingModeSettings"));
    speakingModeSettings.toJson(w);
    w.key(k("equalizerSettings"));
    equalizerSettings.toJson(w);
    w.key(k("playbackSettings"));
    playbackSettings.toJson(w);
    writeRecords(w, "radioFavorites", radioFavorites);
    w.key(k("lastPlayedAtIso"));
    w.beginObject();
    for (const auto& entry : lastPlayedAtIso) {
        w.key(entry.key);
        w.value(entry.value);
    }
    w.endObject();
    w.field(k("lastPageIndex"), lastPageIndex);
    w.field(k("selectedTrackPath"), selectedTrackPath);
    w.key(k("playbackQueuePaths"));
    w.stringList(playbackQueuePaths);
    w.field(k("currentQueueIndex"), currentQueueIndex);
    w.field(k("queueSidebarVisible"), queueSidebarVisible);
    w.field(k("queueSidebarWidth"), queueSidebarWidth);
    w.field(k("shuffleEnabled"), shuffleEnabled);
    w.field(k("repeatMode"), repeatMode);
    w.field(k("openedLibraryGroupName"), openedLibraryGroupName);
    w.key(k("openedLibraryGroupPaths"));
    w.stringList(openedLibraryGroupPaths);
    w.field(k("openedLibraryGroupOrigin"), openedLibraryGroupOrigin);
    w.field(k("librarySearch"), librarySearch);
    w.field(k("syncAddress"), syncAddress);
    w.field(k("showManualConnection"), showManualConnection);
    w.field(k("settingsSection"), settingsSection);
    w.field(k("syncMenuExpanded"), syncMenuExpanded);
    w.field(k("libraryMenuExpanded"), libraryMenuExpanded);
    w.field(k("playlistsMenuExpanded"), playlistsMenuExpanded);
    w.key(k("ownTagWrites"));
    w.beginObject();
    for (const auto& entry : ownTagWrites) {
        w.key(entry.key);
        entry.value.toJson(w);
    }
    w.endObject();
    w.endObject();
}

// Builds the whole text in memory and without a cache; the store's save instead streams toJson to
// the file in pieces.
QByteArray DesktopLibraryData::toJsonBytes() const
{
    JsonWriter w;
    toJson(w);
    return w.take();
}

// performSave does not let a document without content replace a file that has some unless the
// guard was released, and performLoad leaves older installations' files alone when this is true. A
// new field with data the user would miss belongs in this test.
bool DesktopLibraryData::hasContent() const
{
    return !sourceFolders.isEmpty() || !tracks.isEmpty() || !excludedTrackPaths.isEmpty() || !playlists.isEmpty()
        || !autoPlaylists.isEmpty() || !radioFavorites.isEmpty();
}

} // namespace app
