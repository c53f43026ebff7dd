#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

namespace app {

// Where the metadata completion asks: the service bases with their scheme, and TheAudioDB's
// one-character key.
struct APP_EXPORT MetadataServices {
    QString musicBrainzBase = QStringLiteral("https://musicbrainz.org");
    QString coverArtArchiveBase = QStringLiteral("https://coverartarchive.org");
    QString audioDbBase = QStringLiteral("https://www.theaudiodb.com");
    // The service's published free key.
    QString audioDbKey = QStringLiteral("2");
};

// The services in use: the override when one is set, else the public ones.
APP_EXPORT MetadataServices metadataServices();
// For tests: every lookup of the process goes there; none restores the public services.
APP_EXPORT void setMetadataServicesOverride(std::optional<MetadataServices> services);

} // namespace app
