// The probe worker: describes audio files with FFmpeg's own libraries, as the FFmpeg program
// describes an input given with "-i", one file after another in one long-lived process.
//
// Each request is one line on standard input: the path's bytes in hexadecimal. Each answer is
// one line on standard output: "R " (or "C " when the description was cut at the cap)
// followed by the hexadecimal bytes of the log text the FFmpeg program would print for that
// input. The player parses it exactly as it parses the program's error output. A damaged
// file can only crash or stall this process, never the player; the player then ends it and
// starts another one.
//
// Free of Qt and of the player's code, so that it starts in a few milliseconds.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// As much of one input's description as the player keeps of the program's error output.
constexpr std::size_t kDescriptionCap = 8 * 1024 * 1024;

std::string description;
bool descriptionCut = false;
int printPrefix = 1;

void append(std::string_view text)
{
    const std::size_t room = description.size() < kDescriptionCap ? kDescriptionCap - description.size() : 0;
    if (text.size() > room)
        descriptionCut = true;
    description.append(text.substr(0, room));
}

void collectLog(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    char line[2048];
    va_list copy;
    va_copy(copy, arguments);
    const int length = av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    if (length < 0)
        return;
    if (std::size_t(length) < sizeof line) {
        append(std::string_view(line, std::size_t(length)));
        return;
    }
    std::string longLine(std::size_t(length) + 1, '\0');
    av_log_format_line2(context, level, format, arguments, longLine.data(), int(longLine.size()), &printPrefix);
    longLine.resize(std::size_t(length));
    append(longLine);
}

// Plain text for the log, as the program's own messages read.
void note(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    av_vlog(nullptr, AV_LOG_FATAL, format, arguments);
    va_end(arguments);
}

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

void writeAnswer()
{
    static const char digits[] = "0123456789abcdef";
    std::string line = descriptionCut ? "C " : "R ";
    line.reserve(2 + description.size() * 2 + 1);
    for (const unsigned char c : description) {
        line.push_back(digits[c >> 4]);
        line.push_back(digits[c & 15]);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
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

// What "ffmpeg -hide_banner -i <path>" prints about its one input.
void describe(const std::string& path)
{
    AVFormatContext* input = avformat_alloc_context();
    if (!input) {
        note("%s: %s\n", path.c_str(), "Cannot allocate memory");
        return;
    }
    input->flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* formatOptions = nullptr;
    av_dict_set(&formatOptions, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    const int opened = avformat_open_input(&input, path.c_str(), formatPastLargeTag(path), &formatOptions);
    av_dict_free(&formatOptions);
    if (opened < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(opened, reason, sizeof reason);
        note("%s: %s\n", path.c_str(), reason);
        return;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        note("%s: could not find codec parameters\n", path.c_str());
        if (input->nb_streams == 0) {
            avformat_close_input(&input);
            return;
        }
    }
    av_dump_format(input, 0, path.c_str(), 0);
    avformat_close_input(&input);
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
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(collectLog);
    std::ios::sync_with_stdio(false);
    std::string request;
    std::string path;
    while (std::getline(std::cin, request)) {
        if (!request.empty() && request.back() == '\r')
            request.pop_back();
        description.clear();
        descriptionCut = false;
        printPrefix = 1;
        if (fromHex(request, path) && !path.empty() && path.find('\0') == std::string::npos) {
            if (endsWith(path, crashSuffix))
                std::abort();
            describe(path);
        }
        writeAnswer();
    }
    return 0;
}
