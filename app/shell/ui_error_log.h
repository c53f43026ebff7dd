#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// ui_error.log in the application-support folder.
APP_EXPORT QString uiErrorLogPath();

// Appends "[local ISO time] message", the stack text and a blank line, in one write.
// Safe from any thread; every failure is dropped.
APP_EXPORT void writeUiErrorLog(const QString& message, const QString& stack);

// Critical and fatal messages and exceptions that escape event handlers go to the log
// as well as to the console.
APP_EXPORT void installErrorHooks();

} // namespace app
