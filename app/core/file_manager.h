#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace app {

// Shows the file in the system's file manager, with the file selected where the file
// manager can do that, else its folder; completes when the request has been handled.
// Completes with the German reason when no file manager took it, empty otherwise.
APP_EXPORT QCoro::Task<QString> showInFileManager(QString path);

// The native argument text of explorer.exe that selects the file: /select,"<path>", with
// the path in the platform's separators.
APP_EXPORT QString explorerSelectArgument(const QString& path);

// Tests take the request instead of a file manager and give the reason of a failure (empty
// for success); an empty function restores it.
using FileManagerAnswer = std::function<QString(const QString& path)>;
APP_EXPORT void setFileManagerAnswer(FileManagerAnswer answer);

} // namespace app
