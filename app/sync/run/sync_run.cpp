/*
 * Runs a sync with the phone from the manifest check to the closing request. A prepare step sends
 * the selection and stores which songs the phone needs, together with a session id; the run then
 * exchanges play counts, uploads with several workers, sends metadata, playlists and covers,
 * closes the session and writes the history. Everything goes through the shared sync state, which
 * other actions can change at each suspension, so the code checks after waiting that the page
 * still exists and whether a stop was requested. A stop sets its flags first and then closes the
 * connections, which lets the broken request be told from a failure.
 */
#include "sync/run/sync_run.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/heap_trim.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "sync/run/storage_rules.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"
#include "ui/formatters.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The phone's answer to the prepare request in plain types, so it can be read on a pool thread and
// stored later in one state change.
struct PreparedReply {
    QSet<QString> needed;
    QSet<QString> existing;
    // Absent and 0 differ: without a value the storage rules choose every needed song, with 0 they
    // choose none.
    std::optional<qint64> freeStorageBytes;
    QString sessionId;
    qint64 skipCount = 0;
    qint64 conflictCount = 0;
    // Absent when the reply has no count; the count known so far then stays.
    std::optional<qint64> phoneTracks;
    std::optional<qint64> phonePlaylists;

    static PreparedReply read(const QJsonObject& reply)
    {
        PreparedReply r;
        // Empty ids are dropped and repeated ones merge in the set.
        for (const QJsonValue& value : json::list(reply, "neededSourceIds"_L1)) {
            const QString id = json::textForm(value);
            if (!id.isEmpty())
                r.needed.insert(id);
        }
        for (const QJsonValue& value : json::list(reply, "plan"_L1)) {
            // A plan entry that is no object becomes an empty one, has no action and is passed
            // over.
            const QJsonObject entry = value.toObject();
            if (json::textForm(entry.value("action"_L1)) != "skip"_L1)
                continue;
            const QString id = json::text(entry.value("sourceId"_L1)).value_or(QString());
            if (!id.isEmpty())
                r.existing.insert(id);
        }
        r.freeStorageBytes = json::truncatedNumber(reply, "freeStorageBytes"_L1);
        r.sessionId = json::text(reply.value("sessionId"_L1)).value_or(QString());
        r.skipCount = json::truncatedNumber(reply, "skipCount"_L1).value_or(0);
        r.conflictCount = json::truncatedNumber(reply, "conflictCount"_L1).value_or(0);
        r.phoneTracks = json::truncatedNumber(reply, "phoneTracks"_L1);
        r.phonePlaylists = json::truncatedNumber(reply, "phonePlaylists"_L1);
        return r;
    }
};

} // namespace

SyncRun::SyncRun(PageContext& page, SyncState& sync) : uploads(page, sync), page_(page), sync_(sync) {}

qsizetype SyncRun::prepareBodySizeHint(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists,
                                       const SyncSongIndex& index)
{
    // The fixed text around the two lists takes 28 characters, so 64 covers it. Each item adds one
    // for its comma: two songs with hints of 200 and 300 and no playlist give 64 + 201 + 301 =
    // 566.
    qsizetype size = 64;
    for (const SyncSong& song : songs)
        size += song.jsonSizeHint() + 1;
    for (const SyncPlaylist& playlist : playlists)
        size += playlist.jsonSizeHint(index) + 1;
    return size;
}

// Works on its arguments alone, because prepareSession runs it on a pool thread.
QByteArray SyncRun::prepareBody(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists)
{
    // Built once from the same songs and shared by the size hint and the playlists' JSON.
    const SyncSongIndex index(songs);
    JsonWriter writer(prepareBodySizeHint(songs, playlists, index));
    writer.beginObject();
    writer.key("tracks"_L1);
    writer.beginArray();
    for (const SyncSong& song : songs)
        song.toJson(writer, "pc"_L1);
    writer.endArray();
    writer.key("playlists"_L1);
    writer.beginArray();
    for (const SyncPlaylist& playlist : playlists)
        playlist.toJson(writer, index);
    writer.endArray();
    writer.endObject();
    return writer.take();
}

