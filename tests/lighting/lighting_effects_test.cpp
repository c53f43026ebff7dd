/*
 * Checks the colours that effectColors() computes from a frame of audio levels, beat data and
 * brightness, one colour per LED. The tests set only the frame fields that matter to them and
 * compare with values worked out by hand from the effect's formula, or with another call that must
 * agree. Brightness values v run from 0.015 to 1 and are rounded to 0 to 255. The helpers behind
 * the effects, trackColorSeed() and hsvColor(), are tested directly as well.
 */
#include "lighting/lighting_effects.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using app::effectColors;
using app::LightingFrame;

// Fields not set here keep the defaults of LightingFrame, which the tests use as silence without
// an onset.
LightingFrame frameOf(const QString& effect, double brightness)
{
    LightingFrame frame;
    frame.effect = effect;
    frame.brightness = brightness;
    return frame;
}

// Plain channel numbers are compared because equality of QColor also looks at the colour model it
// was made with, and a list of integers prints readably on failure.
QList<int> rgb(const QColor& color) { return {color.red(), color.green(), color.blue()}; }

TEST(LightingEffectsTest, ColoursOfSpelledOutFrames)
{
    LightingFrame beatOnset = frameOf(QStringLiteral("beat"), 1.0);
    beatOnset.onset = true;
    const LightingFrame bassSilence = frameOf(QStringLiteral("bass"), 0.8);
    LightingFrame beatQuiet = frameOf(QStringLiteral("beat"), 0.1);
    beatQuiet.bass = 0.8;
    struct Case {
        const char* name;
        LightingFrame frame;
        QList<int> rgb;
    };
    const QList<Case> cases = {
        {"beat with onset", beatOnset, {255, 61, 13}},
        {"bass in silence", bassSilence, {2, 8, 16}},
        // v = 0.06 × 0.1 before the clamp to 0.015.
        {"beat without onset", beatQuiet, {0, 1, 4}},
    };
    for (const Case& c : cases) {
        const QList<QColor> colors = effectColors(c.frame, 1);
        // Stops before colors[0] is read from a list that may be empty.
        ASSERT_EQ(colors.size(), 1) << c.name;
        EXPECT_EQ(rgb(colors[0]), c.rgb) << c.name;
    }
}

TEST(LightingEffectsTest, EqualizerBarsByThirds)
{
    // Three different levels show which band an LED takes: LED 0 shows the bass, LED 1 the middle
    // and LEDs 2 and 3 the high band.
    LightingFrame frame = frameOf(QStringLiteral("equalizer"), 1.0);
    frame.bass = 1.0;
    frame.mid = 0.5;
    frame.high = 0.0;
    const QList<QColor> colors = effectColors(frame, 4);
    ASSERT_EQ(colors.size(), 4);
    QList<int> hues;
    for (const QColor& color : colors)
        hues.append(color.hsvHue());
    // Qt's hue of a rounded colour is within a degree of the one the effect chose.
    const QList<int> expected = {8, 112, 202, 202};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(hues[i], expected[i], 1) << "LED " << i;
    // v = e × 0.95 + 0.05 of the band of its third.
    EXPECT_EQ(colors[0].value(), 255);
    // 0.5 × 0.95 + 0.05 = 0.525, and 0.525 × 255 = 133.9 rounds to 134. The silent high band below
    // keeps 0.05, which gives 13.
    EXPECT_EQ(colors[1].value(), int(std::lround(0.525 * 255)));
    EXPECT_EQ(colors[3].value(), int(std::lround(0.05 * 255)));
}

TEST(LightingEffectsTest, LaserSpotRunsOncePerBeat)
{
    // Without an onset the middle is 1.025 × 0.8 = 0.82, or 209. With one it would be 1.325 × 0.8
    // = 1.06, so only that round reaches the upper clamp.
    for (const bool onset : {false, true}) {
        LightingFrame frame = frameOf(QStringLiteral("laser"), 0.8);
        frame.bpm = 120;
        frame.time = 1.25; // 1.25 × 120 / 60 = 2.5 beats: the spot in the middle
        frame.bass = 1.0;
        frame.onset = onset;
        const QList<QColor> colors = effectColors(frame, 3);
        ASSERT_EQ(colors.size(), 3);
        // The middle r = 1: v = (1 × (1 × 0.55 + 0.45) + 0.025 + onset) × B, clamped to 1.
        EXPECT_EQ(colors[1].value(), int(std::lround(std::min(1.0, (1.025 + (onset ? 0.3 : 0)) * 0.8) * 255)));
        // The ends are half a strip away: r = 0.
        const double ends = (0.025 + (onset ? 0.3 : 0)) * 0.8;
        // 0.025 × 0.8 = 0.02 gives 5 and lies just above the floor of 0.015; with the onset 0.325
        // × 0.8 = 0.26 gives 66.
        EXPECT_EQ(colors[0].value(), int(std::lround(std::max(ends, 0.015) * 255))) << onset;
        EXPECT_EQ(colors[2].value(), colors[0].value());
    }
}

TEST(LightingEffectsTest, AlbumHueIsTheSumOfItsCodeUnits)
{
    // 'A' is 65 and 'B' is 66, which makes 131; the frame loop test expects this hue for its album
    // "AB".
    EXPECT_EQ(app::trackColorSeed(QStringLiteral("AB")), 131.0);
    EXPECT_EQ(app::trackColorSeed(QString()), 0.0);
    // 360 × 'h' (104) wraps round: 37440 mod 360 = 0.
    EXPECT_EQ(app::trackColorSeed(QString(360, QLatin1Char('h'))), 0.0);
    // One UTF-16 code unit, U+00FC = 252. Summing the two UTF-8 bytes would give 195 + 188 = 383,
    // which wraps to 23.
    EXPECT_EQ(app::trackColorSeed(QStringLiteral("ü")), 252.0);
}

