#pragma once

#include "app_export.h"

namespace app {

// Loads Qt's own "qtbase" catalogue (standard dialogs, context menus of text fields) into
// the application once, for the system's locale when it is a German one, else for German,
// so Qt's texts match the program's. Looked for in "translations" beside the program (a
// deployed Windows build), then in the Qt installation. False when no folder holds it:
// Qt's texts then stay English.
APP_EXPORT bool installQtTranslations();

} // namespace app
