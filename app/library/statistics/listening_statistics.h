#pragma once

// The statistics room of the library: the listening statistics of the events and the card
// "Dein Hörprofil" that shows them.

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/desktop_listening_event.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace app {

// The period the listening statistics look at; held in memory only.
enum class StatisticsPeriod { week, month, year, all };

APP_EXPORT QString statisticsPeriodName(StatisticsPeriod period);
// The period's length in seconds; none for "all".
APP_EXPORT std::optional<qint64> statisticsPeriodSeconds(StatisticsPeriod period);

// One row of a ranked list.
struct APP_EXPORT RankedEntry {
    QString label;
    qint64 count = 0;
    bool operator==(const RankedEntry&) const = default;
};

// One chip of the card: its icon and its text.
struct APP_EXPORT StatisticsChip {
    QString icon;
    QString text;
    bool operator==(const StatisticsChip&) const = default;
};

// What the card "Dein Hörprofil" shows.
struct APP_EXPORT ListeningStatistics {
    QList<StatisticsChip> chips;
    QList<RankedEntry> topArtists;
    QList<RankedEntry> topGenres;
    QList<RankedEntry> topAlbums;
    QList<RankedEntry> mostPlayedTitles;
    bool operator==(const ListeningStatistics&) const = default;
};

// What the chips are made of.
struct APP_EXPORT StatisticsFigures {
    qsizetype tracks = 0;
    qint64 plays = 0;
    qint64 skips = 0;
    qint64 heardMs = 0;        // listenedMs of the plays
    qint64 libraryPlays = 0;   // playCount over the library
    qint64 libraryMs = 0;      // durationMs × playCount over the library
    qint64 favorites = 0;
    qsizetype activeDays = 0;
    int favoriteHour = 0;      // with plays only
    QString busiestDay;        // with plays only
};

// The chips in their order; the library's figures stand in for an "all" without plays.
APP_EXPORT QList<StatisticsChip> statisticsChips(const StatisticsFigures& figures, StatisticsPeriod period);
// "2024-03-07": the year as a plain number, month and day with two digits.
APP_EXPORT QString statisticsDayKey(const QDate& date);
// Sums and products that stop at the largest value instead of wrapping.
APP_EXPORT qint64 saturatedAdd(qint64 a, qint64 b);
APP_EXPORT qint64 saturatedProduct(qint64 a, qint64 b);

// The figures of the period ending at `now`, days and hours taken in `timeZone`.
APP_EXPORT ListeningStatistics listeningStatistics(const QList<DesktopLibraryTrack>& tracks,
                                                   const QList<DesktopListeningEvent>& events,
                                                   StatisticsPeriod period, const QDateTime& now,
                                                   const QTimeZone& timeZone);

} // namespace app
