#pragma once

// The scan room of the library: the walk over the music folders, the merge into the
// library, the folders' reachability and the card "Musikquellen für die Mediathek".

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <memory>

namespace app {

class PageContext;

// The scan of the music folders and the folder list's operations that start it.
class APP_EXPORT LibraryScan {
public:
    explicit LibraryScan(PageContext& page);

    // Walks the music folders and replaces the tracks with the result; a call while a scan
    // runs returns at once. Failures are logged and shown, never passed on.
    QCoro::Task<> scanMusicLibrary();
    // The folder dialog, then append, save and scan.
    QCoro::Task<> addMusicLibraryFolder();
    // Removes the first equal entry, then scans (the scan saves).
    QCoro::Task<> removeMusicLibraryFolder(QString folder);
    // What the folder's trash icon does: asks first, naming how many tracks leave the
    // library ("Abbrechen" is the default), then removes.
    QCoro::Task<> askRemoveMusicLibraryFolder(QString folder);
    // Stops a running scan at the next file; nothing of it is applied.
    void stopMusicLibraryScan() { scanStop->store(true); }

    bool libraryScanRunning = false;
    bool saveOwed = false; // the last save of a scan or of the folder list failed
    bool mediaMonkeyImportRunning = false; // set by the MediaMonkey import
    std::shared_ptr<std::atomic<bool>> scanStop = std::make_shared<std::atomic<bool>>(false);

private:
    PageContext& page_;
};

} // namespace app
