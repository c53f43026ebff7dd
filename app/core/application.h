#pragma once

#include "app_export.h"

#include <QApplication>

namespace app {

// The application object the host creates; exceptions in event handlers are caught here later.
class APP_EXPORT Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
};

} // namespace app
