#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

class PageContext;
class SyncState;

// The history entry a sync run leaves in its profile, and the error texts it collects.
class APP_EXPORT SyncHistory {
public:
    static constexpr int keptEntries = 40;
    static constexpr qsizetype longestError = 240;

    SyncHistory(PageContext& page, SyncState& sync);

    // What a run's entry names that may change before the run ends: a disconnect clears the
    // active profile, and another phone's connect brings its own profile and selection.
    struct RunSubject {
        QString profileId;
        qsizetype playlists = 0;
    };
    // Puts the run's entry first in the history of the profile it ran for (the active one
    // when none is named) and saves; a profile deleted meanwhile gets none.
    QCoro::Task<> recordSyncHistory(QString result, std::optional<RunSubject> subject = std::nullopt);
    // Adds the text, white space collapsed and cut, to the run's distinct error texts.
    void addSyncHistoryError(const QString& text);
    static QString errorDetailText(const QString& text);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
