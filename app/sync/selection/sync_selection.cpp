/*
 * Turns chosen files, folders and playlist files into the songs of the selection, and swaps in new
 * songs when files are replaced. The add methods ask for paths and end in loadFileSongs, which
 * looks files up in the library, has the pool build the songs in batches and puts the finished
 * list in place in one step. New sources are recorded in the managed profile after the songs are
 * loaded. Songs are told apart by normalised path, one song to a path. A change to the song list
 * also discards the prepared session. After a wait, stillShown is tested before members are used
 * again.
 */
#include "sync/selection/sync_selection.h"

#include "context/page_context.h"
#include "core/file_choice.h"
#include "core/folder_choice.h"
#include "core/own_error.h"
#include "core/platform/folder_walk.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "library/playlists/playlist_file.h"
#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "sync/records/sync_paths.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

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

// The audio files of a walk, each once.
class AudioFileCollector final : public FolderWalkVisitor {
public:
    // Keeps only a reference, so the list must outlive the collector.
    explicit AudioFileCollector(QStringList& files) : files_(files) {}

    void file(const QString& path) override
    {
        // Of several spellings with the same normalised path, the first one met is kept, in its
        // original form. Files that are not audio never enter the set.
        if (isAudioFile(path) && seen_.insert(normalize(path)).second)
            files_.append(path);
    }

private:
    QStringList& files_;
    std::set<QString> seen_;
};

// One file handed to the song builder, with what the library knows of it.
struct SongInput {
    QString path;
    // Without a value when the library has no last play for the file.
    std::optional<QString> lastPlayedIso;
    std::optional<DesktopLibraryTrack> track;
    // Stays 0, like the rating, for a file the library doesn't know.
    qint64 playCount = 0;
    qint64 rating = 0;
    std::optional<OwnTagWrite> ownWrite;
};

// After buildSongs exactly one of the three outcomes holds: a song, failed or gone.
struct SongOutput {
    std::optional<SyncSong> song;
    bool failed = false; // gone or unreadable after the existence test
    bool gone = false;   // listed, but no longer there
    QString gonePath;
};

// Runs in a pool thread on copied inputs, without access to the library or the selection. Output i
// belongs to input i, and one bad file doesn't stop the others.
QList<SongOutput> buildSongs(const QList<SongInput>& inputs)
{
    QList<SongOutput> outputs(inputs.size());
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const SongInput& in = inputs[i];
        // Tested first to tell a file that is gone from one that can't be read. A file that
        // vanishes between this test and the build counts as failed.
        if (!QFileInfo::exists(in.path)) {
            outputs[i].gone = true; // skipped, not counted as an error
            outputs[i].gonePath = in.path;
            continue;
        }
        try {
            outputs[i].song.emplace(SyncSong::build(in.path, in.lastPlayedIso, in.track, in.playCount, in.rating,
                                                         SyncSong::fileReadOptions(), in.ownWrite));
        } catch (...) {
            // An exception leaving this loop would cost the whole batch its results, including
            // songs already built.
            outputs[i].failed = true;
        }
    }
    return outputs;
}

} // namespace

// Blocks while it walks the folder, so the callers here run it in a pool job. The error comes back
// beside the files found so far, and the caller decides whether to use them.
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

SyncSelection::SyncSelection(PageContext& page, SyncState& sync) : page_(page), sync_(sync) {}

// ---- building the selection --------------------------------------------------------------

