// Update packages and backups on a large folder: a package download from a server in its
// own process (throughput, memory, the longest stall of the UI thread), the SHA-256 check
// against sha256sum, the data snapshot against cp -r, and a backup's create, inspect and
// restore. The download runs once more from the update dialog, which refreshes its widgets
// at most once per event-loop turn: its throughput is set against the plain run's.
// Run by hand on a Release build: update_package_bench [package MB]
#include "core/app_identity.h"
#include "core/platform/platform_update.h"
#include "maintenance/backup_service.h"
#include "maintenance/update_dialog.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"
#include "support/local_update_server.h"
#include "support/test_support.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Returns one number from the process's status file, or -1 when the file cannot be opened or has
// no such line. The key must include its colon: for "VmRSS:" the line "VmRSS:   51200 kB" is cut
// after the key, trimmed to "51200 kB" and split at the space, which leaves 51200.
qint64 statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The longest gap between the ticks of a 5 ms timer while it runs.
struct StallMeter {
    QTimer tick;
    QElapsedTimer since;
    qint64 longestMs = 0;
    StallMeter()
    {
        tick.setInterval(5);
        // A tick comes late by as long as the event loop's thread was busy. restart() returns the
        // elapsed time and begins the next gap in one step: ticks at 5, 10 and 48 ms give gaps of
        // 5, 5 and 38, so longestMs ends at 38. An idle loop thus reads about 5, not 0.
        QObject::connect(&tick, &QTimer::timeout, [this] {
            longestMs = std::max(longestMs, since.restart());
        });
    }
    // Clears the last result, so one meter serves run after run. The clock starts before the
    // timer, so the wait for the first tick counts as a gap too.
    void start()
    {
        longestMs = 0;
        since.start();
        tick.start();
    }
    qint64 stop()
    {
        tick.stop();
        return longestMs;
    }
};

