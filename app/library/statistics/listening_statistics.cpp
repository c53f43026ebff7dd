/*
 * Turns library tracks and listening events into the text chips and ranked lists of the listening
 * statistics. The events are walked first: those inside the period are gathered into plays per
 * path, day and hour. The tracks are walked next and take their counts from the per-path plays, or
 * from their all-time play counts when the period has no plays. These counts feed the artist,
 * genre and album rankings, while the summed figures become German chip texts. Nothing is kept
 * between calls.
 */
#include "library/statistics/listening_statistics.h"

#include "core/iso_time.h"
#include "ui/formatters.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace app {

namespace {

constexpr int kRankedLength = 8;
const QString kUnknown = QStringLiteral("Unbekannt");

// Totals per key, keys in order of first appearance; sorted stably, highest first.
QList<RankedEntry> ranked(QList<RankedEntry> entries, qsizetype limit)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RankedEntry& a, const RankedEntry& b) { return a.count > b.count; });
    // A negative limit keeps the whole list, which the title ranking uses.
    if (limit >= 0 && entries.size() > limit)
        entries.resize(limit);
    return entries;
}

// `counts` must run parallel to `tracks`, one value per track. `index` maps a label to its
// position in `entries`, so the list stays in order of first appearance, which a hash alone would
// lose and the stable sort needs for ties. A track with count 0 still adds its label, so entries
// of 0 can appear.
template<typename Key>
QList<RankedEntry> rankedByField(const QList<DesktopLibraryTrack>& tracks, const QList<qint64>& counts, Key key)
{
    QList<RankedEntry> entries;
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        // Trimming puts "Jazz " and "Jazz" under one label; blank labels are gathered under
        // kUnknown.
        QString label = key(tracks[i]).trimmed();
        if (label.isEmpty())
            label = kUnknown;
        auto it = index.constFind(label);
        if (it == index.cend()) {
            it = index.insert(label, entries.size());
            entries.append(RankedEntry{label, 0});
        }
        entries[it.value()].count = saturatedAdd(entries[it.value()].count, counts[i]);
    }
    return ranked(std::move(entries), kRankedLength);
}

} // namespace

// Meant for counts and times that are not negative: an overflow in either direction gives the
// maximum.
qint64 saturatedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

qint64 saturatedProduct(qint64 a, qint64 b)
{
    qint64 product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<qint64>::max() : product;
}

