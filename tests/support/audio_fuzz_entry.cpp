/*
 * Runs one input through the audio readers and aborts the process when a result breaks a rule. The
 * ID3v2 walk is checked frame by frame for bounds, then the input is read again piecewise through
 * a QBuffer, and both ways must agree. The readers called at the end have their results discarded,
 * so there only a crash or a sanitizer report can show a problem.
 */
#include "audio_fuzz_entry.h"

#include "library/tags/audio_bitrate.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/id3_tags.h"

#include <QBuffer>

#include <cstdlib>

namespace testing_support {

using namespace app;

namespace {

// Unlike assert, this also works in builds with NDEBUG, and a fuzzer records the abort as a crash.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// An empty view passes wherever it points, even at null, so callers that need content must check
// for it themselves.
bool inside(QByteArrayView part, QByteArrayView whole)
{
    return part.isEmpty()
        || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

void feedAudioByteReaders(QByteArrayView input)
{
    if (const std::optional<Id3v2Walk> walk = walkId3v2(input)) {
        const QByteArrayView walked = walk->walkedBytes(input);
        for (const Id3v2Frame& frame : walk->frames) {
            require(frame.id.size() == 4 && frame.size >= 0 && frame.bodyOffset == frame.headerOffset + 10);
            // The body is held against the walked bytes, the header against the tag's end: a frame
            // at offset 10 with size 5 needs at least 25 walked bytes and a tagEnd of 20 or more.
            require(frame.bodyOffset + frame.size <= walked.size() && frame.headerOffset + 10 <= walk->tagEnd);
            (void)decodeId3Text(walk->body(input, frame));
            if (const std::optional<Id3v2FrameData> data = frameData(*walk, input, frame)) {
                // The view may point into the walked bytes or into the storage the result carries
                // itself.
                require(inside(data->data, walked) || inside(data->data, data->storage));
                (void)decodeId3Text(data->data);
            }
        }
        (void)id3v2TagsOf(*walk, input);
        if (const std::optional<int> stars = embeddedRatingOf(*walk, input))
            require(*stars >= 0 && *stars <= 5);
        // Emptiness is tested first because inside() would accept an empty picture.
        if (const std::optional<EmbeddedPicture> picture = embeddedPictureOf(*walk, input))
            require(!picture->data.isEmpty() && (inside(picture->data, walked) || inside(picture->data, picture->storage)));
    }
    // Reading only the tag region must give what the whole input gives.
    QBuffer file;
    file.setData(input.toByteArray());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray region = readId3v2TagRegion(file, input.size());
        const std::optional<Id3v2Walk> whole = walkId3v2(input);
        const std::optional<Id3v2Walk> partial = walkId3v2(region);
        // Must come before the comparisons below, which dereference partial after testing only
        // whole.
        require(whole.has_value() == partial.has_value());
        if (whole) {
            require(whole->frames == partial->frames);
            for (const Id3v2Frame& frame : whole->frames)
                require(whole->body(input, frame) == partial->body(region, frame));
        }
        // The readers give from the value tag what they give from the whole input.
        const QByteArray values = readId3v2ValueTag(file, input.size(), {}, true);
        require(parseId3v2Tags(values) == parseId3v2Tags(input));
        require(parseEmbeddedRating(values) == parseEmbeddedRating(input));
        const std::optional<EmbeddedPicture> picture = parseEmbeddedPicture(values);
        const std::optional<EmbeddedPicture> wholePicture = parseEmbeddedPicture(input);
        require(picture.has_value() == wholePicture.has_value());
        require(!picture || (picture->data == wholePicture->data && picture->extension == wholePicture->extension));
        // With false as the last argument only the text tags are compared, not rating or picture.
        require(parseId3v2Tags(readId3v2ValueTag(file, input.size(), {}, false)) == parseId3v2Tags(input));
    }
    (void)decodeId3Text(input);
    (void)resolveId3Genre(QString::fromLatin1(input.first(std::min<qsizetype>(input.size(), 64))));
    (void)parseId3v1Tags(input);
    (void)readMp3BitrateKbps(input);
    (void)readWavBitrateKbps(input);
    (void)readFlacAverageBitrateKbps(input, input.size());
    (void)parseFfmpegProbe(input);
}

} // namespace testing_support
