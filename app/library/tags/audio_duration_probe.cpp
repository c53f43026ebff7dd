/*
 * Runs FFmpeg on one or many audio files and reads duration and bitrate out of the text it prints
 * on standard error. Both probe functions go through runFfmpeg and hand its text to
 * parseFfmpegProbe, the single-file one as a whole and the batch one cut into pieces by
 * sectionStarts. The batch loop fills a result list by position and uses the number of sections it
 * finds to decide where the next run resumes. No state is shared between calls except the compiled
 * patterns, which are kept per thread.
 */
#include "library/tags/audio_duration_probe.h"

#include "core/ffmpeg_process.h"

#include <QRegularExpression>

#include <cmath>

namespace app {

namespace {

constexpr int kMaxInputsPerRun = 50;
constexpr qint64 kMaxArgumentCharacters = 16000;

// The probe keeps more of standard error than a decoder does: each input's description.
constexpr qsizetype kProbeErrorCap = 8 * 1024 * 1024;

struct RunOutcome {
    QByteArray output;
    bool started = false;
    bool endedOnItsOwn = false;
    bool stopped = false;
    bool cut = false;
};

// Where each input's section ("Input #k, ..." at the start of a line) begins, in order.
QList<qsizetype> sectionStarts(QByteArrayView output)
{
    QList<qsizetype> starts;
    qsizetype from = 0;
    for (;;) {
        // The trailing comma keep numbers apart: "Input #1," does not match inside "Input #10,".
        // Numbers are searched in rising order from 0, so the first one not found ends the scan.
        const QByteArray header = "Input #" + QByteArray::number(starts.size()) + ',';
        qsizetype at = from;
        for (;;) {
            at = output.indexOf(header, at);
            // A hit in mid-line, for example inside a title tag, is passed over. The test also
            // ends the loop for -1 (not found) and for 0, where no previous byte exists to look
            // at.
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
// every new input section; otherwise it bounds the whole run. An overrun is killed (an
// FFmpeg blocked opening its input ignores SIGTERM).
RunOutcome runFfmpeg(const QString& ffmpeg, const QStringList& inputs, int timeLimitMs, bool perSection,
                     const std::atomic<bool>* stop, const std::function<qint64()>& clockMs)
{
    QStringList arguments{QStringLiteral("-hide_banner")};
    for (const QString& input : inputs)
        arguments << QStringLiteral("-i") << input;
    FfmpegProcess process(ffmpeg, arguments);
    process.setTimeLimitMs(std::max(timeLimitMs, 1));
    process.setErrorCap(kProbeErrorCap);
    process.setClock(clockMs);
    qsizetype sections = 0;
    if (perSection) {
        // The handler holds references to locals, which is sound because runBlocking returns
        // before they go out of scope. Only a higher section count restarts the limit, so other
        // output from a stuck input does not extend it.
        process.setErrorHandler([&process, &sections] {
            const qsizetype seen = sectionStarts(process.errorSoFar()).size();
            if (seen > sections) {
                sections = seen;
                process.restartTimeLimit();
            }
        });
    }
    const FfmpegResult result = process.runBlocking(stop);
    RunOutcome outcome;
    outcome.started = result.started;
    outcome.output = result.errorOutput;
    outcome.cut = result.errorCut;
    outcome.stopped = result.killed && stop && stop->load();
    // The exit code is not consulted, since a run without an output file ends with an error even
    // when every input was described.
    outcome.endedOnItsOwn = result.started && !result.killed && !result.timedOut;
    return outcome;
}

std::optional<qint64> roundedWhole(double value)
{
    // llround has no defined result outside the range of qint64, so values near its limit of about
    // 9.22e18, infinities and NaN become none.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(std::llround(value));
}

} // namespace

AudioProbe parseFfmpegProbe(QByteArrayView errorOutput)
{
    const QString text = QString::fromLatin1(errorOutput);
    // Compiled once per thread: the scan parses thousands of descriptions on several threads.
    thread_local const QRegularExpression durationPattern(
        QStringLiteral(R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))"), QRegularExpression::CaseInsensitiveOption);
    thread_local const QRegularExpression bitratePattern(QStringLiteral(R"(bitrate:\s*(\d+)\s*kb/s)"),
                                                         QRegularExpression::CaseInsensitiveOption);
    AudioProbe probe;
    const QRegularExpressionMatch duration = durationPattern.match(text);
    if (duration.hasMatch()) {
        // "00:03:25.47" gives 0 + 180 + 25.47 = 205.47 seconds, stored as 205470 ms. "N/A" does
        // not match the pattern and leaves the duration none.
        const double seconds = duration.captured(1).toDouble() * 3600 + duration.captured(2).toDouble() * 60
            + duration.captured(3).toDouble();
        probe.durationMs = roundedWhole(seconds * 1000);
    }
    const QRegularExpressionMatch bitrate = bitratePattern.match(text);
    if (bitrate.hasMatch()) {
        bool ok = false;
        const qint64 kbps = bitrate.captured(1).toLongLong(&ok);
        // Digits that overflow qint64 make the conversion fail, and the bitrate stays none.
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
    if (!outcome.endedOnItsOwn || outcome.cut)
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
    // Every entry starts with both values none, so leaving early still returns one entry per path.
    QList<AudioProbe> results(paths.size());
    if (!ffmpeg)
        return results;
    qsizetype next = 0;
    while (next < paths.size() && !(stop && stop->load())) {
        qsizetype end = next;
        qint64 characters = QStringLiteral("-hide_banner").size();
        while (end < paths.size() && end - next < kMaxInputsPerRun) {
            const qint64 more = 2 + paths[end].size();
            // The first path of a run is accepted whatever its length, otherwise the loop could
            // not advance. With two paths of 9000 characters, 12 + 9002 = 9014 fits, but 18016
            // exceeds 16000, so the second waits for the next run.
            if (end > next && characters + more > kMaxArgumentCharacters)
                break;
            characters += more;
            ++end;
        }
        const RunOutcome outcome = runFfmpeg(*ffmpeg, paths.mid(next, end - next), timeLimitMs, true, stop, clockMs);
        // A program that did not start would not start for the next batch either, so the remaining
        // entries stay none.
        if (!outcome.started || outcome.stopped)
            break;
        const QByteArrayView output(outcome.output);
        const QList<qsizetype> starts = sectionStarts(output);
        // A section that the error cap cut off is not described.
        const qsizetype complete = outcome.cut ? std::max<qsizetype>(starts.size() - 1, 0) : starts.size();
        const qsizetype described = std::min<qsizetype>(complete, end - next);
        for (qsizetype k = 0; k < described; ++k) {
            // The last section reaches to the end of the output.
            const qsizetype sectionEnd = k + 1 < starts.size() ? starts[k + 1] : output.size();
            results[next + k] = parseFfmpegProbe(output.sliced(starts[k], sectionEnd - starts[k]));
        }
        // The first input without a section ended or stalled the run; it keeps none.
        next = described == end - next ? end : next + described + 1;
    }
    return results;
}

} // namespace app
