/*
 * Reads the Songs rows of a MediaMonkey file through a read-only SQLite connection. open() must
 * succeed first; it sets up the connection and the fallback collations. readSongs() then checks
 * that Songs is a plain table and steps through one query, bounded in time, row size and total
 * size. A ReadWatch is shared by SQLite's progress handler and the row loop, so a cancel or a
 * timeout ends the read in either place. Errors come back as text, empty on success.
 */
#include "library/media_monkey/media_monkey_database.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <memory>

namespace app {

namespace {

// SQLite passes lengths in bytes and no terminating zero. Both sides are decoded before comparing,
// so case is also ignored beyond ASCII: "Ä" equals "ä".
int compareCaseInsensitive(void*, int leftBytes, const void* left, int rightBytes, const void* right)
{
    const QString a = QString::fromUtf8(static_cast<const char*>(left), leftBytes);
    const QString b = QString::fromUtf8(static_cast<const char*>(right), rightBytes);
    return QString::compare(a, b, Qt::CaseInsensitive);
}

void registerFallback(sqlite3* db, const char* name)
{
    sqlite3_create_collation_v2(db, name, SQLITE_UTF8, nullptr, compareCaseInsensitive, nullptr);
}

// SQLite asks for a collation it does not know; the fallback serves under that name.
void collationNeeded(void*, sqlite3* db, int, const char* name) { registerFallback(db, name); }

// Finalizes the statement on every return path, which the early returns of the readers rely on.
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

QString errorOf(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// NULL is empty; a number or a BLOB comes as SQLite's text of it.
QByteArrayView columnBytes(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length: fetching may convert the value to UTF-8, and the byte
    // count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement, column)) : QByteArrayView();
}

QString columnText(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int bytes = sqlite3_column_bytes(statement, column);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

// Why SQLite's progress handler ended the query.
struct ReadWatch {
    // Null when the caller gave no way to cancel. Atomic, so another thread may set it during the
    // read.
    const std::atomic<bool>* stop;
    QDeadlineTimer deadline;
    bool stopped = false;
    bool expired = false;
};

// A result other than 0 makes SQLite interrupt the running step. The two flags stay behind so that
// the caller can tell a cancel from a timeout.
int watchProgress(void* context)
{
    auto* watch = static_cast<ReadWatch*>(context);
    watch->stopped = watch->stop && watch->stop->load();
    watch->expired = watch->deadline.hasExpired();
    return watch->stopped || watch->expired ? 1 : 0;
}

// The Songs the query reads must be a plain table: a view, or a virtual table's module, could
// make every step arbitrarily costly. Empty when it is one or is missing (the query says so).
QString songsTableProblem(sqlite3* db)
{
    // SQLite's table names ignore ASCII case, hence NOCASE: a table named "songs" is found too.
    // The type filter leaves out an index or trigger of that name.
    static const char sql[]
        = "SELECT type, coalesce(sql, '') FROM sqlite_schema WHERE name = 'Songs' COLLATE NOCASE"
          " AND type IN ('table', 'view')";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return errorOf(db);
    const Statement statement(raw);
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE)
        return {};
    if (step != SQLITE_ROW)
        return errorOf(db);
    const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    // Runs of whitespace become one blank, so the prefix test below also matches "create   virtual
    // table".
    const QByteArray definition = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1))).simplified();
    if (type == "view")
        return QStringLiteral("Songs ist in dieser Datenbank keine Tabelle, sondern eine Ansicht.");
    if (definition.toUpper().startsWith("CREATE VIRTUAL"))
        return QStringLiteral("Songs ist in dieser Datenbank keine gewöhnliche Tabelle.");
    return {};
}

// Only whole multiples of 2^30 use the larger unit: 1 << 30 gives "1 GB", 3 << 29 gives "1536
// MiB". A remainder below one MiB is cut off.
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QString::number(bytes >> 30) + QStringLiteral(" GB");
    return QString::number(bytes >> 20) + QStringLiteral(" MiB");
}

QString rowTooBigText(qint64 maxRowBytes)
{
    return QStringLiteral("Ein Eintrag der Tabelle Songs ist größer als ") + sizeText(maxRowBytes) + QLatin1Char('.');
}

} // namespace

MediaMonkeyDatabase::~MediaMonkeyDatabase() { close(); }

void MediaMonkeyDatabase::close()
{
    if (db_)
        sqlite3_close_v2(db_);
    // Makes a second close() harmless; open() and the destructor both call it.
    db_ = nullptr;
}

QString MediaMonkeyDatabase::open(const QString& path, bool fallbackCollations)
{
    // The open below overwrites db_, so an earlier connection must be released first.
    close();
    const QByteArray name = QFile::encodeName(path);
    const int opened = sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed. The text is copied before close() frees it; without a handle the result code
        // supplies it.
        const QString error = db_ ? errorOf(db_) : QString::fromUtf8(sqlite3_errstr(opened));
        close();
        return error;
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (fallbackCollations) {
        registerFallback(db_, "IUNICODE");
        sqlite3_collation_needed(db_, nullptr, collationNeeded);
    }
    return {};
}

