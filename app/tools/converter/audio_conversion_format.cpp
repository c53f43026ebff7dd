/*
 * Turns a chosen audio format and quality into an FFmpeg argument list, and works out which paths
 * a conversion should use. A static table holds the formats; lookups hand out references into it,
 * and the id of an entry later selects the encoder arguments. Path selection is separate: it
 * derives a name from the source and asks a caller-supplied existence test whether that name is
 * taken. The arguments let FFmpeg overwrite its output without asking, so keeping existing files
 * intact depends on choosing the destination first.
 */
#include "tools/converter/audio_conversion_format.h"

#include "core/platform/platform_path.h"
#include "document/desktop_library_track.h"
#include "library/tags/audio_file_io.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace app {

namespace {

AudioConversionFormat row(const char* id, const QString& label, const char* extension, const QString& qualityLabel,
                          QList<AudioConversionQuality> qualities, const QString& description)
{
    return AudioConversionFormat{QString::fromLatin1(id), label,        QString::fromLatin1(extension),
                                 description,             qualityLabel, std::move(qualities)};
}

// The source's folder; the root keeps its separator.
QString folderOf(const QString& path)
{
    // With '/' as separator, "/music/a.mp3" gives "/music", "/a.mp3" gives "/", and a bare "a.mp3"
    // gives an empty folder.
    const qsizetype at = path.lastIndexOf(pathSeparator());
    if (at < 0)
        return {};
    return at == 0 ? QString(pathSeparator()) : path.left(at);
}

} // namespace

// Order matters here: the first row is the fallback for an unknown id, and the first quality in a
// row is the default after a format change. Each id must also have a branch in codecArguments, or
// the conversion falls back to MP3 arguments. Extensions are not unique, since AAC and ALAC both
// use m4a, so a format can't be recovered from its extension.
const QList<AudioConversionFormat>& audioConversionFormats()
{
    // Built once on first use and never changed, so references to its entries stay valid for
    // callers.
    static const QList<AudioConversionFormat> formats{
        row("mp3", QStringLiteral("MP3"), "mp3", QStringLiteral("Bitrate"),
            {{QStringLiteral("192"), QStringLiteral("192 kbit/s · Standard")},
             {QStringLiteral("256"), QStringLiteral("256 kbit/s · Hoch")},
             {QStringLiteral("320"), QStringLiteral("320 kbit/s · Sehr hoch")}},
            QStringLiteral("Sehr kompatibel mit Autoradios, Handys und fast allen Playern.")),
        row("aac", QStringLiteral("AAC / M4A"), "m4a", QStringLiteral("Bitrate"),
            {{QStringLiteral("128"), QStringLiteral("128 kbit/s · Kompakt")},
             {QStringLiteral("192"), QStringLiteral("192 kbit/s · Hoch")},
             {QStringLiteral("256"), QStringLiteral("256 kbit/s · Sehr hoch")}},
            QStringLiteral("Effizienter, moderner Standard – gut für Apple-Geräte und Smartphones.")),
        row("opus", QStringLiteral("Opus"), "opus", QStringLiteral("Bitrate"),
            {{QStringLiteral("96"), QStringLiteral("96 kbit/s · Kompakt")},
             {QStringLiteral("160"), QStringLiteral("160 kbit/s · Hoch")},
             {QStringLiteral("192"), QStringLiteral("192 kbit/s · Sehr hoch")}},
            QStringLiteral("Sehr gute Qualität bei kleinen Dateien, ideal für moderne Player.")),
        row("vorbis", QStringLiteral("Ogg Vorbis"), "ogg", QStringLiteral("Qualität"),
            {{QStringLiteral("4"), QStringLiteral("Stufe 4 · Standard")},
             {QStringLiteral("6"), QStringLiteral("Stufe 6 · Hoch")},
             {QStringLiteral("8"), QStringLiteral("Stufe 8 · Sehr hoch")}},
            QStringLiteral("Offenes Format mit guter Qualität und breiter Desktop-Unterstützung.")),
        row("flac", QStringLiteral("FLAC"), "flac", QStringLiteral("Komprimierung"),
            {{QStringLiteral("5"), QStringLiteral("Stufe 5 · Standard")},
             {QStringLiteral("8"), QStringLiteral("Stufe 8 · Kleinere Datei")}},
            QStringLiteral("Verlustfrei: volle Klangqualität bei deutlich kleineren Dateien als WAV.")),
        row("wav", QStringLiteral("WAV"), "wav", QStringLiteral("PCM-Auflösung"),
            {{QStringLiteral("pcm_s16le"), QStringLiteral("16 Bit · CD-Qualität")},
             {QStringLiteral("pcm_s24le"), QStringLiteral("24 Bit · Studio")},
             {QStringLiteral("pcm_s32le"), QStringLiteral("32 Bit · Studio")}},
            QStringLiteral("Unkomprimiertes PCM – maximale Kompatibilität, aber große Dateien.")),
        row("alac", QStringLiteral("ALAC / M4A"), "m4a", QStringLiteral("Modus"),
            {{QStringLiteral("lossless"), QStringLiteral("Verlustfrei")}},
            QStringLiteral("Verlustfreies Apple-Format für Apple Music, iTunes und kompatible Player.")),
    };
    return formats;
}

