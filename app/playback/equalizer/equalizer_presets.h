#pragma once

// The equalizer room of playback: the presets, the filter chain on the players, the card
// and the dialog.

#include "app_export.h"

#include "document/equalizer_settings.h"

#include <QString>

#include <array>
#include <optional>

namespace app {

using EqualizerGains = std::array<double, EqualizerSettings::kBandCount>;

// The band centres in Hz, lowest first (the filter chain and the dialog share them).
inline constexpr const std::array<int, EqualizerSettings::kBandCount>& kEqualizerBands =
    EqualizerSettings::kBandFrequencies;

// The gains of a preset named in EqualizerSettings::presetNames(); none for "Custom" and
// any other name.
APP_EXPORT std::optional<EqualizerGains> equalizerPresetGains(const QString& presetName);

// The name the user reads for a preset: "Eigenes Profil" for hand-set bands ("Custom").
APP_EXPORT QString equalizerPresetLabel(const QString& presetName);

// The band label: "600" below 1000 Hz, "12k" from there on.
APP_EXPORT QString formatEqFrequency(int hz);

} // namespace app
