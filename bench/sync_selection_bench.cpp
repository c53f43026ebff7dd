// The sync selection at full size: a profile over a large library, a large folder outside the
// library, and many library playlists. Run by hand from the release build, on two cores:
//   taskset -c 0,1 bin/sync_selection_bench [library|folder|playlists]
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/platform/platform_secrets.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "sync/sync_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// An ID3v2.3 tag with title and artist before the audio bytes.
QByteArray withTag(const QString& title, const QString& artist, const QByteArray& audio)
{
    // Builds one text frame: a 4-letter id, a 4-byte size, two zero flag bytes, then the body. The
    // body's leading zero byte declares Latin-1 text, which is why the text goes through
    // toLatin1(). The size covers the body only and is plain big-endian in version 2.3: "Titel 7"
    // gives 1 + 7 = 8, so the bytes 00 00 00 08.
    const auto frame = [](const QByteArray& id, const QString& text) {
        const QByteArray body = QByteArray(1, '\0') + text.toLatin1();
        const quint32 n = quint32(body.size());
        QByteArray out = id;
        out += char(n >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
        out += QByteArray(2, '\0');
        return out + body;
    };
    const QByteArray frames = frame("TIT2", title) + frame("TPE1", artist);
    const quint32 n = quint32(frames.size());
    // The explicit length keeps the two zero bytes; without it the constructor would stop at the
    // first one and the header would be too short.
    QByteArray header("ID3\x03\x00\x00", 6);
    // The tag size, unlike a frame size, carries only 7 bits per byte so that no byte has its top
    // bit set. It leaves out the 10 header bytes. Frames of 200 bytes give 00 00 01 48, as 200 = 1
    // * 128 + 72.
    header += char((n >> 21) & 0x7f);
    header += char((n >> 14) & 0x7f);
    header += char((n >> 7) & 0x7f);
    header += char(n & 0x7f);
    return header + frames + audio;
}

// A short real MP3 stream made by FFmpeg; a few frames of silence when FFmpeg is missing.
QByteArray shortMp3(const QString& folder)
{
    const std::optional<QString> ffmpeg = bundledFfmpegExecutable();
    const QString out = folder + "/tone.mp3"_L1;
    if (ffmpeg) {
        QProcess process;
        process.start(*ffmpeg, {"-v"_L1, "error"_L1, "-y"_L1, "-f"_L1, "lavfi"_L1, "-i"_L1, "sine=d=0.3"_L1, "-c:a"_L1,
                                "libmp3lame"_L1, "-b:a"_L1, "64k"_L1, out});
        // The exit code is not looked at; whether the output can be opened decides if its bytes
        // are used.
        process.waitForFinished(30000);
        QFile file(out);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    // Reached without an FFmpeg and also when its output cannot be opened, so the bench still gets
    // audio bytes of a fixed size to put behind the tags.
    return QByteArray(2000, '\0');
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // A short write counts as a failure too. qFatal ends the program, so no figure is taken over
    // an incomplete set of files.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture");
}

// Runs the step while a 10 ms timer ticks; the wall time and how late the timer ran at most.
struct Timed {
    double ms = 0;
    double worstLateMs = 0;
};
template<typename T>
Timed timedOnUiThread(QCoro::Task<T> step)
{
    QTimer tick;
    // A precise timer aims at millisecond accuracy, so a late tick points to a busy thread rather
    // than to the slack a coarse timer is allowed.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The lateness is the gap since the last tick less the 10 ms interval: a gap of 34 ms
        // counts as 24 ms late. A tick that comes early gives a negative value, which the maximum
        // drops.
        worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6 - 10);
        sinceTick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    // Must run before the first tick, since the handler reads this clock and an unstarted one has
    // no defined elapsed time.
    sinceTick.start();
    tick.start();
    // The ticks arrive only while this call runs the event loop. The task is moved because a QCoro
    // task cannot be copied.
    bench::runTaskIdle(std::move(step));
    Timed timed;
    timed.ms = clock.nsecsElapsed() / 1e6;
    timed.worstLateMs = worst;
    return timed;
}

// The load as a plain step: the bench times it and reads its result from the page.
QCoro::Task<> loadSources(SyncPageState& page, SyncProfile profile)
{
    // The profile is held by value in the coroutine frame and stays valid across suspensions. The
    // page is only a reference and must outlive the task.
    co_await page.sync().loadProfileSources(std::move(profile));
}

SyncProfile profileWith(QList<ProfileSource> sources)
{
    SyncProfileFields f;
    f.profileId = "sync-bench"_L1;
    f.deviceId = "bench"_L1;
    f.name = "Bench"_L1;
    f.sources = std::move(sources);
    return SyncProfile(f);
}

// Writes the files and returns library entries whose titles and artists match the tags. Index 1234
// becomes Lib/2/Interpret 534 - Titel 1234.mp3, with album 102, genre 4, rating 4 and play count
// 1. The same folder and count give the same paths again, so a second call overwrites the files.
QList<DesktopLibraryTrack> writeLibrary(const QString& folder, int count, const QByteArray& audio)
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QStringLiteral("/Lib/%1").arg(i / 500);
        // The index rises by one, so the first file of each group of 500 creates the folder before
        // the others need it.
        if (i % 500 == 0)
            QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/Interpret %1 - Titel %2.mp3").arg(i % 700).arg(i);
        writeBytes(path, withTag(QStringLiteral("Titel %1").arg(i), QStringLiteral("Interpret %1").arg(i % 700), audio));
        DesktopLibraryTrackFields f;
        f.path = path;
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = QStringLiteral("Interpret %1").arg(i % 700);
        f.album = QStringLiteral("Album %1").arg(i / 12);
        f.genre = QStringLiteral("Genre %1").arg(i % 30);
        f.rating = i % 6;
        f.playCount = i % 9;
        tracks.append(DesktopLibraryTrack(f));
    }
    return tracks;
}