// Returns the description of a failure. The text is also empty when the phone is not connected, no
// songs are loaded, the user interrupted or the page is gone, so an empty result does not prove
// that a session exists; startSync looks at the stored sets as well.
QCoro::Task<QString> SyncRun::prepareSession()
{
    QString failed;
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    // Leaves before phoneBusy is set, so nothing has to be reset. An empty PIN is enough when the
    // connection is trusted.
    if (!base || (pin.isEmpty() && !api.hasTrustedConnection()) || !sync_.phoneConnected) {
        page_.log(QStringLiteral("Bitte zuerst mit dem Handy verbinden."));
        co_return failed;
    }
    if (sync_.syncSongs.isEmpty()) {
        page_.log(QStringLiteral("Keine Songs geladen."));
        co_return failed;
    }
    const QPointer<PageContext> page(&page_);
    // Compared later to see whether the user broke off this very request: a changed number means
    // yes, whatever error came of it.
    const quint64 interrupts = sync_.userInterrupts;
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.phoneWait = SyncState::PhoneWait::request;
        sync_.syncStatus = QStringLiteral("Pruefe Manifest gegen Handy ...");
    });
    try {
        // The lambda takes its own copies of the lists, since the state may change on this thread
        // while the body is built.
        auto build = [songs = sync_.syncSongs, playlists = sync_.syncPlaylists] { return prepareBody(songs, playlists); };
        QByteArray body = co_await runInPool(std::move(build));
        if (!stillShown(page))
            co_return failed;
        // The catch block below compares the same counter, logs the check as cancelled and goes on
        // to release the phone.
        if (sync_.userInterrupts != interrupts)
            throw SyncError(QStringLiteral("abgebrochen"));
        // The error is kept instead of handled at once, so that the page check and the reset of
        // phoneWait run for success and failure alike.
        std::exception_ptr failure;
        QJsonObject reply;
        try {
            reply = co_await api.postJson(PhoneApi::routeUri(*base, QStringLiteral("/sync/session/prepare")), pin,
                                          std::move(body));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!stillShown(page))
            co_return failed;
        page_.setState([this] { sync_.phoneWait = SyncState::PhoneWait::none; });
        if (failure)
            std::rethrow_exception(failure);
        struct Outcome {
            PreparedReply reply;
            StorageChoice choice;
            // Carries an exception from the pool back to this thread, where it is rethrown after
            // the page check.
            std::exception_ptr error;
        };
        // The priority playlists come from the library, so they are looked up here; the
        // rules then run on copies beside the reply's reading.
        const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
        QHash<QString, QList<DesktopLibraryTrack>> priorityTracks;
        if (profile && profile->syncPriority() == SyncPriority::playlists) {
            for (const QString& key : profile->priorityPlaylistIds())
                priorityTracks.insert(key, sync_.tracksForLibraryPlaylist(key));
        }
        auto read = [reply = std::move(reply), profile, songs = sync_.syncSongs,
                     priorityTracks = std::move(priorityTracks)]() mutable {
            Outcome outcome;
            try {
                outcome.reply = PreparedReply::read(reply);
                outcome.choice = applyStorageRules(profile, outcome.reply.needed, outcome.reply.freeStorageBytes, songs,
                                                   [&priorityTracks](const QString& key) {
                                                       return priorityTracks.value(key);
                                                   });
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // The captured copies are emptied while still on the pool thread, after an error too,
            // so that this work does not fall to the thread of the user interface.
            reply = QJsonObject();
            songs = {};
            priorityTracks = {};
            return outcome;
        };
        Outcome outcome = co_await runInPool(std::move(read));
        if (!stillShown(page))
            co_return failed;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        const PreparedReply& r = outcome.reply;
        const StorageChoice& choice = outcome.choice;
        // One state change, so the session id, the sets and their counts always match. The lambda
        // refers to locals and the log line below reads what it stores, so it has to run before
        // setState returns.
        page_.setState([this, &r, &choice] {
            sync_.storageDeferredCount = choice.deferred;
            sync_.syncSessionId = r.sessionId;
            // The sets of an earlier prepare may hold tens of thousands of ids.
            releaseInPool(std::exchange(sync_.neededSourceIds, choice.chosen));
            releaseInPool(std::exchange(sync_.existingSourceIds, r.existing));
            // Counted after the storage rules, so deferred songs are not in it.
            sync_.neededSongCount = choice.chosen.size();
            sync_.skipCount = r.skipCount;
            sync_.conflictCount = r.conflictCount;
            if (r.phoneTracks)
                sync_.phoneTrackCount = *r.phoneTracks;
            if (r.phonePlaylists)
                sync_.phonePlaylistCount = *r.phonePlaylists;
            sync_.freeStorageBytes = r.freeStorageBytes;
            sync_.syncStatus = QStringLiteral("Bereit zum Sync");
        });
        QString line = QStringLiteral("Manifest fertig: %1 für diesen Sync ausgewählt, %2 vorhanden, %3 Konflikt(e).")
                           .arg(sync_.neededSongCount)
                           .arg(sync_.skipCount)
                           .arg(sync_.conflictCount);
        if (sync_.storageDeferredCount >= 1)
            line += QStringLiteral(" %1 Titel wegen Speicherreserve zurückgestellt.").arg(sync_.storageDeferredCount);
        page_.log(line);
        releaseInPool(std::move(outcome));
    } catch (const std::exception& error) {
        // Once the page is gone, this object's members must not be touched either, so this check
        // comes before each use of them.
        if (!stillShown(page))
            co_return failed;
        // The user's stop or disconnect closed the request: that is no failure of the phone.
        if (sync_.userInterrupts != interrupts) {
            page_.log(QStringLiteral("Manifest-Pruefung abgebrochen."));
        } else {
            // The only place that fills the returned text; an interrupted check leaves it empty.
            failed = describeError(error);
            page_.log(QStringLiteral("Manifest-Pruefung fehlgeschlagen: ") + failed);
            // The screen shows what happened, not the step that was under way.
            page_.setState([this] { sync_.syncStatus = QStringLiteral("Manifest-Pruefung fehlgeschlagen"); });
        }
    }
    // A disconnect that broke off the request holds the phone until it is done.
    if (stillShown(page) && !sync_.phoneLink.disconnecting())
        page_.setState([this] {
            // startSync refuses to begin while phoneBusy is set, so it is cleared after success,
            // failure and interruption. phoneWait is reset again for the case that the request was
            // never sent.
            sync_.phoneBusy = false;
            sync_.phoneWait = SyncState::PhoneWait::none;
        });
    co_return failed;
}

