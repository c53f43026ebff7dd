/*
 * Computes the cell texts, row orders, search hits and scrollbar geometry of a track table. A sort
 * key string is first resolved to a field and a key kind; the pairwise comparison and the bulk
 * sort both read their values through the same key functions, which keeps their orders in
 * agreement. The search index keeps one lower-cased text for the whole list plus an end offset per
 * track, and building, patching and matching all depend on that layout. Its sampled unit counts
 * have to be renewed once the text changes. Displayed rows are a source list with an optional
 * shared vector of indexes, such as the bulk sort returns.
 */
#include "library/table/track_table_logic.h"

#include "core/json/json_read.h"
#include "core/text_case.h"
#include "library/memory_prefetch.h"
#include "library/prefaulted_array.h"
#include "library/shared_chunks.h"
#include "ui/formatters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app {

namespace {

const QString kNone = QStringLiteral("—");

QString orNone(const QString& text) { return text.isEmpty() ? kNone : text; }

// A year text without a whole number counts as 0, so such tracks come before positive years in
// ascending order.
qint64 yearNumber(const QString& year) { return json::parseWholeNumber(year.trimmed()).value_or(0); }

// What a sort key compares: a whole number, a real, a lower-cased text or a text as stored.
enum class KeyKind { whole, real, lowerText, storedText };

// With `title` set, `detail` is only a filler value, so `title` has to be tested first, as textKey
// does.
struct SortField {
    KeyKind kind;
    LibraryDetail detail; // meaningful for every key but "title"
    bool title = false;
};

// A key that names no column falls back to the title sort; "title" itself takes this same path.
SortField sortFieldOf(const QString& sortKey)
{
    const std::optional<LibraryDetail> detail = libraryDetailFromName(sortKey);
    if (!detail)
        return {KeyKind::lowerText, LibraryDetail::artist, true};
    using D = LibraryDetail;
    switch (*detail) {
    case D::year:
    case D::playCount:
    case D::rating:
    case D::bitrate:
    case D::duration:
    case D::fileSize:
        return {KeyKind::whole, *detail};
    case D::bpm:
        return {KeyKind::real, *detail};
    // These times are compared as text, without parsing. That gives the order in time as long as
    // the ISO texts share one format and one time zone.
    case D::lastPlayedAt:
    case D::addedAt:
        return {KeyKind::storedText, *detail};
    case D::sourceFolder:
    case D::fileName:
    case D::composer:
    case D::publisher:
    case D::producer:
    case D::artist:
    case D::album:
    case D::genre:
    case D::fileType:
        return {KeyKind::lowerText, *detail};
    }
    // Reached only by a detail that no case above lists; it then sorts by title.
    return {KeyKind::lowerText, *detail, true};
}

// A missing bitrate or duration counts as 0 and ties with a real 0. A detail of another key kind
// gives 0 for each track, which would leave the rows in source order.
qint64 wholeKey(const DesktopLibraryTrack& t, LibraryDetail detail)
{
    using D = LibraryDetail;
    switch (detail) {
    case D::year:
        return yearNumber(t.year());
    case D::playCount:
        return t.playCount();
    case D::rating:
        return t.rating();
    case D::bitrate:
        return t.bitrateKbps().value_or(0);
    case D::duration:
        return t.durationMs().value_or(0);
    case D::fileSize:
        return t.sizeBytes();
    default:
        return 0;
    }
}

QString textKey(const DesktopLibraryTrack& t, const SortField& field, const LastPlayedMap& lastPlayed)
{
    if (field.title)
        return lowerCased(t.title());
    using D = LibraryDetail;
    switch (field.detail) {
    case D::lastPlayedAt:
        return lastPlayed.value(t.normalizedPath());
    case D::addedAt:
        return t.addedAtIso();
    case D::sourceFolder:
        return lowerCased(t.sourceFolder());
    case D::fileName:
        return lowerCased(t.fileName());
    case D::composer:
        return lowerCased(t.composer());
    case D::publisher:
        return lowerCased(t.publisher());
    case D::producer:
        return lowerCased(t.producer());
    case D::artist:
        return lowerCased(t.artist());
    case D::album:
        return lowerCased(t.album());
    case D::genre:
        return lowerCased(t.genre());
    case D::fileType:
        return lowerCased(fileTypeOf(t.fileName()));
    default:
        return lowerCased(t.title());
    }
}

// Needs only operator<. Two values of which neither is less give 0; 3 against 5 gives -1.
template<typename T>
int threeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Sorts indexes instead of keys, so the result at a row is the source index shown there.
// Descending swaps the comparison rather than reversing the ascending result: keys 5, 2, 5 give 1,
// 0, 2 ascending and 0, 2, 1 descending, while a reversal would give 2, 0, 1 and flip the two
// equal rows.
template<typename Key>
std::vector<qsizetype> stableOrder(std::vector<Key> keys, bool ascending)
{
    std::vector<qsizetype> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    if (ascending)
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[b] < keys[a]; });
    return order;
}

