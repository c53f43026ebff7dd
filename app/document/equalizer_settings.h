#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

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

    static constexpr int kBandCount = 10;
    // Centre frequencies of the bands in Hz, in band order.
    static constexpr std::array<int, kBandCount> kBandFrequencies{60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};

    // Default initialisers keep designated initialisation of a few fields warning-free on g++.
    struct Changes {
        std::optional<bool> enabled{};
        std::optional<QString> presetName{};
        std::optional<double> preamp{};
        std::optional<std::array<double, kBandCount>> bands{};
    };

    // The ten presets in the order they are offered.
    static const QStringList& presetNames();

    // Throws json::JsonTypeError when bands holds a JSON value other than a list.
    static EqualizerSettings fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;
    // Given values are taken as they are (no clamping).
    EqualizerSettings copyWith(const Changes& changes) const;
    // A copy with the band (0..9) set to the gain clamped to -12..12, as a hand-set profile.
    EqualizerSettings withBand(int index, double gain) const;
    // The engine filters for preamp and bands ("volume=…dB,equalizer=f=…"); empty when
    // nothing is to be filtered. Independent of enabled.
    QString audioFilter() const;

    bool operator==(const EqualizerSettings&) const = default;
};

} // namespace app
