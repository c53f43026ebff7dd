#pragma once

#include "app_export.h"
#include "product_identity.h"

#include <QString>

class QCoreApplication;

namespace app {

// One place for the names the sidebar, settings, updates and backups show; the values come
// from the build's identity header, which the Windows resources read too.
inline constexpr auto kProductName = ZORVIK_PRODUCT_NAME;
inline constexpr auto kProductVersion = ZORVIK_PRODUCT_VERSION;
// Names the outer application-support folder, as the company name does on Windows.
inline constexpr auto kMakerName = ZORVIK_MAKER_NAME;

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
