#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

// One song the phone lists in GET /library/tracks: its play counts, tempo, rating and the
// metadata the phone's changes take, each text none when the phone gave none.
struct APP_EXPORT PhoneLibraryTrack {
    QString sourceId;
    std::optional<double> playCount;
    std::optional<double> externalPlayCount;
    std::optional<double> bpm;
    std::optional<double> rating;
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<QString> composer;
    std::optional<QString> publisher;
    std::optional<QString> year;
    // The tempo as the phone gave it.
    std::optional<double> phoneBpm;

    // Those members as a phone track object.
    QJsonObject metadata() const;
};

// The phone's library by source id. A phone lists millions of songs and the run holds them
// all, so each is packed into one shared array of bytes (texts as UTF-8) with a table of
// offsets beside it: together well under the reply's size. A track is unpacked when asked for.
class APP_EXPORT PhoneLibrary {
public:
    qsizetype size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    bool contains(const QString& sourceId) const;
    std::optional<PhoneLibraryTrack> find(const QString& sourceId) const;
    // An empty track when there is none.
    PhoneLibraryTrack value(const QString& sourceId) const;
    PhoneLibraryTrack operator[](const QString& sourceId) const { return value(sourceId); }
    QStringList keys() const;
    // The bytes the packed records and their table take.
    qsizetype heldBytes() const;

    // A track of a source id already held replaces it.
    void insert(const PhoneLibraryTrack& track);
    // Room for this many bytes of packed records: a reply's text is more than its records
    // take, so its size spares the copies of growing.
    void reserve(qsizetype bytes);
    // Gives back the spare room the packing grew into.
    void squeeze();

private:
    qsizetype slotOf(QByteArrayView key, size_t hash) const;
    QByteArrayView keyAt(quint32 offset) const;
    PhoneLibraryTrack unpack(quint32 offset) const;
    void grow();

    QByteArray records_;
    // Offset + 1 of each record in records_, 0 for a free slot; open addressing.
    std::vector<quint32> slots_;
    qsizetype count_ = 0;
};

} // namespace app
