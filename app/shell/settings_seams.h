#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace app {

class SyncPageState;

// Operations the settings page runs that belong to other parts of the program. Each is a
// stand-in until its own code lands; then its body moves there and this file shrinks.

// Music folders and the scan (LibraryState).
APP_EXPORT bool libraryScanRunning(const SyncPageState& page);
APP_EXPORT void setLibraryScanRunning(SyncPageState& page, bool running);
APP_EXPORT QCoro::Task<> addMusicLibraryFolder(SyncPageState& page);
APP_EXPORT QCoro::Task<> removeMusicLibraryFolder(SyncPageState& page, QString folder);

// Dialogs of the track table, started without waiting. The library menu dialog is not built yet.
APP_EXPORT void showColumnLayoutDialog(SyncPageState& page);
APP_EXPORT void showLibraryMenuDialog(SyncPageState& page);

// The card "Dein Hörprofil". Not built yet: none.
APP_EXPORT QWidget* libraryStatisticsCard(SyncPageState& page);

// Not built yet beyond the save: the filter chain and gapless setting are not handed on.
APP_EXPORT QCoro::Task<> saveAndApplyEqualizer(SyncPageState& page);
// Not built yet.
APP_EXPORT void showEqualizerDialog(SyncPageState& page);

// Not built yet beyond the save: there is no monitoring to restart.
APP_EXPORT QCoro::Task<> saveSpeakingModeSettings(SyncPageState& page);
// Not built yet: no monitoring, so no status and silent levels.
APP_EXPORT QString speakingStatusText(const SyncPageState& page);
APP_EXPORT double speakingMicLevel(const SyncPageState& page);
APP_EXPORT double speakingExternalLevel(const SyncPageState& page);
// Not built yet: only the row's label.
APP_EXPORT QWidget* speakingLevelRow(SyncPageState& page, const QString& label, bool enabled, double level,
                                     double threshold);
// Not built yet.
APP_EXPORT void showSpeakingProcessDialog(SyncPageState& page);
APP_EXPORT void showSpeakingModeDialog(SyncPageState& page);

// The card of the running or last sync, then the log card. Not built yet: the log card alone.
APP_EXPORT QWidget* syncActivityContent(SyncPageState& page);

// The card "Sicherung & Wiederherstellung". Not built yet: none.
APP_EXPORT QWidget* backupCard(SyncPageState& page);

} // namespace app