// Padding gives month 3 and day 7 as 03 and 07. The key both groups plays by day and is the text
// shown for the busiest day.
QString statisticsDayKey(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QList<StatisticsChip> statisticsChips(const StatisticsFigures& f, StatisticsPeriod period)
{
    const auto duration = [](qint64 ms) { return formatDuration(std::chrono::milliseconds(ms)); };
    // Without a single play in the whole history, the plays and time chips show the library's own
    // totals. A limited period without plays shows zero there instead.
    const bool libraryFallback = f.plays == 0 && period == StatisticsPeriod::all;
    QList<StatisticsChip> chips;
    auto chip = [&](const char16_t* icon, const QString& text) {
        chips.append(StatisticsChip{QString::fromUtf16(icon), text});
    };
    // German counts: one of a kind is singular, thousands are grouped.
    const auto count = [](qint64 n, const char* one, const char* many) {
        return formatCount(n) + u' ' + QString::fromUtf8(n == 1 ? one : many);
    };
    chip(u"library_music", formatCount(f.tracks) + QStringLiteral(" Titel"));
    chip(u"play_circle", count(libraryFallback ? f.libraryPlays : f.plays, "Wiedergabe", "Wiedergaben"));
    chip(u"schedule", duration(libraryFallback ? f.libraryMs : f.heardMs));
    chip(u"favorite", count(f.favorites, "Favorit", "Favoriten"));
    chip(u"headphones", count(f.plays, "Hörvorgang", "Hörvorgänge") + QStringLiteral(" · ")
                            + count(f.activeDays, "aktiver Tag", "aktive Tage"));
    // The favourite hour and busiest day are worked out only when there are plays, so their chips
    // depend on the same condition.
    if (f.plays > 0) {
        chip(u"hearing", duration(f.heardMs) + QStringLiteral(" tatsächlich gehört"));
        chip(u"access_time", QStringLiteral("Lieblingszeit: %1:00 Uhr").arg(f.favoriteHour, 2, 10, QLatin1Char('0')));
        chip(u"today", QStringLiteral("Aktivster Tag: ") + f.busiestDay);
    }
    if (f.skips > 0)
        chip(u"skip_next", formatCount(f.skips) + QStringLiteral(" übersprungen"));
    return chips;
}

QString statisticsPeriodName(StatisticsPeriod period)
{
    switch (period) {
    case StatisticsPeriod::week:
        return QStringLiteral("week");
    case StatisticsPeriod::month:
        return QStringLiteral("month");
    case StatisticsPeriod::year:
        return QStringLiteral("year");
    case StatisticsPeriod::all:
        break;
    }
    return QStringLiteral("all");
}

// Fixed lengths, not calendar units: a month is 30 days (30 * 86,400 = 2,592,000) and a year 365.
// No value means no cut-off.
std::optional<qint64> statisticsPeriodSeconds(StatisticsPeriod period)
{
    switch (period) {
    case StatisticsPeriod::week:
        return 604'800;
    case StatisticsPeriod::month:
        return 2'592'000;
    case StatisticsPeriod::year:
        return 31'536'000;
    case StatisticsPeriod::all:
        break;
    }
    return std::nullopt;
}

ListeningStatistics listeningStatistics(const QList<DesktopLibraryTrack>& tracks,
                                        const QList<DesktopListeningEvent>& events, StatisticsPeriod period,
                                        const QDateTime& now, const QTimeZone& timeZone)
{
    std::optional<qint64> cutOffMs;
    if (const std::optional<qint64> seconds = statisticsPeriodSeconds(period))
        cutOffMs = now.toMSecsSinceEpoch() - *seconds * 1000;
    // An invalid zone would give no local time at all.
    const QTimeZone zone = timeZone.isValid() ? timeZone : QTimeZone::utc();

    // The plays and skips of the period, in the order of the events.
    qint64 plays = 0;
    qint64 skips = 0;
    qint64 heardMs = 0;
    QHash<QString, qint64> playsPerPath;
    QList<RankedEntry> days; // day key -> plays, in order of first appearance
    QHash<QString, qsizetype> dayIndex;
    std::array<qint64, 24> playsPerHour{};
    std::array<qsizetype, 24> hourFirstSeen{};
    hourFirstSeen.fill(std::numeric_limits<qsizetype>::max());
    for (const DesktopListeningEvent& event : events) {
        const std::optional<qint64> atMs = isoTimeMs(event.occurredAtIso);
        // An event without a readable time is left out even for the unlimited period; one exactly
        // at the cut-off still counts.
        if (!atMs || (cutOffMs && *atMs < *cutOffMs))
            continue;
        // Skips add no listening time, active day or hour.
        if (event.kind == DesktopListeningEventKind::skip) {
            ++skips;
            continue;
        }
        // Normalised like the tracks' own path, or the lookup per track below would miss. A play
        // whose path matches no track still counts in the totals.
        ++playsPerPath[normalize(event.path)];
        // Day and hour follow the zone: a play at 23:30 UTC falls on the next day at 00:30 in a
        // zone one hour ahead.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(*atMs, zone);
        const QString day = statisticsDayKey(local.date());
        auto it = dayIndex.constFind(day);
        if (it == dayIndex.cend()) {
            it = dayIndex.insert(day, days.size());
            days.append(RankedEntry{day, 0});
        }
        ++days[it.value()].count;
        const int hour = local.time().hour();
        ++playsPerHour[size_t(hour)];
        // `plays` is still the index of this play here, so it must be raised afterwards. If the
        // first play is at 20 and the second at 9, hour 20 holds 0 and hour 9 holds 1, and hour 20
        // wins a tie.
        hourFirstSeen[size_t(hour)] = std::min(hourFirstSeen[size_t(hour)], qsizetype(plays));
        heardMs = saturatedAdd(heardMs, event.listenedMs);
        ++plays;
    }

    qint64 libraryPlays = 0;
    qint64 libraryMs = 0;
    qint64 favorites = 0;
    QList<qint64> counts; // per track: its plays in the period, or all-time without any
    counts.reserve(tracks.size());
    QList<RankedEntry> titles;
    for (const DesktopLibraryTrack& track : tracks) {
        libraryPlays = saturatedAdd(libraryPlays, track.playCount());
        // A track of unknown length adds no time, however often it was played.
        libraryMs = saturatedAdd(libraryMs, saturatedProduct(track.durationMs().value_or(0), track.playCount()));
        if (track.rating() == 4 || track.rating() == 5)
            ++favorites;
        const qint64 periodPlays = plays > 0 ? playsPerPath.value(track.normalizedPath()) : 0;
        counts.append(plays > 0 ? periodPlays : track.playCount());
        const qint64 titleCount = periodPlays > 0 ? periodPlays : track.playCount();
        if (titleCount > 0)
            titles.append(RankedEntry{track.title(), titleCount});
    }

    StatisticsFigures figures;
    figures.tracks = tracks.size();
    figures.plays = plays;
    figures.skips = skips;
    figures.heardMs = heardMs;
    figures.libraryPlays = libraryPlays;
    figures.libraryMs = libraryMs;
    figures.favorites = favorites;
    figures.activeDays = days.size();
    if (plays > 0) {
        // Ties: the hour met first among the plays wins.
        for (int hour = 1; hour < 24; ++hour) {
            const size_t h = size_t(hour);
            const size_t best = size_t(figures.favoriteHour);
            if (playsPerHour[h] > playsPerHour[best]
                || (playsPerHour[h] == playsPerHour[best] && hourFirstSeen[h] < hourFirstSeen[best]))
                figures.favoriteHour = hour;
        }
        // `days` can't be empty here, since every counted play has added to a day. Among equal
        // days the one met first in the events wins.
        figures.busiestDay = ranked(days, 1).first().label;
    }
    ListeningStatistics result;
    result.chips = statisticsChips(figures, period);
    result.topArtists = rankedByField(tracks, counts, [](const DesktopLibraryTrack& t) { return t.artist(); });
    result.topGenres = rankedByField(tracks, counts, [](const DesktopLibraryTrack& t) { return t.genre(); });
    result.topAlbums = rankedByField(tracks, counts, [](const DesktopLibraryTrack& t) { return t.album(); });
    // Titles are appended per track and not merged, so two tracks of the same name stay separate
    // entries.
    result.mostPlayedTitles = ranked(std::move(titles), -1);
    return result;
}

} // namespace app
