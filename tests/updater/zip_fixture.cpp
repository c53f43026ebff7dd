/*
 * Builds a ZIP on disk from a list of entries, adding each to an in-memory libzip archive and then
 * setting its external attributes. Nothing reaches the path until zip_close, so a refused entry
 * discards the archive and throws without writing.
 */
#include "zip_fixture.h"

#include <zip.h>

#include <stdexcept>

#include <sys/stat.h>

namespace updater_testing {

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed for " + path);
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::Kind::folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller: libzip reads it during zip_close, so
            // entries must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                           : -1;
            // A successful add hands the source to the archive; after a failed one it is still
            // ours to free.
            if (index < 0 && source)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            throw std::runtime_error("libzip refused the entry " + entry.name);
        }
        const std::uint32_t type = entry.kind == ZipEntry::Kind::symlink  ? S_IFLNK
                                   : entry.kind == ZipEntry::Kind::folder ? S_IFDIR
                                                                          : S_IFREG;
        if (entry.mode || entry.kind == ZipEntry::Kind::symlink) {
            // Unix mode sits in the upper 16 bits: a file with 0644 gives 0100644 << 16, or
            // 0x81A40000.
            const std::uint32_t mode = type | entry.mode.value_or(0777);
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
        } else {
            // As a Windows packer writes it: no Unix permissions.
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_DOS,
                                             entry.kind == ZipEntry::Kind::folder ? 0x10 : 0x20);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it must still be released.
        zip_discard(archive);
        throw std::runtime_error("zip_close failed for " + path);
    }
}

} // namespace updater_testing
