// SyncSelection: a profile's sources made the selection, and how far the load got.
#include "sync/selection/sync_selection.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "library/playlists/playlist_file.h"
#include "library/tags/audio_file_reader.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <QFileInfo>
#include <QPointer>

#include <exception>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// What the pool reads of one run of file sources (songs, folders, playlist files).
struct FileSourceResult {
    // The audio files the source stands for: a folder's listing, a playlist's audio entries, or
    // the single file itself.
    QStringList files;
    // Set once a playlist file was read without error, even if no entry in it is an audio file.
    std::optional<SyncPlaylist> playlist;
    // The source itself isn't there. The load counts it and goes on, whereas an error ends the
    // load.
    bool missing = false;
    QString error;
};

// Runs in a pool thread, so it works on its argument and the file system alone and touches no
// member of the selection.
FileSourceResult readFileSource(const ProfileSource& source)
{
    FileSourceResult result;
    const QFileInfo info(source.path);
    switch (source.type) {
    case ProfileSourceType::folder: {
        // Also true when the path exists but is a file, so a folder replaced by a file counts as
        // missing.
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
        // Entries that are no audio files are left out of both the files and the playlist, so the
        // playlist names exactly the files handed on for loading.
        for (const QString& file : std::as_const(read.files)) {
            if (isAudioFile(file))
                result.files.append(file);
        }
        result.playlist = SyncPlaylist::fromFileOnly(source.path, result.files);
        break;
    }
    default:
        // Handles single files. One that exists but is no audio file gives neither a file nor a
        // missing mark, so it passes without notice.
        if (!info.exists())
            result.missing = true;
        else if (isAudioFile(source.path))
            result.files.append(source.path);
        break;
    }
    return result;
}

} // namespace

// Begins with a space because it is appended to a finished sentence; without entries it adds
// nothing. Five entries a to e give " 5 Einträge fehlen: a, b, c und 2 weitere."
QString missingEntriesText(const QStringList& entries)
{
    if (entries.isEmpty())
        return {};
    constexpr qsizetype kNamed = 3;
    const QStringList named = entries.mid(0, kNamed);
    QString text = entries.size() == 1 ? u" 1 Eintrag fehlt: "_s
                                       : u' ' + QString::number(entries.size()) + u" Einträge fehlen: "_s;
    text += named.join(u", "_s);
    // Four entries leave one unnamed, which needs the singular "und 1 weiterer".
    if (const qsizetype more = entries.size() - named.size(); more > 0)
        text += u" und "_s + QString::number(more) + (more == 1 ? u" weiterer"_s : u" weitere"_s);
    return text + u'.';
}

QCoro::Task<ProfileLoadResult> SyncSelection::loadProfileSources(SyncProfile profile,
                                                                  std::optional<QList<ProfileSource>> sourceOverride)
{
    ProfileLoadResult result;
    // The flag is set before the first wait and cleared at the end, so a call made in between is
    // turned away here with a problem text and changes nothing.
    if (loadingProfileSources) {
        result.problem = QStringLiteral("Das Geräteprofil wird gerade geladen.");
        co_return result;
    }
    const QPointer<PageContext> page(&page_);
    // Remembered so that the end of the load doesn't clear a busy state that was already set when
    // it began.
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

        // An override replaces the profile's sources for this load only; the profile then just
        // supplies the name for the log.
        const QList<ProfileSource> sources = sourceOverride ? *sourceOverride : profile.sources();
        QStringList files;
        QList<SyncPlaylist> playlists;
        qsizetype missing = 0;
        qsizetype playlistsGone = 0;
        qsizetype at = 0;
        // Library sources are resolved here, while neighbouring file sources are gathered into one
        // pool job. For library, folder, song, library that is one job for the two in the middle.
        // Each job is awaited before the walk goes on, so files and playlists keep the profile's
        // order.
        while (at < sources.size()) {
            if (sources[at].isLibrarySource()) {
                // Has to be asked separately, since a playlist that is gone resolves like one
                // without tracks. It still enters the list, empty and under the fallback name.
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
                    // Results after an error would not be used, so the remaining sources are not
                    // read.
                    if (!results.last().error.isEmpty())
                        break; // the load fails on it
                }
                return results;
            };
            const QList<FileSourceResult> results = co_await runInPool(std::move(job));
            if (!stillShown(page))
                co_return result;
            for (const FileSourceResult& read : results) {
                // Jumps to the catch below. At this point the load has not yet replaced any songs
                // or playlists.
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
        // No sources are passed, as they come from the profile and need no recording. The last
        // argument makes the files replace the selected songs.
        const FileLoadCounts counts = co_await loadFileSongs(std::move(files), std::move(noSources), true);
        if (!stillShown(page))
            co_return result;
        // Taken before the move below, after which the list can't be relied on for its size.
        const qsizetype playlistCount = playlists.size();
        page_.setState([this, &playlists] {
            syncPlaylists = std::move(playlists);
            sync_.syncStatus = QStringLiteral("Geräteprofil geladen");
        });
        QString line = u"Geräteprofil „"_s + profile.name() + u"“ geladen: "_s + QString::number(syncSongs.size())
                       + " Songs, "_L1 + QString::number(playlistCount) + " Playlists."_L1;
        if (missing > 0)
            line += u' ' + QString::number(missing) + " Quellen wurden nicht gefunden."_L1;
        line += missingEntriesText(counts.goneFiles);
        page_.log(line);
        // Missing sources take precedence over unreadable files, as only one problem is reported.
        // One missing folder and one vanished library playlist give "2 Quelle(n)", whatever
        // counts.failed says.
        if (missing + playlistsGone > 0)
            result.problem = QString::number(missing + playlistsGone)
                + u" Quelle(n) des Profils wurden nicht gefunden (Ordner, Datei oder Playlist fehlt)."_s;
        else if (counts.failed > 0)
            result.problem = QString::number(counts.failed) + u" Datei(en) des Profils sind nicht lesbar."_s;
        else
            result.complete = true;
        // A dead entry (a renamed file) leaves the load whole: the selection still names it.
        result.missingEntries = std::move(counts.goneFiles);
    } catch (const std::exception& error) {
        result.problem = describeError(error);
        if (stillShown(page))
            page_.log(QStringLiteral("Geräteprofil konnte nicht vollständig geladen werden: ") + describeError(error));
    }
    // Reached after success and failure alike, so the loading flag can't stay set on a page that
    // is still shown. The busy flag is cleared only if this load was the one to set it.
    if (stillShown(page)) {
        page_.setState([this, wasBusy] {
            loadingProfileSources = false;
            if (!wasBusy)
                sync_.phoneBusy = false;
        });
    }
    co_return result;
}

} // namespace app
