#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>

namespace app {

class JsonWriter;

// When a playback session counts as a play.
struct APP_EXPORT PlayCountSettings {
    // Share of the duration, in percent, that must have been reached.
    int minimumPercent = 80;
    bool countCompletedTracks = true;
    bool countAfterManualSeek = false;
    bool countRepeatedPlayback = true;

    // Default initialisers keep designated initialisation of a few fields warning-free on g++.
    struct Changes {
        std::optional<int> minimumPercent{};
        std::optional<bool> countCompletedTracks{};
        std::optional<bool> countAfterManualSeek{};
        std::optional<bool> countRepeatedPlayback{};
    };

    static PlayCountSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;
    // Given values are taken as they are; the settings page only offers valid ones.
    PlayCountSettings copyWith(const Changes& changes) const;

    bool operator==(const PlayCountSettings&) const = default;
};

} // namespace app
