#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater::platform {

// The path inside the staging folder that an archive entry's name stands for ("a/b", with
// backslashes read as separators); none when the name would leave the folder: absolute,
// a drive letter, a ".." step, or nothing left.
std::optional<std::string> stagedEntryPath(std::string_view name);

// What a kill at a chosen step leaves: thrown by a test's step hook, it ends the install
// without a single clean-up step, as the end of the process would.
struct InstallKilled {};

// For tests only: called between the steps of an install with the step's name.
void setInstallStepHook(std::function<void(const std::string&)> hook);

enum class RecoveryOutcome { nothing, finished, rolledBack };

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
