// The Wi-Fi remote control under a phone's load, with wrk in its own process: the status of a
// 200-entry queue over keep-alive connections, answers to a wrong code, and the UI thread's
// share of removing an entry from a 10,000-entry queue.
// Run by hand from the release build, on two cores: taskset -c 0,1 bin/remote_control_bench
// (wrk from Debian's "wrk").
#include "bench_support.h"

#include "core/app_identity.h"
#include "library/library_state.h"
#include "network/network_state.h"
#include "network/remote/remote_control_server.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The numbers of one wrk run, with the latency already in milliseconds. An empty notes field means
// that wrk reported neither socket errors nor answers outside 2xx.
struct WrkResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    QString notes;
};

// wrk chooses the unit by size, so the figures must be brought to one: "850us" becomes 0.85 and
// "1.20s" becomes 1200. Any other unit is taken as milliseconds; the pattern in runWrk lets only
// us, ms and s through.
double toMs(const QString& value, const QString& unit)
{
    const double number = value.toDouble();
    if (unit == QLatin1String("us"))
        return number / 1000;
    if (unit == QLatin1String("s"))
        return number * 1000;
    return number;
}

// Gives no result when wrk has not ended within 60 seconds or its output lacks one of the two
// figures. A wrk that fails to start also ends up there, with empty output.
std::optional<WrkResult> runWrk(const QString& wrk, quint16 port, const QByteArray& token)
{
    // --latency is needed for the percentile table from which the 99% row is read. The 32
    // connections are repeated in the printed labels in main, and the ten seconds must stay well
    // below the 60 second limit of the wait.
    const QStringList arguments = {QStringLiteral("-t1"), QStringLiteral("-c32"), QStringLiteral("-d10s"),
                                   QStringLiteral("--latency"), QStringLiteral("-H"),
                                   QStringLiteral("x-zorviks-remote-token: ") + QString::fromLatin1(token),
                                   QStringLiteral("http://127.0.0.1:%1/remote/status").arg(port)};
    QProcess process;
    process.start(wrk, arguments);
    // start() leaves the NotRunning state at once, so the wait cannot end before wrk has begun. It
    // spins instead of blocking because the server under test lives in this same process.
    if (!bench::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000))
        return std::nullopt;
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    // The leading line break ties the match to a row of its own: "99%  8.21ms" gives "8.21" and
    // "ms" for toMs.
    const QRegularExpressionMatch p99 =
        QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s)")).match(output);
    if (!rate.hasMatch() || !p99.hasMatch()) {
        std::printf("unexpected wrk output:\n%s\n", qPrintable(output));
        return std::nullopt;
    }
    WrkResult result;
    result.requestsPerSecond = rate.captured(1).toDouble();
    result.p99Ms = toMs(p99.captured(1), p99.captured(2));
    // match() finds the first place only, so if wrk prints both kinds of line, just the earlier
    // one is kept.
    const QRegularExpressionMatch notes =
        QRegularExpression(QStringLiteral("Socket errors:[^\\n]*|Non-2xx[^\\n]*")).match(output);
    if (notes.hasMatch())
        result.notes = notes.captured(0);
    return result;
}

