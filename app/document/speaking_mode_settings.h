#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace app {

class JsonWriter;

// Speaking Mode: lowers the music while the user speaks or other programs play sound.
struct APP_EXPORT SpeakingModeSettings {
    bool enabled = false;
    bool microphoneEnabled = true;
    bool externalAudioEnabled = true;
    bool communicationOnly = false;
    // Trimmed, lower case, unique and sorted after reading.
    QStringList watchedProcessExecutables;
    // Scale of the thresholds; every read record is on the current scale.
    int sensitivityVersion = 2;
    double microphoneThreshold = 0.03;
    double externalAudioThreshold = 0.012;
    int duckPercent = 35;
    int attackMillis = 180;
    int releaseMillis = 900;
    int holdMillis = 550;

    // Default initialisers keep designated initialisation of a few fields warning-free on g++.
    struct Changes {
        std::optional<bool> enabled{};
        std::optional<bool> microphoneEnabled{};
        std::optional<bool> externalAudioEnabled{};
        std::optional<bool> communicationOnly{};
        std::optional<QStringList> watchedProcessExecutables{};
        std::optional<double> microphoneThreshold{};
        std::optional<double> externalAudioThreshold{};
        std::optional<int> duckPercent{};
        std::optional<int> attackMillis{};
        std::optional<int> releaseMillis{};
        std::optional<int> holdMillis{};
    };

    // Throws json::JsonTypeError when watchedProcessExecutables holds a JSON value other
    // than a list.
    static SpeakingModeSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;
    // Given values are taken as they are (the dialogs keep them in range); the copy is on
    // the current threshold scale.
    SpeakingModeSettings copyWith(const Changes& changes) const;

    bool operator==(const SpeakingModeSettings&) const = default;
};

} // namespace app
