#pragma once

#include "app_export.h"

#include "sync/records/sync_song.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace app {

class PageContext;
class SyncState;

// What the upload workers of one run share: the songs to send, the next one to take,
// and what ended the run.
struct APP_EXPORT UploadRun {
    QUrl base;
    QString pin;
    QList<SyncSong> songs;
    qsizetype next = 0;
    int workers = 1;
    bool stopped = false;
    bool lost = false;
    // Source id -> the play-count baseline a stored song starts from: the phone begins at
    // the count the upload sent, so the next reconciliation counts exactly the plays since.
    QHash<QString, qint64> startedBaselines;
};

// The upload workers of a sync run, one song per request.
class APP_EXPORT SongUploads {
public:
    SongUploads(PageContext& page, SyncState& sync);

    QCoro::Task<> worker(std::shared_ptr<UploadRun> run);

    struct Sent {
        // False when the phone already held the song.
        bool stored = false;
        qint64 length = 0;
        // The song built anew when its file changed since the selection was loaded.
        std::optional<SyncSong> rebuilt;
    };
    // Streams the song's file to the phone; fails unless the phone stored or skipped it. A
    // file changed since the selection was loaded is sent as the song it is now.
    QCoro::Task<Sent> sendSong(QUrl base, QString pin, SyncSong song);

    // Saves the baselines of the songs the run stored (none when it stored none).
    QCoro::Task<> keepStartedBaselines(std::shared_ptr<UploadRun> run);

    // "phone" when the active profile makes the phone the play-count master, else "pc".
    QLatin1StringView masterText() const;

private:
    // The rebuilt song takes the old one's place in the selection and the needed set, so
    // the playlists and the metadata name the copy the phone now holds.
    void replaceSong(const QString& oldSourceId, const SyncSong& rebuilt);

    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
