// Composing the generated mixes from 100,000 tracks with 20,000 last-played times: one
// refresh on the UI thread, the state change included. Run by hand from the release build.
#include "core/app_identity.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_track.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

const QStringList kGenres = {QStringLiteral("Rock"),       QStringLiteral("Pop"),     QStringLiteral("Classic Rock"),
                             QStringLiteral("Electronic"), QStringLiteral("Hip Hop"), QStringLiteral("Jazz"),
                             QStringLiteral("Klassik"),    QStringLiteral("Schlager"), QStringLiteral("Indie Rock"),
                             QStringLiteral("")};

QList<app::DesktopLibraryTrack> makeLibrary(int count)
{
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    const QDateTime base(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        app::DesktopLibraryTrackFields f;
        f.path = QStringLiteral("D:\\Musik\\Interpret %1\\Album %2\\%3 - Titel %4.mp3")
                     .arg(i % 700)
                     .arg(i / 12)
                     .arg(i % 12 + 1)
                     .arg(i);
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = QStringLiteral("Interpret %1").arg(i % 700);
        f.album = i % 17 ? QStringLiteral("Album %1").arg(i / 12) : QStringLiteral("Unbekanntes Album");
        // Genres as a scan reads them: a few hundred spellings.
        f.genre = kGenres[i % kGenres.size()] + (i % 3 ? QString() : QStringLiteral(" %1").arg(i % 97));
        f.year = i % 11 ? QString::number(1960 + i % 66) : QString();
        // Every track its own time, as the scan writes the file's modification time.
        f.addedAtIso = base.addSecs(qint64(i) * 331).toString(Qt::ISODateWithMs);
        f.playCount = i % 9;
        f.rating = i % 6;
        if (i % 4)
            f.bpm = 70.0 + i % 90;
        f.durationMs = 180000 + i % 120000;
        tracks.append(app::DesktopLibraryTrack(std::move(f)));
    }
    return tracks;
}

using bench::threadCpuMs;

// Wall and CPU medians: on a loaded machine the CPU time shows the work without the waits.
void report(const char* what, int runs, const std::function<void()>& work)
{
    std::vector<double> cpu;
    const double wall = bench::medianMs(runs, [&] {
        const double start = threadCpuMs();
        work();
        cpu.push_back(threadCpuMs() - start);
    });
    std::printf("%s: median %.2f ms wall, %.2f ms CPU\n", what, wall, bench::median(cpu));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    app::SyncPageState page;
    bench::startPageState(page);
    app::LibraryState& library = page.library();
    library.replaceLibraryTracks(makeLibrary(100000));
    const QDateTime played(QDate(2025, 11, 20), QTime(19, 30), Qt::UTC);
    auto& lastPlayed = library.lastPlayedAtIso.edit();
    for (int i = 0; i < 20000; ++i)
        lastPlayed.insert(library.libraryTracks()[i * 5].normalizedPath(),
                          played.addSecs(qint64(i) * -977).toString(Qt::ISODateWithMs));
    QCoreApplication::processEvents();
    // Start-up work in the thread pool must not share the two cores with the runs.
    app::workPool().waitForDone();

    qsizetype mixes = 0;
    report("refreshGeneratedMixes, the state change included (target <= 60)", 15, [&] {
        library.refreshGeneratedMixes();
        mixes = library.generatedMixes.size();
    });
    report("composition alone", 15, [&] {
        const auto mixes = app::composeGeneratedMixes(library.libraryTracks(), *library.lastPlayedAtIso,
                                                      page.clock().nowLocal(), 42);
        Q_UNUSED(mixes);
    });
    std::printf("(100,000 tracks, 20,000 last-played times: %lld mixes)\n", qlonglong(mixes));
    return 0;
}
