#pragma once

#include "app_export.h"

#include <QApplication>

#include <functional>

namespace app {

// The application object the host creates. An exception that escapes an event handler
// (or a queued slot call) is reported and the program goes on: no error ends it.
class APP_EXPORT Application : public QApplication {
    Q_OBJECT
public:
    using ErrorReporter = std::function<void(const QString& message)>;

    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Where escaped exceptions go besides the console; set once by the entry.
    static void setErrorReporter(ErrorReporter reporter);
};

} // namespace app