// Closes each field in the index text. A query that contains this unit takes the slower,
// field-by-field path in TrackSearchIndex::matches.
constexpr QChar kFieldSeparator = QChar(u'\0');

} // namespace

double defaultLibraryDetailWidth(LibraryDetail detail) { return detail == LibraryDetail::rating ? 145 : 165; }

double libraryDetailWidth(const ColumnWidths& widths, LibraryDetail detail)
{
    const double* stored = widths.find(QString(libraryDetailName(detail)));
    return stored ? *stored : defaultLibraryDetailWidth(detail);
}

QString ratingText(qint64 rating)
{
    if (rating < 1)
        return kNone;
    // Capped before the narrowing to int, so a huge rating cannot wrap and the count of empty
    // stars cannot go below zero. A rating of 3 gives three filled and two empty stars, 9 gives
    // five filled.
    const int filled = int(std::min<qint64>(rating, 5));
    return QString(filled, QChar(u'★')) + QString(5 - filled, QChar(u'☆'));
}

QString formatLibraryDate(const QDateTime& local) { return local.toString(QStringLiteral("dd.MM.yyyy HH:mm")); }

QString libraryDateText(const QString& iso, const QDateTime& nowLocal)
{
    const std::optional<QDateTime> parsed = json::parseIsoDateTime(iso);
    return formatLibraryDate(parsed ? parsed->toLocalTime() : nowLocal);
}

QString fileTypeOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "a.tar.gz" gives "gz", and a name that ends in a dot gives an empty text.
    return dot < 0 ? fileName : fileName.mid(dot + 1);
}

// Artist, album, genre, source folder and file name are returned as stored, so an empty one leaves
// a blank cell; year, composer, publisher and producer show the dash instead.
QString detailValue(const DesktopLibraryTrack& t, LibraryDetail detail, const LastPlayedMap& lastPlayedAtIso,
                    const QDateTime& nowLocal)
{
    using D = LibraryDetail;
    switch (detail) {
    case D::artist:
        return t.artist();
    case D::album:
        return t.album();
    case D::genre:
        return t.genre();
    case D::year:
        return orNone(t.year());
    case D::addedAt:
        return t.addedAtIso().isEmpty() ? kNone : libraryDateText(t.addedAtIso(), nowLocal);
    case D::lastPlayedAt: {
        // A path without an entry shows the dash, whereas an entry whose text does not parse shows
        // `nowLocal`.
        const QString* played = lastPlayedAtIso.find(t.normalizedPath());
        return played ? libraryDateText(*played, nowLocal) : kNone;
    }
    case D::playCount:
        return QString::number(t.playCount());
    case D::rating:
        return ratingText(t.rating());
    case D::bpm: {
        const std::optional<double> bpm = t.bpm();
        // Only the cell is rounded; the sort compares the stored value. 127.6 and 128.2 both show
        // 128 but still sort in that order.
        return bpm && *bpm > 0 ? QString::number(qint64(std::llround(*bpm))) : kNone;
    }
    case D::bitrate:
        // A stored 0 shows as "0 kbit/s" and only a missing value as the dash, although the two
        // tie in the sort.
        return t.bitrateKbps() ? QString::number(*t.bitrateKbps()) + QStringLiteral(" kbit/s") : kNone;
    case D::duration:
        return t.durationMs() ? formatDuration(std::chrono::milliseconds(*t.durationMs())) : kNone;
    case D::sourceFolder:
        return t.sourceFolder();
    case D::fileName:
        return t.fileName();
    case D::composer:
        return orNone(t.composer());
    case D::publisher:
        return orNone(t.publisher());
    case D::producer:
        return orNone(t.producer());
    case D::fileType:
        return fileTypeOf(t.fileName()).toUpper();
    case D::fileSize:
        return formatBytes(t.sizeBytes());
    }
    return {};
}

