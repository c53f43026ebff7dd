// zorviks_sync_updater.exe: installs a downloaded update package into the program folder
// once the application has ended. GUI subsystem, no window of its own.
#include "updater/core/updater_options.h"
#include "updater/core/updater_run.h"
#include "updater/win/text_conversion.h"
#include "updater/win/windows_system.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        // The first word is the updater's own path.
        for (int i = 1; i < count; ++i)
            arguments.push_back(updater::win::utf16ToUtf8(words[i]));
        LocalFree(words);
    }
    // ShellExecuteExW may need COM for the file's handler.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    updater::win::WindowsSystem system;
    return updater::runUpdater(updater::readUpdaterOptions(arguments), system);
}
