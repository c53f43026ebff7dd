// zorviks_sync_updater on Linux: installs a downloaded update package into the program
// folder once the application has ended.
#include "updater/core/updater_options.h"
#include "updater/core/updater_run.h"
#include "updater/linux/linux_system.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Taken before Qt sees them: QApplication would eat arguments such as "-reverse".
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    updater::platform::LinuxSystem system;
    return updater::runUpdater(updater::readUpdaterOptions(arguments), system);
}
