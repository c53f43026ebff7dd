/*
 * Packs tracks into one growing byte array and finds them again through a hash table of offsets.
 * insert writes a record as two bytes of member bits, the source id, the numbers present and the
 * texts present; unpack reads them back in that order, so a change to one needs the same change in
 * the other. A lookup encodes the asked id like a stored one and compares bytes. The take
 * functions move a cursor forward without looking for an end: they rely on starting at an offset
 * from the table.
 */
#include "sync/phone/phone_library.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace app {

namespace {

using Scratch = QVarLengthArray<char, 512>;

// Which members a record holds, one bit each, in the order they follow the source id.
enum : quint16 {
    // Bits 0 to 4 match the places in the numbers arrays of insert and unpack, which test 1 << i;
    // reordering one side alone would swap members.
    kPlayCount = 1 << 0,
    kExternalPlayCount = 1 << 1,
    kBpm = 1 << 2,
    kRating = 1 << 3,
    kPhoneBpm = 1 << 4,
    // A bit position, not a mask like its neighbours: text i sits at bit 5 + i, so year (i = 6)
    // takes bit 11 and bit 12 is the next one free.
    kFirstText = 5, // title, artist, album, genre, composer, publisher, year
    kBpmAsGiven = 1 << 12, // the tempo is the phone's own: stored once
};

constexpr int kTexts = 7;

// Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02.
void putLength(Scratch& out, quint32 length)
{
    while (length >= 0x80) {
        out.append(char(0x80 | (length & 0x7F)));
        length >>= 7;
    }
    out.append(char(length));
}

quint32 takeLength(const char*& at)
{
    quint32 length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*at++);
        length |= quint32(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return length;
    }
}

// A whole number from 0 below 2^28 (counts, stars, most tempos) in one to four bytes, any
// other as its eight bytes behind a marker byte: a record stays below its reply's text.
void putNumber(Scratch& out, double number)
{
    constexpr double kSmall = double(1 << 28);
    // The range tests come first because casting a NaN or an out-of-range double to quint32 is
    // undefined. The shift keeps bit 0 clear as the tag: 120 is stored as 240, bytes 0xF0 0x01.
    // Negative zero takes the long form, or it would come back as plain zero.
    if (number >= 0 && number < kSmall && number == double(quint32(number)) && !std::signbit(number)) {
        putLength(out, quint32(number) << 1);
        return;
    }
    out.append(char(1));
    char bytes[sizeof(double)];
    std::memcpy(bytes, &number, sizeof bytes);
    out.append(bytes, sizeof bytes);
}

// Bit 0 of the tag tells the two forms apart. The eight bytes are copied out because they can
// start at an address not aligned for a double.
double takeNumber(const char*& at)
{
    const quint32 tagged = takeLength(at);
    if (!(tagged & 1))
        return double(tagged >> 1);
    double number = 0;
    std::memcpy(&number, at, sizeof number);
    at += sizeof number;
    return number;
}

// UTF-8 that also spells a lone surrogate (three bytes, as its code unit), so a text comes
// back exactly as the reply's escapes made it.
void putText(Scratch& out, QStringView text)
{
    Scratch bytes;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            bytes.append(char(u));
        } else if (u < 0x800) {
            bytes.append(char(0xC0 | (u >> 6)));
            bytes.append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // The inner ++i takes the low half along. A high surrogate without a low one behind it
            // goes to the three-byte branch: U+D800 gives ED A0 80.
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            bytes.append(char(0xF0 | (c >> 18)));
            bytes.append(char(0x80 | ((c >> 12) & 0x3F)));
            bytes.append(char(0x80 | ((c >> 6) & 0x3F)));
            bytes.append(char(0x80 | (c & 0x3F)));
        } else {
            bytes.append(char(0xE0 | (u >> 12)));
            bytes.append(char(0x80 | ((u >> 6) & 0x3F)));
            bytes.append(char(0x80 | (u & 0x3F)));
        }
    }
    putLength(out, quint32(bytes.size()));
    out.append(bytes.constData(), bytes.size());
}

