// The backup of the application-support folder with a 50,000-track library, to be timed as a
// whole process beside `zip -6` of the same folder. Run by hand from the release build:
//   bin/backup_bench make FOLDER          (once: the document, a few settings files)
//   bin/backup_bench backup FOLDER FILE   (the backup, as the backup card makes it)
//   bin/backup_bench start                (only the program's start: the libraries it loads)
//   taskset -c 0 /usr/bin/time -v bin/backup_bench backup FOLDER /tmp/b.zip
//   (cd FOLDER && rm -f /tmp/z.zip && taskset -c 0 /usr/bin/time -v zip -6 -q -r /tmp/z.zip .)
// `backup` also prints the time and the processor time of the backup itself (what the user
// waits for once the player runs, without the start) and the archive's size.
#include "large_library_document.h"

#include "core/json/json_writer.h"
#include "maintenance/backup_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int make(const QString& folder)
{
    app::JsonWriter writer;
    bench::makeDocument().toJson(writer);
    const QByteArray document = writer.take();
    bool written = write(folder + QStringLiteral("/desktop_music_library.json"), document);
    // What else the folder holds beside the library: settings, profiles, a small cache.
    for (int i = 0; i < 40; ++i) {
        written = written
                  && write(folder + QStringLiteral("/settings/part_%1.json").arg(i),
                           QByteArray("{\"name\":\"Einstellung ") + QByteArray::number(i) + "\",\"value\":true}");
    }
    if (!written) {
        std::fprintf(stderr, "could not write into %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("made %s: the document %.1f MB\n", qPrintable(folder), document.size() / 1e6);
    return 0;
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0)
        return 0;
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
        return make(QString::fromLocal8Bit(argv[2]));
    if (argc < 4 || std::strcmp(argv[1], "backup") != 0) {
        std::fprintf(stderr, "usage: backup_bench make FOLDER | backup FOLDER FILE | start\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[3]);
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    try {
        const app::BackupInfo info =
            app::BackupService::createBackupNow(QString::fromLocal8Bit(argv[2]), target, QDateTime::currentDateTimeUtc());
        const double wallMs = clock.nsecsElapsed() / 1e6;
        const double cpuMs = processCpuMs() - cpuBefore;
        std::printf("backup of %lld files: %.0f ms, %.0f ms processor time, %.1f MB\n", qlonglong(info.fileCount), wallMs,
                    cpuMs, QFileInfo(target).size() / 1e6);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "backup failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
