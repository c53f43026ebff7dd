/*
 * Gets durations and bitrates by letting FFmpeg describe files and reading its error output.
 * probeAudioFile runs it for one file; probeAudioFiles packs many inputs into a run, cuts the
 * output at the "Input #k" lines and parses each section alone. An input that ends or stalls a run
 * keeps an empty result and the next run starts behind it, so the results stay aligned with the
 * paths. The calling thread is blocked meanwhile.
 */
#include "library/audio_duration_probe.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>

namespace app {

namespace {

constexpr int kMaxInputsPerRun = 50;
constexpr qint64 kMaxArgumentCharacters = 16000;
constexpr int kPollMs = 20;

// How a run went. The output may be partial after a kill, and `endedOnItsOwn` says nothing about
// the exit code.
struct RunOutcome {
    QByteArray output;
    bool started = false;
    bool endedOnItsOwn = false;
    bool stopped = false;
};

// Where each input's section ("Input #k, ..." at the start of a line) begins, in order.
QList<qsizetype> sectionStarts(QByteArrayView output)
{
    QList<qsizetype> starts;
    qsizetype from = 0;
    for (;;) {
        const QByteArray header = "Input #" + QByteArray::number(starts.size()) + ',';
        qsizetype at = from;
        for (;;) {
            at = output.indexOf(header, at);
            // Both -1 and 0 end the search: nothing was found, or the header opens the output and
            // has no byte before it to check. A match in the middle of a line, say in a title, is
            // passed over.
            if (at <= 0 || output[at - 1] == '\n' || output[at - 1] == '\r')
                break;
            at += header.size();
        }
        if (at < 0)
            return starts;
        starts.append(at);
        from = at + header.size();
    }
}

// Runs FFmpeg describing the inputs. With `perSection` the time limit starts again with
// every new input section; otherwise it bounds the whole run. An overrun is killed:
// QProcess::kill() is SIGKILL on Linux, and an FFmpeg blocked opening its input ignores
// SIGTERM.
RunOutcome runFfmpeg(const QString& ffmpeg, const QStringList& inputs, int timeLimitMs, bool perSection,
                     const std::atomic<bool>* stop, const std::function<qint64()>& clockMs)
{
    QElapsedTimer monotonic;
    monotonic.start();
    // A given clock serves the overrun check only; waiting for the start and polling go by real
    // time.
    const auto now = [&] { return clockMs ? clockMs() : monotonic.elapsed(); };
    // With no output file named, FFmpeg describes its inputs and exits with an error, so the exit
    // code is not looked at.
    QStringList arguments{QStringLiteral("-hide_banner")};
    for (const QString& input : inputs)
        arguments << QStringLiteral("-i") << input;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    RunOutcome outcome;
    // Taken before the start, so a slow start counts towards the limit.
    qint64 limitFrom = now();
    process.start(ffmpeg, arguments);
    if (!process.waitForStarted(std::max(timeLimitMs, 1)))
        return outcome;
    outcome.started = true;
    qsizetype sections = 0;
    const auto stopNow = [&] {
        process.kill();
        process.waitForFinished(-1);
    };
    while (!process.waitForFinished(kPollMs)) {
        // waitForFinished() also gives false for a process that has already ended; the state tells
        // this from a mere timeout.
        if (process.state() == QProcess::NotRunning)
            break;
        if (stop && stop->load()) {
            stopNow();
            outcome.stopped = true;
            return outcome;
        }
        const QByteArray more = process.readAllStandardError();
        outcome.output += more;
        if (perSection && !more.isEmpty()) {
            // The whole output is searched again, because a header may arrive split across two
            // reads.
            const qsizetype seen = sectionStarts(outcome.output).size();
            if (seen > sections) {
                sections = seen;
                limitFrom = now();
            }
        }
        if (now() - limitFrom >= timeLimitMs) {
            stopNow();
            // Sections written before the stall are kept, so a batch can still use them.
            outcome.output += process.readAllStandardError();
            return outcome;
        }
    }
    outcome.output += process.readAllStandardError();
    outcome.endedOnItsOwn = true;
    return outcome;
}

std::optional<qint64> roundedWhole(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(std::llround(value));
}

} // namespace

// "Duration: 00:03:25.50" gives 205500 ms. A value that does not match, such as "N/A", stays
// unset.
AudioProbe parseFfmpegProbe(QByteArrayView errorOutput)
{
    // Latin-1 accepts any byte, so tags in another encoding cannot disturb the patterns.
    const QString text = QString::fromLatin1(errorOutput);
    const QRegularExpression durationPattern(QStringLiteral(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression bitratePattern(QStringLiteral(R"(bitrate:\s*(\d+)\s*kb/s)"),
                                            QRegularExpression::CaseInsensitiveOption);
    AudioProbe probe;
    const QRegularExpressionMatch duration = durationPattern.match(text);
    if (duration.hasMatch()) {
        const double seconds = duration.captured(1).toDouble() * 3600 + duration.captured(2).toDouble() * 60
            + duration.captured(3).toDouble();
        probe.durationMs = roundedWhole(seconds * 1000);
    }
    const QRegularExpressionMatch bitrate = bitratePattern.match(text);
    if (bitrate.hasMatch()) {
        bool ok = false;
        const qint64 kbps = bitrate.captured(1).toLongLong(&ok);
        if (ok)
            probe.bitrateKbps = kbps;
    }
    return probe;
}

AudioProbe probeAudioFile(const QString& path, const std::optional<QString>& ffmpeg, int timeLimitMs)
{
    if (!ffmpeg)
        return {};
    const RunOutcome outcome = runFfmpeg(*ffmpeg, {path}, timeLimitMs, false, nullptr, {});
    // Unlike in a batch, partial output of a killed run is dropped here.
    if (!outcome.endedOnItsOwn)
        return {};
    return parseFfmpegProbe(outcome.output);
}

std::optional<qint64> readAudioDurationMs(const QString& path, const std::optional<QString>& ffmpeg, int timeLimitMs)
{
    return probeAudioFile(path, ffmpeg, timeLimitMs).durationMs;
}

QList<AudioProbe> probeAudioFiles(const QStringList& paths, const std::optional<QString>& ffmpeg,
                                  const std::atomic<bool>* stop, int timeLimitMs,
                                  const std::function<qint64()>& clockMs)
{
    // One entry per path from the start, so a path that is never reached still has its place.
    QList<AudioProbe> results(paths.size());
    if (!ffmpeg)
        return results;
    qsizetype next = 0;
    while (next < paths.size() && !(stop && stop->load())) {
        qsizetype end = next;
        qint64 characters = QStringLiteral("-hide_banner").size();
        while (end < paths.size() && end - next < kMaxInputsPerRun) {
            const qint64 more = 2 + paths[end].size();
            // The first input is exempt: a path over the limit gets a run of its own, otherwise
            // `next` would not advance.
            if (end > next && characters + more > kMaxArgumentCharacters)
                break;
            characters += more;
            ++end;
        }
        const RunOutcome outcome = runFfmpeg(*ffmpeg, paths.mid(next, end - next), timeLimitMs, true, stop, clockMs);
        // Results of earlier runs stay, while the output of a stopped run is not used.
        if (!outcome.started || outcome.stopped)
            break;
        const QByteArrayView output(outcome.output);
        const QList<qsizetype> starts = sectionStarts(output);
        // With 3 sections for 50 inputs, the entries `next` to `next + 2` are filled and the
        // following run starts at `next + 4`.
        const qsizetype described = std::min<qsizetype>(starts.size(), end - next);
        for (qsizetype k = 0; k < described; ++k) {
            const qsizetype sectionEnd = k + 1 < starts.size() ? starts[k + 1] : output.size();
            results[next + k] = parseFfmpegProbe(output.sliced(starts[k], sectionEnd - starts[k]));
        }
        // The first input without a section ended or stalled the run; it keeps none.
        next = described == end - next ? end : next + described + 1;
    }
    return results;
}

} // namespace app