const AudioConversionFormat& audioConversionFormatFor(const QString& id)
{
    const QList<AudioConversionFormat>& formats = audioConversionFormats();
    for (const AudioConversionFormat& format : formats) {
        if (format.id == id)
            return format;
    }
    // An unknown id yields the MP3 row instead of an error; the table must therefore never be
    // empty.
    return formats.first();
}

bool AudioConversionFormat::hasQuality(const QString& value) const
{
    for (const AudioConversionQuality& quality : qualities) {
        if (quality.value == value)
            return true;
    }
    return false;
}

// Keeps the current value if the new format lists the same string, otherwise takes that format's
// first one. Going from MP3 "320" to AAC gives "128", while MP3 "192" to Opus stays "192". Only
// the text is compared, so FLAC level "8" carries over to Vorbis as quality "8", although the
// scales differ. A format without qualities leaves the value untouched.
QString qualityAfterFormatChange(const AudioConversionFormat& format, const QString& currentQuality)
{
    if (format.hasQuality(currentQuality) || format.qualities.isEmpty())
        return currentQuality;
    return format.qualities.first().value;
}

// The meaning of v depends on the format: a bitrate in kbit/s for MP3, AAC and Opus ("192" becomes
// "192k"), a quality or compression level for Vorbis and FLAC. It is passed on unchecked;
// hasQuality is the test for whether a value belongs to the format.
QStringList AudioConversionFormat::codecArguments(const QString& v) const
{
    const QString codec = QStringLiteral("-c:a");
    if (id == QLatin1String("mp3"))
        return {codec, QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), v + QLatin1Char('k')};
    if (id == QLatin1String("aac"))
        return {codec, QStringLiteral("aac"), QStringLiteral("-b:a"), v + QLatin1Char('k')};
    if (id == QLatin1String("opus"))
        return {codec, QStringLiteral("libopus"), QStringLiteral("-b:a"), v + QLatin1Char('k')};
    if (id == QLatin1String("vorbis"))
        return {codec, QStringLiteral("libvorbis"), QStringLiteral("-q:a"), v};
    if (id == QLatin1String("flac"))
        return {codec, QStringLiteral("flac"), QStringLiteral("-compression_level"), v};
    // For WAV the quality value is itself the encoder name, such as pcm_s24le, so the table values
    // must be valid FFmpeg codec names.
    if (id == QLatin1String("wav"))
        return {codec, v};
    // ALAC has a single lossless mode, so v is ignored.
    if (id == QLatin1String("alac"))
        return {codec, QStringLiteral("alac")};
    // An unrecognised id ignores v as well, because its scale is unknown, and uses a fixed MP3
    // bitrate.
    return {codec, QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("256k")};
}

