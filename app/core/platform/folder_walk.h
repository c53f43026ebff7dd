#pragma once

#include "app_export.h"

#include <QString>

#include <atomic>
#include <filesystem>

// The walk below a folder that the library scan and the sync selection share.
namespace app {

// How a walk goes. The scan takes the defaults; the sync selection lists as a file manager
// shows a folder.
struct FolderWalkOptions {
    // Within a folder, names in a file manager's order (case folded, then exact), each folder
    // listed whole first; else the system's order, each entry taken as it is listed.
    bool nameOrder = false;
    // Each entry's type from its status, so one whose status cannot be read is left out; else
    // from the listing, which needs a status only for a link.
    bool statusOfEachEntry = false;
    // A subfolder whose identity cannot be read is entered all the same; else it is left out.
    bool enterUnidentifiedFolders = false;
    // Asked before each entry: once set, the walk ends as stopped.
    const std::atomic<bool>* stop = nullptr;
};

// What a walk hands its caller.
class APP_EXPORT FolderWalkVisitor {
public:
    virtual ~FolderWalkVisitor();
    // Before a folder is listed, the root too; a text ends the walk with it as its error.
    virtual QString entering(const std::filesystem::path& folder);
    // A regular file, links followed.
    virtual void file(const QString& path) = 0;
};

struct FolderWalkEnd {
    QString error; // why a folder could not be listed, and which
    bool stopped = false;
};

// Walks below the folder depth first. Links are followed and each real folder is entered
// once (known by its identity: device and inode, or volume and file index), so a folder
// reached twice, a link loop too, is walked once; the root is always entered. The first
// error ends the walk. Blocking and free of application state.
APP_EXPORT FolderWalkEnd walkFolder(const std::filesystem::path& root, const FolderWalkOptions& options,
                                    FolderWalkVisitor& visitor);

// A path std::filesystem gives, decoded as Qt decodes file names.
APP_EXPORT QString fromFileSystemPath(const std::filesystem::path& path);

} // namespace app
