#pragma once

// The metadata room of tools: the lookup in the free metadata services, the enrichment of
// tracks from it and its card.

#include "app_export.h"

#include "core/http/http_client.h"
#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

// What the free services know of one track; empty texts are never stored.
struct APP_EXPORT FreeMetadataLookupResult {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> genre;
    std::optional<QString> year; // a whole number's text
    std::optional<double> bpm;
    std::optional<QString> coverUrl;

    bool operator==(const FreeMetadataLookupResult&) const = default;
};

// A reply body that is not UTF-8 or not JSON.
class APP_EXPORT WebReplyFormatError : public std::runtime_error {
public:
    explicit WebReplyFormatError(const QString& message);
    ~WebReplyFormatError() override;
};

// Finds one track in MusicBrainz (best of eight recordings by our own score), its release's
// front cover in the Cover Art Archive and its genre and tempo in TheAudioDB. MusicBrainz
// asks for about one search a second: the searches of the whole process keep 1100 ms apart.
class APP_EXPORT FreeMetadataLookup {
public:
    // Milliseconds on a monotonic scale; the wait sleeps that long.
    using MonotonicClock = std::function<qint64()>;
    using Wait = std::function<QCoro::Task<>(qint64 milliseconds)>;

    static constexpr qint64 searchSpacingMs = 1100;
    static constexpr qint64 maxReplyBytes = qint64(8) << 20;
    static inline const QByteArray userAgent = "ZorviksMusicPlayer/1.5 (Windows)";

    // Without a wait, a timer waits.
    explicit FreeMetadataLookup(MonotonicClock clock, Wait wait = {});
    // Ends the requests still in flight.
    ~FreeMetadataLookup();
    FreeMetadataLookup(const FreeMetadataLookup&) = delete;
    FreeMetadataLookup& operator=(const FreeMetadataLookup&) = delete;

    // Until the request is on the wire, and the longest pause of the reply afterwards.
    std::chrono::milliseconds requestTimeout{20000};
    // However the bytes drip, a reply ends by then.
    std::chrono::milliseconds totalTimeout{120000};

    // None without a candidate or a title to search; throws when a request fails or a reply
    // is malformed.
    QCoro::Task<std::optional<FreeMetadataLookupResult>> lookup(DesktopLibraryTrack track);

    // The reply's object; an empty one for a status outside 200–299 or another JSON value.
    QCoro::Task<QJsonObject> getJson(QUrl url, HttpHeaders headers = {});
    // Waits out the spacing after the last search, then counts this one.
    QCoro::Task<> respectMusicBrainzLimit();
    // For tests: as if no search had run in this process.
    static void forgetLastSearch();

    // The steps' readers.
    static QString text(const QJsonValue& value);
    static bool missing(const QString& value);
    static std::optional<QString> searchTitle(const DesktopLibraryTrack& track);
    static QStringList titleVariants(const QString& title);
    static QString searchQuery(const QString& title, const QString& artist);
    static double score(const QJsonObject& candidate, const QStringList& variants, const DesktopLibraryTrack& track);
    // The candidates of a search reply, best first; equal scores keep the service's order.
    static QList<QJsonObject> rankedCandidates(const QJsonObject& reply, const QStringList& variants,
                                              const DesktopLibraryTrack& track);
    static std::optional<QString> yearOf(const QString& date);
    static std::optional<double> tempoOf(const QJsonValue& value);
    static QString coverAddress(const QJsonObject& reply);
    // Whether a cover address from a reply may be fetched: http or https, and no loopback,
    // private or link-local address (a reply could point at the user's own network),
    // unless it is the configured cover service's own host.
    static bool acceptableCoverAddress(const QString& address);
    // The same rule for one address a host name resolves to.
    static bool acceptableCoverIp(QHostAddress ip);
    // How the download turns a host name into addresses (the system's resolver, in the
    // pool); tests answer it instead. An empty function restores the system's.
    using HostResolver = std::function<QList<QHostAddress>(const QString& host)>;
    static void setHostResolverOverride(HostResolver resolver);
    static constexpr int maxCoverRedirects = 5;

    // Fetches the cover into the covers folder (as the track's picture there) and gives its
    // path; none when the address is not acceptable, the reply fails or is no JPEG, PNG,
    // GIF or WebP picture of at most maxCoverBytes.
    static constexpr qint64 maxCoverBytes = 12582912;
    QCoro::Task<std::optional<QString>> downloadCover(QString address, QString trackPath);

private:
    // Whether this step of a cover's address chain may be fetched: the address rule, and
    // for a host name every address it resolves to.
    static QCoro::Task<bool> coverHopAllowed(QUrl url);

    MonotonicClock clock_;
    Wait wait_;
    // One client for all requests of this lookup: a client per request started and joined
    // a network thread on the UI thread each time.
    std::shared_ptr<HttpClient> client_;
};

} // namespace app
