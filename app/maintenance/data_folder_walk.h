#pragma once

#include "app_export.h"

#include <QList>
#include <QString>

#include <functional>

namespace app {

// One file below the application-support folder.
struct DataFile {
    QString path;     // absolute
    QString relative; // "/" between folders
};

// Every regular file below the root, at any depth, without following links, leaving out the
// top-level folders `updates` and `backups`. A folder that cannot be listed throws OwnError
// naming it: a backup or snapshot without its files would be taken for a whole one, and a
// restore would then delete them. Blocking.
APP_EXPORT QList<DataFile> listDataFiles(const QString& root);

// Why the folder cannot be listed; empty when it can.
APP_EXPORT QString folderListingFailure(const QString& folder);
// For tests only: decides for every folder listed whether it can be read (an empty text:
// yes), since a test running as root reads every folder. None restores the system's answer.
APP_EXPORT void setFolderListingProbeOverride(std::function<QString(const QString&)> probe);

} // namespace app