// Derives both keys anew on each call, which suits single comparisons; sortedTrackOrder computes
// them once per track for whole lists. A change to how one kind is compared has to be made in
// both.
int compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b, const TrackSort& sort,
                         const LastPlayedMap& lastPlayedAtIso)
{
    const SortField field = sortFieldOf(sort.key);
    int result = 0;
    switch (field.kind) {
    case KeyKind::whole:
        result = threeWay(wholeKey(a, field.detail), wholeKey(b, field.detail));
        break;
    case KeyKind::real:
        result = threeWay(a.bpm().value_or(0), b.bpm().value_or(0));
        break;
    case KeyKind::lowerText:
    case KeyKind::storedText:
        result = threeWay(textKey(a, field, lastPlayedAtIso), textKey(b, field, lastPlayedAtIso));
        break;
    }
    // The result is -1, 0 or 1 here, so negating it cannot overflow, and a tie stays a tie in both
    // directions.
    return sort.ascending ? result : -result;
}

namespace {
// Stands in where a title sort needs a map argument it does not read. Being static, it outlives
// the returned reference.
const LastPlayedMap& noLastPlayed()
{
    static const LastPlayedMap none;
    return none;
}
} // namespace

// False for equal titles, which makes it a strict ordering that the standard sort and search
// algorithms accept.
bool compareByTitle(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b)
{
    return compareLibraryTracks(a, b, TrackSort{}, noLastPlayed()) < 0;
}

QList<DesktopLibraryTrack> sortedByTitle(QList<DesktopLibraryTrack> tracks)
{
    const std::vector<qsizetype> order = sortedTrackOrder(tracks, TrackSort{}, noLastPlayed());
    QList<DesktopLibraryTrack> sorted;
    sorted.reserve(tracks.size());
    // Each index occurs once in the order, so no track is moved from twice. The non-const access
    // detaches a list that the caller still shares, so the moves do not empty the caller's tracks.
    for (const qsizetype index : order)
        sorted.append(std::move(tracks[index]));
    return sorted;
}

// The literal has to stay equal to the name that libraryDetailFromName maps to lastPlayedAt, or a
// change of the times would no longer be seen as affecting the order.
bool sortReadsLastPlayed(const QString& sortKey) { return sortKey == u"lastPlayedAt"; }

std::vector<qsizetype> sortedTrackOrder(const QList<DesktopLibraryTrack>& tracks, const TrackSort& sort,
                                        const LastPlayedMap& lastPlayedAtIso)
{
    const SortField field = sortFieldOf(sort.key);
    switch (field.kind) {
    case KeyKind::whole: {
        std::vector<qint64> keys;
        keys.reserve(size_t(tracks.size()));
        for (const DesktopLibraryTrack& t : tracks)
            keys.push_back(wholeKey(t, field.detail));
        return stableOrder(std::move(keys), sort.ascending);
    }
    case KeyKind::real: {
        std::vector<double> keys;
        keys.reserve(size_t(tracks.size()));
        for (const DesktopLibraryTrack& t : tracks)
            keys.push_back(t.bpm().value_or(0));
        return stableOrder(std::move(keys), sort.ascending);
    }
    case KeyKind::lowerText:
    case KeyKind::storedText: {
        std::vector<QString> keys;
        keys.reserve(size_t(tracks.size()));
        for (const DesktopLibraryTrack& t : tracks)
            keys.push_back(textKey(t, field, lastPlayedAtIso));
        return stableOrder(std::move(keys), sort.ascending);
    }
    }
    return {};
}

