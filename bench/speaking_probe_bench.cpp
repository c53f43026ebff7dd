// The Linux Speaking Mode probe under the application's polling: five other programs play on
// a private sound server, "levels" is asked every 180 ms for the given seconds (default 60).
// Prints the median and the worst time of one call on the calling thread, and the CPU time
// the probe's own thread used, as a share of one core.
#include "linux/pulse_audio_probe.h"
#include "support/private_pulse_server.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The CPU seconds of this process's threads that carry the name.
double threadCpuSeconds(const QByteArray& name)
{
    double seconds = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12)
            seconds += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    testing_support::PrivatePulseServer server;
    if (!testing_support::PrivatePulseServer::available() || !server.start()) {
        std::fprintf(stderr, "no private sound server\n");
        return 1;
    }
    const char* names[] = {"zoom", "browser", "game", "otherplayer", "discord"};
    for (int i = 0; i < 5; ++i) {
        if (!server.play(QString::fromLatin1(names[i]), 6000 + 3000 * i)) {
            std::fprintf(stderr, "a player did not start\n");
            return 1;
        }
    }
    host::pulse::PulseAudioProbe probe(server.address().toStdString());
    const std::vector<std::string> watched{"game", "browser"};
    // Until every stream measures.
    testing_support::waitUntil([&] { return probe.collectSessions().size() == 5 && probe.measureLevels(watched).externalPeak > 0.6f; }, 20000);

    const double cpuBefore = threadCpuSeconds("speaking-probe");
    QElapsedTimer wall;
    wall.start();
    std::vector<double> callMs;
    float highest = 0;
    while (wall.elapsed() < seconds * 1000LL) {
        QElapsedTimer call;
        call.start();
        highest = std::max(highest, probe.measureLevels(watched).externalPeak);
        callMs.push_back(call.nsecsElapsed() / 1e6);
        testing_support::waitUntil([] { return false; }, 180);
    }
    const double cpu = threadCpuSeconds("speaking-probe") - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;
    std::sort(callMs.begin(), callMs.end());
    std::printf("calls: %zu, median %.3f ms, worst %.3f ms; probe thread %.2f %% of one core; highest peak %.3f\n",
                callMs.size(), callMs[callMs.size() / 2], callMs.back(), 100.0 * cpu / elapsed, highest);
    return 0;
}
