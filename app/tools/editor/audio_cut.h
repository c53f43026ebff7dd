#pragma once

// The editor room of tools: the cut engine and its save, the editor's run, the editor page
// and its track picker.

#include "app_export.h"

#include "tools/converter/audio_conversion_format.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The audio editor's cut engine, pure: merging cuts, the pieces that remain, the FFmpeg
// filter graph and command line, and the output names.
namespace app {

// Milliseconds of the source file, startMs < endMs: a range to remove or a piece to keep.
struct AudioCutRange {
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 lengthMs() const { return endMs - startMs; }
    bool operator==(const AudioCutRange&) const = default;
};

// The editor's selection in milliseconds, as the range slider gives it.
struct AudioSelectionRange {
    double startMs = 0;
    double endMs = 0;
    bool operator==(const AudioSelectionRange&) const = default;
};

// The shortest selection that becomes a cut, and the longest remnant that is dropped.
inline constexpr qint64 kShortestAudioCutMs = 100;
inline constexpr qint64 kLongestDroppedPieceMs = 49;

// The cuts with the selection added: its ends rounded to whole milliseconds, sorted by
// start, overlapping and touching ranges joined. None when the rounded selection is shorter
// than kShortestAudioCutMs (or not a number).
APP_EXPORT std::optional<QList<AudioCutRange>> cutsWithSelection(const QList<AudioCutRange>& cuts, double startMs,
                                                                 double endMs);

// The pieces between the cuts (sorted, as cutsWithSelection keeps them) up to the duration,
// without those of kLongestDroppedPieceMs or less.
APP_EXPORT QList<AudioCutRange> audioKeepRanges(const QList<AudioCutRange>& cuts, qint64 durationMs);

// Seconds with exactly three decimals and a dot, whatever the locale.
APP_EXPORT QString cutSecondsText(double seconds);

// The filter graph that trims the pieces, fades each (when longer than two fades), joins
// them and normalises the loudness or passes the sound on; its output is labelled [outa].
// A piece that reaches fileEndMs is trimmed without an end, so it runs to the file's end.
APP_EXPORT QString audioCutFilter(const QList<AudioCutRange>& pieces, double fadeSeconds, bool normalizeLoudness,
                                  std::optional<qint64> fileEndMs = std::nullopt);

// The FFmpeg command line of one save; sample rate and channels stay the source's.
APP_EXPORT QStringList audioCutArguments(const QString& source, const QString& filter,
                                         const AudioConversionFormat& format, const QString& quality,
                                         const QString& output);

// The first free stem + " - geschnitten" (then " (2)", …) + "." + extension in the folder,
// or in the source's folder when the folder is empty.
APP_EXPORT QString audioCutCopyDestination(const QString& source, const QString& extension, const QString& folder,
                                           const PathExistenceTest& exists);
// Where one save writes and what its file ends up as, by the converter's copy and replace
// rules with the editor's copy name.
APP_EXPORT AudioConversionDestination audioCutDestination(const QString& source, const QString& extension,
                                                          bool replace, const QString& folder,
                                                          const PathExistenceTest& exists);

} // namespace app
