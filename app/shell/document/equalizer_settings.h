#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>

namespace app {

class JsonWriter;

// Equalizer state saved with the library document; gains in dB.
struct APP_EXPORT EqualizerSettings {
    bool enabled = false;
    // One of presetNames() or "Custom".
    QString presetName = QStringLiteral("Flat");
    double preamp = 0.0;
    // Lowest frequency first.
    std::array<double, 10> bands{};

    // The ten presets in the order they are offered.
    static const QStringList& presetNames();

    // Throws json::JsonTypeError when bands holds a JSON value other than a list.
    static EqualizerSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const EqualizerSettings&) const = default;
};

} // namespace app
