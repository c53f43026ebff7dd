#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An install into the program folder by renames under a journal, and its recovery: plain
// C++ on a small interface of file operations that each platform gives. The updater installs
// with it; its next run, or its recovery run at the program's start, finishes or undoes what
// a kill cut short.
namespace updater {

// What failed, for the log (German).
class InstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a kill at a chosen step leaves: thrown by a test's step hook, it ends the install
// without a single clean-up step, as the end of the process would.
struct InstallKilled {};

// For tests only: called between the steps of an install with the step's name.
void setInstallStepHook(std::function<void(const std::string&)> hook);
void installStep(const std::string& name);
// For tests only: keepCopy acts as on a file system without hard links.
void setHardLinksRefused(bool refused);
bool hardLinksRefused();

// The path inside the staging folder that an archive entry's name stands for ("a/b", with
// backslashes read as separators); none when the name would leave the folder: absolute,
// a drive letter, a ".." step, or nothing left.
std::optional<std::string> stagedEntryPath(std::string_view name);

// The updater's own names in the program folder.
inline constexpr const char* journalName = ".zorviks_update_journal";
inline constexpr const char* stagingName = ".zorviks_update_staging";
inline constexpr const char* oldSuffix = ".zorviks_old";

// One line of the journal: a folder made, a file added, or a file replaced (its old copy
// beside it under the old suffix until the install is done). A replaced name holds a whole
// file at every moment: the old copy is made beside it first, then the new file is renamed
// over it.
struct JournalEntry {
    enum class Kind { folder, added, replaced };
    Kind kind;
    std::string relative;
    bool operator==(const JournalEntry&) const = default;
};

// The program folder as an install changes it. Names are relative to the folder, with "/"
// between their steps; each platform maps them onto its own paths. A failing change throws
// InstallFailure with the German reason.
class InstallFolder {
public:
    virtual ~InstallFolder() = default;

    // Held while an install or a recovery changes the folder, so that the program's start
    // never undoes an install the updater is still making; released by the end of the process
    // too. False when another process holds it or it cannot be taken.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;

    // Whether anything is there under the name (a link is not followed).
    virtual bool exists(const std::string& name) = 0;
    // Renames, replacing a file under the new name in one step.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    // Gives the file a second name: a hard link, else a whole copy flushed to the disk that
    // appears under that name by a rename, so the name never holds part of a file. What was
    // under that name before goes.
    virtual void keepCopy(const std::string& name, const std::string& copy) = 0;
    virtual void removeFile(const std::string& name) = 0;
    // Only an empty folder goes.
    virtual void removeEmptyFolder(const std::string& name) = 0;
    // The folder and everything below it; what cannot go stays.
    virtual void removeTree(const std::string& name) = 0;
    virtual void makeFolder(const std::string& name) = 0;
    // The file's bytes, none when it cannot be read.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Written whole and flushed to the disk beside, then renamed over the name: a reader finds
    // the old content or the new.
    virtual void writeDurably(const std::string& name, const std::string& bytes) = 0;
    // The names directly in the program folder.
    virtual std::vector<std::string> topLevelNames() = 0;
};

// The program folder on this system (the folder's path in UTF-8).
std::unique_ptr<InstallFolder> openInstallFolder(const std::string& target);

// Takes the folder's lock and lets it go again at the end of the scope.
class InstallLock {
public:
    explicit InstallLock(InstallFolder& folder) : folder_(folder), held_(folder.tryLock()) {}
    ~InstallLock()
    {
        if (held_)
            folder_.unlock();
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    bool held() const { return held_; }

private:
    InstallFolder& folder_;
    bool held_;
};

std::string journalText(const std::string& phase, const std::vector<JournalEntry>& entries);
// Only names of ours below the folder: lines of a damaged journal that point elsewhere are
// dropped. False without a phase line.
bool parseJournal(const std::string& text, std::string& phase, std::vector<JournalEntry>& entries);

enum class RecoveryOutcome {
    nothing,
    finished,
    rolledBack,
    // An unfinished install could not be undone whole (a file in use): the journal stays, so
    // that the next start tries again.
    incomplete,
    // Another process changes the folder right now.
    busy,
};

// Finishes an install whose journal says it is done, or puts every file an unfinished one
// touched back as it was; removes the staging folder and the updater's stray files. The
// caller holds the lock.
RecoveryOutcome recoverLocked(InstallFolder& folder);
// The same under the folder's lock; busy when another process holds it.
RecoveryOutcome recoverInstall(InstallFolder& folder);

// Puts the planned names from the staging folder into the program folder by renames under
// the journal; prepare is called for each file before it moves in. Every refusal must come
// before: a failure here is undone by recoverLocked. The caller holds the lock.
void installJournalled(InstallFolder& folder, const std::vector<JournalEntry>& plan,
                       const std::function<void(const JournalEntry&)>& prepare = {});

} // namespace updater