QCoro::Task<> SyncSelection::replaceSongFiles(QHash<QString, QString> replaced)
{
    // The keys must be normalised paths of the old files, as every lookup below normalises first;
    // the values are the new paths.
    if (replaced.isEmpty())
        co_return;
    const QPointer<PageContext> page(&page_);
    bool profilesChanged = false;
    page_.setState([&] {
        // Goes through all profiles, not just the managed one, since any of them may name the
        // file.
        for (SyncProfile& profile : sync_.deviceProfiles.syncProfiles) {
            QList<ProfileSource> sources = profile.sources();
            bool changed = false;
            for (ProfileSource& source : sources) {
                const auto to = replaced.constFind(normalize(source.path));
                // The type test matters because other sources use the path differently: for a
                // library group it is the group's value, which must not be rewritten.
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
        // One save covers all changed profiles, and none is made when no profile named a replaced
        // file.
        auto saving = sync_.deviceProfiles.saveProfiles();
        co_await saving;
        if (!stillShown(page))
            co_return;
    }
    // The selected songs are built again from the new files, each where the old one stood.
    QStringList olds;
    // The paths are copied out first. The loop below waits for each song, and syncSongs may change
    // meanwhile, so iterating over it directly could break.
    for (const SyncSong& song : std::as_const(syncSongs)) {
        if (replaced.contains(normalize(song.sourcePath)))
            olds.append(song.sourcePath);
    }
    for (const QString& old : olds) {
        const QString path = replaced.value(normalize(old));
        const LibraryState& lib = page_.library();
        std::optional<QString> lastPlayed;
        // The play data, library entry and tag write are looked up under the new path, so they are
        // found only if the library already knows the file by that path.
        if (const QString* played = lib.lastPlayedAtIso->find(normalize(path)))
            lastPlayed = *played;
        std::optional<DesktopLibraryTrack> track;
        if (const DesktopLibraryTrack* entry = lib.trackForPath(path))
            track = *entry;
        std::optional<SyncSong> song;
        try {
            std::optional<OwnTagWrite> ownWrite;
            if (const OwnTagWrite* write = lib.ownTagWrites.find(normalize(path)))
                ownWrite = *write;
            auto building = SyncSong::fromFile(path, lastPlayed, track, track ? track->playCount() : 0,
                                               track ? track->rating() : 0, ownWrite);
            // If this throws, song stays empty and the old entry is removed further down instead
            // of being replaced.
            song = co_await building;
        } catch (const std::exception& error) {
            if (stillShown(page))
                page_.log(QStringLiteral("Sync-Auswahl: ") + errorMessage(error));
        }
        if (!stillShown(page))
            co_return;
        const QString key = normalize(old);
        const QString newKey = normalize(path);
        page_.setState([&] {
            // Searched for again after the wait, as positions may have shifted. If the old song
            // has left the selection meanwhile, the new one is not added either.
            const auto at = std::find_if(syncSongs.begin(), syncSongs.end(),
                                         [&](const SyncSong& s) { return normalize(s.sourcePath) == key; });
            if (at == syncSongs.end())
                return;
            // The key comparison is needed when only the spelling changes: old and new then
            // normalise alike, and the entry would otherwise find itself and be erased. If a.mp3
            // becomes b.flac and b.flac is already selected, held is true and the entry of a.mp3
            // goes.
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
    // When adding, the list starts as a copy of the present songs, whose paths count as known.
    // When replacing, it starts empty. Either way syncSongs keeps its old content until the swap
    // at the end.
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
    // At least 1, because with a limit of 0 no batch would ever start and the loop would take the
    // front of an empty queue.
    const qsizetype inFlightLimit = std::max(1, workPool().maxThreadCount());
    // Batches are taken from the front in the order they were started, so the songs keep the order
    // of the files even if a later batch finishes first.
    std::deque<QFuture<QList<SongOutput>>> running;
    qsizetype added = 0;
    qsizetype errors = 0;
    qsizetype next = 0;
    // Each turn either starts a batch or waits for the oldest one. With a limit of 4 and ten
    // batches, four start at once, and the fifth starts when the first has been taken in.
    while (next < files.size() || !running.empty()) {
        if (next < files.size() && qsizetype(running.size()) < inFlightLimit) {
            QList<SongInput> batch;
            batch.reserve(std::min(kBuildBatch, files.size() - next));
            // Fetched anew for each batch, so the reference is not held across a wait.
            const OrderedMap<QString, QString>& lastPlayed = *lib.lastPlayedAtIso;
            // Only accepted files count towards the batch size; skipped ones just move next
            // forward.
            for (; next < files.size() && batch.size() < kBuildBatch; ++next) {
                const QString& path = files[next];
                if (!isAudioFile(path))
                    continue;
                const QString normalized = normalize(path);
                if (known.contains(normalized))
                    continue;
                // Marked before the song is built, so a second mention in the same list is skipped
                // while the first is still in the pool.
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
                if (const OwnTagWrite* write = lib.ownTagWrites.find(normalized))
                    in.ownWrite = *write;
                batch.append(std::move(in));
            }
            // Empty only if the files that were left were all skipped. Then next has reached the
            // end, and the loop just drains the running batches.
            if (!batch.isEmpty()) {
                auto job = [batch = std::move(batch)] { return buildSongs(batch); };
                running.push_back(QtConcurrent::run(&workPool(), std::move(job)));
            }
            continue;
        }
        QFuture<QList<SongOutput>> oldest = std::move(running.front());
        running.pop_front();
        QList<SongOutput> batch = co_await awaitResult(std::move(oldest));
        // Jobs still running own their inputs and can finish without the page. The added and
        // failed counts are still 0 in this early return.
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
                counts.goneFiles.append(std::move(out.gonePath));
            }
        }
        releaseInPool(std::move(batch));
    }

    page_.setState([this, &songs] {
        // The new list goes in with one move, so no half-loaded selection is visible, and the old
        // list is handed to releaseInPool.
        releaseInPool(std::exchange(syncSongs, std::move(songs)));
        sync_.discardPreparedSession();
        sync_.syncStatus = QStringLiteral("Quellen geladen");
    });

    // While a profile is being loaded its files come from its own sources, so nothing is recorded
    // then.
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

// ---- additions ---------------------------------------------------------------------------

QCoro::Task<> SyncSelection::addSongs()
{
    // Tested before the chooser opens, so a running sync doesn't get its selection changed from
    // here.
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
    // Every chosen file becomes a source, even if its song is already selected;
    // addSourcesToActiveProfile merges those with equal keys.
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
    // No value, a blank path and a page no longer shown all end here, before the busy flag is set.
    if (!folder || folder->trimmed().isEmpty() || !stillShown(page))
        co_return;
    page_.setState([this] {
        sync_.phoneBusy = true;
        sync_.syncStatus = QStringLiteral("Scanne Ordner ...");
    });
    try {
        // The job captures its own copy of the path and runs in the pool, so the event loop goes
        // on during the scan.
        auto job = [path = *folder] { return listAudioFiles(path); };
        AudioFolderListing listing = co_await runInPool(std::move(job));
        if (!stillShown(page))
            co_return;
        // A listing with an error is refused as a whole, even if files were found; the catch below
        // logs the reason.
        if (!listing.error.isEmpty())
            throw std::runtime_error(listing.error.toStdString());
        // The folder is recorded as one source, not file by file. Loading the profile later lists
        // it again and so picks up files added since.
        QList<ProfileSource> sources{ProfileSource::folder(*folder)};
        co_await loadFiles(std::move(listing.files), std::move(sources));
    } catch (const std::exception& error) {
        if (stillShown(page))
            page_.log(QStringLiteral("Ordner konnte nicht gelesen werden: ") + describeError(error));
    }
    // Comes after the catch so that the busy flag is cleared on success and failure alike.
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
        // An unreadable playlist is logged and skipped; the others are still read, and only those
        // read are counted.
        if (!read.error.isEmpty()) {
            page_.log("Playlist konnte nicht gelesen werden ("_L1 + lastPathPiece(file) + "): "_L1 + read.error);
            continue;
        }
        QStringList kept;
        for (const QString& entry : read.files) {
            if (isAudioFile(entry))
                kept.append(entry);
        }
        // The files of all playlists are gathered and loaded in one go. A song named by two
        // playlists is built once, while each playlist keeps its own entry for it.
        files.append(kept);
        page_.setState([this, &file, &kept] { syncPlaylists.append(SyncPlaylist::fromFileOnly(file, kept)); });
        ++count;
    }
    // Passed without sources, since the profile should name the playlist files and not each song
    // in them. They are recorded separately below, once the songs are loaded.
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

} // namespace app