QStringList audioConversionArguments(const QString& source, const QString& output, const AudioConversionFormat& format,
                                     const AudioConversionSettings& settings)
{
    // -y suppresses the overwrite prompt, -map_metadata 0 copies the global tags from the first
    // input, and -vn drops video streams, which include embedded cover pictures.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-y"),  QStringLiteral("-i"), source,
                          QStringLiteral("-map_metadata"), QStringLiteral("0"), QStringLiteral("-vn")};
    arguments += format.codecArguments(settings.quality);
    // "source" is a marker, not an FFmpeg value: it must be filtered out here, and leaving out the
    // flag means no explicit rate is requested. The channel setting works the same way.
    if (settings.sampleRate != QLatin1String("source"))
        arguments += {QStringLiteral("-ar"), settings.sampleRate};
    if (settings.channels != QLatin1String("source"))
        arguments += {QStringLiteral("-ac"), settings.channels};
    // FFmpeg applies options to the file that follows them, so the output path has to come last.
    arguments += output;
    return arguments;
}

QString converterFileStem(const QString& file)
{
    // Not QFileInfo::completeBaseName: that cuts at the first dot.
    const QString name = fileNameOf(file);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a name such as ".flac" whole rather than reducing it to an empty
    // stem. "01. Intro.flac" becomes "01. Intro".
    return dot > 0 ? name.left(dot) : name;
}

bool pathExistsOnDisk(const QString& path)
{
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(toFileSystemPath(path), error);
    // A missing entry, or a missing folder on the way, is "no"; anything else unknown. A link
    // counts itself, dangling or not: FFmpeg would write through it.
    if (error && status.type() != std::filesystem::file_type::not_found)
        throw std::runtime_error(error.message());
    return std::filesystem::exists(status);
}

QString copyDestinationWithSuffix(const QString& source, const QString& extension, const QString& folder,
                                  const QString& suffix, const PathExistenceTest& exists)
{
    const QString stem = converterFileStem(source);
    // For "song.flac" to mp3 with suffix " - konvertiert", this tries "song - konvertiert.mp3",
    // then "song - konvertiert (2).mp3", and so on. The loop ends only when exists returns false
    // or throws.
    for (qint64 n = 1;; ++n) {
        const QString numbered = n == 1 ? suffix : suffix + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        const QString candidate = joinPath(folder, stem + numbered + QLatin1Char('.') + extension);
        if (!exists(candidate))
            return candidate;
    }
}

QString converterCopyDestination(const QString& source, const QString& extension, const QString& folder,
                                 const PathExistenceTest& exists)
{
    return copyDestinationWithSuffix(source, extension, folder, QStringLiteral(" - konvertiert"), exists);
}

AudioConversionDestination destinationWithCopySuffix(const QString& source, const QString& extension, bool replace,
                                                     const QString& outputFolder, const QString& suffix,
                                                     const PathExistenceTest& exists)
{
    const QString folder = outputFolder.isEmpty() ? folderOf(source) : outputFolder;
    // Without replace the suffix is added even if the plain name is free.
    if (!replace) {
        const QString copy = copyDestinationWithSuffix(source, extension, folder, suffix, exists);
        return {copy, copy};
    }
    const QString target = joinPath(folder, converterFileStem(source) + QLatin1Char('.') + extension);
    // This must precede the existence check, since the source itself would otherwise count as a
    // foreign file in the way. It is the one case where the two returned paths differ: a free copy
    // name first, then the source path.
    if (normalize(target) == normalize(source))
        return {copyDestinationWithSuffix(source, extension, folder, suffix, exists), source};
    // Even with replace set, a different file already holding the target name is left alone and a
    // suffixed name is used.
    if (exists(target)) {
        const QString copy = copyDestinationWithSuffix(source, extension, folder, suffix, exists);
        return {copy, copy};
    }
    return {target, target};
}

AudioConversionDestination converterDestination(const QString& source, const QString& extension, bool replace,
                                                 const QString& outputFolder, const PathExistenceTest& exists)
{
    return destinationWithCopySuffix(source, extension, replace, outputFolder, QStringLiteral(" - konvertiert"),
                                     exists);
}

} // namespace app
