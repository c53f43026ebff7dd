/*
 * Builds the inputs for the tag and audio tests in two ways. The byte builders assemble ID3 tags
 * by hand, with tag calling frame for each entry and both writing their size fields through the
 * integer helpers. The file makers run the bundled FFmpeg once per file name and share the result
 * for the rest of the process. Failures in the FFmpeg and file reading helpers are thrown as
 * exceptions.
 */
#include "audio_test_files.h"

#include "core/ffmpeg_locator.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <mutex>
#include <stdexcept>

namespace audio_test {

// Most significant byte first: 300 becomes 00 00 01 2C.
QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

// Puts seven bits into each byte and leaves the top bit clear. 300 is 2 * 128 + 44 and becomes 00
// 00 02 2C. Four bytes hold 28 bits, so anything above that is lost.
QByteArray syncSafe(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (21 - 7 * i)) & 0x7F);
    return out;
}

// Version 4 writes the frame size syncsafe, any other version as a plain integer. The size counts
// the body alone, not the id, the size field or the two zero flag bytes.
QByteArray frame(int version, const QByteArray& id, const QByteArray& body)
{
    const quint32 size = quint32(body.size());
    return id + (version == 4 ? syncSafe(size) : bigEndian(size)) + QByteArray(2, '\0') + body;
}

// The tag size is syncsafe in every version and leaves out the ten header bytes. A frame with a
// four-byte id and a five-byte body takes 15 bytes; with a padding of 10 the header declares 25.
QByteArray tag(int version, const QList<std::pair<QByteArray, QByteArray>>& frames, int padding, quint8 flags)
{
    QByteArray content;
    for (const auto& [id, body] : frames)
        content += frame(version, id, body);
    content += QByteArray(padding, '\0');
    QByteArray header("ID3");
    header += char(version);
    header += '\0';
    header += char(flags);
    return header + syncSafe(quint32(content.size())) + content;
}

QByteArray latin1Text(const QByteArray& text) { return QByteArray(1, '\0') + text; }

QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album, const QByteArray& year,
                 quint8 genre)
{
    // Cuts or zero-fills to the exact length, since the block has fixed offsets: 3 + 30 + 30 + 30
    // + 4 + 30 + 1 = 128.
    const auto field = [](const QByteArray& value, int length) {
        return value.left(length) + QByteArray(length - std::min<qsizetype>(value.size(), length), '\0');
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + QByteArray(30, '\0')
        + char(genre);
}

void runFfmpeg(const QStringList& arguments)
{
    const std::optional<QString> ffmpeg = app::bundledFfmpegExecutable();
    if (!ffmpeg)
        throw std::runtime_error("no bundled FFmpeg");
    QProcess process;
    process.start(*ffmpeg, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-y")}
                               + arguments);
    // A process that does not start or runs longer than 60 seconds also ends up here.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("FFmpeg failed: " + process.readAllStandardError().toStdString());
}

// The name alone is the key, so a second call with other arguments returns the first file. The
// lock is held while FFmpeg runs, which makes a parallel caller wait for the file instead of
// writing it twice. A failed run throws before the insert, so the next call tries again.
QString made(const QString& name, const QStringList& arguments)
{
    static std::mutex mutex;
    static QMap<QString, QString> files;
    static const QString folder = testing_support::makeTempFolder();
    const std::lock_guard lock(mutex);
    if (const auto found = files.constFind(name); found != files.constEnd())
        return *found;
    const QString path = folder + QLatin1Char('/') + name;
    runFfmpeg(arguments + QStringList{path});
    files.insert(name, path);
    return path;
}

QString plainMp3()
{
    return made(QStringLiteral("plain.mp3"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                 QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-write_xing"), QStringLiteral("0"),
                 QStringLiteral("-id3v2_version"), QStringLiteral("0")});
}

QString smallPng()
{
    return made(QStringLiteral("small.png"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("color=c=red:s=8x8"), QStringLiteral("-frames:v"),
                                              QStringLiteral("1")});
}

// A static inside the function is created on first use, so registrations made during static
// initialisation find it ready in whatever order they run.
std::vector<QByteArray>& seedCorpus()
{
    static std::vector<QByteArray> seeds;
    return seeds;
}

SeedRegistration::SeedRegistration(const std::vector<QByteArray>& inputs)
{
    seedCorpus().insert(seedCorpus().end(), inputs.begin(), inputs.end());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace audio_test
