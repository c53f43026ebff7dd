#include "core/ffmpeg_process.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace app {

namespace {
// How often limits, kill requests and the stop flag are looked at while the child runs.
constexpr int kPollMs = 20;
} // namespace

FfmpegProcess::FfmpegProcess(QString program, QStringList arguments, QObject* parent)
    : QObject(parent), program_(std::move(program)), arguments_(std::move(arguments))
{
}

FfmpegProcess::~FfmpegProcess()
{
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
    monotonic_.start();
    ended_ = std::make_unique<QPromise<void>>();
    ended_->start();
    if (killRequested_.load()) {
        result_.killed = true;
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
    limitFrom_ = now();
    process_->start(program_, arguments_, QIODevice::ReadOnly);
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
    if (killRequested_.load() && !result_.killed) {
        result_.killed = true;
        process_->kill();
    }
    if (!result_.killed && !result_.timedOut && timeLimitMs_ && now() - limitFrom_ >= *timeLimitMs_) {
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
    QPointer<FfmpegProcess> self(this);
    start();
    if (!done_) {
        QTimer poll;
        poll.setInterval(kPollMs);
        connect(&poll, &QTimer::timeout, this, [this] { checkLimits(); });
        poll.start();
        QFuture<void> ended = ended_->future();
        co_await ended;
        if (!self) {
            FfmpegResult gone;
            gone.killed = true;
            co_return gone;
        }
    }
    co_return result_;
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
        process_->waitForFinished(kPollMs);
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
