#pragma once

#include "app_export.h"

#include "library/media_monkey/media_monkey_song.h"
#include "library/prefaulted_array.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace app {

// The rows of the import's query, kept as the bytes SQLite gives (UTF-8) and decoded when a
// value is needed: 100,000 songs of 27 texts each would otherwise be millions of small
// strings in fresh memory, while the matching needs only the path and most rows never need
// more. Rows with an empty path are not kept.
class APP_EXPORT MediaMonkeyRows {
public:
    MediaMonkeyRows() = default;
    MediaMonkeyRows(MediaMonkeyRows&&) noexcept = default;
    MediaMonkeyRows& operator=(MediaMonkeyRows&&) noexcept = default;
    MediaMonkeyRows(const MediaMonkeyRows&) = delete;
    MediaMonkeyRows& operator=(const MediaMonkeyRows&) = delete;
    ~MediaMonkeyRows();

    // One row: the bytes of the columns of mediaMonkeyColumns(), in that order (empty for
    // NULL). False when its path is empty, and then the row is not kept.
    bool append(const QByteArrayView* columns);

    qsizetype size() const { return rows_.size(); }
    bool isEmpty() const { return rows_.isEmpty(); }

    // A column's value as mediaMonkeyValue gives it (decoded, trimmed).
    QString value(qsizetype row, int column) const;
    MediaMonkeySong song(qsizetype row) const;
    MediaMonkeySong operator[](qsizetype row) const { return song(row); }
    // The progress line's text: the title, else the file name.
    QString statusText(qsizetype row) const;

    // Equal values of one column share one string across the rows of one MediaMonkeyRows,
    // decoded once; it lives no longer than they do.
    class TextShare {
    public:
        // The column's value made by `make` from the bytes, or the one made before for them.
        template<typename Make>
        QString shared(int column, QByteArrayView bytes, Make make);

    private:
        QHash<QByteArrayView, QString> seen_[kMediaMonkeyColumnCount];
    };
    // The song with only what reaches the library filled in (see mergeMediaMonkeySong).
    MediaMonkeySong libraryValues(qsizetype row, TextShare& share) const { return libraryValuesOf(record(row), share); }

    // A row's record, which stays in place while the rows live; what a MediaMonkeyRowStream
    // hands over. Read through the functions below.
    const char* record(qsizetype row) const { return rows_[row]; }
    static QString valueOf(const char* record, int column);
    static MediaMonkeySong libraryValuesOf(const char* record, TextShare& share);

private:
    struct Column {
        const char* bytes;
        qsizetype size;
    };
    static void columnsOf(const char* record, Column* out);
    char* allocate(qsizetype bytes);

    struct FreeBlock {
        void operator()(char* block) const;
    };
    std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    PrefaultedArray<const char*> rows_; // each row's record in a block
};

} // namespace app
