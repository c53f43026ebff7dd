#pragma once

#include "app_export.h"

#include <QString>
#include <QStringList>

#include <functional>

// What happens to an original a tool replaces, shared by the converter and the cutter. The
// original goes only once its new file is complete (and, under another name, once the
// library knows the new file), and it goes to the desktop's trash where there is one.
namespace app {

// Moves the file to the desktop's trash; deletes it where there is none. Empty on success
// (also for a file that is gone already), else the reason.
APP_EXPORT QString disposeOfOriginal(const QString& path);

// Puts the complete new file in place of the original of the same name; the original goes
// as disposeOfOriginal says. Empty on success, else the reason; on a failure the new file
// keeps its own name.
APP_EXPORT QString putOverOriginal(const QString& newFile, const QString& original);

// For tests only: disposeOfOriginal asks the hook first; a text it gives is the failure, an
// empty one lets the disposal go on.
APP_EXPORT void setOriginalDisposalHook(std::function<QString(const QString& path)> hook);

// Whether the folder is one of the music folders or lies inside one.
APP_EXPORT bool insideMusicFolders(const QString& folder, const QStringList& musicFolders);

} // namespace app
