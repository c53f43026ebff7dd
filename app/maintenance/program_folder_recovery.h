#pragma once

#include "app_export.h"

#include <QString>

namespace app {

// At start, before anything of the program folder is used: finishes an update whose journal
// says it is done, or undoes one a kill cut short, with the updater's own code, and removes
// what the updater left. The German line saying which; empty when there was nothing to do
// or the updater is at work in the folder right now.
APP_EXPORT QString recoverProgramFolder(const QString& folder);

} // namespace app
