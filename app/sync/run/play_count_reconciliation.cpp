/*
 * Brings the play counts of the selected songs on PC and phone together. With the PC as master,
 * plays new on the phone are added to the PC's counts; with the phone as master, plays new on the
 * PC are posted as deltas and the phone's totals are then taken over. State is captured on the UI
 * thread, compared in the pool into a Plan, and applied to library and selection back on the UI
 * thread, before library and baselines are saved. The baselines in the active profile record per
 * source id what has been counted, which is what keeps repeated runs from crediting plays twice.
 */
#include "sync/run/play_count_reconciliation.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

using PhoneIndex = PhoneLibrary;

// What the comparison needs, copied on the UI thread (songs and tracks are shared).
struct Input {
    // trackIndex and oldCounts run parallel to this list: the same position means the same song in
    // all three.
    QList<SyncSong> songs;
    // Per song the position of its library track, -1 without one, and that track's count.
    QList<qsizetype> trackIndex;
    // Holds 0 for a song without a library track; compare() and takePhoneTotals() skip such songs
    // by their index of -1.
    QList<qint64> oldCounts;
    // The library's tracks when the positions were taken, and its revision then.
    QList<DesktopLibraryTrack> tracks;
    quint64 tracksRevision = 0;
    PhoneIndex phone;
    // The baselines as they stood when the run began. compare() changes a copy in the plan, so
    // these remain the reference when sent deltas are added on.
    QHash<QString, qint64> baselines;
    bool phoneMaster = false;
};

// The library track with its new count is made in the pool; the UI thread only puts it in
// place while the library is as it was then.
struct Change {
    // A position in Input::songs. The source id beside it lets the apply step notice that the
    // selection now has another song there.
    qsizetype song = 0;
    QString sourceId;
    qint64 count = 0;
    qsizetype libraryIndex = -1;
    std::optional<DesktopLibraryTrack> oldTrack;
    std::optional<DesktopLibraryTrack> newTrack;
};

// Without a valid library position the change keeps index -1 and both tracks stay empty, so
// libraryIndex must be tested before either optional is read. The old track is kept to check later
// that the library still holds the same record.
Change makeChange(const Input& in, qsizetype song, qint64 count)
{
    Change change{song, in.songs[song].sourceId, count, -1, std::nullopt, std::nullopt};
    const qsizetype at = in.trackIndex[song];
    if (at >= 0 && at < in.tracks.size()) {
        DesktopLibraryTrack::Changes counted;
        counted.playCount = count;
        change.libraryIndex = at;
        change.oldTrack = in.tracks[at];
        change.newTrack = change.oldTrack->copyWith(counted);
    }
    return change;
}

// Remembers what was posted for a song and the phone's count before it. Besides feeding the log
// line, an entry makes takePhoneTotals() write the song's count even if it looks unchanged.
struct Sent {
    qint64 delta = 0;
    qint64 phoneCount = 0;
};

// Passes through up to two rounds. Baselines, deltas, flags and counters carry over from compare()
// to takePhoneTotals(), while changes and lines are emptied in between.
struct Plan {
    QList<Change> changes;
    // The selection with the new counts, copied here so the UI thread need not copy it.
    QList<SyncSong> songs;
    QStringList lines;
    // Counts the lines that were dropped at the limit too, so the end of the run can say how many
    // were left out.
    qsizetype lineCount = 0;
    QHash<QString, qint64> baselines;
    // The phone's count per source id, filled just when the PC is master.
    QHash<QString, qint64> acknowledged;
    QList<std::pair<QString, qint64>> deltas;
    QHash<QString, Sent> sent;
    qint64 changed = 0;
    qint64 firstTime = 0;
    bool libraryChanged = false;
    bool profileChanged = false;
};

// The slower way to set a count, for when the captured position can no longer be relied on: the
// position is looked up again, so the track must belong to this library now.
void replaceCount(LibraryState& library, const DesktopLibraryTrack* track, qint64 count)
{
    DesktopLibraryTrack::Changes counted;
    counted.playCount = count;
    library.replaceLibraryTrack(library.libraryIndexOf(track), track->copyWith(counted));
}

