/*
 * Formats update times for display and converts to local time only after a successful parse, so
 * bad input never reaches the formatting.
 */
#include "maintenance/update_date.h"

#include "core/json/json_read.h"

namespace app {

QString formatUpdateDate(const QString& iso)
{
    const std::optional<QDateTime> parsed = json::parseIsoDateTime(iso);
    if (!parsed)
        return QStringLiteral("unbekannt");
    return parsed->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace app
