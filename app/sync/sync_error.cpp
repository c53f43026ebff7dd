/*
 * Turns a caught failure into text; the pointer overload rethrows to regain the exception's type,
 * then relies on the reference overload.
 */
#include "sync/sync_error.h"

namespace app {

SyncError::SyncError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

SyncError::~SyncError() = default;

QString syncErrorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const SyncError*>(&error))
        return QStringLiteral("Exception: ") + own->message();
    return QString::fromUtf8(error.what());
}

QString syncErrorText(std::exception_ptr error)
{
    try {
        // The pointer must hold an exception, as rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return syncErrorText(e);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

} // namespace app
