#pragma once

#include "app_export.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace app {

// What a kill at a chosen step leaves: thrown by a test's step hook, it ends the restore
// without a single clean-up step, as the end of the process would.
class APP_EXPORT RestoreInterrupted : public std::runtime_error {
public:
    RestoreInterrupted() : std::runtime_error("restore interrupted") {}
};

// A restore puts the backup's data in place of the application-support folder all at once:
// staged in a sibling folder (same file system), then swapped in by renames. A marker beside
// the folder records the attempt, so that the next start finishes or undoes a swap a kill cut
// short before anything reads the data.
class APP_EXPORT RestoreSwap {
public:
    // A folder that is a link stands for the link's target: the swap happens there.
    explicit RestoreSwap(QString folder);

    const QString& folder() const { return folder_; }
    QString staged() const { return folder_ + QStringLiteral(".restore-new"); }
    QString old() const { return folder_ + QStringLiteral(".restore-old"); }
    QString marker() const { return folder_ + QStringLiteral(".restore-marker.json"); }

    // Records the attempt (the snapshot it will make, which goes again when the attempt
    // fails before the swap) and makes a fresh staging folder. Throws OwnError.
    void begin(const QString& snapshot);
    // Puts the staged data in place; `updates` and `backups` move along. A failure puts the
    // old data back and throws OwnError; the marker then goes.
    void swap();
    // Undoes an attempt that has not swapped: the staging folder and the snapshot go.
    void abandon();

    // At start: finishes or undoes an attempt a marker shows; the German line saying which,
    // empty when there was none. A folder found in the data folder's place while its data
    // lay aside is moved aside under a name that says so (named in the line), never deleted;
    // when neither way can be gone, both versions and the marker stay for the next start.
    // Leftovers of an attempt without a marker are removed.
    static QString recover(const QString& folder);

    // For tests only: called between the steps with the step's name; a throw there ends the
    // restore as a failure would, RestoreInterrupted as a kill would.
    static void setStepHook(std::function<void(const QString&)> hook);
    static void step(const QString& name);

private:
    void writeMarker(const QString& phase);
    // The idempotent steps of the swap, as the live swap and the recovery run them.
    void moveKeptFolders();
    void finishForward();
    // False when the old data could not be put back; then nothing was deleted.
    bool rollBack(bool swapping);
    QString foundName() const;
    void moveFoundAside();

    // Refuses, before anything changes, a link that leads nowhere or to no folder.
    void checkFolder() const;

    QString link_; // the folder as the program names it
    QString folder_; // where its data is
    QString snapshot_;
    QString found_; // where a folder found in the data folder's place went
};

} // namespace app
