/*
 * Runs one clean-up of the phone as a single coroutine: it checks whether the run may start, loads
 * the profile's sources, sends the phone the list of songs to keep and reads back what it would
 * delete. The reply is filtered against the profile's own ids and paths, the user picks and
 * confirms, and the picked ids go out with the same keep list. The list work sits in static
 * helpers that use nothing but their arguments, so it can run in the pool on copies. The phoneBusy
 * flag guards the whole run, and after a wait stillShown() has to be asked before page_ or sync_
 * is used again.
 */
#include "sync/run/phone_cleanup.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_track.h"
#include "library/library_state.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/question_dialog.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace app {

PhoneCleanup::PhoneCleanup(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Answers from the present state alone and changes nothing, so the result holds just until the
// connection or the library changes. The run asks it before it sets phoneBusy.
QString PhoneCleanup::cleanupRefusal(const SyncProfile& profile) const
{
    // Two empty ids would compare equal, so a phone without an id is refused before the comparison
    // counts.
    if (sync_.phoneDeviceId.isEmpty() || profile.deviceId() != sync_.phoneDeviceId)
        return u"Dieses Geräteprofil gehört nicht zum verbundenen Handy."_s;
    if (page_.library().libraryTracks().isEmpty())
        return u"Die Musikbibliothek ist leer."_s;
    return {};
}

// Writes the log and the status text but leaves phoneBusy alone: a caller that has already set the
// flag must clear it itself. The reason is placed between two fixed texts in the log.
void PhoneCleanup::refuse(const QString& reason)
{
    page_.log(u"Aufräumen abgebrochen: "_s + reason + u" Es wurde nichts gelöscht."_s);
    page_.setState([this] { sync_.syncStatus = u"Aufräumen abgebrochen"_s; });
}

QStringList PhoneCleanup::keepList(const QList<SyncSong>& songs)
{
    QStringList ids;
    // The set answers whether an id was seen without searching the list again for each song. The
    // source ids s1, s2, s1 give s1, s2.
    QSet<QString> seen;
    ids.reserve(songs.size());
    for (const SyncSong& song : songs) {
        if (seen.contains(song.sourceId))
            continue;
        seen.insert(song.sourceId);
        ids.append(song.sourceId);
    }
    return ids;
}

// Elements that are not objects are passed over, so the result can be shorter than the phone's
// array. An entry without an id still becomes a candidate here; sendableIds() later refuses its
// empty id.
QList<CleanupCandidate> PhoneCleanup::candidates(const QJsonObject& reply)
{
    QList<CleanupCandidate> found;
    const QJsonArray tracks = json::list(reply, "tracks"_L1);
    found.reserve(tracks.size());
    for (const QJsonValue& value : tracks) {
        if (!value.isObject())
            continue;
        const QJsonObject track = value.toObject();
        CleanupCandidate candidate;
        candidate.id = json::textOr(track.value("id"_L1), QString());
        candidate.sourceId = json::textOr(track.value("sourceId"_L1), QString());
        candidate.sourcePath = json::textOr(track.value("sourcePath"_L1), QString());
        candidate.title = json::textOr(track.value("title"_L1), u"Unbekannter Titel"_s);
        candidate.artist = json::textOr(track.value("artist"_L1), QString());
        // The artist is read with an empty fallback first, so an artist that is present but empty
        // gets the placeholder too.
        if (candidate.artist.isEmpty())
            candidate.artist = u"Unbekannter Interpret"_s;
        candidate.sizeBytes = json::truncatedNumber(track, "sizeBytes"_L1).value_or(0);
        // The row text is built from the candidate, so the other fields have to be filled before
        // this call.
        candidate.rowText = cleanupRowText(candidate);
        found.append(std::move(candidate));
    }
    return found;
}

// Works on the list in place. One match is enough: a candidate with id p1 and source id s7 goes
// when s7 is kept, even though p1 is unknown to the profile.
qsizetype PhoneCleanup::dropKept(QList<CleanupCandidate>& found, const Kept& kept)
{
    const auto isKept = [&kept](const CleanupCandidate& candidate) {
        // The tests for empty text keep a track without a source id or path from matching an empty
        // entry in the sets. The path must pass through the same normalize() that filled
        // normalizedPaths, or equal paths would not be found.
        return kept.ids.contains(candidate.id) || (!candidate.sourceId.isEmpty() && kept.ids.contains(candidate.sourceId))
               || (!candidate.sourcePath.isEmpty() && kept.normalizedPaths.contains(normalize(candidate.sourcePath)));
    };
    return found.removeIf(isKept);
}

// The last filter before ids go into the delete request. Chosen a, b, a, x with a and b offered
// and b kept gives just a: b is kept, the second a is a repeat and x was not offered.
QStringList PhoneCleanup::sendableIds(const QStringList& chosen, const QSet<QString>& offered, const Kept& kept)
{
    QStringList ids;
    QSet<QString> seen;
    for (const QString& id : chosen) {
        if (id.isEmpty() || !offered.contains(id) || kept.ids.contains(id) || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    return ids;
}

// The profile is taken by value so that the coroutine owns it across its waits; a reference could
// outlive the caller's object.
QCoro::Task<> PhoneCleanup::previewAndCleanPhone(SyncProfile profile)
{
    PhoneApi& api = sync_.phoneApi;
    // Address and PIN are read once, so the preview and the delete request use the same ones even
    // if the fields change while a dialog is open.
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    if (!base || !sync_.phoneConnected || (pin.isEmpty() && !api.hasTrustedConnection())) {
        page_.log(u"Bitte verbinde zuerst dieses Geräteprofil mit dem Handy."_s);
        co_return;
    }
    if (profile.sources().isEmpty()) {
        page_.log(u"Aufräumen abgebrochen: Dieses Profil hat noch keine gespeicherten Quellen."_s);
        co_return;
    }
    // A second start while dialogs are open would ask twice.
    if (sync_.phoneBusy || sync_.syncRunning)
        co_return;
    // The keep list says what this phone keeps; another phone's list would offer this
    // phone's songs for deletion.
    if (const QString refusal = cleanupRefusal(profile); !refusal.isEmpty()) {
        refuse(refusal);
        co_return;
    }
    // The QPointer becomes null when the page is destroyed during a wait, which lets the check
    // after it work without touching the page.
    const QPointer<PageContext> page(&page_);
    // No co_await lies between the busy test above and this change, so a second start cannot slip
    // in between.
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.syncStatus = u"Prüfe nicht mehr ausgewählte Handy-Songs ..."_s;
    });
    try {
        // Has to finish before the keep list is built, because that list is read from
        // sync_.syncSongs and sync_.syncPlaylists afterwards. The library is tested again below
        // since it may have changed during the wait.
        const ProfileLoadResult loaded = co_await sync_.loadProfileSources(profile);
        if (!stillShown(page))
            co_return;
        // A keep list from a half-loaded profile would offer songs it still selects.
        QString refusal;
        if (!loaded.complete)
            refusal = u"Die Quellen des Profils konnten nicht vollständig geladen werden"_s
                + (loaded.problem.isEmpty() ? u"."_s : u": "_s + loaded.problem);
        else if (page_.library().libraryTracks().isEmpty())
            refusal = u"Die Musikbibliothek ist leer."_s;
        else if (sync_.syncSongs.isEmpty())
            refusal = u"Das Profil wählt gerade keinen Song aus."_s;
        // This return skips the reset at the end of the method, so the flag is cleared here.
        if (!refusal.isEmpty()) {
            refuse(refusal);
            page_.setState([this] { sync_.phoneBusy = false; });
            co_return;
        }
        page_.setState([this] { sync_.syncStatus = u"Prüfe nicht mehr ausgewählte Handy-Songs ..."_s; });
        struct Preview {
            QStringList keep;
            Kept kept;
            QByteArray body;
        };
        // The captures hold copies taken on the UI thread, so the pool job reads no page state. It
        // is mutable so that it can empty them at its end.
        auto write = [songs = sync_.syncSongs, playlists = sync_.syncPlaylists,
                      dead = loaded.missingEntries]() mutable {
            Preview preview{keepList(songs), {}, {}};
            preview.kept.ids = QSet<QString>(preview.keep.begin(), preview.keep.end());
            preview.kept.normalizedPaths.reserve(songs.size() + dead.size());
            for (const SyncSong& song : std::as_const(songs))
                preview.kept.normalizedPaths.insert(normalize(song.sourcePath));
            // Playlist entries count as kept even when no selected song has that path.
            for (const SyncPlaylist& playlist : std::as_const(playlists))
                for (const QString& entry : playlist.entries)
                    preview.kept.normalizedPaths.insert(normalize(entry));
            // Entries the load reported as missing still name songs of the profile, so their
            // counterparts on the phone are protected as well.
            for (const QString& path : std::as_const(dead))
                preview.kept.normalizedPaths.insert(normalize(path));
            // Emptied inside the job, so that songs whose last reference this is are freed in the
            // pool and not on the UI thread.
            songs = {};
            playlists = {};
            JsonWriter writer;
            writer.beginObject();
            writer.key("keepSourceIds"_L1);
            writer.stringList(preview.keep);
            writer.endObject();
            preview.body = writer.take();
            return preview;
        };
        Preview preview = co_await runInPool(std::move(write));
        if (!stillShown(page))
            co_return;
        // Kept for the delete request, which repeats the list the preview was based on.
        const QStringList keep = std::move(preview.keep);
        const Kept kept = std::move(preview.kept);
        QJsonObject previewReply
            = co_await api.postJson(PhoneApi::routeUri(*base, u"/sync/cleanup/preview"_s), pin, std::move(preview.body));
        if (!stillShown(page))
            co_return;
        // Thousands of candidates with their row texts are read beside the window.
        struct Found {
            QList<CleanupCandidate> candidates;
            qint64 freeable = 0;
            qsizetype kept = 0;
            std::exception_ptr error;
        };
        // The kept ids and paths are copied, not moved: sendableIds() needs them again after the
        // dialog.
        auto read = [reply = std::move(previewReply), kept]() mutable {
            Found found;
            try {
                found.candidates = candidates(reply);
                found.freeable = json::truncatedNumber(reply, "bytes"_L1).value_or(0);
                // A phone (a bug, an older app) may list what this profile keeps: never offered.
                found.kept = dropKept(found.candidates, kept);
                // The phone's total covers tracks that were just dropped, so it is added up anew.
                // Three tracks of 300 bytes reported as 900 become 600 after one is dropped. A
                // negative size counts as 0, and with nothing dropped the phone's own number
                // stays.
                if (found.kept > 0) {
                    found.freeable = 0;
                    for (const CleanupCandidate& candidate : std::as_const(found.candidates))
                        found.freeable += std::max<qint64>(0, candidate.sizeBytes);
                }
            } catch (...) {
                // The exception leaves the pool as a value and is thrown again after the wait,
                // where the catch block below reports it.
                found.error = std::current_exception();
            }
            reply = QJsonObject();
            return found;
        };
        Found parsed = co_await runInPool(std::move(read));
        if (!stillShown(page))
            co_return;
        if (parsed.error)
            std::rethrow_exception(parsed.error);
        QList<CleanupCandidate> found = std::move(parsed.candidates);
        const qint64 freeable = parsed.freeable;
        if (parsed.kept > 0)
            page_.log(u"Aufräumen: "_s + QString::number(parsed.kept)
                      + u" vom Handy genannte Song(s) gehören zu diesem Profil und werden nicht gelöscht."_s);
        // Must be filled before the candidates are moved into the dialog, which leaves the list
        // here without its contents.
        QSet<QString> offered;
        offered.reserve(found.size());
        for (const CleanupCandidate& candidate : std::as_const(found))
            offered.insert(candidate.id);
        if (found.isEmpty()) {
            page_.log(u"Aufräumen: Auf dem Handy gibt es keine alten PC-Sync-Songs außerhalb dieses Profils."_s);
            page_.setState([this] { sync_.syncStatus = u"Handy ist bereits aufgeräumt"_s; });
        } else {
            selectionDialog = new CleanupSelectionDialog(std::move(found), freeable, dialogParentWindow());
            const QPointer<CleanupSelectionDialog> dialog = selectionDialog;
            auto choosing = openDialog(dialog);
            const std::optional<bool> chose = co_await choosing;
            // The ids are read while the dialog still exists. A dialog that was destroyed or not
            // confirmed gives an empty list, which ends as a cancelled run.
            const QStringList chosen
                = dialog && isConfirmed(chose) ? sendableIds(dialog->chosenIds(), offered, kept) : QStringList();
            // Comes before the page check so that the dialog is released even when the page has
            // gone.
            if (dialog)
                dialog->deleteLater();
            if (!stillShown(page))
                co_return;
            bool confirmed = false;
            // With nothing left to send the second question is skipped, and the run is logged as
            // cancelled.
            if (!chosen.isEmpty()) {
                QuestionDialog* question = makeCleanupConfirmation(chosen.size(), dialogParentWindow());
                confirmationDialog = question;
                auto asking = openDialogOnce(question);
                confirmed = isConfirmed(co_await asking);
                if (!stillShown(page))
                    co_return;
            }
            if (!confirmed) {
                page_.log(u"Aufräumen abgebrochen."_s);
            } else {
                JsonWriter execute;
                execute.beginObject();
                execute.key("keepSourceIds"_L1);
                execute.stringList(keep);
                execute.key("trackIds"_L1);
                execute.stringList(chosen);
                execute.endObject();
                const QJsonObject done = co_await api.postJson(PhoneApi::routeUri(*base, u"/sync/cleanup/execute"_s),
                                                               pin, execute.take());
                if (!stillShown(page))
                    co_return;
                const qint64 count = json::truncatedNumber(done, "deletedCount"_L1).value_or(0);
                const qint64 bytes = json::truncatedNumber(done, "deletedBytes"_L1).value_or(0);
                // Awaited before the closing log line and status, so the text set below is the
                // last one written.
                co_await sync_.refreshStatus();
                if (!stillShown(page))
                    co_return;
                page_.log(u"Handy aufgeräumt: "_s + QString::number(count) + u" Song(s) entfernt, "_s + formatBytes(bytes)
                          + u" freigegeben."_s);
                page_.setState([this] { sync_.syncStatus = u"Handy aufgeräumt"_s; });
            }
        }
    } catch (const std::exception& error) {
        // The error can arrive after the page has gone; then neither the log nor the state may be
        // touched.
        if (!stillShown(page))
            co_return;
        page_.log(u"Aufräumen fehlgeschlagen: "_s + describeError(error));
        page_.setState([this] { sync_.syncStatus = u"Aufräumen fehlgeschlagen"_s; });
    }
    // Success, an empty preview, a cancelled choice and a reported failure all come through here,
    // so the flag is cleared in one place for them.
    if (stillShown(page))
        page_.setState([this] { sync_.phoneBusy = false; });
}

} // namespace app
