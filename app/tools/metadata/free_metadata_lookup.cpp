/*
 * Looks up a track's tags in free web services and fetches cover pictures. A lookup derives a
 * search title, waits for its turn, ranks the recordings found and takes the first; only then does
 * it ask for a cover address and for genre and tempo, each under its own condition. The JSON
 * requests share one path that limits, checks and parses replies, while cover downloads follow
 * redirects themselves so that each address is checked before it is requested. The time of the
 * last search and the replacement resolver belong to the process, not to one object.
 */
#include "tools/metadata/free_metadata_lookup.h"

#include "core/json/json_read.h"
#include "core/run_in_pool.h"
#include "library/tags/track_covers.h"
#include "tools/metadata/metadata_services.h"

#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Bodies above this are parsed in the pool, so a large reply does not hold the window.
constexpr qsizetype kPoolParseBytes = 256 * 1024;

// A function-local static, so it is built on first use and shared by all lookups.
FreeMetadataLookup::HostResolver& hostResolverOverride()
{
    static FreeMetadataLookup::HostResolver resolver;
    return resolver;
}

// Shared by all lookups of the process, so their clocks must count from the same origin for the
// differences to mean anything. Empty means no search has been counted yet.
std::optional<qint64>& lastSearchMs()
{
    static std::optional<qint64> last;
    return last;
}

// The default wait. The clamp keeps the value within 0 to 1100 ms, which also makes the narrowing
// to int lossless.
QCoro::Task<> timerWait(qint64 milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(int(std::clamp<qint64>(milliseconds, 0, FreeMetadataLookup::searchSpacingMs)));
    co_await qCoro(timer).waitForTimeout();
}

// Turns an empty text into no value, which is how the result keeps its rule that empty texts are
// not stored.
std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A number, or none when missing; another JSON type is a malformed reply.
std::optional<double> optionalNumber(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (json::isMissing(value))
        return std::nullopt;
    // A number sent as text, such as "180000", throws as well. Neither score nor rankedCandidates
    // catches this, so one such recording ends the whole lookup.
    if (!value.isDouble())
        throw json::JsonTypeError(QString(key), QStringLiteral("Zahl erwartet"));
    return value.toDouble();
}

// Looks at the first entry alone: if that is not an object the result is empty, even when a later
// entry is one.
QJsonObject firstObject(const QJsonArray& list)
{
    return !list.isEmpty() && list.first().isObject() ? list.first().toObject() : QJsonObject();
}

// Uses the first credited name only; further artists of a joint recording do not take part in the
// comparison.
QString creditedArtist(const QJsonObject& candidate)
{
    return FreeMetadataLookup::text(firstObject(json::list(candidate, "artist-credit"_L1)).value("name"_L1));
}

// MusicBrainz's query syntax: a backslash and a quote inside a phrase are escaped.
QString quoted(QString text)
{
    // Backslashes go first. In the other order, the backslash just added before a quote would
    // itself be doubled and the quote would end the phrase early.
    text.replace(u'\\', "\\\\"_L1);
    text.replace(u'"', "\\\""_L1);
    return u'"' + text + u'"';
}

// Strips all trailing slashes from the base, so a configured base with or without them gives the
// same address; the path must bring its own leading slash.
QString withPath(const QString& base, const QString& path)
{
    QString text = base;
    while (text.endsWith(u'/'))
        text.chop(1);
    return text + path;
}

