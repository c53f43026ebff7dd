#pragma once

#include "app_export.h"

#include <QString>

#include <stdexcept>

namespace app {

// How an HTTP request failed below the level of a reply.
// tooLarge: the reply's body passed the request's bound.
enum class HttpErrorKind { socket, protocol, timeout, closed, file, tooLarge };

// A transport failure of an HTTP request, with the platform's description or ours.
class APP_EXPORT HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, const QString& message, bool refused = false);
    ~HttpError() override;
    HttpErrorKind kind() const { return kind_; }
    // A socket error in which the peer refused the connection: nobody listens there.
    bool refused() const { return refused_; }
    const QString& message() const { return message_; }

private:
    HttpErrorKind kind_;
    QString message_;
    bool refused_ = false;
};

} // namespace app
