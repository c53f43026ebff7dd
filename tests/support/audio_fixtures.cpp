/*
 * Makes a fixed set of small audio files with FFmpeg and gives the calling process a copy to work
 * on. A recipe lists relative file names with their FFmpeg arguments; a hash over it and the
 * program names a shared folder, which is filled under a lock if it lacks its mark. The files are
 * then copied to the temporary folder, and the relative names in the fixtures are replaced by full
 * paths. A failed step throws, so a caller never gets a half-filled set.
 */
#include "audio_fixtures.h"

#include "core/ffmpeg_locator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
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

// A bundled program wins over one on the PATH. The path returned here also enters the shared
// folder's name, so switching between the two builds a separate set.
QString ffmpegProgram()
{
    if (const auto bundled = app::bundledFfmpegExecutable())
        return *bundled;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (found.isEmpty())
        throw std::runtime_error("FFmpeg is needed for the audio fixtures");
    return found;
}

// The input half of a command line; the codec arguments must follow it, since FFmpeg applies
// options to the next file named. With (5, 48000, 2) the source is
// "sine=frequency=440:duration=5:sample_rate=48000", and -ac 2, coming after the input, spreads
// the mono sine over two output channels.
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
    // AIFF holds its samples big-endian, hence s16be here and s16le for WAV.
    if (format == QLatin1String("aiff"))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")};
    // A format added to toneFormats() without a branch above ends here while the recipe is built,
    // before a process is started or a folder touched.
    throw std::invalid_argument("unknown tone format " + format.toStdString());
}

// Leaves an empty file: its existence is the whole message.
void writeMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Starts the jobs side by side and then waits for them in turn, so the total time is nearer to the
// slowest job than to the sum. When one fails, the exception destroys the remaining QProcess
// objects, which kills what still runs.
void runAll(const QString& program, const std::vector<Job>& jobs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const Job& job : jobs) {
        auto process = std::make_unique<QProcess>();
        // Merged, so that readAll() below puts FFmpeg's error output into the exception text.
        process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")};
        // The output path goes last, after the options that apply to it.
        arguments << job.arguments << job.path;
        process->start(program, arguments);
        processes.push_back(std::move(process));
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        QProcess& process = *processes[i];
        // Also false when the program could not be started, so start() needs no check of its own.
        const bool finished = process.waitForFinished(60000);
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
            || !QFile::exists(jobs[i].path)) {
            throw std::runtime_error("FFmpeg could not make " + jobs[i].path.toStdString() + ": "
                                     + process.readAll().toStdString());
        }
    }
}

// The recipe of every file: FFmpeg's jobs, and the noise and the empty file written here.
struct Recipe {
    // Paths here are bare file names; make() puts the folder in front in a copy of its own.
    std::vector<Job> jobs;
    AudioFixtures fixtures; // paths relative to the folder
};

// Touches no file. Names, arguments and their order enter the hash of sharedFolderName(), so any
// change to them leads to a new shared folder.
Recipe recipe()
{
    Recipe recipe;
    AudioFixtures& fixtures = recipe.fixtures;
    for (const QString& format : AudioFixtures::toneFormats()) {
        const QString name = QStringLiteral("tone.") + format;
        // Opus only takes 48 kHz without resampling.
        const int rate = format == QLatin1String("opus") ? 48000 : 44100;
        recipe.jobs.push_back({name, sine(AudioFixtures::toneSeconds, rate, 2) + codecFor(format)});
        fixtures.tones.push_back({format, name});
    }
    fixtures.longMp3 = QStringLiteral("long.mp3");
    recipe.jobs.push_back({fixtures.longMp3, sine(AudioFixtures::longSeconds, 44100, 2) + codecFor(QStringLiteral("mp3"))});
    fixtures.veryLongMp3 = QStringLiteral("very_long.mp3");
    // Five times as long as long.mp3 but hardly larger: 200 s at 32 kbit/s is about 800 kB,
    // against 640 kB for 40 s at 128 kbit/s.
    recipe.jobs.push_back({fixtures.veryLongMp3,
                           sine(AudioFixtures::veryLongSeconds, 22050, 1)
                               + QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                             QStringLiteral("32k")}});
    // These two have no job; make() writes them without FFmpeg.
    fixtures.randomBytesMp3 = QStringLiteral("random_bytes.mp3");
    fixtures.emptyMp3 = QStringLiteral("empty.mp3");
    return recipe;
}

// Makes every file of the recipe in folder.
void make(const Recipe& recipe, const QString& program, const QDir& folder)
{
    std::vector<Job> jobs = recipe.jobs;
    for (Job& job : jobs)
        job.path = folder.filePath(job.path);
    runAll(program, jobs);

    // Fixed seed: the same bytes in every run.
    QRandomGenerator random(14);
    // 204800 bytes are exactly 51200 quint32 values, so fillRange leaves no byte uninitialized. A
    // size that is not a multiple of four would.
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / int(sizeof(quint32)));
    for (const auto& [name, content] : {std::pair{recipe.fixtures.randomBytesMp3, noise},
                                        std::pair{recipe.fixtures.emptyMp3, QByteArray()}}) {
        QFile file(folder.filePath(name));
        // For the empty file, write() returns 0, which equals its size, so the same check serves
        // both files.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            throw std::runtime_error("cannot write " + file.fileName().toStdString());
    }
}

