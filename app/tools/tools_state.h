#pragma once

#include "app_export.h"

#include "shell/document/desktop_library_track.h"

#include <QList>
#include <QPointer>
#include <QProcess>
#include <QWidget>

namespace app {

class SyncPageState;

// Fields and operations of the audio tools.
class APP_EXPORT ToolsState {
public:
    explicit ToolsState(SyncPageState& page);

    // Running child processes, null while none runs; the tools set them.
    QPointer<QProcess> bpmProcess;
    QPointer<QProcess> conversionProcess;
    QPointer<QProcess> audioEditorProcess;
    bool conversionCancelRequested = false;
    bool audioEditorCancelRequested = false;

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
    QList<DesktopLibraryTrack> bpmIssueTracks;

    // Not built yet: the metadata completion and the BPM analysis.
    void startMetadataEnrichment(QList<DesktopLibraryTrack> tracks);
    void startBpmAnalysis(QList<DesktopLibraryTrack> tracks);
    void showBpmIssueTracks();

    // Not built yet: the audio editor's player does not exist yet.
    void listenToAudioEditorPlayer();
    void cancelAudioEditorPositionSubscription();

    // Page builders of the tools; not built yet.
    QWidget* toolsPage() { return nullptr; }
    QWidget* audioConverterPage() { return nullptr; }
    QWidget* audioEditorPage() { return nullptr; }

private:
    [[maybe_unused]] SyncPageState& page_;
};

// Kills a running child process; nothing happens for none or a finished one.
APP_EXPORT void killProcess(QProcess* process);

} // namespace app
