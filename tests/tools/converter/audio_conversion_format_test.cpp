/*
 * Pins down the converter rules that need no FFmpeg run: the table of output formats, the
 * arguments built from a format and its settings, the quality kept when the format changes, and
 * the choice of output path. Paths are built from the source's stem, and an existence test passed
 * in by the caller decides which names are free. Here that test is a fixed set of paths, so the
 * naming cases touch no disk. The last test covers the real disk check.
 */
#include "support/test_support.h"
#include "tools/converter/audio_conversion_format.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include <stdexcept>

namespace {

using app::AudioConversionDestination;
using app::AudioConversionFormat;
using app::audioConversionFormatFor;

QStringList qualityValues(const AudioConversionFormat& format)
{
    QStringList values;
    for (const app::AudioConversionQuality& quality : format.qualities)
        values.append(quality.value);
    return values;
}

QStringList qualityLabels(const AudioConversionFormat& format)
{
    QStringList labels;
    for (const app::AudioConversionQuality& quality : format.qualities)
        labels.append(quality.label);
    return labels;
}

TEST(AudioConversionFormatTest, TheSevenRowsInOrder)
{
    struct Row {
        QString id, label, extension, qualityLabel;
        QStringList values, labels;
        QString description;
    };
    const QList<Row> expected{
        {"mp3", "MP3", "mp3", "Bitrate", {"192", "256", "320"},
         {"192 kbit/s · Standard", "256 kbit/s · Hoch", "320 kbit/s · Sehr hoch"},
         "Sehr kompatibel mit Autoradios, Handys und fast allen Playern."},
        {"aac", "AAC / M4A", "m4a", "Bitrate", {"128", "192", "256"},
         {"128 kbit/s · Kompakt", "192 kbit/s · Hoch", "256 kbit/s · Sehr hoch"},
         "Effizienter, moderner Standard – gut für Apple-Geräte und Smartphones."},
        {"opus", "Opus", "opus", "Bitrate", {"96", "160", "192"},
         {"96 kbit/s · Kompakt", "160 kbit/s · Hoch", "192 kbit/s · Sehr hoch"},
         "Sehr gute Qualität bei kleinen Dateien, ideal für moderne Player."},
        {"vorbis", "Ogg Vorbis", "ogg", "Qualität", {"4", "6", "8"},
         {"Stufe 4 · Standard", "Stufe 6 · Hoch", "Stufe 8 · Sehr hoch"},
         "Offenes Format mit guter Qualität und breiter Desktop-Unterstützung."},
        {"flac", "FLAC", "flac", "Komprimierung", {"5", "8"}, {"Stufe 5 · Standard", "Stufe 8 · Kleinere Datei"},
         "Verlustfrei: volle Klangqualität bei deutlich kleineren Dateien als WAV."},
        {"wav", "WAV", "wav", "PCM-Auflösung", {"pcm_s16le", "pcm_s24le", "pcm_s32le"},
         {"16 Bit · CD-Qualität", "24 Bit · Studio", "32 Bit · Studio"},
         "Unkomprimiertes PCM – maximale Kompatibilität, aber große Dateien."},
        {"alac", "ALAC / M4A", "m4a", "Modus", {"lossless"}, {"Verlustfrei"},
         "Verlustfreies Apple-Format für Apple Music, iTunes und kompatible Player."},
    };
    const QList<AudioConversionFormat>& formats = app::audioConversionFormats();
    ASSERT_EQ(formats.size(), expected.size());
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const AudioConversionFormat& f = formats[i];
        const Row& e = expected[i];
        EXPECT_EQ(f.id, e.id);
        EXPECT_EQ(f.label, e.label) << e.id.toStdString();
        EXPECT_EQ(f.extension, e.extension) << e.id.toStdString();
        EXPECT_EQ(f.qualityLabel, e.qualityLabel) << e.id.toStdString();
        EXPECT_EQ(qualityValues(f), e.values) << e.id.toStdString();
        EXPECT_EQ(qualityLabels(f), e.labels) << e.id.toStdString();
        EXPECT_EQ(f.description, e.description) << e.id.toStdString();
        // Compares addresses: the lookup must return the table's own row, not a copy. It goes by
        // id, since aac and alac share the extension m4a.
        EXPECT_EQ(&audioConversionFormatFor(e.id), &f);
    }
    EXPECT_EQ(audioConversionFormatFor(QStringLiteral("unbekannt")).id, QStringLiteral("mp3"));
}

