#pragma once

#include "app_export.h"

#include "document/desktop_library_data.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace app {

// The current library document file; empty when the application-support folder is unknown.
APP_EXPORT QString desktopLibraryFile();
// The activity-log line of a failed save of the library document.
APP_EXPORT QString librarySaveFailedText(const QString& error);
// The folder that holds the folders of older installations: the parent of the
// application-support folder. On Windows only while APPDATA is set; empty otherwise.
APP_EXPORT QString olderLibraryFoldersParent();
// The files a load considers, in order: the current file, then the documents of older
// installations inside `olderFoldersParent` (none when it is empty); equal normalised paths once.
APP_EXPORT QStringList desktopLibraryCandidates(const QString& currentFile, const QString& olderFoldersParent);

// Keeps the library document in desktop_music_library.json in the application-support
// folder, with a backup of the previous file, the temporary file of a save, and a kept
// copy of the last current file that could not be read.
//
// All file work runs in the thread pool. Saves run one at a time; their state lives in a
// queue shared with the running steps, so the store may be destroyed while a save runs:
// the queue finishes its writes and completes every waiting caller.
class APP_EXPORT DesktopLibraryStore {
public:
    struct LoadResult {
        DesktopLibraryData document;
        // A short text for the activity log; empty when all went well.
        QString problem;
        // Set when loading failed as a whole: nothing of the document may be applied.
        QString error;
        // The damaged file's copy, when no readable copy took its place: the library starts
        // empty, and the user must hear where the old one is.
        QString keptUnreadable;
        // The document was a file of no bytes (what a crash during a save can leave) and no
        // readable copy took its place: the library starts empty, and the user must hear why.
        bool emptyFileWithoutCopy = false;
    };
    struct SaveResult {
        // Empty when the document was written or the content guard kept the old file.
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    DesktopLibraryStore();
    ~DesktopLibraryStore();
    DesktopLibraryStore(const DesktopLibraryStore&) = delete;
    DesktopLibraryStore& operator=(const DesktopLibraryStore&) = delete;

    QCoro::Task<LoadResult> load();
    // With `guard` on, a document without content never replaces a file with content.
    // Off, it does when the file is the one this store last read or wrote: the caller has
    // released that content on purpose.
    QCoro::Task<SaveResult> save(DesktopLibraryData document, bool guard = true);

    // Documents written to the current file since construction, by loads and saves.
    int writeCount() const;
    // No load or save is running or waiting.
    bool idle() const;

private:
    struct Queue;
    static QCoro::Task<> runSaves(std::shared_ptr<Queue> queue);
    static void endTurn(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

} // namespace app
