#pragma once

// The record room of sync: songs and playlists as the phone gets them, profile sources,
// profiles and their store, history entries, the enumerations and the paths on the phone.

#include "app_export.h"

#include "sync/records/profile_source.h"
#include "sync/records/sync_enums.h"
#include "sync/records/sync_history_entry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

class JsonWriter;

// The stored values of a device profile, in field and key order.
struct SyncProfileFields {
    QString profileId;
    QString deviceId;
    QString name;
    QString lastAddress;
    QList<ProfileSource> sources;
    bool phoneIsPlayCountMaster = false;
    qint64 parallelTransfers = 4;
    // Source id → baseline; -1 marks a song whose first PC total is still to be sent.
    QHash<QString, qint64> playCountBaselines;
    QString trustedClientId;
    // A credential: never logged or shown.
    QString trustedToken;
    AutoSyncMode autoSyncMode = AutoSyncMode::off;
    // Newest first, at most 40.
    QList<SyncHistoryEntry> syncHistory;
    qint64 minimumFreeStorageBytes = 0;
    SyncPriority syncPriority = SyncPriority::sourceOrder;
    QStringList priorityPlaylistIds;
    bool isActive = true;

    bool operator==(const SyncProfileFields&) const = default;
};

// The PC's lasting memory of one phone: its sources, transfer rules, trust and history.
// Immutable; changes go through copyWith, which never changes the device id.
class APP_EXPORT SyncProfile {
public:
    static constexpr int kMaxHistory = 40;
    static constexpr int kMinParallelTransfers = 1;
    static constexpr int kMaxParallelTransfers = 8;

    // Every field but the device id; an absent value keeps the field. Nothing is clamped.
    struct Changes {
        std::optional<QString> profileId;
        std::optional<QString> name;
        std::optional<QString> lastAddress;
        std::optional<QList<ProfileSource>> sources;
        std::optional<bool> phoneIsPlayCountMaster;
        std::optional<qint64> parallelTransfers;
        std::optional<QHash<QString, qint64>> playCountBaselines;
        std::optional<QString> trustedClientId;
        std::optional<QString> trustedToken;
        std::optional<AutoSyncMode> autoSyncMode;
        std::optional<QList<SyncHistoryEntry>> syncHistory;
        std::optional<qint64> minimumFreeStorageBytes;
        std::optional<SyncPriority> syncPriority;
        std::optional<QStringList> priorityPlaylistIds;
        std::optional<bool> isActive;
    };

    explicit SyncProfile(SyncProfileFields fields) : f_(std::move(fields)) {}

    const QString& profileId() const { return f_.profileId; }
    const QString& deviceId() const { return f_.deviceId; }
    const QString& name() const { return f_.name; }
    const QString& lastAddress() const { return f_.lastAddress; }
    const QList<ProfileSource>& sources() const { return f_.sources; }
    bool phoneIsPlayCountMaster() const { return f_.phoneIsPlayCountMaster; }
    qint64 parallelTransfers() const { return f_.parallelTransfers; }
    const QHash<QString, qint64>& playCountBaselines() const { return f_.playCountBaselines; }
    const QString& trustedClientId() const { return f_.trustedClientId; }
    const QString& trustedToken() const { return f_.trustedToken; }
    AutoSyncMode autoSyncMode() const { return f_.autoSyncMode; }
    const QList<SyncHistoryEntry>& syncHistory() const { return f_.syncHistory; }
    qint64 minimumFreeStorageBytes() const { return f_.minimumFreeStorageBytes; }
    SyncPriority syncPriority() const { return f_.syncPriority; }
    const QStringList& priorityPlaylistIds() const { return f_.priorityPlaylistIds; }
    bool isActive() const { return f_.isActive; }
    const SyncProfileFields& fields() const { return f_; }

    SyncProfile copyWith(const Changes& changes) const;

    // None for a non-object or a blank device id. A number, list or object field of
    // another JSON type throws json::JsonTypeError: the whole document is unreadable.
    static std::optional<SyncProfile> fromJson(const QJsonValue& value);
    // The profiles of a device-profile file's text as fromJson reads the elements of its
    // list (none for a text that is no list), without a tree of the baselines. None when
    // the text needs Qt's reader's verdict: damage, a field of the wrong type, a key given
    // twice.
    static std::optional<QList<SyncProfile>> listFromJsonText(QByteArrayView text);
    // Every field unchanged; the baselines sorted by source id.
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;
    // About the bytes toJson writes, rather more than less, for reserving a file's buffer once.
    qsizetype jsonSizeHint() const;

    bool operator==(const SyncProfile& other) const { return f_ == other.f_; }

private:
    SyncProfileFields f_;
};

} // namespace app
