// Resident memory of the 50,000-track document once loaded and idle, above the same page
// state before the load, side by side with what Python's json.load of the same file holds
// (when python3 is there). Run by hand from the release build:
//   bin/library_memory_bench
// With --scan [files] the library comes from the start-up scan of a folder of that many small
// MP3 files instead (made once in the temporary folder, 50,000 unless given); --no-trim keeps
// the program from handing freed heap back, for the comparison.
//   taskset -c 0,1 bin/library_memory_bench --scan 50000
// The scan's figure is printed two ways: above the page state before the start-up (which also
// holds what the start-up does without any library: the update check's TLS library, the
// remote control's server, the scan's code), and above the same start-up scanning an empty
// folder, run as a second process (--scan-empty): the library's share alone, as Python's
// figure is the document's alone.
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/heap_trim.h"
#include "core/json/json_writer.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A "Vm…:" or "Rss…:" figure of /proc/self/status in MiB.
double statusMiB(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

double residentMiB() { return statusMiB("VmRSS"); }

// Resident pages by kind: anonymous memory (heaps, stacks) and pages of mapped files (the
// program's and its libraries' code and data).
struct ResidentKinds {
    double anonymous = 0;
    double files = 0;
};
ResidentKinds residentKinds() { return {statusMiB("RssAnon"), statusMiB("RssFile")}; }

#if defined(__GLIBC__)
// What the allocator hands out and what it holds free, over all its arenas, in MiB.
struct HeapUse {
    double inUse = 0;
    double heldFree = 0;
};
HeapUse heapUse()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / 1048576, double(info.fordblks) / 1048576};
}
#endif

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

QByteArray textFrame(const QByteArray& id, const QByteArray& value)
{
    const QByteArray body = QByteArray(1, '\0') + value; // Latin-1
    return id + bench::bigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
}

// A folder of small tagged MP3 files, one second of tone each, made once and kept.
QString makeScanFolder(int files)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/zorvik_memory_bench_set_%1").arg(files);
    const QString done = folder + QStringLiteral("/complete");
    if (files == 0)
        QDir().mkpath(folder);
    if (files == 0 || QFile::exists(done))
        return folder;
    std::printf("making %d files in %s ...\n", files, qPrintable(folder));
    std::fflush(stdout);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const std::optional<QString> ffmpeg = app::bundledFfmpegExecutable();
    if (!ffmpeg)
        qFatal("no bundled FFmpeg");
    const QString tone = folder + QStringLiteral("/tone.bin");
    QProcess make;
    make.start(*ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=1"),
                         QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                         QStringLiteral("64k"), QStringLiteral("-id3v2_version"), QStringLiteral("0"),
                         QStringLiteral("-f"), QStringLiteral("mp3"), tone});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        qFatal("FFmpeg could not make the tone");
    QFile toneFile(tone);
    if (!toneFile.open(QIODevice::ReadOnly))
        qFatal("no tone");
    const QByteArray audio = toneFile.readAll();
    for (int i = 0; i < files; ++i) {
        const QString sub = folder + QStringLiteral("/Album %1").arg(i / 12);
        if (i % 12 == 0)
            QDir().mkpath(sub);
        QByteArray frames = textFrame("TIT2", "Titel Nummer " + QByteArray::number(i) + " mit langem Namen")
            + textFrame("TPE1", "Interpret " + QByteArray::number(i % 700))
            + textFrame("TALB", "Album " + QByteArray::number(i / 12)) + textFrame("TCON", "Rock")
            + textFrame("TYER", QByteArray::number(1970 + i % 50)) + QByteArray(64, '\0');
        const QByteArray header = "ID3" + QByteArray(1, '\3') + QByteArray(2, '\0') + bench::syncSafe(quint32(frames.size()));
        QFile file(sub + QStringLiteral("/%1 - Titel %2.mp3").arg(i % 12 + 1).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(header + frames + audio) < 0)
            qFatal("cannot write the set");
    }
    QFile::remove(tone);
    QFile mark(done);
    mark.open(QIODevice::WriteOnly);
    return folder;
}