// Wall time in milliseconds, process start included. It blocks the calling thread with no time
// limit, so no stall measurement may be running around it.
double timedProcess(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

int serve(qint64 bytes)
{
    testing_support::LocalUpdateServer server(testing_support::LocalUpdateServer::Transport::http);
    testing_support::LocalUpdateServer::Reply reply;
    reply.generatedLength = bytes;
    server.setReply(QStringLiteral("/p.zip"), reply);
    std::printf("%d\n", int(server.port()));
    // Standard output is a pipe here and so buffered; without the flush the parent would wait for
    // a port line that stays in the buffer, as exec() runs until the parent kills this process.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.value(1) == QStringLiteral("--serve"))
        return serve(arguments.value(2).toLongLong());
    const qint64 megabytes = arguments.value(1, QStringLiteral("200")).toLongLong();
    // Decimal megabytes, so the rates below divide by 1e6: the default 200 means 200,000,000
    // bytes.
    const qint64 bytes = megabytes * 1000 * 1000;
    QTemporaryDir root;
    // Must come before anything asks for the support folder: from here on the backups and the
    // restore work inside the temporary folder, not on the user's own data.
    app::setAppSupportFolderOverride(root.filePath(QStringLiteral("support")));
    QDir().mkpath(app::appSupportFolder());

    QProcess server;
    // Starts this same executable in its server role with the byte count; in a process of its own,
    // the server's memory stays out of the resident figures read here.
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QString::number(bytes)});
    server.waitForReadyRead(30000);
    const int port = server.readLine().trimmed().toInt();

    // The expected hash, made from the same generator the server uses.
    QCryptographicHash expected(QCryptographicHash::Sha256);
    {
        QByteArray piece(1 << 20, Qt::Uninitialized);
        // Hashes in 1 MiB pieces from one reused buffer. The last piece can be shorter:
        // 200,000,000 bytes are 190 full pieces and 770,560 bytes more, and only that many are
        // passed on, not the old bytes behind them.
        for (qint64 at = 0; at < bytes; at += piece.size()) {
            const qint64 size = std::min<qint64>(piece.size(), bytes - at);
            for (qint64 i = 0; i < size; ++i)
                piece[i] = testing_support::LocalUpdateServer::generatedByte(at + i);
            expected.addData(QByteArrayView(piece.constData(), size));
        }
    }
    app::UpdateManifest manifest;
    manifest.version = QStringLiteral("9.9.9");
    manifest.packageUrl = QStringLiteral("http://127.0.0.1:%1/p.zip").arg(port);
    manifest.sha256 = QString::fromLatin1(expected.result().toHex());

    // The page the dialog belongs to, started before either run so both meet its work alike.
    app::SyncPageState page;
    if (!testing_support::startPageState(page, 60000)) {
        std::printf("the page state did not start\n");
        return 1;
    }

    StallMeter stalls;
    const qint64 rssBefore = statusKb("VmRSS:");
    qint64 rssPeak = rssBefore;
    // The time of the last byte on disk: the rest of a run is the check.
    QElapsedTimer timer;
    double lastByteMs = 0;
    auto progress = [&rssPeak, &timer, &lastByteMs, bytes](qint64 received, qint64) {
        static int calls = 0;
        // Reading the status file costs time within the measured run, so only each 64th call takes
        // a sample.
        if (++calls % 64 == 0)
            rssPeak = std::max(rssPeak, statusKb("VmRSS:"));
        if (received == bytes)
            lastByteMs = timer.nsecsElapsed() / 1e6;
    };
    // Each download starts without the other's file and with its pages written out, so the
    // second run does not pay for the first one's writeback.
    const auto settle = [&manifest] {
        // Both runs use one manifest and so the same path. When there is no file to remove,
        // remove() only returns false.
        const QString package = testing_support::runTask(app::UpdateStorage::updatePackageFile(manifest));
        QFile::remove(package);
        timedProcess(QStringLiteral("sync"), {});
    };
    settle();
    timer.start();
    stalls.start();
    const QString file = testing_support::runTask(app::UpdateService::downloadPackage(manifest, progress), 600000);
    const double downloadMs = timer.nsecsElapsed() / 1e6;
    const qint64 longest = stalls.stop();
    std::printf("download+check %lld MB: %.0f ms, %.1f MB/s; to disk %.0f ms, %.1f MB/s; resident +%lld KB, longest UI "
                "stall %lld ms\n",
                (long long)megabytes, downloadMs, bytes / 1e6 / (downloadMs / 1000), lastByteMs,
                bytes / 1e6 / (lastByteMs / 1000), (long long)(rssPeak - rssBefore), (long long)longest);

    // The same download from the dialog, shown; the event loop's turns are counted by its
    // wake-ups.
    qint64 turns = 0;
    const app::UpdateDialog* watched = nullptr;
    double dialogLastByteMs = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&, bytes] {
            ++turns;
            // The zero check lets only the first turn that finds all bytes received set the time.
            // Outside the dialog run watched is null, so nothing is read from a dialog that does
            // not exist.
            if (watched && dialogLastByteMs == 0 && watched->receivedBytes == bytes)
                dialogLastByteMs = timer.nsecsElapsed() / 1e6;
        });
    double dialogMs = 0;
    qint64 dialogStall = 0;
    int refreshes = 0;
    bool dialogDone = false;
    {
        settle();
        app::UpdateDialog dialog(page, manifest);
        dialog.show();
        // Lets the dialog show and paint first, so that the refresh count taken next and the turns
        // set to 0 cover the download alone.
        QCoreApplication::processEvents();
        const int refreshesBefore = dialog.refreshCount();
        turns = 0;
        watched = &dialog;
        timer.restart();
        stalls.start();
        testing_support::runTask(dialog.download(), 600000);
        dialogMs = timer.nsecsElapsed() / 1e6;
        dialogStall = stalls.stop();
        refreshes = dialog.refreshCount() - refreshesBefore;
        // Cleared while the dialog still exists, since the counting lambda goes on running until
        // it is disconnected.
        watched = nullptr;
        dialogDone = dialog.packagePath.has_value();
        if (!dialogDone)
            std::printf("dialog download failed: %s\n", qPrintable(dialog.dialogError.value_or(QString())));
    }
    QObject::disconnect(counting);
    // Both runs move the same bytes, so the ratio of throughputs is the inverse ratio of times:
    // 800 ms plain and 1000 ms here print as 80.0 %.
    std::printf("dialog download+check %lld MB: %.0f ms, %.1f MB/s (%.1f %% of the plain run); to disk %.0f ms, %.1f "
                "MB/s (%.1f %%); longest UI stall %lld ms, %d refreshes in %lld event-loop turns%s\n",
                (long long)megabytes, dialogMs, bytes / 1e6 / (dialogMs / 1000), 100.0 * downloadMs / dialogMs,
                dialogLastByteMs, bytes / 1e6 / (dialogLastByteMs / 1000), 100.0 * lastByteMs / dialogLastByteMs,
                (long long)dialogStall, refreshes, (long long)turns, dialogDone ? "" : " (FAILED)");
    // The server loop has no end of its own; ending it here also keeps it out of the timings
    // below.
    server.kill();
    server.waitForFinished();

    timer.restart();
    // settle() deleted the plain run's package, so this is the file the dialog run left at the
    // same path.
    const auto hash = app::fileSha256(file);
    const double hashMs = timer.nsecsElapsed() / 1e6;
    const double sumMs = timedProcess(QStringLiteral("sha256sum"), {file});
    std::printf("sha256 %.0f ms (%s), sha256sum %.0f ms, ratio %.2f\n", hashMs, hash && *hash == manifest.sha256 ? "ok" : "WRONG",
                sumMs, hashMs / sumMs);
    QFile::remove(file);

    // A folder with a 60 MB library document and 200 files of 10 KB.
    const QString support = app::appSupportFolder();
    {
        QFile library(support + QStringLiteral("/desktop_music_library.json"));
        library.open(QIODevice::WriteOnly);
        QByteArray line = QByteArray("{\"path\":\"C:/Musik/Interpret/Album/Titel.mp3\",\"playCount\":12},\n");
        // Whole lines only, so the size goes past 60,000,000 by less than one line: 967,742 lines
        // of 62 bytes make 60,000,004.
        for (qint64 written = 0; written < 60 * 1000 * 1000; written += line.size())
            library.write(line);
    }
    for (int i = 0; i < 200; ++i)
        testing_support::writeFile(support + QStringLiteral("/cache/f%1.json").arg(i), QByteArray(10 * 1024, char('a' + i % 26)));

    stalls.start();
    timer.restart();
    testing_support::runTask(app::UpdateStorage::createBackup(1), 600000);
    const double snapshotMs = timer.nsecsElapsed() / 1e6;
    const qint64 snapshotStall = stalls.stop();
    const double cpMs = timedProcess(QStringLiteral("cp"), {QStringLiteral("-r"), support, root.filePath(QStringLiteral("copy"))});
    std::printf("snapshot %.0f ms (longest UI stall %lld ms), cp -r %.0f ms, ratio %.2f\n", snapshotMs, (long long)snapshotStall,
                cpMs, snapshotMs / cpMs);
    QDir(support + QStringLiteral("/backups")).removeRecursively();

    const QString zip = root.filePath(QStringLiteral("backup.zip"));
    // VmHWM is the process's highest resident size so far, so it shows the backup's memory only
    // where that goes beyond the earlier steps. The value before is printed beside it for that
    // reason.
    const qint64 peakBefore = statusKb("VmHWM:");
    stalls.start();
    timer.restart();
    testing_support::runTask(app::BackupService::createBackup(zip, QDateTime::currentDateTimeUtc()), 600000);
    const double createMs = timer.nsecsElapsed() / 1e6;
    const qint64 createStall = stalls.stop();
    stalls.start();
    timer.restart();
    testing_support::runTask(app::BackupService::inspect(zip), 600000);
    const double inspectMs = timer.nsecsElapsed() / 1e6;
    const qint64 inspectStall = stalls.stop();
    stalls.start();
    timer.restart();
    testing_support::runTask(app::BackupService::restore(zip, 2), 600000);
    const double restoreMs = timer.nsecsElapsed() / 1e6;
    const qint64 restoreStall = stalls.stop();
    std::printf("backup create %.0f ms (stall %lld ms), inspect %.0f ms (stall %lld ms), restore %.0f ms (stall %lld ms); "
                "peak resident %lld KB (before %lld KB), archive %lld bytes\n",
                createMs, (long long)createStall, inspectMs, (long long)inspectStall, restoreMs, (long long)restoreStall,
                (long long)statusKb("VmHWM:"), (long long)peakBefore, (long long)QFileInfo(zip).size());
    return 0;
}
