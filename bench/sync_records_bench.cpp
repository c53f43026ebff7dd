// The device-profile file, the prepare body and the song builder at full size; prints
// medians of five runs. Run by hand from the release build, on two cores:
//   taskset -c 0,1 bin/sync_records_bench
#include "core/app_identity.h"
#include "core/json/json_writer.h"
#include "core/platform/platform_secrets.h"
#include "sync/records/sync_playlist.h"
#include "sync/records/sync_profile_store.h"
#include "sync/records/sync_song.h"
#include "sync/run/sync_run.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

#include <cstdio>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Three separate measurements share one process. One saves and loads a list of device profiles,
// one builds the body of a prepare request, and one builds songs from library tracks. Each makes
// its own large fixture first, keeps that work out of the timed part and prints one line with a
// median. The main function has to redirect the support folder and the key storage before the
// first of them runs, since the profile store writes real files. CPU time is read per thread, so
// work done on another thread shows in the wall time only.
double threadCpuMs()
{
#ifdef Q_OS_UNIX
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
#else
    return 0;
#endif
}

// Peak resident memory of the process so far, in MiB (Linux).
double peakRssMiB()
{
    // The kernel writes this line as a name, blanks, a number and kB. Cutting six characters and
    // trimming leaves the number first, so 204800 kB becomes 200 MiB. Where the file or the line
    // is absent the result is 0, and a difference of two readings is then 0 too.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

QList<SyncProfile> largeProfiles()
{
    QList<SyncProfile> profiles;
    for (int p = 0; p < 3; ++p) {
        SyncProfileFields f;
        f.profileId = QStringLiteral("sync-%1").arg(p);
        f.deviceId = QStringLiteral("device-%1").arg(p);
        f.name = QStringLiteral("Handy %1").arg(p);
        f.trustedClientId = QStringLiteral("client");
        f.trustedToken = QStringLiteral("token-%1-abcdefghijklmnopqrstuvwxyz").arg(p);
        // The running number stands in both the file name and the size, so no two keys collide and
        // the map really holds 50,000 entries. For i = 1234 the key names Interpret 534, file 1234
        // and size 4001234, and its value is 34.
        for (int i = 0; i < 50000; ++i)
            f.playCountBaselines.insert(QStringLiteral("pc:C:\\Musik\\Interpret %1\\Album\\%2 - Titel.mp3|%3|2024-01-01T10:00:00.000Z")
                                            .arg(i % 700).arg(i).arg(4000000 + i),
                                        i % 50);
        for (int i = 0; i < 200; ++i)
            f.sources.append(ProfileSource::folder(QStringLiteral("C:\\Musik\\Ordner %1").arg(i)));
        for (int h = 0; h < 40; ++h) {
            SyncHistoryEntry entry;
            entry.id = QStringLiteral("h%1").arg(h);
            entry.startedAtIso = QStringLiteral("2024-01-01T10:00:00.000Z");
            entry.finishedAtIso = QStringLiteral("2024-01-01T10:05:00.000Z");
            entry.result = QStringLiteral("completed");
            for (int t = 0; t < 40; ++t)
                entry.transferredTitles.append(QStringLiteral("Titel %1 — Interpret %2").arg(t).arg(h));
            for (int e = 0; e < 12; ++e)
                entry.errorDetails.append(QStringLiteral("Fehler %1").arg(e));
            // The sources must be filled before this point. With 40 entries of 200 sources each, a
            // profile carries 8,000 snapshot sources beside its own 200.
            entry.sourceSnapshot = f.sources;
            f.syncHistory.append(entry);
        }
        profiles.append(SyncProfile(f));
    }
    return profiles;
}

void benchStore()
{
    const QList<SyncProfile> profiles = largeProfiles();
    SyncProfileStore store;
    std::vector<double> save, load, uiCpu;
    // Saves first, then loads: a loaded list is freed when its future goes, which would
    // otherwise land in the next save's UI-thread time.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Both readings are taken on the calling thread around the whole save, so their difference
        // is what the save costs the UI thread, while the timer beside it also counts the waiting.
        const double cpu = threadCpuMs();
        bench::runTaskIdle(store.save(profiles));
        uiCpu.push_back(threadCpuMs() - cpu);
        save.push_back(timer.nsecsElapsed() / 1e6);
    }
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<SyncProfile> loaded = bench::runTaskIdle(store.load());
        load.push_back(timer.nsecsElapsed() / 1e6);
        // Checked after the clock was read. A load that failed early would otherwise pass for a
        // very fast one; the token is compared because it has to survive the way to the disk and
        // back.
        if (loaded.size() != 3 || loaded[0].trustedToken() != profiles[0].trustedToken())
            qFatal("the profiles did not come back");
    }
    std::printf("profiles (3 x 50000 baselines, 40 history, 200 sources; %lld bytes): save %.1f ms, load %.1f ms, "
                "UI thread CPU per save %.2f ms\n",
                QFileInfo(SyncProfileStore::file()).size(), bench::median(save), bench::median(load),
                bench::median(uiCpu));
}

