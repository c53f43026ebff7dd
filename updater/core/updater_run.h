#pragma once

#include "updater/core/install_journal.h"
#include "updater/core/updater_options.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace updater {

// A failure the run reports as unexpected (an existence test that failed for another reason
// than a missing path, and the like).
class UnexpectedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PathKind { missing, file, folder };

struct InstallOutcome {
    bool installed = false;
    // Where the failure's details are (or would be) written; may be empty.
    std::string logPath;
};

// What the run needs of the platform. Paths are UTF-8. A method throws UnexpectedError (or
// any other exception) for an error the run reports as unexpected.
class UpdaterSystem {
public:
    virtual ~UpdaterSystem() = default;

    // Blocks until the process has ended; returns at once when it cannot be opened.
    virtual void waitForProcess(std::uint32_t pid) = 0;
    // Links are followed. A path that does not exist, or whose name cannot exist, is
    // missing; any other failure of the test throws.
    virtual PathKind pathKind(const std::string& path) = 0;
    // Unpacks the package and copies its top-level items into the target folder.
    virtual InstallOutcome install(const std::string& package, const std::string& target) = 0;
    // Starts the program detached without arguments; a failure is ignored.
    virtual void startProgram(const std::string& program) = 0;
    // Arranges for the staged copy in the target folder to replace the updater file; the
    // caller has seen the staged copy exist. A failure is ignored.
    virtual void replaceUpdater(const std::string& target) = 0;
    // Finishes or undoes an install a kill cut short in the program folder, under its lock.
    virtual RecoveryOutcome recoverInstall(const std::string& target) = 0;
    // A message box without an owner: error icon and OK.
    virtual void showError(const std::string& caption, const std::string& text) = 0;
    // A message box without an owner: information icon, Yes and No; true on Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;
};

// The folder and a name joined with the platform's separator, unless the folder already
// ends with one.
std::string joinPath(const std::string& folder, const std::string& name);

// Tests for the staged copy of the updater in the target folder and, when it is there,
// arranges the replacement. A failing test throws as pathKind does.
void scheduleSelfReplacement(UpdaterSystem& system, const std::string& target);

// The exit codes of a recovery run, one per outcome; the program's start reads them.
inline constexpr int recoveredNothing = 0;
inline constexpr int recoveredFinished = 10;
inline constexpr int recoveredRolledBack = 11;
inline constexpr int recoveredIncomplete = 12;
inline constexpr int recoveredBusy = 13;
// An unexpected error, in either run.
inline constexpr int runFailed = 1;

// The whole run: wait for the application, test the paths, install, report, offer the
// restart, arrange the self-replacement. Returns the exit code: 0 installed, 1 otherwise.
// With the recover option only the recovery runs, without a box and without starting
// anything; the exit code says its outcome.
int runUpdater(const UpdaterOptions& options, UpdaterSystem& system);

} // namespace updater