// The quality value plays a different part per format: mp3, aac and opus use it as a bit rate with
// k appended, vorbis and flac pass the bare number, wav takes it as the codec name, and alac's
// single value adds no argument.
TEST(AudioConversionFormatTest, ArgumentsOfEachFormatAtItsFirstQuality)
{
    // -map_metadata 0 carries over the source's tags and -vn leaves out video and cover pictures.
    // -y overwrites without asking, so the output path has to be settled before these arguments
    // are used.
    const QStringList head{"-hide_banner", "-y", "-i", "/m/in.wav", "-map_metadata", "0", "-vn"};
    const QList<std::pair<QString, QStringList>> cases{
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"aac", {"-c:a", "aac", "-b:a", "128k"}},
        {"opus", {"-c:a", "libopus", "-b:a", "96k"}},
        {"vorbis", {"-c:a", "libvorbis", "-q:a", "4"}},
        {"flac", {"-c:a", "flac", "-compression_level", "5"}},
        {"wav", {"-c:a", "pcm_s16le"}},
        {"alac", {"-c:a", "alac"}},
    };
    for (const auto& [id, codec] : cases) {
        const AudioConversionFormat& format = audioConversionFormatFor(id);
        // Just the quality is set; the defaults for rate and channels must add neither -ar nor
        // -ac.
        const app::AudioConversionSettings settings{format.qualities.first().value};
        EXPECT_EQ(app::audioConversionArguments("/m/in.wav", "/m/out.x", format, settings),
                  head + codec + QStringList{"/m/out.x"})
            << id.toStdString();
    }

    const app::AudioConversionSettings changed{"8", "48000", "1"};
    EXPECT_EQ(app::audioConversionArguments("/m/in.wav", "/m/out.flac", audioConversionFormatFor("flac"), changed),
              head + QStringList({"-c:a", "flac", "-compression_level", "8", "-ar", "48000", "-ac", "1", "/m/out.flac"}));
    // The value "source" for the channels adds no -ac, so the rate can be changed alone.
    const app::AudioConversionSettings onlyRate{"lossless", "44100", "source"};
    EXPECT_EQ(app::audioConversionArguments("/m/in.wav", "/m/o.m4a", audioConversionFormatFor("alac"), onlyRate),
              head + QStringList({"-c:a", "alac", "-ar", "44100", "/m/o.m4a"}));

    // Changes a copy, so the shared table stays as it is. An id without a codec of its own falls
    // back to MP3 at a fixed 256k; the passed 128 is ignored.
    AudioConversionFormat unknown = audioConversionFormatFor("aac");
    unknown.id = QStringLiteral("wma");
    EXPECT_EQ(unknown.codecArguments("128"), (QStringList{"-c:a", "libmp3lame", "-b:a", "256k"}));
}

// A quality that the new format also offers is kept, otherwise the format's first one is taken.
// Coming from 256, aac and mp3 keep it, while opus offers 96, 160 and 192 and goes to 96, not to
// the nearest value.
TEST(AudioConversionFormatTest, QualityAfterAFormatChange)
{
    const QList<std::pair<QString, QString>> cases{{"aac", "256"}, {"opus", "96"}, {"flac", "5"}, {"alac", "lossless"},
                                                   {"mp3", "256"}, {"wav", "pcm_s16le"}};
    for (const auto& [id, quality] : cases)
        EXPECT_EQ(app::qualityAfterFormatChange(audioConversionFormatFor(id), "256"), quality) << id.toStdString();
    EXPECT_EQ(app::qualityAfterFormatChange(audioConversionFormatFor("aac"), "192"), "192");
}

// The folder is removed first, so the dot in dir.x does not count; then the name is cut at its
// last dot. A dot at the very start belongs to the name, which keeps .mp3 and .hidden from
// becoming empty stems.
TEST(AudioConversionFormatTest, FileStem)
{
    const QList<std::pair<QString, QString>> cases{
        {"Lied.mp3", "Lied"},  {"a.b.mp3", "a.b"},       {"Lied", "Lied"},  {".mp3", ".mp3"},
        {"dir.x/Lied", "Lied"}, {"/m/dir.x/a.b.c", "a.b"}, {"/m/.hidden", ".hidden"}, {"Lied.", "Lied"},
    };
    for (const auto& [file, stem] : cases)
        EXPECT_EQ(app::converterFileStem(file), stem) << file.toStdString();
}

// An existence test over a fixed set of paths.
app::PathExistenceTest existing(const QSet<QString>& paths)
{
    // Captures the set by value, so the returned function stays valid after a temporary argument
    // is gone.
    return [paths](const QString& path) { return paths.contains(path); };
}

