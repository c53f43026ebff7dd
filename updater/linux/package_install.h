#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::platform {

// The path inside the staging folder that an archive entry's name stands for ("a/b", with
// backslashes read as separators); none when the name would leave the folder: absolute,
// a drive letter, a ".." step, or nothing left.
std::optional<std::string> stagedEntryPath(std::string_view name);

// Unpacks the package into the staging folder (made here, removed in every case) and
// copies its top-level items, the updater's own file aside, into the target folder; then
// deletes the package. On a failure writes what failed to the log path and keeps the
// package; items copied before stay. True when installed.
bool installPackage(const std::string& package, const std::string& target, const std::string& staging,
                    const std::string& logPath);

} // namespace updater::platform