std::optional<std::vector<qsizetype>> changedTrackPositions(const QList<DesktopLibraryTrack>& before,
                                                           const QList<DesktopLibraryTrack>& after, qsizetype limit)
{
    if (before.size() != after.size())
        return std::nullopt;
    std::vector<qsizetype> changed;
    // Two lists of equal size on the same storage are implicitly shared copies, so no track needs
    // comparing.
    if (before.constData() == after.constData())
        return changed;
    for (qsizetype i = 0, n = before.size(); i < n; ++i) {
        if (before[i] == after[i])
            continue;
        // Tested before the position is added: with a limit of 2, two differences are returned and
        // the third gives none.
        if (qsizetype(changed.size()) == limit)
            return std::nullopt;
        changed.push_back(i);
    }
    return changed;
}

namespace {
// The searched fields of a track; unused places stay null.
std::array<const QString*, 5> searchedFields(const DesktopLibraryTrack& t, TrackSearchIndex::Fields fields)
{
    if (fields == TrackSearchIndex::Fields::TitleAndArtist)
        return {&t.title(), &t.artist(), nullptr, nullptr, nullptr};
    // The pointers lead into the track, which must outlive them. Their order fixes the layout of
    // an index entry, so applyEdits can compare a rebuilt entry with the stored one.
    return {&t.title(), &t.artist(), &t.album(), &t.genre(), &t.fileName()};
}
// Walks over a large library go a batch of tracks at a time, asking for the next batch's
// memory first: the tracks and their texts lie scattered, and waiting for each in turn costs
// more than the lower-casing.
constexpr qsizetype kTrackBatch = 16;

// Asks for the searched fields of the batch of tracks from `from` on.
void prefetchFields(const QList<DesktopLibraryTrack>& tracks, qsizetype from, TrackSearchIndex::Fields fields)
{
    // A start past the end of the list makes `end` smaller than `k` and the loop empty, so callers
    // may ask for batches beyond the last.
    for (qsizetype k = from, end = std::min(tracks.size(), from + kTrackBatch); k < end; ++k) {
        // The fields lie side by side, across two or three cache lines.
        prefetch(&tracks[k].title());
        prefetch(&tracks[k].artist());
        if (fields == TrackSearchIndex::Fields::All) {
            prefetch(&tracks[k].fileName());
            prefetch(&tracks[k].genre());
        }
    }
}

// Asks for the texts of those fields.
void prefetchTexts(const QList<DesktopLibraryTrack>& tracks, qsizetype from, TrackSearchIndex::Fields fields)
{
    // Finding a text's address reads the field itself, so the fields of a batch should be
    // requested well before its texts.
    for (qsizetype k = from, end = std::min(tracks.size(), from + kTrackBatch); k < end; ++k) {
        for (const QString* field : searchedFields(tracks[k], fields)) {
            if (field)
                prefetchText(*field);
        }
    }
}

// Whether the text holds the query; for the short texts of one field a plain loop costs less
// than the general search's set-up.
bool containsUnits(QStringView text, const QString& query)
{
    const qsizetype m = query.size();
    const qsizetype last = text.size() - m;
    // An empty query is in any text and one longer than the text in none. Past this point
    // `wanted[0]` exists; a text of 5 and a query of 3 leave the starts 0 to 2.
    if (m == 0 || last < 0)
        return m == 0;
    const char16_t* units = text.utf16();
    const char16_t* wanted = reinterpret_cast<const char16_t*>(query.constData());
    for (qsizetype i = 0; i <= last; ++i) {
        if (units[i] == wanted[0] && std::equal(wanted + 1, wanted + m, units + i + 1))
            return true;
    }
    return false;
}

} // namespace

