#include "sync/selection/sync_selection.h"

#include "context/page_context.h"
#include "core/file_choice.h"
#include "core/folder_choice.h"
#include "core/platform/folder_walk.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/playlists/playlist_file.h"
#include "library/table/library_group_pages.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "sync/records/sync_paths.h"
#include "sync/selection/library_source_dialog.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <deque>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

LibrarySourceChoiceAnswer& librarySourceChoiceAnswer()
{
    static LibrarySourceChoiceAnswer answer;
    return answer;
}

std::optional<PageId> groupPageOf(ProfileSourceType type)
{
    switch (type) {
    case ProfileSourceType::libraryArtist: return PageId::Artists;
    case ProfileSourceType::libraryAlbum: return PageId::Albums;
    case ProfileSourceType::libraryGenre: return PageId::Genres;
    case ProfileSourceType::libraryFolder: return PageId::Folders;
    case ProfileSourceType::libraryComposer: return PageId::Composers;
    case ProfileSourceType::libraryYear: return PageId::Years;
    case ProfileSourceType::libraryPublisher: return PageId::Publishers;
    case ProfileSourceType::libraryRating: return PageId::Ratings;
    default: return std::nullopt;
    }
}

// The audio files of a walk, each once.
class AudioFileCollector final : public FolderWalkVisitor {
public:
    explicit AudioFileCollector(QStringList& files) : files_(files) {}

    void file(const QString& path) override
    {
        if (isAudioFile(path) && seen_.insert(normalize(path)).second)
            files_.append(path);
    }

private:
    QStringList& files_;
    std::set<QString> seen_;
};

// What the pool reads of one run of file sources (songs, folders, playlist files).
struct FileSourceResult {
    QStringList files;
    std::optional<SyncPlaylist> playlist;
    bool missing = false;
    QString error;
};

FileSourceResult readFileSource(const ProfileSource& source)
{
    FileSourceResult result;
    const QFileInfo info(source.path);
    switch (source.type) {
    case ProfileSourceType::folder: {
        if (!info.isDir()) {
            result.missing = true;
            break;
        }
        AudioFolderListing listing = listAudioFiles(source.path);
        result.files = std::move(listing.files);
        result.error = std::move(listing.error);
        break;
    }
    case ProfileSourceType::playlist: {
        if (!info.exists()) {
            result.missing = true;
            break;
        }
        PlaylistFileRead read = readPlaylistFile(source.path);
        if (!read.error.isEmpty()) {
            result.error = read.error;
            break;
        }
        for (const QString& file : std::as_const(read.files)) {
            if (isAudioFile(file))
                result.files.append(file);
        }
        result.playlist = SyncPlaylist::fromFileOnly(source.path, result.files);
        break;
    }
    default:
        if (!info.exists())
            result.missing = true;
        else if (isAudioFile(source.path))
            result.files.append(source.path);
        break;
    }
    return result;
}

// One file handed to the song builder, with what the library knows of it.
struct SongInput {
    QString path;
    std::optional<QString> lastPlayedIso;
    std::optional<DesktopLibraryTrack> track;
    qint64 playCount = 0;
    qint64 rating = 0;
};

struct SongOutput {
    std::optional<SyncSong> song;
    bool failed = false; // gone or unreadable after the existence test
    bool gone = false;   // listed, but no longer there
};

QList<SongOutput> buildSongs(const QList<SongInput>& inputs)
{
    QList<SongOutput> outputs(inputs.size());
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const SongInput& in = inputs[i];
        if (!QFileInfo::exists(in.path)) {
            outputs[i].gone = true; // skipped, not counted as an error
            continue;
        }
        try {
            outputs[i].song.emplace(SyncSong::build(in.path, in.lastPlayedIso, in.track, in.playCount, in.rating));
        } catch (...) {
            outputs[i].failed = true;
        }
    }
    return outputs;
}

} // namespace

