#pragma once

#include "app_export.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace app {

class PageContext;

// Which music folders answer. The checks run on the pool, since a share that is gone can
// block the lookup for seconds; a changed answer refreshes the page.
class APP_EXPORT MusicFolderReachability : public QObject {
    Q_OBJECT
public:
    // A new check starts at the first checkIfDue() this long after the last check, on the
    // page state's monotonic clock.
    static constexpr int kRecheckMs = 2000;

    explicit MusicFolderReachability(PageContext& page, QObject* parent = nullptr);

    // Checks every music folder that is not being checked already.
    void check();
    void checkIfDue();
    // Last known answer; reachable until a check answered.
    bool reachable(const QString& folder) const { return reachable_.value(folder, true); }

private:
    PageContext& page_;
    QHash<QString, bool> reachable_;
    QSet<QString> checking_;
    std::optional<qint64> lastCheckMs_;
};

} // namespace app
