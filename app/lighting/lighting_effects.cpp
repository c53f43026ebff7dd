/*
 * Turns audio levels, a track position and an effect id into a list of LED colours. effectColors
 * works out the terms that a whole frame shares, asks ledHueValue for a hue and a brightness at
 * each LED's relative position, and has hsvColor convert them. Nothing is remembered between
 * frames: movement comes from the track time and tempo, so equal inputs give equal colours.
 */
#include "lighting/lighting_effects.h"

#include "lighting/open_rgb_packets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace app {

namespace {

constexpr double kPi = std::numbers::pi;

double mod360(double value)
{
    // std::fmod keeps the sign of its first argument: -30 stays -30 here and is then lifted to
    // 330.
    const double rest = std::fmod(value, 360.0);
    return rest < 0 ? rest + 360.0 : rest;
}

double fraction(double value)
{
    const double rest = std::fmod(value, 1.0);
    return rest < 0 ? rest + 1.0 : rest;
}

enum class Effect { bass, spectrum, beat, bpm, album, neon, equalizer, aurora, ember, ocean, laser };

Effect effectOf(const QString& id)
{
    static const QList<std::pair<QString, Effect>> ids = {
        {QStringLiteral("spectrum"), Effect::spectrum}, {QStringLiteral("beat"), Effect::beat},
        {QStringLiteral("bpm"), Effect::bpm},           {QStringLiteral("album"), Effect::album},
        {QStringLiteral("neon"), Effect::neon},         {QStringLiteral("equalizer"), Effect::equalizer},
        {QStringLiteral("aurora"), Effect::aurora},     {QStringLiteral("ember"), Effect::ember},
        {QStringLiteral("ocean"), Effect::ocean},       {QStringLiteral("laser"), Effect::laser},
    };
    for (const auto& [name, effect] : ids) {
        if (name == id)
            return effect;
    }
    // "bass" has no entry in the table, so it ends here together with unknown ids.
    return Effect::bass;
}

struct HueValue {
    double hue;
    double value;
};

// The values every LED of a frame shares.
struct FrameTerms {
    const LightingFrame& f;
    Effect effect;
    double pulse;
    double beats; // t × bpm / 60
    double onset;
};

// p runs from 0 at the first LED to 1 at the last. The returned value may exceed 1, so the caller
// has to clamp it.
HueValue ledHueValue(const FrameTerms& terms, double p)
{
    const LightingFrame& f = terms.f;
    const double B = f.brightness;
    const double L = f.level;
    const double S = f.bass;
    const double M = f.mid;
    const double H = f.high;
    const double t = f.time;
    switch (terms.effect) {
    case Effect::bass:
        break;
    case Effect::spectrum:
        return {mod360(t * (H * 150 + 55) + p * 360 + M * 65), (M * 0.3 + 0.18 + H * 0.52) * B};
    case Effect::beat: {
        // A full pulse without an onset gives 0.4, enough for hue 12 but only 0.436 of the
        // brightness. Once the pulse drops to 0.75 or below, the hue returns to 228 unless an
        // onset or strong bass holds it.
        const double flash = std::max({terms.onset, terms.pulse * 0.4, S > 0.82 ? 0.75 : 0.0});
        return {flash > 0.3 ? 12.0 : 228.0, (flash * 0.94 + 0.06) * B};
    }
    case Effect::bpm: {
        // Whole beats make the hue jump by 64 degrees and then hold: 2.6 s at 120 BPM is beat 5.2,
        // so n is 5.
        const double n = std::floor(terms.beats);
        const double q = std::max(terms.pulse, terms.onset);
        return {mod360(n * 64 + p * 35 + H * 40), (S * 0.36 + 0.22 + q * 0.42) * B};
    }
    case Effect::album:
        return {mod360(f.albumHue + p * 42 + H * 12), (S * 0.3 + 0.28 + M * 0.25) * B};
    case Effect::neon: {
        const double w = (std::sin(6 * t + 2 * kPi * p) + 1) / 2;
        return {mod360(170 * p + 285 + (H * 120 + 25) * t), ((H * 0.52 + 0.25) * w + 0.16) * B};
    }
    case Effect::equalizer:
        // Four LEDs sit at 0, 1/3, 2/3 and 1, which gives one to bass, one to mid and two to high.
        // A single LED shows bass.
        if (p < 1.0 / 3.0)
            return {8, (S * 0.95 + 0.05) * B};
        if (p < 2.0 / 3.0)
            return {112, (M * 0.95 + 0.05) * B};
        return {202, (H * 0.95 + 0.05) * B};
    case Effect::aurora: {
        const double w = (std::sin(t * (M * 5 + 2) + 3 * kPi * p) + 1) / 2;
        return {mod360(p * 85 + 108 + H * 50), (w * (S * 0.38 + 0.22) + 0.1 + H * 0.34) * B};
    }
    case Effect::ember: {
        // The threshold for the highs varies along the strip from 0.58 to just under 0.88, so LEDs
        // spark at different levels; an onset sparks them all.
        const bool spark = f.onset || H > fraction(7 * p) * 0.3 + 0.58;
        if (spark)
            return {42, B};
        return {S * 32 + 4, (S * 0.72 + 0.04 + M * 0.18) * B};
    }
    case Effect::ocean: {
        const double w = (std::sin(t * (5 * S + 2.5) - 4 * kPi * p) + 1) / 2;
        return {H * 32 + 188 + 20 * w, (w * (M * 0.42 + 0.18) + 0.08 + S * 0.25) * B};
    }
    case Effect::laser: {
        const double phase = fraction(terms.beats);
        double d = std::abs(p - phase);
        // Distance is measured around a ring, so the beam leaves one end and enters the other: p
        // 0.98 and phase 0.02 are 0.04 apart, which makes r 0.48.
        d = std::min(d, 1 - d);
        const double r = std::max(0.0, 1 - 13 * d);
        return {mod360(H * 70 + 320), (r * (S * 0.55 + 0.45) + 0.025 + (f.onset ? 0.3 : 0.0)) * B};
    }
    }
    return {M * 88 + 215, std::max((L * 0.92 + 0.08) * B, (S * 0.94 + 0.06) * B)};
}

} // namespace

