#pragma once

// Small pieces every benchmark program shares; what the tests have already (the page-state
// start, waiting, fixtures) comes from tests/support/.
#include "core/run_in_pool.h"
#include "network/radio/radio_browser_service.h"
#include "network/remote/remote_control_server.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time the calling thread has used, in milliseconds: beside a wall-time gap it tells
// work on the thread from the thread waiting for a core.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The process's resident size in bytes; 0 where /proc is missing.
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

// How late a UI-thread timer runs while work goes on, how much of the longest gap the UI
// thread itself spent working (the rest is the scheduler of a busy machine), the UI
// thread's whole CPU time and the largest resident size.
class UiWatch {
public:
    explicit UiWatch(int intervalMs) : interval_(intervalMs)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double gap = clock_.nsecsElapsed() / 1e6;
            const double cpu = threadCpuMs();
            clock_.restart();
            maxLateMs = std::max(maxLateMs, gap - interval_);
            maxBusyMs = std::max(maxBusyMs, cpu - cpu_);
            cpu_ = cpu;
            peakResident = std::max(peakResident, residentBytes());
        });
        clock_.start();
        cpu_ = threadCpuMs();
        startCpu_ = cpu_;
        timer_.start();
    }
    double uiCpuMs() const { return threadCpuMs() - startCpu_; }
    double maxLateMs = 0;
    double maxBusyMs = 0;
    qint64 peakResident = 0;

private:
    int interval_;
    QTimer timer_;
    QElapsedTimer clock_;
    double cpu_ = 0;
    double startCpu_ = 0;
};

// Runs the event loop until the condition holds or the time is up. It blocks between events,
// as the program's own loop does: processEvents() in a loop returns at once when nothing is
// pending, so it would poll every socket without pause and measure itself.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    check.start(50);
    if (!condition())
        loop.exec();
    return condition();
}

// The median time of `runs` runs of the work, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

namespace detail {
template<typename T>
QCoro::Task<> runThenQuit(QCoro::Task<T> task, std::shared_ptr<testing_support::detail::TaskOutcome<T>> outcome,
                          QEventLoop* loop)
{
    co_await testing_support::detail::capture(std::move(task), outcome);
    loop->quit();
}
} // namespace detail

// Runs a coroutine to completion like testing_support::runTask, but wakes only when the task
// ends (runTask looks every 2 ms), so the waiting thread's CPU time is only the work it does.
template<typename T>
T runTaskIdle(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<testing_support::detail::TaskOutcome<T>>();
    QEventLoop loop;
    detail::runThenQuit(std::move(task), outcome, &loop);
    if (!outcome->done)
        loop.exec();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// The start-up search of the radio directory reaches no server: every benchmark that starts
// a page state calls this; one that needs mirrors sets its own afterwards.
inline void keepRadioSearchLocal()
{
    app::setRadioBrowserMirrorsOverride(QStringList());
}

// Starts the page state and waits for the start-up load of its (empty) document, so that
// load cannot replace a library the benchmark sets afterwards.
inline void startPageState(app::SyncPageState& page)
{
    keepRadioSearchLocal();
    app::setRemoteControlListenAddressOverride(QHostAddress(QHostAddress::LocalHost));
    if (!testing_support::startPageState(page, 60000))
        qFatal("the page state did not start");
}

// The document's last-played times narrowed in the work pool, as the start-up does; the
// event loop runs meanwhile.
inline app::OrderedMap<QString, QString> narrowInPool(const app::DesktopLibraryData& document)
{
    auto narrow = [](const app::DesktopLibraryData* loaded) -> QCoro::Task<app::OrderedMap<QString, QString>> {
        auto job = [loaded] { return app::SyncPageState::playedLastPlayedAt(*loaded); };
        co_return co_await app::runInPool(std::move(job));
    };
    return runTaskIdle(narrow(&document));
}

// Applies a loaded document as the start-up does: the last-played times narrowed in the pool
// first.
inline void applyDocument(app::SyncPageState& page, const app::DesktopLibraryData& document)
{
    page.applyDesktopLibraryData(document, narrowInPool(document));
}

// The four bytes of an ID3v2 syncsafe size and of a plain big-endian size, for tag fixtures.
inline QByteArray syncSafe(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (21 - 7 * i)) & 0x7F);
    return out;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

// Many sockets at once: the soft limit of open descriptors up to the hard one.
inline void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Benchmarks that need widgets run without a display.
inline void useOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Keeps one core busy beside the work measured, as another program would, until stopped.
class BusyThread {
public:
    BusyThread()
        : thread_([this] {
              volatile quint64 x = 0;
              while (!stop_.load(std::memory_order_relaxed))
                  x = x + 1;
          })
    {
    }
    ~BusyThread() { stop(); }
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_ = false; // before the thread, which reads it from its start
    std::thread thread_;
};

} // namespace bench
