#pragma once

#include "app_export.h"

#include "shell/document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class QWidget;

namespace app {

class SyncPageState;

// Page-state fields the tool and program cards of the settings page read. The tools, the
// MediaMonkey import, the update check and the shutdown countdown fill them once they
// exist; until then they keep their initial values unless a caller sets them.
struct APP_EXPORT SettingsToolFields {
    bool metadataEnrichmentRunning = false;
    bool metadataEnrichmentCancelRequested = false;
    int metadataEnrichmentTotal = 0;
    int metadataEnrichmentChecked = 0;
    int metadataEnrichmentCompleted = 0;
    QString metadataEnrichmentStatus;

    bool bpmAnalysisRunning = false;
    bool bpmAnalysisCancelRequested = false;
    int bpmAnalysisTotal = 0;
    int bpmAnalysisProcessed = 0;
    int bpmValuesSaved = 0;
    QString bpmAnalysisStatus;
    QList<DesktopLibraryTrack> bpmIssueTracks;

    bool mediaMonkeyImportRunning = false;
    int mediaMonkeyTotal = 0;
    int mediaMonkeyChecked = 0;
    int mediaMonkeyMatched = 0;
    int mediaMonkeyMp3Written = 0;
    int mediaMonkeyNotFound = 0;
    int mediaMonkeyAmbiguous = 0;
    int mediaMonkeyNonMp3Kept = 0;
    int mediaMonkeyWriteErrors = 0;
    QString mediaMonkeyStatus;

    bool checkingForUpdates = false;
    QString lastUpdateCheckAt; // ISO time, empty = never checked

    // Only in memory: off after every start.
    bool shutdownAfterSync = false;
    bool shutdownScheduled = false;
};

// The page's fields, made on first use and dropped with the page.
APP_EXPORT SettingsToolFields& settingsToolFields(SyncPageState& page);
APP_EXPORT const SettingsToolFields& settingsToolFields(const SyncPageState& page);

// Not built yet: the metadata completion and the BPM analysis.
APP_EXPORT void startMetadataEnrichment(SyncPageState& page, QList<DesktopLibraryTrack> tracks);
APP_EXPORT void startBpmAnalysis(SyncPageState& page, QList<DesktopLibraryTrack> tracks);
APP_EXPORT void showBpmIssueTracks(SyncPageState& page);

// Not built yet: the MediaMonkey import.
APP_EXPORT QCoro::Task<> importMediaMonkeyDatabase(SyncPageState& page);

// Not built yet: aborting the shutdown command.
APP_EXPORT QCoro::Task<> abortScheduledWindowsShutdown(SyncPageState& page);

// The lighting card "RGB-Musiksteuerung". Not built yet: none.
APP_EXPORT QWidget* openRgbSettingsCard(SyncPageState& page);

} // namespace app
