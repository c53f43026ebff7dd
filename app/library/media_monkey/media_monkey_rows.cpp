/*
 * Packs rows into large blocks of raw memory and decodes columns from there on request. A record
 * holds each column's length as a varint, in column order, and after the last length the trimmed
 * UTF-8 bytes back to back, without terminators. append writes this layout and valueOf and
 * columnsOf read it, so the three must change together. Blocks are added but not moved or resized,
 * which keeps record pointers and TextShare's keys valid as long as the block lives.
 */
#include "library/media_monkey/media_monkey_rows.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace app {

namespace {

// Rows go into blocks of this size; a larger row (long lyrics) gets a block of its own.
constexpr qsizetype kBlockBytes = qsizetype(1) << 21;
// Less than 512 KiB is given up when a row does not fit in the rest of the shared block, since a
// larger row never asks for space there.
constexpr qsizetype kOwnBlockAbove = kBlockBytes / 4;
// Distinct texts remembered per column; a column of mostly unique texts stops growing there.
constexpr qsizetype kSharedValuesPerColumn = 20000;

// The white space QChar::isSpace finds below 128.
bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes of a multi-byte UTF-8 character are 0x80 or above, so trimming byte by byte cannot cut
// one. The result views the caller's bytes.
QByteArrayView trimmedAscii(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isAsciiSpace(static_cast<unsigned char>(bytes[begin])))
        ++begin;
    while (end > begin && isAsciiSpace(static_cast<unsigned char>(bytes[end - 1])))
        --end;
    return bytes.sliced(begin, end - begin);
}

// The bytes have no ASCII white space at their ends; other white space is trimmed here.
QString decoded(const char* bytes, qsizetype size)
{
    if (size == 0)
        return {};
    return QString::fromUtf8(bytes, size).trimmed();
}

// A byte carries seven bits, so a length up to 127 takes one and 300 takes two. append reserves
// space by this count, so it has to agree with writeVarint.
int varintBytes(quint64 value)
{
    int bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

// Low seven bits first, the high bit marking that more follow: 300 becomes 0xAC 0x02.
char* writeVarint(char* out, quint64 value)
{
    while (value >= 0x80) {
        *out++ = char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

// Reads 0xAC 0x02 back as 44 + (2 << 7) = 300. No end is passed, so `in` must stand at a length
// that writeVarint wrote.
const char* readVarint(const char* in, quint64& value)
{
    value = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*in++);
        value |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80)
            return in;
        shift += 7;
    }
}

} // namespace

void MediaMonkeyRows::FreeBlock::operator()(char* block) const { std::free(block); }

MediaMonkeyRows::~MediaMonkeyRows() = default;

char* MediaMonkeyRows::allocate(qsizetype bytes)
{
    const bool own = bytes > kOwnBlockAbove;
    if (!own && end_ - cursor_ >= bytes) {
        char* at = cursor_;
        cursor_ += bytes;
        return at;
    }
    const qsizetype size = own ? bytes : kBlockBytes;
    char* block = static_cast<char*>(std::malloc(std::size_t(size)));
    if (!block)
        throw std::bad_alloc();
    prefaultPages(block, std::size_t(size));
    blocks_.emplace_back(block);
    // cursor_ and end_ stay as they are, so later rows go on filling the shared block.
    if (own)
        return block;
    cursor_ = block + bytes;
    end_ = block + size;
    return block;
}

// The first pass trims and adds up the exact size, the later ones write. The path is tested in
// between, so a refused row takes no block space.
bool MediaMonkeyRows::append(const QByteArrayView* columns)
{
    QByteArrayView trimmed[kMediaMonkeyColumnCount];
    qsizetype total = 0;
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i) {
        trimmed[i] = trimmedAscii(columns[i]);
        total += varintBytes(quint64(trimmed[i].size())) + trimmed[i].size();
    }
    const QByteArrayView path = trimmed[0];
    if (path.isEmpty())
        return false;
    // White space beyond ASCII is only found once decoded.
    if ((static_cast<unsigned char>(path.front()) >= 0x80 || static_cast<unsigned char>(path.back()) >= 0x80)
        && decoded(path.data(), path.size()).isEmpty())
        return false;

    char* record = allocate(total);
    char* out = record;
    for (const QByteArrayView& value : trimmed)
        out = writeVarint(out, quint64(value.size()));
    for (const QByteArrayView& value : trimmed) {
        // An empty column may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (!value.isEmpty())
            std::memcpy(out, value.data(), std::size_t(value.size()));
        out += value.size();
    }
    rows_.append(record);
    return true;
}

