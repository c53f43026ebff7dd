#pragma once

#include "updater/core/updater_run.h"

namespace updater::platform {

// The run's system on Linux. The message boxes are Qt Widgets, made on first use, so that
// the wait and the install need no display.
class LinuxSystem : public UpdaterSystem {
public:
    void waitForProcess(std::uint32_t pid) override;
    PathKind pathKind(const std::string& path) override;
    // Stages inside the program folder; the log path names this run, by process id and the
    // milliseconds since boot.
    InstallOutcome install(const std::string& package, const std::string& target) override;
    void startProgram(const std::string& program) override;
    // Renames the staged copy over the updater file at once: the running updater keeps its
    // inode.
    void replaceUpdater(const std::string& target) override;
    RecoveryOutcome recoverInstall(const std::string& target) override;
    void showError(const std::string& caption, const std::string& text) override;
    bool askYesNo(const std::string& caption, const std::string& text) override;
};

} // namespace updater::platform