void benchPrepareBody()
{
    QList<SyncSong> songs;
    songs.reserve(50000);
    for (int i = 0; i < 50000; ++i) {
        SyncSong song;
        song.sourcePath = QStringLiteral("C:\\Musik\\Interpret %1\\Album %2\\%3 - Ein Titel.mp3").arg(i % 700).arg(i % 90).arg(i);
        song.fileName = QStringLiteral("%1 - Ein Titel.mp3").arg(i);
        song.sourceId = QStringLiteral("pc:") + song.sourcePath + QStringLiteral("|4000000|2024-01-01T10:00:00.000Z");
        song.title = QStringLiteral("Ein Titel %1").arg(i);
        song.artist = QStringLiteral("Interpret %1").arg(i % 700);
        song.album = QStringLiteral("Album %1").arg(i % 90);
        song.genre = QStringLiteral("Rock");
        song.year = QStringLiteral("1999");
        song.bpm = 120;
        song.sizeBytes = 4000000;
        song.addedAtIso = QStringLiteral("2024-01-01T10:00:00.000Z");
        song.rating = i % 6;
        song.playCount = i % 30;
        songs.append(song);
    }
    QList<SyncPlaylist> playlists;
    for (int p = 0; p < 20; ++p) {
        SyncPlaylist playlist;
        playlist.name = QStringLiteral("Liste %1").arg(p);
        playlist.sourcePath = QStringLiteral("C:\\Listen\\%1.m3u").arg(p);
        // The step of 31 keeps the 200 entries of a list distinct, and the offset of 997 makes
        // each list start elsewhere. List 2, entry 10 takes song 1994 + 310 = 2304. The highest
        // index is 18943 + 6169 = 25112, so the remainder never wraps at this size.
        for (int e = 0; e < 200; ++e)
            playlist.entries.append(normalize(songs[(p * 997 + e * 31) % songs.size()].sourcePath));
        playlists.append(playlist);
    }
    const qsizetype hint = SyncRun::prepareBodySizeHint(songs, playlists, SyncSongIndex(songs));
    // The peak is a high-water mark of the whole process. Read after the songs and lists exist, it
    // lets the printed growth cover only what the builds need beyond the highest use so far.
    const double before = peakRssMiB();
    qsizetype bytes = 0;
    const double ms = bench::medianMs(5, [&] {
        // The app's own builder: one buffer reserved from the records' estimates.
        const QByteArray body = SyncRun::prepareBody(songs, playlists);
        bytes = body.size();
        // A body longer than the estimate would have outgrown its one reserved buffer, and both
        // the time and the memory figure would then include a reallocation.
        if (bytes > hint)
            qFatal("the estimate was too small: the body grew");
    });
    std::printf("prepare body (50000 songs, 20 playlists with 50000 known paths; %.1f MiB): %.1f ms, peak memory grew "
                "%.1f MiB\n",
                bytes / 1048576.0, ms, peakRssMiB() - before);
}

void benchSongBuilder()
{
    QTemporaryDir folder;
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 50000; ++i) {
        // The files stay empty and exist only so that their paths can be found on disk. Each one
        // is closed at the end of its turn, so the loop never holds 50,000 open handles.
        const QString path = folder.filePath(QStringLiteral("Interpret %1 - Titel %2.mp3").arg(i % 700).arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the fixture");
        DesktopLibraryTrackFields f;
        f.path = path;
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = QStringLiteral("Interpret %1").arg(i % 700);
        f.album = QStringLiteral("Album");
        f.bpm = 120.5;
        f.rating = 3;
        tracks.append(DesktopLibraryTrack(f));
    }
    for (const DesktopLibraryTrack& track : tracks) // warm the cache
        SyncSong::build(track.path(), std::nullopt, track, 1, 0);
    const double ms = bench::medianMs(5, [&] {
        for (const DesktopLibraryTrack& track : tracks)
            SyncSong::build(track.path(), std::nullopt, track, track.playCount(), track.rating());
    });
    std::printf("song builder (50000 files with library tracks, one thread): %.1f ms\n", ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir support;
    setAppSupportFolderOverride(support.path());
    // The key file path of a machine without a Secret Service; the user's keyring stays out.
    setSecretKeyStorage(support.filePath(QStringLiteral("keys")), false);
    // One part alone: store, body or songs.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Without an argument the three parts run in this order. A word that matches none of them
    // measures nothing and still ends with 0.
    if (only.isEmpty() || only == "store"_L1)
        benchStore();
    if (only.isEmpty() || only == "body"_L1)
        benchPrepareBody();
    if (only.isEmpty() || only == "songs"_L1)
        benchSongBuilder();
    return 0;
}