void benchLibrary(SyncPageState& page, const QString& folder, const QByteArray& audio)
{
    // Writing the 50,000 files happens before any clock starts and is not part of the figures.
    const QList<DesktopLibraryTrack> tracks = writeLibrary(folder, 50000, audio);
    page.setState([&] { page.library().replaceLibraryTracks(tracks); });
    const SyncProfile profile = profileWith({ProfileSource::libraryGroup(ProfileSourceType::libraryAll, "*"_L1)});
    std::vector<double> ms;
    double worst = 0;
    // The load time is reported as the median of the runs, the timer's lateness as the worst of
    // all of them, because a single long block is what a user would notice.
    for (int run = 0; run < 5; ++run) {
        const Timed timed = timedOnUiThread(loadSources(page, profile));
        ms.push_back(timed.ms);
        worst = std::max(worst, timed.worstLateMs);
        std::printf("  run %d: %.1f ms, timer at most %.1f ms late\n", run + 1, timed.ms, timed.worstLateMs);
    }
    // Builds the songs from the library entries in a plain loop on the calling thread, as a figure
    // to hold against the full load. The results are dropped.
    const double builder = bench::medianMs(3, [&] {
        for (const DesktopLibraryTrack& track : tracks)
            SyncSong::build(track.path(), std::nullopt, track, track.playCount(), track.rating());
    });
    std::printf("libraryAll over 50000 tracks: loadProfileSources %.1f ms (target 1500), %lld songs; "
                "10 ms timer at most %.1f ms late (target 50)\n",
                bench::median(ms), qlonglong(page.sync().syncSongs.size()), worst);
    std::printf("  song builder alone, blocking on one thread: %.1f ms (records figure: 197 ms)\n", builder);
}

void benchFolder(SyncPageState& page, const QString& folder, const QByteArray& audio)
{
    const QString music = folder + "/Aussen"_L1;
    QStringList paths;
    // 20 folders of 250 files each, in a tree beside the one writeLibrary fills.
    for (int i = 0; i < 5000; ++i) {
        const QString dir = music + QStringLiteral("/%1").arg(i / 250);
        if (i % 250 == 0)
            QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/Band %1 - Lied %2.mp3").arg(i % 90).arg(i);
        writeBytes(path, withTag(QStringLiteral("Lied %1").arg(i), QStringLiteral("Band %1").arg(i % 90), audio));
        paths.append(path);
    }
    // Empties the library so that no track in it can match a file of the folder. benchPlaylists
    // has to fill it again when it runs after this.
    page.setState([&] { page.library().replaceLibraryTracks({}); });
    const SyncProfile profile = profileWith({ProfileSource::folder(music)});
    std::vector<double> ms;
    double worst = 0;
    for (int run = 0; run < 3; ++run) {
        const Timed timed = timedOnUiThread(loadSources(page, profile));
        ms.push_back(timed.ms);
        worst = std::max(worst, timed.worstLateMs);
    }
    std::printf("folder of 5000 MP3 files outside the library: loadProfileSources %.1f ms (target 3000), %lld songs; "
                "timer at most %.1f ms late\n",
                bench::median(ms), qlonglong(page.sync().syncSongs.size()), worst);

    // The same reads with FFmpeg's duration, on a sample: the whole folder would take minutes.
    const QStringList sample = paths.mid(0, 100);
    // Builds the sample's songs on the shared pool and blocks until all are done, so the time is
    // that of the whole batch on the pool's threads and not a sum per file.
    const auto buildAll = [&](const TrackReadOptions& options) {
        QElapsedTimer clock;
        clock.start();
        QtConcurrent::blockingMap(&workPool(), sample, [&](const QString& path) {
            SyncSong::build(path, std::nullopt, std::nullopt, 0, 0, options);
        });
        return clock.nsecsElapsed() / 1e6;
    };
    const double without = buildAll(SyncSong::fileReadOptions());
    const double with = buildAll(TrackReadOptions());
    // The whole folder is 50 times the sample, and the division by 1000 turns milliseconds into
    // seconds: 2400 ms for the sample reads as about 120 s. The lower bound of 0.001 keeps the
    // ratio from dividing by zero.
    std::printf("  100 files built without FFmpeg %.1f ms, with FFmpeg's duration %.1f ms: %.0fx faster "
                "(whole folder with FFmpeg about %.0f s)\n",
                without, with, with / std::max(without, 0.001), with * 50 / 1000);
}

