#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The values of the command line, UTF-8; empty when missing. With recover, the run only
// finishes or undoes an install a kill cut short in that program folder.
struct UpdaterOptions {
    std::string pid;
    std::string zip;
    std::string target;
    std::string app;
    std::string recover;
};

// Reads the options from the arguments after the program's own path: each name must match
// exactly, the first match with a following argument wins, and that argument is taken as
// it is, even when it looks like an option.
UpdaterOptions readUpdaterOptions(const std::vector<std::string>& arguments);

// The process id read as strtoul reads a decimal number (leading white space, an optional
// sign, digits up to the first other character); none without a digit or beyond 32 bits.
// unsigned long is 64 bits on Linux and 32 on Windows, so the range is checked here.
std::optional<std::uint32_t> parseProcessId(std::string_view text);

} // namespace updater
