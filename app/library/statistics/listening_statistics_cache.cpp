/*
 * Turns the track list and the listening events into the chips and ranked lists of the card,
 * redoing only the work a changed input calls for. statistics() first brings the library tables
 * and the event tables up to date, then links each parsed event to a track, then either hands back
 * the last result or lets build() count the period. Generation numbers from one counter tell
 * whether a link or a result still fits its tables. build() relies on resolved links and on
 * per-track counters that are all zero, and it zeroes them again before it returns. Members and
 * counter change without a lock, so calls must not overlap.
 */
#include "library/statistics/listening_statistics_cache.h"

#include "core/iso_time.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace app {

namespace {

// Cuts the artist, genre and album lists; the title list is not cut.
constexpr qsizetype kRankedLength = 8;
constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kJulianDayOf1970 = 2'440'588;
// Larger than any play's position, so an hour or day without plays loses every tie on the first
// play.
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
const QString kUnknown = QStringLiteral("Unbekannt");

// Rounds down where C++ division rounds towards zero, so times before 1970 fall on the right day:
// -1 / 86'400'000 is 0 with remainder -1, the signs differ, and the result is day -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The zone's offset at an instant, kept for the span between the transitions around it:
// converting each event through QDateTime costs microseconds, ten thousand times a build.
class ZoneOffsets {
public:
    explicit ZoneOffsets(const QTimeZone& zone) : zone_(zone) {}

    // Answers from the span around the last instant looked up, from_ included and until_ excluded.
    // Events in time order need a new lookup only when they cross a transition.
    qint64 offsetMs(qint64 utcMs)
    {
        if (known_ && utcMs >= from_ && utcMs < until_)
            return offsetMs_;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc());
        offsetMs_ = qint64(zone_.offsetFromUtc(at)) * 1000;
        known_ = true;
        from_ = std::numeric_limits<qint64>::min();
        until_ = std::numeric_limits<qint64>::max();
        // A zone without transitions keeps the unlimited span. previousTransition() looks strictly
        // before its argument, so one millisecond is added to find a transition at the instant
        // itself.
        if (zone_.hasTransitions()) {
            // The last transition at or before the instant and the first after it; none is
            // no limit on that side.
            const QTimeZone::OffsetData previous = zone_.previousTransition(at.addMSecs(1));
            const QTimeZone::OffsetData next = zone_.nextTransition(at);
            // The min here and the max below keep the instant itself inside the span, whatever
            // transitions the zone data reports.
            if (previous.atUtc.isValid())
                from_ = std::min(utcMs, previous.atUtc.toMSecsSinceEpoch());
            if (next.atUtc.isValid())
                until_ = std::max(utcMs + 1, next.atUtc.toMSecsSinceEpoch());
        }
        return offsetMs_;
    }

private:
    QTimeZone zone_;
    bool known_ = false;
    qint64 offsetMs_ = 0;
    qint64 from_ = 0;
    qint64 until_ = 0;
};

// One ranked list's keys: each track's key, the keys in order of first appearance.
struct FieldKeys {
    // Indexed by library position; the value is an index into labels.
    std::vector<int> keyOfTrack;
    QStringList labels;
    // The list when the period has no play: ranked by play count, made when first needed.
    std::optional<QList<RankedEntry>> byPlayCount;
};

// The first `limit` entries of a stable sort by total, highest first: of equal totals the key
// met first wins.
QList<RankedEntry> topEntries(const std::vector<qint64>& totals, const QStringList& labels, qsizetype limit)
{
    // Holds at most limit + 1 keys, sorted by total, so the full key list is never sorted.
    // upper_bound places a key behind its equals, which keeps the earlier one ahead. With totals
    // 3, 5, 5 and limit 2 the list goes [0], [1, 0], then [1, 2, 0], and the pop leaves [1, 2].
    // The limit must be at least 1, because back() is read once the list is full.
    std::vector<int> best;
    best.reserve(size_t(limit) + 1);
    const auto higher = [&](int key, int other) { return totals[size_t(key)] > totals[size_t(other)]; };
    for (int key = 0; key < int(totals.size()); ++key) {
        if (qsizetype(best.size()) == limit && !higher(key, best.back()))
            continue;
        best.insert(std::upper_bound(best.begin(), best.end(), key, higher), key);
        if (qsizetype(best.size()) > limit)
            best.pop_back();
    }
    QList<RankedEntry> entries;
    entries.reserve(qsizetype(best.size()));
    for (int key : best)
        entries.append(RankedEntry{labels[key], totals[size_t(key)]});
    return entries;
}