// Works in two passes: the first adds up the field sizes so the text is allocated once, the second
// writes into it. With TitleAndArtist, the title "Ab" and artist "C" become "ab", separator, "c",
// separator, and the track's end is 5.
TrackSearchIndex::TrackSearchIndex(const QList<DesktopLibraryTrack>& tracks, Fields fields)
    : tracks_(tracks), fields_(fields)
{
    const qsizetype n = tracks.size();
    prefetchFields(tracks, 0, fields_);
    qsizetype total = 0;
    for (qsizetype from = 0; from < n; from += kTrackBatch) {
        prefetchFields(tracks, from + kTrackBatch, fields_);
        for (qsizetype k = from, end = std::min(n, from + kTrackBatch); k < end; ++k) {
            for (const QString* field : searchedFields(tracks[k], fields_)) {
                if (field)
                    total += field->size() + 1;
            }
        }
    }
    // Written through a pointer: a million small appends would cost more than the lower-casing.
    // Its pages are mapped at once: one by one, they would cost more than the writing.
    text_.resize(total);
    prefaultPages(text_.data(), size_t(total) * sizeof(QChar));
    char16_t* out = reinterpret_cast<char16_t*>(text_.data());
    qsizetype at = 0;
    ends_.reserve(size_t(n));
    prefaultPages(ends_.data(), size_t(n) * sizeof(qsizetype));
    prefetchFields(tracks, 0, fields_);
    prefetchTexts(tracks, 0, fields_);
    for (qsizetype from = 0; from < n; from += kTrackBatch) {
        // Fields are requested two batches ahead and texts one: while tracks 0 to 15 are written,
        // the fields of 32 to 47 and the texts of 16 to 31 are on their way.
        prefetchFields(tracks, from + 2 * kTrackBatch, fields_);
        prefetchTexts(tracks, from + kTrackBatch, fields_);
        for (qsizetype k = from, end = std::min(n, from + kTrackBatch); k < end; ++k) {
            for (const QString* field : searchedFields(tracks[k], fields_)) {
                if (!field)
                    continue;
                qsizetype written = writeLowerCased(out + at, *field);
                // Lower-casing can change a text's length; U+0130, for one, becomes two units. The
                // buffer is then resized by the difference, so the remaining fields still fit, and
                // `out` is fetched again because the resize may move the storage. `at` is an
                // offset and stays valid.
                if (written < 0) {
                    const QString lowered = field->toLower();
                    text_.resize(text_.size() + lowered.size() - field->size());
                    out = reinterpret_cast<char16_t*>(text_.data());
                    std::copy_n(reinterpret_cast<const char16_t*>(lowered.constData()), lowered.size(), out + at);
                    written = lowered.size();
                }
                at += written;
                out[at++] = kFieldSeparator.unicode();
            }
            // The end lies after the last field's separator and is also where the next track
            // starts.
            ends_.push_back(at);
        }
    }
    // Keeps only what was written, so the text's size equals the last end offset. The counting
    // comes after it because it samples the finished text.
    text_.truncate(at);
    countAsciiUnits();
}

void TrackSearchIndex::scan(const QList<DesktopLibraryTrack>& tracks, Fields fields, const QString& query,
                            std::vector<qsizetype>& found)
{
    // The tracks are read in chunks, by two threads where they are many: the reading mostly
    // waits for memory. A chunk marks its own tracks; the matches are gathered in order.
    constexpr qsizetype kChunk = 4096;
    const qsizetype n = tracks.size();
    // One byte per track rather than a vector of bool, whose packed bits would let two threads
    // write to the same byte.
    std::vector<quint8> hits(size_t(n), 0);
    const auto scanChunk = [&](size_t chunk) {
        // Field by field: a query can match within one field only, as in the index.
        LowerCaseBuffer buffer;
        // The buffers belong to one call of the chunk function, so threads do not share them.
        QString longer;
        const qsizetype begin = qsizetype(chunk) * kChunk;
        const qsizetype end = std::min(n, begin + kChunk);
        prefetchFields(tracks, begin, fields);
        prefetchTexts(tracks, begin, fields);
        for (qsizetype from = begin; from < end; from += kTrackBatch) {
            // Bounded by the chunk's end, so a chunk does not ask for tracks that belong to the
            // next one.
            if (from + 2 * kTrackBatch < end)
                prefetchFields(tracks, from + 2 * kTrackBatch, fields);
            if (from + kTrackBatch < end)
                prefetchTexts(tracks, from + kTrackBatch, fields);
            for (qsizetype k = from, last = std::min(end, from + kTrackBatch); k < last; ++k) {
                for (const QString* field : searchedFields(tracks[k], fields)) {
                    if (field && containsUnits(lowerCasedInto(*field, buffer, longer), query)) {
                        hits[size_t(k)] = 1;
                        break;
                    }
                }
            }
        }
    };
    // The chunk count is rounded up: 5000 tracks make 2 chunks. The helper argument is 0 below
    // 16384 tracks and 1 from there on.
    runSharedChunks(size_t((n + kChunk - 1) / kChunk), n < 4 * kChunk ? 0 : 1, scanChunk);
    found.clear();
    // A single pass over the marks yields ascending indexes, whatever order the chunks ran in.
    for (qsizetype i = 0; i < n; ++i) {
        if (hits[size_t(i)])
            found.push_back(i);
    }
}

