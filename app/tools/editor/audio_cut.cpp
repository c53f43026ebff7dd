/*
 * Turns the editor's cut list into an FFmpeg command line and its output name. cutsWithSelection
 * keeps the list sorted and joined, audioKeepRanges turns it into the pieces between the cuts,
 * audioCutFilter writes these as a filter graph, and audioCutArguments puts the graph into the
 * command. That order matters: the pieces come out right only from sorted cuts, and the command
 * maps the label the graph ends in. The functions share no state; each works from its arguments.
 */
#include "tools/editor/audio_cut.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

const QString kCopySuffix = QStringLiteral(" - geschnitten");

} // namespace

std::optional<QList<AudioCutRange>> cutsWithSelection(const QList<AudioCutRange>& cuts, double startMs, double endMs)
{
    // Must come before the rounding: llround has no defined result for NaN or infinity.
    if (!std::isfinite(startMs) || !std::isfinite(endMs))
        return std::nullopt;
    const qint64 s = std::llround(startMs);
    const qint64 e = std::llround(endMs);
    // Measured after rounding: 0.4 to 99.6 becomes 0 to 100 and is accepted, 0.6 to 100.4 becomes
    // 1 to 100 and is refused. A reversed selection gives a negative length and is refused too.
    if (e - s < kShortestAudioCutMs)
        return std::nullopt;
    QList<AudioCutRange> sorted = cuts;
    sorted.append(AudioCutRange{s, e});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AudioCutRange& a, const AudioCutRange& b) { return a.startMs < b.startMs; });
    QList<AudioCutRange> merged;
    merged.reserve(sorted.size());
    for (const AudioCutRange& range : sorted) {
        // With the list sorted by start, only the last merged range can reach the next one.
        // Touching ranges join, so 0–1000 and 1000–2000 give 0–2000; the max keeps 0–5000 whole
        // when 1000–2000 lies inside it.
        if (!merged.isEmpty() && merged.last().endMs >= range.startMs)
            merged.last().endMs = std::max(merged.last().endMs, range.endMs);
        else
            merged.append(range);
    }
    return merged;
}

QList<AudioCutRange> audioKeepRanges(const QList<AudioCutRange>& cuts, qint64 durationMs)
{
    QList<AudioCutRange> pieces;
    pieces.reserve(cuts.size() + 1);
    qint64 position = 0;
    for (const AudioCutRange& cut : cuts) {
        if (position < cut.startMs)
            pieces.append(AudioCutRange{position, cut.startMs});
        // The position moves only forward. Cuts 1000–2000 and 5000–6000 in 8000 ms leave 0–1000,
        // 2000–5000 and 6000–8000.
        position = std::max(position, cut.endMs);
    }
    if (position < durationMs)
        pieces.append(AudioCutRange{position, durationMs});
    // Can leave the list empty, which saveAudioEdit checks before it builds a filter.
    pieces.removeIf([](const AudioCutRange& piece) { return piece.lengthMs() <= kLongestDroppedPieceMs; });
    return pieces;
}

QString cutSecondsText(double seconds)
{
    // QString::number never uses the user's locale.
    return QString::number(seconds, 'f', 3);
}

QString audioCutFilter(const QList<AudioCutRange>& pieces, double fadeSeconds, bool normalizeLoudness,
                       std::optional<qint64> fileEndMs)
{
    QStringList chains;
    chains.reserve(pieces.size() + 2);
    QString join;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const AudioCutRange& piece = pieces[i];
        const QString label = QStringLiteral("[a") + QString::number(i) + QLatin1Char(']');
        QString chain = QStringLiteral("[0:a]atrim=start=") + cutSecondsText(piece.startMs / 1000.0);
        if (!fileEndMs || piece.endMs < *fileEndMs)
            chain += QStringLiteral(":end=") + cutSecondsText(piece.endMs / 1000.0);
        // atrim keeps the source's timestamps; set back to zero, they let the fade times below
        // count from the piece's own start.
        chain += QStringLiteral(",asetpts=PTS-STARTPTS");
        const double lengthSeconds = piece.lengthMs() / 1000.0;
        // A 1 s piece with 0.2 s fades starts its fade-out at 0.8 s; with 0.5 s fades it gets
        // none, since the two would fill it.
        if (fadeSeconds > 0 && lengthSeconds > 2 * fadeSeconds) {
            const QString fade = cutSecondsText(fadeSeconds);
            chain += QStringLiteral(",afade=t=in:st=0:d=") + fade + QStringLiteral(",afade=t=out:st=")
                     + cutSecondsText(lengthSeconds - fadeSeconds) + QStringLiteral(":d=") + fade;
        }
        chains.append(chain + label);
        join += label;
    }
    // n has to equal the number of labels in front: two pieces give [a0][a1]concat=n=2.
    chains.append(join + QStringLiteral("concat=n=") + QString::number(pieces.size())
                  + QStringLiteral(":v=0:a=1[cut]"));
    // anull passes the sound unchanged, so the graph ends in [outa] either way.
    chains.append(normalizeLoudness ? QStringLiteral("[cut]loudnorm=I=-16:LRA=11:TP=-1.5[outa]")
                                    : QStringLiteral("[cut]anull[outa]"));
    return chains.join(QLatin1Char(';'));
}

QStringList audioCutArguments(const QString& source, const QString& filter, const AudioConversionFormat& format,
                              const QString& quality, const QString& output)
{
    // -y keeps FFmpeg from asking before it overwrites. The output has to stay the last argument,
    // because withUnfinishedOutput replaces the last entry.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-y"),          QStringLiteral("-i"),
                          source,                         QStringLiteral("-filter_complex"), filter,
                          QStringLiteral("-map"),         QStringLiteral("[outa]"),      QStringLiteral("-map_metadata"),
                          QStringLiteral("0"),            QStringLiteral("-vn")};
    arguments += format.codecArguments(quality);
    arguments += output;
    return arguments;
}

QString audioCutCopyDestination(const QString& source, const QString& extension, const QString& folder,
                                const PathExistenceTest& exists)
{
    return audioCutDestination(source, extension, false, folder, exists).output;
}

AudioConversionDestination audioCutDestination(const QString& source, const QString& extension, bool replace,
                                               const QString& folder, const PathExistenceTest& exists)
{
    return destinationWithCopySuffix(source, extension, replace, folder, kCopySuffix, exists);
}

} // namespace app
