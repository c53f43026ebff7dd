#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>

namespace app {

// The load failed on the file's content (JSON or a field's type). The file was copied to
// device_profiles.json.unreadable when `keptCopy`, so a later save cannot lose it.
class APP_EXPORT UnreadableProfilesError : public std::runtime_error {
public:
    UnreadableProfilesError(const QString& message, bool keptCopy);
    ~UnreadableProfilesError() override;
    bool keptCopy() const { return keptCopy_; }

private:
    bool keptCopy_;
};

// Reads and writes every device profile as one JSON array in device_profiles.json in the
// application-support folder. Trust tokens are written in their protected form only; where
// their key was kept is remembered in device_profiles.json.keyplace beside it.
//
// File, JSON and sealing work run in the thread pool. Saves run one at a time in call
// order, each writing the list it was given; their order lives in a queue shared with the
// running steps, so the store may go away while one runs.
class APP_EXPORT SyncProfileStore {
public:
    static constexpr auto kFileName = "device_profiles.json";

    SyncProfileStore();
    ~SyncProfileStore();
    SyncProfileStore(const SyncProfileStore&) = delete;
    SyncProfileStore& operator=(const SyncProfileStore&) = delete;

    // The file: the application-support folder and device_profiles.json; empty when the
    // folder is unknown.
    static QString file();

    // The profiles in file order; empty for a missing file or a document that is no list.
    // Throws the reader's error (UnreadableProfilesError for bad content).
    QCoro::Task<QList<SyncProfile>> load();
    // Writes the whole list through a temporary file and a rename; the old file stays
    // whole when anything fails. Throws the system's error, or SyncError when the key of
    // the trust tokens cannot be read.
    QCoro::Task<> save(QList<SyncProfile> profiles);
    // Completes once every save started so far has ended.
    QCoro::Task<> waitForSaves();
    bool idle() const;
    // Why the last load read sealed tokens as none (a key out of reach or unreadable), once;
    // empty otherwise.
    QString takeKeyNotice();
    // Why the last load could not open this profile's stored trust (the key's keyring is
    // locked, say); empty when it could or there was none.
    QString trustOutOfReach(const QString& profileId) const;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

} // namespace app
