#include "library/tags/audio_probe_workers.h"

#include "core/app_identity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace app {

namespace {

// How often the stop flag, the time limit and a worker's end are looked at.
constexpr int kPollMs = 20;

// One worker process and the answer bytes it has sent so far.
class ProbeWorker {
public:
    explicit ProbeWorker(const ProbeWorkerOptions& options) : options_(options) { monotonic_.start(); }
    ~ProbeWorker() { end(); }
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    bool start()
    {
        if (process_ && process_->state() == QProcess::Running)
            return true;
        end();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->setStandardErrorFile(QProcess::nullDevice());
        process_->start(options_.program, options_.arguments);
        if (!process_->waitForStarted(-1)) {
            process_.reset();
            return false;
        }
        pending_.clear();
        return true;
    }

    // The answer line for one file; none when the worker crashed, overran the time limit or
    // the stop flag was set (the worker is then gone).
    std::optional<QByteArray> ask(const QString& path, const std::atomic<bool>* stop)
    {
        process_->write(QFile::encodeName(path).toHex() + '\n');
        const qint64 from = now();
        for (;;) {
            const qsizetype lineEnd = pending_.indexOf('\n');
            if (lineEnd >= 0) {
                QByteArray line = pending_.first(lineEnd);
                pending_.remove(0, lineEnd + 1);
                return line;
            }
            if ((stop && stop->load()) || now() - from >= options_.timeLimitMs
                || process_->state() == QProcess::NotRunning) {
                end();
                return std::nullopt;
            }
            // The request goes out only inside a wait for its writing.
            if (process_->bytesToWrite() > 0)
                process_->waitForBytesWritten(kPollMs);
            else
                process_->waitForReadyRead(kPollMs);
            pending_ += process_->readAllStandardOutput();
        }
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

private:
    qint64 now() const { return options_.clockMs ? options_.clockMs() : monotonic_.elapsed(); }

    const ProbeWorkerOptions& options_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QElapsedTimer monotonic_;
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

AudioProbe parseProbeWorkerAnswer(QByteArrayView line)
{
    // A description cut at the cap counts as a failed run, as with the program.
    if (!line.startsWith("R "))
        return {};
    const QByteArrayView hex = line.sliced(2);
    if (hex.size() % 2 != 0)
        return {};
    return parseFfmpegProbe(QByteArray::fromHex(hex.toByteArray()));
}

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
        ProbeWorker worker(options);
        for (;;) {
            if (stop && stop->load())
                break;
            const qsizetype index = next.fetch_add(1);
            if (index >= paths.size())
                break;
            if (!worker.start())
                continue; // the program cannot be started: no values
            if (const std::optional<QByteArray> answer = worker.ask(paths[index], stop))
                out[index] = parseProbeWorkerAnswer(*answer);
        }
        if (stop && stop->load())
            worker.end();
        else
            worker.finish();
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
