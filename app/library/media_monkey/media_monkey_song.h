#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "library/prefaulted_array.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>

namespace app {

// The columns of MediaMonkey's Songs table that the import reads, in query order.
APP_EXPORT const QStringList& mediaMonkeyColumns();
inline constexpr int kMediaMonkeyColumnCount = 27;

// One row of MediaMonkey's Songs table.
struct APP_EXPORT MediaMonkeySong {
    QString path;
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString year; // four digits or empty
    std::optional<double> bpm;
    qint64 rating = 0; // 0–100 as MediaMonkey stores it
    qint64 playCount = 0;
    QString albumArtist;
    QString trackNumber;
    QString discNumber;
    QString author;
    QString lyricist;
    QString publisher;
    QString comment;
    QString lyrics;
    QString groupDesc;
    QString mood;
    QString isrc;
    QString initialKey;
    QString language;
    QString copyright;
    QString encoder;
    QString remixer;
    QString origArtist;
    QString subTitle;

    // `column` gives a column's value as text by name (empty for NULL).
    static MediaMonkeySong fromRow(const std::function<QString(const QString& column)>& column);
    // The same from the values of the columns of mediaMonkeyColumns(), in that order.
    static MediaMonkeySong fromColumns(const QString* values);

    // The last segment of the path, backslashes read as "/".
    QString fileName() const;
    // The non-empty values as ID3v2 text frames, in a fixed order.
    QList<std::pair<QString, QString>> id3TextValues() const;
    // Stars 0–5: the rating divided by 20, halves up; none for a rating outside 0–100
    // (MediaMonkey's −1 is "unknown"), which keeps the track's own.
    std::optional<qint64> stars() const;

    bool operator==(const MediaMonkeySong&) const = default;
};

// A column's text, trimmed; NULL is the empty text.
APP_EXPORT QString mediaMonkeyValue(const QString& text);
// The first run of four ASCII digits, or empty.
APP_EXPORT QString yearValue(const QString& text);
// A comma is read as a decimal point; none for empty or unparsable text and for a tempo
// knownBpm refuses.
APP_EXPORT std::optional<double> mediaMonkeyBpm(const QString& text);
// An integer, 0 for empty or unparsable text.
APP_EXPORT qint64 mediaMonkeyInteger(const QString& text);

// The library's tracks by normalised path (the first of two, as trackForPath) and by lower-case file
// name (all, in library order), built once per import. Two flat tables of track indexes:
// no string is copied, so 100,000 tracks cost a few megabytes mapped at once.
class APP_EXPORT MediaMonkeyLookups {
public:
    explicit MediaMonkeyLookups(QList<DesktopLibraryTrack> tracks);

    enum class Outcome { Matched, NotFound, Ambiguous };
    struct Match {
        Outcome outcome = Outcome::NotFound;
        qsizetype index = -1; // into tracks()
    };
    Match match(const MediaMonkeySong& song) const { return match(song.path); }
    // The same for a song's path as read.
    Match match(const QString& songPath) const;
    // The track the path lookup gives for a normalised path, or -1.
    qsizetype indexOfNormalizedPath(QStringView normalized) const;

    // The tracks the lookups were built from.
    const QList<DesktopLibraryTrack>& tracks() const { return tracks_; }

private:
    struct PathSlot {
        quint32 hash;
        qint32 index; // -1: empty
    };
    struct NameSlot {
        quint32 hash;
        qint32 first; // -1: empty
        qint32 count;
    };
    qsizetype findPath(QStringView normalized, quint32 hash) const;
    qsizetype findName(QStringView lowerName, quint32 hash) const;

    QList<DesktopLibraryTrack> tracks_;
    quint32 mask_ = 0;
    PrefaultedArray<PathSlot> byPath_;
    PrefaultedArray<NameSlot> byName_;
};

// The track as the song's values change it: texts, year and BPM only when the song has one
// (a BPM knownBpm refuses is none); rating and play count (clamped) always.
APP_EXPORT DesktopLibraryTrack mergeMediaMonkeySong(const DesktopLibraryTrack& track, const MediaMonkeySong& song);

} // namespace app

// Only QStrings and plain values: a growing list of 100,000 songs moves its block instead of
// copying every song into fresh memory.
Q_DECLARE_TYPEINFO(app::MediaMonkeySong, Q_RELOCATABLE_TYPE);
