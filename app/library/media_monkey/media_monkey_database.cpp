#include "library/media_monkey/media_monkey_database.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <memory>

namespace app {

namespace {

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

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

QString errorOf(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// NULL is empty; a number or a BLOB comes as SQLite's text of it.
QByteArrayView columnBytes(sqlite3_stmt* statement, int column)
{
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

} // namespace

MediaMonkeyDatabase::~MediaMonkeyDatabase() { close(); }

void MediaMonkeyDatabase::close()
{
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

QString MediaMonkeyDatabase::open(const QString& path, bool fallbackCollations)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    const int opened = sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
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
    result.error = readSongs(result.songs, {});
    if (!result.error.isEmpty())
        result.songs = {};
    return result;
}

QString MediaMonkeyDatabase::readSongs(MediaMonkeyRows& rows, const std::function<void(const char* record)>& added)
{
    if (!db_)
        return QStringLiteral("the database is not open");
    const QByteArray sql = "SELECT " + mediaMonkeyColumns().join(QStringLiteral(", ")).toUtf8() + " FROM Songs";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return errorOf(db_);
    const Statement statement(raw);
    // Each column by its name, looked up once.
    QHash<QString, int> byName;
    for (int i = 0; i < sqlite3_column_count(raw); ++i)
        byName.insert(QString::fromUtf8(sqlite3_column_name(raw, i)), i);
    const QStringList& names = mediaMonkeyColumns();
    int columns[kMediaMonkeyColumnCount];
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i)
        columns[i] = byName.value(names[i], -1);
    QByteArrayView values[kMediaMonkeyColumnCount];
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return errorOf(db_);
        // A text pointer stays valid until the next step; the row copies the bytes.
        for (int i = 0; i < kMediaMonkeyColumnCount; ++i)
            values[i] = columns[i] < 0 ? QByteArrayView() : columnBytes(raw, columns[i]);
        if (rows.append(values) && added)
            added(rows.record(rows.size() - 1));
    }
    return {};
}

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