// Counts every seventh unit. The counts only choose where a search is anchored, so a poor estimate
// costs time but cannot change the matches.
void TrackSearchIndex::countAsciiUnits()
{
    asciiCounts_.fill(0);
    const char16_t* units = reinterpret_cast<const char16_t*>(text_.constData());
    for (qsizetype i = 0, n = text_.size(); i < n; i += 7) {
        if (units[i] < 128)
            ++asciiCounts_[units[i]];
    }
}

bool TrackSearchIndex::applyEdits(const QList<DesktopLibraryTrack>& tracks, const std::vector<qsizetype>& changed)
{
    bool textChanged = false;
    QString entry;
    for (const qsizetype i : changed) {
        entry.clear();
        for (const QString* field : searchedFields(tracks[i], fields_)) {
            if (field) {
                entry += lowerCased(*field);
                entry += kFieldSeparator;
            }
        }
        // Read afresh for each position, since an earlier edit in this loop may have shifted the
        // offsets.
        const qsizetype start = i == 0 ? 0 : ends_[size_t(i - 1)];
        const qsizetype length = ends_[size_t(i)] - start;
        // An edit outside the searched fields, such as a new play count, leaves the entry as it
        // was and does not count as a text change.
        if (QStringView(text_).mid(start, length) == entry)
            continue;
        // Spliced in place: a fresh text for a large library costs more in new pages than in copying.
        text_.replace(start, length, entry);
        // May be negative. Track i's own end moves along with all later ones: with ends 5, 9, 14,
        // a second entry growing from 4 to 6 units gives 5, 11, 16.
        const qsizetype delta = entry.size() - length;
        for (size_t j = size_t(i); j < ends_.size(); ++j)
            ends_[j] += delta;
        textChanged = true;
    }
    if (textChanged)
        countAsciiUnits();
    // Replaced even when no searched text changed, because tracks() and the field-by-field search
    // in matches read this list.
    tracks_ = tracks;
    return textChanged;
}

std::vector<qsizetype> TrackSearchIndex::matches(const QString& query) const
{
    std::vector<qsizetype> found;
    matches(query, found);
    return found;
}

void TrackSearchIndex::matches(const QString& query, std::vector<qsizetype>& found) const
{
    found.clear();
    if (query.contains(kFieldSeparator)) {
        // Only a query with the separator in it could match across two fields; such a query
        // is searched field by field.
        for (qsizetype i = 0; i < tracks_.size(); ++i) {
            const DesktopLibraryTrack& t = tracks_[i];
            for (const QString* field : searchedFields(t, fields_)) {
                if (field && lowerCased(*field).contains(query)) {
                    found.push_back(i);
                    break;
                }
            }
        }
        return;
    }
    // Find the query's rarest unit with the vectorised character search, then compare the
    // whole query around it.
    qsizetype anchor = 0;
    // A unit outside ASCII counts as 0 and so wins over any counted unit; among equals the first
    // is kept. For "ex" with 900 samples of e and 12 of x, the anchor is 1.
    quint32 fewest = std::numeric_limits<quint32>::max();
    for (qsizetype j = 0; j < query.size(); ++j) {
        const char16_t c = query[j].unicode();
        const quint32 count = c < 128 ? asciiCounts_[c] : 0;
        if (count < fewest) {
            fewest = count;
            anchor = j;
        }
    }
    const QStringView text(text_);
    const char16_t* units = reinterpret_cast<const char16_t*>(text_.constData());
    const char16_t* wanted = reinterpret_cast<const char16_t*>(query.constData());
    const qsizetype length = query.size();
    const QChar anchorUnit = query[anchor];
    // The anchor unit of a match cannot lie before this index, so `start` below cannot become
    // negative.
    qsizetype from = anchor;
    for (;;) {
        const qsizetype hit = text.indexOf(anchorUnit, from);
        if (hit < 0)
            break;
        const qsizetype start = hit - anchor;
        // Later hits lie further right and would overrun the text as well, so the search ends.
        if (start + length > text.size())
            break;
        if (!std::equal(wanted, wanted + length, units + start)) {
            from = hit + 1;
            continue;
        }
        // An end offset is exclusive, so the track is the first whose end is greater than `start`:
        // with ends 5 and 11, a match at 5 belongs to the second track. A lower_bound would pick
        // the first.
        const auto end = std::upper_bound(ends_.begin(), ends_.end(), start);
        found.push_back(qsizetype(end - ends_.begin()));
        // The earliest match in the next track starts at `*end`, which puts its anchor unit here.
        // The indexes found are therefore ascending and free of duplicates.
        from = *end + anchor; // the rest of this track cannot add it twice
    }
}

