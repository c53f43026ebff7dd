/*
 * Holds one process-wide optional override of the service addresses; reading falls back to the
 * struct's defaults while none is set.
 */
#include "tools/metadata/metadata_services.h"

namespace app {

namespace {
std::optional<MetadataServices>& servicesOverride()
{
    static std::optional<MetadataServices> services;
    return services;
}
} // namespace

MetadataServices metadataServices() { return servicesOverride().value_or(MetadataServices{}); }

void setMetadataServicesOverride(std::optional<MetadataServices> services) { servicesOverride() = std::move(services); }

} // namespace app