// All lengths are read, even those after `column`, because the text bytes start behind the last
// one. With 10, 5 and 7 as the first lengths, column 2 starts 15 bytes into the text.
QString MediaMonkeyRows::valueOf(const char* record, int column)
{
    const char* in = record;
    qsizetype before = 0;
    qsizetype size = 0;
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i) {
        quint64 length = 0;
        in = readVarint(in, length);
        if (i < column)
            before += qsizetype(length);
        else if (i == column)
            size = qsizetype(length);
    }
    return decoded(in + before, size);
}

QString MediaMonkeyRows::value(qsizetype row, int column) const { return valueOf(record(row), column); }

MediaMonkeySong MediaMonkeyRows::song(qsizetype row) const
{
    Column at[kMediaMonkeyColumnCount];
    columnsOf(record(row), at);
    QString values[kMediaMonkeyColumnCount];
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i)
        values[i] = decoded(at[i].bytes, at[i].size);
    return MediaMonkeySong::fromColumns(values);
}

QString MediaMonkeyRows::statusText(qsizetype row) const
{
    QString title = value(row, 1);
    if (!title.isEmpty())
        return title;
    MediaMonkeySong song;
    song.path = value(row, 0);
    return song.fileName();
}

// The keys are views into the records, so the rows must outlive the share. Once a column has
// 20,000 entries, a new text is made each time it comes up, while the remembered ones are still
// found.
template<typename Make>
QString MediaMonkeyRows::TextShare::shared(int column, QByteArrayView bytes, Make make)
{
    if (bytes.isEmpty())
        return {};
    QHash<QByteArrayView, QString>& seen = seen_[column];
    if (const auto found = seen.constFind(bytes); found != seen.constEnd())
        return *found;
    QString text = make(bytes);
    if (seen.size() < kSharedValuesPerColumn)
        seen.insert(bytes, text);
    return text;
}

// Reads the lengths once for all columns, where repeated valueOf calls would walk them each time.
// `out` needs room for kMediaMonkeyColumnCount entries.
void MediaMonkeyRows::columnsOf(const char* record, Column* out)
{
    const char* in = record;
    qsizetype sizes[kMediaMonkeyColumnCount];
    for (qsizetype& size : sizes) {
        quint64 length = 0;
        in = readVarint(in, length);
        size = qsizetype(length);
    }
    for (int i = 0; i < kMediaMonkeyColumnCount; ++i) {
        out[i] = {in, sizes[i]};
        in += sizes[i];
    }
}

// Fills the fields mergeMediaMonkeySong reads. The path and the remaining tag texts stay empty, so
// id3TextValues on this song gives at most the author and the publisher.
MediaMonkeySong MediaMonkeyRows::libraryValuesOf(const char* record, TextShare& share)
{
    Column at[kMediaMonkeyColumnCount];
    columnsOf(record, at);
    const auto text = [&](int column) { return decoded(at[column].bytes, at[column].size); };
    const auto decode = [](QByteArrayView bytes) { return decoded(bytes.data(), bytes.size()); };
    const auto shared = [&](int column) {
        return share.shared(column, QByteArrayView(at[column].bytes, at[column].size), decode);
    };
    // The positions of mediaMonkeyColumns().
    MediaMonkeySong song;
    song.title = text(1);
    song.artist = shared(2);
    song.album = shared(3);
    song.genre = shared(5);
    song.year = share.shared(6, QByteArrayView(at[6].bytes, at[6].size),
                             [&](QByteArrayView bytes) { return yearValue(decode(bytes)); });
    song.bpm = mediaMonkeyBpm(text(9));
    song.rating = mediaMonkeyInteger(text(10));
    song.playCount = mediaMonkeyInteger(text(11));
    song.author = shared(12);
    song.publisher = shared(14);
    return song;
}

} // namespace app