// The conversion cuts off the fraction, so 7.9 becomes 7. The fallback stands for a count the
// phone did not give.
qint64 countOf(const std::optional<double>& value, qint64 fallback)
{
    return value ? qint64(*value) : fallback;
}

void addLine(Plan& plan, QString line)
{
    plan.lineCount += 1;
    if (plan.lines.size() < PlayCountReconciliation::maxDetailLines)
        plan.lines.append(std::move(line));
}

QString n(qint64 value) { return QString::number(value); }

// The list is shared with the input until the first write detaches it, so the input keeps its old
// counts. Must run after the last change has been added.
void countSongs(const Input& in, Plan& plan)
{
    plan.songs = in.songs;
    for (const Change& change : std::as_const(plan.changes))
        plan.songs[change.song].playCount = change.count;
}

// The per-song comparison; pure, so it runs in the pool.
Plan compare(const Input& in)
{
    Plan plan;
    plan.baselines = in.baselines;
    for (qsizetype i = 0; i < in.songs.size(); ++i) {
        const SyncSong& song = in.songs[i];
        const std::optional<PhoneLibraryTrack> entry = in.phone.find(song.sourceId);
        // A song missing on either side is left out entirely: its baseline stays as it was, and no
        // play is credited or sent.
        if (!entry || in.trackIndex[i] < 0)
            continue;
        const QString& id = song.sourceId;
        const qint64 p = countOf(entry->playCount, 0);
        const qint64 old = in.oldCounts[i];
        const auto baseline = plan.baselines.constFind(id);
        const bool known = baseline != plan.baselines.constEnd();
        // For a known song just the PC's own new plays matter here: baseline 10 and PC count 13
        // give a delta of 3. The PC count is not changed yet, because the phone's total is taken
        // over in the second round.
        if (in.phoneMaster) {
            if (known) {
                const qint64 delta = old - *baseline;
                if (delta > 0) {
                    plan.deltas.append({id, delta});
                    plan.sent.insert(id, {delta, p});
                }
                continue;
            }
            // A song without a baseline starts from the phone's count, with nothing added: PC 12
            // and phone 5 leave the PC at 5 with baseline 5. The change is made even when both are
            // equal.
            plan.changes.append(makeChange(in, i, p));
            plan.baselines.insert(id, p);
            plan.libraryChanged = true;
            plan.profileChanged = true;
            if (p != old) {
                addLine(plan, u"Hörzahl · "_s + song.title + u" — Handy-Master: PC "_s + n(old) + u" → "_s + n(p)
                                  + u" übernommen."_s);
                plan.changed += 1;
            }
            continue;
        }
        plan.acknowledged.insert(id, p);
        // On first contact the phone's old plays are not added to the PC's. The -1 marks the song
        // as waiting until markPcMasterBaselineTransferred() turns it into 0.
        if (!known) {
            plan.baselines.insert(id, -1);
            plan.firstTime += 1;
            plan.profileChanged = true;
            continue;
        }
        // A baseline above 0 is the phone count already credited while the phone has not
        // yet confirmed the new total; one below 0 waits for its reset to arrive.
        const qint64 b = *baseline;
        // With baseline 10 and phone count 12, 2 plays are new. With baseline -1 none are. With
        // baseline 0 the phone's externalPlayCount is subtracted instead, so 12 against 9 gives 3,
        // and without that field the result is 0.
        const qint64 added = b > 0 ? p - b : b < 0 ? 0 : p - countOf(entry->externalPlayCount, p);
        if (added <= 0)
            continue;
        const qint64 total = old + added;
        plan.changes.append(makeChange(in, i, total));
        addLine(plan, u"Hörzahl · "_s + song.title + u" — Handy +"_s + n(added) + u" seit dem letzten Abgleich: PC "_s
                          + n(old) + u" → "_s + n(total) + u". Neuer Gesamtstand wird ans Handy zurückgegeben."_s);
        plan.changed += 1;
        plan.libraryChanged = true;
        // Records the phone count just credited. If the phone still reports 12 in the next run, 12
        // minus 12 adds nothing, while the old baseline would credit the same plays again.
        plan.baselines.insert(id, p);
        plan.profileChanged = true;
    }
    countSongs(in, plan);
    return plan;
}

