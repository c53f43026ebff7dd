/*
 * Supplies the update code with the manifest address, extra certificates, the stall limit and the
 * package size bound. Overrides sit in function-local statics that start empty; an empty one means
 * the built-in value or, for the stall limit, the caller's own. Values are read while a request is
 * built, so a later override does not change that request.
 */
#include "maintenance/update_endpoint.h"

#include "core/app_identity.h"

namespace app {

namespace {

struct Endpoint {
    QString host;
    int port = -1;
    QList<QSslCertificate> caCertificates;
};

// Returned by reference, so that setters and getters work on the same static.
std::optional<Endpoint>& endpointOverride()
{
    static std::optional<Endpoint> endpoint;
    return endpoint;
}

std::optional<std::chrono::milliseconds>& stallOverride()
{
    static std::optional<std::chrono::milliseconds> timeout;
    return timeout;
}

std::optional<qint64>& packageBoundOverride()
{
    static std::optional<qint64> bytes;
    return bytes;
}

} // namespace

qint64 maxUpdatePackageBytes() { return packageBoundOverride().value_or(qint64(1) << 30); }

void setMaxUpdatePackageBytesOverride(std::optional<qint64> bytes) { packageBoundOverride() = bytes; }

QUrl updateManifestUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Only host and port are replaced. Scheme and path stay, so a local server must speak HTTPS
    // and serve the same path.
    if (const auto& endpoint = endpointOverride()) {
        url.setHost(endpoint->host);
        url.setPort(endpoint->port);
    } else {
        url.setHost(QString::fromUtf8(ZORVIK_UPDATE_HOST));
    }
    url.setPath(QStringLiteral("/zorviks_music_sync_update/latest.json"));
    return url;
}

QList<QSslCertificate> updateCaCertificates()
{
    return endpointOverride() ? endpointOverride()->caCertificates : QList<QSslCertificate>();
}

void setUpdateEndpointOverride(const QString& host, int port, const QList<QSslCertificate>& caCertificates)
{
    endpointOverride() = Endpoint{host, port, caCertificates};
}

void clearUpdateEndpointOverride() { endpointOverride().reset(); }

void setUpdateStallTimeoutOverride(std::optional<std::chrono::milliseconds> timeout) { stallOverride() = timeout; }

std::optional<std::chrono::milliseconds> updateStallTimeoutOverride() { return stallOverride(); }

} // namespace app
