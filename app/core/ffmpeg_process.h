#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QThread;

namespace app {

struct FfmpegResult {
    bool started = false;
    // -1 when killed, timed out, crashed or not started.
    int exitCode = -1;
    bool killed = false;
    bool timedOut = false;
    // Standard output (empty when a chunk handler took it).
    QByteArray output;
    // The first bytes of standard error, up to the error cap.
    QByteArray errorOutput;
    // Whether standard error went on past the cap.
    bool errorCut = false;
    // Standard error decoded as UTF-8, trimmed.
    QString errorText;

    bool succeeded() const { return exitCode == 0; }
};

// What a user is told of a failed FFmpeg run: its last error line, not the whole output.
// Progress and summary lines and "Conversion failed!" are passed over; a library's message
// just before (a line "[name @ 0x…] …") goes in front, without its tag. Empty for none.
APP_EXPORT QString ffmpegErrorLine(const QString& errorText);

// One run of an FFmpeg-like child process: the program with an argument list (never a
// shell), standard input the null device, both output streams read as bytes. The result is
// given once the child has exited and both streams are drained.
//
// Two ways to wait on the same core: run() is a coroutine for the UI thread, which runs the
// child on a pool thread (the handlers are called there); runBlocking() is for pool jobs and
// ends early when the stop flag is set. A runner runs once. Destroying it while the child
// runs kills the child.
class APP_EXPORT FfmpegProcess : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultOutputCap = 64 * 1024 * 1024;
    static constexpr qsizetype kDefaultErrorCap = 64 * 1024;

    FfmpegProcess(QString program, QStringList arguments, QObject* parent = nullptr);
    ~FfmpegProcess() override;

    // Settings, before the run starts.
    // The child is killed once this much time passes without restartTimeLimit(); none: no limit.
    void setTimeLimitMs(std::optional<int> limitMs) { timeLimitMs_ = limitMs; }
    // More standard output than this kills the child (it would only grow without bound).
    void setOutputCap(qsizetype bytes) { outputCap_ = bytes; }
    // Standard error beyond this is read and dropped.
    void setErrorCap(qsizetype bytes) { errorCap_ = bytes; }
    // Hands standard output over chunk by chunk instead of collecting it; the cap still counts.
    void setOutputHandler(std::function<void(QByteArrayView)> handler) { outputHandler_ = std::move(handler); }
    // Told after new standard error arrived (errorSoFar() holds it).
    void setErrorHandler(std::function<void()> handler) { errorHandler_ = std::move(handler); }
    // Milliseconds of the clock the time limit is measured on; the monotonic clock when empty.
    void setClock(std::function<qint64()> clockMs) { clockMs_ = std::move(clockMs); }

    QCoro::Task<FfmpegResult> run();
    FfmpegResult runBlocking(const std::atomic<bool>* stop = nullptr);

    // Kills the child now (SIGKILL on Linux); safe from any thread and at any time.
    void kill();
    // The time limit counts again from now; on the thread that runs the child, or for run()
    // on its caller's thread.
    void restartTimeLimit();
    bool isRunning() const { return running_.load(); }
    // The kept standard error so far; on the thread that runs the child.
    QByteArrayView errorSoFar() const { return result_.errorOutput; }

    const QString& program() const { return program_; }
    const QStringList& arguments() const { return arguments_; }

private:
    void start();
    void takeOutput();
    void takeError();
    void checkLimits();
    void finish(bool exited, int exitCode);
    qint64 now() const;

    QString program_;
    QStringList arguments_;
    std::optional<int> timeLimitMs_;
    qsizetype outputCap_ = kDefaultOutputCap;
    qsizetype errorCap_ = kDefaultErrorCap;
    std::function<void(QByteArrayView)> outputHandler_;
    std::function<void()> errorHandler_;
    std::function<qint64()> clockMs_;

    std::unique_ptr<QProcess> process_;
    // Finished when the run is over, or cancelled when the runner goes first.
    std::unique_ptr<QPromise<void>> ended_;
    FfmpegResult result_;
    qsizetype outputSeen_ = 0;
    qint64 limitFrom_ = 0;
    QElapsedTimer monotonic_;
    bool used_ = false;
    bool done_ = false;
    std::atomic<bool> running_ = false;
    std::atomic<bool> killRequested_ = false;
    // run(): the limit is measured on the calling thread, which asks for the time-out.
    bool limitOnCaller_ = false;
    std::atomic<bool> timeoutRequested_ = false;
    QFuture<FfmpegResult> job_;
    std::atomic<QThread*> runningThread_ = nullptr;
};

} // namespace app