// An event reduced to what build() counts: the instant in UTC for the cut-off, the day and hour in
// local time.
struct ParsedEvent {
    qint64 atMs = 0;
    qint64 listenedMs = 0;
    int day = 0; // index into the day keys
    int hour = 0;
    // Any kind other than play leaves this false and is counted as a skip.
    bool play = true;
};

} // namespace

struct ListeningStatisticsCache::LibraryTables {
    // 0 means never filled; filled tables start at 1 or higher.
    quint64 generation = 0;
    // Changes only with a rebuild: the path table stays while tracks change in place.
    quint64 pathsGeneration = 0;
    quint64 revision = 0;
    // Only compared as an address, never read through. With the size it can reveal another list
    // passed under the same revision.
    const DesktopLibraryTrack* data = nullptr;
    qsizetype size = 0;
    // The last track of each normalised path; the others with that path follow by nextSamePath.
    QHash<QString, int> lastTrackOfPath;
    // Links run towards earlier tracks and end at -1. If tracks 2, 5 and 9 share a path,
    // lastTrackOfPath gives 9, then the links lead to 5, to 2 and to -1.
    std::vector<int> nextSamePath;
    QStringList titles;
    std::vector<qint64> playCounts;
    std::vector<qint64> listenMs; // durationMs × playCount
    std::vector<bool> favorite;
    // The list as last seen: it keeps each record alive, so a record at the same address is
    // the same record, and tells the tracks that a change replaced.
    QList<DesktopLibraryTrack> records;
    std::array<FieldKeys, 3> fields; // artist, genre, album
    qint64 libraryPlays = 0;
    qint64 libraryMs = 0;
    qint64 favorites = 0;
    // The sums hold no negative term and did not saturate, so a term can be taken out again.
    bool exactSums = true;
    // The tracks with plays by play count, highest first, in library order among equals.
    std::vector<int> byPlayCount;
    std::optional<QList<RankedEntry>> titlesByPlayCount;
};

struct ListeningStatisticsCache::EventTables {
    quint64 generation = 0;
    quint64 revision = 0;
    const DesktopListeningEvent* data = nullptr;
    qsizetype size = 0;
    QTimeZone zone;
    // The events whose time parses, in list order, with their normalised paths.
    std::vector<ParsedEvent> events;
    QStringList pathKeys;
    QStringList dayKeys;
    // Ascending times, kept apart from events, whose list order decides the ties. Only the
    // comparison of two cut-offs searches here.
    std::vector<qint64> sortedMs;
    // The last library track of each parsed event's path (-1 for none), for one library.
    quint64 resolvedLibrary = 0;
    // Parallel to events; valid only while resolvedLibrary equals the library's pathsGeneration.
    std::vector<int> trackOf;
};

// The latest result with everything that decides whether it can be handed out again.
struct ListeningStatisticsCache::LastResult {
    std::shared_ptr<const ListeningStatistics> result;
    quint64 library = 0;
    quint64 events = 0;
    StatisticsPeriod period = StatisticsPeriod::all;
    std::optional<qint64> cutOffMs;
};

// The three pointers are never null; the empty tables carry generation 0, which forces the first
// fill.
ListeningStatisticsCache::ListeningStatisticsCache()
    : library_(std::make_unique<LibraryTables>()), events_(std::make_unique<EventTables>()),
      last_(std::make_unique<LastResult>())
{
}

// Defined here because unique_ptr needs the complete nested structs to delete them, and the header
// only declares them.
ListeningStatisticsCache::~ListeningStatisticsCache() = default;

namespace {
// Starts at 1, so 0 stays free for "not filled". Library and event tables draw from the same
// sequence, as do all caches.
quint64 nextGeneration()
{
    static quint64 generation = 0;
    return ++generation;
}
} // namespace

namespace {

// Blank values share one key with tracks whose tag is literally "Unbekannt"; surrounding spaces do
// not make a separate key.
QString keyLabel(const QString& value)
{
    QString label = value.trimmed();
    return label.isEmpty() ? kUnknown : label;
}

// The order must match LibraryTables::fields and the lists in build(), which pair up by index.
std::array<const QString*, 3> keyValues(const DesktopLibraryTrack& track)
{
    return {&track.artist(), &track.genre(), &track.album()};
}

} // namespace

