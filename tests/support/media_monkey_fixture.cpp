/*
 * Builds an SQLite database for tests and fills it row by row. The constructor opens the file,
 * registers the collations, switches to WAL and creates the table and its index; rows can then be
 * inserted, with SQLite errors thrown as runtime_error. New rows may sit in the WAL file until a
 * checkpoint, so a test that looks at the main file alone needs to call that first.
 */
#include "support/media_monkey_fixture.h"

#include "library/media_monkey/media_monkey_song.h"

#include <QFile>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace testing_support {

namespace {
// MediaMonkey's own collation, as only MediaMonkey (and this fixture) registers it.
int iunicode(void*, int leftBytes, const void* left, int rightBytes, const void* right)
{
    return QString::compare(QString::fromUtf8(static_cast<const char*>(left), leftBytes),
                            QString::fromUtf8(static_cast<const char*>(right), rightBytes), Qt::CaseInsensitive);
}
} // namespace

MediaMonkeyFixture::MediaMonkeyFixture(const QString& path, const QStringList& columns, const QString& table)
    : table_(table)
{
    if (sqlite3_open(QFile::encodeName(path).constData(), &db_) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and the destructor does not run
        // for an object whose constructor throws, so it is closed here.
        sqlite3_close(db_);
        throw std::runtime_error("open failed");
    }
    // The collation must exist before the index below is created, or SQLite refuses the statement.
    sqlite3_create_collation(db_, "IUNICODE", SQLITE_UTF8, nullptr, iunicode);
    // The same comparison under a second name lets a test declare a column or an index with a
    // collation other than IUNICODE.
    sqlite3_create_collation(db_, "OTHERNAME", SQLITE_UTF8, nullptr, iunicode);
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    const QStringList names = columns.isEmpty() ? app::mediaMonkeyColumns() : columns;
    QStringList declared{QStringLiteral("ID INTEGER PRIMARY KEY")};
    for (const QString& column : names)
        declared << column + QStringLiteral(" TEXT COLLATE IUNICODE");
    exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, declared.join(QStringLiteral(", "))));
    // A test may leave SongPath out of its columns, and an index on a missing column would fail.
    if (names.contains(QStringLiteral("SongPath")))
        exec(QStringLiteral("CREATE INDEX idx_path ON %1 (SongPath COLLATE IUNICODE)").arg(table));
}

MediaMonkeyFixture::~MediaMonkeyFixture() { sqlite3_close(db_); }

void MediaMonkeyFixture::exec(const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied because SQLite's own buffer has to be freed before the throw.
        const std::string message = error ? error : "exec failed";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

void MediaMonkeyFixture::insert(const QList<std::pair<QString, QVariant>>& values)
{
    QStringList names;
    QStringList marks;
    for (const auto& value : values) {
        names << value.first;
        marks << QStringLiteral("?");
    }
    // Names go into the SQL as they are, since only values can be bound. Two values named SongPath
    // and Rating give "INSERT INTO Songs (SongPath, Rating) VALUES (?, ?)". An empty list is not
    // valid SQL and throws.
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table_, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))
                               .toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i].second;
        // The types are checked before null. A double reaches the last branch and is bound as
        // text.
        if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone at the end of this
            // block. Parameters count from 1, hence i + 1.
            sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
            sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        } else if (value.isNull()) {
            sqlite3_bind_null(statement, i + 1);
        } else {
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
    }
    // The result is kept so that the statement is finalized on failure too.
    const int step = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db_));
}

void MediaMonkeyFixture::insertRawPath(const QByteArray& path)
{
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (SongPath) VALUES (?)").arg(table_).toUtf8();
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    // The bytes skip QString, which would replace invalid UTF-8 before it reached the table.
    sqlite3_bind_text(statement, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db_));
}

void MediaMonkeyFixture::checkpoint() { exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); }

} // namespace testing_support