TEST(LightingEffectsTest, UnknownIdShowsBassAndLedCountsAreClamped)
{
    LightingFrame frame = frameOf(QStringLiteral("disco"), 0.7);
    frame.level = 0.4;
    frame.bass = 0.6;
    frame.mid = 0.3;
    // The copy differs in the effect id alone, so equal colours mean that the unknown id took the
    // path of "bass".
    LightingFrame bass = frame;
    bass.effect = QStringLiteral("bass");
    EXPECT_EQ(effectColors(frame, 5), effectColors(bass, 5));
    // Zero and negative counts still give one colour, and 2048 is the upper limit.
    EXPECT_EQ(effectColors(frame, 0).size(), 1);
    EXPECT_EQ(effectColors(frame, -3).size(), 1);
    EXPECT_EQ(effectColors(frame, 3000).size(), 2048);
}

TEST(LightingEffectsTest, OneLedSitsAtTheStartOfTheStrip)
{
    // With p = 0 a single LED shows what the first LED of a longer strip shows.
    LightingFrame frame = frameOf(QStringLiteral("spectrum"), 0.9);
    frame.time = 3.7;
    frame.high = 0.4;
    frame.mid = 0.6;
    for (const QString& effect : {QStringLiteral("spectrum"), QStringLiteral("neon"), QStringLiteral("aurora"),
                                  QStringLiteral("ocean"), QStringLiteral("laser")}) {
        frame.effect = effect;
        EXPECT_EQ(effectColors(frame, 1).at(0), effectColors(frame, 7).at(0)) << effect.toStdString();
        // The third LED must differ from the first; otherwise an effect that paints the whole
        // strip in one colour would pass the check above without using the position.
        EXPECT_NE(effectColors(frame, 7).at(0), effectColors(frame, 7).at(2)) << effect.toStdString();
    }
}

TEST(LightingEffectsTest, EveryEffectIsItsOwnAndNeverFullyDark)
{
    const QList<app::LightingEffect>& effects = app::lightingEffects();
    // A new effect has to raise this number; the loop below then covers it without further
    // changes.
    ASSERT_EQ(effects.size(), 11);
    // Uneven levels, time and tempo make it unlikely that two different formulas land on the same
    // six colours.
    LightingFrame lively = frameOf(QStringLiteral("bass"), 0.6);
    lively.level = 0.5;
    lively.bass = 0.35;
    lively.mid = 0.7;
    lively.high = 0.45;
    lively.time = 2.13;
    lively.albumHue = 77;
    lively.bpm = 97;
    // The reference is "bass" because an id that effectColors() does not know falls back to it. An
    // effect that is listed but not handled would therefore return exactly these colours.
    const QList<QColor> bassColors = effectColors(lively, 6);
    for (const app::LightingEffect& effect : effects) {
        LightingFrame frame = lively;
        frame.effect = effect.id;
        if (effect.id != QStringLiteral("bass"))
            EXPECT_NE(effectColors(frame, 6), bassColors) << effect.id.toStdString();
        // Silence at the lowest brightness still lights: v ≥ 0.015, so some channel ≥ 4.
        LightingFrame silent = frameOf(effect.id, 0.1);
        // In HSV the largest channel equals v, and 0.015 × 255 = 3.8 rounds to 4, whatever the
        // hue.
        for (const QColor& color : effectColors(silent, 9))
            EXPECT_GE(std::max({color.red(), color.green(), color.blue()}), 4) << effect.id.toStdString();
    }
}

TEST(LightingEffectsTest, EmberSparksOnEveryLedAtAnOnset)
{
    LightingFrame frame = frameOf(QStringLiteral("ember"), 0.5);
    frame.onset = true;
    for (const QColor& color : effectColors(frame, 5)) {
        // The spark replaces the ember's own colour on the whole strip, at full strength before
        // the brightness: 0.5 × 255 = 127.5 rounds to 128.
        EXPECT_NEAR(color.hsvHue(), 42, 1);
        EXPECT_EQ(color.value(), int(std::lround(0.5 * 255)));
    }
}

TEST(LightingEffectsTest, HsvConversionBySector)
{
    struct Case {
        double hue;
        QList<int> rgb;
    };
    // The corners of the six sectors, then hues outside the circle: 360 wraps to 0 and -60 to 300.
    // Hue 30 lies inside a sector, where green is 127.5 and must round to 128.
    for (const Case& c : {Case{0, {255, 0, 0}}, Case{60, {255, 255, 0}}, Case{120, {0, 255, 0}},
                          Case{180, {0, 255, 255}}, Case{240, {0, 0, 255}}, Case{300, {255, 0, 255}},
                          Case{360, {255, 0, 0}}, Case{-60, {255, 0, 255}}, Case{30, {255, 128, 0}}})
        EXPECT_EQ(rgb(app::hsvColor(c.hue, 1.0, 1.0)), c.rgb) << c.hue;
    // Without saturation the hue has no influence and the three channels equal the value.
    EXPECT_EQ(rgb(app::hsvColor(200, 0.0, 0.5)), (QList<int>{128, 128, 128}));
}

} // namespace