QString textOf(QByteArrayView bytes)
{
    // Only a lone surrogate starts with 0xED followed by 0xA0 or above.
    bool lone = false;
    for (qsizetype i = 0; i + 1 < bytes.size() && !lone; ++i)
        lone = quint8(bytes[i]) == 0xED && quint8(bytes[i + 1]) >= 0xA0;
    // fromUtf8 would put replacement characters in place of a lone surrogate, and the text would
    // no longer equal the phone's.
    if (!lone)
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = quint8(bytes[i]);
        const auto at = [&](qsizetype k) { return char32_t(quint8(bytes[i + k]) & 0x3F); };
        if (b < 0x80) {
            text.append(QChar(char16_t(b)));
            i += 1;
        } else if (b < 0xE0) {
            text.append(QChar(char16_t(((b & 0x1F) << 6) | at(1))));
            i += 2;
        } else if (b < 0xF0) {
            text.append(QChar(char16_t(((b & 0x0F) << 12) | (at(1) << 6) | at(2))));
            i += 3;
        } else {
            const char32_t c = ((b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            text.append(QChar(QChar::highSurrogate(c)));
            text.append(QChar(QChar::lowSurrogate(c)));
            i += 4;
        }
    }
    return text;
}

size_t hashOf(QByteArrayView key) { return qHash(key, QHashSeed::globalSeed()); }

} // namespace

QJsonObject PhoneLibraryTrack::metadata() const
{
    QJsonObject object;
    const auto put = [&object](QLatin1StringView key, const std::optional<QString>& text) {
        if (text)
            object.insert(key, *text);
    };
    put("title"_L1, title);
    put("artist"_L1, artist);
    put("album"_L1, album);
    put("genre"_L1, genre);
    put("composer"_L1, composer);
    put("publisher"_L1, publisher);
    put("year"_L1, year);
    if (rating)
        object.insert("rating"_L1, *rating);
    // The phone's own tempo goes out here, not `bpm`, which may differ from it.
    if (phoneBpm)
        object.insert("bpm"_L1, *phoneBpm);
    return object;
}

// Skips the two bytes of member bits. The view points into records_, so it ends with an append or
// squeeze that moves the array.
QByteArrayView PhoneLibrary::keyAt(quint32 offset) const
{
    const char* at = records_.constData() + offset + 2;
    const quint32 length = takeLength(at);
    return QByteArrayView(at, length);
}

// Gives the slot that holds the key or, when it is absent, the free slot where it belongs. The
// mask needs a table whose size is a power of two, and the loop ends for an absent key because
// insert keeps free slots in the table.
qsizetype PhoneLibrary::slotOf(QByteArrayView key, size_t hash) const
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0 || keyAt(slots_[i] - 1) == key)
            return qsizetype(i);
    }
}

// Starts at 16 slots and doubles, which keeps the size a power of two. A slot's place depends on
// the mask, so the entries are placed anew; the records and their offsets stay as they are.
void PhoneLibrary::grow()
{
    std::vector<quint32> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
    for (const quint32 slot : old) {
        if (slot != 0) {
            const QByteArrayView key = keyAt(slot - 1);
            slots_[size_t(slotOf(key, hashOf(key)))] = slot;
        }
    }
}

