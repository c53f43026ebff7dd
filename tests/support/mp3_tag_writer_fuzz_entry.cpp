#include "mp3_tag_writer_fuzz_entry.h"

#include "library/tags/id3_tags.h"
#include "library/tags/mp3_tag_writer.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace testing_support {

using namespace app;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The written file, or none when the writer refused.
std::optional<QByteArray> applied(const TagRewrite& rewrite, QByteArrayView input)
{
    if (!rewrite.error.isEmpty()) {
        require(rewrite.head.isEmpty());
        return std::nullopt;
    }
    require(rewrite.resumeAt >= 0 && rewrite.resumeAt <= input.size());
    return rewrite.head + input.sliced(rewrite.resumeAt).toByteArray();
}

// The first counter of at least 4 bytes, or none; none also when it does not fit 64 bits.
std::optional<qint64> playCountOf(const Id3v2Walk& walk, QByteArrayView file)
{
    for (const Id3v2Frame& frame : walk.frames) {
        if (frame.id != "PCNT")
            continue;
        const std::optional<Id3v2FrameData> data = frameData(walk, file, frame);
        if (!data || data->data.size() < 4)
            continue;
        quint64 value = 0;
        for (const char byte : data->data) {
            if (value >> 55)
                return std::nullopt;
            value = (value << 8) | quint8(byte);
        }
        return qint64(value);
    }
    return std::nullopt;
}

} // namespace

// The frames of a walk other than those with the given ids, as id and body.
QList<std::pair<QByteArray, QByteArray>> framesBut(QByteArrayView file, const QList<QByteArray>& ids)
{
    QList<std::pair<QByteArray, QByteArray>> kept;
    if (const std::optional<Id3v2Walk> walk = walkId3v2(file)) {
        for (const Id3v2Frame& frame : walk->frames) {
            if (!ids.contains(frame.id))
                kept.append({frame.id, walk->body(file, frame).toByteArray()});
        }
    }
    return kept;
}

void feedMp3TagWriters(QByteArrayView input)
{
    DesktopLibraryTrackFields fields;
    fields.path = QStringLiteral("fuzz.mp3");
    fields.title = QStringLiteral("Titel");
    fields.album = QStringLiteral("Album");
    fields.year = QStringLiteral("2001");
    fields.bpm = 120.4;
    TagWriteOptions options;
    options.comment = QStringLiteral("c");
    options.playCount = 3;
    options.rating = 4;
    const std::optional<int> oldVersion = id3v2HeaderVersion(input);
    const bool known = !oldVersion || *oldVersion == 3 || *oldVersion == 4;
    const QList<QByteArray> replaced = {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TDRC", "TBPM",
                                        "TCOM", "TPUB", "TPRO", "COMM", "PCNT", "POPM"};
    if (const std::optional<QByteArray> file
        = applied(rebuildMp3Tag(input, input.size(), DesktopLibraryTrack(fields), options), input)) {
        require(known);
        const std::optional<Id3v2Walk> walk = walkId3v2(*file);
        require(walk && walk->flags == 0 && walk->stoppedAt == walk->tagEnd && walk->reachedEnd);
        const Id3v2Tags tags = id3v2TagsOf(*walk, *file);
        // A tempo the file already held as the track holds it stays as written.
        const std::optional<double> bpm = parseId3v2Tags(input).bpm == 120.4 ? 120.4 : 120.0;
        require(tags.title == fields.title && tags.album == fields.album && tags.year == fields.year
                && tags.bpm == bpm && tags.artist.isEmpty());
        require(embeddedRatingOf(*walk, *file) == 4);
        // Every frame that was not replaced is carried over unchanged, in its order, after
        // the new ones; only empty frames are dropped.
        auto carried = framesBut(input, replaced);
        carried.removeIf([](const auto& frame) { return frame.second.isEmpty(); });
        require(framesBut(*file, replaced) == carried);
    }
    for (const qint64 stars : {0, 3, 5}) {
        if (const std::optional<QByteArray> file = applied(patchMp3Rating(input, input.size(), stars), input)) {
            require(known);
            const std::optional<Id3v2Walk> walk = walkId3v2(*file);
            require(walk && embeddedRatingOf(*walk, *file) == stars);
            // Only rating frames change.
            require(framesBut(*file, {"POPM"}) == framesBut(input, {"POPM"}));
        }
    }
    for (const qint64 count : {qint64(0), qint64(5), qint64(1) << 33}) {
        if (const std::optional<QByteArray> file = applied(patchMp3PlayCount(input, input.size(), count), input)) {
            require(known);
            const std::optional<Id3v2Walk> walk = walkId3v2(*file);
            require(walk && playCountOf(*walk, *file) == std::min<qint64>(count, 0xFFFFFFFFLL));
            // Only counter frames change.
            require(framesBut(*file, {"PCNT"}) == framesBut(input, {"PCNT"}));
        }
    }
    for (const qint64 bpm : {7, 128}) {
        if (const std::optional<QByteArray> file = applied(patchMp3Tempo(input, input.size(), bpm), input)) {
            require(known);
            const std::optional<Id3v2Walk> walk = walkId3v2(*file);
            require(walk && id3v2TagsOf(*walk, *file).bpm == double(bpm));
            // Only tempo frames change.
            require(framesBut(*file, {"TBPM"}) == framesBut(input, {"TBPM"}));
        }
    }
}

} // namespace testing_support
