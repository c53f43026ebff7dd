#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

// The SHA-256 of a downloaded update package, in process: the system's hash provider on
// Windows, Qt's elsewhere; no child program whose printed output must be read back.
namespace app {

// The file's SHA-256 in lower-case hexadecimal; none when the file cannot be read.
// Blocking: run it in the pool.
APP_EXPORT std::optional<QString> fileSha256(const QString& path);

#ifdef Q_OS_WIN
// A program of the Windows system folder (GetSystemDirectoryW), never one found on the
// search path, which holds the program folder and the current folder.
APP_EXPORT QString systemProgramPath(const QString& relativePath);
#endif

} // namespace app
