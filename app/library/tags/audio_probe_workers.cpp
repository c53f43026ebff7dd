#include "library/tags/audio_probe_workers.h"

#include "core/app_identity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

namespace {

// How often the stop flag, the time limit and a worker's end are looked at.
constexpr int kPollMs = 20;

// Requests a worker holds at once: enough that it never waits for the next one.
constexpr qsizetype kRequestsAhead = 4;

// How long a warm worker waits for the next batch before it is ended.
constexpr auto kWarmIdle = std::chrono::seconds(60);

// One worker process and the answer bytes it has sent so far. It may move between threads
// while it has no work (see `release` and `adopt`).
class ProbeWorker {
public:
    ProbeWorker(QString program, QStringList arguments) : program_(std::move(program)), arguments_(std::move(arguments))
    {
        monotonic_.start();
    }
    ~ProbeWorker() { end(); }
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    bool runs(const QString& program, const QStringList& arguments) const
    {
        return program_ == program && arguments_ == arguments;
    }
    bool running() const { return process_ && process_->state() == QProcess::Running; }

    bool start()
    {
        if (running())
            return true;
        end();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->setStandardErrorFile(QProcess::nullDevice());
        process_->start(program_, arguments_);
        if (!process_->waitForStarted(-1)) {
            process_.reset();
            return false;
        }
        pending_.clear();
        return true;
    }

    // Queues the request for one file; it goes out during the next wait for an answer.
    void send(const QString& path) { process_->write(QFile::encodeName(path).toHex() + '\n'); }

    // The next answer line; none when the worker crashed, took longer than the time limit
    // since `since` (on the options' clock) or the stop flag was set (the worker is then gone).
    // `quiet` becomes the last clock reading at which the answer had not come yet: the
    // worker began its next file after it, which is where that file's time limit starts.
    std::optional<QByteArray> receive(qint64 since, const ProbeWorkerOptions& options, const std::atomic<bool>* stop,
                                      qint64& quiet)
    {
        quiet = since;
        for (;;) {
            // What has come is read before the clock and again after it, so that an answer
            // that came before a reading is never taken as late.
            if (std::optional<QByteArray> line = takeLine())
                return line;
            const qint64 t = now(options);
            if (std::optional<QByteArray> line = takeLine())
                return line;
            if ((stop && stop->load()) || t - since >= options.timeLimitMs
                || process_->state() == QProcess::NotRunning) {
                end();
                return std::nullopt;
            }
            quiet = t;
            // Requests go out only inside a wait for their writing.
            if (process_->bytesToWrite() > 0)
                process_->waitForBytesWritten(kPollMs);
            else
                process_->waitForReadyRead(kPollMs);
        }
    }

    // A whole line of what the worker has sent, without waiting.
    std::optional<QByteArray> takeLine()
    {
        if (process_->bytesToWrite() > 0)
            process_->waitForBytesWritten(0);
        process_->waitForReadyRead(0);
        pending_ += process_->readAllStandardOutput();
        const qsizetype lineEnd = pending_.indexOf('\n');
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray line = pending_.first(lineEnd);
        pending_.remove(0, lineEnd + 1);
        return line;
    }

    qint64 now(const ProbeWorkerOptions& options) const
    {
        return options.clockMs ? options.clockMs() : monotonic_.elapsed();
    }

    void end()
    {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(-1);
        }
        process_.reset();
        pending_.clear();
    }

    // Closes the worker's input so that it ends on its own.
    void finish()
    {
        if (!process_)
            return;
        process_->closeWriteChannel();
        if (!process_->waitForFinished(kPollMs * 5))
            end();
        process_.reset();
    }

    // The process object belongs to no thread until a thread adopts it: lanes are threads of
    // one batch, a warm worker outlives them.
    void release()
    {
        if (process_)
            process_->moveToThread(nullptr);
    }
    void adopt()
    {
        if (process_)
            process_->moveToThread(QThread::currentThread());
    }

private:
    QString program_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QElapsedTimer monotonic_;
};

// Running workers between batches: the start of a worker (loading FFmpeg's libraries) costs
// as much as probing a few hundred files. An idle worker waits on its input; it is ended
// after a while without work, when the application ends, or when the player itself ends
// (its input closes).
class WarmWorkers {
public:
    static WarmWorkers& instance()
    {
        // Never destroyed: lanes and the reaper may still use it while statics go away.
        static WarmWorkers* workers = [] {
            auto* created = new WarmWorkers;
            qAddPostRoutine([] { instance().endAll(); });
            return created;
        }();
        return *workers;
    }

    std::unique_ptr<ProbeWorker> take(const QString& program, const QStringList& arguments)
    {
        std::unique_ptr<ProbeWorker> worker;
        {
            const std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->worker->runs(program, arguments)) {
                    worker = std::move(it->worker);
                    idle_.erase(it);
                    break;
                }
            }
        }
        if (worker)
            worker->adopt();
        return worker;
    }

    int idle(const QString& program, const QStringList& arguments)
    {
        const std::lock_guard lock(mutex_);
        return int(std::count_if(idle_.cbegin(), idle_.cend(),
                                 [&](const Idle& idle) { return idle.worker->runs(program, arguments); }));
    }

    void give(std::unique_ptr<ProbeWorker> worker)
    {
        if (!worker->running())
            return;
        worker->release();
        std::unique_ptr<ProbeWorker> surplus;
        {
            const std::lock_guard lock(mutex_);
            idle_.push_back(Idle{std::move(worker), std::chrono::steady_clock::now()});
            const std::size_t cap = std::size_t(std::max(QThread::idealThreadCount(), 1));
            if (idle_.size() > cap) {
                surplus = std::move(idle_.front().worker);
                idle_.erase(idle_.begin());
            }
            if (!reaperRunning_) {
                reaperRunning_ = true;
                std::thread([this] { reap(); }).detach();
            }
        }
        wake_.notify_all();
        if (surplus) {
            surplus->adopt();
            surplus->finish();
        }
    }

    void endAll()
    {
        std::vector<Idle> ending;
        {
            const std::lock_guard lock(mutex_);
            ending.swap(idle_);
        }
        wake_.notify_all();
        for (Idle& idle : ending) {
            idle.worker->adopt();
            idle.worker->end();
        }
    }