const QList<LightingEffect>& lightingEffects()
{
    // A new id also needs an entry in effectOf, otherwise it shows the bass effect.
    static const QList<LightingEffect> effects = {
        {QStringLiteral("bass"), QStringLiteral("Bass Pulse")},
        {QStringLiteral("spectrum"), QStringLiteral("Spectrum Flow")},
        {QStringLiteral("beat"), QStringLiteral("Beat Flash")},
        {QStringLiteral("bpm"), QStringLiteral("BPM Cycle")},
        {QStringLiteral("album"), QStringLiteral("Album Colors")},
        {QStringLiteral("neon"), QStringLiteral("Neon Wave")},
        {QStringLiteral("equalizer"), QStringLiteral("Equalizer Bars")},
        {QStringLiteral("aurora"), QStringLiteral("Aurora Bass")},
        {QStringLiteral("ember"), QStringLiteral("Feuersturm")},
        {QStringLiteral("ocean"), QStringLiteral("Ozeanwelle")},
        {QStringLiteral("laser"), QStringLiteral("Laser Beat")},
    };
    return effects;
}

double trackColorSeed(const QString& album)
{
    quint64 sum = 0;
    for (QChar unit : album)
        sum += unit.unicode();
    return double(sum % 360);
}

QColor hsvColor(double hue, double saturation, double value)
{
    const double h = mod360(hue) / 60.0;
    const double c = value * saturation;
    const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
    const double m = value - c;
    double r = 0;
    double g = 0;
    double b = 0;
    // A tiny negative hue can round up to exactly 360 in mod360, which makes h 6; the limit of 5
    // still yields red.
    switch (std::min(int(h), 5)) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
    }
    const auto byte = [m](double channel) { return std::clamp(int(std::lround((channel + m) * 255)), 0, 255); };
    return QColor(byte(r), byte(g), byte(b));
}

QList<QColor> effectColors(const LightingFrame& frame, int ledCount)
{
    const int k = std::clamp(ledCount, 1, openrgb::kMaxLedColors);
    const Effect effect = effectOf(frame.effect);
    const double beats = frame.time * frame.bpm / 60;
    // The negative half of the sine is cut off first, because an even power would turn it into a
    // second pulse per beat. The tenth power narrows the rest to a short blink that peaks a
    // quarter into the beat.
    const double pulse = std::pow(std::max(0.0, std::sin(2 * kPi * beats)), 10);
    const FrameTerms terms{frame, effect, pulse, beats, frame.onset ? 1.0 : 0.0};
    const double saturation = effect == Effect::beat ? 0.95 : 0.88;
    QList<QColor> colors;
    colors.reserve(k);
    for (int i = 0; i < k; ++i) {
        // A single LED would otherwise divide zero by zero.
        const double p = k == 1 ? 0.0 : double(i) / (k - 1);
        const HueValue hv = ledHueValue(terms, p);
        // The lower bound keeps LEDs faintly lit in silence. The upper one is needed by laser,
        // which can reach 1.325 on an onset.
        colors.append(hsvColor(hv.hue, saturation, std::clamp(hv.value, 0.015, 1.0)));
    }
    return colors;
}

} // namespace app
