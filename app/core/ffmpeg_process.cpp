#include "core/ffmpeg_process.h"

#include "core/platform/platform_process.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace app {

namespace {
// How often limits, kill requests and the stop flag are looked at while the child runs.
constexpr int kPollMs = 20;
// The pause after a read, so that the next one takes more than a single small write.
constexpr int kBatchMs = 2;

// Runs the children of run(): each waits in its thread for a whole run, so they stay out of
// the work pool, whose jobs would queue behind them.
QThreadPool& runnerPool()
{
    struct RunnerPool : QThreadPool {
        RunnerPool() { setMaxThreadCount(16); }
    };
    static RunnerPool pool;
    return pool;
}
} // namespace

QString ffmpegErrorLine(const QString& errorText)
{
    const auto passedOver = [](QStringView line) {
        return line.isEmpty() || line.startsWith(u"size=") || line.startsWith(u"video:")
               || line.startsWith(u"Press [q]") || line == u"Conversion failed!" || line.startsWith(u' ');
    };
    // Progress lines end in a carriage return: each piece counts as a line of its own.
    QList<QStringView> lines;
    for (const QStringView piece : QStringView(errorText).split(u'\n')) {
        for (const QStringView part : piece.split(u'\r')) {
            if (!passedOver(part))
                lines.append(part.trimmed());
        }
    }
    if (lines.isEmpty())
        return errorText.trimmed().isEmpty() ? QString() : errorText.trimmed().section(u'\n', -1).trimmed();
    const auto untagged = [](QStringView line) -> std::optional<QStringView> {
        const qsizetype close = line.indexOf(u"] ");
        if (!line.startsWith(u'[') || close < 0 || !line.first(close).contains(u" @ 0x"))
            return std::nullopt;
        return line.sliced(close + 2).trimmed();
    };
    const QStringView last = lines.last();
    if (const std::optional<QStringView> own = untagged(last))
        return own->toString();
    if (lines.size() >= 2) {
        if (const std::optional<QStringView> cause = untagged(lines[lines.size() - 2]))
            return cause->toString() + QStringLiteral(" – ") + last.toString();
    }
    return last.toString();
}

FfmpegProcess::FfmpegProcess(QString program, QStringList arguments, QObject* parent)
    : QObject(parent), program_(std::move(program)), arguments_(std::move(arguments))
{
}

FfmpegProcess::~FfmpegProcess()
{
    // A run() in flight uses this object on its pool thread until the child is gone.
    if (job_.isValid() && !job_.isFinished()) {
        kill();
        job_.waitForFinished();
    }
    if (process_) {
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(-1);
        }
    }
    running_ = false;
}

qint64 FfmpegProcess::now() const { return clockMs_ ? clockMs_() : monotonic_.elapsed(); }

void FfmpegProcess::start()
{
    Q_ASSERT(!used_);
    used_ = true;
    if (!limitOnCaller_)
        monotonic_.start();
    ended_ = std::make_unique<QPromise<void>>();
    ended_->start();
    if (killRequested_.load()) {
        (timeoutRequested_.load() ? result_.timedOut : result_.killed) = true;
        finish(false, -1);
        return;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    // Direct connections: in a pool job the signals arrive inside the waits of this thread.
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, [this] { takeOutput(); }, Qt::DirectConnection);
    connect(process_.get(), &QProcess::readyReadStandardError, this, [this] { takeError(); }, Qt::DirectConnection);
    connect(
        process_.get(), &QProcess::finished, this,
        [this](int code, QProcess::ExitStatus status) { finish(true, status == QProcess::NormalExit ? code : -1); },
        Qt::DirectConnection);
    connect(
        process_.get(), &QProcess::errorOccurred, this,
        [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart && !done_)
                finish(false, -1);
        },
        Qt::DirectConnection);
    running_ = true;
    runningThread_ = QThread::currentThread();
    if (!limitOnCaller_)
        limitFrom_ = now();
    // A kill of this program takes FFmpeg with it: no orphan writes on into a user's folder.
    prepareChildToEndWithProgram(*process_);
    process_->start(program_, arguments_, QIODevice::ReadOnly);
#ifdef Q_OS_WIN
    if (process_->waitForStarted(-1))
        static_cast<void>(tieStartedChildToProgram(*process_)); // the run goes on without the tie
#endif
}