// A change that replaced a few tracks by others of the same file and the same keys (a play
// count, a rating, a title) updates the tables in place of a rebuild; false when it cannot.
bool ListeningStatisticsCache::updateLibraryInPlace(const QList<DesktopLibraryTrack>& tracks)
{
    // Works in two passes: the first checks every changed track and computes the new sums without
    // writing, the second writes. A return of false therefore leaves the tables as they were.
    LibraryTables& lib = *library_;
    if (lib.generation == 0 || lib.size != tracks.size() || !lib.exactSums)
        return false;
    std::vector<int> changed;
    for (int i = 0; i < int(tracks.size()); ++i) {
        // Compares the addresses of the records, not their contents. An equal record at another
        // address merely counts as changed, which costs work but gives the same tables.
        if (&tracks[i].fields() != &lib.records.at(i).fields()) {
            changed.push_back(i);
            // Each changed play count costs an erase and an insert in a sorted vector, so beyond
            // 64 changed tracks the full rebuild takes over.
            if (changed.size() > 64)
                return false;
        }
    }
    qint64 plays = lib.libraryPlays;
    qint64 listened = lib.libraryMs;
    for (int i : changed) {
        const DesktopLibraryTrack& track = tracks[i];
        bool sameFile = false;
        // Walks the chain of the track's present path and looks for its own position. Each track
        // sits in exactly one chain, so finding it proves that the path is unchanged; an unknown
        // path starts at -1 and fails at once.
        for (int k = lib.lastTrackOfPath.value(track.normalizedPath(), -1); k >= 0 && !sameFile;
             k = lib.nextSamePath[size_t(k)])
            sameFile = k == i;
        if (!sameFile)
            return false;
        const std::array<const QString*, 3> values = keyValues(track);
        for (size_t f = 0; f < 3; ++f) {
            const FieldKeys& field = lib.fields[f];
            // Another label could add a key or shift the order of first appearance, which decides
            // ties. Labels are compared after trimming, so a change of outer spaces passes.
            if (keyLabel(*values[f]) != field.labels.at(field.keyOfTrack[size_t(i)]))
                return false;
        }
        const qint64 duration = track.durationMs().value_or(0);
        if (track.playCount() < 0 || duration < 0)
            return false;
        // Takes the old term out before adding the new one: a sum of 100 with a count going from 7
        // to 8 becomes 93, then 101. This is right only because exactSums held at the start.
        plays = saturatedAdd(plays - lib.playCounts[size_t(i)], track.playCount());
        listened = saturatedAdd(listened - lib.listenMs[size_t(i)], saturatedProduct(duration, track.playCount()));
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // A sum at the largest value may have been cut off, so giving up here keeps exactSums true for
    // later updates.
    if (plays == kMax || listened == kMax)
        return false;

    const std::vector<qint64>& counts = lib.playCounts;
    // Reads the live play counts. The library position breaks ties, so no two tracks compare equal
    // and lower_bound lands exactly on the wanted one.
    const auto higher = [&](int a, int b) {
        return counts[size_t(a)] != counts[size_t(b)] ? counts[size_t(a)] > counts[size_t(b)] : a < b;
    };
    for (int i : changed) {
        const DesktopLibraryTrack& track = tracks[i];
        const auto at = size_t(i);
        // The erase must come before the count is written and the insert after it, since the
        // search reads the counts. With counts 5, 3, 4 the order is [0, 2, 1]; when track 1 rises
        // to 6 it is found under 3, leaving [0, 2], and goes back in at the front: [1, 0, 2].
        // Tracks with count 0 are not in the list.
        if (track.playCount() != counts[at]) {
            if (counts[at] > 0)
                lib.byPlayCount.erase(std::lower_bound(lib.byPlayCount.begin(), lib.byPlayCount.end(), i, higher));
            lib.playCounts[at] = track.playCount();
            if (track.playCount() > 0)
                lib.byPlayCount.insert(std::lower_bound(lib.byPlayCount.begin(), lib.byPlayCount.end(), i, higher), i);
            for (FieldKeys& field : lib.fields)
                field.byPlayCount.reset();
            lib.titlesByPlayCount.reset();
        }
        // Outside the branch above, because the duration can change while the play count stays.
        lib.listenMs[at] = saturatedProduct(track.durationMs().value_or(0), track.playCount());
        const bool favorite = track.rating() == 4 || track.rating() == 5;
        // Adds 1, 0 or -1, depending on whether the track became, stayed or ceased to be a
        // favorite.
        lib.favorites += int(favorite) - int(lib.favorite[at]);
        lib.favorite[at] = favorite;
        if (lib.titles.at(i) != track.title()) {
            lib.titles[i] = track.title();
            lib.titlesByPlayCount.reset();
        }
    }
    lib.records = tracks;
    lib.libraryPlays = plays;
    lib.libraryMs = listened;
    // An unchanged list under a new revision keeps its generation, so the last result can still be
    // reused.
    if (!changed.empty())
        lib.generation = nextGeneration();
    return true;
}

// Ends in one of three ways: nothing to do, tables patched in place, or tables rebuilt from
// scratch.
void ListeningStatisticsCache::updateLibrary(const QList<DesktopLibraryTrack>& tracks, quint64 revision)
{
    LibraryTables& old = *library_;
    if (old.generation != 0 && old.revision == revision && old.data == tracks.constData() && old.size == tracks.size())
        return;
    if (updateLibraryInPlace(tracks)) {
        // The size needs no update, since the patch requires equal sizes.
        old.revision = revision;
        old.data = tracks.constData();
        return;
    }
    auto lib = std::make_unique<LibraryTables>();
    lib->generation = nextGeneration();
    lib->pathsGeneration = lib->generation;
    lib->revision = revision;
    lib->data = tracks.constData();
    lib->size = tracks.size();
    const auto n = size_t(tracks.size());
    lib->lastTrackOfPath.reserve(tracks.size());
    lib->nextSamePath.assign(n, -1);
    lib->titles.reserve(tracks.size());
    lib->playCounts.resize(n);
    lib->listenMs.resize(n);
    lib->favorite.resize(n);
    lib->records = tracks;
    std::array<QHash<QString, int>, 3> keyIndex;
    for (FieldKeys& field : lib->fields)
        field.keyOfTrack.resize(n);
    // Library order matters in this loop: it sets the direction of the path links and numbers the
    // keys by first appearance.
    for (int i = 0; i < int(n); ++i) {
        const DesktopLibraryTrack& track = tracks[i];
        auto path = lib->lastTrackOfPath.find(track.normalizedPath());
        if (path == lib->lastTrackOfPath.end()) {
            lib->lastTrackOfPath.insert(track.normalizedPath(), i);
        } else {
            lib->nextSamePath[size_t(i)] = path.value();
            path.value() = i;
        }
        lib->titles.append(track.title());
        const auto at = size_t(i);
        const qint64 duration = track.durationMs().value_or(0);
        lib->playCounts[at] = track.playCount();
        lib->listenMs[at] = saturatedProduct(duration, track.playCount());
        // One negative count or duration rules out patching until the next rebuild.
        lib->exactSums = lib->exactSums && track.playCount() >= 0 && duration >= 0;
        lib->libraryPlays = saturatedAdd(lib->libraryPlays, track.playCount());
        lib->libraryMs = saturatedAdd(lib->libraryMs, lib->listenMs[at]);
        lib->favorite[at] = track.rating() == 4 || track.rating() == 5;
        if (lib->favorite[at])
            ++lib->favorites;
        const std::array<const QString*, 3> values = keyValues(track);
        for (size_t f = 0; f < 3; ++f) {
            const QString label = keyLabel(*values[f]);
            FieldKeys& field = lib->fields[f];
            auto key = keyIndex[f].constFind(label);
            // A new label gets the next free index, which is also its place in labels.
            if (key == keyIndex[f].cend()) {
                key = keyIndex[f].insert(label, int(field.labels.size()));
                field.labels.append(label);
            }
            field.keyOfTrack[size_t(i)] = key.value();
        }
        if (track.playCount() > 0)
            lib->byPlayCount.push_back(i);
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    lib->exactSums = lib->exactSums && lib->libraryPlays < kMax && lib->libraryMs < kMax;
    const std::vector<qint64>& counts = lib->playCounts;
    // Must stay the same order that updateLibraryInPlace() searches with, or its lower_bound would
    // miss the track to erase.
    std::sort(lib->byPlayCount.begin(), lib->byPlayCount.end(), [&](int a, int b) {
        return counts[size_t(a)] != counts[size_t(b)] ? counts[size_t(a)] > counts[size_t(b)] : a < b;
    });
    // The reference `old` is dangling from here on.
    library_ = std::move(lib);
    // Sized along with the tables; a patch keeps the size, so build() can index by track without a
    // check.
    trackPlays_.assign(n, 0);
}

// A changed zone forces a rebuild too, because local days and hours move with it.
void ListeningStatisticsCache::updateEvents(const QList<DesktopListeningEvent>& events, quint64 revision,
                                            const QTimeZone& timeZone)
{
    EventTables& old = *events_;
    if (old.generation != 0 && old.revision == revision && old.data == events.constData()
        && old.size == events.size() && old.zone == timeZone)
        return;
    // Fresh tables have resolvedLibrary 0, which no filled library matches, so statistics() links
    // the events anew.
    auto ev = std::make_unique<EventTables>();
    ev->generation = nextGeneration();
    ev->revision = revision;
    ev->data = events.constData();
    ev->size = events.size();
    ev->zone = timeZone;
    ev->events.reserve(size_t(events.size()));
    ev->pathKeys.reserve(events.size());
    ev->sortedMs.reserve(size_t(events.size()));
    ZoneOffsets offsets(timeZone);
    // Maps a day number, counted from 1970, to its index in dayKeys, so each day's text is made
    // once.
    QHash<qint64, int> dayOfNumber;
    for (const DesktopListeningEvent& event : events) {
        const std::optional<qint64> atMs = isoTimeMs(event.occurredAtIso);
        // An event without a readable time is left out entirely, from the skips as well.
        if (!atMs)
            continue;
        const qint64 localMs = saturatedAdd(*atMs, offsets.offsetMs(*atMs));
        const qint64 dayNumber = floorDiv(localMs, kDayMs);
        auto day = dayOfNumber.constFind(dayNumber);
        if (day == dayOfNumber.cend()) {
            day = dayOfNumber.insert(dayNumber, int(ev->dayKeys.size()));
            ev->dayKeys.append(statisticsDayKey(QDate::fromJulianDay(kJulianDayOf1970 + dayNumber)));
        }
        ParsedEvent parsed;
        parsed.atMs = *atMs;
        parsed.listenedMs = event.listenedMs;
        parsed.day = day.value();
        // Rounding the day down keeps this within 0 to 23, which build() uses as an index. At
        // -1'800'000 ms with offset 0 the day is -1 and the hour 84'600'000 / 3'600'000 = 23; with
        // an offset of one hour it is day 0, hour 0.
        parsed.hour = int((localMs - dayNumber * kDayMs) / kHourMs);
        parsed.play = event.kind == DesktopListeningEventKind::play;
        ev->events.push_back(parsed);
        // Must give the same form as the tracks' normalizedPath(), or the lookup finds no track.
        ev->pathKeys.append(normalize(event.path));
        ev->sortedMs.push_back(*atMs);
    }
    std::sort(ev->sortedMs.begin(), ev->sortedMs.end());
    events_ = std::move(ev);
}

// The updates must come first: linking and the reuse test both read the generations they set. An
// invalid zone is replaced by UTC.
std::shared_ptr<const ListeningStatistics> ListeningStatisticsCache::statistics(
    const QList<DesktopLibraryTrack>& tracks, quint64 tracksRevision, const QList<DesktopListeningEvent>& events,
    quint64 eventsRevision, StatisticsPeriod period, const QDateTime& now, const QTimeZone& timeZone)
{
    updateLibrary(tracks, tracksRevision);
    updateEvents(events, eventsRevision, timeZone.isValid() ? timeZone : QTimeZone::utc());
    EventTables& ev = *events_;
    const LibraryTables& lib = *library_;
    if (ev.resolvedLibrary != lib.pathsGeneration) {
        ev.trackOf.resize(ev.events.size());
        for (size_t i = 0; i < ev.events.size(); ++i)
            ev.trackOf[i] = lib.lastTrackOfPath.value(ev.pathKeys[qsizetype(i)], -1);
        ev.resolvedLibrary = lib.pathsGeneration;
    }

    std::optional<qint64> cutOffMs;
    // "all" has no length and so no cut-off. For a length of 86'400 seconds and a now of
    // 100'000'000 ms the cut-off is 13'600'000 ms.
    if (const std::optional<qint64> seconds = statisticsPeriodSeconds(period))
        cutOffMs = now.toMSecsSinceEpoch() - *seconds * 1000;
    LastResult& last = *last_;
    if (last.result && last.library == lib.generation && last.events == ev.generation && last.period == period) {
        // The set of events in the period is the same unless an event lies between the two cut-offs.
        bool sameEvents = !cutOffMs && !last.cutOffMs;
        if (cutOffMs && last.cutOffMs) {
            const qint64 low = std::min(*cutOffMs, *last.cutOffMs);
            const qint64 high = std::max(*cutOffMs, *last.cutOffMs);
            // Equal positions mean no event from low up to but not including high, exactly those
            // the two cut-offs treat differently. With times 10, 20, 30 the cut-offs 12 and 18
            // both land on 20 and the result stays; 12 and 25 land on 20 and 30, so it is built
            // again.
            sameEvents = std::lower_bound(ev.sortedMs.begin(), ev.sortedMs.end(), low)
                         == std::lower_bound(ev.sortedMs.begin(), ev.sortedMs.end(), high);
        }
        if (sameEvents) {
            last.cutOffMs = cutOffMs;
            return last.result;
        }
    }
    // A new object each time, so results handed out earlier stay unchanged for their holders.
    last.result = build(period, cutOffMs);
    last.library = lib.generation;
    last.events = ev.generation;
    last.period = period;
    last.cutOffMs = cutOffMs;
    return last.result;
}

// Counts the period in one pass over the events, then fills the lists in one of two ways,
// depending on whether there was a play.
std::shared_ptr<const ListeningStatistics> ListeningStatisticsCache::build(StatisticsPeriod period,
                                                                           std::optional<qint64> cutOffMs)
{
    LibraryTables& lib = *library_;
    const EventTables& ev = *events_;

    // The plays and skips of the period, in the order of the events.
    StatisticsFigures figures;
    std::vector<qint64> dayPlays(size_t(ev.dayKeys.size()), 0);
    std::vector<qint64> dayFirstPlay(size_t(ev.dayKeys.size()), kNever);
    std::array<qint64, 24> hourPlays{};
    std::array<qint64, 24> hourFirstPlay{};
    hourFirstPlay.fill(kNever);
    std::vector<int> played; // tracks with plays in the period
    for (size_t i = 0; i < ev.events.size(); ++i) {
        const ParsedEvent& event = ev.events[i];
        if (cutOffMs && event.atMs < *cutOffMs)
            continue;
        if (!event.play) {
            ++figures.skips;
            continue;
        }
        // One play counts for every track with that path but only once in the figures. A play
        // without a track (-1) still counts in plays, hours and days, just in no ranked list.
        for (int track = ev.trackOf[i]; track >= 0; track = lib.nextSamePath[size_t(track)]) {
            if (trackPlays_[size_t(track)]++ == 0)
                played.push_back(track);
        }
        if (dayPlays[size_t(event.day)]++ == 0) {
            // figures.plays is still the number of earlier plays here, hence this play's position;
            // it must not be raised before both first-play notes are taken.
            dayFirstPlay[size_t(event.day)] = figures.plays;
            ++figures.activeDays;
        }
        if (hourPlays[size_t(event.hour)]++ == 0)
            hourFirstPlay[size_t(event.hour)] = figures.plays;
        figures.heardMs = saturatedAdd(figures.heardMs, event.listenedMs);
        ++figures.plays;
    }

    figures.tracks = lib.size;
    figures.libraryPlays = lib.libraryPlays;
    figures.libraryMs = lib.libraryMs;
    figures.favorites = lib.favorites;
    if (figures.plays > 0) {
        // Ties: the hour and the day met first among the plays win.
        for (size_t hour = 1; hour < 24; ++hour) {
            const auto best = size_t(figures.favoriteHour);
            if (hourPlays[hour] > hourPlays[best]
                || (hourPlays[hour] == hourPlays[best] && hourFirstPlay[hour] < hourFirstPlay[best]))
                figures.favoriteHour = int(hour);
        }
        size_t busiest = 0;
        for (size_t day = 1; day < dayPlays.size(); ++day) {
            if (dayPlays[day] > dayPlays[busiest]
                || (dayPlays[day] == dayPlays[busiest] && dayFirstPlay[day] < dayFirstPlay[busiest]))
                busiest = day;
        }
        figures.busiestDay = ev.dayKeys[qsizetype(busiest)];
    }

    auto result = std::make_shared<ListeningStatistics>();
    result->chips = statisticsChips(figures, period);
    std::array<QList<RankedEntry>*, 3> lists{&result->topArtists, &result->topGenres, &result->topAlbums};
    if (figures.plays == 0) {
        // Without plays every list ranks by play count: the same for every build of this library.
        for (size_t f = 0; f < 3; ++f) {
            FieldKeys& field = lib.fields[f];
            if (!field.byPlayCount) {
                std::vector<qint64> totals(size_t(field.labels.size()), 0);
                for (size_t track = 0; track < field.keyOfTrack.size(); ++track) {
                    qint64& total = totals[size_t(field.keyOfTrack[track])];
                    total = saturatedAdd(total, lib.playCounts[track]);
                }
                field.byPlayCount = topEntries(totals, field.labels, kRankedLength);
            }
            *lists[f] = *field.byPlayCount;
        }
        if (!lib.titlesByPlayCount) {
            QList<RankedEntry> titles;
            titles.reserve(qsizetype(lib.byPlayCount.size()));
            // The list holds only tracks with a play count above 0, so unplayed titles do not
            // appear.
            for (int track : lib.byPlayCount)
                titles.append(RankedEntry{lib.titles[track], lib.playCounts[size_t(track)]});
            lib.titlesByPlayCount = std::move(titles);
        }
        // Returning early is fine for trackPlays_: without a play no counter was raised.
        result->mostPlayedTitles = *lib.titlesByPlayCount;
        return result;
    }

    // Every key counts its tracks' plays in the period; the keys of unplayed tracks stay at 0.
    for (size_t f = 0; f < 3; ++f) {
        const FieldKeys& field = lib.fields[f];
        // When fewer than eight keys were played, keys with 0 fill the remaining rows in order of
        // first appearance.
        std::vector<qint64> totals(size_t(field.labels.size()), 0);
        for (int track : played) {
            qint64& total = totals[size_t(field.keyOfTrack[size_t(track)])];
            total = saturatedAdd(total, trackPlays_[size_t(track)]);
        }
        *lists[f] = topEntries(totals, field.labels, kRankedLength);
    }

    // The played tracks by their plays in the period, merged into the others by play count;
    // among equal counts library order, as a stable sort of all would give.
    const auto byPeriodPlays = [&](int a, int b) {
        const qint64 countA = trackPlays_[size_t(a)];
        const qint64 countB = trackPlays_[size_t(b)];
        return countA != countB ? countA > countB : a < b;
    };
    std::sort(played.begin(), played.end(), byPeriodPlays);
    QList<RankedEntry>& titles = result->mostPlayedTitles;
    titles.reserve(qsizetype(played.size() + lib.byPlayCount.size()));
    auto other = lib.byPlayCount.cbegin();
    // Played tracks enter through `played`; without this step those with an all-time count would
    // be listed twice.
    const auto skipPlayed = [&] {
        while (other != lib.byPlayCount.cend() && trackPlays_[size_t(*other)] > 0)
            ++other;
    };
    skipPlayed();
    auto next = played.cbegin();
    // Played tracks compete with their period count, the others with their all-time count. Say
    // track 2 has 3 plays in the period and tracks 0 and 1 have all-time counts 5 and 3: track 0
    // comes first, track 1 wins the tie at 3 by position, and track 2 follows.
    while (next != played.cend() || other != lib.byPlayCount.cend()) {
        bool takePlayed = other == lib.byPlayCount.cend();
        if (!takePlayed && next != played.cend()) {
            const qint64 periodCount = trackPlays_[size_t(*next)];
            const qint64 allTimeCount = lib.playCounts[size_t(*other)];
            takePlayed = periodCount != allTimeCount ? periodCount > allTimeCount : *next < *other;
        }
        if (takePlayed) {
            titles.append(RankedEntry{lib.titles[*next], trackPlays_[size_t(*next)]});
            ++next;
        } else {
            titles.append(RankedEntry{lib.titles[*other], lib.playCounts[size_t(*other)]});
            ++other;
            skipPlayed();
        }
    }
    // Must wait until the merge is done, which still reads these counters. Clearing only the
    // played tracks restores the zeros without a pass over the whole library.
    for (int track : played)
        trackPlays_[size_t(track)] = 0;
    return result;
}

} // namespace app
