#pragma once

// The run room of sync: the run and its steps, uploads, storage rules, play-count
// reconciliation, changes from the phone, clean-up, automatic sync, shutdown after a sync, history.

#include "app_export.h"

#include "sync/records/sync_playlist.h"
#include "sync/records/sync_profile.h"
#include "sync/run/song_uploads.h"
#include "sync/run/sync_history.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace app {

class PageContext;
class SyncState;

// One sync run to the phone: the prepared session, the uploads, the steps after them,
// the closing request and the history entry.
class APP_EXPORT SyncRun {
public:
    static constexpr int maxWorkers = 8;

    SyncRun(PageContext& page, SyncState& sync);

    // The prepare request's body, built once into one buffer reserved from the size hint,
    // so 50,000 songs are one allocation; blocking, for the pool.
    static QByteArray prepareBody(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists);
    static qsizetype prepareBodySizeHint(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists,
                                         const SyncSongIndex& index);

    // The failure's text when the phone was asked and the prepare failed; empty when it
    // succeeded, was not sent or was broken off by the user.
    QCoro::Task<QString> prepareSession();
    QCoro::Task<> startSync();
    // With `within`, on a client of its own ended by that limit.
    QCoro::Task<> finishSession(QUrl base, QString pin, std::optional<std::chrono::milliseconds> within = std::nullopt);
    void requestStopSync();
    double syncProgress() const;
    QString syncTimeEstimate() const;
    QCoro::Task<> setParallelTransfers(SyncProfile profile, int count);

    // From a run's start until its history entry is written; a disconnect clears
    // syncRunning earlier.
    bool runAlive() const { return alive_; }

    SongUploads uploads;

private:
    std::pair<qint64, qint64> progressCounts() const;
    // The fields a run starts with; inside a state change.
    void beginRunState(const QDateTime& startedAt);
    void showStopped();
    // A start the user stopped before its uploads: its end and its history entry.
    QCoro::Task<> endStoppedStart(QDateTime begun, SyncHistory::RunSubject subject);
    // A start whose prepare failed: nothing was sent; its end and a failed history entry.
    QCoro::Task<> endFailedStart(QDateTime begun, SyncHistory::RunSubject subject, QString failure);
    // The closing request's limit after a stop; none otherwise.
    std::optional<std::chrono::milliseconds> closingLimit() const;

    PageContext& page_;
    SyncState& sync_;
    bool alive_ = false;
};

} // namespace app
