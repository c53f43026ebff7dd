#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace app {

// Shows the file in the system's file manager, with the file selected where the file
// manager can do that, else its folder; completes when the request has been handled.
// Failures are ignored: there is nothing the caller could do about them.
APP_EXPORT QCoro::Task<> showInFileManager(QString path);

// The native argument text of explorer.exe that selects the file: /select,"<path>", with
// the path in the platform's separators.
APP_EXPORT QString explorerSelectArgument(const QString& path);

// Tests take the request instead of a file manager; an empty function restores it.
using FileManagerAnswer = std::function<void(const QString& path)>;
APP_EXPORT void setFileManagerAnswer(FileManagerAnswer answer);

} // namespace app