MediaMonkeyDatabase::Songs MediaMonkeyDatabase::readSongs()
{
    Songs result;
    // No callback, and the default limits. Rows read before a failure are dropped, so a result
    // with an error has no songs.
    result.error = readSongs(result.songs, {});
    if (!result.error.isEmpty())
        result.songs = {};
    return result;
}

QString MediaMonkeyDatabase::readSongs(MediaMonkeyRows& rows, const std::function<void(const char* record)>& added,
                                       const MediaMonkeyReadLimits& limits)
{
    if (!db_)
        return QStringLiteral("the database is not open");
    ReadWatch watch{limits.stop, QDeadlineTimer(limits.timeLimitMs)};
    // Checked every few thousand steps of SQLite's machine, also inside one long row.
    sqlite3_progress_handler(db_, 4096, watchProgress, &watch);
    // SQLite keeps a pointer to the local watch. Being declared after it, this guard is destroyed
    // first and removes the handler while the pointer is still valid.
    struct Unwatch {
        sqlite3* db;
        ~Unwatch() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } unwatch{db_};
    // No single value may grow past a row's bound, so SQLite never builds a bigger one.
    const int lengthLimit = int(std::min<qint64>(limits.maxRowBytes, 0x7FFFFFFF));
    // The call returns the old limit, which the guard puts back on every exit, so later queries on
    // this connection are not bound by this read.
    const int previousLength = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, lengthLimit);
    struct RestoreLength {
        sqlite3* db;
        int length;
        ~RestoreLength() { sqlite3_limit(db, SQLITE_LIMIT_LENGTH, length); }
    } restoreLength{db_, previousLength};
    // The flags come first because SQLite's own message for both cases would only say that it was
    // interrupted.
    const auto failure = [&]() -> QString {
        if (watch.stopped)
            return QStringLiteral("Der Import wurde abgebrochen.");
        if (watch.expired)
            return QStringLiteral("Das Lesen der Datenbank hat zu lange gedauert.");
        if (sqlite3_errcode(db_) == SQLITE_TOOBIG)
            return rowTooBigText(limits.maxRowBytes);
        return errorOf(db_);
    };
    if (QString problem = songsTableProblem(db_); !problem.isEmpty())
        return watch.stopped || watch.expired ? failure() : problem;
    const QByteArray sql = "SELECT " + mediaMonkeyColumns().join(QStringLiteral(", ")).toUtf8() + " FROM Songs";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return failure();
    const Statement statement(raw);
    // Each column by its name, looked up once.
    QHash<QString, int> byName;
    for (int i = 0; i < sqlite3_column_count(raw); ++i)
        byName.insert(QString::fromUtf8(sqlite3_column_name(raw, i)), i);
    const QStringList& names = mediaMonkeyColumns();
    int columns[kMediaMonkeyColumnCount];
    // A column not found by name gets -1 and reads as empty in each row.
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i)
        columns[i] = byName.value(names[i], -1);
    QByteArrayView values[kMediaMonkeyColumnCount];
    qint64 totalBytes = 0;
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return failure();
        // A text pointer stays valid until the next step; the row copies the bytes.
        qint64 rowBytes = 0;
        for (int i = 0; i < kMediaMonkeyColumnCount; ++i) {
            values[i] = columns[i] < 0 ? QByteArrayView() : columnBytes(raw, columns[i]);
            rowBytes += values[i].size();
        }
        // A failed conversion returns a null text, just as NULL does; only the error code tells
        // them apart.
        if (sqlite3_errcode(db_) == SQLITE_TOOBIG || sqlite3_errcode(db_) == SQLITE_NOMEM)
            return failure();
        // The length limit bounds single values, this sum the whole row: with 64 MiB allowed,
        // values of 40 and 30 MiB are refused.
        if (rowBytes > limits.maxRowBytes)
            return rowTooBigText(limits.maxRowBytes);
        if (values[0].isEmpty())
            continue; // not kept, so it costs nothing
        totalBytes += rowBytes;
        // Tested before the row is appended, so the rows kept never exceed the bound.
        if (totalBytes > limits.maxTotalBytes)
            return QStringLiteral("Die Songdaten dieser Datenbank sind größer als ") + sizeText(limits.maxTotalBytes)
                   + QLatin1Char('.');
        // The handler runs only while SQLite works; this call also covers the time spent in
        // append() and added().
        if (watchProgress(&watch) != 0)
            return failure();
        if (rows.append(values) && added)
            added(rows.record(rows.size() - 1));
    }
    return {};
}

// No row and a NULL both give an empty value without an error. The limits of readSongs() do not
// apply here.
MediaMonkeyDatabase::Scalar MediaMonkeyDatabase::queryScalar(const QString& sql)
{
    Scalar result;
    if (!db_) {
        result.error = QStringLiteral("the database is not open");
        return result;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) {
        result.error = errorOf(db_);
        return result;
    }
    const Statement statement(raw);
    const int step = sqlite3_step(raw);
    if (step == SQLITE_ROW)
        result.value = columnText(raw, 0);
    else if (step != SQLITE_DONE)
        result.error = errorOf(db_);
    return result;
}

} // namespace app
