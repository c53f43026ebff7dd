#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater_testing {

// One entry of a ZIP fixture. The name goes in as it is, hostile ones included.
struct ZipEntry {
    enum class Kind { file, folder, symlink };
    ZipEntry(std::string name, std::string content, std::optional<std::uint32_t> mode = std::nullopt,
             Kind kind = Kind::file)
        : name(std::move(name)), content(std::move(content)), mode(mode), kind(kind)
    {
    }

    std::string name;
    std::string content;
    // Unix permissions (without the type) for the archive's external attributes.
    std::optional<std::uint32_t> mode;
    Kind kind;
};

// Writes the archive with libzip; throws when libzip refuses.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

} // namespace updater_testing
