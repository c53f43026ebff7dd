#pragma once

#include "app_export.h"

#include "core/http_client.h"
#include "maintenance/update_manifest.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace app {

// The network side of updates: the manifest and the version comparison.
class APP_EXPORT UpdateService {
public:
    // Whether the version is newer than the built-in one: the part before "+" compared piece
    // by piece at ".", a piece that is no whole number counting as 0.
    static bool isNewer(const QString& version);

    // The manifest request: its address, time limits and size bound.
    static HttpClientRequest manifestRequest();
    // The server's manifest; none when its JSON holds no usable one. Throws on network,
    // time-out, status and read failures.
    static QCoro::Task<std::optional<UpdateManifest>> fetchManifest();
    // Reads a manifest reply's body; blocking, free of application state.
    static std::optional<UpdateManifest> readManifest(const QByteArray& body);
};

} // namespace app