// The PC takes every total the phone lists, in every run: plays made only on the phone
// reach the PC even when the PC sent no delta.
Plan takePhoneTotals(const Input& in, Plan plan)
{
    for (qsizetype i = 0; i < in.songs.size(); ++i) {
        const SyncSong& song = in.songs[i];
        const std::optional<PhoneLibraryTrack> entry = in.phone.find(song.sourceId);
        // A missing play count is not read as 0 here, since that would wipe the PC's count.
        if (!entry || !entry->playCount || in.trackIndex[i] < 0)
            continue;
        const qint64 c = countOf(entry->playCount, 0);
        const qint64 old = in.oldCounts[i];
        const auto sent = plan.sent.constFind(song.sourceId);
        // A song with a sent delta gets its change even when both counts agree, as with PC 13 and
        // a phone that went from 10 to 13.
        if (c != old || sent != plan.sent.constEnd()) {
            plan.changes.append(makeChange(in, i, c));
            plan.libraryChanged = true;
        }
        // The default c - 1 can never equal c, so a song without a baseline always gets one.
        if (plan.baselines.value(song.sourceId, c - 1) != c) {
            plan.baselines.insert(song.sourceId, c);
            plan.profileChanged = true;
        }
        if (sent != plan.sent.constEnd()) {
            addLine(plan, u"Hörzahl · "_s + song.title + u" — PC +"_s + n(sent->delta)
                              + u" seit dem letzten Abgleich: Handy "_s + n(sent->phoneCount) + u" → "_s + n(c)
                              + u". Handy-Master hat den neuen Gesamtstand bestätigt."_s);
        } else if (c != old) {
            addLine(plan, u"Hörzahl · "_s + song.title + u" — Handy-Master: PC "_s + n(old) + u" → "_s + n(c)
                              + u" übernommen."_s);
            plan.changed += 1;
        }
    }
    // Songs with a delta are counted here and not in the loop above, which counts just the totals
    // taken over without one.
    plan.changed += plan.deltas.size();
    countSongs(in, plan);
    return plan;
}

} // namespace

