/*
 * Composes random track mixes from a table of definitions and opens one of them as a library list.
 * A first pass notes for each track, as bits of a 64-bit mask, which definitions it meets; a
 * second gathers the candidates of those with enough tracks. Each remaining definition then
 * shuffles its candidates and takes the front part. One generator serves all definitions in table
 * order, so the result depends on the seed, the order of the tracks and the order of the table.
 */
#include "library/mixes/generated_mix.h"

#include "core/iso_time.h"
#include "core/text_case.h"
#include "library/library_state.h"
#include "library/mixes/mix_definition.h"

#include <QHash>
#include <QRandomGenerator>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

namespace app {

namespace {
constexpr qsizetype kMinimumTracks = 10;
constexpr qsizetype kBaseLength = 12;
constexpr quint32 kExtraLengths = 9; // 0 to 8 tracks beyond the base length

// The last-played times by normalised path, parsed once each. Most tracks have none, so a
// bit table over a few characters near the end of the path answers most look-ups before
// the whole path is hashed.
class LastPlayedTimes {
public:
    explicit LastPlayedTimes(const OrderedMap<QString, QString>& lastPlayedAtIso)
    {
        times_.reserve(lastPlayedAtIso.size());
        // Doubling keeps the size a power of two, which the masking in quickBit relies on. At 16
        // bits or more per entry few bits are set: 1000 entries give 16384 bits.
        while (bitCount_ < quint64(lastPlayedAtIso.size()) * 16) // small enough to stay in the cache
            bitCount_ <<= 1;
        bits_.assign(size_t(bitCount_ / 64), 0);
        for (const auto& entry : lastPlayedAtIso) {
            // The keys are views, not copies, so the map's strings must outlive this object.
            times_.insert(QStringView(entry.key), isoTimeMs(entry.value));
            const quint64 bit = quickBit(entry.key);
            bits_[size_t(bit / 64)] |= quint64(1) << (bit % 64);
        }
    }

    std::optional<qint64> find(const QString& normalizedPath) const
    {
        if (times_.isEmpty())
            return std::nullopt;
        const quint64 bit = quickBit(normalizedPath);
        // A clear bit proves the path absent. A set bit may come from another path, so the hash
        // table has the last word.
        if (!(bits_[size_t(bit / 64)] & (quint64(1) << (bit % 64))))
            return std::nullopt;
        const auto it = times_.constFind(QStringView(normalizedPath));
        // An entry whose time is empty looks the same to the caller as a missing one.
        return it == times_.cend() ? std::nullopt : it.value();
    }

private:
    // The length and the 12 characters before a file extension.
    quint64 quickBit(QStringView path) const
    {
        quint64 h = quint64(path.size()) * 0x9E3779B97F4A7C15ull;
        const qsizetype end = path.size() - 4;
        for (qsizetype i = std::max<qsizetype>(0, end - 12); i < end; ++i)
            h = (h ^ path[i].unicode()) * 0x100000001B3ull;
        // The mask keeps only low bits, so the high ones are folded into them first. Filling and
        // finding must share this function, or present paths would be missed.
        return (h ^ (h >> 29)) & (bitCount_ - 1);
    }

