/*
 * Holds the gain table behind the named presets and the texts for presets and bands. A preset is
 * found by its position in EqualizerSettings::presetNames(), so a name added, removed or moved
 * there needs the same change in the table.
 */
#include "playback/equalizer/equalizer_presets.h"

namespace app {

namespace {

// Rows in the order of EqualizerSettings::presetNames().
constexpr std::array<EqualizerGains, 10> kPresetGains{{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       // Flat
    {6, 5, 3, 1, 0, 0, 0, 0, 0, 0},       // Bass Boost
    {5, 3, 1, -1, -2, 1, 3, 4, 4, 3},     // Rock
    {-1, 2, 4, 5, 3, 0, -1, -1, -1, -1},  // Pop
    {6, 4, 1, 0, -2, 2, 4, 5, 5, 4},      // Dance / Electronic
    {6, 4, 2, 1, 0, -1, 1, 2, 2, 1},      // Hip-Hop
    {3, 2, 1, 2, -1, -1, 0, 1, 2, 3},     // Jazz
    {3, 2, 1, 0, -1, -1, 0, 2, 3, 4},     // Classical
    {-2, -1, 0, 2, 5, 5, 3, 1, 0, -1},    // Vocal
    {4, 3, 2, 0, -1, 1, 2, 3, 3, 2},      // Loudness
}};

} // namespace

std::optional<EqualizerGains> equalizerPresetGains(const QString& presetName)
{
    const QStringList& names = EqualizerSettings::presetNames();
    Q_ASSERT(names.size() == qsizetype(kPresetGains.size()));
    const qsizetype index = names.indexOf(presetName);
    // Covers an unknown name, for which indexOf gives -1, and also a name beyond the table's end
    // in builds where the assert is compiled out.
    if (index < 0 || index >= qsizetype(kPresetGains.size()))
        return std::nullopt;
    return kPresetGains[size_t(index)];
}

QString equalizerPresetLabel(const QString& presetName)
{
    return presetName == QLatin1String("Custom") ? QStringLiteral("Eigenes Profil") : presetName;
}

QString formatEqFrequency(int hz)
{
    if (hz < 1000)
        return QString::number(hz);
    // Whole-number division drops the remainder: 12000 gives "12k", and only full thousands are
    // shown exactly.
    return QString::number(hz / 1000) + QLatin1Char('k');
}

} // namespace app
