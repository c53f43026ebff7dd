/*
 * Checks two text-building functions of the equalizer and Speaking Mode cards by handing them
 * settings objects directly, so no widget, player or page is started. Each expectation compares
 * the complete German text.
 */
#include "document/equalizer_settings.h"
#include "document/speaking_mode_settings.h"
#include "playback/equalizer/equalizer_card.h"
#include "playback/speaking/speaking_mode_card.h"

#include <gtest/gtest.h>

namespace {

TEST(EqualizerSummary, PresetAndPreampWhenOnElseTheKeptPreset)
{
    struct Case {
        bool enabled;
        const char* preset;
        double preamp;
        const char* text;
    };
    // The stored name "Custom" is shown as "Eigenes Profil", and the gain is rounded to one
    // decimal with its sign kept, so 2.26 reads "+2.3". When off, the gain is left out and the
    // preset is still named.
    const QList<Case> cases = {
        {true, "Flat", 0.0, "Flat aktiv · Vorverstärkung +0.0 dB"},
        {true, "Rock", -3.5, "Rock aktiv · Vorverstärkung -3.5 dB"},
        {true, "Custom", 2.26, "Eigenes Profil aktiv · Vorverstärkung +2.3 dB"},
        {false, "Rock", -3.5, "Ausgeschaltet · Rock bleibt gespeichert"},
        {false, "Custom", 0.0, "Ausgeschaltet · Eigenes Profil bleibt gespeichert"},
    };
    for (const Case& c : cases) {
        app::EqualizerSettings settings;
        settings.enabled = c.enabled;
        settings.presetName = QString::fromUtf8(c.preset);
        settings.preamp = c.preamp;
        EXPECT_EQ(app::equalizerSummary(settings), QString::fromUtf8(c.text));
    }
}

TEST(OtherAudioLevelLabel, WatchedProgramsThenCommunicationOnly)
{
    app::SpeakingModeSettings s;
    EXPECT_EQ(app::otherAudioLevelLabel(s), QStringLiteral("Andere Audio-Anwendungen"));
    s.communicationOnly = true;
    EXPECT_EQ(app::otherAudioLevelLabel(s), QStringLiteral("Kommunikations-Apps"));
    // communicationOnly is still true here, so this also proves that a chosen program list takes
    // precedence.
    s.watchedProcessExecutables = {"discord.exe"};
    EXPECT_EQ(app::otherAudioLevelLabel(s), QStringLiteral("Ausgewählte Programme"));
}

} // namespace
