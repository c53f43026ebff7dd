#pragma once

#include "app_export.h"

#include <QString>

class QCoreApplication;

namespace app {

// One place for the names the sidebar, settings, updates and backups show.
inline constexpr auto kProductName = "Zorvik's Music Player";
inline constexpr auto kProductVersion = "1.5.99";
// Names the outer application-support folder, as the company name does on Windows.
inline constexpr auto kMakerName = "Zorvik";

APP_EXPORT QString productName();
APP_EXPORT QString productVersion();

// Sets organisation, application name and version on the application object.
APP_EXPORT void setApplicationIdentity(QCoreApplication& application);

// The per-user folder of all our documents; empty when it cannot be determined.
APP_EXPORT QString appSupportFolder();
// Tests point the application-support folder elsewhere; an empty text removes the override.
APP_EXPORT void setAppSupportFolderOverride(const QString& folder);

// Folder of the running executable.
APP_EXPORT QString programFolder();

} // namespace app
