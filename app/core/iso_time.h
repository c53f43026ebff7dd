#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

namespace app {

// The instant of an ISO-8601 time in milliseconds since 1970, exactly as
// json::parseIsoDateTime reads it; none when that gives no time. The form the program
// writes ("2024-03-07T12:34:56.789Z") is read directly, many times faster than
// QDateTime's parser, which reads every other form.
APP_EXPORT std::optional<qint64> isoTimeMs(const QString& text);

// The UTC time as "2024-03-07T12:34:56.789Z", the same text QDateTime gives for
// "yyyy-MM-dd'T'HH:mm:ss.zzz'Z'" in UTC, without its calendar machinery. Years outside
// 1 … 9999 go through QDateTime.
APP_EXPORT QString isoTimeText(qint64 msSinceEpoch);

} // namespace app
