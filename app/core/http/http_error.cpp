/*
 * Builds the exception that keeps one message both as what() text and as QString.
 */
#include "core/http/http_error.h"

namespace app {

HttpError::HttpError(HttpErrorKind kind, const QString& message, bool refused)
    : std::runtime_error(message.toStdString()), kind_(kind), message_(message), refused_(refused)
{
}

HttpError::~HttpError() = default;

} // namespace app
