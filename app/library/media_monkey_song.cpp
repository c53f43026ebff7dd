/*
 * Turns one database row, all of it text, into a typed song, then finds the library track it
 * belongs to and merges its values into that track. A row enters through fromRow or fromColumns,
 * where the year, tempo and counters pass through parsers that yield an empty, absent or zero
 * value instead of failing. MediaMonkeyLookups answers with positions in the track list it was
 * built from, so they hold only while that list keeps its order. The merge and the ID3 values both
 * read empty text as "no value".
 */
#include "library/media_monkey_song.h"

#include "core/text_case.h"

#include <algorithm>
#include <cmath>

namespace app {

// The order is a contract: fromColumns reads by position, from 0 for SongPath to 26 for SubTitle,
// so a column added, removed or moved here must be changed there too, and kMediaMonkeyColumnCount
// must cover them all.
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

// Takes the first four ASCII digits in a row: in "12.05.1998" each dot resets the run, giving
// "1998", while "20240512" stops at "2024". A text without such a run gives an empty year, and the
// merge then keeps the track's own.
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

std::optional<double> mediaMonkeyBpm(const QString& text)
{
    QString number = text.trimmed();
    // A decimal comma becomes a point, so "128,5" reads as 128.5; "1,234.5" ends up with two
    // points and counts as no tempo.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Empty text, "3.5" and a number too large for 64 bits all give 0, so callers can't tell them from
// a stored zero.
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

// Both separators are accepted whatever the platform, since the path comes from the database.
// Without a separator lastIndexOf gives -1, and the whole text is the name.
QString MediaMonkeySong::fileName() const
{
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<std::pair<QString, QString>> MediaMonkeySong::id3TextValues() const
{
    // The table points at the members, so only the texts that are not empty get copied; the result
    // keeps the table's order.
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

// Rounds 0 to 100 to the nearest of five stars, halves upwards: 49 gives 2.95 and so 2, 50 gives
// 3. Negative ratings count as 0 stars, those above 100 as 5.
qint64 MediaMonkeySong::stars() const
{
    const qint64 clamped = std::clamp<qint64>(rating, 0, 100);
    return std::clamp<qint64>(qint64(std::floor(double(clamped) / 20.0 + 0.5)), 0, 5);
}

MediaMonkeyLookups::MediaMonkeyLookups(const QList<DesktopLibraryTrack>& tracks)
{
    byPath_.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        // Of two tracks with the same normalised path the later one wins here, while the file-name
        // list keeps both.
        byPath_.insert(tracks[i].normalizedPath(), i);
        byFileName_[lowerCased(tracks[i].fileName())].append(i);
    }
}

MediaMonkeyLookups::Match MediaMonkeyLookups::match(const MediaMonkeySong& song) const
{
    QString path = song.path;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An exact path decides at once, even when several tracks share the file name; the name is
    // only the fallback for files that lie elsewhere.
    if (const auto found = byPath_.constFind(normalize(path)); found != byPath_.constEnd())
        return {Outcome::Matched, *found};
    const auto named = byFileName_.constFind(lowerCased(song.fileName()));
    if (named == byFileName_.constEnd() || named->isEmpty())
        return {Outcome::NotFound, -1};
    // Several tracks with this name and no path to tell them apart: none is picked, so no track
    // gets another one's values.
    if (named->size() > 1)
        return {Outcome::Ambiguous, -1};
    return {Outcome::Matched, named->first()};
}

DesktopLibraryTrack mergeMediaMonkeySong(const DesktopLibraryTrack& track, const MediaMonkeySong& song)
{
    const auto either = [](const QString& value, const QString& kept) { return value.isEmpty() ? kept : value; };
    DesktopLibraryTrack::Changes changes;
    changes.title = either(song.title, track.title());
    changes.artist = either(song.artist, track.artist());
    changes.album = either(song.album, track.album());
    changes.genre = either(song.genre, track.genre());
    changes.composer = either(song.author, track.composer());
    changes.publisher = either(song.publisher, track.publisher());
    changes.year = either(song.year, track.year());
    // Without a readable tempo the change stays unset, whereas rating and play count are set every
    // time, a zero included.
    if (song.bpm)
        changes.bpm = *song.bpm;
    changes.rating = song.stars();
    changes.playCount = song.playCount;
    return track.copyWith(changes);
}

} // namespace app