ProfileSourceType librarySourceType(LibrarySyncSourceKind kind)
{
    switch (kind) {
    case LibrarySyncSourceKind::all: return ProfileSourceType::libraryAll;
    case LibrarySyncSourceKind::artist: return ProfileSourceType::libraryArtist;
    case LibrarySyncSourceKind::album: return ProfileSourceType::libraryAlbum;
    case LibrarySyncSourceKind::genre: return ProfileSourceType::libraryGenre;
    case LibrarySyncSourceKind::folder: return ProfileSourceType::libraryFolder;
    case LibrarySyncSourceKind::composer: return ProfileSourceType::libraryComposer;
    case LibrarySyncSourceKind::year: return ProfileSourceType::libraryYear;
    case LibrarySyncSourceKind::publisher: return ProfileSourceType::libraryPublisher;
    case LibrarySyncSourceKind::rating: return ProfileSourceType::libraryRating;
    case LibrarySyncSourceKind::playlist: return ProfileSourceType::libraryPlaylist;
    }
    return ProfileSourceType::libraryAll;
}

QString libraryGroupValue(ProfileSourceType type, const DesktopLibraryTrack& track)
{
    const std::optional<PageId> page = groupPageOf(type);
    return page ? libraryGroupKey(*page, track) : QString();
}

AudioFolderListing listAudioFiles(const QString& folder)
{
    AudioFolderListing listing;
    AudioFileCollector collector(listing.files);
    // Name order within a folder, as a file manager shows it: the system's own order differs
    // from disk to disk.
    FolderWalkOptions options;
    options.nameOrder = true;
    options.statusOfEachEntry = true;
    options.enterUnidentifiedFolders = true;
    listing.error = walkFolder(toFileSystemPath(folder), options, collector).error;
    return listing;
}

QCoro::Task<std::optional<QList<ProfileSource>>>
chooseLibrarySources(QList<DesktopLibraryTrack> tracks, QList<LibraryPlaylistChoice> playlistChoices,
                     LibrarySyncSourceKind initialKind)
{
    if (const LibrarySourceChoiceAnswer& answer = librarySourceChoiceAnswer())
        co_return answer(tracks, playlistChoices, initialKind);
    const QPointer<LibrarySyncSourceDialog> dialog = new LibrarySyncSourceDialog(
        std::move(tracks), std::move(playlistChoices), initialKind, dialogParentWindow());
    auto asking = openDialog(dialog);
    const std::optional<bool> answer = co_await asking;
    std::optional<QList<ProfileSource>> chosen;
    if (dialog) {
        if (isConfirmed(answer))
            chosen = dialog->result();
        dialog->deleteLater();
    }
    co_return chosen;
}

void setLibrarySourceChoiceAnswer(LibrarySourceChoiceAnswer answer)
{
    librarySourceChoiceAnswer() = std::move(answer);
}

SyncSelection::SyncSelection(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// ---- resolution --------------------------------------------------------------------------

ResolvedLibrarySource SyncSelection::resolveLibraryProfileSource(const ProfileSource& source) const
{
    ResolvedLibrarySource resolved;
    const LibraryState& lib = page_.library();
    if (source.type == ProfileSourceType::libraryAll) {
        resolved.tracks = lib.libraryTracks();
    } else if (source.type == ProfileSourceType::libraryPlaylist) {
        resolved.tracks = tracksForLibraryPlaylist(source.path);
        SyncPlaylist playlist;
        playlist.name = libraryPlaylistName(source.path);
        playlist.sourcePath = "profile:"_L1 + source.path;
        playlist.entries.reserve(resolved.tracks.size());
        for (const DesktopLibraryTrack& track : std::as_const(resolved.tracks))
            playlist.entries.append(track.normalizedPath());
        resolved.playlist = std::move(playlist);
    } else if (const std::optional<PageId> page = groupPageOf(source.type)) {
        // Exact values: case and blanks count.
        for (const DesktopLibraryTrack& track : lib.libraryTracks()) {
            if (libraryGroupKey(*page, track) == source.path)
                resolved.tracks.append(track);
        }
    }
    return resolved;
}

QList<DesktopLibraryTrack> SyncSelection::tracksForLibraryPlaylist(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return {};
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    QList<DesktopLibraryTrack> tracks;
    if (kind == "manual"_L1) {
        for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists)) {
            if (playlist.id == id)
                tracks.append(lib.tracksForPaths(playlist.trackPaths));
        }
    } else if (kind == "auto"_L1) {
        for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists)) {
            if (playlist.id != id)
                continue;
            if (!playlist.sourcePlaylistPath.isEmpty())
                return lib.tracksForPaths(playlist.trackPaths);
            return lib.matchingAutoPlaylist(playlist);
        }
    }
    return tracks;
}

