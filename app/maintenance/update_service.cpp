#include "maintenance/update_service.h"

#include "core/app_identity.h"
#include "core/json_read.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "maintenance/update_endpoint.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr qint64 kMaxManifestBytes = 1024 * 1024;

QList<qint64> versionPieces(const QString& version)
{
    const qsizetype plus = version.indexOf(u'+');
    const QString numbered = plus < 0 ? version : version.left(plus);
    QList<qint64> pieces;
    for (const QString& piece : numbered.split(u'.'))
        pieces.append(json::parseWholeNumber(QStringView(piece).trimmed()).value_or(0));
    return pieces;
}

} // namespace

bool UpdateService::isNewer(const QString& version)
{
    const QList<qint64> candidate = versionPieces(version);
    const QList<qint64> installed = versionPieces(productVersion());
    const qsizetype length = std::max(candidate.size(), installed.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 a = candidate.value(i, 0);
        const qint64 b = installed.value(i, 0);
        if (a != b)
            return a > b;
    }
    return false;
}

HttpClientRequest UpdateService::manifestRequest()
{
    HttpClientRequest request;
    request.url = updateManifestUrl();
    request.connectTimeout = std::chrono::seconds(12);
    // Also the longest pause while the body comes: a stalled server fails the check.
    request.headTimeout = updateStallTimeoutOverride().value_or(std::chrono::seconds(20));
    request.maxBodyBytes = kMaxManifestBytes;
    request.peer = u"Update-Server"_s;
    request.caCertificates = updateCaCertificates();
    return request;
}

std::optional<UpdateManifest> UpdateService::readManifest(const QByteArray& body)
{
    if (!body.isValidUtf8())
        throw OwnError(u"Die Antwort des Update-Servers ist kein gültiges UTF-8."_s);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OwnError(u"Die Antwort des Update-Servers ist kein gültiges JSON (Position %1: %2)."_s.arg(parseError.offset)
                           .arg(parseError.errorString()));
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    try {
        return UpdateManifest::fromJson(root);
    } catch (const json::JsonTypeError& e) {
        throw OwnError(u"Die Update-Beschreibung ist fehlerhaft: %1 (%2)."_s.arg(e.message(), e.key()));
    }
}

QCoro::Task<std::optional<UpdateManifest>> UpdateService::fetchManifest()
{
    const std::shared_ptr<HttpClient> client = HttpClient::create(1);
    try {
        auto sending = client->send(manifestRequest());
        HttpClientReply reply = co_await sending;
        if (reply.status != 200)
            throw OwnError(u"Update-Server antwortet mit %1."_s.arg(reply.status));
        // The pool hands over only Qt's own exception type: the failure comes back as a value.
        auto read = [body = std::move(reply.body)]() -> std::pair<std::optional<UpdateManifest>, std::exception_ptr> {
            try {
                return {readManifest(body), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        };
        auto [manifest, failure] = co_await runInPool(std::move(read));
        if (failure)
            std::rethrow_exception(failure);
        client->forceClose();
        co_return manifest;
    } catch (...) {
        client->forceClose();
        throw;
    }
}

} // namespace app