    QHash<QStringView, std::optional<qint64>> times_;
    std::vector<quint64> bits_;
    quint64 bitCount_ = 1024;
};

// Fisher–Yates from the last index down, so a seed gives the same order everywhere.
void shuffle(std::vector<int>& items, QRandomGenerator& random)
{
    // The signed index makes an empty list start at -1 and skip the loop. The draw runs from 0 to
    // i inclusive, so an item may stay in place.
    for (qsizetype i = qsizetype(items.size()) - 1; i > 0; --i)
        std::swap(items[size_t(i)], items[random.bounded(quint32(i + 1))]);
}
} // namespace

QList<GeneratedMix> composeGeneratedMixes(const QList<DesktopLibraryTrack>& tracks,
                                          const OrderedMap<QString, QString>& lastPlayedAtIso, const QDateTime& now,
                                          quint64 seed)
{
    const QList<MixDefinition>& definitions = mixDefinitions();
    static_assert(sizeof(quint64) * 8 >= 38);
    // Bit d stands for definition d in every mask, and counts has 64 slots, so a longer table
    // would not fit.
    Q_ASSERT(definitions.size() <= 64);
    std::vector<int> genreRules;
    std::vector<int> otherRules;
    for (int d = 0; d < int(definitions.size()); ++d)
        (definitions[d].rule() == MixRuleKind::genre ? genreRules : otherRules).push_back(d);

    const LastPlayedTimes lastPlayed(lastPlayedAtIso);

    // One pass over the library: the facts of each track, then the definitions it meets.
    // The genre rules read nothing but the genre, so their verdict is kept per genre text.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    std::vector<quint64> met(size_t(tracks.size()));
    std::array<qsizetype, 64> counts{};
    QHash<QStringView, quint64> genreMasks;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const DesktopLibraryTrack& track = tracks[i];
        MixTrackFacts facts = MixTrackFacts::of(track, nowMs, lastPlayed.find(track.normalizedPath()), false);
        auto known = genreMasks.constFind(QStringView(track.genre()));
        if (known == genreMasks.cend()) {
            // Filled only when a genre is met for the first time, so a rule outside genreRules
            // must not rely on lowerGenre.
            facts.lowerGenre = lowerCased(track.genre());
            quint64 genreMask = 0;
            for (int d : genreRules) {
                if (definitions[d].matches(facts))
                    genreMask |= quint64(1) << d;
            }
            known = genreMasks.insert(QStringView(track.genre()), genreMask);
        }
        quint64 mask = known.value();
        for (int d : otherRules) {
            if (definitions[d].matches(facts))
                mask |= quint64(1) << d;
        }
        met[size_t(i)] = mask;
        // Visits only the set bits: mask - 1 clears the lowest, so binary 10100 counts definitions
        // 2 and 4 and then ends.
        while (mask) {
            ++counts[size_t(std::countr_zero(mask))];
            mask &= mask - 1;
        }
    }

    const quint32 seedWords[2] = {quint32(seed), quint32(seed >> 32)};
    QRandomGenerator random(seedWords, 2);
    QList<GeneratedMix> mixes;
    quint64 dropped = 0; // definitions with too few candidates
    std::vector<std::vector<int>> candidates(size_t(definitions.size()));
    for (int d = 0; d < int(definitions.size()); ++d) {
        // The counts from the first pass allow one exact reservation per list, and definitions
        // below the minimum get no list at all.
        if (counts[size_t(d)] >= kMinimumTracks)
            candidates[size_t(d)].reserve(size_t(counts[size_t(d)]));
        else
            dropped |= quint64(1) << d;
    }
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        for (quint64 mask = met[size_t(i)] & ~dropped; mask; mask &= mask - 1)
            candidates[size_t(std::countr_zero(mask))].push_back(int(i));
    }
    for (int d = 0; d < int(definitions.size()); ++d) {
        std::vector<int>& chosen = candidates[size_t(d)];
        // The dropped definitions have empty lists here and are skipped before any draw, so they
        // don't shift the random numbers of those after them.
        if (qsizetype(chosen.size()) < kMinimumTracks)
            continue;
        shuffle(chosen, random);
        // The length is drawn even when the candidates run short: 15 candidates with a draw of 6
        // give min(15, 18) = 15 tracks. Changing the number or order of draws changes every later
        // mix for the same seed.
        const qsizetype length = std::min(qsizetype(chosen.size()), kBaseLength + random.bounded(kExtraLengths));
        const MixDefinition& definition = definitions[d];
        GeneratedMix mix{definition.id(), definition.title(), definition.subtitle(), definition.icon(),
                         definition.color(), {}};
        mix.tracks.reserve(length);
        for (qsizetype k = 0; k < length; ++k)
            mix.tracks.append(tracks[chosen[size_t(k)]]);
        mixes.append(std::move(mix));
    }
    return mixes;
}

void openGeneratedMix(LibraryState& library, const GeneratedMix& mix)
{
    // Hands over the tracks already chosen, so opening a mix draws nothing anew.
    library.openLibrarySubList(QStringLiteral("mix:") + mix.id, mix.title, mix.tracks, PageId::Home);
}

} // namespace app
