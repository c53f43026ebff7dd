/*
 * Searches the station directory over HTTP and turns its JSON answer into station records.
 * search() builds one query and sends it to the mirrors in turn, while readStations() parses each
 * body in the pool; the first answer that reads well ends the loop. A mirror's failure is kept and
 * the next one tried, and the last failure is rethrown when the list runs out. The cancel token
 * shared with the caller is checked around each request and overrides both results and failures.
 */
#include "network/radio/radio_browser_service.h"

#include "core/http/http_cancel.h"
#include "core/http/http_client.h"
#include "core/run_in_pool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace app {

namespace {

std::optional<QStringList>& mirrorsOverride()
{
    // Two empty states differ: no value means the default mirrors, an empty list means that there
    // are none and search() throws.
    static std::optional<QStringList> mirrors;
    return mirrors;
}

// A failure of the platform's readers, shown with their own description.
class AnswerFormatError : public std::runtime_error {
public:
    explicit AnswerFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Every value percent-encoded, so a name with '&', '+' or '=' stays one value.
QString queryText(const QList<std::pair<QString, QString>>& items)
{
    QStringList parts;
    // "R&B" becomes "R%26B". The encoded value is plain ASCII, so fromLatin1 loses nothing. Keys
    // are added as they are and must need no encoding.
    for (const auto& [key, value] : items)
        parts.append(key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return parts.join(u'&');
}

} // namespace

QStringList defaultRadioBrowserMirrors()
{
    return {u"https://de1.api.radio-browser.info"_s, u"https://nl1.api.radio-browser.info"_s,
            u"https://at1.api.radio-browser.info"_s};
}

QStringList radioBrowserMirrors()
{
    return mirrorsOverride().value_or(defaultRadioBrowserMirrors());
}

void setRadioBrowserMirrorsOverride(std::optional<QStringList> mirrors)
{
    mirrorsOverride() = std::move(mirrors);
}

QList<RadioBrowserStation> RadioBrowserService::readStations(const QByteArray& body)
{
    // Checked ahead of the parser, so that undecodable text gets its own message instead of a JSON
    // position.
    if (!body.isValidUtf8())
        throw AnswerFormatError(u"Die Antwort ist kein gültiges UTF-8."_s);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AnswerFormatError(
            QStringLiteral("Ungültiges JSON an Position %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isArray())
        throw RadioBrowserError(u"Ungültige Senderantwort"_s);
    const QJsonArray list = document.array();
    QList<RadioBrowserStation> stations;
    // Bounded by the limit: an answer with 5000 elements reserves room for 150.
    stations.reserve(std::min<qsizetype>(list.size(), kLimit));
    QSet<QString> seen;
    seen.reserve(std::min<qsizetype>(list.size(), kLimit));
    for (const QJsonValue& element : list) {
        // Counts the stations kept, not the elements read: if 60 of the first 200 are skipped, 140
        // are kept and reading goes on.
        if (stations.size() >= kLimit)
            break; // what was asked for; a server may send more
        if (!element.isObject())
            continue; // the one failure of the reader
        RadioBrowserStation station = RadioBrowserStation::fromJson(element);
        // The first station with an id wins, and the order of the answer is kept.
        if (station.stationuuid.isEmpty() || station.streamUrl().isEmpty() || seen.contains(station.stationuuid))
            continue;
        // Must come before the move below, which may leave the station's id empty.
        seen.insert(station.stationuuid);
        stations.append(std::move(station));
    }
    return stations;
}

QCoro::Task<QList<RadioBrowserStation>> RadioBrowserService::search(QString countrycode, QString name, QString tag,
                                                                    std::shared_ptr<HttpCancel> cancel) const
{
    // Gives callers without a token one of their own, so the code below needs no null checks.
    if (!cancel)
        cancel = std::make_shared<HttpCancel>();
    // Built only when thrown, so it carries the reason set by then. The reference stays valid
    // across awaits because the parameter lives in the coroutine frame.
    const auto ended = [&cancel] {
        return RadioBrowserError(cancel->reason().isEmpty() ? u"Die Sendersuche wurde abgebrochen."_s
                                                            : cancel->reason());
    };
    const QStringList mirrors = radioBrowserMirrors();
    if (mirrors.isEmpty())
        throw RadioBrowserError(u"Kein Radio-Browser-Server erreichbar"_s);

    QList<std::pair<QString, QString>> items = {{u"countrycode"_s, countrycode},
                                                {u"hidebroken"_s, u"true"_s},
                                                {u"order"_s, u"clickcount"_s},
                                                {u"reverse"_s, u"true"_s},
                                                {u"limit"_s, QString::number(kLimit)}};
    // Empty filters are left out of the query, while the country code is sent in any case.
    if (!name.isEmpty())
        items.append({u"name"_s, name});
    if (!tag.isEmpty())
        items.append({u"tag"_s, tag});
    const QString query = queryText(items);

    std::exception_ptr lastFailure;
    for (const QString& mirror : mirrors) {
        if (cancel->cancelled())
            throw ended();
        QUrl url(mirror);
        // One trailing slash is dropped before appending: a base path of "/api/" gives
        // "/api/json/stations/search", as "/api" does.
        url.setPath(url.path().chopped(url.path().endsWith(u'/') ? 1 : 0) + "/json/stations/search"_L1);
        // The query is already percent-encoded; StrictMode takes it as it stands instead of trying
        // to repair it.
        url.setQuery(query, QUrl::StrictMode);

        HttpClientRequest request;
        request.url = url;
        request.headers = {{"user-agent", "Zorvik's Music Player/1.5"}};
        request.connectTimeout = connectTimeout;
        request.headTimeout = headTimeout;
        request.maxBodyBytes = kMaxAnswerBytes;
        request.peer = u"Radio-Browser-Server"_s;

        const std::shared_ptr<HttpClient> client = HttpClient::create(1);
        // Registered before sending, so that a cancel during the request reaches this client.
        cancel->watch(client);
        try {
            auto sending = client->send(std::move(request));
            HttpClientReply reply = co_await sending;
            // Any other status counts as a failure of this mirror and leads on to the next.
            if (reply.status != 200)
                throw RadioBrowserError(u"Radio Browser antwortet mit HTTP "_s + QString::number(reply.status));
            // The pool hands over only Qt's own exception type: the failure comes back as a value.
            auto read = [body = std::move(reply.body)]() -> std::pair<QList<RadioBrowserStation>, std::exception_ptr> {
                try {
                    return {readStations(body), nullptr};
                } catch (...) {
                    return {{}, std::current_exception()};
                }
            };
            auto [stations, readFailure] = co_await runInPool(std::move(read));
            if (readFailure)
                std::rethrow_exception(readFailure);
            client->forceClose();
            // A cancel during parsing wins over stations already read. This throw lands in the
            // catch below, and the check after it then throws out of the loop.
            if (cancel->cancelled())
                throw ended();
            co_return stations;
        } catch (...) {
            lastFailure = std::current_exception();
        }
        client->forceClose();
        // After a cancel, the stored failure may be just its consequence, so the token's reason
        // replaces it.
        if (cancel->cancelled())
            throw ended();
    }
    // Reached only when each mirror has failed. The pointer is set by then, because an empty
    // mirror list has already thrown above.
    std::rethrow_exception(lastFailure);
}

} // namespace app
