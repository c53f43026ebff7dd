#pragma once

#include <algorithm>
#include <cmath>

namespace app {

// The engine's volume is cubic: a volume v plays at the amplitude (v / 100)^3 of the media
// (50 % is about -18 dB). The fade is meant in amplitudes, so its gains go through the cube
// root: the outgoing and the incoming amplitude then add up to the base volume's throughout.

// The engine volume that plays at `gain` (0..1) times the amplitude of baseVolume.
inline double engineVolumeForGain(double baseVolume, double gain)
{
    return baseVolume * std::cbrt(std::clamp(gain, 0.0, 1.0));
}

struct CrossfadeVolumes {
    double outgoing = 0;
    double incoming = 0;
};

// The two players' volumes at the share t (0..1) of the fade.
inline CrossfadeVolumes crossfadeVolumesAt(double t, double baseVolume)
{
    const double share = std::clamp(t, 0.0, 1.0);
    return {engineVolumeForGain(baseVolume, 1 - share), engineVolumeForGain(baseVolume, share)};
}

} // namespace app
