#pragma once

#include "updater/core/updater_run.h"

namespace updater::win {

// The run's system on Windows: process, file, shell and message-box calls.
class WindowsSystem : public UpdaterSystem {
public:
    void waitForProcess(std::uint32_t pid) override;
    PathKind pathKind(const std::string& path) override;
    InstallOutcome install(const std::string& package, const std::string& target) override;
    void startProgram(const std::string& program) override;
    void replaceUpdater(const std::string& target) override;
    RecoveryOutcome recoverInstall(const std::string& target) override;
    void showError(const std::string& caption, const std::string& text) override;
    bool askYesNo(const std::string& caption, const std::string& text) override;
};

// Starts a hidden cmd.exe from the system folder, in the target folder, that waits about
// two seconds and then moves the staged copy over the updater file. The names are relative
// and the command line fixed: cmd expands "%NAME%" even inside quotes, so no path of the
// user's goes into it. False when it did not start.
bool startSelfReplacement(const std::wstring& target);

} // namespace updater::win