// A failed request throws to the caller. The session id stays in the state, so startSync can send
// the closing request a second time. Address and PIN are owned by the coroutine, as it outlasts
// the call.
QCoro::Task<> SyncRun::finishSession(QUrl base, QString pin, std::optional<std::chrono::milliseconds> within)
{
    // Without a session there is nothing to close, and the caller takes this as a successful end.
    if (sync_.syncSessionId.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    JsonWriter writer;
    writer.beginObject();
    writer.field("sessionId"_L1, sync_.syncSessionId);
    writer.endObject();
    const QUrl uri = PhoneApi::routeUri(base, QStringLiteral("/sync/session/finish"));
    const QJsonObject reply = within ? co_await sync_.phoneApi.postJsonWithin(uri, pin, writer.take(), *within)
                                     : co_await sync_.phoneApi.postJson(uri, pin, writer.take());
    // Both counts are read into locals first; the state is touched only after the page check.
    const std::optional<qint64> tracks = json::truncatedNumber(reply, "tracks"_L1);
    const std::optional<qint64> playlists = json::truncatedNumber(reply, "playlists"_L1);
    if (!stillShown(page))
        co_return;
    page_.setState([this, &tracks, &playlists] {
        // A missing count leaves the one from the prepare reply in place.
        if (tracks)
            sync_.phoneTrackCount = *tracks;
        if (playlists)
            sync_.phonePlaylistCount = *playlists;
    });
}

// Sets the state back for a new run and is called inside a state change. Starts that end before
// any transfer use it too, so their history entry has zeros and a start time instead of the
// figures of the previous run. The session id, the song sets and skipCount come from the prepare
// step and are left alone.
void SyncRun::beginRunState(const QDateTime& startedAt)
{
    sync_.syncRunning = true;
    sync_.syncStarting = false;
    sync_.syncStopRequested = false;
    sync_.sentSongs = 0;
    sync_.syncErrorCount = 0;
    sync_.processedSongs = 0;
    sync_.metadataTotal = 0;
    sync_.metadataChecked = 0;
    sync_.metadataUpdated = 0;
    sync_.playCountTracks = 0;
    sync_.transferredBytes = 0;
    sync_.transferredTitles.clear();
    sync_.errorDetails.clear();
    sync_.syncDetail.clear();
    // recordSyncHistory writes nothing without this time, and the time estimate counts from it.
    sync_.syncStartedAt = startedAt;
    sync_.syncStatus = QStringLiteral("Sync laeuft ...");
    sync_.syncMessage = QStringLiteral("Sync laeuft. Du kannst ihn jederzeit stoppen; bereits bestaetigte Songs "
                                       "bleiben auf dem Handy gespeichert.");
}

// Sets the texts only; the callers set the flags and wrap it in a state change.
void SyncRun::showStopped()
{
    sync_.syncDetail.clear();
    sync_.syncStatus = QStringLiteral("Sync abgebrochen");
    sync_.syncMessage = QStringLiteral("Sync wurde gestoppt. Bereits bestaetigte Songs bleiben gespeichert. "
                                       "Fuer den Rest einfach erneut Manifest pruefen und Sync starten.");
}

// Ends a start that was stopped before the transfer began, with the same traces a stopped run
// leaves: final texts, a log line and a history entry.
QCoro::Task<> SyncRun::endStoppedStart(QDateTime begun, SyncHistory::RunSubject subject)
{
    const QPointer<PageContext> page(&page_);
    // After the state change below, syncStarting and syncRunning are both false, so this flag
    // alone keeps startSync from beginning again while the history is saved.
    alive_ = true;
    page_.setState([this, &begun] {
        beginRunState(begun);
        // beginRunState has just set it; both happen in one state change, so no running sync is
        // shown in between.
        sync_.syncRunning = false;
        showStopped();
        sync_.lastRunEnd = SyncState::RunEnd{sync_.syncStatus, sync_.syncMessage};
    });
    page_.log(QStringLiteral("Sync Ende: 0 gesendet, 0 Fehler, 0 verarbeitet."));
    co_await sync_.recordSyncHistory(u"cancelled"_s, std::move(subject));
    if (stillShown(page))
        alive_ = false;
}

// The counterpart of endStoppedStart for a manifest check that failed: one error, no songs, result
// "failed".
QCoro::Task<> SyncRun::endFailedStart(QDateTime begun, SyncHistory::RunSubject subject, QString failure)
{
    const QPointer<PageContext> page(&page_);
    alive_ = true;
    page_.setState([this, &begun, &failure] {
        beginRunState(begun);
        sync_.syncRunning = false;
        // Must follow beginRunState, which sets the count to 0.
        sync_.syncErrorCount = 1;
        sync_.syncStatus = QStringLiteral("Sync mit Fehlern beendet");
        sync_.syncMessage = QStringLiteral("Der Sync konnte nicht beginnen, weil die Manifest-Pruefung fehlgeschlagen "
                                           "ist: ")
            + failure + QStringLiteral(" Es wurde nichts uebertragen.");
        sync_.lastRunEnd = SyncState::RunEnd{sync_.syncStatus, sync_.syncMessage};
    });
    // Added after the state change, because beginRunState empties the list of error texts.
    sync_.addSyncHistoryError(u"Manifest: "_s + failure);
    page_.log(QStringLiteral("Sync Ende: 0 gesendet, 1 Fehler, 0 verarbeitet."));
    co_await sync_.recordSyncHistory(u"failed"_s, std::move(subject));
    if (stillShown(page))
        alive_ = false;
}

// Goes through the start (sources, manifest check), the transfer, the closing request and the
// clean-up. An early end of the start has to clear syncStarting, by endStart or through
// beginRunState, or no later sync could begin. From alive_ = true on, the path has to reach the
// clean-up unless the page is gone.
QCoro::Task<> SyncRun::startSync()
{
    // The end of an earlier run (closing request, history) may still be under way after a
    // disconnect cleared syncRunning.
    if (sync_.syncRunning || sync_.syncStarting || sync_.phoneBusy || alive_)
        co_return;
    const QPointer<PageContext> page(&page_);
    PhoneApi& api = sync_.phoneApi;
    // From here a stop ends the start as it ends a run, and the entry goes to the profile the
    // run started for, whatever phone connects before it ends.
    const QDateTime begun = page_.clock().nowLocal();
    const std::optional<SyncProfile> startProfile = sync_.deviceProfiles.activeProfile();
    // Evaluated when called, because loading the sources or preparing may change the number of
    // playlists; the profile stays the one from the start.
    const auto subject = [this, &startProfile] {
        return SyncHistory::RunSubject{startProfile ? startProfile->profileId() : QString(), sync_.syncPlaylists.size()};
    };
    // Set before the first suspension, so a second call made meanwhile returns at the check above.
    page_.setState([this] {
        sync_.syncStarting = true;
        sync_.syncStopRequested = false;
    });
    const auto endStart = [this] { page_.setState([this] { sync_.syncStarting = false; }); };
    if (startProfile) {
        // Only a source that names an auto playlist makes the start load the sources again; a
        // "manual:" playlist or another source type does not.
        const bool hasAutoPlaylist
            = std::any_of(startProfile->sources().begin(), startProfile->sources().end(), [](const auto& s) {
                  return s.type == ProfileSourceType::libraryPlaylist && s.path.startsWith("auto:"_L1);
              });
        if (hasAutoPlaylist) {
            co_await sync_.loadProfileSources(*startProfile);
            if (!stillShown(page))
                co_return;
            // The phone was taken by something else during the loading, so the start gives way
            // quietly. After a stop it goes on instead, to reach endStoppedStart and its history
            // entry.
            if (sync_.phoneBusy && !sync_.syncStopRequested) {
                endStart();
                co_return;
            }
        }
    }
    // An earlier check, or a run that was stopped or failed, may have left a session and its
    // needed songs; the start then uses them without asking the phone again.
    if (!sync_.syncStopRequested && (sync_.neededSourceIds.isEmpty() || sync_.syncSessionId.isEmpty())) {
        const QString failure = co_await prepareSession();
        if (!stillShown(page))
            co_return;
        // When a stop was requested too, the stop wins and the start ends as stopped below.
        if (!failure.isEmpty() && !sync_.syncStopRequested) {
            co_await endFailedStart(begun, subject(), failure);
            co_return;
        }
    }
    if (sync_.syncStopRequested) {
        co_await endStoppedStart(begun, subject());
        co_return;
    }
    // Also reached when prepareSession gave up without a failure text and left both sets empty.
    // Songs that are already on the phone are reason enough to go on, as their metadata and the
    // playlists may still need sending.
    if (sync_.neededSourceIds.isEmpty() && sync_.existingSourceIds.isEmpty()) {
        endStart();
        page_.log(QStringLiteral("Nichts zu uebertragen."));
        co_return;
    }
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    // Checked again because the connection may have changed during the waits above.
    if (!base || (pin.isEmpty() && !api.hasTrustedConnection()) || sync_.syncRunning || alive_) {
        endStart();
        co_return;
    }

    alive_ = true;
    // Fixed before the transfer, since the selection may be another one when the history is
    // written.
    const SyncHistory::RunSubject ranFor = subject();
    // Takes the present time, not begun, so the time estimate leaves out the manifest check. There
    // is no suspension since the last look at syncStopRequested, so clearing the flag here loses
    // no stop.
    page_.setState([this] { beginRunState(page_.clock().nowLocal()); });

    // Shared with the workers. Its stopped and lost marks outlast the flags in the state, which
    // are cleared before the result is determined.
    auto run = std::make_shared<UploadRun>();
    run->base = *base;
    run->pin = pin;
    // completed means that the run ended without error, stop or loss; closed means that the
    // closing request was answered. A run can be completed and not closed.
    bool completed = false;
    bool closed = false;
    try {
        const qint64 changed = co_await sync_.syncPlayCountsBeforeTransfer(*base, pin);
        if (!stillShown(page))
            co_return;
        page_.setState([this, changed] { sync_.playCountTracks = changed; });

        // Read again after the wait; the settings taken here hold for the whole run.
        const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
        // Four transfers without a profile, otherwise the profile's number held between 1 and
        // maxWorkers, so a stored 0 gives 1.
        const int connections = int(std::clamp<qint64>(profile ? profile->parallelTransfers() : 4, 1, maxWorkers));
        const std::shared_ptr<HttpClient> session
            = HttpClient::create(connections, std::chrono::duration_cast<std::chrono::seconds>(api.timeouts.postIdle));
        // Both members give requestStopSync a way to close the run's connections while requests
        // are in flight.
        api.sessionHttpClient = session;
        api.activeHttpClient = session;

        // Goes through the selection rather than the set, so the songs are queued in the
        // selection's order. The storage priority decides which songs go, not their sequence.
        for (const SyncSong& song : std::as_const(sync_.syncSongs)) {
            if (sync_.neededSourceIds.contains(song.sourceId))
                run->songs.append(song);
        }
        run->workers = connections;
        std::vector<QCoro::Task<>> workers;
        // No more workers than songs: 8 connections and 3 songs start 3, and an empty list starts
        // none.
        const qsizetype count = std::min<qsizetype>(connections, run->songs.size());
        for (qsizetype i = 0; i < count; ++i)
            workers.push_back(uploads.worker(run));
        // The tasks already run when they are created, so awaiting them in turn does not make them
        // work in turn. All must be done before the next steps, so that no upload is under way
        // when the session is closed.
        for (QCoro::Task<>& worker : workers)
            co_await std::move(worker);
        if (!stillShown(page))
            co_return;
        // Comes before the stop is looked at, so it also runs for a stopped or lost run.
        co_await uploads.keepStartedBaselines(run);
        if (!stillShown(page))
            co_return;
        // Copied into the run because syncStopRequested is cleared in the clean-up, before the
        // result is chosen.
        if (sync_.syncStopRequested)
            run->stopped = true;

        // With the phone as master, playlists and covers are not sent; the metadata still is.
        const bool phoneMaster = profile && profile->phoneIsPlayCountMaster();
        // Asked anew before each step, since a stop or a loss can come during the one before.
        const auto goOn = [&] { return !run->stopped && !run->lost && !sync_.syncStopRequested; };
        if (goOn()) {
            try {
                co_await sync_.sendExistingTrackMetadata(*base, pin);
            } catch (const std::exception& error) {
                if (!stillShown(page))
                    co_return;
                // Only logged: this handler adds no error, so the run can still end as completed.
                page_.log(QStringLiteral("Metadaten konnten nicht vor den Playlists abgeglichen werden: ")
                          + describeError(error));
            }
            if (!stillShown(page))
                co_return;
        }
        if (goOn()) {
            if (!phoneMaster) {
                std::exception_ptr failure;
                try {
                    co_await sync_.sendPlaylists(*base, pin);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!stillShown(page))
                    co_return;
                // The stop closed the request in flight: that is no failure of the phone.
                if (failure && sync_.syncStopRequested) {
                    // Neither counted nor added to the error texts, so the entry shows a stop and
                    // not a fault.
                    run->stopped = true;
                } else if (failure) {
                    // Unlike metadata and covers, failed playlists count as an error, which keeps
                    // the run from ending as completed.
                    page_.setState([this] { sync_.syncErrorCount += 1; });
                    sync_.addSyncHistoryError(u"Playlists: "_s + describeError(failure));
                    if (PhoneApi::looksLikeConnectionProblem(failure)) {
                        run->lost = true;
                        const QString message = PhoneApi::friendlyNetworkError(failure);
                        page_.setState([this, &message] {
                            sync_.phoneConnected = false;
                            // Makes closingLimit choose the short limit, so the closing request
                            // does not wait long for a phone that is gone. The lost mark is tested
                            // before the stop, so the result stays "connectionLost".
                            sync_.syncStopRequested = true;
                            sync_.syncMessage = message;
                        });
                        page_.log(sync_.syncMessage);
                    } else {
                        page_.log(u"Playlists konnten nicht uebertragen werden: "_s + describeError(failure));
                    }
                }
            } else if (!sync_.syncPlaylists.isEmpty()) {
                page_.log(QStringLiteral("Playlists wurden nicht zum Handy gesendet: In diesem Profil ist das Handy "
                                         "als Master festgelegt."));
            }
        }
        if (goOn() && !phoneMaster) {
            try {
                co_await sync_.sendCovers(*base, pin);
            } catch (const std::exception& error) {
                if (!stillShown(page))
                    co_return;
                // Only logged, as with the metadata.
                page_.log(QStringLiteral("Cover konnten nicht vollständig abgeglichen werden: ") + describeError(error));
            }
            if (!stillShown(page))
                co_return;
        }

        // Kept for the tests below, which need the page check first and then sort the failure into
        // stop, loss or neither.
        std::exception_ptr closing;
        try {
            // After a stop the user waits for this answer.
            co_await finishSession(*base, pin, closingLimit());
            closed = true;
        } catch (...) {
            closing = std::current_exception();
        }
        if (!stillShown(page))
            co_return;
        if (closing && !run->lost && sync_.syncStopRequested) {
            // Closed by the stop; the clean-up sends the closing request once more.
            run->stopped = true;
        } else if (closing) {
            // A loss found earlier is not reported a second time.
            if (!run->lost && PhoneApi::looksLikeConnectionProblem(closing)) {
                run->lost = true;
                const QString message = PhoneApi::friendlyNetworkError(closing);
                page_.setState([this, &message] {
                    sync_.phoneConnected = false;
                    sync_.syncMessage = message;
                });
                page_.log(sync_.syncMessage);
            } else {
                // The error count is left alone: the songs are already confirmed, and the clean-up
                // tries to close the session again.
                page_.log(u"Session-Abschluss konnte nicht bestaetigt werden: "_s + describeError(closing));
            }
        }

        // A stop that came during a closing request that still succeeded also ends the run as
        // stopped.
        if (!run->lost && !run->stopped && sync_.syncStopRequested)
            run->stopped = true;
        page_.setState([this, &run, &completed] {
            sync_.syncDetail.clear();
            // The order decides: a loss goes before a stop, because losing the phone can set
            // syncStopRequested as well, and errors count only when neither happened.
            if (run->lost) {
                sync_.syncStatus = QStringLiteral("Sync unterbrochen");
                sync_.syncMessage = QStringLiteral(
                    "Der Sync wurde wegen Verbindungsverlust beendet. Bereits bestaetigte Songs bleiben gespeichert. "
                    "Verbinde das Handy erneut und starte den Sync noch einmal.");
            } else if (run->stopped) {
                showStopped();
            } else if (sync_.syncErrorCount == 0) {
                sync_.syncStatus = QStringLiteral("Sync abgeschlossen");
                sync_.syncMessage = QStringLiteral(
                    "Sync abgeschlossen. Alle vom Handy angeforderten Songs wurden bestaetigt gespeichert.");
                // The only place that sets it; the clean-up and the steps after the run depend on
                // it.
                completed = true;
            } else {
                sync_.syncStatus = QStringLiteral("Sync mit Fehlern beendet");
                sync_.syncMessage = QStringLiteral(
                    "Sync beendet, aber einige Songs konnten nicht uebertragen werden. Details stehen im Protokoll.");
            }
        });
        page_.log(QStringLiteral("Sync Ende: %1 gesendet, %2 Fehler, %3 verarbeitet.")
                      .arg(sync_.sentSongs)
                      .arg(sync_.syncErrorCount)
                      .arg(sync_.processedSongs));
    } catch (const std::exception& error) {
        if (!stillShown(page))
            co_return;
        // The exception may have come after the texts above were set, so an earlier verdict is
        // withdrawn.
        completed = false;
        if (sync_.syncStopRequested && !run->lost) {
            // A step the stop broke off (the play counts, say) ends the run as stopped.
            run->stopped = true;
            page_.setState([this] { showStopped(); });
            page_.log(QStringLiteral("Sync Ende: %1 gesendet, %2 Fehler, %3 verarbeitet.")
                          .arg(sync_.sentSongs)
                          .arg(sync_.syncErrorCount)
                          .arg(sync_.processedSongs));
        } else {
            const QString text = describeError(error);
            // Counted before the texts are set; with the error added below, the history entry
            // shows why the run failed.
            page_.setState([this] { sync_.syncErrorCount += 1; });
            sync_.addSyncHistoryError(u"Sync: "_s + text);
            page_.log(u"Sync wurde wegen eines Fehlers beendet: "_s + text);
            page_.setState([this] {
                sync_.syncStatus = QStringLiteral("Sync mit Fehlern beendet");
                sync_.syncMessage = QStringLiteral(
                    "Der Sync konnte nicht vollständig abgeschlossen werden. Details stehen im Protokoll.");
                sync_.syncDetail.clear();
            });
        }
    }

    // Keeps the final texts of the run, as later steps may write their own into syncStatus.
    page_.setState([this] { sync_.lastRunEnd = SyncState::RunEnd{sync_.syncStatus, sync_.syncMessage}; });
    // The member is emptied before the client is closed, so a stop that comes now does not find it
    // there.
    if (const std::shared_ptr<HttpClient> session = std::exchange(api.sessionHttpClient, nullptr))
        session->forceClose();
    // Still open when the closing request failed or an exception skipped it.
    if (!closed) {
        try {
            // Its failure changes nothing, so the run does not wait long for it.
            co_await finishSession(*base, pin, api.timeouts.leaveTotal);
        } catch (const std::exception&) {
            // The phone closes a forgotten session itself; the run's result stands.
        }
        if (!stillShown(page))
            co_return;
    }
    page_.setState([this, completed] {
        // alive_ stays true until the history is saved, so clearing this flag does not yet let a
        // new run start.
        sync_.syncRunning = false;
        sync_.syncStopRequested = false;
        // A completed run leaves nothing of its session to resend: the next start asks the
        // phone again. A stopped or failed run keeps it, so a second start goes on with it.
        if (completed) {
            sync_.syncSessionId.clear();
            releaseInPool(std::exchange(sync_.neededSourceIds, {}));
            releaseInPool(std::exchange(sync_.existingSourceIds, {}));
        }
    });
    // Held weakly; once it is reset, lock() in requestStopSync yields nothing.
    api.activeHttpClient.reset();
    // The same order of precedence as for the texts: loss, stop, success, and failure for the
    // rest.
    const QString result = run->lost ? QStringLiteral("connectionLost")
        : run->stopped              ? QStringLiteral("cancelled")
        : completed                 ? QStringLiteral("completed")
                                    : QStringLiteral("failed");
    // Uses the subject fixed at the start, so the entry reaches the right profile even if another
    // one is active by now.
    co_await sync_.recordSyncHistory(result, ranFor);
    if (!stillShown(page))
        co_return;
    alive_ = false;
    // A run's replies and copies of the selection are gone: their pages go back.
    returnFreedHeapSoon();
    // After a loss there is no phone to ask.
    if (!run->lost) {
        co_await sync_.refreshStatus();
        if (!stillShown(page))
            co_return;
    }
    // Changes from the phone are fetched and a shutdown is scheduled only after a completed run; a
    // stop, a loss or an error ends here.
    if (completed) {
        co_await sync_.syncChangesFromPhone();
        if (!stillShown(page))
            co_return;
        // Set again after the two phone steps, so that the run's result is what remains on screen.
        page_.setState([this] { sync_.syncStatus = QStringLiteral("Sync abgeschlossen"); });
        co_await sync_.scheduleShutdownAfterSuccessfulSync();
    }
}

// No value means that finishSession uses the normal request; after a stop or a loss it gets the
// short limit.
std::optional<std::chrono::milliseconds> SyncRun::closingLimit() const
{
    if (!sync_.syncStopRequested)
        return std::nullopt;
    return sync_.phoneApi.timeouts.leaveTotal;
}

// Asks for the stop and returns at once. syncRunning and syncStarting stay as they are, because
// startSync clears them when it reaches its own end.
void SyncRun::requestStopSync()
{
    if (!sync_.syncRunning && !sync_.syncStarting)
        return;
    // Counter and flag must change before the clients are closed: the broken requests end in
    // handlers that read both to tell a stop from a failure.
    sync_.userInterrupts += 1;
    page_.setState([this] {
        sync_.syncStopRequested = true;
        sync_.syncStatus = QStringLiteral("Sync wird gestoppt ...");
        sync_.syncMessage = QStringLiteral("Sync wird abgebrochen. Der aktuelle Upload wird beendet und die "
                                           "Handy-Bibliothek danach sauber aktualisiert.");
    });
    PhoneApi& api = sync_.phoneApi;
    // Taken out of the member, so the client is closed here and not again by the clean-up of
    // startSync.
    if (const std::shared_ptr<HttpClient> session = std::exchange(api.sessionHttpClient, nullptr))
        session->forceClose();
    // Reaches a client whose request is in flight without being the run's own; it may also be the
    // one just closed.
    if (const std::shared_ptr<HttpClient> active = api.activeHttpClient.lock())
        active->forceClose();
    page_.log(QStringLiteral("Sync-Abbruch angefordert."));
}

// Gives done and total for the current phase: once metadataTotal is above 0, the metadata figures
// replace the song figures, so progress can start again from a lower value.
std::pair<qint64, qint64> SyncRun::progressCounts() const
{
    if (sync_.metadataTotal > 0)
        return {sync_.metadataChecked, sync_.metadataTotal};
    return {sync_.processedSongs, sync_.syncSongTotal()};
}

double SyncRun::syncProgress() const
{
    const auto [done, total] = progressCounts();
    // Avoids a division by zero. 30 of 120 gives 0.25, and a done count beyond the total is held
    // at 1.
    if (total < 1)
        return 0.0;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

QString SyncRun::syncTimeEstimate() const
{
    const auto [done, total] = progressCounts();
    // Here done is between 1 and total - 1 or there is no estimate, which also rules out a
    // division by zero. In a run, 0 of 120 shows that the time is being worked out, while 120 of
    // 120 or 0 of 0 shows the last steps.
    if (!sync_.syncRunning || !sync_.syncStartedAt || done <= 0 || done >= total) {
        return !sync_.syncRunning || done < total ? QStringLiteral("Wird berechnet …")
                                                  : QStringLiteral("Letzte Schritte …");
    }
    const qint64 elapsed = sync_.syncStartedAt->msecsTo(page_.clock().nowLocal());
    // Assumes that the rest goes at the average pace so far: 30 of 120 after 60 seconds leaves 90
    // × 60 / 30 = 180 seconds.
    const qint64 remaining = std::llround(double(total - done) * double(elapsed) / double(done));
    return QStringLiteral("Noch etwa ") + formatDuration(std::chrono::milliseconds(remaining));
}

// Takes effect with the next run, because startSync reads the number once and creates its workers
// from it.
QCoro::Task<> SyncRun::setParallelTransfers(SyncProfile profile, int count)
{
    // Compared after the limits are applied, so a count out of range that ends at the stored value
    // saves nothing.
    const int clamped = std::clamp(count, 1, maxWorkers);
    if (clamped == profile.parallelTransfers())
        co_return;
    const QPointer<PageContext> page(&page_);
    SyncProfile::Changes changes;
    changes.parallelTransfers = clamped;
    co_await sync_.deviceProfiles.replaceActiveProfile(profile.copyWith(changes));
    // The profile is the coroutine's own copy, so its name can still be read after the wait; the
    // page needs the check.
    if (stillShown(page))
        page_.log(u"Für "_s + profile.name() + u" werden künftig bis zu "_s + QString::number(clamped)
                  + u" Songs gleichzeitig übertragen."_s);
}

} // namespace app
