/*
 * Runs a PulseAudio daemon of its own in a temporary folder, with a null sink for output and a
 * named pipe as microphone. Tests can add sound in three ways: copies of pacat as separate
 * programs, a playback stream from a thread of this process, and a thread that writes to the
 * microphone pipe. All of them play a square wave of known amplitude. start() must succeed before
 * any of these can reach the server, and stop() ends them all together with the daemon.
 */
#include "support/private_pulse_server.h"

#ifndef _WIN32

#include "support/test_support.h"

#include <pulse/simple.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace testing_support {

namespace {

// The server script and the pacat arguments spell this rate out as text, so they must change
// together with it.
constexpr int kRate = 48000;

// A square wave of 100 Hz: exactly ±amplitude, so every peak the server measures is known.
std::vector<qint16> squareWave(int amplitude, int samples)
{
    std::vector<qint16> wave(static_cast<size_t>(samples));
    // Half a period is 48000 / 200 = 240 samples: samples 0 to 239 are positive, 240 to 479
    // negative, and then the wave repeats.
    for (int i = 0; i < samples; ++i)
        wave[size_t(i)] = qint16(((i / (kRate / 200)) % 2) ? -amplitude : amplitude);
    return wave;
}

QString program(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

} // namespace

PrivatePulseServer::PrivatePulseServer()
{
    // A short folder: the socket's path must fit a Unix socket address.
    char pattern[] = "/tmp/zpulseXXXXXX";
    if (mkdtemp(pattern))
        folder_ = QString::fromLocal8Bit(pattern);
    QDir(folder_).mkpath(QStringLiteral("run"));
    QDir(folder_).mkpath(QStringLiteral("home"));
    QFile script(folder_ + QStringLiteral("/server.pa"));
    if (script.open(QIODevice::WriteOnly)) {
        // Anonymous access lets clients in without a cookie, which they would not find in their
        // empty home folder. The pipe's format has to match the mono 16-bit samples that
        // feedMicrophone() writes.
        script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                                    "load-module module-null-sink sink_name=%2 rate=48000\n"
                                    "load-module module-pipe-source source_name=%3 file=%1/mic.fifo format=s16le "
                                    "rate=48000 channels=1\n"
                                    "set-default-sink %2\n"
                                    "set-default-source %3\n")
                         .arg(folder_, QLatin1String(kSinkName), QLatin1String(kSourceName))
                         .toUtf8());
    }
}

