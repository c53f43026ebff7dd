#include "library/tags/audio_bitrate.h"

#include "library/tags/audio_file_io.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/id3_tags.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

quint32 bigEndian32(QByteArrayView bytes, qint64 at)
{
    const auto b = [&](qint64 i) { return quint32(static_cast<quint8>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

quint32 littleEndian32(QByteArrayView bytes, qint64 at)
{
    const auto b = [&](qint64 i) { return quint32(static_cast<quint8>(bytes[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// kbit/s by bitrate index. MPEG-1 (ISO/IEC 11172-3) has a row per layer; MPEG-2 and 2.5
// (ISO/IEC 13818-3) have one for Layer I and one shared by Layers II and III.
constexpr int kMpeg1Layer1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr int kMpeg1Layer2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kMpeg1Layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kMpeg2Layer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr int kMpeg2Layer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

struct FrameHeader {
    quint32 version = 0; // 0: 2.5, 2: MPEG-2, 3: MPEG-1
    quint32 layer = 0;   // 1: III, 2: II, 3: I
    quint32 sampleRateIndex = 0;
    qint64 kbps = 0;
    qint64 sampleRate = 0;
    bool padded = false;
    bool mono = false;

    // The frame's length in bytes, header included.
    qint64 length() const
    {
        if (layer == 3)
            return (12 * kbps * 1000 / sampleRate + (padded ? 1 : 0)) * 4;
        const qint64 factor = layer == 1 && version != 3 ? 72 : 144;
        return factor * kbps * 1000 / sampleRate + (padded ? 1 : 0);
    }
    qint64 samplesPerFrame() const
    {
        if (layer == 3)
            return 384;
        return layer == 1 && version != 3 ? 576 : 1152;
    }
    bool sameStream(const FrameHeader& other) const
    {
        return version == other.version && layer == other.layer && sampleRateIndex == other.sampleRateIndex;
    }
};

std::optional<FrameHeader> frameHeader(quint32 word)
{
    if ((word & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    FrameHeader header;
    header.version = (word >> 19) & 3; // 1 is reserved
    header.layer = (word >> 17) & 3;   // 0 is reserved
    const quint32 index = (word >> 12) & 15;
    header.sampleRateIndex = (word >> 10) & 3;
    if (header.version == 1 || header.layer == 0 || index == 0 || index == 15 || header.sampleRateIndex == 3)
        return std::nullopt;
    const int* row = nullptr;
    if (header.version == 3)
        row = header.layer == 3 ? kMpeg1Layer1 : header.layer == 2 ? kMpeg1Layer2 : kMpeg1Layer3;
    else
        row = header.layer == 3 ? kMpeg2Layer1 : kMpeg2Layer23;
    header.kbps = row[index];
    constexpr qint64 kMpeg1Rates[3] = {44100, 48000, 32000};
    const qint64 divisor = header.version == 3 ? 1 : header.version == 2 ? 2 : 4;
    header.sampleRate = kMpeg1Rates[header.sampleRateIndex] / divisor;
    header.padded = (word >> 9) & 1;
    header.mono = ((word >> 6) & 3) == 3;
    return header;
}

// The average bitrate a Xing, Info or VBRI header in the frame at `at` gives from its
// frame and byte counts; none when the frame holds neither header or a count is missing.
std::optional<qint64> vbrHeaderKbps(QByteArrayView bytes, qint64 at, const FrameHeader& header)
{
    const qint64 sideInfo = header.version == 3 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
    qint64 frames = 0;
    qint64 byteCount = 0;
    const qint64 xing = at + 4 + sideInfo;
    const qint64 vbri = at + 4 + 32;
    if (xing + 8 <= bytes.size() && (bytes.sliced(xing, 4) == "Xing" || bytes.sliced(xing, 4) == "Info")) {
        const quint32 flags = bigEndian32(bytes, xing + 4);
        qint64 field = xing + 8;
        if ((flags & 1) && field + 4 <= bytes.size()) {
            frames = bigEndian32(bytes, field);
            field += 4;
        }
        if ((flags & 2) && (flags & 1) && field + 4 <= bytes.size())
            byteCount = bigEndian32(bytes, field);
    } else if (vbri + 18 <= bytes.size() && bytes.sliced(vbri, 4) == "VBRI") {
        byteCount = bigEndian32(bytes, vbri + 10);
        frames = bigEndian32(bytes, vbri + 14);
    }
    // The byte count takes in the frame that holds the header; the frame count does not.
    if (byteCount > header.length())
        byteCount -= header.length();
    if (frames <= 0 || byteCount <= 0)
        return std::nullopt;
    const double seconds = double(frames) * double(header.samplesPerFrame()) / double(header.sampleRate);
    return qint64(std::llround(double(byteCount) * 8 / seconds / 1000));
}

// Where the audio starts: after any ID3v2 tag, whatever its version.
qint64 mp3AudioStart(QByteArrayView bytes)
{
    if (bytes.size() >= 10 && bytes.startsWith("ID3"))
        return 10 + qint64(syncSafeInt(bytes, 6));
    return 0;
}

// The furthest a Xing, Info or VBRI header's fields reach past the start of their frame.
constexpr qint64 kVbrHeaderReach = 64;

// The first frame header from `at` on decides. `complete` (when given) tells whether the
// verdict would stand with more bytes after these: false when the search ran out of bytes,
// or the header found was taken without its follower or VBR fields in view.
std::optional<qint64> firstFrameKbps(QByteArrayView bytes, qint64 at, bool* complete = nullptr)
{
    if (complete)
        *complete = false;
    for (; at + 4 <= bytes.size(); ++at) {
        // Only a byte FF can start a header.
        if (bytes[at] != '\xFF') {
            const qint64 ff = bytes.sliced(at).indexOf('\xFF');
            if (ff < 0)
                return std::nullopt;
            at += ff;
            if (at + 4 > bytes.size())
                return std::nullopt;
        }
        const std::optional<FrameHeader> header = frameHeader(bigEndian32(bytes, at));
        if (!header)
            continue;
        // A header counts only when the next one follows at its length, or the frame ends
        // the bytes: junk before the audio holds false frame syncs.
        const qint64 next = at + header->length();
        if (next + 4 <= bytes.size()) {
            const std::optional<FrameHeader> following = frameHeader(bigEndian32(bytes, next));
            if (!following || !following->sameStream(*header))
                continue;
        }
        if (complete)
            *complete = next + 4 <= bytes.size() && at + kVbrHeaderReach <= bytes.size();
        if (const std::optional<qint64> average = vbrHeaderKbps(bytes, at, *header))
            return average;
        return header->kbps;
    }
    return std::nullopt;
}

// firstFrameKbps over the first `window` bytes of the file from `from` on, of which `bytes`
// holds the start: more are read only when the start does not decide.
std::optional<qint64> firstFrameKbpsInWindow(QByteArray& bytes, qint64 from, qint64 window, QIODevice& file)
{
    bool complete = false;
    const std::optional<qint64> kbps = firstFrameKbps(bytes, 0, &complete);
    if (complete || bytes.size() >= window)
        return kbps;
    const qint64 had = bytes.size();
    if (!file.seek(from + had))
        return kbps;
    bytes.resize(window);
    const qint64 got = file.read(bytes.data() + had, window - had);
    bytes.resize(had + std::max<qint64>(got, 0));
    return firstFrameKbps(bytes, 0);
}

quint16 bigEndian16(QByteArrayView bytes, qint64 at)
{
    return quint16(quint16(static_cast<quint8>(bytes[at])) << 8 | static_cast<quint8>(bytes[at + 1]));
}

// The one place FFmpeg's MP3 reader looks for a Xing, Info or VBRI header: the frame right
// after the ID3v2 tags (it skips one tag after another), found by their sizes alone. Only
// plain ID3v2.3 and 2.4 tags (no footer) are taken: FFmpeg skips others in ways not worth
// copying. A tag header past the head is read from `file`.
std::optional<qint64> ffmpegMp3AudioStart(QByteArrayView head, qint64 fileLength, QIODevice* file)
{
    constexpr int kMaxTags = 16;
    qint64 at = 0;
    for (int tags = 0; tags <= kMaxTags; ++tags) {
        QByteArray read;
        QByteArrayView bytes;
        if (at + 10 <= head.size()) {
            bytes = head.sliced(at, 10);
        } else if (at + 10 <= fileLength && file && file->seek(at)) {
            read = file->read(10);
            bytes = read;
        }
        if (bytes.size() < 10)
            return std::nullopt;
        if (!bytes.startsWith("ID3"))
            return at;
        const auto byte = [&](qint64 i) { return static_cast<quint8>(bytes[i]); };
        if ((byte(3) != 3 && byte(3) != 4) || byte(4) == 0xFF || (byte(5) & 0x10)
            || ((byte(6) | byte(7) | byte(8) | byte(9)) & 0x80))
            return std::nullopt;
        at += 10 + qint64(syncSafeInt(bytes, 6));
    }
    return std::nullopt;
}

// Bytes after the audio's start that hold the first frame's header fields and the header
// of the frame after it.
constexpr qint64 kMp3FirstFramesBytes = 4096;

constexpr qint64 kTicksPerSecond = 14112000;

// The frames FFmpeg's estimate from size and bitrate rests on: it averages the bitrate of
// the frames it reads while it looks at the stream (about the first 54), so a file whose
// first frames all share one bitrate and layout gives exactly that bitrate; a margin on top.
constexpr qint64 kConstantBitrateFrames = 80;

// The header fields FFmpeg's MP3 reader compares between two frames to take them for one
// stream (sync, version, layer, sample rate, channel mode, copyright, original, emphasis).
constexpr quint32 kSameStreamMask = 0xFFFE0CCF;

// What the first frame says about the duration: FFmpeg's, in its own time base (1/14112000 s,
// a whole multiple of every MPEG sample rate's period), from a Xing/Info/VBRI frame count;
// or, for a first frame without any such header, how many bytes from the audio's start
// decide the estimate from size and bitrate FFmpeg makes then.
struct HeaderVerdict {
    std::optional<qint64> ticks;
    qint64 constantBitrateWindow = 0;
};

HeaderVerdict headerVerdict(QByteArrayView audio, qint64 audioStart, qint64 fileLength)
{
    if (audio.size() < 4 || audio.startsWith("ID3"))
        return {};
    const std::optional<FrameHeader> header = frameHeader(bigEndian32(audio, 0));
    if (!header || header->layer != 1)
        return {};
    // The file must read as MPEG audio from here on, or FFmpeg may not take it for MP3.
    const qint64 next = header->length();
    if (next + 4 > audio.size())
        return {};
    const std::optional<FrameHeader> following = frameHeader(bigEndian32(audio, next));
    if (!following || !following->sameStream(*header))
        return {};
    const qint64 sideInfo = header->version == 3 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
    quint32 frames = 0;
    quint32 declaredBytes = 0;
    const qint64 xing = 4 + sideInfo;
    const qint64 vbri = 4 + 32;
    if (xing + 8 > audio.size() || vbri + 4 > audio.size())
        return {};
    const bool xingHeader = audio.sliced(xing, 4) == "Xing" || audio.sliced(xing, 4) == "Info";
    const bool vbriHeader = audio.sliced(vbri, 4) == "VBRI";
    // A padded frame is one byte longer than the first may be.
    if (!xingHeader && !vbriHeader)
        return HeaderVerdict{std::nullopt, std::min(kConstantBitrateFrames * (next + 1) + 4, fileLength - audioStart)};
    if (xingHeader) {
        const quint32 flags = bigEndian32(audio, xing + 4);
        qint64 field = xing + 8;
        if (flags & 1) {
            if (field + 4 > audio.size())
                return {};
            frames = bigEndian32(audio, field);
            field += 4;
        }
        if (flags & 2) {
            if (field + 4 > audio.size())
                return {};
            declaredBytes = bigEndian32(audio, field);
        }
        // A file much longer than the bytes its header declares reads as concatenated files,
        // whose duration FFmpeg estimates from the bitrate instead. Where the verdict would
        // depend on whether the header's own four bytes count, the file is left to FFmpeg.
        if (declaredBytes != 0) {
            const auto concatenated = [&](qint64 from) {
                const quint64 rest = quint64(std::max<qint64>(fileLength - from, 0));
                if (rest == 0)
                    return false;
                const quint64 low = std::min<quint64>(rest, declaredBytes);
                const quint64 delta = std::max<quint64>(rest, declaredBytes) - low;
                return rest > declaredBytes && delta > (low >> 4);
            };
            const bool fromFrame = concatenated(audioStart);
            if (fromFrame != concatenated(audioStart + 4))
                return {};
            if (fromFrame)
                frames = 0;
        }
    }
    if (vbriHeader) {
        if (vbri + 18 > audio.size())
            return {};
        if (bigEndian16(audio, vbri + 4) == 1) {
            declaredBytes = bigEndian32(audio, vbri + 10);
            frames = bigEndian32(audio, vbri + 14);
        }
    }
    if (frames == 0)
        return {};
    return HeaderVerdict{qint64(frames) * header->samplesPerFrame() * (kTicksPerSecond / header->sampleRate), 0};
}

// FFmpeg's estimate for an MP3 without a Xing, Info or VBRI header: the bytes from the audio's
// start to the file's end at the bitrate of its first frames, in its time base. None unless
// the first kConstantBitrateFrames frames (or all, in a shorter file) follow one another with
// one bitrate and one stream layout; `audio` holds the verdict's window.
std::optional<qint64> constantBitrateTicks(QByteArrayView audio, qint64 audioStart, qint64 fileLength)
{
    const qint64 audioBytes = fileLength - audioStart;
    // 8 * bytes * ticks per second stays within 64 bits.
    if (audio.size() < 4 || audioBytes <= 0 || audioBytes > (qint64(1) << 36))
        return std::nullopt;
    const quint32 first = bigEndian32(audio, 0);
    const std::optional<FrameHeader> header = frameHeader(first);
    if (!header)
        return std::nullopt;
    qint64 at = 0;
    for (qint64 frames = 0; frames < kConstantBitrateFrames; ++frames) {
        if (at == audioBytes)
            break; // the file ends with a whole frame
        if (at + 4 > audio.size())
            return std::nullopt;
        const quint32 word = bigEndian32(audio, at);
        const std::optional<FrameHeader> frame = frameHeader(word);
        if (!frame || (word & kSameStreamMask) != (first & kSameStreamMask) || frame->kbps != header->kbps)
            return std::nullopt;
        at += frame->length();
    }
    const qint64 bitsPerSecond = header->kbps * 1000;
    return (8 * audioBytes * kTicksPerSecond + bitsPerSecond / 2) / bitsPerSecond;
}

std::optional<qint64> headerDurationTicks(QByteArrayView audio, qint64 audioStart, qint64 fileLength)
{
    const HeaderVerdict verdict = headerVerdict(audio, audioStart, fileLength);
    if (verdict.ticks || verdict.constantBitrateWindow == 0)
        return verdict.ticks;
    if (audio.size() < verdict.constantBitrateWindow)
        return std::nullopt;
    return constantBitrateTicks(audio.first(verdict.constantBitrateWindow), audioStart, fileLength);
}

// The duration FFmpeg shows for one in its MP3 time base: rescaled to microseconds (to
// nearest) and printed to the centisecond (rounded at the half).
qint64 shownDurationMs(qint64 ticks)
{
    const qint64 micros = (ticks * 125 + 882) / 1764;
    const qint64 shown = micros + 5000;
    return shown / 1000000 * 1000 + shown % 1000000 * 100 / 1000000 * 10;
}

} // namespace

std::optional<qint64> mp3HeaderDurationMs(QByteArrayView audio, qint64 audioStart, qint64 fileLength)
{
    const std::optional<qint64> ticks = headerDurationTicks(audio, audioStart, fileLength);
    if (!ticks)
        return std::nullopt;
    return shownDurationMs(*ticks);
}

std::optional<qint64> readMp3HeaderDurationMs(QByteArrayView head, qint64 fileLength)
{
    const std::optional<qint64> start = ffmpegMp3AudioStart(head, fileLength, nullptr);
    if (!start || *start >= head.size())
        return std::nullopt;
    return mp3HeaderDurationMs(head.sliced(*start), *start, fileLength);
}

std::optional<qint64> readMp3BitrateKbps(QByteArrayView bytes) { return firstFrameKbps(bytes, mp3AudioStart(bytes)); }

std::optional<qint64> readWavBitrateKbps(QByteArrayView bytes)
{
    if (bytes.size() < 28 || !bytes.startsWith("RIFF") || bytes.sliced(8, 4) != "WAVE")
        return std::nullopt;
    qint64 at = 12;
    while (at + 12 <= bytes.size()) {
        const qint64 size = littleEndian32(bytes, at + 4);
        if (bytes.sliced(at, 4) == "fmt ") {
            if (at + 20 > bytes.size())
                return std::nullopt;
            const qint64 bytesPerSecond = littleEndian32(bytes, at + 16);
            if (bytesPerSecond == 0)
                return std::nullopt;
            return (bytesPerSecond * 8 + 500) / 1000;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<qint64> readFlacAverageBitrateKbps(QByteArrayView bytes, qint64 fileLength)
{
    if (bytes.size() < 42 || !bytes.startsWith("fLaC"))
        return std::nullopt;
    const quint64 word = quint64(bigEndian32(bytes, 18)) << 32 | bigEndian32(bytes, 22);
    const quint64 sampleRate = word >> 44;
    const quint64 samples = word & 0xFFFFFFFFFull;
    if (sampleRate == 0 || samples == 0)
        return std::nullopt;
    const double seconds = double(samples) / double(sampleRate);
    const double kbps = double(fileLength) * 8 / seconds / 1000;
    if (!std::isfinite(kbps) || std::fabs(kbps) >= 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(std::llround(kbps));
}

// The bitrate of a WAV or FLAC file from its head; none for other kinds.
std::optional<qint64> nonMp3HeaderKbps(const QString& extension, QByteArrayView head, qint64 fileLength)
{
    if (extension == QLatin1String("wav"))
        return readWavBitrateKbps(head);
    if (extension == QLatin1String("flac"))
        return readFlacAverageBitrateKbps(head, fileLength);
    return std::nullopt;
}

HeaderValues readHeaderValues(const QString& extension, QByteArray& head, qint64 fileLength, QIODevice& file)
{
    const qint64 window = std::min(fileLength, kBitrateHeadBytes);
    const auto wholeHead = [&] {
        if (head.size() < window && file.seek(head.size()))
            head += file.read(window - head.size());
    };
    if (extension != QLatin1String("mp3")) {
        wholeHead();
        return HeaderValues{nonMp3HeaderKbps(extension, head, fileLength), std::nullopt};
    }
    if (head.size() < std::min<qint64>(10, window))
        wholeHead();
    // The bitrate from the frames after the tag, within the head or, for a tag that runs past
    // it, within the small read after the tag; the duration from at most kMp3FirstFramesBytes
    // at FFmpeg's audio start.
    HeaderValues values;
    const qint64 audioStart = mp3AudioStart(head);
    QByteArray afterTag;
    if (audioStart + 4 <= window) {
        if (audioStart < head.size()) {
            QByteArray audio = head.sliced(audioStart);
            values.kbps = firstFrameKbpsInWindow(audio, audioStart, window - audioStart, file);
        } else if (file.seek(audioStart)) {
            QByteArray audio = file.read(std::min(kMp3FirstReadBytes, window - audioStart));
            values.kbps = firstFrameKbpsInWindow(audio, audioStart, window - audioStart, file);
        }
    } else if (audioStart < fileLength && file.seek(audioStart)) {
        const qint64 afterTagWindow = std::min(kMp3AfterTagBytes, fileLength - audioStart);
        afterTag = file.read(std::min(kMp3FirstReadBytes, afterTagWindow));
        values.kbps = firstFrameKbpsInWindow(afterTag, audioStart, afterTagWindow, file);
    }
    const std::optional<qint64> start = ffmpegMp3AudioStart(head, fileLength, &file);
    if (!start || *start >= fileLength)
        return values;
    // The first frames at FFmpeg's audio start, from what was read or by one read: first the
    // few bytes its header fields need, then, for a file without such a header, the frames
    // the estimate from size and bitrate rests on.
    QByteArray read;
    const auto audioAt = [&](qint64 want) -> std::optional<QByteArrayView> {
        want = std::min(want, fileLength - *start);
        if (*start + want <= head.size())
            return QByteArrayView(head).sliced(*start, want);
        if (*start == audioStart && afterTag.size() >= want)
            return QByteArrayView(afterTag).first(want);
        if (read.size() >= want)
            return QByteArrayView(read).first(want);
        if (!file.seek(*start))
            return std::nullopt;
        read = file.read(want);
        return QByteArrayView(read);
    };
    const std::optional<QByteArrayView> firstFrames = audioAt(kMp3FirstFramesBytes);
    if (!firstFrames)
        return values;
    const HeaderVerdict verdict = headerVerdict(*firstFrames, *start, fileLength);
    std::optional<qint64> ticks = verdict.ticks;
    if (!ticks && verdict.constantBitrateWindow > 0) {
        if (const std::optional<QByteArrayView> frames = audioAt(verdict.constantBitrateWindow);
            frames && frames->size() == verdict.constantBitrateWindow)
            ticks = constantBitrateTicks(*frames, *start, fileLength);
    }
    if (ticks)
        values.durationMs = shownDurationMs(*ticks);
    return values;
}

std::optional<qint64> readAudioBitrateKbps(const QString& path, const std::optional<QString>& ffmpeg, int timeLimitMs)
{
    const QString extension = audioExtension(path);
    QFile file(path);
    if (openRegularFile(file)) {
        const qint64 length = file.size();
        QByteArray head = file.read(std::min(length, headerFirstReadBytes(extension)));
        if (const auto kbps = readHeaderValues(extension, head, length, file).kbps)
            return kbps;
    }
    return probeAudioFile(path, ffmpeg, timeLimitMs).bitrateKbps;
}

} // namespace app