QList<app::DesktopLibraryTrack> makeQueue(int count)
{
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The running number keeps the paths distinct, while 97 artists and 31 albums repeat
        // through the queue.
        tracks.append(testing_support::makeTrack(QStringLiteral("/musik/Interpret %1/Album/%2 Titel.mp3").arg(i % 97).arg(i),
                                                 [&](app::DesktopLibraryTrackFields& f) {
                                                     f.title = QStringLiteral("Titel Nummer %1").arg(i);
                                                     f.artist = QStringLiteral("Interpret %1").arg(i % 97);
                                                     f.album = QStringLiteral("Album %1").arg(i % 31);
                                                 }));
    }
    return tracks;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    // The null driver keeps the run independent of a sound device. It is set before the page state
    // is made.
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));

    app::SyncPageState page;
    bench::startPageState(page);
    app::NetworkState& network = page.network();
    // The settings arrive some time after the start, hence the wait. The order of the two tests
    // matters: without settings the first one already leaves, and the code below may use the
    // optional directly.
    if (!bench::spinUntil([&] { return network.remoteControlSettings.has_value(); }, 30000)
        || !network.remoteControlServer()->isRunning()) {
        std::printf("the remote control did not start: %s\n", qPrintable(network.remoteControlStatusText));
        return 1;
    }
    const quint16 port = quint16(network.remoteControlSettings->port);
    const QByteArray token = network.remoteControlSettings->token.toLatin1();
    app::PlaybackState& playback = page.playback();

    const QList<app::DesktopLibraryTrack> queue200 = makeQueue(200);
    // The queue, its current index and the selected track are set to agree on entry 3, so the
    // status describes one consistent state.
    playback.playbackQueue = queue200;
    playback.currentQueueIndex = 3;
    page.library().selectedTrack = queue200[3];

    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    // Without wrk only the two request figures are left out; the removal below is still measured.
    if (wrk.isEmpty()) {
        std::printf("wrk not found: the request-rate figures are skipped (apt-get install wrk)\n");
    } else {
        if (const std::optional<WrkResult> result = runWrk(wrk, port, token)) {
            std::printf("status, 200-entry queue, keep-alive, 32 connections: %.0f requests/s (target >= 3000), "
                        "p99 %.2f ms (target <= 10 ms) %s\n",
                        result->requestsPerSecond, result->p99Ms, qPrintable(result->notes));
        }
        // The same request with a code that is meant to be refused, so a note about answers
        // outside 2xx is expected here. In the run above it would point to a failed measurement.
        if (const std::optional<WrkResult> result = runWrk(wrk, port, "WRONGCODE234567ABC")) {
            std::printf("wrong code, keep-alive, 32 connections: %.0f answers/s (target >= 10000), p99 %.2f ms %s\n",
                        result->requestsPerSecond, result->p99Ms, qPrintable(result->notes));
        }
    }

    // The command's own steps up to the save's write in the pool: the removal and the index,
    // the state change and the save's start on the UI thread.
    const QList<app::DesktopLibraryTrack> queue10k = makeQueue(10000);
    std::vector<double> removeMs;
    for (int run = 0; run < 21; ++run) {
        // The run before removed an entry, so queue and index are put back to 10,000 and 7000 each
        // time.
        playback.playbackQueue = queue10k;
        playback.currentQueueIndex = 7000;
        // The last run's save has to be over, or its remaining work would compete with the next
        // measurement.
        bench::spinUntil([&] { return page.desktopLibraryStore.idle(); }, 30000);
        QCoreApplication::processEvents();
        // The body is moved into the call, so each run needs a new one; it is built before the
        // clock starts.
        QJsonObject body{{QStringLiteral("action"), QStringLiteral("queueRemove")}, {QStringLiteral("index"), 2500}};
        QElapsedTimer timer;
        timer.start();
        auto removing = network.applyRemoteControlCommand(QStringLiteral("queueRemove"), std::move(body));
        // Taken as soon as the call returns, at the task's first wait. The remainder runs in the
        // next line, outside the figure.
        removeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        testing_support::runTask(std::move(removing), 60000);
        // Removing entry 2500 leaves 9,999 entries, and since it lies before the current one, the
        // index must drop from 7000 to 6999 to stay on the same track. A time for a removal that
        // did not do this would be worthless, so the run ends with an error.
        if (playback.playbackQueue.size() != 9999 || playback.currentQueueIndex != 6999) {
            std::printf("queueRemove did not remove the entry\n");
            return 1;
        }
    }
    std::printf("queueRemove in a 10,000-entry queue, UI thread up to the save's write: median %.3f ms, max %.3f ms "
                "(target <= 5 ms)\n",
                bench::median(removeMs), *std::max_element(removeMs.begin(), removeMs.end()));

    // The page is disposed of while the application is still alive, before the local objects are
    // destroyed in reverse order.
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
