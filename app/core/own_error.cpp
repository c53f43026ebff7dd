#include "core/own_error.h"

namespace app {

OwnError::OwnError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

OwnError::~OwnError() = default;

QString describeError(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const OwnError*>(&error))
        return QStringLiteral("Exception: ") + own->message();
    return QString::fromUtf8(error.what());
}

QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

} // namespace app
