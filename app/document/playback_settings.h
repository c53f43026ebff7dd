#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>

namespace app {

class JsonWriter;

// Player options saved with the library document.
struct APP_EXPORT PlaybackSettings {
    bool loudnessNormalization = false;
    bool gaplessPlayback = true;
    // Whole seconds, 0 means no crossfade.
    int crossfadeSeconds = 0;

    // Default initialisers keep designated initialisation of a few fields warning-free on g++.
    struct Changes {
        std::optional<bool> loudnessNormalization{};
        std::optional<bool> gaplessPlayback{};
        std::optional<int> crossfadeSeconds{};
    };

    // Throws json::JsonTypeError when crossfadeSeconds holds a JSON value other than a number.
    static PlaybackSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;
    // Given values are taken as they are; the settings page only offers valid ones.
    PlaybackSettings copyWith(const Changes& changes) const;

    bool operator==(const PlaybackSettings&) const = default;
};

} // namespace app