DisplayedTracks::DisplayedTracks(QList<DesktopLibraryTrack> tracks) : source_(std::move(tracks)) {}

// The indexes must be valid for `source`, as at() does not check them. The order is immutable and
// shared, so copies of the rows do not copy it.
DisplayedTracks::DisplayedTracks(QList<DesktopLibraryTrack> source, std::vector<qsizetype> order)
    : source_(std::move(source)), order_(std::make_shared<const std::vector<qsizetype>>(std::move(order)))
{
}

// Walks the rows one by one and compares exactly, so the argument must be normalised in the same
// way as the tracks' paths.
qsizetype DisplayedTracks::indexOfNormalizedPath(const QString& normalizedPath) const
{
    for (qsizetype row = 0, n = size(); row < n; ++row) {
        if (at(row).normalizedPath() == normalizedPath)
            return row;
    }
    return -1;
}

// Shares the order instead of sorting again. This suits edits that leave the sort keys alone,
// since the rows keep their places whatever the new tracks hold.
DisplayedTracks DisplayedTracks::withSource(QList<DesktopLibraryTrack> source) const
{
    DisplayedTracks rows(std::move(source));
    rows.order_ = order_;
    return rows;
}

QList<DesktopLibraryTrack> DisplayedTracks::toList() const
{
    // Without an order the list is returned as an implicitly shared copy, and no track is copied.
    if (!order_)
        return source_;
    QList<DesktopLibraryTrack> list;
    list.reserve(size());
    for (qsizetype row = 0, n = size(); row < n; ++row)
        list.append(at(row));
    return list;
}

ScrollThumb horizontalScrollThumb(double barWidth, double tableWidth, double maxOffset, double offset)
{
    ScrollThumb thumb;
    if (maxOffset <= 0) {
        thumb.width = barWidth;
        return thumb;
    }
    // The thumb takes the visible share of the bar, but at least 72 and at most the whole bar. A
    // bar of 600 over a table of 1200 gives 300; a table of 12000 would give 30 and is raised to
    // 72.
    thumb.width = std::min(barWidth, std::max(72.0, barWidth * barWidth / std::max(1.0, tableWidth)));
    // The offset's share of its range is applied to the room the thumb leaves free: offset 300 of
    // 600 with a thumb of 300 on a bar of 600 gives 150.
    thumb.left = std::clamp(offset, 0.0, maxOffset) / maxOffset * std::max(0.0, barWidth - thumb.width);
    return thumb;
}

double horizontalScrollOffsetAt(double x, double barWidth, double thumbWidth, double maxOffset)
{
    if (maxOffset <= 0)
        return 0;
    // Inverts the thumb position: x 300 on a bar of 600 with a thumb of 300 gives half the range.
    // The lower bound of 1 avoids a division by zero when the thumb fills the bar, and the clamp
    // holds a drag beyond the bar at either end.
    return std::clamp((x - thumbWidth / 2) / std::max(1.0, barWidth - thumbWidth), 0.0, 1.0) * maxOffset;
}

// Lower-cased because the index text is. A search text of blanks alone gives an empty query, which
// a caller has to catch before it asks TrackSearchIndex::matches.
QString librarySearchQuery(const QString& search) { return lowerCased(search.trimmed()); }

} // namespace app