void benchPlaylists(SyncPageState& page, const QString& folder, const QByteArray& audio)
{
    // The library is too small when this part runs alone or after benchFolder, which empties it.
    // Right after benchLibrary the tracks are still there and are used as they are.
    if (page.library().libraryTracks().size() < 50000) {
        const QList<DesktopLibraryTrack> tracks = writeLibrary(folder, 50000, audio);
        page.setState([&] { page.library().replaceLibraryTracks(tracks); });
    }
    const QList<DesktopLibraryTrack>& tracks = page.library().libraryTracks();
    QList<MusicPlaylist> playlists;
    QList<ProfileSource> sources;
    for (int p = 0; p < 50; ++p) {
        MusicPlaylist playlist;
        playlist.id = QStringLiteral("pl%1").arg(p);
        playlist.name = QStringLiteral("Liste %1").arg(p);
        // Spreads each playlist over the library: playlist 2 takes track 1954 + 633 = 2587 as its
        // entry 3. Within a list the offsets reach 199 * 211 = 41989, below the 50,000 tracks, so
        // no index repeats.
        for (int i = 0; i < 200; ++i)
            playlist.trackPaths.append(tracks[(p * 977 + i * 211) % tracks.size()].path());
        playlists.append(playlist);
        sources.append(ProfileSource::libraryGroup(ProfileSourceType::libraryPlaylist, "manual:"_L1 + playlist.id));
    }
    page.setState([&] { page.library().musicPlaylists = playlists; });
    qsizetype resolvedTracks = 0;
    const double ms = bench::medianMs(5, [&] {
        // Reset in each run, so the printed count is that of one pass, 50 * 200 = 10,000 when
        // every path resolves, and not the sum of the runs.
        resolvedTracks = 0;
        for (const ProfileSource& source : std::as_const(sources))
            resolvedTracks += page.sync().resolveLibraryProfileSource(source).tracks.size();
    });
    std::printf("50 library playlists of 200 tracks: resolution %.1f ms (target 100), %lld tracks\n", ms,
                qlonglong(resolvedTracks));
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir support;
    // The data folder and the key storage are redirected to a temporary folder before the page
    // state exists, so its start does not work on the user's own data.
    setAppSupportFolderOverride(support.path());
    setSecretKeyStorage(support.filePath(QStringLiteral("keys")), false);
    workPool().setMaxThreadCount(2);

    SyncPageState page;
    if (!testing_support::startPageState(page, 30000))
        qFatal("the page state did not start");
    // The fixture files live in memory where the system offers it, so the disk's mood stays out
    // of the figures.
    const QString memory = QStringLiteral("/dev/shm");
    // The X characters are replaced by a unique suffix, and the folder is deleted with its files
    // when main returns.
    QTemporaryDir files((QDir(memory).exists() ? memory : QDir::tempPath()) + "/sync_selection_bench-XXXXXX"_L1);
    const QByteArray audio = shortMp3(files.path());
    // Without an argument all three parts run, in this order. A name that matches none of them
    // runs no part.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == "library"_L1)
        benchLibrary(page, files.path(), audio);
    if (only.isEmpty() || only == "folder"_L1)
        benchFolder(page, files.path(), audio);
    if (only.isEmpty() || only == "playlists"_L1)
        benchPlaylists(page, files.path(), audio);
    // Runs to its end while both temporary folders still exist.
    bench::runTaskIdle(page.dispose());
    return 0;
}
