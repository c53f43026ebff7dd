// The MediaMonkey import with the settings page's tool section shown: 100,000 database rows
// against a library of 100,000 FLAC tracks (no tag writes), and 2,000 matched small MP3 files
// whose tags are written. For each: start (the question answered) to end, the save alone,
// the longest UI-thread stall, what the loop delivered in the busiest tick, and how often the
// checked count moved. Run by hand from the release build, on two cores:
// taskset -c 0,1 bin/media_monkey_import_bench
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/file_choice.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "library/media_monkey/media_monkey_song.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "ui/question_dialog.h"

#include "bench_support.h"
#include "turn_recorder.h"
#include "support/media_monkey_fixture.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

using namespace app;

namespace {

// Where the import stood when the UI thread stalled, as the page state shows it.
enum Phase { Reading, Matching, Saving, Finishing, PhaseCount };
const char* const kPhaseNames[PhaseCount] = {"copy and read", "matching loop", "apply, lists and save",
                                             "after the save"};

using bench::threadCpuMs;

// How long the probe goes on after an import has ended: past the heap's return, which
// waits for the releases to settle.
constexpr qint64 kTailMs = 500;

struct Run {
    qint64 longestStallInMs[PhaseCount] = {};
    double longestWorkInMs[PhaseCount] = {}; // of it, what the UI thread spent on the CPU
    double totalMs = 0;
    double untilSaveMs = 0; // until the status says the library is being saved
    qint64 longestStallMs = 0;
    qint64 longestStallBeforeSaveMs = 0;
    int checkedSteps = 0; // distinct values of the checked count the probe saw
    double busiestTickMs = 0; // the most UI-thread CPU between two ticks, and what it was
    QString busiestTick;
};

// Imports the file with the question answered, probing the event loop every 5 ms.
Run import(SyncPageState& page, const QString& database)
{
    LibraryState& library = page.library();
    setFileChoiceAnswer([database](const QString&, const QStringList&) { return QStringList{database}; });
    Run run;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    int lastChecked = -1;
    bool saving = false;
    QEventLoop loop;
    std::shared_ptr<bool> done;
    QTimer probe;
    probe.setInterval(5);
    Phase phase = Reading;
    double cpuAtTick = 0;
    QElapsedTimer tail;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 stall = sinceTick.elapsed() - 5;
        const double cpu = threadCpuMs();
        auto* recorder = static_cast<bench::TurnRecorder*>(QCoreApplication::instance());
        if (cpu - cpuAtTick > run.busiestTickMs) {
            run.busiestTickMs = cpu - cpuAtTick;
            run.busiestTick = QStringLiteral("%1: %2").arg(QString::fromLatin1(kPhaseNames[phase]), recorder->describe());
        }
        recorder->clear();
        // The stall belongs to the phase that stood before it.
        run.longestStallInMs[phase] = std::max(run.longestStallInMs[phase], stall);
        run.longestWorkInMs[phase] = std::max(run.longestWorkInMs[phase], cpu - cpuAtTick);
        cpuAtTick = threadCpuMs(); // the description above is the bench's own work
        if (!library.mediaMonkeyImportRunning)
            phase = Finishing;
        else if (library.mediaMonkeyStatus == QStringLiteral("Mediathek wird gespeichert ..."))
            phase = Saving;
        else if (library.mediaMonkeyTotal > 0 && !library.mediaMonkeyStatus.isEmpty())
            phase = Matching;
        run.longestStallMs = std::max(run.longestStallMs, stall);
        if (!saving)
            run.longestStallBeforeSaveMs = std::max(run.longestStallBeforeSaveMs, stall);
        sinceTick.restart();
        if (library.mediaMonkeyChecked != lastChecked) {
            lastChecked = library.mediaMonkeyChecked;
            ++run.checkedSteps;
        }
        if (!saving && library.mediaMonkeyStatus == QStringLiteral("Mediathek wird gespeichert ...")) {
            saving = true;
            run.untilSaveMs = clock.nsecsElapsed() / 1e6;
        }
        if (done && *done && run.totalMs == 0) {
            run.totalMs = clock.nsecsElapsed() / 1e6;
            tail.start();
        }
        // What the import leaves to the pool and the event loop (the lists' and the tools'
        // counts, the release of its tables, the heap's return) is its work too: it is probed
        // as "after the save" until it has ended, not in the next run's first phase.
        if (run.totalMs > 0 && tail.elapsed() >= kTailMs && workPool().activeThreadCount() == 0)
            loop.quit();
    });
    done = testing_support::startTask(library.importMediaMonkeyDatabase());
    auto* dialog = testing_support::waitForDialog<QuestionDialog>();
    if (!dialog)
        qFatal("no question");
    clock.start();
    sinceTick.start();
    // From here on: the wait for the question above is no work of the import.
    cpuAtTick = threadCpuMs();
    static_cast<bench::TurnRecorder*>(QCoreApplication::instance())->clear();
    probe.start();
    dialog->yesButton()->click();
    // A blocking event loop, as the program's: a spinning wait would take a core from the pool.
    loop.exec();
    probe.stop();
    if (!saving)
        run.untilSaveMs = run.totalMs;
    return run;
}

