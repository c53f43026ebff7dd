// Reads tracks from audio files: 20,000 small tagged MP3s without FFmpeg (one thread, then
// a pool of two), one tag holding a 10 MB picture, and FFmpeg probing one file per run
// against the batched probe. Run by hand from the release build: bin/audio_file_reader_bench
// (needs about 800 MB in the temporary folder; the extracted covers go there too).
#include "core/ffmpeg_locator.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/track_covers.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace app;

namespace {

// Builds a library of tagged MP3 files in a temporary folder, then times reading them in one
// thread and in a pool, extracting one large picture, and probing with FFmpeg singly and in
// batches. FFmpeg encodes just three short pieces of audio; the tags around them are assembled
// byte by byte, which keeps making the 20,000 files cheap. Passes meant to write covers remove the
// old ones before their timer starts. If the files cannot be made or an extraction goes wrong, the
// run ends with exit code 1.
constexpr int kFiles = 20000;
constexpr int kFilesPerFolder = 100;

// Builds an ID3v2 tag: a 10-byte header, the frames, then zero padding. Version 4 stores frame
// sizes sync-safe, with 7 bits per byte, and version 3 as plain big-endian: a body of 300 bytes is
// 00 00 02 2C in the first and 00 00 01 2C in the second. The header size is sync-safe in both and
// counts frames and padding but not the header itself. Four sync-safe bytes hold 28 bits, so the
// content must stay below 256 MB.
QByteArray tag(int version, const QList<std::pair<QByteArray, QByteArray>>& frames, int padding)
{
    QByteArray content;
    for (const auto& [id, body] : frames)
        content += id + (version == 4 ? bench::syncSafe(quint32(body.size())) : bench::bigEndian(quint32(body.size())))
            + QByteArray(2, '\0') + body;
    content += QByteArray(padding, '\0');
    return "ID3" + QByteArray(1, char(version)) + QByteArray(2, '\0') + bench::syncSafe(quint32(content.size())) + content;
}

// The leading zero is the ID3v2 encoding byte and marks the text as Latin-1, so values should stay
// within that set.
QByteArray text(const QByteArray& value) { return QByteArray(1, '\0') + value; }

// The layout must come to exactly 128 bytes, since readers look for "TAG" at that distance from
// the end: 3 + 30 + 30 + 30 + 4 + 30 + 1. Title and artist are padded with zeros and cut off at 30
// bytes.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist)
{
    return "TAG" + title.leftJustified(30, '\0', true) + artist.leftJustified(30, '\0', true) + QByteArray(30, '\0')
        + "2001" + QByteArray(30, '\0') + char(17);
}

// A program that does not start or runs past 60 s makes waitForFinished return false, so the exit
// code counts only after a finished run. The -y lets makeAudio write to the same path again and
// again.
bool ffmpeg(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-y")}
                               + arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compares the count because write returns -1 on an error and may accept fewer bytes than given.
bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Audio of 1.2 to 2.4 s at 128 kbit/s: with tags, 20 to 40 KB per file.
std::vector<QByteArray> makeAudio(const QString& program, const QString& folder)
{
    std::vector<QByteArray> audio;
    // Every round overwrites base.mp3, so its bytes are read before the next one. ID3v2 version 0
    // makes FFmpeg leave that tag out, and the one from tag() is then the only one at the front of
    // each file.
    for (const char* seconds : {"1.2", "1.8", "2.4"}) {
        const QString path = folder + QStringLiteral("/base.mp3");
        if (!ffmpeg(program, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:duration=") + QLatin1String(seconds),
                              QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                              QStringLiteral("128k"), QStringLiteral("-id3v2_version"), QStringLiteral("0"), path}))
            return {};
        audio.push_back(readAll(path));
    }
    return audio;
}

// Returns the paths in index order, or an empty list as soon as one file cannot be written; main
// notices this by comparing the count with kFiles.
QStringList makeLibrary(const QString& root, const std::vector<QByteArray>& audio)
{
    QStringList paths;
    QByteArray picture(30 * 1024, '\0');
    // The fixed seed gives the same picture bytes on every run. They are filled as 32-bit words,
    // which works out because the size is a multiple of 4.
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = root + QStringLiteral("/Album %1").arg(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            QDir().mkpath(folder);
        const QByteArray n = QByteArray::number(i);
        // Odd files get a version 4 tag and even ones version 3, and the year frame follows, as
        // TDRC took the place of TYER in version 4. File 5 has "Rock", a TDRC year, a tempo of
        // "125,5" and the rating byte 5. The explicit length 6 keeps the zero that ends "rater",
        // which a plain C string would lose.
        QList<std::pair<QByteArray, QByteArray>> frames{
            {"TIT2", text("Titel " + n)},          {"TPE1", text("Interpret " + QByteArray::number(i % 97))},
            {"TALB", text("Album " + QByteArray::number(i / kFilesPerFolder))},
            {"TCON", text(i % 2 ? "Rock" : "Jazz")}, {"TCOM", text("Komponist")},
            {i % 2 ? "TDRC" : "TYER", text("2001")}, {"TBPM", text("12" + QByteArray::number(i % 10) + ",5")},
            {"POPM", QByteArray("rater\0", 6) + char(i % 256) + QByteArray(4, '\0')}};
        // 5,000 of the files carry a picture, all of them with version 3 tags. The 14 bytes in
        // front are the encoding, the MIME type with its zero, the picture type and an empty
        // description.
        if (i % 4 == 0)
            frames.append({"APIC", QByteArray("\0image/jpeg\0\3\0", 14) + picture});
        const QByteArray bytes = tag(i % 2 ? 4 : 3, frames, 512) + audio[i % audio.size()] + id3v1("Titel " + n, "V1");
        const QString path = folder + QStringLiteral("/Interpret - Titel %1.mp3").arg(i);
        if (!write(path, bytes))
            return {};
        paths << path;
    }
    return paths;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first and so destroyed last: the folder with all files and covers is deleted on
    // every return from here on.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // Extracted covers go to the cache folder: keep them out of the user's one.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work.path() + QStringLiteral("/cache")));
    QCoreApplication application(argc, argv);
    const std::optional<QString> program = bundledFfmpegExecutable();
    if (!program) {
        std::fprintf(stderr, "no bundled FFmpeg\n");
        return 1;
    }
    const std::vector<QByteArray> audio = makeAudio(*program, work.path());
    const QString music = work.path() + QStringLiteral("/Musik");
    const QStringList paths = audio.empty() ? QStringList() : makeLibrary(music, audio);
    if (paths.size() != kFiles) {
        std::fprintf(stderr, "cannot make the files\n");
        return 1;
    }

    const TrackReadOptions withoutFfmpeg{std::nullopt};
    // One slot per file. readOne writes only the slot of its own index, so the pool's threads need
    // no lock, and each pass replaces the tracks of the one before.
    std::vector<std::optional<DesktopLibraryTrack>> tracks(paths.size());
    const auto readOne = [&](qsizetype i) { tracks[i].emplace(trackFromFile(paths[i], music, withoutFfmpeg)); };
    // blockingMap hands over elements, not positions, so the indexes themselves are the sequence
    // it maps over.
    std::vector<qsizetype> indexes(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i)
        indexes[i] = i;
    for (qsizetype i = 0; i < paths.size(); ++i) // warms the cache
        readOne(i);

    // A first scan writes every cover; a later one finds them in place.
    QElapsedTimer timer;
    // The warming pass has already extracted the covers; without removing them this pass would not
    // measure writing them.
    QDir(coversFolder()).removeRecursively();
    timer.start();
    for (qsizetype i = 0; i < paths.size(); ++i)
        readOne(i);
    const double oneThreadS = timer.nsecsElapsed() / 1e9;

    timer.restart();
    for (qsizetype i = 0; i < paths.size(); ++i)
        readOne(i);
    const double againS = timer.nsecsElapsed() / 1e9;

    QThreadPool pool;
    pool.setMaxThreadCount(2);
    QDir(coversFolder()).removeRecursively();
    timer.restart();
    QtConcurrent::blockingMap(&pool, indexes, readOne);
    const double poolS = timer.nsecsElapsed() / 1e9;
    // Counts the tracks left by the pool pass, the last to fill the slots.
    const qsizetype covered = std::count_if(tracks.begin(), tracks.end(),
                                            [](const auto& t) { return t && !t->coverPath().isEmpty(); });
    std::printf("fromFile without FFmpeg, %d files (%lld with a cover), warm cache:\n", kFiles, qlonglong(covered));
    std::printf("  one thread, covers written: %.2f s, %.0f us per file (target <= 3 s)\n", oneThreadS,
                oneThreadS * 1e6 / kFiles);
    std::printf("  one thread, covers in place: %.2f s\n", againS);
    std::printf("  pool of 2, covers written: %.2f s (target <= 2 s)\n", poolS);

    // One tag with a 10 MB picture: walk and extraction.
    QByteArray bigPicture(10 * 1024 * 1024, '\0');
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(bigPicture.data()), bigPicture.size() / 4);
    const QString bigPath = work.path() + QStringLiteral("/big cover.mp3");
    write(bigPath, tag(3, {{"TIT2", text("Gross")}, {"APIC", QByteArray("\0image/png\0\3\0", 13) + bigPicture}}, 0)
                       + audio[0]);
    std::vector<double> firstMs;
    std::vector<double> againMs;
    for (int run = 0; run < 7; ++run) {
        // Removing the cover before the timer restarts makes the first call write it again in each
        // of the 7 runs, while the second call finds it in place.
        QFile::remove(coversFolder() + QStringLiteral("/") + coverFileName(bigPath, QStringLiteral("png")));
        timer.restart();
        const QString written = extractEmbeddedCover(bigPath);
        firstMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const QString again = extractEmbeddedCover(bigPath);
        againMs.push_back(timer.nsecsElapsed() / 1e6);
        // Both calls must give the same path, otherwise the second timing would not be about the
        // cover just written.
        if (written.isEmpty() || again != written) {
            std::fprintf(stderr, "extraction failed\n");
            return 1;
        }
    }
    std::printf("10 MB picture, walk and extraction: median %.1f ms written, %.1f ms in place (target <= 15)\n",
                bench::median(firstMs), bench::median(againMs));