// The folder of the build's shared copy: named by what makes the files, so a changed recipe
// or another FFmpeg makes a new one.
QString sharedFolderName(const Recipe& recipe, const QString& program)
{
    QCryptographicHash key(QCryptographicHash::Sha1);
    key.addData(program.toUtf8());
    // Size and modification time stand in for the program's version, so an FFmpeg replaced at the
    // same path is noticed without running it.
    const QFileInfo programFile(program);
    key.addData(QByteArray::number(programFile.size()));
    key.addData(programFile.lastModified().toString(Qt::ISODateWithMs).toUtf8());
    for (const Job& job : recipe.jobs)
        key.addData((job.path + QLatin1Char('\n') + job.arguments.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
    // The noise has no job to hash, so its seed 14 and size 200 * 1024 = 204800 are spelled out.
    // Change this text together with make(), or an old folder is taken for a current one.
    key.addData("noise 14 204800; empty");
    return QStringLiteral("audio-") + QString::fromLatin1(key.result().toHex().left(16));
}

const QString completeMark = QStringLiteral(".complete");

// The build's shared copy, made by the first process that needs it while the others wait.
QString sharedFixtures(const Recipe& recipe, const QString& program)
{
    const QDir cache(QStringLiteral(ZORVIK_FIXTURE_CACHE));
    if (!cache.mkpath(QStringLiteral(".")))
        throw std::runtime_error("cannot create the fixture cache " + cache.path().toStdString());
    const QString name = sharedFolderName(recipe, program);
    const QString folder = cache.filePath(name);
    // The usual case, answered without the lock: the mark is present only in a folder that was
    // finished before it got this name.
    if (QFileInfo::exists(QDir(folder).filePath(completeMark)))
        return folder;

    // Named after the folder, so processes with different recipes do not wait for each other. The
    // lock is released when this function returns or throws.
    QLockFile lock(cache.filePath(name + QStringLiteral(".lock")));
    if (!lock.tryLock(5 * 60 * 1000))
        throw std::runtime_error("the audio fixtures of another test process did not get done");
    // Checked again, because another process may have finished the folder during the wait.
    if (QFileInfo::exists(QDir(folder).filePath(completeMark)))
        return folder;
    // A folder without its mark is what a killed run left.
    QDir(folder).removeRecursively();
    // Built next to its final place, so the rename stays within one file system and the folder
    // appears under its real name with files and mark already inside.
    const QString partial = folder + QStringLiteral(".partial");
    QDir(partial).removeRecursively();
    if (!QDir().mkpath(partial))
        throw std::runtime_error("cannot create " + partial.toStdString());
    make(recipe, program, QDir(partial));
    writeMark(QDir(partial).filePath(completeMark));
    if (!QDir().rename(partial, folder))
        throw std::runtime_error("cannot move the audio fixtures to " + folder.toStdString());
    return folder;
}

AudioFixtures generate()
{
    const Recipe made = recipe();
    const QString shared = sharedFixtures(made, ffmpegProgram());

    // Every process works on its own copy: a test may write into a file it plays.
    AudioFixtures fixtures = made.fixtures;
    fixtures.folder = QDir::temp().filePath(QStringLiteral("audio-fixtures"));
    if (!QDir().mkpath(fixtures.folder))
        throw std::runtime_error("cannot create the audio fixture folder");
    const QDir folder(fixtures.folder);
    // Takes a relative name, uses it in both folders, then overwrites it with the full path; a
    // second call on the same field would therefore not work.
    const auto copy = [&](QString& path) {
        const QString target = folder.filePath(path);
        // QFile::copy does not overwrite, so a copy from an earlier run has to go first. That
        // there may be none is no error.
        QFile::remove(target);
        if (!QFile::copy(QDir(shared).filePath(path), target))
            throw std::runtime_error("cannot copy the audio fixture " + path.toStdString());
        path = target;
    };
    for (AudioFixtures::Tone& tone : fixtures.tones)
        copy(tone.path);
    // Pointers, because a list of QString values would hold copies and the new paths would be
    // lost.
    for (QString* path : {&fixtures.longMp3, &fixtures.veryLongMp3, &fixtures.randomBytesMp3, &fixtures.emptyMp3})
        copy(*path);
    return fixtures;
}

} // namespace

// Each entry needs a branch in codecFor(), and its text doubles as the file extension from which
// FFmpeg picks the container.
std::vector<QString> AudioFixtures::toneFormats()
{
    return {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
            QStringLiteral("opus"), QStringLiteral("m4a"), QStringLiteral("wma"), QStringLiteral("aiff")};
}

// The match is exact and case-sensitive: "mp3" is found, "MP3" throws.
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
    // Initialised once even when several threads call at the same time. If generate() throws, the
    // next call tries again.
    static const AudioFixtures fixtures = generate();
    return fixtures;
}

} // namespace testing_support
