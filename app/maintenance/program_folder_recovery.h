#pragma once

#include "app_export.h"

#include <QString>

#include <chrono>
#include <optional>

namespace app {

// Whether the program folder holds what an update cut short leaves (the updater's journal
// or its staging folder). Cheap: the start asks on every run.
APP_EXPORT bool programFolderNeedsRecovery(const QString& folder);

// Has the updater in the program folder finish an update whose journal says it is done, or
// undo one a kill cut short, and remove what it left. The German line saying which; empty
// when there was nothing to do or the updater is at work in the folder right now. An updater
// that is missing, fails or does not end in time is reported, and the folder left as it is.
// Blocking: call from pool jobs only.
APP_EXPORT QString recoverProgramFolder(const QString& folder);

// For tests only: the updater run when the program folder holds none, and the recovery's
// deadline in place of a minute.
APP_EXPORT void setRecoveryUpdaterOverride(const QString& program);
APP_EXPORT void setRecoveryDeadlineOverride(std::optional<std::chrono::milliseconds> deadline);

} // namespace app
