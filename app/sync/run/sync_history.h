#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace app {

class PageContext;
class SyncState;

// The history entry a sync run leaves in its profile, and the error texts it collects.
class APP_EXPORT SyncHistory {
public:
    static constexpr int keptEntries = 40;
    static constexpr qsizetype longestError = 240;

    SyncHistory(PageContext& page, SyncState& sync);

    // Puts the run's entry first in the active profile's history and saves.
    QCoro::Task<> recordSyncHistory(QString result);
    // Adds the text, white space collapsed and cut, to the run's distinct error texts.
    void addSyncHistoryError(const QString& text);
    static QString errorDetailText(const QString& text);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
