#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace app {

class PageContext;
class SyncState;

// The steps of a sync run after the uploads that send what the phone already holds.
class APP_EXPORT SyncSteps {
public:
    static constexpr qint64 maxCoverBytes = 12582912;

    static constexpr qsizetype metadataBatchSize = 50;

    SyncSteps(PageContext& page, SyncState& sync);

    // The current metadata and PC play counts of the songs the phone already holds.
    QCoro::Task<> sendExistingTrackMetadata(QUrl base, QString pin);

    // The playlists of the selection, resolved against the songs on the phone or sent now.
    QCoro::Task<> sendPlaylists(QUrl base, QString pin);
    // The local cover images, one request each.
    QCoro::Task<> sendCovers(QUrl base, QString pin);

private:
    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