PrivatePulseServer::~PrivatePulseServer()
{
    stop();
    // An empty path means the current directory to QDir, so without this check the removal could
    // hit the working folder.
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

bool PrivatePulseServer::available()
{
    return !program("pulseaudio").isEmpty() && !program("pactl").isEmpty() && !program("pacat").isEmpty();
}

QString PrivatePulseServer::address() const { return QStringLiteral("unix:") + folder_ + QStringLiteral("/native"); }

bool PrivatePulseServer::start()
{
    // A server that already runs is not started twice; stop() has to come first.
    if (folder_.isEmpty() || daemon_)
        return false;
    // A killed daemon cannot clean up, so its pipe may remain from an earlier run.
    QFile::remove(folder_ + QStringLiteral("/mic.fifo"));
    daemon_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home, runtime and configuration folders inside the temporary one, and no session bus, keep
    // the daemon apart from the user's own sound server and settings.
    environment.insert(QStringLiteral("HOME"), folder_ + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_ + QStringLiteral("/run"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_ + QStringLiteral("/home"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    daemon_->setProcessEnvironment(environment);
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    // With -n the default script is skipped and only server.pa is loaded. Staying in the
    // foreground keeps the daemon a direct child that kill() reaches, and the idle time of -1
    // keeps it running without clients.
    daemon_->start(program("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("-F"), folder_ + QStringLiteral("/server.pa"), QStringLiteral("--realtime=no"),
                    QStringLiteral("--high-priority=no"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--log-level=error")});
    if (!daemon_->waitForStarted(10000)) {
        daemon_.reset();
        return false;
    }
    // Answering means the modules are loaded: the script runs before the socket is served.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (daemon_->state() != QProcess::Running)
            break;
        // The socket file alone proves nothing, since a killed daemon can leave one behind; pactl
        // must get an answer too.
        if (QFileInfo::exists(folder_ + QStringLiteral("/native")) && pactl({QStringLiteral("info")}))
            return true;
        // The condition never holds, so this only waits before the next attempt.
        waitUntil([] { return false; }, 100);
    }
    stop();
    return false;
}

void PrivatePulseServer::stop()
{
    // Both threads end while the daemon still runs: writing to a pipe that has lost its reader
    // raises SIGPIPE, which by default ends the whole process.
    stopOwnStream();
    stopMicrophone();
    if (daemon_) {
        daemon_->kill();
        daemon_->waitForFinished(10000);
        daemon_.reset();
    }
    stopPlayers();
}

bool PrivatePulseServer::pactl(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder_ + QStringLiteral("/home"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
    // A pactl that hangs or did not start counts as failure, and it is reaped before the QProcess
    // is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PrivatePulseServer::play(const QString& programName, int amplitude, const QStringList& extra)
{
    const QString copy = folder_ + QLatin1Char('/') + programName;
    // The copy makes the player run under the wanted program name. It is made once per name, as
    // QFile::copy() does not overwrite a file.
    if (!QFileInfo::exists(copy) && !QFile::copy(program("pacat"), copy))
        return false;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A minute of sound: longer than any test plays it.
    const QString samples = folder_ + QStringLiteral("/wave%1.raw").arg(amplitude);
    // One file per amplitude, used again by later players: 2,880,000 samples, or 5,760,000 bytes.
    if (!QFileInfo::exists(samples)) {
        const std::vector<qint16> wave = squareWave(amplitude, kRate * 60);
        QFile file(samples);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(reinterpret_cast<const char*>(wave.data()), qint64(wave.size() * sizeof(qint16)));
    }
    auto player = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder_ + QStringLiteral("/home"));
    player->setProcessEnvironment(environment);
    player->setStandardInputFile(samples);
    player->setStandardOutputFile(QProcess::nullDevice());
    player->setStandardErrorFile(QProcess::nullDevice());
    player->start(copy, QStringList{QStringLiteral("--server=") + address(), QStringLiteral("--playback"),
                                    QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=1")}
                            + extra);
    if (!player->waitForStarted(10000))
        return false;
    // Players add up, so several can sound at once until stopPlayers().
    players_.push_back(std::move(player));
    return true;
}

void PrivatePulseServer::stopPlayers()
{
    for (auto& player : players_) {
        player->kill();
        player->waitForFinished(10000);
    }
    players_.clear();
}

void PrivatePulseServer::playOwnStream(int amplitude)
{
    // Assigning to a thread that is still joinable would terminate the process, so the old one is
    // joined first.
    stopOwnStream();
    // Set before the thread starts, or its loop could end at once.
    ownStreamRuns_ = true;
    const std::string server = address().toStdString();
    ownStream_ = std::thread([this, server, amplitude] {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        int error = 0;
        pa_simple* stream = pa_simple_new(server.c_str(), "own player", PA_STREAM_PLAYBACK, nullptr, "music", &spec,
                                          nullptr, nullptr, &error);
        // The caller is not told of a failed connection; the thread just ends and is joined later.
        if (!stream)
            return;
        // 960 samples are 20 ms and exactly two periods, so the buffer repeats without a jump in
        // the wave.
        const std::vector<qint16> wave = squareWave(amplitude, kRate / 50);
        while (ownStreamRuns_) {
            // The write blocks while the server's buffer is full, which paces the loop to the
            // playback. A stop takes effect once the current write returns.
            if (pa_simple_write(stream, wave.data(), wave.size() * sizeof(qint16), &error) < 0)
                break;
        }
        pa_simple_free(stream);
    });
}

void PrivatePulseServer::stopOwnStream()
{
    ownStreamRuns_ = false;
    if (ownStream_.joinable())
        ownStream_.join();
}

void PrivatePulseServer::feedMicrophone(int amplitude)
{
    stopMicrophone();
    microphoneRuns_ = true;
    const QByteArray fifo = QFile::encodeName(folder_ + QStringLiteral("/mic.fifo"));
    microphone_ = std::thread([this, fifo, amplitude] {
        // The daemon holds the pipe open for reading; a writer never blocks for good.
        const int descriptor = open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return;
        const std::vector<qint16> wave = squareWave(amplitude, kRate / 50);
        const char* bytes = reinterpret_cast<const char*>(wave.data());
        const size_t size = wave.size() * sizeof(qint16);
        size_t offset = 0;
        while (microphoneRuns_) {
            const ssize_t written = write(descriptor, bytes + offset, size - offset);
            if (written > 0) {
                // The pipe may take only part of the buffer. Of 1920 bytes, a write of 1000 moves
                // the offset to 1000, and the next one of 920 brings it back to 0, so no sample is
                // split or lost.
                offset = (offset + size_t(written)) % size;
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                break;
            // A full pipe is waited on for at most 50 ms at a time, so the loop soon sees that
            // stopMicrophone() has cleared the flag.
            pollfd waiting{descriptor, POLLOUT, 0};
            poll(&waiting, 1, 50);
        }
        close(descriptor);
    });
}

void PrivatePulseServer::stopMicrophone()
{
    microphoneRuns_ = false;
    if (microphone_.joinable())
        microphone_.join();
}

} // namespace testing_support

#endif
