#include "core/application.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

} // namespace app
