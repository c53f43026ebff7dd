#pragma once

#include "app_export.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace app {

// Where the manifest is fetched: the build's update server, or for tests a local one.
APP_EXPORT QUrl updateManifestUrl();
// The authorities a request to the update server trusts besides the system's.
APP_EXPORT QList<QSslCertificate> updateCaCertificates();

// For tests only: the manifest from host:port, trusting these certificates too.
APP_EXPORT void setUpdateEndpointOverride(const QString& host, int port, const QList<QSslCertificate>& caCertificates);
APP_EXPORT void clearUpdateEndpointOverride();

// For tests only: the longest pause without a byte for the manifest and the package, in
// place of the fixed limits, so a stalled server fails within the test's wait.
APP_EXPORT void setUpdateStallTimeoutOverride(std::optional<std::chrono::milliseconds> timeout);
APP_EXPORT std::optional<std::chrono::milliseconds> updateStallTimeoutOverride();

// The most bytes a package may have (1 GiB); tests set a smaller bound.
APP_EXPORT qint64 maxUpdatePackageBytes();
APP_EXPORT void setMaxUpdatePackageBytesOverride(std::optional<qint64> bytes);

} // namespace app
