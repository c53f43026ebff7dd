#pragma once

#include "app_export.h"

#include "core/ffmpeg_process.h"
#include "document/desktop_library_track.h"
#include "tools/audio_conversion_format.h"
#include "tools/bpm_detector.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class SyncPageState;

// Fields and operations of the audio tools.
class APP_EXPORT ToolsState {
public:
    explicit ToolsState(SyncPageState& page);

    // Running child processes, null while none runs; the tools set them.
    QPointer<FfmpegProcess> bpmProcess;
    QPointer<FfmpegProcess> conversionProcess;
    QPointer<FfmpegProcess> audioEditorProcess;
    bool conversionCancelRequested = false;
    bool audioEditorCancelRequested = false;

    // The audio converter; none of it is saved.
    QStringList converterFiles; // in the order added
    bool conversionRunning = false;
    QString conversionFormat = QStringLiteral("mp3");
    QString conversionQuality = QStringLiteral("256");
    QString conversionSampleRate = QStringLiteral("source"); // or the rate in Hz
    QString conversionChannels = QStringLiteral("source");   // or "2", "1"
    std::optional<QString> conversionOutputDirectory;         // none: each source's folder
    int conversionTotal = 0;
    int conversionProcessed = 0;
    int conversionDone = 0;
    int conversionErrors = 0;
    QString conversionCurrentFile;
    QStringList conversionProblems; // one line per skipped or failed file of the last batch

    // The row of conversionFormat.
    const AudioConversionFormat& audioConversionFormat() const;
    // Switches the format in a state change, keeping the quality where the format lists it.
    void setAudioConversionFormat(const QString& id);
    // One job's FFmpeg arguments with the current quality, rate and channels.
    QStringList audioConversionArguments(const QString& source, const QString& output,
                                         const AudioConversionFormat& format) const;
    // Asks whether the sources stay or are replaced: true replace, false copy, none cancelled.
    QCoro::Task<std::optional<bool>> askAudioConversionHandling(int fileCount);
    // One batch over converterFiles, after the question.
    QCoro::Task<> startAudioConversion();
    // Takes the converted files of library tracks into the library, with the old records'
    // metadata, play count and rating; then refreshes and saves once.
    QCoro::Task<> applyAudioConversionLibraryResults(QList<AudioConversionResult> results);

    // The metadata completion's run, as its settings card shows it.
    bool metadataEnrichmentRunning = false;
    bool metadataEnrichmentCancelRequested = false;
    int metadataEnrichmentTotal = 0;
    int metadataEnrichmentChecked = 0;
    int metadataEnrichmentCompleted = 0;
    QString metadataEnrichmentStatus;

    // The BPM analysis's run; the issue tracks are the uncertain results of the last one.
    bool bpmAnalysisRunning = false;
    bool bpmAnalysisCancelRequested = false;
    int bpmAnalysisTotal = 0;
    int bpmAnalysisProcessed = 0;
    int bpmValuesSaved = 0;
    QString bpmAnalysisStatus;
    QStringList bpmIssueTracks; // artist + " – " + title

    // The metadata completion over the tracks, after a question: only missing fields are
    // filled, MP3 tags rewritten, the library updated once at the end.
    QCoro::Task<> startMetadataEnrichment(QList<DesktopLibraryTrack> tracks);
    // How the lookups wait out MusicBrainz's spacing; empty: a timer. Tests record it.
    std::function<QCoro::Task<>(qint64 milliseconds)> metadataLookupWait;
    // Puts the filled fields (by normalised path) onto the library's current records and the
    // selected track, each only where that field is still missing.
    void applyMetadataChanges(const QHash<QString, DesktopLibraryTrack::Changes>& filled);

    // The BPM analysis over those of the tracks that lack a tempo, after a question.
    QCoro::Task<> startBpmAnalysis(QList<DesktopLibraryTrack> tracks);
    // The list of tracks without a result in the last run.
    QCoro::Task<> showBpmIssueTracks();
    // Decodes the track's first two minutes and detects its tempo; the limit is measured on
    // the page state's clock.
    struct BpmDecode {
        std::optional<BpmDetection> detection;
        std::optional<QString> error; // the decode failed
    };
    QCoro::Task<BpmDecode> detectBpm(DesktopLibraryTrack track, QString program, int timeLimitMs = 180000);

    // Not built yet: the audio editor's player does not exist yet.
    void listenToAudioEditorPlayer();
    void cancelAudioEditorPositionSubscription();

    // Page builders of the tools; not built yet.
    QWidget* toolsPage() { return nullptr; }
    QWidget* audioConverterPage() { return nullptr; }
    QWidget* audioEditorPage() { return nullptr; }

    // Puts the tempos (by normalised path) onto the library's current records and the
    // selected track; paths no longer in the library are left out.
    void applyBpmValues(const QHash<QString, double>& values);

private:
    QCoro::Task<> runAudioConversion(QStringList batch, AudioConversionFormat format, bool replace, QString program);
    // One job of the batch; none when it was skipped, failed or stopped.
    QCoro::Task<std::optional<AudioConversionResult>> convertOneFile(QString file, AudioConversionFormat format,
                                                                     bool replace, QString program);
    QCoro::Task<> runMetadataEnrichment(QList<DesktopLibraryTrack> tracks);
    QCoro::Task<> runBpmAnalysis(QList<DesktopLibraryTrack> tracks, QList<qsizetype> candidates, QString program);

    SyncPageState& page_;
};

// The decoder program of the BPM analysis, as the FFmpeg locator finds it; none when missing.
APP_EXPORT std::optional<QString> bpmDecoderExecutable();
// Where the tracks whose bpm is absent or not above 0 are in the list, in order; indexes, so
// a large library is not copied.
APP_EXPORT QList<qsizetype> bpmCandidates(const QList<DesktopLibraryTrack>& tracks);

// Kills a running child process; nothing happens for none or a finished one.
APP_EXPORT void killProcess(FfmpegProcess* process);

} // namespace app