bool SyncSelection::libraryPlaylistExists(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return false;
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    if (kind == "manual"_L1)
        return std::any_of(lib.musicPlaylists.cbegin(), lib.musicPlaylists.cend(),
                           [&id](const MusicPlaylist& p) { return p.id == id; });
    if (kind == "auto"_L1)
        return std::any_of(lib.autoPlaylists.cbegin(), lib.autoPlaylists.cend(),
                           [&id](const AutoPlaylist& p) { return p.id == id; });
    return false;
}

QString SyncSelection::libraryPlaylistName(const QString& key) const
{
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return QStringLiteral("Playlist");
    const QStringView kind = QStringView(key).left(colon);
    const QString id = key.mid(colon + 1);
    const LibraryState& lib = page_.library();
    if (kind == "manual"_L1) {
        for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists)) {
            if (playlist.id == id)
                return playlist.name;
        }
    } else if (kind == "auto"_L1) {
        for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists)) {
            if (playlist.id == id)
                return playlist.name;
        }
    }
    return QStringLiteral("Nicht mehr vorhandene Playlist");
}

QList<LibraryPlaylistChoice> SyncSelection::libraryPlaylistChoices() const
{
    const LibraryState& lib = page_.library();
    QList<LibraryPlaylistChoice> choices;
    choices.reserve(lib.musicPlaylists.size() + lib.autoPlaylists.size());
    for (const MusicPlaylist& playlist : std::as_const(lib.musicPlaylists))
        choices.append({"manual:"_L1 + playlist.id, playlist.name, lib.countTracksForPaths(playlist.trackPaths), false});
    for (const AutoPlaylist& playlist : std::as_const(lib.autoPlaylists))
        choices.append({"auto:"_L1 + playlist.id, playlist.name, lib.countTracksForPaths(playlist.trackPaths), true});
    return choices;
}

// ---- building the selection --------------------------------------------------------------

