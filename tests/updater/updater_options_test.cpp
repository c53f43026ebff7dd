/*
 * Fixes how the updater reads its command line: one table checks which value each option gets from
 * a list of arguments, the other which texts count as a process id. Option values stay plain text,
 * empty when the option is missing. Turning the process id into a number is a separate call, whose
 * result is empty when the text is no valid id.
 */
#include "updater/core/updater_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using updater::parseProcessId;
using updater::readUpdaterOptions;
using updater::UpdaterOptions;

TEST(UpdaterOptions, ReadsEachOptionByItsExactName)
{
    // Each option is searched for on its own in the whole list, and an argument taken as a value
    // can still match as a name. In --app --pid --pid 5 the app is "--pid", and so is the pid, as
    // its first match is the argument that --app took.
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        // In the order pid, zip, target, app, recover.
        UpdaterOptions expected;
    } cases[] = {
        {"all four in order",
         {"--pid", "42", "--zip", "/p.zip", "--target", "/t", "--app", "/t/tolvane"},
         {"42", "/p.zip", "/t", "/t/tolvane", ""}},
        {"any order, other arguments ignored",
         {"x", "--app", "/a", "-v", "--target", "/t", "--zip", "/z", "--pid", "7", "tail"},
         {"7", "/z", "/t", "/a", ""}},
        {"zip last has no value", {"--pid", "42", "--zip"}, {"42", "", "", "", ""}},
        {"other letter case is not the option", {"--PID", "42", "--Zip", "/z"}, {"", "", "", "", ""}},
        {"the next argument is taken verbatim", {"--zip", "--target", "/t"}, {"", "--target", "/t", "", ""}},
        {"first match wins", {"--pid", "1", "--pid", "2"}, {"1", "", "", "", ""}},
        {"a lone name gives nothing", {"--pid"}, {"", "", "", "", ""}},
        {"a value may look like another option's name", {"--app", "--pid", "--pid", "5"}, {"--pid", "", "", "--pid", ""}},
        {"a name must match in full", {"--pidx", "1", "-pid", "2", "--pid ", "3"}, {"", "", "", "", ""}},
        {"values are kept as they are", {"--target", " /a b/ ", "--app", ""}, {"", "", " /a b/ ", "", ""}},
        {"nothing", {}, {"", "", "", "", ""}},
        {"the recovery's folder", {"--recover", "/t"}, {"", "", "", "", "/t"}},
        {"the recovery beside the others", {"--target", "/t", "--recover", "--pid"}, {"", "", "/t", "", "--pid"}},
    };
    for (const auto& c : cases) {
        const UpdaterOptions read = readUpdaterOptions(c.arguments);
        // Compared field by field, so a failure shows which option went wrong.
        EXPECT_EQ(read.pid, c.expected.pid) << c.label;
        EXPECT_EQ(read.zip, c.expected.zip) << c.label;
        EXPECT_EQ(read.target, c.expected.target) << c.label;
        EXPECT_EQ(read.app, c.expected.app) << c.label;
        EXPECT_EQ(read.recover, c.expected.recover) << c.label;
    }
}

TEST(UpdaterOptions, ReadsTheProcessIdAsStrtoulWithin32Bits)
{
    // Decimal digits are read after leading white space and a sign, up to the first other
    // character: 42abc gives 42 and 0x10 gives 0. Text without a digit there gives nothing.
    const struct {
        const char* text;
        // Unlike strtoul(), -5 is refused and not wrapped round, while -0 is still 0. The largest
        // id is 4294967295, and leading zeros don't count against it. 184467440737095516160 is ten
        // times 2^64, which would come out as 0 if 64-bit overflow went unnoticed.
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"1234", 1234u},
        {"  \t\n42", 42u},
        {"42abc", 42u},
        {"42 7", 42u},
        {"+9", 9u},
        {"007", 7u},
        {"0x10", 0u},
        {"-0", 0u},
        {"4294967295", 4294967295u},
        {"00000000000004294967295", 4294967295u},
        {"abc", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
        {"-5", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999", std::nullopt},
        {"184467440737095516160", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProcessId(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
