// Track actions on a large library: the state change of removing 5,000 of 100,000 tracks
// (50 playlists of 2,000 paths, a queue of 10,000), and rating 200 MP3 files one after the
// other as the star submenu does, in a library of 20,000 tracks, with the longest pause of
// the event loop meanwhile. Run by hand from the release build (taskset -c 0,1 for two cores).
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "document/desktop_library_store.h"
#include "library/actions/track_removal.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QList<app::DesktopLibraryTrack> libraryOf(const QList<app::DesktopLibraryTrack>& base, int size)
{
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(size);
    for (int i = 0; i < size; ++i) {
        app::DesktopLibraryTrackFields f = base[i % base.size()].fields();
        if (i >= base.size())
            f.path = QStringLiteral("E:\\Kopie%1\\").arg(i / base.size()) + f.path.mid(3);
        tracks.append(app::DesktopLibraryTrack(std::move(f)));
    }
    return tracks;
}

// Rates strictly one after the other: the next rating starts only when the one before has
// finished. The list is taken by value, so the loop's reference stays valid while the coroutine is
// suspended.
QCoro::Task<> rateAll(app::SyncPageState& page, QList<app::DesktopLibraryTrack> tracks)
{
    for (const app::DesktopLibraryTrack& track : tracks) {
        auto rating = page.library().setTrackRating(track, 4);
        co_await rating;
    }
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    const QList<app::DesktopLibraryTrack> base = bench::makeDocument().tracks;

    // Removal: the state change alone, measured on a fresh state each run.
    double removeMs = 0;
    {
        // This page lives only in this block and is disposed at its end, before the second page
        // starts on the same data folder.
        app::SyncPageState page;
        bench::startPageState(page);
        app::LibraryState& lib = page.library();
        const QList<app::DesktopLibraryTrack> tracks = libraryOf(base, 100000);
        QList<app::MusicPlaylist> playlists;
        for (int p = 0; p < 50; ++p) {
            app::MusicPlaylist list{QStringLiteral("p%1").arg(p), QStringLiteral("Liste %1").arg(p), {}, {}};
            // Playlist 1 takes track 1999 + 74 = 2073 as its entry 2. The offsets within a list
            // reach 1999 * 37 = 73963, below 100,000, so no index repeats in it.
            for (int i = 0; i < 2000; ++i)
                list.trackPaths.append(tracks[(p * 1999 + i * 37) % tracks.size()].path());
            playlists.append(list);
        }
        QList<app::DesktopLibraryTrack> queue;
        for (int i = 0; i < 10000; ++i)
            queue.append(tracks[(i * 7) % tracks.size()]);
        QStringList removed;
        // Removes every 20th track. As neither 37 nor 7 shares a factor with 20, this hits 100 of
        // the 2,000 entries in each playlist and 500 of the 10,000 in the queue, so all of them
        // have to be changed.
        for (int i = 0; i < 5000; ++i)
            removed.append(tracks[i * 20].normalizedPath());
        std::vector<double> runs;
        for (int run = 0; run < 7; ++run) {
            // The removal changes all of this state, so each run puts it back first, outside the
            // timed span. Without the reset the second run would find the tracks already gone.
            lib.replaceLibraryTracks(tracks);
            lib.musicPlaylists = playlists;
            lib.excludedTrackPaths = {};
            page.playback().playbackQueue = queue;
            // Queue entry 5000 is track 35000, a multiple of 20, so the current entry is itself
            // removed, along with 250 entries before it.
            page.playback().currentQueueIndex = 5000;
            QElapsedTimer timer;
            timer.start();
            app::excludeTracksFromLibrary(page, removed);
            runs.push_back(timer.nsecsElapsed() / 1e6);
            // 100,000 less 5,000. Checked after the time is taken, so a run that removed too
            // little or too much ends the bench and gives no figure.
            if (lib.libraryTracks().size() != 95000)
                qFatal("the removal left %lld tracks", qlonglong(lib.libraryTracks().size()));
        }
        removeMs = bench::median(runs);
        // Lets events queued by the state changes run before the page is disposed, outside the
        // measured time.
        QCoreApplication::processEvents();
        testing_support::runTask(page.dispose(), 60000);
    }

    // Rating 200 MP3 files in a library of 20,000 tracks, each with its file write and save.
    // The page starts from the document the removal left, so its 50 playlists are saved too.
    double rateSeconds = 0;
    double longestPauseMs = 0;
    double tagWriteMs = 0;
    double saveMs = 0;
    double encodeMs = 0;
    int documentWrites = 0;
    qint64 documentBytes = 0;
    {
        app::SyncPageState page;
        bench::startPageState(page);
        app::LibraryState& lib = page.library();
        QList<app::DesktopLibraryTrack> tracks = libraryOf(base, 20000);
        QList<app::DesktopLibraryTrack> rated;
        const QString tone = testing_support::audioFixtures().tone(QStringLiteral("mp3"));
        // Every 100th track gets a real MP3 file of its own, since a rating also writes the file's
        // tag. The entry is replaced in the full list as well as collected in rated, so that the
        // library holds the same paths that are rated later.
        for (int i = 0; i < 200; ++i) {
            app::DesktopLibraryTrackFields f = tracks[i * 100].fields();
            f.path = folder.filePath(QStringLiteral("lied%1.mp3").arg(i));
            // QFile::copy does not overwrite, so the names must be unique within the folder; the
            // index takes care of that.
            if (!QFile::copy(tone, f.path))
                qFatal("cannot copy the tone");
            tracks[i * 100] = app::DesktopLibraryTrack(std::move(f));
            rated.append(tracks[i * 100]);
        }
        lib.replaceLibraryTracks(tracks);
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Takes the whole gap between two ticks, with the timer's own 1 ms in it: a block of
            // 30 ms shows as roughly 31 ms.
            longestPauseMs = std::max(longestPauseMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        // Noted after the start, so that the difference counts only the documents written during
        // the ratings.
        const int writesBefore = page.desktopLibraryStore.writeCount();
        QElapsedTimer timer;
        timer.start();
        sinceTick.start();
        ticker.start();
        testing_support::runTask(rateAll(page, rated), 600000);
        ticker.stop();
        rateSeconds = timer.nsecsElapsed() / 1e9;
        documentWrites = page.desktopLibraryStore.writeCount() - writesBefore;
        // Looks each track up again by path, because the entries in rated still hold the values
        // from before. The lookup must find the track, as its result is dereferenced unchecked.
        for (const app::DesktopLibraryTrack& t : rated) {
            if (lib.trackForPath(t.path())->rating() != 4)
                qFatal("a track was not rated");
        }
        // The two awaited steps of a rating on their own, to tell where its time goes.
        std::vector<double> writes;
        std::vector<double> saves;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer step;
            step.start();
            // Rating 3 differs from the 4 just written and each file is used once, so every one of
            // these writes has a changed value to store.
            testing_support::runTask(app::writeEmbeddedRating(rated[i].path(), 3), 60000);
            writes.push_back(step.nsecsElapsed() / 1e6);
            step.restart();
            testing_support::runTask(page.saveDesktopLibrary(), 60000);
            saves.push_back(step.nsecsElapsed() / 1e6);
        }
        {
            // Built once outside the clock, so the runs below time the encoding and not the
            // collecting of the data.
            const app::DesktopLibraryData document = page.buildDesktopLibraryData();
            std::vector<double> runs;
            for (int run = 0; run < 9; ++run) {
                QElapsedTimer encoding;
                encoding.start();
                app::JsonWriter writer;
                // The sink drops what it receives, which keeps the disk out of the figure. The
                // flush belongs to the timed span because it hands out what is still buffered.
                writer.streamTo([](QByteArrayView) {}, 64 * 1024);
                document.toJson(writer);
                writer.flush();
                runs.push_back(encoding.nsecsElapsed() / 1e6);
            }
            // The fastest run is the one least disturbed by other work on the machine; the tag
            // write and the save are given as medians instead.
            encodeMs = *std::min_element(runs.begin(), runs.end());
        }
        tagWriteMs = bench::median(writes);
        saveMs = bench::median(saves);
        // Read after the last save has finished, so it is the size of the complete document.
        documentBytes = QFileInfo(app::desktopLibraryFile()).size();
        testing_support::runTask(page.dispose(), 60000);
    }

    std::printf("track actions (release build)\n");
    std::printf("  remove 5,000 of 100,000, state change: %8.2f ms median (target <= 100)\n", removeMs);
    std::printf("  rate 200 MP3s in 20,000 tracks:        %8.2f s (target <= 20)\n", rateSeconds);
    std::printf("    longest event-loop pause:            %8.2f ms (target <= 50)\n", longestPauseMs);
    std::printf("    library documents written meanwhile: %8d\n", documentWrites);
    std::printf("    one rating's tag write alone:        %8.2f ms median\n", tagWriteMs);
    // The size is in decimal megabytes, 1,000,000 bytes each.
    std::printf("    one library save alone:              %8.2f ms median (%.1f MB)\n", saveMs,
                documentBytes / 1e6);
    std::printf("    its encoding alone:                  %8.2f ms fastest of 9\n", encodeMs);
    return 0;
}