QCoro::Task<> SyncSelection::replaceSongFiles(QHash<QString, QString> replaced)
{
    if (replaced.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    bool profilesChanged = false;
    page_.setState([&] {
        for (SyncProfile& profile : sync_.deviceProfiles.syncProfiles) {
            QList<ProfileSource> sources = profile.sources();
            bool changed = false;
            for (ProfileSource& source : sources) {
                const auto to = replaced.constFind(normalize(source.path));
                if (source.type == ProfileSourceType::song && to != replaced.cend()) {
                    source.path = *to;
                    changed = true;
                }
            }
            if (!changed)
                continue;
            SyncProfile::Changes changes;
            changes.sources = std::move(sources);
            profile = profile.copyWith(changes);
            profilesChanged = true;
        }
    });
    if (profilesChanged) {
        auto saving = sync_.deviceProfiles.saveProfiles();
        co_await saving;
        if (!stillShown(page))
            co_return;
    }
    // The selected songs are built again from the new files, each where the old one stood.
    QStringList olds;
    for (const SyncSong& song : std::as_const(syncSongs)) {
        if (replaced.contains(normalize(song.sourcePath)))
            olds.append(song.sourcePath);
    }
    for (const QString& old : olds) {
        const QString path = replaced.value(normalize(old));
        const LibraryState& lib = page_.library();
        std::optional<QString> lastPlayed;
        if (const QString* played = lib.lastPlayedAtIso->find(normalize(path)))
            lastPlayed = *played;
        std::optional<DesktopLibraryTrack> track;
        if (const DesktopLibraryTrack* entry = lib.trackForPath(path))
            track = *entry;
        std::optional<SyncSong> song;
        try {
            auto building = SyncSong::fromFile(path, lastPlayed, track, track ? track->playCount() : 0,
                                               track ? track->rating() : 0);
            song = co_await building;
        } catch (const std::exception& error) {
            if (stillShown(page))
                page_.log(QStringLiteral("Sync-Auswahl: ") + QString::fromUtf8(error.what()));
        }
        if (!stillShown(page))
            co_return;
        const QString key = normalize(old);
        const QString newKey = normalize(path);
        page_.setState([&] {
            const auto at = std::find_if(syncSongs.begin(), syncSongs.end(),
                                         [&](const SyncSong& s) { return normalize(s.sourcePath) == key; });
            if (at == syncSongs.end())
                return;
            const bool held = key != newKey && std::any_of(syncSongs.cbegin(), syncSongs.cend(), [&](const SyncSong& s) {
                return normalize(s.sourcePath) == newKey;
            });
            // One song per path: a new file already selected keeps its place.
            if (!song || held)
                syncSongs.erase(at);
            else
                *at = std::move(*song);
            sync_.discardPreparedSession();
        });
    }
}

QCoro::Task<> SyncSelection::loadFiles(QStringList files, QList<ProfileSource> profileSources, bool replace)
{
    co_await loadFileSongs(std::move(files), std::move(profileSources), replace);
}

QCoro::Task<SyncSelection::FileLoadCounts> SyncSelection::loadFileSongs(QStringList files,
                                                                        QList<ProfileSource> profileSources, bool replace)
{
    const QPointer<PageContext> page(&page_);
    FileLoadCounts counts;
    QList<SyncSong> songs;
    QSet<QString> known;
    if (!replace) {
        songs = syncSongs;
        known.reserve(songs.size() + files.size());
        for (const SyncSong& song : std::as_const(songs))
            known.insert(normalize(song.sourcePath));
    } else {
        known.reserve(files.size());
    }
    // Growing the list step by step would move every song again on the UI thread.
    songs.reserve(songs.size() + files.size());

    // The library is looked up here, a batch at a time, and the songs are built in the pool;
    // at most as many batches run as the pool has threads, so the event loop runs between
    // batches. A file whose normalised path is already known is not built: its song would
    // be dropped.
    const LibraryState& lib = page_.library();
    const qsizetype inFlightLimit = std::max(1, workPool().maxThreadCount());
    std::deque<QFuture<QList<SongOutput>>> running;
    qsizetype added = 0;
    qsizetype errors = 0;
    qsizetype next = 0;
    while (next < files.size() || !running.empty()) {
        if (next < files.size() && qsizetype(running.size()) < inFlightLimit) {
            QList<SongInput> batch;
            batch.reserve(std::min(kBuildBatch, files.size() - next));
            const OrderedMap<QString, QString>& lastPlayed = *lib.lastPlayedAtIso;
            for (; next < files.size() && batch.size() < kBuildBatch; ++next) {
                const QString& path = files[next];
                if (!isAudioFile(path))
                    continue;
                const QString normalized = normalize(path);
                if (known.contains(normalized))
                    continue;
                known.insert(normalized);
                SongInput in;
                in.path = path;
                if (const QString* played = lastPlayed.find(normalized))
                    in.lastPlayedIso = *played;
                if (const DesktopLibraryTrack* entry = lib.trackForNormalizedPath(normalized)) {
                    in.track = *entry;
                    in.playCount = entry->playCount();
                    in.rating = entry->rating();
                }
                batch.append(std::move(in));
            }
            if (!batch.isEmpty()) {
                auto job = [batch = std::move(batch)] { return buildSongs(batch); };
                running.push_back(QtConcurrent::run(&workPool(), std::move(job)));
            }
            continue;
        }
        QFuture<QList<SongOutput>> oldest = std::move(running.front());
        running.pop_front();
        QList<SongOutput> batch = co_await awaitResult(std::move(oldest));
        if (!stillShown(page))
            co_return counts;
        // Taken in batch by batch, so no single turn of the event loop moves every song.
        for (SongOutput& out : batch) {
            if (out.song) {
                songs.append(std::move(*out.song));
                ++added;
            } else if (out.failed) {
                ++errors;
            } else if (out.gone) {
                ++counts.gone;
            }
        }
        releaseInPool(std::move(batch));
    }

    page_.setState([this, &songs] {
        releaseInPool(std::exchange(syncSongs, std::move(songs)));
        sync_.discardPreparedSession();
        sync_.syncStatus = QStringLiteral("Quellen geladen");
    });

    if (!loadingProfileSources && !profileSources.isEmpty()) {
        co_await addSourcesToActiveProfile(std::move(profileSources));
        if (!stillShown(page))
            co_return counts;
    }
    QString line = QString::number(added) + " Song(s) hinzugefuegt."_L1;
    if (errors > 0)
        line += u' ' + QString::number(errors) + " Fehler."_L1;
    page_.log(line);
    counts.added = added;
    counts.failed = errors;
    co_return counts;
}

QCoro::Task<ProfileLoadResult> SyncSelection::loadProfileSources(SyncProfile profile,
                                                                  std::optional<QList<ProfileSource>> sourceOverride)
{
    ProfileLoadResult result;
    if (loadingProfileSources) {
        result.problem = QStringLiteral("Das Geräteprofil wird gerade geladen.");
        co_return result;
    }
    const QPointer<PageContext> page(&page_);
    const bool wasBusy = sync_.phoneBusy;
    page_.setState([this] {
        loadingProfileSources = true;
        sync_.phoneBusy = true;
        sync_.syncStatus = QStringLiteral("Lade Geräteprofil ...");
    });

    try {
        co_await page_.library().refreshAutoPlaylists(false);
        if (!stillShown(page))
            co_return result;

        const QList<ProfileSource> sources = sourceOverride ? *sourceOverride : profile.sources();
        QStringList files;
        QList<SyncPlaylist> playlists;
        qsizetype missing = 0;
        qsizetype playlistsGone = 0;
        qsizetype at = 0;
        while (at < sources.size()) {
            if (sources[at].isLibrarySource()) {
                if (sources[at].type == ProfileSourceType::libraryPlaylist && !libraryPlaylistExists(sources[at].path))
                    ++playlistsGone;
                ResolvedLibrarySource resolved = resolveLibraryProfileSource(sources[at]);
                files.reserve(files.size() + resolved.tracks.size());
                for (const DesktopLibraryTrack& track : std::as_const(resolved.tracks))
                    files.append(track.path());
                if (resolved.playlist)
                    playlists.append(std::move(*resolved.playlist));
                ++at;
                continue;
            }
            // A run of file sources is tested and read by one pool job.
            QList<ProfileSource> run;
            while (at < sources.size() && !sources[at].isLibrarySource())
                run.append(sources[at++]);
            auto job = [run = std::move(run)] {
                QList<FileSourceResult> results;
                results.reserve(run.size());
                for (const ProfileSource& source : run) {
                    results.append(readFileSource(source));
                    if (!results.last().error.isEmpty())
                        break; // the load fails on it
                }
                return results;
            };
            const QList<FileSourceResult> results = co_await runInPool(std::move(job));
            if (!stillShown(page))
                co_return result;
            for (const FileSourceResult& read : results) {
                if (!read.error.isEmpty())
                    throw std::runtime_error(read.error.toStdString());
                if (read.missing)
                    ++missing;
                files.append(read.files);
                if (read.playlist)
                    playlists.append(*read.playlist);
            }
        }

        QList<ProfileSource> noSources;
        const FileLoadCounts counts = co_await loadFileSongs(std::move(files), std::move(noSources), true);
        if (!stillShown(page))
            co_return result;
        const qsizetype playlistCount = playlists.size();
        page_.setState([this, &playlists] {
            syncPlaylists = std::move(playlists);
            sync_.syncStatus = QStringLiteral("Geräteprofil geladen");
        });
        QString line = u"Geräteprofil „"_s + profile.name() + u"“ geladen: "_s + QString::number(syncSongs.size())
                       + " Songs, "_L1 + QString::number(playlistCount) + " Playlists."_L1;
        if (missing > 0)
            line += u' ' + QString::number(missing) + " Quellen wurden nicht gefunden."_L1;
        page_.log(line);
        if (missing + playlistsGone > 0)
            result.problem = QString::number(missing + playlistsGone)
                + u" Quelle(n) des Profils wurden nicht gefunden (Ordner, Datei oder Playlist fehlt)."_s;
        else if (counts.failed + counts.gone > 0)
            result.problem = QString::number(counts.failed + counts.gone)
                + u" Datei(en) des Profils fehlen oder sind nicht lesbar."_s;
        else
            result.complete = true;
    } catch (const std::exception& error) {
        result.problem = describeError(error);
        if (stillShown(page))
            page_.log(QStringLiteral("Geräteprofil konnte nicht vollständig geladen werden: ") + describeError(error));
    }
    if (stillShown(page)) {
        page_.setState([this, wasBusy] {
            loadingProfileSources = false;
            if (!wasBusy)
                sync_.phoneBusy = false;
        });
    }
    co_return result;
}

// ---- the managed profile's sources -------------------------------------------------------

QCoro::Task<> SyncSelection::addSourcesToActiveProfile(QList<ProfileSource> sources)
{
    DeviceProfiles& profiles = sync_.deviceProfiles;
    const std::optional<SyncProfile> managed = profiles.profileForManagement();
    if (!managed)
        co_return;
    const qsizetype index = profiles.profileIndex(*managed);
    if (index < 0 || !page_.mounted())
        co_return;
    // One source per key: a later one takes the earlier one's place.
    QList<ProfileSource> merged;
    QHash<QString, qsizetype> position;
    const auto add = [&](const ProfileSource& source) {
        const QString key = source.key();
        const auto known = position.constFind(key);
        if (known != position.cend()) {
            merged[*known] = source;
            return;
        }
        position.insert(key, merged.size());
        merged.append(source);
    };
    for (const ProfileSource& source : profiles.syncProfiles[index].sources())
        add(source);
    for (const ProfileSource& source : std::as_const(sources))
        add(source);
    page_.setState([&profiles, index, &merged] {
        SyncProfile::Changes changes;
        changes.sources = std::move(merged);
        profiles.syncProfiles[index] = profiles.syncProfiles[index].copyWith(changes);
    });
    co_await profiles.saveProfiles();
}

QCoro::Task<> SyncSelection::removeProfileSource(ProfileSource source)
{
    const QPointer<PageContext> page(&page_);
    DeviceProfiles& profiles = sync_.deviceProfiles;
    const std::optional<SyncProfile> managed = profiles.profileForManagement();
    if (!managed)
        co_return;
    const qsizetype index = profiles.profileIndex(*managed);
    if (index < 0 || !page_.mounted())
        co_return;
    const QString key = source.key();
    QList<ProfileSource> kept;
    for (const ProfileSource& stored : profiles.syncProfiles[index].sources()) {
        if (stored.key() != key)
            kept.append(stored);
    }
    SyncProfile::Changes changes;
    changes.sources = std::move(kept);
    const SyncProfile updated = profiles.syncProfiles[index].copyWith(changes);
    page_.setState([&profiles, index, &updated] { profiles.syncProfiles[index] = updated; });
    co_await profiles.saveProfiles();
    if (!stillShown(page))
        co_return;
    co_await loadProfileSources(updated, std::nullopt);
}

void SyncSelection::clearSources()
{
    page_.setState([this] {
        releaseInPool(std::exchange(syncSongs, {}));
        syncPlaylists.clear();
        sync_.discardPreparedSession();
        sync_.syncStatus = QStringLiteral("Quellen geleert");
    });
    DeviceProfiles& profiles = sync_.deviceProfiles;
    if (const std::optional<SyncProfile> managed = profiles.profileForManagement()) {
        const qsizetype index = profiles.profileIndex(*managed);
        if (index >= 0) {
            page_.setState([&profiles, index] {
                SyncProfile::Changes changes;
                changes.sources = QList<ProfileSource>();
                profiles.syncProfiles[index] = profiles.syncProfiles[index].copyWith(changes);
            });
            detach(profiles.saveProfiles());
        }
    }
    page_.log(QStringLiteral("Quellenauswahl geleert."));
}

// ---- additions ---------------------------------------------------------------------------

QCoro::Task<> SyncSelection::addSongs()
{
    if (sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    const QStringList extensions{"mp3"_L1, "m4a"_L1, "aac"_L1,  "wav"_L1,  "flac"_L1,
                                 "ogg"_L1, "opus"_L1, "wma"_L1, "aiff"_L1, "aif"_L1};
    auto choosing = chooseFiles(QStringLiteral("Audio"), extensions);
    const QStringList files = co_await choosing;
    if (files.isEmpty() || !stillShown(page))
        co_return;
    QList<ProfileSource> sources;
    for (const QString& file : files)
        sources.append(ProfileSource::song(file));
    co_await loadFiles(files, std::move(sources));
}

QCoro::Task<> SyncSelection::addFolder()
{
    if (sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFolder(QStringLiteral("Ordner verwenden"));
    const std::optional<QString> folder = co_await choosing;
    if (!folder || folder->trimmed().isEmpty() || !stillShown(page))
        co_return;
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.syncStatus = QStringLiteral("Scanne Ordner ...");
    });
    try {
        auto job = [path = *folder] { return listAudioFiles(path); };
        AudioFolderListing listing = co_await runInPool(std::move(job));
        if (!stillShown(page))
            co_return;
        if (!listing.error.isEmpty())
            throw std::runtime_error(listing.error.toStdString());
        QList<ProfileSource> sources{ProfileSource::folder(*folder)};
        co_await loadFiles(std::move(listing.files), std::move(sources));
    } catch (const std::exception& error) {
        if (stillShown(page))
            page_.log(QStringLiteral("Ordner konnte nicht gelesen werden: ") + describeError(error));
    }
    if (stillShown(page))
        page_.setState([this] { sync_.phoneBusy = false; });
}

QCoro::Task<> SyncSelection::addPlaylists()
{
    if (sync_.syncRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    const QStringList extensions{"m3u"_L1, "m3u8"_L1, "pls"_L1};
    auto choosing = chooseFiles(QStringLiteral("Playlists"), extensions);
    const QStringList chosen = co_await choosing;
    if (chosen.isEmpty() || !stillShown(page))
        co_return;
    QStringList files;
    qsizetype count = 0;
    for (const QString& file : chosen) {
        const PlaylistFileRead read = co_await SyncPlaylist::referencedFiles(file);
        if (!stillShown(page))
            co_return;
        if (!read.error.isEmpty()) {
            page_.log("Playlist konnte nicht gelesen werden ("_L1 + lastPathPiece(file) + "): "_L1 + read.error);
            continue;
        }
        QStringList kept;
        for (const QString& entry : read.files) {
            if (isAudioFile(entry))
                kept.append(entry);
        }
        files.append(kept);
        page_.setState([this, &file, &kept] { syncPlaylists.append(SyncPlaylist::fromFileOnly(file, kept)); });
        ++count;
    }
    co_await loadFiles(std::move(files));
    if (!stillShown(page))
        co_return;
    QList<ProfileSource> sources;
    for (const QString& file : chosen)
        sources.append(ProfileSource::playlist(file));
    co_await addSourcesToActiveProfile(std::move(sources));
    if (!stillShown(page))
        co_return;
    page_.setState([] {});
    page_.log(QString::number(count) + " Playlist(s) geladen."_L1);
}

QCoro::Task<> SyncSelection::addFromMusicLibrary(LibrarySyncSourceKind initialKind)
{
    const QPointer<PageContext> page(&page_);
    LibraryState& lib = page_.library();
    if (!sync_.deviceProfiles.profileForManagement()) {
        page_.showSnackBar(QStringLiteral(
            "Lege zuerst ein Geräteprofil an, damit die Mediathek-Auswahl dauerhaft gespeichert werden kann."));
        co_return;
    }
    if (lib.libraryTracks().isEmpty()) {
        page_.showSnackBar(
            QStringLiteral("Deine PC-Mediathek ist noch leer. Füge zuerst in den Einstellungen Musikordner hinzu."));
        co_return;
    }
    if (sync_.syncRunning)
        co_return;

    co_await lib.refreshAutoPlaylists(false);
    if (!stillShown(page))
        co_return;
    auto choosing = chooseLibrarySources(lib.libraryTracks(), libraryPlaylistChoices(), initialKind);
    const std::optional<QList<ProfileSource>> chosen = co_await choosing;
    if (!stillShown(page) || !chosen || chosen->isEmpty())
        co_return;

    QStringList files;
    QList<SyncPlaylist> playlists;
    for (const ProfileSource& source : *chosen) {
        ResolvedLibrarySource resolved = resolveLibraryProfileSource(source);
        for (const DesktopLibraryTrack& track : std::as_const(resolved.tracks))
            files.append(track.path());
        if (resolved.playlist)
            playlists.append(std::move(*resolved.playlist));
    }
    co_await loadFiles(std::move(files), *chosen);
    if (!stillShown(page))
        co_return;
    page_.setState([this, &playlists] {
        QSet<QString> present;
        for (const SyncPlaylist& playlist : std::as_const(syncPlaylists))
            present.insert(playlist.sourcePath);
        for (SyncPlaylist& playlist : playlists) {
            if (!present.contains(playlist.sourcePath)) {
                present.insert(playlist.sourcePath);
                syncPlaylists.append(std::move(playlist));
            }
        }
    });
    page_.log(QString::number(chosen->size()) + u" Mediathek-Quelle(n) zum Profil hinzugefügt."_s);
}

QCoro::Task<> SyncSelection::addPlayerPlaylistsToSync()
{
    return addFromMusicLibrary(LibrarySyncSourceKind::playlist);
}

} // namespace app