// Values percent-encoded whole, so a "+" or "&" in a title stays what it is.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>>& items)
{
    // For example, the value "A+B & C" becomes "A%2BB%20%26%20C". StrictMode then takes the
    // finished encoding as it is.
    QByteArray query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// The outcome of parsing as a plain value: either the object with a null error, or an empty object
// with the exception. It lets getJson treat a parse in the pool and a direct one alike.
struct Decoded {
    QJsonObject object;
    std::exception_ptr error;
};

// Lets no exception out; getJson rethrows the stored one. Valid JSON that is not an object, such
// as an array, is no error and gives an empty object.
Decoded decode(const QByteArray& body)
{
    try {
        if (!body.isValidUtf8())
            throw WebReplyFormatError(QStringLiteral("Die Antwort ist kein gültiges UTF-8."));
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw WebReplyFormatError(QStringLiteral("Ungültiges JSON an Position %1: %2")
                                          .arg(parseError.offset)
                                          .arg(parseError.errorString()));
        return {document.isObject() ? document.object() : QJsonObject(), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

} // namespace

// The message is stored as UTF-8, so what() must be read back as UTF-8 to keep its umlauts.
WebReplyFormatError::WebReplyFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

WebReplyFormatError::~WebReplyFormatError() = default;

// Only the wait has a default. The clock must be callable, because every search that gets as far
// as the spacing step reads it.
FreeMetadataLookup::FreeMetadataLookup(MonotonicClock clock, Wait wait)
    : clock_(std::move(clock)), wait_(wait ? std::move(wait) : Wait(timerWait))
{
}

// A suspended request holds its own reference to the client, so dropping the member alone would
// not end it. The client is null if nothing was ever requested.
FreeMetadataLookup::~FreeMetadataLookup()
{
    if (client_)
        client_->forceClose();
}

QString FreeMetadataLookup::text(const QJsonValue& value) { return json::textOr(value, QString()).trimmed(); }

// Placeholder names count as missing by prefix, so "Unbekannter Interpret" is caught as well as
// "unbekannt"; so is any real title that begins that way.
bool FreeMetadataLookup::missing(const QString& value)
{
    const QString text = value.trimmed().toLower();
    return text.isEmpty() || text.startsWith("unbekannt"_L1);
}

std::optional<QString> FreeMetadataLookup::searchTitle(const DesktopLibraryTrack& track)
{
    const QString title = track.title().trimmed();
    if (!missing(title))
        return title;
    // Removes the last extension only, so "My_Song.v2.mp3" ends up as "My Song.v2". The file name
    // is used only when the title tag is missing, and it must pass the same test.
    static const QRegularExpression extension(QStringLiteral("\\.[^.]+$"));
    QString name = track.fileName();
    name.remove(extension);
    name.replace(u'_', u' ');
    name = name.trimmed();
    if (missing(name))
        return std::nullopt;
    return name;
}

// Both patterns are applied to the full title, not one after the other. "Song (Live) - Remastered
// 2011" gives itself, "Song - Remastered 2011" and "Song (Live)". The unchanged title stays first
// because lookup searches with that entry; the others only help the scoring.
QStringList FreeMetadataLookup::titleVariants(const QString& title)
{
    static const QRegularExpression brackets(QStringLiteral("\\s*\\([^)]*\\)"),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression edition(QStringLiteral("\\s*[-–]\\s*(radio edit|remaster(?:ed)?|live).*$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    QStringList variants;
    const auto add = [&variants](const QString& variant) {
        if (!variant.isEmpty() && !variants.contains(variant))
            variants.append(variant);
    };
    add(title);
    add(QString(title).remove(brackets).trimmed());
    add(QString(title).remove(edition).trimmed());
    return variants;
}

// Without a usable artist the query names the title alone, since a placeholder as artist would
// exclude the real recordings.
QString FreeMetadataLookup::searchQuery(const QString& title, const QString& artist)
{
    QString query = "recording:"_L1 + quoted(title);
    const QString credited = artist.trimmed();
    if (!missing(credited))
        query += " AND artist:"_L1 + quoted(credited);
    return query;
}

// Adds up title, artist and length matches. A recording with the same title and artist, 2 seconds
// off in length and with a service score of 100, gets 100 + 45 + 80 + 30 + 35 + 1 = 291. An exact
// match also counts as a near one, so the two rewards add up.
double FreeMetadataLookup::score(const QJsonObject& candidate, const QStringList& variants,
                                 const DesktopLibraryTrack& track)
{
    double points = 0;
    const QString title = text(candidate.value("title"_L1)).toLower();
    bool exact = false;
    bool near = false;
    // The variants only set flags, so a candidate matching several of them is not rewarded more
    // than once.
    for (const QString& variant : variants) {
        const QString lower = variant.toLower();
        exact = exact || title == lower;
        near = near || title.contains(lower) || lower.contains(title);
    }
    points += exact ? 100 : 0;
    points += near ? 45 : 0;

    const QString credited = creditedArtist(candidate).toLower();
    const QString artist = track.artist().trimmed().toLower();
    if (!artist.isEmpty()) {
        points += credited == artist ? 80 : 0;
        points += credited.contains(artist) || artist.contains(credited) ? 30 : 0;
    }

    const std::optional<double> length = optionalNumber(candidate, "length"_L1);
    // Length counts only when both sides know it. The bounds are inclusive: 215000 against 212500
    // ms differs by 2500 and earns 35, while 10001 ms apart earns nothing.
    if (length && std::isfinite(*length) && track.durationMs()) {
        const double difference = std::abs(std::trunc(*length) - double(*track.durationMs()));
        if (difference <= 2500)
            points += 35;
        else if (difference <= 10000)
            points += 12;
    }
    // The service's own score is divided by 100, so a value up to 100 adds at most 1. That is
    // below the smallest step above, 12, and therefore only separates candidates that are
    // otherwise level.
    const std::optional<double> own = optionalNumber(candidate, "score"_L1);
    return points + (own && std::isfinite(*own) ? *own / 100 : 0);
}

QList<QJsonObject> FreeMetadataLookup::rankedCandidates(const QJsonObject& reply, const QStringList& variants,
                                                        const DesktopLibraryTrack& track)
{
    QList<std::pair<double, QJsonObject>> scored;
    for (const QJsonValue& value : json::list(reply, "recordings"_L1)) {
        if (value.isObject()) {
            const QJsonObject candidate = value.toObject();
            scored.append({score(candidate, variants, track), candidate});
        }
    }
    // The sort has to be stable: std::sort could swap candidates of equal score and lose the
    // service's order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QJsonObject> ranked;
    ranked.reserve(scored.size());
    for (auto& entry : scored)
        ranked.append(std::move(entry.second));
    return ranked;
}

// Takes the part before the first hyphen: "1997-05-21" gives "1997". A text that is empty or not a
// whole number there gives none.
std::optional<QString> FreeMetadataLookup::yearOf(const QString& date)
{
    const QString year = date.section(u'-', 0, 0).trimmed();
    if (year.isEmpty() || !json::parseWholeNumber(year))
        return std::nullopt;
    return year;
}

// A decimal comma is accepted: "128,5" is parsed as 128.5.
std::optional<double> FreeMetadataLookup::tempoOf(const QJsonValue& value)
{
    QString tempo = text(value);
    tempo.replace(u',', u'.');
    return json::parseReal(tempo);
}

// Prefers the first image marked as front, else the first entry of the list. Within the image it
// takes the "500" thumbnail, then "large", and the full "image" address if neither gave a text.
// "large" is tried only when "500" is missing, not when it is present but empty.
QString FreeMetadataLookup::coverAddress(const QJsonObject& reply)
{
    const QJsonArray images = json::list(reply, "images"_L1);
    QJsonObject image;
    for (const QJsonValue& entry : images) {
        if (entry.isObject() && json::boolOr(entry.toObject().value("front"_L1), false)) {
            image = entry.toObject();
            break;
        }
    }
    if (image.isEmpty())
        image = firstObject(images);
    if (image.isEmpty())
        return {};
    QString address;
    const QJsonValue thumbnails = image.value("thumbnails"_L1);
    if (thumbnails.isObject()) {
        const QJsonObject sizes = thumbnails.toObject();
        const QJsonValue large = sizes.value("500"_L1);
        address = text(json::isMissing(large) ? sizes.value("large"_L1) : large);
    }
    if (address.isEmpty())
        address = text(image.value("image"_L1));
    return address;
}

// Judges the address by its text alone, without any network access, so lookup can call it
// directly. An empty address fails because an empty URL is not valid.
bool FreeMetadataLookup::acceptableCoverAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http"_L1 && url.scheme() != "https"_L1) || url.host().isEmpty())
        return false;
    const QString host = url.host().toLower();
    // Comes before the local checks, so a cover service configured on localhost still works.
    if (host == QUrl(metadataServices().coverArtArchiveBase).host().toLower())
        return true;
    if (host == "localhost"_L1 || host.endsWith(".localhost"_L1) || host.endsWith(".local"_L1))
        return false;
    QHostAddress ip;
    if (!ip.setAddress(host))
        return true; // a name: its addresses are checked when it is fetched
    return acceptableCoverIp(ip);
}

bool FreeMetadataLookup::acceptableCoverIp(QHostAddress ip)
{
    if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = ip.toIPv4Address(&mapped);
        if (mapped)
            ip = QHostAddress(v4);
    }
    if (ip.isLoopback() || ip.isNull() || ip.isMulticast() || ip.isBroadcast() || ip.isLinkLocal()
        || ip.isUniqueLocalUnicast() || ip.isSiteLocal() || ip == QHostAddress::AnyIPv4 || ip == QHostAddress::AnyIPv6)
        return false;
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = ip.toIPv4Address();
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10) || in(0x00000000, 8))
            return false;
    }
    return true;
}

void FreeMetadataLookup::setHostResolverOverride(HostResolver resolver) { hostResolverOverride() = std::move(resolver); }

QCoro::Task<bool> FreeMetadataLookup::coverHopAllowed(QUrl url)
{
    // Repeats the textual rule, because a redirect target has not passed through it yet.
    if (!acceptableCoverAddress(url.toString(QUrl::FullyEncoded)))
        co_return false;
    const QString host = url.host().toLower();
    QHostAddress literal;
    // A literal address was already judged by the check above, and the configured service is
    // exempt, so neither needs resolving.
    if (literal.setAddress(host) || host == QUrl(metadataServices().coverArtArchiveBase).host().toLower())
        co_return true;
    // A name may stand for an address of the user's own network.
    auto resolve = [host, resolver = hostResolverOverride()] {
        if (resolver)
            return resolver(host);
        return QHostInfo::fromName(host).addresses();
    };
    const QList<QHostAddress> addresses = co_await runInPool(std::move(resolve));
    // One refused address is enough to refuse the name. The test for an empty list is needed
    // because all_of is true for no elements, which would let an unresolved name through.
    co_return !addresses.isEmpty() && std::all_of(addresses.begin(), addresses.end(), acceptableCoverIp);
}

QCoro::Task<std::optional<QString>> FreeMetadataLookup::downloadCover(QString address, QString trackPath)
{
    // Every address of the chain is held to the first one's rule, so a redirect cannot lead
    // into the user's own network.
    QUrl url(address, QUrl::StrictMode);
    HttpClientReply reply;
    // Hop 0 is the original address. With a limit of 5 redirects at most six requests are sent; a
    // redirect in answer to the sixth gives up.
    for (int hop = 0;; ++hop) {
        if (!co_await coverHopAllowed(url))
            co_return std::nullopt;
        HttpClientRequest request;
        request.url = url;
        request.headers = {{QByteArray("User-Agent"), userAgent}};
        request.connectTimeout = requestTimeout;
        request.headTimeout = requestTimeout;
        request.totalTimeout = totalTimeout;
        request.maxBodyBytes = maxCoverBytes;
        request.tooLargeMessage = QStringLiteral("Cover zu groß");
        if (!client_)
            client_ = HttpClient::create(1);
        const std::shared_ptr<HttpClient> client = client_;
        reply = co_await client->send(std::move(request));
        const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 || reply.status == 307
                              || reply.status == 308;
        if (!redirect)
            break;
        if (hop >= maxCoverRedirects || reply.location.isEmpty())
            co_return std::nullopt;
        url = reply.location;
    }
    if (reply.status < 200 || reply.status > 299)
        co_return std::nullopt;
    const QByteArray& bytes = reply.body;
    // The picture type comes from the leading bytes of the body, not from the address or a header.
    // RIFF is a container for other formats too, so bytes 8 to 11 must also read "WEBP".
    QString extension;
    if (bytes.startsWith("\xFF\xD8\xFF"))
        extension = QStringLiteral("jpg");
    else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        extension = QStringLiteral("png");
    else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        extension = QStringLiteral("gif");
    else if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        extension = QStringLiteral("webp");
    else
        co_return std::nullopt;
    // Moves the body into the job, so neither reply.body nor the reference to it may be read after
    // this. The job owns all it needs while it runs in the pool.
    auto write = [trackPath, body = std::move(reply.body), extension] {
        EmbeddedPicture picture;
        // Storage is filled first because data is then taken from it.
        picture.storage = body;
        picture.data = picture.storage;
        picture.extension = extension;
        return writeExtractedCover(trackPath, picture);
    };
    const QString path = co_await runInPool(std::move(write));
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

void FreeMetadataLookup::forgetLastSearch() { lastSearchMs().reset(); }

QCoro::Task<> FreeMetadataLookup::respectMusicBrainzLimit()
{
    const std::optional<qint64> last = lastSearchMs();
    if (last) {
        // With the last search 400 ms ago, the wait is 1100 - 400 = 700 ms.
        const qint64 elapsed = clock_() - *last;
        // A clock of another origin (elapsed below 0) says nothing about the spacing.
        if (elapsed >= 0 && elapsed < searchSpacingMs) {
            auto waiting = wait_(searchSpacingMs - elapsed);
            co_await waiting;
        }
    }
    // The clock is read again after the wait, so the next spacing counts from the end of this
    // pause. The search is counted before it is sent, even if the request then fails.
    lastSearchMs() = clock_();
}

QCoro::Task<QJsonObject> FreeMetadataLookup::getJson(QUrl url, HttpHeaders headers)
{
    HttpClientRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.connectTimeout = requestTimeout;
    request.headTimeout = requestTimeout;
    request.totalTimeout = totalTimeout;
    request.maxBodyBytes = maxReplyBytes;
    request.tooLargeMessage = QStringLiteral("Antwort zu groß");
    request.maxRedirects = 5;
    if (!client_)
        client_ = HttpClient::create(1);
    // Held here too: the reply may come after the lookup is gone.
    const std::shared_ptr<HttpClient> client = client_;
    HttpClientReply reply = co_await client->send(std::move(request));
    if (reply.status < 200 || reply.status > 299)
        co_return QJsonObject();
    Decoded decoded;
    // A body of exactly 262144 bytes is still parsed directly; only larger ones go to the pool.
    if (reply.body.size() > kPoolParseBytes) {
        auto job = [body = std::move(reply.body)] { return decode(body); };
        decoded = co_await runInPool(std::move(job));
    } else {
        decoded = decode(reply.body);
    }
    // Raised here, in the coroutine, so the caller's co_await sees the format error whichever way
    // the body was parsed.
    if (decoded.error)
        std::rethrow_exception(decoded.error);
    co_return std::move(decoded.object);
}

QCoro::Task<std::optional<FreeMetadataLookupResult>> FreeMetadataLookup::lookup(DesktopLibraryTrack track)
{
    const std::optional<QString> title = searchTitle(track);
    if (!title)
        co_return std::nullopt;
    // Comes after the title check, so a track that cannot be searched neither waits nor uses up a
    // turn.
    auto spacing = respectMusicBrainzLimit();
    co_await spacing;

    const MetadataServices services = metadataServices();
    const QStringList variants = titleVariants(*title);
    const QUrl searchUrl = withQuery(QUrl(withPath(services.musicBrainzBase, QStringLiteral("/ws/2/recording"))),
                                     {{QStringLiteral("query"), searchQuery(variants.value(0), track.artist())},
                                      {QStringLiteral("fmt"), QStringLiteral("json")},
                                      {QStringLiteral("limit"), QStringLiteral("8")}});
    const HttpHeaders agent{{QByteArray("User-Agent"), userAgent}};
    auto searching = getJson(searchUrl, agent);
    const QJsonObject found = co_await searching;
    const QList<QJsonObject> candidates = rankedCandidates(found, variants, track);
    if (candidates.isEmpty())
        co_return std::nullopt;

    // Refers into the candidates list, which therefore has to stay alive and unchanged until the
    // last read from it.
    const QJsonObject& chosen = candidates.first();
    FreeMetadataLookupResult result;
    result.title = nonEmpty(text(chosen.value("title"_L1)));
    result.artist = nonEmpty(creditedArtist(chosen));
    const QJsonObject release = firstObject(json::list(chosen, "releases"_L1));
    result.album = nonEmpty(text(release.value("title"_L1)));
    result.year = yearOf(text(release.value("date"_L1)));
    const QString releaseId = text(release.value("id"_L1));

    // The cover service is asked only if the track has no cover yet and the release has an id. The
    // id comes from a reply, so it is percent-encoded before it becomes part of the path.
    if (track.coverPath().trimmed().isEmpty() && !releaseId.isEmpty()) {
        const QUrl coverUrl(withPath(services.coverArtArchiveBase, QStringLiteral("/release/"))
                            + QString::fromLatin1(QUrl::toPercentEncoding(releaseId)));
        auto asking = getJson(coverUrl, agent);
        const QJsonObject covers = co_await asking;
        // Stores just the address; no picture is loaded here. downloadCover checks the address
        // again, including what its host name resolves to.
        if (const QString address = coverAddress(covers); acceptableCoverAddress(address))
            result.coverUrl = address;
    }

    // The genre and tempo search needs a real artist, and it uses the track's own artist and title
    // rather than those of the chosen recording. A malformed reply here throws and discards the
    // fields already filled.
    if (!missing(track.artist())) {
        const QUrl audioDbUrl = withQuery(QUrl(withPath(services.audioDbBase, QStringLiteral("/api/v1/json/"))
                                              + QString::fromLatin1(QUrl::toPercentEncoding(services.audioDbKey))
                                              + QStringLiteral("/searchtrack.php")),
            { { QStringLiteral("s"), track.artist() }, { QStringLiteral("t"), *title } });
        auto asking = getJson(audioDbUrl);
        const QJsonObject tracks = co_await asking;
        const QJsonObject first = firstObject(json::list(tracks, "track"_L1));
        if (!first.isEmpty()) {
            result.genre = nonEmpty(text(first.value("strGenre"_L1)));
            result.bpm = tempoOf(first.value("intTempo"_L1));
        }
    }
    co_return result;
}

} // namespace app
