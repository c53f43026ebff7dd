#pragma once

#include "app_export.h"

namespace app {

class LibraryState;

// Stops the library's running MediaMonkey import, as the program closes or the user cancels
// it: its wait to write the snapshot while the application-support folder's writes are held,
// its read of the database, and its tag writes before the next file. With the page gone it
// applies and writes nothing more; with the page shown it ends as cancelled: the library
// takes the values of the songs handled so far, whose files were written (none before the
// tag writes), so library and files agree.
APP_EXPORT void stopMediaMonkeyImport(LibraryState& library);

} // namespace app