// The first copy name has no number and the next one is (2), so there is no (1).
TEST(AudioConversionFormatTest, CopyNameTakesTheFirstFreeNumber)
{
    EXPECT_EQ(app::converterCopyDestination("/m/Lied.mp3", "flac", "/m", existing({})),
              QStringLiteral("/m/Lied - konvertiert.flac"));
    EXPECT_EQ(app::converterCopyDestination(
                  "/m/Lied.mp3", "mp3", "/m",
                  existing({"/m/Lied.mp3", "/m/Lied - konvertiert.mp3", "/m/Lied - konvertiert (2).mp3"})),
              QStringLiteral("/m/Lied - konvertiert (3).mp3"));
    QSet<QString> many;
    many.insert("/out/Lied - konvertiert.ogg");
    // With the plain copy name and numbers 2 to 120 taken, 121 must follow: the search does not
    // give up at two digits.
    for (int n = 2; n <= 120; ++n)
        many.insert("/out/Lied - konvertiert (" + QString::number(n) + ").ogg");
    EXPECT_EQ(app::converterCopyDestination("/m/Lied.wav", "ogg", "/out", existing(many)),
              QStringLiteral("/out/Lied - konvertiert (121).ogg"));
}

// The two expected paths differ when a replacement would land on its own source. FFmpeg cannot
// write the file it is reading, so the first path is a free copy name and the second the source's
// path in its original spelling. Lied.MP3 counts as such a match for Lied.mp3, although the
// existence test finds that exact name free. If another file holds the target name, both paths
// become the copy name and that file is kept. A source in the root must not yield a double slash.
TEST(AudioConversionFormatTest, DestinationByCopyAndReplaceRules)
{
    struct Case {
        const char* name;
        QString source;
        QString extension;
        bool replace;
        QString folder;
        QSet<QString> present;
        AudioConversionDestination expected;
    };
    const QList<Case> cases{
        {"replace into the same name", "/m/Lied.mp3", "mp3", true, "", {"/m/Lied.mp3"},
         {"/m/Lied - konvertiert.mp3", "/m/Lied.mp3"}},
        {"replace, another extension, free", "/m/Lied.mp3", "flac", true, "", {"/m/Lied.mp3"},
         {"/m/Lied.flac", "/m/Lied.flac"}},
        {"replace, another extension, taken", "/m/Lied.mp3", "flac", true, "", {"/m/Lied.mp3", "/m/Lied.flac"},
         {"/m/Lied - konvertiert.flac", "/m/Lied - konvertiert.flac"}},
        {"replace into an output folder", "/m/Lied.mp3", "mp3", true, "/out", {"/m/Lied.mp3"},
         {"/out/Lied.mp3", "/out/Lied.mp3"}},
        {"replace, same name in other case", "/m/Lied.MP3", "mp3", true, "", {"/m/Lied.MP3"},
         {"/m/Lied - konvertiert.mp3", "/m/Lied.MP3"}},
        {"copy never takes the plain name", "/m/Lied.wav", "mp3", false, "", {"/m/Lied.wav"},
         {"/m/Lied - konvertiert.mp3", "/m/Lied - konvertiert.mp3"}},
        {"copy into an output folder", "/m/Lied.wav", "mp3", false, "/out", {"/out/Lied - konvertiert.mp3"},
         {"/out/Lied - konvertiert (2).mp3", "/out/Lied - konvertiert (2).mp3"}},
        {"a file in the root", "/Lied.wav", "ogg", true, "", {"/Lied.wav"}, {"/Lied.ogg", "/Lied.ogg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::converterDestination(c.source, c.extension, c.replace, c.folder, existing(c.present)),
                  c.expected)
            << c.name;

    // An error from the existence test must reach the caller; taking the name as free instead
    // could overwrite a file.
    const app::PathExistenceTest broken = [](const QString&) -> bool { throw std::runtime_error("kaputt"); };
    EXPECT_THROW(app::converterDestination("/m/Lied.mp3", "flac", true, "", broken), std::runtime_error);
}

TEST(AudioConversionFormatTest, ExistenceOnDisk)
{
    const QString folder = testing_support::makeTempFolder();
    const QString file = testing_support::writeFile(folder + "/a.mp3", "x");
    // The link's target does not exist, so a check that follows links would call this name free.
    ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/dangling.mp3"));
    QDir().mkpath(folder + "/sub");
    EXPECT_TRUE(app::pathExistsOnDisk(file));
    EXPECT_TRUE(app::pathExistsOnDisk(folder + "/sub"));
    EXPECT_TRUE(app::pathExistsOnDisk(folder + "/dangling.mp3")) << "FFmpeg would write through the link";
    EXPECT_FALSE(app::pathExistsOnDisk(folder + "/b.mp3"));
    EXPECT_FALSE(app::pathExistsOnDisk(file + "/inside.mp3")) << "a file where a folder is expected";
    // 300 characters exceed the 255-byte name limit of common file systems, so the lookup itself
    // fails. That is thrown, unlike the path below a regular file, which simply counts as absent.
    EXPECT_THROW(app::pathExistsOnDisk(folder + "/" + QString(300, 'x') + ".mp3"), std::runtime_error);
}

} // namespace
