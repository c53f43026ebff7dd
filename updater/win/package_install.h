#pragma once

#include "updater/core/updater_run.h"

#include <string>

namespace updater::win {

// Finishes an install whose journal says it is done, or puts every file an unfinished one
// touched back as it was, under the folder's lock; removes what the updater left.
RecoveryOutcome recoverInstall(const std::string& target);

// Finishes or undoes an earlier run first, unpacks the package with the PowerShell script
// into the staging folder inside the target folder and puts its items, the updater's own
// file aside, into the target folder by renames under a journal; then deletes the package.
// On a failure the old version is put back whole, what failed goes to the log and the
// package stays.
InstallOutcome installPackage(const std::string& package, const std::string& target);

} // namespace updater::win
