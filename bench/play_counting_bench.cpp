// Play counting: one position event of an uncounted session, a counted play in a library of
// 100,000 tracks while the all-tracks page shows them sorted by title with a search active
// (longest UI-thread stall: state change, refresh, the document's save), and the count
// written into a 100 MB MP3 with and without a PCNT frame (with the longest UI-thread stall
// of a 5 ms probe timer). Run by hand from the release build (taskset -c 0,1 for two cores);
// needs about 300 MB in the temporary folder.
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/numeric_locale.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "library/tags/mp3_tag_writer.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Three measurements run one after the other, and the first two keep their figures in outer
// variables until the report begins. Each of those two opens its own page state, feeds playback
// positions by hand and disposes the state before its block ends; the third drives the tag writer
// alone on a freshly written file per run. StallProbe is started on the UI thread just before the
// work and stopped after it, so a blocked event loop shows up as a late tick. A failed check ends
// the process through qFatal instead of reporting work that did not happen.
constexpr int kTimeoutMs = 120000;
// Playback positions are in microseconds, so 10,000 is a step of 10 ms and 170 * kSecond is 170 s.
constexpr qint64 kSecond = 1'000'000;

// The longest gap between two ticks of a timer, less its interval, while it runs.
class StallProbe {
public:
    explicit StallProbe(int intervalMs) : intervalMs_(intervalMs)
    {
        // The timer ticks only when the event loop of its own thread runs, so the probe judges the
        // thread it was created on.
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // With an interval of 5 ms, a tick 21 ms after the last one counts as a stall of 16
            // ms. An early tick gives a negative value and leaves the maximum alone.
            longestMs_ = std::max(longestMs_, sinceTick_.nsecsElapsed() / 1e6 - intervalMs_);
            sinceTick_.restart();
        });
    }
    void start()
    {
        // Cleared here so that one probe can serve several runs without carrying over an older
        // maximum.
        longestMs_ = 0;
        sinceTick_.start();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        // The gap still open at this point counts as well: work that blocked the loop right up to
        // the stop has had no tick to report it.
        return std::max(longestMs_, sinceTick_.nsecsElapsed() / 1e6 - intervalMs_);
    }

private:
    int intervalMs_;
    QTimer timer_;
    QElapsedTimer sinceTick_;
    double longestMs_ = 0;
};

