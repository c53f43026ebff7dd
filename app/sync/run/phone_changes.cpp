/*
 * Brings metadata, ratings and playlists changed on the phone into the PC library when the active
 * profile makes the phone the master. syncChangesFromPhone leads: it fetches the phone's tracks,
 * has them matched and compared, applies the differences, then does the same with the playlists
 * and saves if anything changed. The comparing functions work on copies in the thread pool, while
 * state is changed between the waits. After each wait the page is checked first, then whether the
 * data is still what was compared. phoneBusy is held throughout.
 */
#include "sync/run/phone_changes.h"

#include "context/page_context.h"
#include "core/heap_trim.h"
#include "core/json/json_read.h"
#include "core/own_error.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QPointer>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A missing member gives no value, but one of another type throws. Nothing catches that per track,
// so a single wrong member ends the whole comparison.
std::optional<double> numberMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (json::isMissing(value))
        return std::nullopt;
    if (!value.isDouble())
        throw json::JsonTypeError(u"tracks[]."_s + key, QStringLiteral("Zahl erwartet"));
    return value.toDouble();
}

// Missing stays apart from blank: without the member there is no value, while "  " becomes an
// empty text, which clears the field.
std::optional<QString> trimmedText(const QJsonObject& object, QLatin1StringView key)
{
    const std::optional<QString> text = json::text(object.value(key));
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

// A pool job's result or its exception, so the error keeps its type across threads.
template<typename T>
struct PoolOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    // For one call only, as it moves the value out. Without an error the value is there, since the
    // job either returned or threw.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Does not start a pool job but runs inside one: it calls the job at once on the current thread
// and keeps whatever it throws for take to rethrow.
template<typename Job>
auto inPool(Job&& job) -> PoolOutcome<decltype(job())>
{
    PoolOutcome<decltype(job())> outcome;
    try {
        outcome.value = job();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// Seventeen significant digits tell any two different doubles apart. No bpm gives an empty text
// and so differs from a bpm of 0, which gives "0".
QString bpmText(std::optional<double> bpm) { return bpm ? QString::number(*bpm, 'g', 17) : QString(); }

} // namespace

PhoneChanges::PhoneChanges(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// Gives a changed copy; the track itself stays, so trackChanges can compare the two.
DesktopLibraryTrack PhoneChanges::takePhoneMetadata(const DesktopLibraryTrack& track, const QJsonObject& phone)
{
    DesktopLibraryTrack::Changes changes;
    changes.title = trimmedText(phone, "title"_L1);
    changes.artist = trimmedText(phone, "artist"_L1);
    changes.album = trimmedText(phone, "album"_L1);
    changes.genre = trimmedText(phone, "genre"_L1);
    changes.composer = trimmedText(phone, "composer"_L1);
    changes.publisher = trimmedText(phone, "publisher"_L1);
    // A member the phone leaves out says nothing about the value: the PC's stays. An empty
    // text still clears.
    changes.year = json::text(phone.value("year"_L1));
    // Limited first, then cut and not rounded: 4.8 becomes 4, 7 becomes 5 and -1 becomes 0.
    if (const std::optional<double> rating = numberMember(phone, "rating"_L1))
        changes.rating = static_cast<qint64>(std::trunc(std::clamp(*rating, 0.0, 5.0)));
    if (const std::optional<double> bpm = numberMember(phone, "bpm"_L1))
        changes.bpm = *bpm;
    return track.copyWith(changes);
}

// Covers the fields takePhoneMetadata can set and has to grow with it: a field set there but not
// compared here would be dropped whenever it is the only change.
bool PhoneChanges::phoneFieldsDiffer(const DesktopLibraryTrack& a, const DesktopLibraryTrack& b)
{
    return a.title() != b.title() || a.artist() != b.artist() || a.album() != b.album() || a.genre() != b.genre()
        || a.composer() != b.composer() || a.publisher() != b.publisher() || a.year() != b.year()
        || QString::number(a.rating()) != QString::number(b.rating()) || bpmText(a.bpm()) != bpmText(b.bpm());
}

QList<PhoneChanges::TrackMatch> PhoneChanges::matchTracks(const QList<SyncSong>& songs,
                                                         const QList<DesktopLibraryTrack>& tracks,
                                                         const PhoneLibrary& phoneTracks)
{
    // The library's own lookup: the first track of a normalised path.
    QHash<QString, qsizetype> byPath;
    byPath.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (!byPath.contains(tracks[i].normalizedPath()))
            byPath.insert(tracks[i].normalizedPath(), i);
    }
    QList<TrackMatch> matches;
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const SyncSong& song = songs[i];
        // The id carries size and modification time besides the path, so what the phone holds
        // under another id of the same path is passed over.
        const std::optional<PhoneLibraryTrack> phone = phoneTracks.find(song.sourceId);
        if (!phone)
            continue;
        const auto entry = byPath.constFind(normalize(song.sourcePath));
        if (entry == byPath.cend())
            continue;
        // The indexes hold only for the lists given here. The track goes along as it was, so that
        // the caller can later tell whether the index still names the same record.
        matches.append(TrackMatch{i, *entry, tracks[*entry], phone->metadata()});
    }
    return matches;
}

QList<PhoneChanges::TrackChange> PhoneChanges::trackChanges(const QList<TrackMatch>& matches)
{
    QList<TrackChange> changes;
    for (const TrackMatch& match : matches) {
        DesktopLibraryTrack updated = takePhoneMetadata(match.track, match.phone);
        // Equal tracks are dropped here, so they neither count as changes nor cause a save.
        if (!phoneFieldsDiffer(match.track, updated))
            continue;
        changes.append(TrackChange{match.songIndex, match.libraryIndex, match.track, std::move(updated)});
    }
    return changes;
}

// Works in two passes: the first reads the reply and compares each phone list with the PC's lists
// as they came in, the second adds and merges. PC playlists the phone does not name stay as they
// are; none is ever removed.
PhoneChanges::PlaylistPlan PhoneChanges::planPlaylists(const QJsonObject& reply, const QList<SyncSong>& songs,
                                                       QList<MusicPlaylist> pcPlaylists, qint64 nowMicroseconds,
                                                       const QString& nowIso, const QSet<QString>& automaticNames)
{
    struct Kept {
        QJsonObject phone;
        QString name;
        // As the selection spells them: a stored entry must name the file.
        QStringList paths;
        // Whether the phone's list differs from a PC playlist of that name. Stays false for a new
        // name, which is added regardless.
        bool changed = false;
    };
    // Points into songs, which must outlive the map. Of several songs with one id the first
    // counts.
    QHash<QString, const SyncSong*> bySourceId;
    QSet<QString> selected;
    bySourceId.reserve(songs.size());
    selected.reserve(songs.size());
    for (const SyncSong& song : songs) {
        if (!bySourceId.contains(song.sourceId))
            bySourceId.insert(song.sourceId, &song);
        selected.insert(normalize(song.sourcePath));
    }
    // Expects the name already in lower case. It looks into the live list, so it also finds
    // playlists the second pass has just added.
    const auto findByName = [&pcPlaylists](const QString& lowerName) -> qsizetype {
        for (qsizetype i = 0; i < pcPlaylists.size(); ++i) {
            if (pcPlaylists[i].name.toLower() == lowerName)
                return i;
        }
        return -1;
    };

    QList<Kept> kept;
    for (const QJsonValue& value : json::list(reply, "playlists"_L1)) {
        if (!value.isObject())
            continue;
        const QJsonObject phone = value.toObject();
        if (json::boolOr(phone.value("isSmart"_L1), false))
            continue;
        const QJsonValue tracks = phone.value("tracks"_L1);
        // A list without tracks is accepted and dropped further down as empty; any other type
        // breaks off the whole plan.
        if (!json::isMissing(tracks) && !tracks.isArray())
            throw json::JsonTypeError(QStringLiteral("playlists[].tracks"), QStringLiteral("Liste erwartet"));
        const QString name = json::textOr(phone.value("name"_L1), QString()).trimmed();
        // The names of automatic playlists come in lower case from the caller; a phone list of
        // such a name is not taken over.
        if (name.isEmpty() || automaticNames.contains(name.toLower()))
            continue;
        QStringList paths;
        QStringList order;
        QSet<QString> seen;
        for (const QJsonValue& entry : tracks.toArray()) {
            if (!entry.isObject())
                continue;
            const auto song = bySourceId.constFind(json::textOr(entry.toObject().value("sourceId"_L1), QString()));
            if (song == bySourceId.cend())
                continue;
            QString normalized = normalize((*song)->sourcePath);
            // Each file counts once, at its first place: A, B, A becomes A, B.
            if (seen.contains(normalized))
                continue;
            seen.insert(normalized);
            order.append(std::move(normalized));
            paths.append((*song)->sourcePath);
        }
        // A phone list without any song of the selection says nothing here, so an emptied one does
        // not empty the PC's playlist.
        if (paths.isEmpty())
            continue;
        bool changed = false;
        if (const qsizetype found = findByName(name.toLower()); found >= 0) {
            // A new order is a change as much as an added or removed song.
            QStringList pcOrder;
            QSet<QString> pcSeen;
            // Only selected entries are compared, for the others are unknown to this selection.
            // With X not selected, the PC's X, A, B equals the phone's A, B but differs from B, A.
            for (const QString& path : std::as_const(pcPlaylists[found].trackPaths)) {
                QString normalized = normalize(path);
                if (selected.contains(normalized) && !pcSeen.contains(normalized)) {
                    pcSeen.insert(normalized);
                    pcOrder.append(std::move(normalized));
                }
            }
            changed = pcOrder != order;
        }
        kept.append(Kept{phone, name, std::move(paths), changed});
    }

    qint64 count = 0;
    for (Kept& list : kept) {
        // Searched anew because an earlier round may have added the name: of two new lists called
        // "Mix" the first is added, and the second finds it, is not marked as changed and is
        // dropped.
        const qsizetype found = findByName(list.name.toLower());
        if (found < 0) {
            const std::optional<QString> phoneId = json::text(list.phone.value("id"_L1));
            // The prefix marks the origin; a list without an id gets the current time instead.
            QString id = u"phone_"_s + phoneId.value_or(QString::number(nowMicroseconds));
            // Another phone may use the same ids, and an own playlist may hold this one.
            const auto taken = [&pcPlaylists](const QString& candidate) {
                return std::any_of(pcPlaylists.cbegin(), pcPlaylists.cend(),
                                   [&](const MusicPlaylist& p) { return p.id == candidate; });
            };
            if (taken(id)) {
                const QString stem = id;
                // Counts up until the id is free: with "phone_7" taken and a time of 1000,
                // "phone_7_1000" is tried, then "phone_7_1001".
                qint64 micros = nowMicroseconds;
                do {
                    id = stem + u'_' + QString::number(micros++);
                } while (taken(id));
            }
            QString created = json::text(list.phone.value("createdAtIso"_L1)).value_or(QString());
            if (created.isEmpty())
                created = nowIso;
            pcPlaylists.append(MusicPlaylist{id, list.name, std::move(list.paths), created});
            count += 1;
        } else if (list.changed) {
            // The phone's order fills the places of the selected entries; the others stay
            // where they are, and what the phone added comes last.
            const MusicPlaylist& old = pcPlaylists[found];
            QStringList merged;
            merged.reserve(old.trackPaths.size() + list.paths.size());
            // Index of the phone's next path. With A, B and C selected, the PC's A, X, B and the
            // phone's B, A, C give B, X, A, C. If the phone has only B, the result is B, X: places
            // left over vanish.
            qsizetype next = 0;
            for (const QString& path : old.trackPaths) {
                if (!selected.contains(normalize(path)))
                    merged.append(path);
                else if (next < list.paths.size())
                    merged.append(list.paths[next++]);
            }
            while (next < list.paths.size())
                merged.append(list.paths[next++]);
            // Id, creation time and the PC's spelling of the name are kept; only the paths change.
            pcPlaylists[found] = MusicPlaylist{old.id, old.name, std::move(merged), old.createdAtIso};
            count += 1;
        }
    }
    return PlaylistPlan{std::move(pcPlaylists), count};
}

QCoro::Task<> PhoneChanges::syncChangesFromPhone()
{
    PhoneApi& api = sync_.phoneApi;
    const std::optional<QUrl> base = api.baseUri();
    const QString pin = sync_.pinController.trimmed();
    // A PIN is not needed when a trusted connection exists. A running sync or another task with
    // the phone rules this one out.
    if (!base || (pin.isEmpty() && !api.hasTrustedConnection()) || !sync_.phoneConnected || sync_.phoneBusy
        || sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    // Compared after each request: another value means the user broke in during the wait.
    const quint64 interrupts = sync_.userInterrupts;
    // "Verbindung trennen" may break off the two requests to the phone, not the work between.
    const auto waitOnPhone = [this](bool waiting) {
        page_.setState([this, waiting] {
            sync_.phoneWait = waiting ? SyncState::PhoneWait::request : SyncState::PhoneWait::none;
        });
    };
    // No wait lies between the check of phoneBusy above and setting it here, so a second call
    // cannot slip in.
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.phoneWait = SyncState::PhoneWait::request;
        sync_.syncStatus = QStringLiteral("Gleiche Änderungen vom Handy ab ...");
    });
    try {
        // Under a PC master nothing of the phone's library is taken: it is not fetched.
        const std::optional<SyncProfile> profile = sync_.deviceProfiles.activeProfile();
        // Without an active profile the PC counts as master too.
        if (!profile || !profile->phoneIsPlayCountMaster()) {
            waitOnPhone(false);
            page_.log(QStringLiteral("PC ist Master: Handy-Metadaten und -Playlists wurden nicht übernommen."));
        } else {
            PhoneLibrary phoneTracks
                = co_await api.getLibraryTracks(PhoneApi::routeUri(*base, QStringLiteral("/library/tracks")), pin);
            if (!stillShown(page))
                co_return;
            // Leads to the catch below, which finds the counter changed and logs the break-off
            // instead of this text.
            if (sync_.userInterrupts != interrupts)
                throw SyncError(QStringLiteral("abgebrochen"));
            waitOnPhone(false);
            qint64 counter = 0;
            LibraryState& lib = page_.library();
            // Matched and compared on copies; the selection comes back whole with the
            // phone's metadata, so the UI thread copies no song.
            struct Compared {
                QList<TrackChange> changes;
                QList<SyncSong> songs;
            };
            // Shares its buffer with the selection and is kept past the comparison: it shows
            // whether the selection was changed and gives back single songs.
            QList<SyncSong> songs = sync_.syncSongs;
            auto compare = [songs, tracks = lib.libraryTracks(), phone = std::move(phoneTracks)]() mutable {
                return inPool([&] {
                    // The result shares the buffer of songs until the first write, so the real
                    // copy is made in the pool, and only if something changed.
                    Compared result{trackChanges(matchTracks(songs, tracks, phone)), songs};
                    for (const TrackChange& change : std::as_const(result.changes)) {
                        SyncSong& song = result.songs[change.songIndex];
                        song = song.copyWithMetadata(change.newTrack);
                    }
                    // The captured lists are let go here, so that this happens in the pool and
                    // before the freed heap is returned.
                    phone = {};
                    tracks = {};
                    songs = {};
                    returnFreedHeap();
                    return result;
                });
            };
            PoolOutcome<Compared> comparedInPool = co_await runInPool(std::move(compare));
            if (!stillShown(page))
                co_return;
            // An error from the pool is thrown here, inside the try block and after the page
            // check.
            Compared compared = comparedInPool.take();
            page_.setState([&] {
                // While songs holds the old buffer, any write to the selection has to move to a
                // new one. The same address and size therefore mean that it is untouched and can
                // be replaced as a whole.
                const bool songsAsTaken
                    = sync_.syncSongs.constData() == songs.constData() && sync_.syncSongs.size() == songs.size();
                for (const TrackChange& change : std::as_const(compared.changes)) {
                    // The library or the selection may have changed during the comparison.
                    if (change.libraryIndex >= lib.libraryTracks().size()
                        || !lib.libraryTracks()[change.libraryIndex].isSameRecord(change.oldTrack)) {
                        // The library did not take this change, so the prepared list gets the old
                        // song back. Otherwise the selection would show metadata the library does
                        // not have. A changed selection never receives that list.
                        if (songsAsTaken)
                            compared.songs[change.songIndex] = songs[change.songIndex];
                        continue;
                    }
                    lib.replaceLibraryTrack(change.libraryIndex, change.newTrack);
                    // The selection was changed, so the index may now name another song; only one
                    // with the same path gets the metadata.
                    if (!songsAsTaken && change.songIndex < sync_.syncSongs.size()
                        && normalize(sync_.syncSongs[change.songIndex].sourcePath) == change.newTrack.normalizedPath())
                        sync_.syncSongs[change.songIndex]
                            = sync_.syncSongs[change.songIndex].copyWithMetadata(change.newTrack);
                    counter += 1;
                }
                if (songsAsTaken)
                    sync_.syncSongs = std::move(compared.songs);
            });
            // The songs replaced may have their last reference here.
            releaseInPool(std::move(songs));

            waitOnPhone(true);
            const QJsonObject listsReply
                = co_await api.getJson(PhoneApi::routeUri(*base, QStringLiteral("/library/playlists")), pin);
            if (!stillShown(page))
                co_return;
            if (sync_.userInterrupts != interrupts)
                throw SyncError(QStringLiteral("abgebrochen"));
            waitOnPhone(false);
            const QList<MusicPlaylist> before = lib.musicPlaylists;
            // Read once, so that a second plan gives new playlists the same ids and times as the
            // first.
            const qint64 micros = page_.clock().nowMicroseconds();
            const QString nowIso = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
            // Trimmed and in lower case, the form in which planPlaylists looks the names up.
            QSet<QString> automaticNames;
            for (const AutoPlaylist& automatic : std::as_const(lib.autoPlaylists))
                automaticNames.insert(automatic.name.trimmed().toLower());
            auto plan = [listsReply, songs = sync_.syncSongs, before, micros, nowIso, automaticNames] {
                return inPool([&] { return planPlaylists(listsReply, songs, before, micros, nowIso, automaticNames); });
            };
            PoolOutcome<PlaylistPlan> plannedInPool = co_await runInPool(std::move(plan));
            if (!stillShown(page))
                co_return;
            PlaylistPlan planned = plannedInPool.take();
            // An edit meanwhile: plan again over the lists as they are now.
            if (lib.musicPlaylists != before)
                planned = planPlaylists(listsReply, sync_.syncSongs, lib.musicPlaylists, micros, nowIso, automaticNames);
            // There is no wait between the comparison with the current lists and this assignment,
            // so no edit on this thread can fall in between and be overwritten.
            if (planned.changes > 0)
                page_.setState([&] { lib.musicPlaylists = std::move(planned.playlists); });
            counter += planned.changes;

            if (counter > 0) {
                // The save reports failure as a text, which becomes an error here for the common
                // log line. What was already taken over stays in memory.
                const QString failure = co_await page_.saveDesktopLibrary();
                if (!stillShown(page))
                    co_return;
                if (!failure.isEmpty())
                    throw SyncError(failure);
            }
            page_.setState([] {});
            page_.log(u"Handy-Master abgeglichen: "_s + QString::number(counter) + u" lokale Änderungen übernommen."_s);
        }
    } catch (const std::exception& error) {
        if (!stillShown(page))
            co_return;
        // The user's disconnect closed the request: that is no failure of the phone.
        if (sync_.userInterrupts != interrupts)
            page_.log(u"Handy-Abgleich abgebrochen."_s);
        else
            page_.log(u"Handy-Abgleich fehlgeschlagen: "_s + describeError(error));
    }
    // A disconnect that broke off a request holds the phone until it is done.
    if (stillShown(page) && !sync_.phoneLink.disconnecting())
        page_.setState([this] {
            // Reached after success, after a failure and under a PC master alike. Once the flag is
            // set, only a page that is gone or a running disconnect leaves it standing.
            sync_.phoneBusy = false;
            sync_.phoneWait = SyncState::PhoneWait::none;
        });
}

} // namespace app
