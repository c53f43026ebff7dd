#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>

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

    // Throws json::JsonTypeError when watchedProcessExecutables holds a JSON value other
    // than a list.
    static SpeakingModeSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const SpeakingModeSettings&) const = default;
};

} // namespace app
