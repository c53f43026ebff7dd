#include "host_run.h"

#include "core/application.h"
#include "shell/app_entry.h"

#ifdef Q_OS_WIN
#include "win/com_apartment.h"
#include "win/cover_thumbnail.h"
#include "win/debug_console.h"
#endif

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    host::win::attachDebugConsole();
    // Before the application object, released after it.
    const host::win::ComApartment apartment;
    // The cover thumbnails load their pictures with GDI+.
    const host::win::GdiplusSession gdiplus;
#endif
    app::Application application(argc, argv);
    return host::runHost(application, &app::start, host::kShutdownLimitMs);
}
