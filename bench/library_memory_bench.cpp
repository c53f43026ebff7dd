// Resident memory of the 50,000-track document once loaded and idle, above the same page
// state before the load, side by side with what Python's json.load of the same file holds
// (when python3 is there). Run by hand from the release build:
//   bin/library_memory_bench
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/json_writer.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What Python's json.load of the file holds above the interpreter before it; negative when
// python3 cannot be run.
double pythonMiB(const QString& file)
{
    const QString script = QStringLiteral(
        "import json,sys\n"
        "def rss():\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith('VmRSS:'): return int(line.split()[1]) / 1024\n"
        "before = rss()\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "print(rss() - before)\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, file});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return -1;
    bool ok = false;
    const double mib = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? mib : -1;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    qsizetype trackCount = 0;
    {
        const app::DesktopLibraryData document = bench::makeDocument();
        trackCount = document.tracks.size();
        app::JsonWriter writer;
        document.toJson(writer);
        QFile file(app::desktopLibraryFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(writer.take()) < 0)
            qFatal("cannot write the document");
    }
    const qint64 documentBytes = QFileInfo(app::desktopLibraryFile()).size();

    bench::keepRadioSearchLocal();
    app::SyncPageState page;
    idle(200);
    const double before = residentMiB();
    page.initialize();
    while (!page.desktopLibraryApplied())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    idle(2000);
    app::workPool().waitForDone();
    const double after = residentMiB();
    if (page.library().libraryTracks().size() != trackCount)
        qFatal("the library was not loaded");
    std::printf("document %s: %.1f MiB, %lld tracks\n", qPrintable(app::desktopLibraryFile()), documentBytes / 1048576.0,
                qlonglong(trackCount));
    std::printf("resident memory above the page state before the load: %.1f MiB (%.2f KiB per track, %.1f x the document)\n",
                after - before, (after - before) * 1024 / trackCount, (after - before) * 1048576 / documentBytes);
    if (const double python = pythonMiB(app::desktopLibraryFile()); python >= 0)
        std::printf("Python's json.load of the same file holds: %.1f MiB (ours %.2f x)\n", python,
                    (after - before) / python);
#if defined(__GLIBC__)
    // How much of it is freed memory the allocator still holds (the parse tree's nodes).
    QElapsedTimer trimming;
    trimming.start();
    malloc_trim(0);
    std::printf("  after handing freed memory back: %.1f MiB (the trim took %.0f ms)\n", residentMiB() - before,
                trimming.nsecsElapsed() / 1e6);
#endif
    if (argc > 1 && QByteArray(argv[1]) == "--keep") {
        // Leaves the document for the comparison above.
        const QString kept = QStringLiteral("/tmp/library_memory_bench.json");
        QFile::remove(kept);
        QFile::copy(app::desktopLibraryFile(), kept);
        std::printf("kept a copy at %s\n", qPrintable(kept));
    }
    return 0;
}
