#pragma once

#include "app_export.h"

#include "library/media_monkey/media_monkey_rows.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

struct sqlite3;

namespace app {

// What one read of a crafted database may cost: the bytes of one row and of all rows kept,
// and its time; `stop` (when given) ends it early.
struct MediaMonkeyReadLimits {
    qint64 maxRowBytes = qint64(64) << 20;
    qint64 maxTotalBytes = qint64(1) << 30;
    qint64 timeLimitMs = 15 * 60 * 1000;
    const std::atomic<bool>* stop = nullptr;
};

// A MediaMonkey database opened read-only through SQLite. MediaMonkey declares its text
// columns and indexes with its own collation IUNICODE, which only MediaMonkey registers; the
// connection registers a case-insensitive fallback for it and for any other unknown name,
// so no comparison fails on a missing collation. The schema is not trusted (defensive mode).
// Use it on one thread.
class APP_EXPORT MediaMonkeyDatabase {
public:
    MediaMonkeyDatabase() = default;
    ~MediaMonkeyDatabase();
    MediaMonkeyDatabase(const MediaMonkeyDatabase&) = delete;
    MediaMonkeyDatabase& operator=(const MediaMonkeyDatabase&) = delete;

    // The error text, empty on success. Without `fallbackCollations` nothing is registered.
    QString open(const QString& path, bool fallbackCollations = true);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    struct Songs {
        MediaMonkeyRows songs; // songs with an empty path are left out
        QString error;
    };
    // The one query of the import: the columns of mediaMonkeyColumns() from Songs, which
    // must be a table of its own (a view could compute rows for ever).
    Songs readSongs();
    // The same into `rows`, telling `added` of each row kept, as it is read (may be empty).
    // The error text, empty on success; after a failure the rows hold those read before.
    QString readSongs(MediaMonkeyRows& rows, const std::function<void(const char* record)>& added,
                      const MediaMonkeyReadLimits& limits = {});

    // The first column of the first row as text; for checks of the connection.
    struct Scalar {
        QString value;
        QString error;
    };
    Scalar queryScalar(const QString& sql);

private:
    sqlite3* db_ = nullptr;
};

} // namespace app
