/*
 * Runs either a recovery or an install and turns the result into an exit code, with all platform
 * work going through UpdaterSystem. An install run waits for the process, recovers the folder,
 * tests the package, installs, offers the restart and last arranges the updater's own replacement.
 * A recovery run shows no box and answers by its exit code alone.
 */
#include "updater/core/updater_run.h"

#include "updater/core/updater_texts.h"

#include "product_identity.h"

namespace updater {

namespace {

#ifdef _WIN32
constexpr char separator = '\\';
bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}
#else
constexpr char separator = '/';
bool isSeparator(char c)
{
    return c == '/';
}
#endif

int installAndReport(const UpdaterOptions& options, UpdaterSystem& system)
{
    const std::optional<std::uint32_t> pid = parseProcessId(options.pid);
    if (!pid)
        throw UnexpectedError("unreadable process id");
    // Comes before any change to the folder, since files of a running program may be in use.
    system.waitForProcess(*pid);

    // An install cut short is finished or undone before anything else, even when this run
    // installs nothing: the program folder holds one version again.
    const bool targetThere = system.pathKind(options.target) == PathKind::folder;
    if (targetThere)
        system.recoverInstall(options.target);
    // The package only has to exist, while the target must be a folder.
    const bool packageThere = system.pathKind(options.zip) != PathKind::missing;
    if (!packageThere || !targetThere) {
        system.showError(texts::errorCaption, texts::notFound);
        return 1;
    }

    const InstallOutcome outcome = system.install(options.zip, options.target);
    if (!outcome.installed) {
        system.showError(texts::errorCaption, std::string(texts::installFailed) + "\n" + outcome.logPath);
        return 1;
    }

    // The answer decides only about the restart; the self-replacement below follows a Yes and a No
    // alike.
    if (system.askYesNo(texts::successCaption, texts::installed))
        system.startProgram(options.app);
    scheduleSelfReplacement(system, options.target);
    return 0;
}

int recoverAndReport(const std::string& target, UpdaterSystem& system)
{
    try {
        // Each outcome returns from its case; an exception or a value outside the enum ends at
        // runFailed below.
        switch (system.recoverInstall(target)) {
        case RecoveryOutcome::nothing:
            return recoveredNothing;
        case RecoveryOutcome::finished:
            return recoveredFinished;
        case RecoveryOutcome::rolledBack:
            return recoveredRolledBack;
        case RecoveryOutcome::incomplete:
            return recoveredIncomplete;
        case RecoveryOutcome::busy:
            return recoveredBusy;
        }
    } catch (...) {
    }
    // The start that asked reports it; nobody may be there to close a box.
    return runFailed;
}

} // namespace

std::string joinPath(const std::string& folder, const std::string& name)
{
    // An empty folder gives the bare name, since a separator in front would make it a path from
    // the root. On Linux "dir" and "dir/" joined with "a" both give "dir/a".
    if (folder.empty() || isSeparator(folder.back()))
        return folder + name;
    return folder + separator + name;
}

void scheduleSelfReplacement(UpdaterSystem& system, const std::string& target)
{
    // replaceUpdater expects its caller to have seen the staged copy, so it is called only after
    // this test.
    if (system.pathKind(joinPath(target, ZORVIK_UPDATER_NEXT_FILE_NAME)) != PathKind::missing)
        system.replaceUpdater(target);
}

int runUpdater(const UpdaterOptions& options, UpdaterSystem& system)
{
    // Tested before the other options, which a recovery run neither needs nor reads.
    if (!options.recover.empty())
        return recoverAndReport(options.recover, system);
    if (options.pid.empty() || options.zip.empty() || options.target.empty() || options.app.empty()) {
        system.showError(texts::errorCaption, texts::incomplete);
        return 1;
    }
    try {
        return installAndReport(options, system);
    } catch (...) {
        // Memory exhaustion included: the box below needs little.
        try {
            // Showing the box can throw as well; the inner catch makes sure the run still returns
            // 1.
            system.showError(texts::errorCaption, texts::unexpected);
        } catch (...) {
        }
        return 1;
    }
}

} // namespace updater
