/*
 * Builds station lists as the JSON answers of a directory search and serves them from local fake
 * mirrors. A test makes stations, wraps the array with listAnswer and gives it to one mirror,
 * while FakeMirrors points the process's searches at its mirrors. That override belongs to the
 * process, so two FakeMirrors alive at once would overwrite each other's list.
 */
#pragma once

// Station lists in the shape the radio directory answers, and three fake mirrors on
// 127.0.0.1 that every search of the process tries.
#include "network/radio/radio_browser_service.h"
#include "support/fake_web_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <array>
#include <memory>

namespace radio_testing {

inline const QString kSearchPath = QStringLiteral("/json/stations/search");

// One station as the directory lists it.
inline QJsonObject directoryStation(const QString& id, const QString& name, const QString& url = {})
{
    // Without a url, the id "a" gives a url ending in /a and a url_resolved ending in /a.mp3, so a
    // test can tell which field was used; a given url fills both fields unchanged.
    return QJsonObject{
        {"changeuuid", id + QStringLiteral("-change")},
        {"stationuuid", id},
        {"name", name},
        {"url", url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/") + id : url},
        {"url_resolved", url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/") + id + QStringLiteral(".mp3") : url},
        {"favicon", QString()},
        {"tags", QStringLiteral("rock,pop")},
        {"country", QStringLiteral("Austria")},
        {"countrycode", QStringLiteral("AT")},
        {"codec", QStringLiteral("MP3")},
        {"bitrate", 128},
        {"clickcount", 42},
    };
}

inline QByteArray bytesOf(const QJsonArray& list)
{
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

inline testing_support::FakeWebService::Answer listAnswer(const QJsonArray& list)
{
    return {200, bytesOf(list)};
}

// Three fake mirrors, set as the process's mirrors for the fixture's lifetime.
class FakeMirrors {
public:
    FakeMirrors()
    {
        QStringList urls;
        for (auto& mirror : mirrors_) {
            mirror = std::make_unique<testing_support::FakeWebService>();
            urls.append(mirror->baseUrl());
        }
        // Set after the loop, because the base addresses come from the running services.
        app::setRadioBrowserMirrorsOverride(urls);
    }
    // This body runs before mirrors_ is destroyed, so the override is gone while the services
    // still exist.
    ~FakeMirrors() { app::setRadioBrowserMirrorsOverride(QStringList()); }
    FakeMirrors(const FakeMirrors&) = delete;
    FakeMirrors& operator=(const FakeMirrors&) = delete;

    // The index is not checked: i must be 0, 1 or 2.
    testing_support::FakeWebService& operator[](int i) { return *mirrors_[size_t(i)]; }
    void answer(int i, testing_support::FakeWebService::Answer answer)
    {
        mirrors_[size_t(i)]->setAnswer(kSearchPath, std::move(answer));
    }
    int requests(int i) const { return int(mirrors_[size_t(i)]->requests().size()); }

private:
    std::array<std::unique_ptr<testing_support::FakeWebService>, 3> mirrors_;
};

} // namespace radio_testing
