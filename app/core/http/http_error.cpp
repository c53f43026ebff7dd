#include "core/http/http_error.h"

namespace app {

HttpError::HttpError(HttpErrorKind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind), message_(message)
{
}

HttpError::~HttpError() = default;

} // namespace app