// What the same start-up holds with an empty music folder, from a second process; negative
// when it fails.
double emptyStartUpMiB(bool trim)
{
    QStringList arguments{QStringLiteral("--scan-empty")};
    if (!trim)
        arguments.append(QStringLiteral("--no-trim"));
    QProcess run;
    run.start(QCoreApplication::applicationFilePath(), arguments);
    if (!run.waitForFinished(300000) || run.exitCode() != 0)
        return -1;
    for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
        if (line.startsWith("empty start-up: "))
            return line.mid(16).toDouble();
    }
    return -1;
}

// The start-up scan of a folder the document names, the library empty before it; with no
// files only the figure for the empty folder, for the run above.
int scanMode(int files, bool trim)
{
    const QString music = makeScanFolder(files);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/zorvik_memory_bench_cache")));
    app::setFreedHeapReturned(trim);
    {
        app::DesktopLibraryData document;
        document.sourceFolders = {music};
        app::JsonWriter writer;
        document.toJson(writer);
        QFile file(app::desktopLibraryFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(writer.take()) < 0)
            qFatal("cannot write the document");
    }
    bench::keepRadioSearchLocal();
    app::SyncPageState page;
    idle(200);
    const double before = residentMiB();
    const ResidentKinds kindsBefore = residentKinds();
#if defined(__GLIBC__)
    const HeapUse heapBefore = heapUse();
#endif
    QElapsedTimer clock;
    clock.start();
    page.initialize();
    // The scan has ended once it logged its count.
    const auto scanned = [&page] {
        for (const QString& line : page.logLines()) {
            if (line.contains(QLatin1String("  Mediathek aktualisiert: ")))
                return true;
        }
        return false;
    };
    while (!page.desktopLibraryApplied() || page.library().libraryScanRunning
           || page.library().libraryTracks().size() < files || !scanned()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (clock.elapsed() > 900000)
            qFatal("the scan did not end");
    }
    const double scanS = clock.nsecsElapsed() / 1e9;
    idle(2000);
    app::workPool().waitForDone();
    const double after = residentMiB();
    const ResidentKinds kindsAfter = residentKinds();
    if (files == 0) {
        std::printf("empty start-up: %.2f\n", after - before);
        bench::runTaskIdle(page.dispose());
        return 0;
    }
    std::printf("start-up scan of %d files: %.1f s; resident memory above the page state before it: %.1f MiB "
                "(freed heap %s)\n",
                files, scanS, after - before, trim ? "handed back after large jobs" : "kept by the allocator");
    std::printf("  of it, anonymous memory: %.1f MiB; pages of the program's and libraries' files: %.1f MiB\n",
                kindsAfter.anonymous - kindsBefore.anonymous, kindsAfter.files - kindsBefore.files);
    const double empty = emptyStartUpMiB(trim);
    if (empty >= 0)
        std::printf("the same start-up with an empty music folder holds: %.1f MiB; the library's share: %.1f MiB\n",
                    empty, after - before - empty);
    if (const double python = pythonMiB(app::desktopLibraryFile()); python >= 0) {
        std::printf("Python's json.load of the saved document (%.1f MiB) holds: %.1f MiB (ours %.2f x",
                    QFileInfo(app::desktopLibraryFile()).size() / 1048576.0, python, (after - before) / python);
        if (empty >= 0)
            std::printf("; the library's share %.2f x", (after - before - empty) / python);
        std::printf(")\n");
    }
#if defined(__GLIBC__)
    // Resident memory beyond the heap in use: pages of files (see above), thread stacks, and
    // pages of the heap that hold a few live bytes. Free chunks count whether their pages are
    // resident or were handed back.
    const HeapUse heapAfter = heapUse();
    std::printf("  heap in use: %.1f MiB more; free heap chunks: %.1f MiB more\n",
                heapAfter.inUse - heapBefore.inUse, heapAfter.heldFree - heapBefore.heldFree);
    malloc_trim(0);
    std::printf("  after one more trim here: %.1f MiB\n", residentMiB() - before);
#endif
    // The final save ends before the temporary folder goes.
    bench::runTaskIdle(page.dispose());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--scan-empty")))
        return scanMode(0, !arguments.contains(QStringLiteral("--no-trim")));
    if (arguments.contains(QStringLiteral("--scan"))) {
        const qsizetype at = arguments.indexOf(QStringLiteral("--scan"));
        const int files = at + 1 < arguments.size() && arguments[at + 1].toInt() > 0 ? arguments[at + 1].toInt() : 50000;
        return scanMode(files, !arguments.contains(QStringLiteral("--no-trim")));
    }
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
