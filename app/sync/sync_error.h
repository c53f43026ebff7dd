#pragma once

#include "app_export.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace app {

// A failure found by our own sync code (not by the platform): log lines show it as
// "Exception: " + message.
class APP_EXPORT SyncError : public std::runtime_error {
public:
    explicit SyncError(const QString& message);
    ~SyncError() override;
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The text of an error for a log line, history entry or message: our own errors as
// "Exception: " + message, the platform's (file system, JSON reader, type check, network,
// time-out) as their own description.
APP_EXPORT QString syncErrorText(std::exception_ptr error);
APP_EXPORT QString syncErrorText(const std::exception& error);

} // namespace app