void PhoneLibrary::insert(const PhoneLibraryTrack& track)
{
    Scratch record;
    record.resize(2);
    putText(record, track.sourceId);
    quint16 members = 0;
    const std::optional<double>* numbers[] = {&track.playCount, &track.externalPlayCount, &track.bpm, &track.rating,
                                              &track.phoneBpm};
    // 0.0 == -0.0 holds, so the signs are compared too; otherwise bpm would come back with the
    // other sign. NaN equals nothing and is stored twice.
    const bool bpmAsGiven = track.bpm && track.phoneBpm && *track.bpm == *track.phoneBpm
        && std::signbit(*track.bpm) == std::signbit(*track.phoneBpm);
    if (bpmAsGiven)
        members |= kBpmAsGiven;
    for (int i = 0; i < 5; ++i) {
        if (const std::optional<double>& number = *numbers[i]) {
            members |= quint16(1 << i);
            if (!(bpmAsGiven && i == 2))
                putNumber(record, *number);
        }
    }
    const std::optional<QString>* texts[kTexts] = {&track.title,    &track.artist,    &track.album, &track.genre,
                                                   &track.composer, &track.publisher, &track.year};
    for (int i = 0; i < kTexts; ++i) {
        if (*texts[i]) {
            members |= quint16(1 << (kFirstText + i));
            putText(record, **texts[i]);
        }
    }
    std::memcpy(record.data(), &members, sizeof members);

    // Offsets are 32 bits: far above any reply the client takes.
    if (records_.size() + record.size() >= qsizetype(std::numeric_limits<quint32>::max()))
        throw std::length_error("Die Bibliothek des Handys ist zu groß.");
    // Keeps at least a quarter of the slots free: with 16 slots the twelfth song fits (48 > 48
    // fails) and the thirteenth grows the table first. The first insert finds 0 slots and grows
    // them too.
    if (size_t(count_ + 1) * 4 > slots_.size() * 3)
        grow();
    const auto offset = quint32(records_.size());
    records_.append(record.constData(), record.size());
    // Read back from records_ after the append, as the append may have moved the array.
    const QByteArrayView key = keyAt(offset);
    quint32& slot = slots_[size_t(slotOf(key, hashOf(key)))];
    if (slot == 0)
        ++count_;
    // A replaced record stays as unused bytes: a phone lists a song once.
    slot = offset + 1;
}

void PhoneLibrary::reserve(qsizetype bytes) { records_.reserve(bytes); }

void PhoneLibrary::squeeze() { records_.squeeze(); }

qsizetype PhoneLibrary::heldBytes() const
{
    return records_.capacity() + qsizetype(slots_.capacity() * sizeof(quint32));
}

PhoneLibraryTrack PhoneLibrary::unpack(quint32 offset) const
{
    PhoneLibraryTrack track;
    const char* at = records_.constData() + offset;
    quint16 members = 0;
    std::memcpy(&members, at, sizeof members);
    at += sizeof members;
    const auto text = [&at] {
        const quint32 length = takeLength(at);
        QString decoded = textOf(QByteArrayView(at, length));
        at += length;
        return decoded;
    };
    track.sourceId = text();
    std::optional<double>* numbers[] = {&track.playCount, &track.externalPlayCount, &track.bpm, &track.rating,
                                        &track.phoneBpm};
    for (int i = 0; i < 5; ++i) {
        if ((members & (1 << i)) && !(i == 2 && (members & kBpmAsGiven)))
            *numbers[i] = takeNumber(at);
    }
    // Has to follow the loop: bpm is number 2, while phoneBpm, its source, is read as number 4.
    if (members & kBpmAsGiven)
        track.bpm = track.phoneBpm;
    std::optional<QString>* texts[kTexts] = {&track.title,    &track.artist,    &track.album, &track.genre,
                                             &track.composer, &track.publisher, &track.year};
    for (int i = 0; i < kTexts; ++i) {
        if (members & (1 << (kFirstText + i)))
            *texts[i] = text();
    }
    return track;
}

std::optional<PhoneLibraryTrack> PhoneLibrary::find(const QString& sourceId) const
{
    // Before the first insert there is no table, and slotOf would read a slot that does not exist.
    if (count_ == 0)
        return std::nullopt;
    Scratch encoded;
    putText(encoded, sourceId);
    const char* at = encoded.constData();
    const quint32 length = takeLength(at);
    const QByteArrayView key(at, length);
    const quint32 slot = slots_[size_t(slotOf(key, hashOf(key)))];
    if (slot == 0)
        return std::nullopt;
    return unpack(slot - 1);
}

bool PhoneLibrary::contains(const QString& sourceId) const { return find(sourceId).has_value(); }

PhoneLibraryTrack PhoneLibrary::value(const QString& sourceId) const
{
    std::optional<PhoneLibraryTrack> track = find(sourceId);
    return track ? std::move(*track) : PhoneLibraryTrack{};
}

// The order is that of the hash table, not that of the inserts.
QStringList PhoneLibrary::keys() const
{
    QStringList keys;
    keys.reserve(count_);
    for (const quint32 slot : slots_) {
        if (slot != 0)
            keys.append(textOf(keyAt(slot - 1)));
    }
    return keys;
}

} // namespace app