void FfmpegProcess::takeOutput()
{
    if (!process_)
        return;
    const QByteArray chunk = process_->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    const qsizetype room = std::max<qsizetype>(outputCap_ - outputSeen_, 0);
    outputSeen_ += chunk.size();
    const QByteArrayView kept = QByteArrayView(chunk).first(std::min(room, chunk.size()));
    if (!kept.isEmpty()) {
        if (outputHandler_)
            outputHandler_(kept);
        else
            result_.output += kept;
    }
    if (outputSeen_ > outputCap_ && !result_.killed && process_->state() != QProcess::NotRunning) {
        result_.killed = true;
        process_->kill();
    }
}

void FfmpegProcess::takeError()
{
    if (!process_)
        return;
    const QByteArray chunk = process_->readAllStandardError();
    if (chunk.isEmpty())
        return;
    const qsizetype room = std::max<qsizetype>(errorCap_ - result_.errorOutput.size(), 0);
    if (chunk.size() > room)
        result_.errorCut = true;
    result_.errorOutput += QByteArrayView(chunk).first(std::min(room, chunk.size()));
    if (errorHandler_)
        errorHandler_();
}

void FfmpegProcess::restartTimeLimit() { limitFrom_ = now(); }

void FfmpegProcess::kill()
{
    killRequested_ = true;
    // Another thread only leaves the request; the running thread acts on it within one poll.
    if (QThread::currentThread() == runningThread_.load())
        checkLimits();
}

void FfmpegProcess::checkLimits()
{
    if (done_ || !process_ || process_->state() == QProcess::NotRunning)
        return;
    if (killRequested_.load() && !result_.killed && !timeoutRequested_.load()) {
        result_.killed = true;
        process_->kill();
    }
    const bool limitPassed = limitOnCaller_ ? timeoutRequested_.load()
                                            : timeLimitMs_ && now() - limitFrom_ >= *timeLimitMs_;
    if (!result_.killed && !result_.timedOut && limitPassed) {
        result_.timedOut = true;
        process_->kill();
    }
}

void FfmpegProcess::finish(bool exited, int exitCode)
{
    if (done_)
        return;
    // Qt has read what the pipes still held before it reports the exit.
    takeOutput();
    takeError();
    done_ = true;
    result_.started = exited;
    result_.exitCode = exited && !result_.killed && !result_.timedOut ? exitCode : -1;
    result_.errorText = QString::fromUtf8(result_.errorOutput).trimmed();
    running_ = false;
    ended_->finish();
}

QCoro::Task<FfmpegResult> FfmpegProcess::run()
{
    // The child is started, read and reaped on a pool thread of its own: a decoder writes
    // its output in pieces of a few hundred bytes, and reading each one here would wake the
    // UI thread thousands of times a run. The time limit stays on this thread, with the clock.
    QPointer<FfmpegProcess> self(this);
    limitOnCaller_ = true;
    monotonic_.start();
    limitFrom_ = now();
    QTimer poll;
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, this, [this] {
        if (timeLimitMs_ && now() - limitFrom_ >= *timeLimitMs_ && !timeoutRequested_.exchange(true))
            kill();
    });
    poll.start();
    auto blocking = [this] {
        FfmpegResult ended = runBlocking();
        process_.reset(); // on the thread it was made on
        return ended;
    };
    job_ = QtConcurrent::run(&runnerPool(), blocking);
    QFuture<FfmpegResult> job = job_;
    FfmpegResult result = co_await job;
    if (!self) {
        FfmpegResult gone;
        gone.killed = true;
        co_return gone;
    }
    co_return result;
}

FfmpegResult FfmpegProcess::runBlocking(const std::atomic<bool>* stop)
{
    start();
    while (!done_) {
        if (stop && stop->load())
            kill();
        checkLimits();
        if (done_)
            break;
        // Reads in batches: a decoder writes a few hundred bytes at a time, and waking for
        // each piece costs more than decoding it. The pipe holds what comes meanwhile.
        if (process_->waitForReadyRead(kPollMs))
            QThread::msleep(kBatchMs);
        else if (!done_ && process_->state() != QProcess::NotRunning)
            process_->waitForFinished(kPollMs); // standard output closed, or nothing came
        if (!done_ && process_->state() == QProcess::NotRunning) {
            if (process_->error() == QProcess::FailedToStart)
                finish(false, -1);
            else
                finish(true, process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1);
        }
    }
    return result_;
}

} // namespace app

#include "moc_ffmpeg_process.cpp"
