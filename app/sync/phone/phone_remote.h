#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace app {

class PageContext;
class SyncState;

// One entry of the phone's queue as the card lists it.
struct APP_EXPORT PhoneQueueRow {
    // Among the listed (object) entries, from 0; the phone's commands count the same way.
    int index = 0;
    QString title;
    QString artist;
};

// The phone app's own player, read and controlled from the PC through the trusted profile
// the devices page manages. No PIN is ever sent; the token only goes to a peer that has
// named the profile's device id in this run of the program.
class APP_EXPORT PhoneRemote {
public:
    PhoneRemote(PageContext& page, SyncState& sync);

    // The last successful reply; never cleared.
    std::optional<QJsonObject> phoneRemoteState;
    QString phoneRemoteError;
    bool phoneRemoteLoading = false;
    // The slider's value while it is dragged.
    std::optional<double> phoneRemoteVolumeDraft;

    // Beyond this a reply fails; a player state is a few kilobytes.
    static constexpr qint64 maxReplyBytes = qint64(8) << 20;
    // However slowly the bytes drip, a request ends by then.
    std::chrono::milliseconds totalTimeout{60000};

    // The managed profile when it has an address and both trust values.
    std::optional<SyncProfile> remoteProfile() const;

    QCoro::Task<> refreshPhoneRemote();
    // `members` follow `action` in the body, in their own order.
    QCoro::Task<> sendPhoneRemoteCommand(QString action, QJsonObject members = {});

    // The volume slider: each move while dragging, then its release.
    void dragVolume(double volume);
    QCoro::Task<> finishVolumeDrag(double volume);

    // Readers of the state for the card.
    bool isPlaying() const;
    QString currentTitle() const;
    QString currentArtist() const;
    // The draft, else the reported volume, else 1, within 0..1.
    double shownVolume() const;
    qsizetype queueLength() const;
    // The first `limit` object entries of the queue.
    QList<PhoneQueueRow> listedQueue(int limit = 8) const;

private:
    // One request to the phone; throws the failure's error.
    QCoro::Task<QJsonObject> exchange(QPointer<PageContext> page, SyncProfile profile, QUrl base,
                                      QByteArray method, QString path, QByteArray body, QString refusal);
    // Asks the peer at base who it is, without credentials, and records the answer.
    QCoro::Task<> verifyPeer(QPointer<PageContext> page, QUrl base);

    PageContext& page_;
    SyncState& sync_;
};

} // namespace app
