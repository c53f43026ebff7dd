// A BPM run over a large library in the real window: how long the UI thread is held at a
// stretch while the run goes through the tracks and while it stores its tempos at the end
// (the records, the auto playlists, the mixes, the save, the snack bar), with the track table
// sorted by tempo or the settings page's tools shown. The decoder is a shell script that
// writes the same pulses for every file, so each track goes through the real process, the
// real detector and every state change and refresh of a run; the files are FLAC names that
// need not exist (no tag is written), or real MP3 files whose TBPM tags are written. Each turn of the event loop is measured by the UI thread's own CPU time
// between two of its waits, and a 2 ms timer ping gives the wall time; one busy thread runs
// beside it. The longest few turns of each phase name what the loop delivered in them and
// the paints within. Run by hand from the release build, pinned to two cores:
//   taskset -c 0,1 bin/bpm_run_block_bench [--tools] [--mp3] [tracks [runs [without tempo]]]
// (10,000 tracks, 3 runs, every track without a tempo unless given; --tools shows the settings
// page's tools instead of the table; --mp3 makes the tracks real MP3 files whose tags are written).
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/json/json_writer.h"
#include "core/method_channel.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "shell/app_entry.h"
#include "shell/sync_page_state.h"
#include "tools/tools_state.h"
#include "ui/page_id.h"
#include "ui/question_dialog.h"

#include "bench_support.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "turn_recorder.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <chrono>
#include <mutex>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kFrameMs = 16;
// A run over a big library on two busy cores takes minutes.
constexpr int kRunLimitMs = 30 * 60 * 1000;

QString notMp3(QString path)
{
    if (path.endsWith(QLatin1String(".mp3")))
        path = path.chopped(4) + QStringLiteral(".flac");
    return path;
}

// The shared large document cut to `count` tracks, the first `missing` without a tempo, with
// the all-tracks table sorted by tempo (its column shown) and a few rule lists. The tracks are
// FLAC files that need not exist, or with `mp3` the given real files.
app::DesktopLibraryData documentOf(int count, int missing, bool tools, const QStringList& mp3)
{
    app::DesktopLibraryData document = bench::makeDocument();
    QHash<QString, QString> moved; // normalised old path -> new path
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        app::DesktopLibraryTrackFields f = document.tracks[i % document.tracks.size()].fields();
        if (const int copy = i / int(document.tracks.size()))
            f.path = QStringLiteral("E:\\Kopie %1\\").arg(copy) + f.path.mid(3);
        const QString old = app::normalize(f.path);
        f.path = mp3.isEmpty() ? notMp3(f.path) : mp3[i];
        f.fileName = f.path.mid(f.path.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))) + 1);
        moved.insert(old, f.path);
        if (i < missing)
            f.bpm = std::nullopt;
        tracks.append(app::DesktopLibraryTrack(std::move(f)));
    }
    // Entries for tracks past the cut stay dead, as a user's would.
    auto movedPath = [&](const QString& path) { return moved.value(app::normalize(path), notMp3(path)); };
    document.tracks = tracks;
    for (app::MusicPlaylist& playlist : document.playlists) {
        for (QString& path : playlist.trackPaths)
            path = movedPath(path);
    }
    for (app::DesktopListeningEvent& event : document.listeningEvents)
        event.path = movedPath(event.path);
    app::OrderedMap<QString, QString> played;
    for (const auto& entry : document.lastPlayedAtIso)
        played.insert(app::normalize(movedPath(entry.key)), entry.value);
    document.lastPlayedAtIso = played;
    for (const QString& genre : {QStringLiteral("Rock"), QStringLiteral("Klassik")}) {
        app::AutoPlaylist list;
        list.id = QStringLiteral("auto-") + genre;
        list.name = genre;
        list.genres.insert(genre);
        document.autoPlaylists.append(list);
    }
    app::AutoPlaylist rated;
    rated.id = QStringLiteral("auto-rated");
    rated.name = QStringLiteral("Gut bewertet");
    rated.minimumRating = 4;
    document.autoPlaylists.append(rated);
    // The folders do not exist here: the start-up's scan would empty the library.
    document.sourceFolders.clear();
    app::LibraryViewSettings layout;
    layout.visibleDetails.insert(app::LibraryDetail::bpm);
    layout.sortKey = QStringLiteral("bpm");
    document.viewSettings.insert(QStringLiteral("library:all"), layout);
    document.visibleDetails = layout.visibleDetails;
    document.activeLibraryViewKey = QStringLiteral("library:all");
    document.lastPageIndex = app::pageNumber(tools ? app::PageId::Settings : app::PageId::AllTracks);
    document.settingsSection = 2; // "Werkzeuge"
    return document;
}