PlayCountReconciliation::PlayCountReconciliation(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Choosing the master that is already set returns early and so leaves the baselines intact.
QCoro::Task<> PlayCountReconciliation::setPlayCountMaster(SyncProfile profile, bool phone)
{
    if (profile.phoneIsPlayCountMaster() == phone)
        co_return;
    const QPointer<PageContext> page(&page_);
    SyncProfile::Changes changes;
    changes.phoneIsPlayCountMaster = phone;
    // The old baselines were measured against the other master. Emptied, they make the next run
    // treat the songs as met for the first time.
    changes.playCountBaselines = QHash<QString, qint64>();
    co_await sync_.deviceProfiles.replaceActiveProfile(profile.copyWith(changes));
    if (stillShown(page))
        page_.log(u"Sync-Master für "_s + profile.name() + u": "_s + (phone ? u"Handy"_s : u"PC"_s)
                  + u". Beim nächsten Sync wird dessen Stand als Grundlage gesetzt."_s);
}

// Merges the given entries into the active profile as it is now, so baselines not named in the
// argument survive. Without an active profile it does nothing.
QCoro::Task<> PlayCountReconciliation::saveBaselines(QHash<QString, qint64> changed)
{
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    if (!profile)
        co_return;
    const qsizetype index = sync_.deviceProfiles.profileIndex(*profile);
    if (index < 0)
        co_return;
    QHash<QString, qint64> baselines = profile->playCountBaselines();
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        baselines.insert(it.key(), it.value());
    SyncProfile::Changes changes;
    changes.playCountBaselines = std::move(baselines);
    const SyncProfile replaced = profile->copyWith(changes);
    // The new baselines are in memory before the store is written, and they stay there if the save
    // throws.
    page_.setState([this, index, &replaced] { sync_.deviceProfiles.syncProfiles[index] = replaced; });
    // Unlike the other profile changes, a lost baseline would count plays twice: the
    // failure reaches the caller.
    co_await sync_.syncProfileStore.save(sync_.deviceProfiles.syncProfiles);
}

// Ends the waiting state of songs marked below 0. From baseline 0 on, compare() measures new phone
// plays against externalPlayCount. With the phone as master there are no such marks to settle, so
// it returns.
QCoro::Task<> PlayCountReconciliation::markPcMasterBaselineTransferred()
{
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    if (!profile || profile->phoneIsPlayCountMaster())
        co_return;
    QHash<QString, qint64> marks;
    const QHash<QString, qint64>& baselines = profile->playCountBaselines();
    for (auto it = baselines.constBegin(); it != baselines.constEnd(); ++it) {
        if (it.value() < 0)
            marks.insert(it.key(), 0);
    }
    if (!marks.isEmpty())
        co_await saveBaselines(std::move(marks));
}

// Returns the number of updated titles, or 0 when there is no profile, no selection or the page
// goes away during a wait. A refused delta or a failed library save throws SyncError. Address and
// PIN are held by value because the coroutine needs them after several waits.
QCoro::Task<qint64> PlayCountReconciliation::syncPlayCountsBeforeTransfer(QUrl base, QString pin)
{
    const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
    if (!profile || sync_.syncSongs.isEmpty())
        co_return 0;
    const QPointer<PageContext> page(&page_);
    page_.setState([this] {
        sync_.syncStatus = QStringLiteral("Gleiche Wiedergabezahlen ab ...");
        sync_.syncDetail = QStringLiteral("Hörzahlen werden zwischen PC und Handy geprüft ...");
    });
    const QUrl tracksUri = PhoneApi::routeUri(base, QStringLiteral("/library/tracks"));
    // Shared with the pool jobs, so the data outlives this coroutine if a job is still running. It
    // is changed here just between jobs, never while one reads it.
    auto input = std::make_shared<Input>();
    input->phone = co_await sync_.phoneApi.getLibraryTracks(tracksUri, pin);
    if (!stillShown(page))
        co_return 0;
    // Emptied before the comparison so that counts of an earlier run cannot remain if this one
    // stops early.
    page_.setState([this] { sync_.acknowledgedSlavePlayCounts.clear(); });
    const bool phoneMaster = profile->phoneIsPlayCountMaster();
    const QString master = phoneMaster ? u"Handy"_s : u"PC"_s;
    page_.log(u"Hörzahlen-Abgleich startet: "_s + master + u" ist Master. "_s + n(input->phone.size())
              + u" Titel auf dem Handy werden geprüft."_s);

    LibraryState& library = page_.library();
    // Takes songs, tracks, revision, positions and counts with no wait in between, so that they
    // describe the same moment. It has to run on the UI thread.
    const auto capture = [&] {
        // A second capture lets the first copies go in the pool: they may hold the last
        // reference to songs the selection replaced.
        releaseInPool(std::exchange(input->songs, sync_.syncSongs));
        releaseInPool(std::exchange(input->tracks, library.libraryTracks()));
        input->tracksRevision = library.libraryTracksRevision();
        input->trackIndex.clear();
        input->oldCounts.clear();
        input->trackIndex.reserve(input->songs.size());
        input->oldCounts.reserve(input->songs.size());
        for (const SyncSong& song : std::as_const(input->songs)) {
            const DesktopLibraryTrack* track = library.trackForPath(song.sourcePath);
            // A song without a track still adds an entry to both lists, or later positions would
            // shift against the songs.
            input->trackIndex.append(track ? library.libraryIndexOf(track) : -1);
            input->oldCounts.append(track ? track->playCount() : 0);
        }
    };
    // Done after the phone's reply has arrived, so library changes made during that wait are
    // included.
    capture();
    input->baselines = profile->playCountBaselines();
    input->phoneMaster = phoneMaster;

    // The counts become copies in the library and the selection in one state change; a
    // library or selection changed meanwhile is looked up again.
    const auto apply = [this, &library, &input](Plan& plan) {
        page_.setState([&] {
            // Only the counts change here, so the positions taken stay valid throughout.
            const bool libraryAsTaken = library.libraryTracksRevision() == input->tracksRevision;
            // A selection still sharing the copy taken is the one compared: it takes the
            // counted copy whole, and its old songs go with the input.
            const bool songsAsTaken = sync_.syncSongs.constData() == input->songs.constData()
                && sync_.syncSongs.size() == input->songs.size();
            // A captured position is used when the revision matches and the record there is still
            // the same; otherwise the track is searched by path. With an unchanged selection just
            // the library is written here, as the counted copy replaces the songs afterwards.
            for (const Change& change : std::as_const(plan.changes)) {
                if (songsAsTaken) {
                    if (libraryAsTaken && change.libraryIndex >= 0
                        && library.libraryTracks()[change.libraryIndex].isSameRecord(*change.oldTrack))
                        library.replaceLibraryTrack(change.libraryIndex, *change.newTrack);
                    else if (const DesktopLibraryTrack* track = library.trackForPath(plan.songs[change.song].sourcePath))
                        replaceCount(library, track, change.count);
                    continue;
                }
                // In a selection that changed meanwhile, a position that is gone or holds another
                // song is passed over, so no count lands on the wrong song.
                if (change.song >= sync_.syncSongs.size() || sync_.syncSongs[change.song].sourceId != change.sourceId)
                    continue;
                SyncSong& song = sync_.syncSongs[change.song];
                if (libraryAsTaken && change.libraryIndex >= 0
                    && library.libraryTracks()[change.libraryIndex].isSameRecord(*change.oldTrack)) {
                    library.replaceLibraryTrack(change.libraryIndex, *change.newTrack);
                } else if (const DesktopLibraryTrack* track = library.trackForPath(song.sourcePath)) {
                    replaceCount(library, track, change.count);
                }
                song = song.withPlayCount(change.count);
            }
            // Leaves the plan without its songs; the second round builds them anew in
            // countSongs().
            if (songsAsTaken)
                sync_.syncSongs = std::move(plan.songs);
        });
    };

    auto compareJob = [input] { return compare(*input); };
    Plan plan = co_await runInPool(std::move(compareJob));
    if (!stillShown(page))
        co_return 0;
    // Empty when the phone is master, because compare() fills it just in the other case.
    page_.setState([this, &plan] { sync_.acknowledgedSlavePlayCounts = plan.acknowledged; });
    apply(plan);
    for (const QString& line : std::as_const(plan.lines))
        page_.log(line);
    // Remembered because the plan's lines are cleared before the second round, while the limit
    // covers both rounds together.
    const qsizetype logged = plan.lines.size();

    const bool deltasSent = !plan.deltas.isEmpty();
    if (deltasSent) {
        // The deltas are copied into the job, since they are needed again to move the baselines
        // on. One song with three new plays is written as an entry with its sourceId and a delta
        // of 3.
        auto write = [deltas = plan.deltas] {
            JsonWriter writer;
            writer.beginObject();
            writer.key("tracks"_L1);
            writer.beginArray();
            for (const auto& [id, delta] : deltas) {
                writer.beginObject();
                writer.field("sourceId"_L1, id);
                writer.field("delta"_L1, delta);
                writer.endObject();
            }
            writer.endArray();
            writer.endObject();
            return writer.take();
        };
        QByteArray body = co_await runInPool(std::move(write));
        if (!stillShown(page))
            co_return 0;
        // Deltas are added to the phone's count instead of replacing it, so posting the same body
        // twice would count the plays twice.
        const QJsonObject answer = co_await sync_.phoneApi.postJsonOnce(
            PhoneApi::routeUri(base, QStringLiteral("/sync/playcount-deltas")), pin, std::move(body));
        if (!stillShown(page))
            co_return 0;
        // Anything but a true value counts as a refusal, a missing ok included. The throw comes
        // before the baselines move, so the next run works out the same plays again.
        if (answer.value("ok"_L1) != QJsonValue(true))
            throw SyncError(json::text(answer.value("error"_L1)).value_or(QStringLiteral("Wiedergaben vom PC abgelehnt.")));
        // The phone holds the deltas now: its baselines move on by them before anything
        // else can fail, or the next run would send them again.
        QHash<QString, qint64> advanced;
        // Baseline 10 with a delta of 3 becomes 13, the PC count that compare() saw.
        for (const auto& [id, delta] : std::as_const(plan.deltas))
            advanced.insert(id, input->baselines.value(id) + delta);
        co_await saveBaselines(advanced);
        if (!stillShown(page))
            co_return 0;
        // The plan still holds the old values for these songs. Without this step the save at the
        // end would write them back over the advanced ones; an entry the plan has changed itself
        // is left alone.
        for (auto it = advanced.constBegin(); it != advanced.constEnd(); ++it) {
            if (!plan.baselines.contains(it.key()) || plan.baselines.value(it.key()) == input->baselines.value(it.key()))
                plan.baselines.insert(it.key(), it.value());
        }

        // The first reply is compared: it goes before the second arrives, so the two are
        // never held at once.
        releaseInPool(std::exchange(input->phone, PhoneIndex()));
        // Fetched again because the first reply was read before the deltas were added and so lacks
        // their plays.
        input->phone = co_await sync_.phoneApi.getLibraryTracks(tracksUri, pin);
        if (!stillShown(page))
            co_return 0;
        // The first round may have changed library and selection, so positions, old counts and
        // revision are taken anew.
        capture();
    } else if (phoneMaster) {
        // The totals of the first reply are still the phone's: nothing was sent since.
        capture();
    }
    if (deltasSent || phoneMaster) {
        // These were applied and logged in the first round; left in place, they would be handled a
        // second time.
        plan.changes.clear();
        plan.lines.clear();
        auto totalsJob = [input, plan = std::move(plan)]() mutable { return takePhoneTotals(*input, std::move(plan)); };
        plan = co_await runInPool(std::move(totalsJob));
        if (!stillShown(page))
            co_return 0;
        apply(plan);
        // With a limit of 100 and 70 lines already logged, 30 more are written.
        const qsizetype room = std::max<qsizetype>(0, maxDetailLines - logged);
        for (qsizetype i = 0; i < std::min(room, plan.lines.size()); ++i)
            page_.log(plan.lines[i]);
    }
    // The input is gone from here on, so neither capture nor apply may be called below this line.
    releaseInPool(std::move(input));

    // Saved ahead of the remaining baselines: if it fails, the throw keeps the profile from
    // recording plays as credited that the stored library never received.
    if (plan.libraryChanged) {
        const QString error = co_await page_.saveDesktopLibrary();
        if (!stillShown(page))
            co_return 0;
        if (!error.isEmpty())
            throw SyncError(error);
    }
    if (plan.profileChanged) {
        // Covers both rounds, including the baselines already stored right after the deltas were
        // accepted.
        co_await saveBaselines(plan.baselines);
        if (!stillShown(page))
            co_return 0;
    }
    if (plan.firstTime > 0)
        page_.log(u"Hörzahlen · "_s + n(plan.firstTime)
                  + u" Titel erhalten beim nächsten Metadaten-Schritt erstmals den PC-Gesamtstand. Alte Handy-Zähler "
                    u"werden dabei nicht addiert."_s);
    if (plan.changed != 0)
        page_.log(u"Hörzahlen-Abgleich abgeschlossen: "_s + n(plan.changed) + u" Titel aktualisiert ("_s + master
                  + u"-Master)."_s);
    else
        page_.log(u"Hörzahlen-Abgleich abgeschlossen: Keine neuen Wiedergaben seit dem letzten Abgleich gefunden ("_s
                  + master + u"-Master)."_s);
    // lineCount runs on through both rounds, so 130 lines under a limit of 100 are reported as 30
    // more changes.
    if (plan.lineCount > maxDetailLines)
        page_.log(u"Hörzahlen · "_s + n(plan.lineCount - maxDetailLines)
                  + u" weitere Änderungen wurden zusammengefasst, damit das Protokoll übersichtlich bleibt."_s);
    co_return plan.changed;
}

} // namespace app