    // FFmpeg: one run per file against the batched probe, two threads each.
    const QStringList probed = paths.mid(0, 100);
    timer.restart();
    // The second thread takes the odd indexes and the main thread the even ones, 10 files each.
    // The join comes before the timer is read, so the rate covers all 20: 2 s would give 10 files
    // per second.
    std::thread second([&] {
        for (qsizetype i = 1; i < 20; i += 2)
            probeAudioFile(probed[i], program);
    });
    for (qsizetype i = 0; i < 20; i += 2)
        probeAudioFile(probed[i], program);
    second.join();
    const double singleRate = 20 / (timer.nsecsElapsed() / 1e9);

    timer.restart();
    // Filled by the batch thread alone and read only after the join, so it needs no lock. The
    // halves are files 50 to 99 there and 0 to 49 on the main thread.
    QList<AudioProbe> secondHalf;
    std::thread batch([&] { secondHalf = probeAudioFiles(probed.mid(50), program); });
    const QList<AudioProbe> firstHalf = probeAudioFiles(probed.mid(0, 50), program);
    batch.join();
    const double batchS = timer.nsecsElapsed() / 1e9;
    // Probes without a duration lower the printed count but do not fail the run.
    const qsizetype withDuration =
        std::count_if(firstHalf.begin(), firstHalf.end(), [](const AudioProbe& p) { return p.durationMs.has_value(); })
        + std::count_if(secondHalf.begin(), secondHalf.end(),
                        [](const AudioProbe& p) { return p.durationMs.has_value(); });
    std::printf("FFmpeg, 2 threads: one run per file %.0f files/s; batched %.0f files/s "
                "(100 files in %.2f s, %lld with a duration; target >= 250)\n",
                singleRate, 100 / batchS, batchS, qlonglong(withDuration));
    return 0;
}
