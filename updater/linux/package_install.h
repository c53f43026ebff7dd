#pragma once

#include "updater/core/install_journal.h"

#include <string>

namespace updater::platform {

using updater::InstallKilled;
using updater::RecoveryOutcome;
using updater::setInstallStepHook;
using updater::stagedEntryPath;

// The staging folder inside the target folder, on its file system, so that files go in
// by renames.
std::string stagingFolderFor(const std::string& target);

// Finishes an install whose journal says it is done, or puts every file an unfinished one
// touched back as it was; removes the staging folder and the updater's stray files.
RecoveryOutcome recoverInstall(const std::string& target);

// Finishes or undoes an earlier run first, unpacks the package into the staging folder and
// puts its items, the updater's own file aside, into the target folder by renames under a
// journal; then deletes the package. On a failure the old version is put back whole, what
// failed goes to the log path and the package stays. True when installed.
bool installPackage(const std::string& package, const std::string& target, const std::string& logPath);

} // namespace updater::platform
