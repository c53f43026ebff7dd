#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

struct sqlite3;

namespace testing_support {

// A database file shaped like MediaMonkey's: the table (Songs unless named) with an integer
// ID and the columns (MediaMonkey's unless given), each declared COLLATE IUNICODE, an index
// on SongPath in that collation, in WAL mode. Only this connection registers IUNICODE (as
// only MediaMonkey does). The connection stays open until destruction; throws on failure.
class MediaMonkeyFixture {
public:
    explicit MediaMonkeyFixture(const QString& path, const QStringList& columns = {},
                                const QString& table = QStringLiteral("Songs"));
    ~MediaMonkeyFixture();
    MediaMonkeyFixture(const MediaMonkeyFixture&) = delete;
    MediaMonkeyFixture& operator=(const MediaMonkeyFixture&) = delete;

    void exec(const QString& sql);
    // One row: column name -> value; absent columns are NULL. A QByteArray value is a BLOB,
    // an integer an INTEGER, anything else text.
    void insert(const QList<std::pair<QString, QVariant>>& values);
    // Raw bytes as a text value of SongPath (for invalid UTF-8).
    void insertRawPath(const QByteArray& path);
    // Moves every committed row from the WAL into the main file.
    void checkpoint();

private:
    QString table_;
    sqlite3* db_ = nullptr;
};

} // namespace testing_support