double saveMs(SyncPageState& page)
{
    return bench::medianMs(3, [&] {
        const QString error = testing_support::runTask(page.saveDesktopLibrary(), 120000);
        if (!error.isEmpty())
            qFatal("save failed");
    });
}

void print(const char* what, const std::vector<Run>& runs, double save)
{
    std::vector<double> total;
    std::vector<double> untilSave;
    std::vector<double> stalls;
    qint64 stall = 0;
    qint64 stallBeforeSave = 0;
    int steps = 0;
    qint64 inPhase[PhaseCount] = {};
    double workInPhase[PhaseCount] = {};
    for (const Run& run : runs) {
        for (int p = 0; p < PhaseCount; ++p) {
            inPhase[p] = std::max(inPhase[p], run.longestStallInMs[p]);
            workInPhase[p] = std::max(workInPhase[p], run.longestWorkInMs[p]);
        }
        total.push_back(run.totalMs);
        stalls.push_back(double(run.longestStallMs));
        untilSave.push_back(run.untilSaveMs);
        stall = std::max(stall, run.longestStallMs);
        stallBeforeSave = std::max(stallBeforeSave, run.longestStallBeforeSaveMs);
        steps = std::max(steps, run.checkedSteps);
    }
    std::printf("%s: start to end %.0f ms median, until the save %.0f ms median; save alone %.0f ms median\n", what,
                bench::median(total), bench::median(untilSave), save);
    std::printf("  longest UI stall until the save %lld ms, with the save %lld ms (target <= 16); checked count moved "
                "%d times\n",
                static_cast<long long>(stallBeforeSave), static_cast<long long>(stall), steps);
    std::printf("  longest UI stall per run: median %.0f ms, range %.0f-%.0f ms\n", bench::median(stalls),
                *std::min_element(stalls.begin(), stalls.end()), *std::max_element(stalls.begin(), stalls.end()));
    std::printf("  longest stall by phase:");
    for (int p = 0; p < PhaseCount; ++p)
        std::printf(" %s %lld ms%s", kPhaseNames[p], static_cast<long long>(inPhase[p]), p + 1 < PhaseCount ? "," : "\n");
    std::printf("  longest UI-thread CPU time between two probe ticks, by phase:");
    for (int p = 0; p < PhaseCount; ++p)
        std::printf(" %s %.1f ms%s", kPhaseNames[p], workInPhase[p], p + 1 < PhaseCount ? "," : "\n");
    const auto busiest = std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.busiestTickMs < b.busiestTickMs;
    });
    std::printf("  the busiest tick, %.1f ms of UI-thread CPU, in %s\n", busiest->busiestTickMs,
                qPrintable(busiest->busiestTick));
}

QString row(int i) { return QStringLiteral("Wert %1").arg(i); }

// What the bench did before an import is no part of it: the page's first paint, and the
// start-up's work on the library put in place under it (its mixes, the tools' counts), end
// first, as they have long ended when a user opens the tool section.
void settle()
{
    testing_support::waitUntil([] { return workPool().activeThreadCount() == 0; }, 10000);
    testing_support::waitUntil([] { return false; }, 1000);
}

