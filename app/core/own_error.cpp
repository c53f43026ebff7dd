/*
 * Turns a caught exception, or one held in an exception_ptr, into display text. The exception_ptr
 * overloads share textOf, which rethrows the error to regain its type and passes it to the
 * matching reference overload.
 */
#include "core/own_error.h"

namespace app {

namespace {

using Describe = QString (*)(const std::exception&);

QString textOf(std::exception_ptr error, Describe describe)
{
    try {
        // Needs a non-null pointer, since rethrow_exception has no defined result without an
        // exception.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

} // namespace

OwnError::OwnError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

OwnError::~OwnError() = default;

QString describeError(const std::exception& error)
{
    // The cast finds OwnError behind the base reference, classes derived from it included.
    if (const auto* own = dynamic_cast<const OwnError*>(&error))
        return QStringLiteral("Exception: ") + own->message();
    return QString::fromUtf8(error.what());
}

QString describeError(std::exception_ptr error) { return textOf(error, describeError); }

QString errorMessage(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const OwnError*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

QString errorMessage(std::exception_ptr error) { return textOf(error, errorMessage); }

} // namespace app
