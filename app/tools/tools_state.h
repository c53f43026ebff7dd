#pragma once

#include "app_export.h"

#include "core/ffmpeg_process.h"
#include "document/desktop_library_track.h"
#include "playback/engine/media_player.h"
#include "tools/bpm/bpm_detector.h"
#include "tools/converter/audio_conversion_format.h"
#include "tools/editor/audio_cut.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class PageContext;

// Fields and operations of the audio tools.
class APP_EXPORT ToolsState {
public:
    explicit ToolsState(PageContext& page);
    ~ToolsState();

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
    QString conversionSummary;      // the last batch's result line, which the card keeps

    // The row of conversionFormat.
    const AudioConversionFormat& audioConversionFormat() const;
    // Switches the format in a state change, keeping the quality where the format lists it.
    void setAudioConversionFormat(const QString& id);
    // One job's FFmpeg arguments with the current quality, rate and channels.
    QStringList audioConversionArguments(const QString& source, const QString& output,
                                         const AudioConversionFormat& format) const;
    // Asks whether the sources stay or are replaced: true replace, false copy, none cancelled.
    // The cutter asks it for its one file with its own text: a cut is no conversion.
    enum class ReplaceQuestion { conversion, cut };
    QCoro::Task<std::optional<bool>> askAudioConversionHandling(int fileCount,
                                                                ReplaceQuestion kind = ReplaceQuestion::conversion);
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

    // The audio editor; none of it is saved.
    std::optional<DesktopLibraryTrack> audioEditorTrack;
    qint64 audioEditorFileDurationMs = 0; // the open file's measured length; 0 unknown
    AudioSelectionRange audioEditorSelection;
    QList<AudioCutRange> audioEditorCuts;              // sorted, never overlapping or touching
    std::optional<QString> audioEditorOutputDirectory; // none: the source's folder
    QString audioEditorFormatId = QStringLiteral("mp3");
    QString audioEditorQuality = QStringLiteral("320");
    double audioEditorFadeSeconds = 0.0;
    bool audioEditorNormalizeLoudness = false;
    bool audioEditorSaving = false;
    QString audioEditorStatus;

    // The editor's preview player; null once disposed.
    MediaPlayer* audioEditorPlayer() const { return audioEditorPlayer_.get(); }
    // Part of the page state's disposal: the engine shuts down in the pool.
    QCoro::Task<> disposeAudioEditorPlayer();
    // The open track's duration, else the preview player's; at least 1.
    qint64 audioEditorDurationMs() const;
    const AudioConversionFormat& audioEditorFormat() const;
    // Turns the selection into a cut, in a state change; a selection under 100 ms adds nothing.
    void addAudioEditorCut();
    QList<AudioCutRange> audioEditorKeepRanges() const;
    QString audioEditorFilter(const QList<AudioCutRange>& pieces) const;
    // The save's names in the output folder (or the source's), looked up in the pool.
    QCoro::Task<AudioConversionDestination> audioEditorDestination(QString source, QString extension, bool replace);
    QCoro::Task<QString> audioEditorCopyDestination(QString source, QString extension);
    // Writes the open track without its cuts as a new file, after the copy-or-replace question.
    QCoro::Task<> saveAudioEdit();
    // Stops a running save; it removes its partial output.
    void cancelAudioEdit();

    // The editor screen's position stream: stores audioEditorPosition while a file is open.
    void listenToAudioEditorPlayer();
    void cancelAudioEditorPositionSubscription();
    qint64 audioEditorPosition = 0; // milliseconds, the preview player's last report

    // Opening a file: nothing while saving or for a missing file; a failure keeps the open one.
    QCoro::Task<> openAudioEditorFile(QString file);
    QCoro::Task<> browseAudioEditorFile();
    QCoro::Task<> pickAudioEditorLibraryTrack();
    QCoro::Task<> chooseAudioEditorOutputDirectory();
    // Move one end of the selection to the cursor, keeping at least kShortestAudioCutMs.
    void setAudioEditorSelectionStart();
    void setAudioEditorSelectionEnd();
    // The bar values: the finished analysis, else the playback waveform while one is started.
    QList<double> audioEditorWaveformFor(const DesktopLibraryTrack& track);

    // The converter's screen: the ways to fill the list and to choose the folder.
    // Adds the files that are not blank, exist and are not queued yet, in one state change.
    QCoro::Task<> addConverterFiles(QStringList files);
    QCoro::Task<> browseConverterFiles();
    QCoro::Task<> chooseAudioConversionOutputDirectory();
    QCoro::Task<> pickConverterLibraryTracks();
    void removeConverterFile(int index);
    void clearConverterFiles();
    // Asks the batch to stop after the current file and abandons that file.
    void stopAudioConversion();
    QCoro::Task<> showConversionProblems();

