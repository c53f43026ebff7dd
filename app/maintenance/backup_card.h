#pragma once

#include "app_export.h"

#include "maintenance/backup_info.h"
#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The card "Sicherung & Wiederherstellung": the last backup, saving and restoring.
APP_EXPORT QWidget* backupSettingsCard(PageContext& page, SettingsRefreshers& refreshers);

// "Letztes Backup: <date> · <n> Dateien", a line break and the archive's path.
APP_EXPORT QString lastBackupText(const BackupInfo& info);

} // namespace app