// A row as a MediaMonkey library has them: the common columns filled, BPM, composer,
// publisher and comment on some songs, the rarer columns empty.
QList<std::pair<QString, QVariant>> songRow(int i, const QString& path)
{
    QList<std::pair<QString, QVariant>> values;
    for (const QString& column : mediaMonkeyColumns())
        values.append({column, QString()});
    values[0].second = path;
    values[1].second = QStringLiteral("Titel Nummer %1").arg(i);
    values[2].second = QStringLiteral("Interpret %1").arg(i % 700);
    values[3].second = QStringLiteral("Album %1").arg(i / 12);
    values[4].second = QStringLiteral("Interpret %1").arg(i % 700);
    values[5].second = QStringLiteral("Rock");
    values[6].second = QStringLiteral("1995-03-01");
    values[7].second = QString::number(i % 12 + 1);
    values[8].second = QStringLiteral("1");
    if (i % 3 == 0)
        values[9].second = QStringLiteral("120,5");
    values[10].second = qint64(i % 101);
    values[11].second = qint64(i % 50);
    if (i % 4 == 0)
        values[12].second = row(i % 300);
    if (i % 4 == 1)
        values[14].second = row(i % 40);
    if (i % 10 == 0)
        values[15].second = QStringLiteral("Ein Kommentar zum Titel");
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    bench::TurnRecorder application(argc, argv);
    QTemporaryDir support;
    setAppSupportFolderOverride(support.path());
    const QString folder = testing_support::makeTempFolder();

    SyncPageState page;
    bench::startPageState(page);
    page.settingsSection = 2;
    std::unique_ptr<QWidget> built(page.settingsPage());
    auto* settings = static_cast<SettingsPage*>(built.get());
    settings->resize(1100, 800);
    settings->show();
    QObject::connect(&page, &SyncPageState::changed, settings, [settings] { settings->refresh(); });

    // 100,000 FLAC tracks; the rows match two thirds by path (in Windows spelling) and the
    // rest by file name.
    {
        QList<DesktopLibraryTrack> tracks;
        tracks.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            tracks.append(testing_support::makeFileTrack(
                QStringLiteral("/musik/interpret %1/album %2/titel %3.flac").arg(i % 700).arg(i / 12).arg(i)));
        }
        page.library().replaceLibraryTracks(std::move(tracks));
    }
    const QString large = folder + QStringLiteral("/large/MM5.DB");
    QDir().mkpath(folder + QStringLiteral("/large"));
    {
        testing_support::MediaMonkeyFixture fixture(large);
        fixture.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < 100000; ++i) {
            const QString path = i % 3 ? QStringLiteral("\\MUSIK\\Interpret %1\\Album %2\\Titel %3.flac")
                                             .arg(i % 700)
                                             .arg(i / 12)
                                             .arg(i)
                                       : QStringLiteral("E:\\Alt\\titel %1.flac").arg(i);
            fixture.insert(songRow(i, path));
        }
        fixture.exec(QStringLiteral("COMMIT"));
        fixture.checkpoint();
    }
    std::printf("database of 100,000 rows: %.1f MB\n", QFileInfo(large).size() / 1048576.0);
    settle();
    std::vector<Run> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(import(page, large));
    if (page.library().mediaMonkeyMatched != 100000 || page.library().mediaMonkeyNonMp3Kept != 100000)
        qFatal("unexpected counts");
    print("100,000 rows, 100,000 FLAC tracks", runs, saveMs(page));

    // 2,000 small MP3 files, two seconds each.
    const QString tone = folder + QStringLiteral("/tone.mp3");
    QProcess make;
    make.start(*bundledFfmpegExecutable(programFolder()),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"), tone});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        qFatal("ffmpeg failed");
    QList<DesktopLibraryTrack> mp3s;
    const QString small = folder + QStringLiteral("/small/MM5.DB");
    QDir().mkpath(folder + QStringLiteral("/small"));
    {
        testing_support::MediaMonkeyFixture fixture(small);
        fixture.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < 2000; ++i) {
            const QString path = folder + QStringLiteral("/mp3/%1/lied %2.mp3").arg(i / 100).arg(i);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile::copy(tone, path);
            mp3s.append(testing_support::makeFileTrack(path));
            QList<std::pair<QString, QVariant>> values;
            for (const QString& column : mediaMonkeyColumns())
                values.append({column, row(i)});
            values[0].second = path;
            values[10].second = qint64(i % 101);
            values[11].second = qint64(i % 50);
            fixture.insert(values);
        }
        fixture.exec(QStringLiteral("COMMIT"));
        fixture.checkpoint();
    }
    page.library().replaceLibraryTracks(mp3s);
    settle();
    runs.clear();
    for (int i = 0; i < 5; ++i)
        runs.push_back(import(page, small));
    if (page.library().mediaMonkeyMp3Written != 2000)
        qFatal("not every file was written");
    print("2,000 MP3 files with tag writes", runs, saveMs(page));

    setFileChoiceAnswer({});
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
