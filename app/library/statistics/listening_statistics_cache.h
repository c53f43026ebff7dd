#pragma once

#include "app_export.h"

#include "library/statistics/listening_statistics.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace app {

// The statistics of the card between its builds. Every result equals listeningStatistics()
// of the same input; what it keeps is keyed on the revisions of the inputs:
// - per events revision (and time zone): the parsed times, local days and hours and
//   normalised paths of the events;
// - per library revision: the path-to-track table, each track's key in the ranked lists,
//   the library's sums and its tracks ranked by play count;
// - per build the cut-off is applied, and the last result comes back when the period, both
//   revisions and the set of events in the period are unchanged.
// A revision must change with every change of its list.
class APP_EXPORT ListeningStatisticsCache {
public:
    ListeningStatisticsCache();
    ~ListeningStatisticsCache();
    ListeningStatisticsCache(const ListeningStatisticsCache&) = delete;
    ListeningStatisticsCache& operator=(const ListeningStatisticsCache&) = delete;

    std::shared_ptr<const ListeningStatistics> statistics(const QList<DesktopLibraryTrack>& tracks,
                                                          quint64 tracksRevision,
                                                          const QList<DesktopListeningEvent>& events,
                                                          quint64 eventsRevision, StatisticsPeriod period,
                                                          const QDateTime& now, const QTimeZone& timeZone);

private:
    struct LibraryTables;
    struct EventTables;
    struct LastResult;

    void updateLibrary(const QList<DesktopLibraryTrack>& tracks, quint64 revision);
    bool updateLibraryInPlace(const QList<DesktopLibraryTrack>& tracks);
    void updateEvents(const QList<DesktopListeningEvent>& events, quint64 revision, const QTimeZone& timeZone);
    std::shared_ptr<const ListeningStatistics> build(StatisticsPeriod period, std::optional<qint64> cutOffMs);

    std::unique_ptr<LibraryTables> library_;
    std::unique_ptr<EventTables> events_;
    std::unique_ptr<LastResult> last_;
    // Plays per track during a build; all 0 between builds.
    std::vector<qint64> trackPlays_;
};

} // namespace app
