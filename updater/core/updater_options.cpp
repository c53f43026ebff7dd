/*
 * Picks five named values out of the argument list and, separately, turns the text of a process id
 * into a number. The values stay plain strings, and a missing option looks the same as an empty
 * one.
 */
#include "updater/core/updater_options.h"

namespace updater {

namespace {

std::string optionValue(const std::vector<std::string>& arguments, std::string_view name)
{
    // The bound leaves out a name in last place, which has no value. The scan moves by one, so
    // "--zip --pid 7" gives zip the value "--pid" and pid the value "7".
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name)
            return arguments[i + 1];
    }
    return {};
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

UpdaterOptions readUpdaterOptions(const std::vector<std::string>& arguments)
{
    UpdaterOptions options;
    options.pid = optionValue(arguments, "--pid");
    options.zip = optionValue(arguments, "--zip");
    options.target = optionValue(arguments, "--target");
    options.app = optionValue(arguments, "--app");
    options.recover = optionValue(arguments, "--recover");
    return options;
}

std::optional<std::uint32_t> parseProcessId(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t limit = 0xFFFFFFFFu;
    std::uint64_t value = 0;
    bool anyDigit = false;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        // Before each step value is at most 4294967295, so the multiplication fits in 64 bits.
        // 4294967296 sets tooLarge, and later digits are passed over without being added.
        if (!tooLarge) {
            value = value * 10 + std::uint64_t(text[i] - '0');
            tooLarge = value > limit;
        }
    }
    if (!anyDigit || tooLarge)
        return std::nullopt;
    // strtoul negates a signed number in unsigned long; any negative but zero lies beyond
    // 32 bits there.
    if (negative && value != 0)
        return std::nullopt;
    return std::uint32_t(value);
}

} // namespace updater
