#include "audio_fixtures.h"

#include "core/ffmpeg_locator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

struct Job {
    QString path;
    QStringList arguments;
};

QString ffmpegProgram()
{
    if (const auto bundled = app::bundledFfmpegExecutable())
        return *bundled;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (found.isEmpty())
        throw std::runtime_error("FFmpeg is needed for the audio fixtures");
    return found;
}

QStringList sine(int seconds, int sampleRate, int channels)
{
    return {QStringLiteral("-f"),  QStringLiteral("lavfi"),
            QStringLiteral("-i"),  QStringLiteral("sine=frequency=440:duration=%1:sample_rate=%2").arg(seconds).arg(sampleRate),
            QStringLiteral("-ac"), QString::number(channels)};
}

// Codec arguments per tone format.
QStringList codecFor(const QString& format)
{
    if (format == QLatin1String("mp3"))
        return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")};
    if (format == QLatin1String("flac"))
        return {QStringLiteral("-c:a"), QStringLiteral("flac")};
    if (format == QLatin1String("wav"))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    if (format == QLatin1String("ogg"))
        return {QStringLiteral("-c:a"), QStringLiteral("libvorbis")};
    if (format == QLatin1String("opus"))
        return {QStringLiteral("-c:a"), QStringLiteral("libopus")};
    if (format == QLatin1String("m4a"))
        return {QStringLiteral("-c:a"), QStringLiteral("aac")};
    if (format == QLatin1String("wma"))
        return {QStringLiteral("-c:a"), QStringLiteral("wmav2")};
    if (format == QLatin1String("aiff"))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")};
    throw std::invalid_argument("unknown tone format " + format.toStdString());
}

void runAll(const QString& program, const std::vector<Job>& jobs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const Job& job : jobs) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")};
        arguments << job.arguments << job.path;
        process->start(program, arguments);
        processes.push_back(std::move(process));
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        QProcess& process = *processes[i];
        const bool finished = process.waitForFinished(60000);
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
            || !QFile::exists(jobs[i].path)) {
            throw std::runtime_error("FFmpeg could not make " + jobs[i].path.toStdString() + ": "
                                     + process.readAll().toStdString());
        }
    }
}

AudioFixtures generate()
{
    AudioFixtures fixtures;
    fixtures.folder = QDir::temp().filePath(QStringLiteral("audio-fixtures"));
    if (!QDir().mkpath(fixtures.folder))
        throw std::runtime_error("cannot create the audio fixture folder");
    const QDir folder(fixtures.folder);

    std::vector<Job> jobs;
    for (const QString& format : AudioFixtures::toneFormats()) {
        const QString path = folder.filePath(QStringLiteral("tone.") + format);
        // Opus only takes 48 kHz without resampling.
        const int rate = format == QLatin1String("opus") ? 48000 : 44100;
        jobs.push_back({path, sine(AudioFixtures::toneSeconds, rate, 2) + codecFor(format)});
        fixtures.tones.push_back({format, path});
    }
    fixtures.longMp3 = folder.filePath(QStringLiteral("long.mp3"));
    jobs.push_back({fixtures.longMp3, sine(AudioFixtures::longSeconds, 44100, 2) + codecFor(QStringLiteral("mp3"))});
    fixtures.veryLongMp3 = folder.filePath(QStringLiteral("very_long.mp3"));
    jobs.push_back({fixtures.veryLongMp3,
                    sine(AudioFixtures::veryLongSeconds, 22050, 1)
                        + QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                      QStringLiteral("32k")}});
    runAll(ffmpegProgram(), jobs);

    // Fixed seed: the same bytes in every run.
    QRandomGenerator random(14);
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / int(sizeof(quint32)));
    fixtures.randomBytesMp3 = folder.filePath(QStringLiteral("random_bytes.mp3"));
    fixtures.emptyMp3 = folder.filePath(QStringLiteral("empty.mp3"));
    for (const auto& [path, content] : {std::pair{fixtures.randomBytesMp3, noise}, std::pair{fixtures.emptyMp3, QByteArray()}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }
    return fixtures;
}

} // namespace

std::vector<QString> AudioFixtures::toneFormats()
{
    return {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
            QStringLiteral("opus"), QStringLiteral("m4a"), QStringLiteral("wma"), QStringLiteral("aiff")};
}

QString AudioFixtures::tone(const QString& format) const
{
    for (const Tone& tone : tones) {
        if (tone.format == format)
            return tone.path;
    }
    throw std::invalid_argument("no tone fixture for " + format.toStdString());
}

const AudioFixtures& audioFixtures()
{
    static const AudioFixtures fixtures = generate();
    return fixtures;
}

} // namespace testing_support
