#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace app {

class JsonWriter;

// A station of the radio directory; also the stored form of a favourite and of an
// own stream. Two stations are the same station when their stationuuid is equal.
struct APP_EXPORT RadioBrowserStation {
    QString stationuuid;
    QString name;
    QString url;
    QString resolvedUrl; // JSON key "url_resolved"
    QString favicon;
    QString country;
    QString countrycode;
    // Comma-separated, as the directory gives them.
    QString tags;
    QString codec;
    int bitrate = 0; // kilobits per second

    // Throws json::JsonTypeError with the message "Ungültiger Radio-Browser-Sender"
    // when the value is not an object; every field is tolerant otherwise.
    static RadioBrowserStation fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    // What the player opens; empty means the station cannot be played.
    QString streamUrl() const;

    bool operator==(const RadioBrowserStation&) const = default;
};

// Favourites and search results are the same station when their ids are equal.
inline bool sameRecordId(const RadioBrowserStation& a, const RadioBrowserStation& b)
{
    return a.stationuuid == b.stationuuid;
}

} // namespace app
