#include "mp3_tag_writer_fuzz_entry.h"

#include "library/id3_tags.h"
#include "library/mp3_tag_writer.h"

#include <cstdlib>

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

} // namespace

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
    if (const std::optional<QByteArray> file
        = applied(rebuildMp3Tag(input, input.size(), DesktopLibraryTrack(fields), options), input)) {
        const std::optional<Id3v2Walk> walk = walkId3v2(*file);
        require(walk && walk->flags == 0 && walk->stoppedAt == walk->tagEnd);
        const Id3v2Tags tags = id3v2TagsOf(*walk, *file);
        require(tags.title == fields.title && tags.album == fields.album && tags.year == fields.year
                && tags.bpm == 120.0 && tags.artist.isEmpty());
        require(embeddedRatingOf(*walk, *file) == 4);
    }
    // A broken extended header (the flag set, no frame found behind it) may hide the new
    // frame too: the rating writer leaves every byte but the size as it was.
    const std::optional<Id3v2Walk> old = walkId3v2(input);
    const bool hidden = old && (old->flags & 0x40) && old->frames.isEmpty() && !old->deunsynchronised;
    for (const qint64 stars : {0, 3, 5}) {
        if (const std::optional<QByteArray> file = applied(patchMp3Rating(input, input.size(), stars), input)) {
            const std::optional<Id3v2Walk> walk = walkId3v2(*file);
            require(walk && (hidden || embeddedRatingOf(*walk, *file) == stars));
        }
    }
}

} // namespace testing_support
