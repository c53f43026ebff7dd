#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

namespace app {

// The files of updates in the application-support folder.
class APP_EXPORT UpdateStorage {
public:
    // The file of that name directly in the application-support folder.
    static QString file(const QString& name);

    // Writes update_state.json with the time (UTC) and gives its ISO text; throws when the
    // file cannot be written, which leaves an older file whole.
    static QCoro::Task<QString> markUpdateCheck(QDateTime nowUtc);
    // The stored time of the last check; "" for a missing, unreadable or malformed file.
    static QCoro::Task<QString> lastUpdateCheck();

    // Blocking forms of the two, free of application state.
    static QString writeUpdateState(const QString& path, const QString& checkedAt);
    static QString readUpdateState(const QString& path);
};

} // namespace app