// 30 s of 11025 Hz PCM with a loud frame every 20 frames: 129.2 beats per minute.
QByteArray pulsePcm()
{
    const qsizetype count = 30 * 11025;
    QByteArray bytes(count * 2, '\0');
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>((i / 256) % 20 == 0 ? 20000 : 0, bytes.data() + 2 * i);
    return bytes;
}

struct Turn {
    double cpuMs = 0;
    double atMs = 0;
    QString events;
};

// The figures of one phase of a run.
struct Phase {
    double longestTurnCpuMs = 0;
    double longestGapMs = 0;    // between two pings, wall
    double longestGapCpuMs = 0; // the UI thread's CPU in that gap
    double mostCpuBetweenPingsMs = 0;
    int turns = 0;
    double uiCpuMs = 0; // the UI thread's CPU time in the phase
    int aboveFrame = 0;      // turns above one frame of the UI thread's own work
    std::vector<Turn> worst; // the longest few turns, longest first
};

// Keeps the turn among the phase's longest few, with what the loop delivered in it.
void noteTurn(Phase& phase, Turn turn, const bench::TurnRecorder& recorder)
{
    constexpr std::size_t kKept = 5;
    if (phase.worst.size() == kKept && turn.cpuMs <= phase.worst.back().cpuMs)
        return;
    turn.events = recorder.describe();
    phase.worst.insert(std::upper_bound(phase.worst.begin(), phase.worst.end(), turn,
                                        [](const Turn& a, const Turn& b) { return a.cpuMs > b.cpuMs; }),
                       turn);
    if (phase.worst.size() > kKept)
        phase.worst.pop_back();
}

struct RunFigures {
    Phase during; // from the confirmation until the last track is counted
    Phase end;    // from then until the run, its save and the pool jobs have ended
    double runMs = 0;
    double endMs = 0;
    int saved = 0;
};

void printPhase(const char* name, const Phase& phase)
{
    std::printf("    %s: %d turns, %.0f ms UI-thread CPU in all, longest turn %.1f ms UI-thread CPU; longest ping gap %.1f ms wall (UI CPU in it "
                "%.1f ms); most UI CPU between pings %.1f ms; %d turns above %.0f ms\n",
                name, phase.turns, phase.uiCpuMs, phase.longestTurnCpuMs, phase.longestGapMs, phase.longestGapCpuMs,
                phase.mostCpuBetweenPingsMs, phase.aboveFrame, kFrameMs);
    for (const Turn& turn : phase.worst)
        std::printf("      %.1f ms at %.0f ms: %s\n", turn.cpuMs, turn.atMs, qPrintable(turn.events));
}

// Names where the UI thread waits when it has not pinged for a while: the kernel's state,
// wait channel and system call of the thread, and with BENCH_STALL_GDB=1 its stack by gdb.
class StallWatch {
public:
    explicit StallWatch(std::atomic<qint64>& lastPingMs) : lastPing_(lastPingMs), thread_([this] { watch(); }) {}
    ~StallWatch()
    {
        stop_ = true;
        thread_.join();
    }
    QStringList takeReports()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(reports_, {});
    }

private:
    static QString read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).simplified() : QString();
    }
    void watch()
    {
        constexpr qint64 kStallMs = 150;
        qint64 reportedFor = -1;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const qint64 last = lastPing_.load();
            if (last < 0 || last == reportedFor || clock_.elapsed() - last < kStallMs)
                continue;
            reportedFor = last;
            const QString task = QStringLiteral("/proc/self/task/%1/").arg(uiThread_);
            QString report = QStringLiteral("stall: state %1; wchan %2; syscall %3; kernel stack %4")
                                 .arg(read(task + QStringLiteral("stat")).section(u')', 1).section(u' ', 1, 1),
                                      read(task + QStringLiteral("wchan")), read(task + QStringLiteral("syscall")),
                                      read(task + QStringLiteral("stack")));
            if (qEnvironmentVariableIntValue("BENCH_STALL_GDB")) {
                QProcess gdb;
                gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(getpid()), QStringLiteral("-batch"),
                                                  QStringLiteral("-ex"), QStringLiteral("thread 1"), QStringLiteral("-ex"),
                                                  QStringLiteral("bt 40")});
                gdb.waitForFinished(30000);
                report += QStringLiteral("\n") + QString::fromUtf8(gdb.readAllStandardOutput());
            }
            std::lock_guard lock(mutex_);
            reports_ << report;
        }
    }

