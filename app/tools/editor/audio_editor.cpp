// The editor's state operations: opening a file, the selection from the cursor, the
// position stream and the waveform's bar values.
#include "core/file_choice.h"
#include "context/page_context.h"
#include "core/folder_choice.h"
#include "core/own_error.h"
#include "library/library_state.h"
#include "core/ffmpeg_locator.h"
#include "core/run_in_pool.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_file_reader.h"
#include "playback/audio_reactive_analysis.h"
#include "playback/playback_state.h"
#include "tools/tools_state.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

namespace {

constexpr int kMaxWaveformBars = 360;
constexpr double kLowestBar = 0.08;
constexpr qint64 kFirstSelectionMs = 10000;

double barValue(double level) { return std::clamp(std::isfinite(level) ? level : 0.0, kLowestBar, 1.0); }

} // namespace

const AudioConversionFormat& editorFormatForFile(const QString& file)
{
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    // The dot counts only after the last separator: "v1.2/song" has no extension, since its dot
    // belongs to the folder. Without dot and separator both are -1, which also gives none.
    const QString extension = dot > slash ? file.mid(dot + 1).toLower() : QString();
    // Stays for extensions not matched below, such as wma and aiff, which browseAudioEditorFile
    // offers.
    QString id = QStringLiteral("mp3");
    if (extension == QLatin1String("m4a") || extension == QLatin1String("aac"))
        id = QStringLiteral("aac");
    else if (extension == QLatin1String("flac") || extension == QLatin1String("wav")
             || extension == QLatin1String("opus"))
        id = extension;
    else if (extension == QLatin1String("ogg"))
        id = QStringLiteral("vorbis");
    return audioConversionFormatFor(id);
}

QList<double> audioEditorWaveformValues(const QList<AudioReactiveFrame>& frames)
{
    const qsizetype n = frames.size();
    QList<double> values;
    // Up to 360 frames get one bar each, so short tracks are not stretched.
    if (n <= kMaxWaveformBars) {
        values.reserve(n);
        for (const AudioReactiveFrame& frame : frames)
            values.append(barValue(frame.level));
        return values;
    }
    values.reserve(kMaxWaveformBars);
    for (qsizetype j = 0; j < kMaxWaveformBars; ++j) {
        // The start rounds down and the end up, so no frame is skipped and neighbours may share
        // one. With 1000 frames, bar 0 takes frames 0 to 2 and bar 1 takes 2 to 5.
        const qsizetype from = j * n / kMaxWaveformBars;
        // ceil((j + 1) n / 360) in whole numbers.
        const qsizetype to = std::min<qsizetype>(n, ((j + 1) * n + kMaxWaveformBars - 1) / kMaxWaveformBars);
        // The maximum keeps a short peak visible that an average would flatten. A NaN level loses
        // the comparison and is passed over.
        double loudest = kLowestBar;
        for (qsizetype i = from; i < to; ++i)
            loudest = std::max(loudest, double(frames[i].level));
        values.append(barValue(loudest));
    }
    return values;
}

QString audioEditorCutLabel(const AudioCutRange& cut)
{
    // Rounds down to whole seconds and has no hours: 75900 ms gives 1:15, 3723000 ms gives 62:03.
    auto text = [](qint64 ms) {
        const qint64 seconds = std::max<qint64>(0, ms) / 1000;
        return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    };
    return text(cut.startMs) + QStringLiteral(" – ") + text(cut.endMs);
}

// One step per second: 245000 ms gives 245, 400 ms gives 1, and anything over ten minutes stays at
// 600. Clamping before the cast keeps a huge duration from overflowing the int.
int audioEditorSliderSteps(qint64 durationMs) { return int(std::clamp<qint64>(durationMs / 1000, 1, 600)); }

void ToolsState::listenToAudioEditorPlayer()
{
    MediaPlayer* player = audioEditorPlayer();
    // An existing subscription is kept, so repeated calls don't connect twice.
    if (!player || audioEditorPositionSubscription_)
        return;
    // The player is also the context object, so the connection ends with it. Positions arrive in
    // microseconds and are kept in milliseconds.
    audioEditorPositionSubscription_ =
        QObject::connect(player, &MediaPlayer::positionChanged, player, [this](qint64 positionUs) {
            // A stream value: the page follows the player's signal itself, without a rebuild.
            if (audioEditorTrack && page_.mounted())
                audioEditorPosition = positionUs / 1000;
        });
}

void ToolsState::cancelAudioEditorPositionSubscription()
{
    QObject::disconnect(audioEditorPositionSubscription_);
    // Emptied so that listenToAudioEditorPlayer can connect again.
    audioEditorPositionSubscription_ = {};
}

// Cached frames give the editor's own bars. Without them the analysis is requested and the
// playback's waveform is returned meanwhile, so the call doesn't wait.
QList<double> ToolsState::audioEditorWaveformFor(const DesktopLibraryTrack& track)
{
    PlaybackState& playback = page_.playback();
    const auto found = playback.audioReactiveCache.constFind(track.normalizedPath());
    if (found != playback.audioReactiveCache.constEnd())
        return audioEditorWaveformValues(*found);
    playback.requestAudioReactiveFrames(track);
    return playback.waveformFor(track);
}

void ToolsState::setAudioEditorSelectionStart()
{
    if (audioEditorSaving || !audioEditorTrack)
        return;
    const double p = double(std::clamp<qint64>(audioEditorPosition, 0, audioEditorDurationMs()));
    page_.setState([&] {
        // Keeps the start at least the shortest cut before the end: with the end at 5000 and the
        // cursor at 6000, the start becomes 4900 and the end stays.
        audioEditorSelection.startMs = std::min(p, audioEditorSelection.endMs - double(kShortestAudioCutMs));
    });
}