private:
    struct Idle {
        std::unique_ptr<ProbeWorker> worker;
        std::chrono::steady_clock::time_point since;
    };

    // Ends workers idle for longer than the limit; ends itself when none are left.
    void reap()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (idle_.empty()) {
                reaperRunning_ = false;
                return;
            }
            const auto oldest = std::min_element(idle_.begin(), idle_.end(),
                                                 [](const Idle& a, const Idle& b) { return a.since < b.since; });
            const auto due = oldest->since + kWarmIdle;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::unique_ptr<ProbeWorker> expired = std::move(oldest->worker);
            idle_.erase(oldest);
            lock.unlock();
            expired->adopt();
            expired->finish();
            expired.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Idle> idle_;
    bool reaperRunning_ = false;
};

} // namespace

std::optional<QString> bundledProbeWorkerExecutable(const std::optional<QString>& baseFolder)
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("audio_probe_worker.exe");
#else
    const QString name = QStringLiteral("audio_probe_worker");
#endif
    const QString path = QDir::toNativeSeparators(QDir(baseFolder ? *baseFolder : programFolder()).filePath(name));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

namespace {

// A value of an answer: decimal digits, or "-" for none; false when it is neither.
bool answerValue(QByteArrayView text, std::optional<qint64>& value)
{
    if (text == "-")
        return true;
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

} // namespace

AudioProbe parseProbeWorkerAnswer(QByteArrayView line)
{
    if (!line.startsWith("R "))
        return {};
    const QByteArrayView values = line.sliced(2);
    const qsizetype space = values.indexOf(' ');
    if (space < 0)
        return {};
    AudioProbe probe;
    if (!answerValue(values.first(space), probe.durationMs) || !answerValue(values.sliced(space + 1), probe.bitrateKbps))
        return {};
    return probe;
}

void startWarmProbeWorkers(const ProbeWorkerOptions& options)
{
    if (options.program.isEmpty())
        return;
    const int wanted = std::max(options.workers > 0 ? options.workers : QThread::idealThreadCount(), 1);
    WarmWorkers& warm = WarmWorkers::instance();
    for (int missing = wanted - warm.idle(options.program, options.arguments); missing > 0; --missing) {
        auto worker = std::make_unique<ProbeWorker>(options.program, options.arguments);
        if (!worker->start())
            return; // the program cannot be started: the batch finds that out itself
        warm.give(std::move(worker));
    }
}

void endWarmProbeWorkers() { WarmWorkers::instance().endAll(); }

QList<AudioProbe> probeAudioFilesWithWorkers(const QStringList& paths, const ProbeWorkerOptions& options,
                                            const std::atomic<bool>* stop)
{
    QList<AudioProbe> results(paths.size());
    if (paths.isEmpty() || options.program.isEmpty())
        return results;
    const int wanted = options.workers > 0 ? options.workers : QThread::idealThreadCount();
    const qsizetype lanes = std::clamp<qsizetype>(wanted, 1, paths.size());
    AudioProbe* out = results.data();
    std::atomic<qsizetype> next = 0;
    const auto lane = [&] {
        std::unique_ptr<ProbeWorker> worker;
        if (options.keepWarm)
            worker = WarmWorkers::instance().take(options.program, options.arguments);
        if (!worker)
            worker = std::make_unique<ProbeWorker>(options.program, options.arguments);
        // A few requests wait in the worker's input, so that it never waits for this thread.
        // The time limit of a file runs from the answer before it (or from its request).
        std::deque<qsizetype> asked;
        qint64 headSince = 0;
        const auto resend = [&] {
            if (!worker->start()) {
                asked.clear(); // the program cannot be started: no values
                return;
            }
            for (const qsizetype index : asked)
                worker->send(paths[index]);
            headSince = worker->now(options);
        };
        for (;;) {
            if (stop && stop->load())
                break;
            while (qsizetype(asked.size()) < kRequestsAhead) {
                const qsizetype index = next.fetch_add(1);
                if (index >= paths.size())
                    break;
                // A worker that ended with requests in it is restarted by the answer wait.
                if (asked.empty()) {
                    if (!worker->start())
                        continue; // the program cannot be started: no values
                    headSince = worker->now(options);
                }
                worker->send(paths[index]);
                asked.push_back(index);
            }
            if (asked.empty())
                break;
            qint64 quiet = headSince;
            const std::optional<QByteArray> answer = worker->receive(headSince, options, stop, quiet);
            const qsizetype index = asked.front();
            asked.pop_front();
            if (answer) {
                out[index] = parseProbeWorkerAnswer(*answer);
                headSince = quiet;
            } else if (!(stop && stop->load())) {
                resend(); // the file the worker crashed or stalled on gets none, the rest go on
            }
        }
        if (stop && stop->load())
            worker->end();
        else if (options.keepWarm)
            WarmWorkers::instance().give(std::move(worker));
        else
            worker->finish();
    };
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(lanes - 1));
    for (qsizetype i = 1; i < lanes; ++i)
        threads.emplace_back(lane);
    lane();
    for (std::thread& thread : threads)
        thread.join();
    if (stop && stop->load())
        std::fill(results.begin(), results.end(), AudioProbe{});
    return results;
}

} // namespace app