// Starts the track, pauses it and begins its session, so that only fed positions move it.
void startPaused(app::SyncPageState& page, const app::DesktopLibraryTrack& track)
{
    app::PlaybackState& play = page.playback();
    testing_support::runTask(play.startLibraryTrack(track, QList<app::DesktopLibraryTrack>{track}), kTimeoutMs);
    // Fetched only after the start task has ended; the dereference relies on a player existing by
    // then.
    app::MediaPlayer& player = *play.mainPlayer();
    testing_support::runTask(player.pause(), kTimeoutMs);
    // The end of the pause task is not taken as proof. The session begins once the duration is
    // known and the player reports that it no longer plays.
    if (!testing_support::waitUntil([&] { return player.duration() > 0 && !player.playing(); }, kTimeoutMs))
        qFatal("the track did not start");
    // The session gets the library's own entry, looked up by path, so the track must already be in
    // the library. Both callers fill the library first.
    play.beginPlaybackSession(*page.library().trackForPath(track.path()));
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Doubles the bench document's tracks and points one of them at the real file, so that the count
// has something to write into.
QList<app::DesktopLibraryTrack> largeLibrary(const QString& realPath)
{
    const QList<app::DesktopLibraryTrack> base = bench::makeDocument().tracks;
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int copy = 0; copy < 2; ++copy) {
        for (const app::DesktopLibraryTrack& track : base) {
            app::DesktopLibraryTrackFields f = track.fields();
            if (copy == 1) {
                // Swaps the first three characters, the length of a drive prefix, for another
                // folder: D:\a.mp3 becomes E:\Zweite\a.mp3. This keeps the second copy's paths
                // apart from the first's.
                f.path = QStringLiteral("E:\\Zweite\\") + f.path.mid(3);
                f.title = QStringLiteral("Zweiter ") + f.title;
            }
            tracks.append(app::DesktopLibraryTrack(std::move(f)));
        }
    }
    // Only the path and file name change, so the entry keeps its title. The index is a contract
    // with main, which starts tracks[4711] to play this file.
    app::DesktopLibraryTrackFields f = tracks[4711].fields();
    f.path = realPath;
    f.fileName = QStringLiteral("gezaehlt.mp3");
    tracks[4711] = app::DesktopLibraryTrack(std::move(f));
    return tracks;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    // Follows the QApplication, which on Unix takes the process locale from the environment and
    // would undo an earlier call.
    app::useCNumericLocale();
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    const auto& fx = testing_support::audioFixtures();
    const QString counted = folder.filePath(QStringLiteral("gezaehlt.mp3"));
    // The count is written into this copy, which leaves the shared fixture as it was.
    if (!QFile::copy(fx.veryLongMp3, counted))
        qFatal("cannot copy the fixture");

    // 1. Position events of an uncounted session: 10,000 steps of 10 ms, far below 80 %.
    double positionMedianMs = 0;
    double positionMaxMs = 0;
    {
        app::SyncPageState page;
        bench::startPageState(page);
        const app::DesktopLibraryTrack track = testing_support::makeFileTrack(counted);
        page.library().replaceLibraryTracks({track});
        startPaused(page, track);
        app::PlaybackState& play = page.playback();
        std::vector<double> ms;
        ms.reserve(10000);
        // Starts at 1, so the first position is 10 ms and the last 100 s.
        for (int i = 1; i <= 10000; ++i) {
            QElapsedTimer timer;
            timer.start();
            play.onPlaybackPosition(qint64(i) * 10000);
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        // Had the play been counted on the way, the figures would include a state change and no
        // longer describe plain position events.
        if (play.playbackSessionCounted)
            qFatal("the session was counted");
        positionMaxMs = *std::max_element(ms.begin(), ms.end());
        positionMedianMs = bench::median(ms);
        // Runs to its end before the next block opens a second page state on the same support
        // folder.
        testing_support::runTask(page.dispose(), kTimeoutMs);
    }

    // 2. A counted play in 100,000 tracks, the page sorted by title and searched.
    double countStallMs = 0;
    double stateChangeMs = 0;
    qsizetype shownRows = 0;
    {
        app::SyncPageState page;
        bench::startPageState(page);
        app::LibraryState& lib = page.library();
        const QList<app::DesktopLibraryTrack> tracks = largeLibrary(counted);
        lib.replaceLibraryTracks(tracks);
        // Set before the page is created, so its first refresh already filters.
        lib.librarySearch = QStringLiteral("titel nummer 4");
        // The order is relied on, not set: another default would make the figure describe a
        // different sort.
        if (lib.librarySort().key != QLatin1String("title") || !lib.librarySort().ascending)
            qFatal("the library is not sorted by title");
        // Declared after the page state and so destroyed before it; the shown page, a child of
        // this window, goes while its state is still alive.
        QWidget window;
        window.resize(1280, 720);
        auto* shown = static_cast<app::LibraryTracksPage*>(app::libraryPage(page, app::PageId::AllTracks));
        shown->setParent(&window);
        shown->resize(window.size());
        window.show();
        // What the frame does on a change: the visible page refreshes in place.
        QObject::connect(&page, &app::SyncPageState::changed, shown, [shown] { shown->refresh(); });
        shown->refresh();
        shownRows = shown->table()->displayedRows().size();
        startPaused(page, tracks[4711]);
        // Filling the library and starting the track may leave a save under way. It ends here, or
        // its work would fall into the stall measured below.
        testing_support::waitUntil([&] { return testing_support::librarySaveIdle(page); }, kTimeoutMs);
        QCoreApplication::processEvents();

        app::PlaybackState& play = page.playback();
        // Feeds 5 s, 10 s and so on up to 150 s, 30 events in all, before the probe starts. They
        // have to leave the session uncounted so that the event at 170 s does the counting.
        for (qint64 p = 5 * kSecond; p < 155 * kSecond; p += 5 * kSecond)
            play.onPlaybackPosition(p);
        // Both values are read after the lead-in events, so the wait below accepts only a change
        // that comes later.
        const qint64 before = lib.trackForPath(counted)->playCount();
        const QByteArray fileBefore = readAll(counted);
        StallProbe probe(1);
        probe.start();
        QElapsedTimer timer;
        timer.start();
        play.onPlaybackPosition(170 * kSecond); // counts: the state change runs inside
        stateChangeMs = timer.nsecsElapsed() / 1e6;
        // Done means that the save has ended, the file's bytes differ and the count rose by
        // exactly one. The file is read only once the save is idle, because the conditions are
        // tested in that order.
        const bool done = testing_support::waitUntil(
            [&] {
                return testing_support::librarySaveIdle(page) && readAll(counted) != fileBefore
                    && lib.trackForPath(counted)->playCount() == before + 1;
            },
            kTimeoutMs);
        // Jobs still in the pool finish first and their queued results are delivered next, so
        // UI-thread work that arrives late is still inside the probe's time.
        app::workPool().waitForDone();
        QCoreApplication::processEvents();
        countStallMs = probe.stop();
        if (!done || !play.playbackSessionCounted)
            qFatal("the play was not counted");
        testing_support::runTask(page.dispose(), kTimeoutMs);
    }

    // 3. The count written into a 100 MB MP3.
    const QString small = folder.filePath(QStringLiteral("small.mp3"));
    QProcess make;
    // Makes 60 s of tone at 192 kbit/s, about 1.44 MB. It is written without an ID3v2 tag or a
    // Xing header, so copies can be joined end to end behind a tag built by hand.
    make.start(*app::bundledFfmpegExecutable(),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=60"),
                QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k"),
                QStringLiteral("-id3v2_version"), QStringLiteral("0"), QStringLiteral("-write_xing"),
                QStringLiteral("0"), small});
    if (!make.waitForFinished(kTimeoutMs) || make.exitCode() != 0)
        qFatal("ffmpeg failed");
    const QByteArray piece = readAll(small);
    QByteArray audio;
    audio.reserve(100 << 20);
    // About 73 copies reach 100 << 20 = 104,857,600 bytes; the last one overshoots slightly. The
    // loop needs a piece that is not empty to come to an end.
    while (audio.size() < (100 << 20))
        audio += piece;
    // Builds an ID3v2.3 frame: four letters of id, the body's size as a plain big-endian number,
    // two flag bytes and the body. The size leaves out these ten header bytes.
    const auto frame = [](const QByteArray& id, const QByteArray& body) {
        return id + bench::bigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
    };
    // The length is given because the text begins with a zero byte, the mark for Latin-1, where a
    // C string would end. Body and header make 16 bytes.
    const QByteArray title = frame("TIT2", QByteArray("\0Titel", 6));
    struct Variant {
        const char* name;
        QByteArray head;
    };
    // The tag size is sync-safe, unlike the frame sizes, and excludes the tag's own ten bytes. The
    // 14 are a PCNT frame's header of ten and its four-byte counter, so the sizes are 30 and 16.
    // Neither tag has padding.
    const Variant variants[] = {
        {"with a PCNT frame", "ID3" + QByteArray("\x03\0\0", 3) + bench::syncSafe(quint32(title.size() + 14)) + title
                                  + frame("PCNT", bench::bigEndian(7))},
        {"without a PCNT frame", "ID3" + QByteArray("\x03\0\0", 3) + bench::syncSafe(quint32(title.size())) + title},
    };
    std::printf("play counting (release build)\n");
    std::printf("  position event, uncounted session:   %8.4f ms median, %.3f ms longest (target <= 0.05)\n",
                positionMedianMs, positionMaxMs);
    std::printf("  counted play, 100,000 tracks, %lld shown sorted by title and searched:\n", qlonglong(shownRows));
    std::printf("    longest UI-thread stall:            %8.2f ms (target <= 50); the counting call %.2f ms\n",
                countStallMs, stateChangeMs);
    for (const Variant& v : variants) {
        const QString path = folder.filePath(QStringLiteral("gross.mp3"));
        std::vector<double> ms;
        double stall = 0;
        StallProbe probe(5);
        for (int run = 0; run < 7; ++run) {
            // Each run starts from the variant's file (the first write adds a missing frame).
            QFile::remove(path);
            {
                // The inner scope closes the file, so all bytes are handed over before the tag
                // writer opens it.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(v.head) != v.head.size()
                    || file.write(audio) != audio.size())
                    qFatal("cannot write the 100 MB file");
            }
            QElapsedTimer timer;
            probe.start();
            timer.start();
            // Writes 100 to 106 over the seven runs, never the 7 already in the first variant, so
            // the stored number has to change each time.
            const app::TagWriteResult result = testing_support::runTask(app::writeEmbeddedPlayCount(path, 100 + run), kTimeoutMs);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            // Stalls keep the worst of all runs, while the times are reported as a median.
            stall = std::max(stall, probe.stop());
            if (!result.written)
                qFatal("the count was not written: %s", qPrintable(result.error));
        }
        std::printf("  count into a 100 MB MP3, %-20s %8.1f ms median (target <= 2000); longest stall %.1f ms (target <= 16)\n",
                    v.name, bench::median(ms), stall);
    }
    return 0;
}
