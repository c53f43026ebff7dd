/*
 * Turns the text columns of a MediaMonkey row into typed values, finds the library track the row
 * belongs to and merges the values into a copy of that track. MediaMonkeyLookups holds two
 * open-addressing hash tables of indexes into its own track list, filled in the constructor and
 * only read afterwards. A song is looked up by its full path first and by its bare file name if
 * that fails. The column order is shared knowledge: fromColumns and MediaMonkeyRows address
 * columns by position.
 */
#include "library/media_monkey/media_monkey_song.h"

#include "core/text_case.h"
#include "document/track_numbers.h"

#include <algorithm>
#include <cmath>

namespace app {

// A name's index here is its column number elsewhere, so inserting or moving one means changing
// those numbers and kMediaMonkeyColumnCount too.
const QStringList& mediaMonkeyColumns()
{
    static const QStringList columns{
        QStringLiteral("SongPath"),   QStringLiteral("SongTitle"),  QStringLiteral("Artist"),
        QStringLiteral("Album"),      QStringLiteral("AlbumArtist"), QStringLiteral("Genre"),
        QStringLiteral("Year"),       QStringLiteral("TrackNumber"), QStringLiteral("DiscNumber"),
        QStringLiteral("BPM"),        QStringLiteral("Rating"),     QStringLiteral("PlayCounter"),
        QStringLiteral("Author"),     QStringLiteral("Lyricist"),   QStringLiteral("Publisher"),
        QStringLiteral("Comment"),    QStringLiteral("Lyrics"),     QStringLiteral("GroupDesc"),
        QStringLiteral("Mood"),       QStringLiteral("ISRC"),       QStringLiteral("InitialKey"),
        QStringLiteral("Language"),   QStringLiteral("Copyright"),  QStringLiteral("Encoder"),
        QStringLiteral("Remixer"),    QStringLiteral("OrigArtist"), QStringLiteral("SubTitle")};
    return columns;
}

QString mediaMonkeyValue(const QString& text) { return text.trimmed(); }

// `run` counts adjacent digits and falls to 0 at anything else: "12.05.1998" has runs of 2, 2 and
// 4 and gives "1998". A longer run is cut at its fourth digit, so "20040501" gives "2004".
QString yearValue(const QString& text)
{
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        run = c >= u'0' && c <= u'9' ? run + 1 : 0;
        if (run == 4)
            return text.mid(i - 3, 4);
    }
    return {};
}

// "120,5" is read as 120.5. With both separators, "1,234.5" turns into "1.234.5", which does not
// parse and gives none.
std::optional<double> mediaMonkeyBpm(const QString& text)
{
    QString number = text.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? knownBpm(value) : std::nullopt;
}

