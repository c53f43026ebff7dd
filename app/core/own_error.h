#pragma once

#include "app_export.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace app {

// A failure found by our own code, not by the platform: log lines, history entries and
// messages show it as "Exception: " + message.
class APP_EXPORT OwnError : public std::runtime_error {
public:
    explicit OwnError(const QString& message);
    ~OwnError() override;
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The text of an error after a fixed text and ": ": our own errors as "Exception: " +
// message, the platform's (file system, JSON reader, type check, network, time-out) as their
// own description.
APP_EXPORT QString describeError(const std::exception& error);
APP_EXPORT QString describeError(std::exception_ptr error);

// The error's message alone, where a text shows it without the "Exception: " that
// describeError puts before our own (a reply to the phone, a tool's error line, the log of a
// start-up step): our own errors' message, the platform's description.
APP_EXPORT QString errorMessage(const std::exception& error);
APP_EXPORT QString errorMessage(std::exception_ptr error);

} // namespace app
