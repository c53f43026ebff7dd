// The probe worker: duration and bitrate of audio files from FFmpeg's own libraries, opened
// as the FFmpeg program opens an input given with "-i", one file after another in one
// long-lived process.
//
// Each request is one line on standard input: the path's bytes in hexadecimal. Each answer is
// one line on standard output: "R <duration> <bitrate>", the duration in milliseconds as the
// program's "Duration:" line shows it (to the centisecond), the bitrate in kb/s as its
// "bitrate:" shows it, "-" for a value it shows as "N/A" or does not show at all. A damaged
// file can only crash or stall this process, never the player; the player then ends it and
// starts another one.
//
// Free of Qt and of the player's code, so that it starts quickly.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Nothing is logged: the answer carries the values, and formatting log lines nobody reads
// costs time on every file.
void dropLog(void*, int, const char*, va_list) {}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool fromHex(std::string_view hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(char(high << 4 | low));
    }
    return true;
}

struct Values {
    bool duration = false;
    std::int64_t durationMs = 0;
    bool bitrate = false;
    std::int64_t bitrateKbps = 0;
};

void writeAnswer(const Values& values)
{
    char line[64];
    char duration[24] = "-";
    char bitrate[24] = "-";
    if (values.duration)
        std::snprintf(duration, sizeof duration, "%" PRId64, values.durationMs);
    if (values.bitrate)
        std::snprintf(bitrate, sizeof bitrate, "%" PRId64, values.bitrateKbps);
    const int length = std::snprintf(line, sizeof line, "R %s %s\n", duration, bitrate);
    std::fwrite(line, 1, std::size_t(length), stdout);
    std::fflush(stdout);
}

// The values as the program's description of the input shows them: the duration rounded to
// the centisecond it prints, the bitrate truncated to whole kb/s. A negative value is
// printed with a sign the player never read as a value.
Values shownValues(const AVFormatContext* input)
{
    Values values;
    if (input->duration != AV_NOPTS_VALUE) {
        const std::int64_t duration = input->duration + (input->duration <= INT64_MAX - 5000 ? 5000 : 0);
        if (duration >= 0) {
            const std::int64_t seconds = duration / AV_TIME_BASE;
            const std::int64_t centiseconds = (100 * (duration % AV_TIME_BASE)) / AV_TIME_BASE;
            values.duration = true;
            values.durationMs = seconds * 1000 + centiseconds * 10;
        }
    }
    if (input->bit_rate > 0) {
        values.bitrate = true;
        values.bitrateKbps = input->bit_rate / 1000;
    }
    return values;
}

// The format FFmpeg's probe settles on for a file that starts with a large ID3v2 tag, found
// in one step. The probe grows its buffer round by round (2 KB, 4 KB, ...), running every
// demuxer's test on the tag's bytes each time, until the buffer holds the tag and a little
// audio; only that last round can decide, since every round's buffer starts with the tag's
// "ID3", and it judges the bytes after the tag. Asked with that round's buffer at once, the
// probe gives the same format without the rounds before (which cost ~20 ms for a 300 KB
// cover). None: probe as usual.
const AVInputFormat* formatPastLargeTag(const std::string& path)
{
    constexpr long kProbeFirst = 2048;
    constexpr long kProbeMax = 1 << 20;
    constexpr long kLargeTag = 32 * 1024;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    unsigned char header[10];
    const AVInputFormat* format = nullptr;
    if (std::fread(header, 1, sizeof header, file) == sizeof header && std::memcmp(header, "ID3", 3) == 0
        && header[3] != 0xFF && header[4] != 0xFF && !((header[6] | header[7] | header[8] | header[9]) & 0x80)) {
        long tagLength = 10 + (long(header[6]) << 21 | long(header[7]) << 14 | long(header[8]) << 7 | long(header[9]));
        if (header[5] & 0x10)
            tagLength += 10; // a footer
        long size = kProbeFirst;
        while (size <= tagLength + 16)
            size <<= 1;
        if (tagLength >= kLargeTag && size < kProbeMax) {
            std::string buffer(std::size_t(size) + AVPROBE_PADDING_SIZE, '\0');
            std::memcpy(buffer.data(), header, sizeof header);
            const std::size_t got = sizeof header + std::fread(buffer.data() + sizeof header, 1, std::size_t(size) - sizeof header, file);
            // A file that ends inside that round's buffer is judged as far as it goes.
            if (long(got) > tagLength + 16) {
                AVProbeData probe{};
                probe.filename = path.c_str();
                probe.buf = reinterpret_cast<unsigned char*>(buffer.data());
                probe.buf_size = int(got);
                int score = AVPROBE_SCORE_RETRY;
                format = av_probe_input_format2(&probe, 1, &score);
            }
        }
    }
    std::fclose(file);
    return format;
}

// The values "ffmpeg -hide_banner -i <path>" shows for its one input.
Values describe(const std::string& path)
{
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return {};
    input->flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* formatOptions = nullptr;
    av_dict_set(&formatOptions, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    const int opened = avformat_open_input(&input, path.c_str(), formatPastLargeTag(path), &formatOptions);
    av_dict_free(&formatOptions);
    if (opened < 0)
        return {};
    // The program describes an input whose stream parameters were not all found, as long as
    // it has a stream.
    if (avformat_find_stream_info(input, nullptr) < 0 && input->nb_streams == 0) {
        avformat_close_input(&input);
        return {};
    }
    const Values values = shownValues(input);
    avformat_close_input(&input);
    return values;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return !suffix.empty() && text.size() >= suffix.size()
           && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tests name inputs that make the worker crash, as a damaged file can.
    std::string crashSuffix;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        constexpr std::string_view option = "--crash-on-suffix=";
        if (argument.substr(0, option.size()) == option)
            crashSuffix = std::string(argument.substr(option.size()));
    }
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(dropLog);
    std::ios::sync_with_stdio(false);
    std::string request;
    std::string path;
    while (std::getline(std::cin, request)) {
        if (!request.empty() && request.back() == '\r')
            request.pop_back();
        Values values;
        if (fromHex(request, path) && !path.empty() && path.find('\0') == std::string::npos) {
            if (endsWith(path, crashSuffix))
                std::abort();
            values = describe(path);
        }
        writeAnswer(values);
    }
    return 0;
}