// The whole text has to be an integer within 64 bits: "80.0" gives 0, not 80.
qint64 mediaMonkeyInteger(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

MediaMonkeySong MediaMonkeySong::fromRow(const std::function<QString(const QString& column)>& column)
{
    const QStringList& names = mediaMonkeyColumns();
    QString values[kMediaMonkeyColumnCount];
    for (qsizetype i = 0; i < names.size(); ++i)
        values[i] = column(names[i]);
    return fromColumns(values);
}

MediaMonkeySong MediaMonkeySong::fromColumns(const QString* values)
{
    // The positions of mediaMonkeyColumns().
    const auto value = [values](int column) { return mediaMonkeyValue(values[column]); };
    MediaMonkeySong song;
    song.path = value(0);
    song.title = value(1);
    song.artist = value(2);
    song.album = value(3);
    song.albumArtist = value(4);
    song.genre = value(5);
    song.year = yearValue(value(6));
    song.trackNumber = value(7);
    song.discNumber = value(8);
    song.bpm = mediaMonkeyBpm(value(9));
    song.rating = mediaMonkeyInteger(value(10));
    song.playCount = mediaMonkeyInteger(value(11));
    song.author = value(12);
    song.lyricist = value(13);
    song.publisher = value(14);
    song.comment = value(15);
    song.lyrics = value(16);
    song.groupDesc = value(17);
    song.mood = value(18);
    song.isrc = value(19);
    song.initialKey = value(20);
    song.language = value(21);
    song.copyright = value(22);
    song.encoder = value(23);
    song.remixer = value(24);
    song.origArtist = value(25);
    song.subTitle = value(26);
    return song;
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole path. A path ending in a slash
// gives an empty name.
QString MediaMonkeySong::fileName() const
{
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The comment and lyrics are not among these frames; the import passes them to the tag writer
// separately.
QList<std::pair<QString, QString>> MediaMonkeySong::id3TextValues() const
{
    const std::pair<const char*, const QString*> frames[] = {
        {"TPE2", &albumArtist}, {"TRCK", &trackNumber}, {"TPOS", &discNumber}, {"TCOM", &author},
        {"TEXT", &lyricist},    {"TPUB", &publisher},   {"TIT1", &groupDesc},  {"TMOO", &mood},
        {"TSRC", &isrc},        {"TKEY", &initialKey},  {"TLAN", &language},   {"TCOP", &copyright},
        {"TENC", &encoder},     {"TPE4", &remixer},     {"TOPE", &origArtist}, {"TIT3", &subTitle},
    };
    QList<std::pair<QString, QString>> values;
    for (const auto& [id, text] : frames) {
        if (!text->isEmpty())
            values.append({QString::fromLatin1(id), *text});
    }
    return values;
}

// Adding 0.5 before the floor does the rounding: 49 gives 2.95 and so 2 stars, 50 gives 3.0 and so
// 3. A rating of 0 is 0 stars, not none.
std::optional<qint64> MediaMonkeySong::stars() const
{
    if (rating < 0 || rating > 100)
        return std::nullopt;
    return std::clamp<qint64>(qint64(std::floor(double(rating) / 20.0 + 0.5)), 0, 5);
}

namespace {

// The fixed seed makes equal texts hash alike when building and searching. Different texts may
// share the 32 bits, so the find functions compare the text as well.
quint32 hashOf(QStringView text) { return quint32(qHash(text, size_t(0))); }

// The file name of a path whose backslashes are slashes, without a copy.
QString lastSegment(const QString& slashed)
{
    const qsizetype at = slashed.lastIndexOf(QLatin1Char('/')) + 1;
    // The result points into `slashed`, which has to outlive it.
    return QString::fromRawData(slashed.constData() + at, slashed.size() - at);
}

} // namespace

MediaMonkeyLookups::MediaMonkeyLookups(QList<DesktopLibraryTrack> tracks)
    : tracks_(std::move(tracks))
{
    // At most half full, so a probe ends soon.
    quint32 capacity = 16;
    // A power of two lets `hash & mask_` pick the slot: 100,000 tracks need 200,000 and get
    // 262,144.
    while (capacity < quint32(tracks_.size()) * 2)
        capacity *= 2;
    mask_ = capacity - 1;
    byPath_.assign(capacity, PathSlot{0, -1});
    byName_.assign(capacity, NameSlot{0, -1, 0});
    LowerCaseBuffer buffer;
    QString longer;
    for (qsizetype i = 0; i < tracks_.size(); ++i) {
        const QString& path = tracks_[i].normalizedPath();
        const quint32 pathHash = hashOf(path);
        // Gives the slot holding this path or the empty one where it belongs, so the same search
        // serves inserting. It needs mask_ and the tables set up above.
        const qsizetype at = findPath(path, pathHash);
        if (byPath_[at].index < 0)
            byPath_[at] = {pathHash, qint32(i)}; // the first of two with one path

        const QStringView name = lowerCasedInto(tracks_[i].fileName(), buffer, longer);
        const quint32 nameHash = hashOf(name);
        NameSlot& slot = byName_[findName(name, nameHash)];
        if (slot.first < 0)
            slot = {nameHash, qint32(i), 1};
        else
            ++slot.count;
    }
}

// Linear probing from the hash's home slot, wrapping at the end of the table. The loop has no
// other exit, so it relies on the table keeping empty slots. The stored hash is compared first,
// which spares most text comparisons.
qsizetype MediaMonkeyLookups::findPath(QStringView normalized, quint32 hash) const
{
    for (quint32 at = hash & mask_;; at = (at + 1) & mask_) {
        const PathSlot& slot = byPath_[at];
        if (slot.index < 0 || (slot.hash == hash && tracks_[slot.index].normalizedPath() == normalized))
            return at;
    }
}

// Slots hold no names, so the track's file name is lower-cased again here, but only when the
// hashes agree.
qsizetype MediaMonkeyLookups::findName(QStringView lowerName, quint32 hash) const
{
    LowerCaseBuffer buffer;
    QString longer;
    for (quint32 at = hash & mask_;; at = (at + 1) & mask_) {
        const NameSlot& slot = byName_[at];
        if (slot.first < 0)
            return at;
        if (slot.hash == hash && lowerCasedInto(tracks_[slot.first].fileName(), buffer, longer) == lowerName)
            return at;
    }
}

// An empty slot has index -1, so a path that is not in the table needs no case of its own.
qsizetype MediaMonkeyLookups::indexOfNormalizedPath(QStringView normalized) const
{
    return byPath_[findPath(normalized, hashOf(normalized))].index;
}

// A path hit wins even if other tracks have the same file name. Otherwise the name decides,
// whatever the folder: "D:\Old\a.mp3" matches "/music/a.mp3" if that is the one track named a.mp3.
MediaMonkeyLookups::Match MediaMonkeyLookups::match(const QString& songPath) const
{
    QString slashed = songPath;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    LowerCaseBuffer buffer;
    QString longer;
    if (const qsizetype found = indexOfNormalizedPath(lowerCasedInto(slashed, buffer, longer)); found >= 0)
        return {Outcome::Matched, found};
    const QStringView name = lowerCasedInto(lastSegment(slashed), buffer, longer);
    const NameSlot& slot = byName_[findName(name, hashOf(name))];
    if (slot.first < 0)
        return {Outcome::NotFound, -1};
    // Nothing tells the tracks of one name apart, so none of them is picked.
    if (slot.count > 1)
        return {Outcome::Ambiguous, -1};
    return {Outcome::Matched, slot.first};
}

DesktopLibraryTrack mergeMediaMonkeySong(const DesktopLibraryTrack& track, const MediaMonkeySong& song)
{
    // An equal value keeps the track's own string, so the library holds no second copy.
    const auto either = [](const QString& value, const QString& kept) {
        return value.isEmpty() || value == kept ? kept : value;
    };
    DesktopLibraryTrack::Changes changes;
    changes.title = either(song.title, track.title());
    changes.artist = either(song.artist, track.artist());
    changes.album = either(song.album, track.album());
    changes.genre = either(song.genre, track.genre());
    changes.composer = either(song.author, track.composer());
    changes.publisher = either(song.publisher, track.publisher());
    changes.year = either(song.year, track.year());
    if (const std::optional<double> bpm = knownBpm(song.bpm))
        changes.bpm = *bpm;
    // A rating outside 0–100 leaves changes.rating unset, unlike a rating of 0, which sets 0
    // stars.
    if (const std::optional<qint64> stars = song.stars())
        changes.rating = *stars;
    changes.playCount = clampedPlayCount(song.playCount);
    return track.copyWith(changes);
}

} // namespace app