    // At start: removes the unfinished outputs that a killed run left, and says how many.
    QCoro::Task<> removeStaleToolOutputs();
    // At start, once the library is loaded and before its scan: a replace that a close or a
    // kill cut short between its new file and its original is finished from the list.
    QCoro::Task<> finishUnfinishedHandOvers();

    // Page builders of the tools.
    QWidget* toolsPage();
    QWidget* audioConverterPage();
    QWidget* audioEditorPage();

    // Puts the tempos (by normalised path) onto the library's current records and the
    // selected track; paths no longer in the library are left out.
    void applyBpmValues(const QHash<QString, double>& values);

private:
    QCoro::Task<> runAudioConversion(QStringList batch, AudioConversionFormat format, bool replace, QString program);
    // One job of the batch; none when it was skipped, failed or stopped.
    QCoro::Task<std::optional<AudioConversionResult>> convertOneFile(QString file, AudioConversionFormat format,
                                                                     bool replace, QString program);
    // How the library took one converted file in: its source was no library track, its
    // new file could not be read, or its record is in and the document saved (or not).
    struct ConvertedFileTakeIn {
        enum class Kind { NotInLibrary, Unread, Taken } kind = Kind::NotInLibrary;
        QString saveError; // the store's error text when Taken; empty: saved
    };
    // The library update, with the own playlists and sync sources of replaced files; the
    // outcome describes the last result (a run takes its files in one at a time).
    QCoro::Task<ConvertedFileTakeIn> applyConvertedFiles(QList<AudioConversionResult> results);
    QCoro::Task<ConvertedFileTakeIn> takeConvertedFile(AudioConversionResult result);
    // A replaced original under another name goes once the library has taken in and saved its
    // new file; the text of what was kept instead, empty when nothing is to be said.
    QCoro::Task<QString> settleReplacedOriginal(AudioConversionResult result, ConvertedFileTakeIn taken);
    // Lists (running) or unlists the unfinished output of one FFmpeg run.
    QCoro::Task<> noteToolOutput(QString unfinished, bool running);
    // When the output folder lies outside every music folder: says that the new files leave
    // the library at the next scan and offers to add the folder. False: the run is cancelled.
    QCoro::Task<bool> confirmOutputFolder(std::optional<QString> folder);
    QCoro::Task<> runMetadataEnrichment(QList<DesktopLibraryTrack> tracks);
    QCoro::Task<> runBpmAnalysis(QList<DesktopLibraryTrack> tracks, QList<qsizetype> candidates, QString program);
    struct AudioEditOutcome {
        std::optional<QString> file; // the saved file under its final name
        QString error;               // empty: stopped
    };
    QCoro::Task<AudioEditOutcome> runAudioEdit(QString source, QString program, QStringList arguments,
                                               AudioConversionDestination destination, bool replace);

    PageContext& page_;
    std::unique_ptr<MediaPlayer> audioEditorPlayer_;
    // A save between its first check and audioEditorSaving (the question, the checks before FFmpeg).
    bool audioEditorSaveStarting_ = false;
    QMetaObject::Connection audioEditorPositionSubscription_;
    quint64 audioEditorOpenGeneration_ = 0;
};

// The decoder program of the BPM analysis, as the FFmpeg locator finds it; none when missing.
APP_EXPORT std::optional<QString> bpmDecoderExecutable();
// Where the tracks whose bpm is absent or not above 0 are in the list, in order; indexes, so
// a large library is not copied.
APP_EXPORT QList<qsizetype> bpmCandidates(const QList<DesktopLibraryTrack>& tracks);

// The editor's export format for a file, by its extension (mp3 for unknown ones).
APP_EXPORT const AudioConversionFormat& editorFormatForFile(const QString& file);
struct AudioReactiveFrame;
// At most 360 bars from the analysis levels, each the loudest of its frames, within 0.08..1.
APP_EXPORT QList<double> audioEditorWaveformValues(const QList<AudioReactiveFrame>& frames);
// A cut as "m:ss – m:ss", seconds cut off.
APP_EXPORT QString audioEditorCutLabel(const AudioCutRange& cut);
// The range slider's steps: the duration in whole seconds within 1..600.
APP_EXPORT int audioEditorSliderSteps(qint64 durationMs);

// Kills a running child process; nothing happens for none or a finished one.
APP_EXPORT void killProcess(FfmpegProcess* process);

} // namespace app
