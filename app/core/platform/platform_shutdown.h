#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace app {

// Shuts the computer down at once: Windows' shutdown command, elsewhere systemd-logind's
// PowerOff. Completes with the error text, empty once the shutdown was accepted.
APP_EXPORT QCoro::Task<QString> startSystemShutdown();

// Cancels a shutdown that was started or scheduled; whether there was one is not asked.
// Completes with the error text when the cancel could not be sent, empty otherwise.
APP_EXPORT QCoro::Task<QString> abortSystemShutdown();

// Tests only: the shutdown program (Windows) and the D-Bus address of the bus that holds
// logind (elsewhere); empty restores the system's.
APP_EXPORT void setShutdownProgramOverride(const QString& program);
APP_EXPORT void setShutdownBusAddressOverride(const QString& address);

} // namespace app
