#pragma once

#include "app_export.h"

#include <QString>

#include <system_error>

class QFileDevice;

// Why a file step failed, in German: the system's own texts are English in most setups (and
// in a C locale always), and Qt keeps the reason of a failed file step only as that text.
namespace app {

// The text for a system error number (errno).
APP_EXPORT QString fileErrorText(int errorNumber);
// The text for an error of std::filesystem (or of any category that maps onto errno).
APP_EXPORT QString fileErrorText(const std::error_code& error);
// The text for the last failed step of a Qt file.
APP_EXPORT QString fileErrorText(const QFileDevice& file);

} // namespace app