public:
    QElapsedTimer clock_ = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();

private:
    std::atomic<qint64>& lastPing_;
    const pid_t uiThread_ = gettid();
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    QStringList reports_;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::useOffscreenPlatform();
    bench::TurnRecorder application(argc, argv);
    bench::keepRadioSearchLocal();
    QStringList numbers = QCoreApplication::arguments().mid(1);
    const bool tools = numbers.removeAll(QStringLiteral("--tools")) > 0;
    const bool mp3 = numbers.removeAll(QStringLiteral("--mp3")) > 0;
    const int trackCount = std::max(1, numbers.value(0, QStringLiteral("10000")).toInt());
    const int runs = std::max(1, numbers.value(1, QStringLiteral("3")).toInt());
    const int missing = std::clamp(numbers.value(2, QString::number(trackCount)).toInt(), 1, trackCount);

    QTemporaryDir folder;
    QStringList files;
    if (mp3) {
        // One second of a tone under many names, 500 to a folder; a tag write that must grow
        // the tag gives a name a file of its own.
        const QString tone = folder.path() + QStringLiteral("/tone.mp3");
        QProcess ffmpeg;
        ffmpeg.start(*app::bundledFfmpegExecutable(app::programFolder()),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame",
                      "-b:a", "128k", tone});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            qFatal("ffmpeg failed");
        for (int i = 0; i < trackCount; ++i) {
            const QString at = folder.path() + QStringLiteral("/Musik/Interpret %1").arg(i / 500);
            if (i % 500 == 0)
                QDir().mkpath(at);
            files << at + QStringLiteral("/%1 - Titel %2.mp3").arg(i % 500).arg(i);
            if (::link(QFile::encodeName(tone).constData(), QFile::encodeName(files.back()).constData()) != 0)
                qFatal("link failed");
        }
    }
    const QString pcm = folder.path() + QStringLiteral("/pulses.pcm");
    {
        QFile file(pcm);
        file.open(QIODevice::WriteOnly);
        file.write(pulsePcm());
    }
    const QString decoders = folder.path() + QStringLiteral("/program");
    const QString decoder = decoders + QStringLiteral("/resources/bpm_decoder/ffmpeg");
    QDir().mkpath(decoders + QStringLiteral("/resources/bpm_decoder"));
    {
        QFile file(decoder);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nexec cat '" + pcm.toUtf8() + "'\n");
    }
    QFile::setPermissions(decoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app::setFfmpegBaseFolderOverride(decoders);

    QByteArray json;
    {
        const app::DesktopLibraryData document = documentOf(trackCount, missing, tools, files);
        app::JsonWriter writer;
        document.toJson(writer);
        json = writer.take();
    }

    bench::BusyThread load;

    std::printf("BPM run over %d tracks, %d without a tempo, %s, %s shown, one busy thread beside it\n", trackCount,
                missing, mp3 ? "MP3 files whose tags get the tempo" : "FLAC files (no tag written)",
                tools ? "the settings page's tools" : "the track table sorted by tempo");
    std::vector<double> duringLongest, endLongest, duringMost, endMost;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir support;
        app::setAppSupportFolderOverride(support.path());
        {
            QFile file(app::desktopLibraryFile());
            file.open(QIODevice::WriteOnly);
            file.write(json);
        }
        auto window = std::make_unique<QMainWindow>();
        app::ChannelRegistry channels;
        app::ShutdownTask shutdown = app::start(*window, channels, {});
        auto* page = window->findChild<app::SyncPageState*>();
        window->resize(1280, 720);
        window->show();
        const bool started = bench::spinUntil(
            [&] {
                if (!page->desktopLibraryApplied())
                    return false;
                if (!tools) {
                    auto* shown = window->findChild<app::LibraryTracksPage*>();
                    app::LibraryTrackTable* table = shown ? shown->table() : nullptr;
                    if (!table || table->isSorting() || table->displayedRows().size() != trackCount)
                        return false;
                }
                return app::workPool().activeThreadCount() == 0
                    && QThreadPool::globalInstance()->activeThreadCount() == 0 && page->desktopLibraryStore.idle();
            },
            120000);
        if (!started)
            qFatal("the window did not show the library");
        bench::spinUntil([] { return false; }, 300);

        app::detach(page->tools().startBpmAnalysis(page->library().libraryTracks()));
        auto* question = testing_support::waitForDialog<app::QuestionDialog>();
        if (!question)
            qFatal("no question");

        RunFigures figures;
        Phase* phase = &figures.during;
        QElapsedTimer clock;
        double blockCpu = 0;
        const QMetaObject::Connection blocking =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
                const double cpu = bench::threadCpuMs();
                const double turn = cpu - blockCpu;
                ++phase->turns;
                phase->uiCpuMs += turn;
                phase->longestTurnCpuMs = std::max(phase->longestTurnCpuMs, turn);
                phase->aboveFrame += turn > kFrameMs;
                noteTurn(*phase, {turn, clock.nsecsElapsed() / 1e6, {}}, application);
                application.clear();
                blockCpu = bench::threadCpuMs(); // the description is the bench's own work
            });
        std::atomic<qint64> lastPingMs = -1;
        StallWatch stalls(lastPingMs);
        qint64 lastTick = 0;
        double lastCpu = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(2);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = bench::threadCpuMs();
            const double gap = (now - lastTick) / 1e6;
            if (gap > phase->longestGapMs) {
                phase->longestGapMs = gap;
                phase->longestGapCpuMs = cpu - lastCpu;
            }
            phase->mostCpuBetweenPingsMs = std::max(phase->mostCpuBetweenPingsMs, cpu - lastCpu);
            lastTick = now;
            lastCpu = cpu;
            lastPingMs = stalls.clock_.elapsed();
        });
        clock.start();
        blockCpu = lastCpu = bench::threadCpuMs();
        application.clear();
        probe.start();
        question->yesButton()->click();

        app::ToolsState& state = page->tools();
        const bool counted = bench::spinUntil([&] { return state.bpmAnalysisRunning; }, 60000) && bench::spinUntil([&] {
            return !state.bpmAnalysisRunning || state.bpmAnalysisProcessed >= state.bpmAnalysisTotal;
        }, kRunLimitMs);
        figures.runMs = clock.nsecsElapsed() / 1e6;
        phase = &figures.end;
        const bool ended = counted && bench::spinUntil([&] {
            return !state.bpmAnalysisRunning && page->desktopLibraryStore.idle()
                && app::workPool().activeThreadCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
        }, kRunLimitMs);
        figures.endMs = clock.nsecsElapsed() / 1e6 - figures.runMs;
        bench::spinUntil([] { return false; }, 300);
        probe.stop();
        QObject::disconnect(blocking);
        if (!ended)
            qFatal("the run did not end");
        figures.saved = state.bpmValuesSaved;
        qsizetype withTempo = 0;
        for (const app::DesktopLibraryTrack& track : page->library().libraryTracks())
            withTempo += track.bpm().has_value();
        std::printf("  run %d: %d tempos saved, %lld tracks with a tempo; the tracks took %.1f s, the end %.0f ms\n",
                    run + 1, figures.saved, qlonglong(withTempo), figures.runMs / 1000, figures.endMs);
        for (const QString& stall : stalls.takeReports())
            std::printf("    %s\n", qPrintable(stall));
        printPhase("during the run", figures.during);
        printPhase("at its end", figures.end);
        duringLongest.push_back(figures.during.longestTurnCpuMs);
        endLongest.push_back(figures.end.longestTurnCpuMs);
        duringMost.push_back(figures.during.mostCpuBetweenPingsMs);
        endMost.push_back(figures.end.mostCpuBetweenPingsMs);

        // The reference: the mixes composed on the UI thread, as the end of a run used to.
        const double mixStart = bench::threadCpuMs();
        page->library().refreshGeneratedMixes();
        std::printf("    reference: the mixes of this library composed on the UI thread: %.1f ms\n",
                    bench::threadCpuMs() - mixStart);

        bool disposed = false;
        auto dispose = [&disposed](QCoro::Task<> task) -> QCoro::Task<> {
            co_await task;
            disposed = true;
        };
        dispose(shutdown());
        if (!bench::spinUntil([&] { return disposed; }, 120000))
            qFatal("the page state was not disposed");
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    load.stop();
    std::printf("longest UI-thread turn: during the run median %.1f ms, at its end median %.1f ms; most UI CPU between "
                "pings: during %.1f ms, at the end %.1f ms (target <= 16)\n",
                bench::median(duringLongest), bench::median(endLongest), bench::median(duringMost),
                bench::median(endMost));
    return 0;
}
