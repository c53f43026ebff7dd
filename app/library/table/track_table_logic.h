#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/desktop_library_track.h"
#include "document/library_view_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// The values of the track table that depend only on a track, a column and the sort:
// cell texts, comparisons, the sorted order and the search filter.

using LastPlayedMap = OrderedMap<QString, QString>; // normalised path -> ISO time

// 145 for the rating column, 165 for every other one.
APP_EXPORT double defaultLibraryDetailWidth(LibraryDetail detail);
// The stored width, else the default.
APP_EXPORT double libraryDetailWidth(const ColumnWidths& widths, LibraryDetail detail);

// "—" below 1, else that many "★" followed by the rest of five as "☆".
APP_EXPORT QString ratingText(qint64 rating);
// "dd.MM.yyyy HH:mm" of the given local time.
APP_EXPORT QString formatLibraryDate(const QDateTime& local);
// An ISO time as a cell date in local time; a text that does not parse shows `nowLocal`.
APP_EXPORT QString libraryDateText(const QString& iso, const QDateTime& nowLocal);
// The part of the file name after its last "." (the whole name when it has none).
APP_EXPORT QString fileTypeOf(const QString& fileName);

APP_EXPORT QString detailValue(const DesktopLibraryTrack& track, LibraryDetail detail,
                               const LastPlayedMap& lastPlayedAtIso, const QDateTime& nowLocal);

// How the table orders its rows: the key ("title" or a column name) and the direction.
struct TrackSort {
    QString key = QStringLiteral("title");
    bool ascending = true;
};

// Negative, zero or positive; the direction applied.
APP_EXPORT int compareLibraryTracks(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b, const TrackSort& sort,
                                    const LastPlayedMap& lastPlayedAtIso);

// The library's order: lower-cased titles compared by their UTF-16 code units, the rule of
// the table's ascending title sort.
APP_EXPORT bool compareByTitle(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b);
// The tracks in compareByTitle's order, equal titles in their given order; each title is
// lower-cased once.
APP_EXPORT QList<DesktopLibraryTrack> sortedByTitle(QList<DesktopLibraryTrack> tracks);

// Whether the order depends on the last-played times (so a change of them re-sorts).
APP_EXPORT bool sortReadsLastPlayed(const QString& sortKey);

// The indexes of the tracks in displayed order. The keys are computed once per track and the
// sort is stable, so rows with equal values keep their source order in both directions.
APP_EXPORT std::vector<qsizetype> sortedTrackOrder(const QList<DesktopLibraryTrack>& tracks, const TrackSort& sort,
                                                   const LastPlayedMap& lastPlayedAtIso);

// The positions, in order, at which two lists hold different tracks; none when their sizes
// differ or more than `limit` positions differ (then building anew is the cheaper way).
APP_EXPORT std::optional<std::vector<qsizetype>> changedTrackPositions(const QList<DesktopLibraryTrack>& before,
                                                                       const QList<DesktopLibraryTrack>& after,
                                                                       qsizetype limit);

// The lower-cased searchable fields of a list of tracks (title, artist, album, genre, file
// name), built once per list so that each query only scans.
class APP_EXPORT TrackSearchIndex {
public:
    // Which fields a query is looked for in.
    enum class Fields { All, TitleAndArtist };

    TrackSearchIndex() = default;
    explicit TrackSearchIndex(const QList<DesktopLibraryTrack>& tracks, Fields fields = Fields::All);

    // The indexes, in source order, of the tracks one of whose fields contains the query
    // (already trimmed and lower-cased; it must not be empty).
    std::vector<qsizetype> matches(const QString& query) const;
    // The same into `found`, cleared first: its memory is reused.
    void matches(const QString& query, std::vector<qsizetype>& found) const;
    // The same as TrackSearchIndex(tracks, fields).matches(query), read from the tracks
    // themselves into `found` (cleared first; its memory is reused): for the first queries
    // while an index is still being built, which takes longer than one scan.
    static void scan(const QList<DesktopLibraryTrack>& tracks, Fields fields, const QString& query,
                     std::vector<qsizetype>& found);

    // Takes over `tracks`, a list of the indexed size in which only the tracks at the
    // `changed` positions differ, patching their entries; the index then equals one built
    // for `tracks`. True when a searched text changed, so a query's matches may differ.
    bool applyEdits(const QList<DesktopLibraryTrack>& tracks, const std::vector<qsizetype>& changed);
    const QList<DesktopLibraryTrack>& tracks() const { return tracks_; }

    bool operator==(const TrackSearchIndex& other) const = default;

private:
    void countAsciiUnits();

    // The five fields of every track in one text, each field closed by a separator, so a
    // query without that separator never matches across two fields; ends_[i] is where the
    // text of track i ends.
    QString text_;
    std::vector<qsizetype> ends_;
    // How often each ASCII unit occurs (sampled), to anchor a search at the query's rarest one.
    std::array<quint32, 128> asciiCounts_{};
    QList<DesktopLibraryTrack> tracks_;
    Fields fields_ = Fields::All;
};

// The rows of a table in displayed order: indexes into a source list, so that sorting a
// large list copies no track.
class APP_EXPORT DisplayedTracks {
public:
    DisplayedTracks() = default;
    // The tracks in the order given.
    explicit DisplayedTracks(QList<DesktopLibraryTrack> tracks);
    DisplayedTracks(QList<DesktopLibraryTrack> source, std::vector<qsizetype> order);

    qsizetype size() const { return qsizetype(order_ ? order_->size() : size_t(source_.size())); }
    bool isEmpty() const { return size() == 0; }
    const DesktopLibraryTrack& at(qsizetype row) const { return order_ ? source_[(*order_)[size_t(row)]] : source_[row]; }
    // The first row with this normalised path, or -1.
    qsizetype indexOfNormalizedPath(const QString& normalizedPath) const;
    QList<DesktopLibraryTrack> toList() const;
    const QList<DesktopLibraryTrack>& source() const { return source_; }
    // The same order over another source of the same size.
    DisplayedTracks withSource(QList<DesktopLibraryTrack> source) const;

private:
    QList<DesktopLibraryTrack> source_;
    std::shared_ptr<const std::vector<qsizetype>> order_; // none: the source order
};

// The thumb of the table's own horizontal scrollbar: W the bar's width, T the table's width,
// E the largest scroll offset and P the current one.
struct ScrollThumb {
    double width = 0;
    double left = 0;
};
APP_EXPORT ScrollThumb horizontalScrollThumb(double barWidth, double tableWidth, double maxOffset, double offset);
// The offset a press or drag at x on the bar jumps to: the thumb centred under the pointer.
APP_EXPORT double horizontalScrollOffsetAt(double x, double barWidth, double thumbWidth, double maxOffset);

// The search query of a search text: trimmed and lower-cased.
APP_EXPORT QString librarySearchQuery(const QString& search);

} // namespace app
