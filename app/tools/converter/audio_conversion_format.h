#pragma once

#include "app_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The converter's target formats, its FFmpeg command line and the naming of its output files;
// all pure, so the cut engine and the editor use them too.
namespace app {

struct AudioConversionQuality {
    QString value; // handed to FFmpeg
    QString label;
};

struct APP_EXPORT AudioConversionFormat {
    QString id;
    QString label;
    QString extension; // without the dot
    QString description;
    QString qualityLabel;
    QList<AudioConversionQuality> qualities;

    // The codec options for the quality value; an unknown id gets MP3 at 256 kbit/s.
    QStringList codecArguments(const QString& value) const;
    bool hasQuality(const QString& value) const;
};

// The seven formats, in the order the drop-downs show them.
APP_EXPORT const QList<AudioConversionFormat>& audioConversionFormats();
// The row with this id; the first row for an unknown one.
APP_EXPORT const AudioConversionFormat& audioConversionFormatFor(const QString& id);
// The quality a change to the format keeps: the current one when the format lists it, else
// the format's first.
APP_EXPORT QString qualityAfterFormatChange(const AudioConversionFormat& format, const QString& currentQuality);

// What the converter's settings give one job: "source" keeps the source's rate or channels.
struct AudioConversionSettings {
    QString quality;
    QString sampleRate = QStringLiteral("source");
    QString channels = QStringLiteral("source");
};
// The whole FFmpeg argument list of one job.
APP_EXPORT QStringList audioConversionArguments(const QString& source, const QString& output,
                                                const AudioConversionFormat& format,
                                                const AudioConversionSettings& settings);

// The file name without folder and without its last extension; a leading dot is no
// extension (".mp3" stays ".mp3", "a.b.mp3" gives "a.b").
APP_EXPORT QString converterFileStem(const QString& file);

// Whether a path exists; throws std::runtime_error when that cannot be told.
using PathExistenceTest = std::function<bool(const QString&)>;
// The real test on the file system (any kind of entry counts, a folder too).
APP_EXPORT bool pathExistsOnDisk(const QString& path);

// The first free name stem + suffix (then suffix + " (2)", " (3)", …) + "." + extension in
// the folder.
APP_EXPORT QString copyDestinationWithSuffix(const QString& source, const QString& extension, const QString& folder,
                                             const QString& suffix, const PathExistenceTest& exists);
// The converter's: the suffix " - konvertiert".
APP_EXPORT QString converterCopyDestination(const QString& source, const QString& extension, const QString& folder,
                                            const PathExistenceTest& exists);

struct AudioConversionDestination {
    QString output;    // the file FFmpeg writes
    QString finalFile; // the file the result ends up as
    bool operator==(const AudioConversionDestination&) const = default;
};
// Where one job writes. The folder is the output folder, or the source's own when none is
// given. A copy never takes the plain name; a replacement takes it unless another file has
// it (that one is never overwritten) or it is the source itself (then the new file is
// written beside it and takes its name afterwards).
APP_EXPORT AudioConversionDestination converterDestination(const QString& source, const QString& extension,
                                                           bool replace, const QString& outputFolder,
                                                           const PathExistenceTest& exists);
// The same rules with another copy suffix.
APP_EXPORT AudioConversionDestination destinationWithCopySuffix(const QString& source, const QString& extension,
                                                                bool replace, const QString& outputFolder,
                                                                const QString& suffix,
                                                                const PathExistenceTest& exists);

// One successful job.
struct AudioConversionResult {
    QString source;
    QString output; // the resulting file, after any rename
    bool replaced = false;
    // Replaced under another name: the original is still there until the library has the new file.
    bool originalLeft = false;
};

} // namespace app