void ToolsState::setAudioEditorSelectionEnd()
{
    if (audioEditorSaving || !audioEditorTrack)
        return;
    const double p = double(std::clamp<qint64>(audioEditorPosition, 0, audioEditorDurationMs()));
    page_.setState([&] {
        // The mirror case: with the start at 5000 and the cursor at 3000, the end becomes 5100.
        audioEditorSelection.endMs = std::max(p, audioEditorSelection.startMs + double(kShortestAudioCutMs));
    });
}

// Loads the file into the player first and changes the editor's state last, in one step, so an
// open that fails or is overtaken leaves the shown track and its cuts alone.
QCoro::Task<> ToolsState::openAudioEditorFile(QString file)
{
    if (audioEditorSaving || audioEditorSaveStarting_ || file.isEmpty() || !QFileInfo(file).isFile())
        co_return;
    const QPointer<PageContext> page(&page_);
    // Each open takes a new number. An older one that comes back from a wait finds a different
    // number and stops, so the file chosen last wins.
    const quint64 generation = ++audioEditorOpenGeneration_;
    std::exception_ptr failure;
    std::optional<DesktopLibraryTrack> record;
    if (const DesktopLibraryTrack* known = page_.library().trackForNormalizedPath(normalize(file))) {
        // Copied, because the library's record may change or move during the waits below.
        record = *known;
    } else {
        try {
            auto reading = readTrackFromFile(file, QFileInfo(file).absolutePath());
            record = co_await reading;
        } catch (...) {
            // Held until the check below has run, so an overtaken open shows no message.
            failure = std::current_exception();
        }
        if (!stillShown(page) || generation != audioEditorOpenGeneration_)
            co_return;
    }
    if (failure) {
        page_.showSnackBar(QStringLiteral("Datei konnte nicht geöffnet werden: ") + describeError(failure));
        co_return;
    }
    const QPointer<MediaPlayer> player = audioEditorPlayer();
    // Asked again, since a save can have started while the tags were being read.
    if (!player || audioEditorSaving || audioEditorSaveStarting_)
        co_return;
    // Remembered before the player drops it, for the reload after a failed open.
    const std::optional<QString> previous = audioEditorTrack ? std::optional(audioEditorTrack->path()) : std::nullopt;
    auto opening = player->open(record->path());
    const MediaPlayer::OpenResult opened = co_await opening;
    if (!stillShown(page) || !player || opened.superseded() || generation != audioEditorOpenGeneration_)
        co_return;
    if (opened.failed()) {
        page_.showSnackBar(QStringLiteral("Datei konnte nicht geöffnet werden: ") + opened.error);
        // The player has dropped the previous file; it stays open in the editor, so load it again.
        if (previous) {
            auto reopening = player->open(*previous);
            co_await reopening;
        }
        co_return;
    }
    // The file's own length, measured as the save measures it: a library record can be
    // shorter or longer than the file (an old scan, an import), and the screen and the cut
    // follow the file. Without FFmpeg the player's length stands in, then the record's.
    std::optional<qint64> measured;
    if (const std::optional<QString> program = bundledFfmpegExecutable()) {
        auto measure = [path = record->path(), program] { return readAudioDurationMs(path, program); };
        measured = co_await runInPool(std::move(measure));
        if (!stillShown(page) || !player || generation != audioEditorOpenGeneration_)
            co_return;
    }
    qint64 duration = measured.value_or(0);
    // Zero or less counts as unknown at each stage; the player's microseconds are divided down to
    // milliseconds. If all three fail, the length becomes 1.
    if (duration <= 0)
        duration = player->duration() / 1000;
    if (duration <= 0)
        duration = record->durationMs().value_or(0);
    duration = std::max<qint64>(1, duration);
    const AudioConversionFormat& format = editorFormatForFile(record->path());
    // Set together, so that no rebuild shows the new track with the old cuts. The selection covers
    // the first ten seconds, or the whole track when it is shorter: 4000 ms gives 0 to 4000. The
    // quality starts at the last entry of the format's list.
    page_.setState([&] {
        audioEditorTrack = *record;
        audioEditorFileDurationMs = duration;
        audioEditorPosition = 0;
        audioEditorCuts.clear();
        audioEditorSelection = {0, double(std::min(duration, kFirstSelectionMs))};
        audioEditorFormatId = format.id;
        audioEditorQuality = format.qualities.isEmpty() ? QString() : format.qualities.last().value;
        audioEditorStatus.clear();
    });
}

QCoro::Task<> ToolsState::browseAudioEditorFile()
{
    if (audioEditorSaving)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFile(QStringLiteral("Audio"),
                               {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aiff"),
                                QStringLiteral("aif")});
    const QString chosen = co_await choosing;
    if (!stillShown(page) || chosen.isEmpty())
        co_return;
    // A save that began while the dialog was open is caught at the start of openAudioEditorFile.
    auto opening = openAudioEditorFile(chosen);
    co_await opening;
}

QCoro::Task<> ToolsState::chooseAudioEditorOutputDirectory()
{
    if (audioEditorSaving)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing =
        chooseFolder(QStringLiteral("Diesen Zielordner verwenden"), audioEditorOutputDirectory.value_or(QString()));
    const std::optional<QString> chosen = co_await choosing;
    // The saving flag is tested again because a save can start while the dialog is open. A
    // dismissed dialog or a blank path keeps the folder set before.
    if (!stillShown(page) || !chosen || chosen->trimmed().isEmpty() || audioEditorSaving)
        co_return;
    page_.setState([&] { audioEditorOutputDirectory = *chosen; });
}

} // namespace app
