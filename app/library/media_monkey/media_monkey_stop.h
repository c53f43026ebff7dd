#pragma once

#include "app_export.h"

namespace app {

class LibraryState;

// Stops the library's running MediaMonkey import as the program closes: its read of the
// database, and its wait to write the snapshot while the application-support folder's writes
// are held. The import then applies and writes nothing more.
APP_EXPORT void stopMediaMonkeyImport(LibraryState& library);

} // namespace app
