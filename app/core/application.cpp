/*
 * Wraps Qt's event delivery in a catch-all, so an exception thrown by a handler becomes a console
 * warning and, when one is set, a call to the reporter. Errors that escape before a reporter is
 * set reach the console only.
 */
#include "core/application.h"

#include "core/own_error.h"

#include <exception>

namespace app {

namespace {
Application::ErrorReporter& reporter()
{
    static Application::ErrorReporter instance;
    return instance;
}

void report(const QString& message)
{
    qWarning("%s", qUtf8Printable(message));
    if (reporter())
        reporter()(message);
}
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(QStringLiteral("Unbehandelter Fehler: ") + errorMessage(e));
    } catch (...) {
        report(QStringLiteral("Unbehandelter Fehler unbekannter Art"));
    }
    // False tells Qt the event was not handled.
    return false;
}

void Application::setErrorReporter(ErrorReporter errorReporter) { reporter() = std::move(errorReporter); }

} // namespace app

#include "moc_application.cpp"
