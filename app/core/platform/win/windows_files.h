#pragma once

// The file calls of the Windows form of platform_files. Qt-free, so the Windows lane compiles
// and tests them; platform_files.cpp only converts the texts. Paths are native (backslashes).
// Every call gives an empty text on success, else the system's description.
#include <cstddef>
#include <cstdint>
#include <string>

namespace app::win {

// MoveFileExW with replace and write-through: `to` is the old or the new file, never
// missing. Where Windows refuses (the target open without share-delete), `to` stays as it was.
std::wstring replaceFile(const std::wstring& from, const std::wstring& to);

// A new file written in pieces and flushed to the disk before it counts as written.
// `handle` is the file's handle while open (nullptr otherwise).
std::wstring createFileForWriting(const std::wstring& path, void*& handle);
std::wstring writeToFile(void* handle, const char* bytes, std::size_t size);
// Moves where the next write goes, counted from the file's start.
std::wstring seekFile(void* handle, std::uint64_t offset);
// Flushes and closes; on a failure the file is deleted.
std::wstring flushAndClose(void*& handle, const std::wstring& path);
// Closes and deletes, for a file that is not wanted.
void closeAndDelete(void*& handle, const std::wstring& path);

// Why the folder's entries cannot be listed, empty when they can. Asks for the listing itself
// (FindFirstFileExW): an attribute or access test passes a folder whose NTFS permissions
// refuse listing, and its files would be left out unseen.
std::wstring folderListingFailure(const std::wstring& folder);

// Forces what was written through the C runtime's descriptor (a QFile's handle()) onto the
// disk; the file stays open.
std::wstring flushDescriptor(int descriptor);

// The volume and the file index of a file or folder (links and junctions followed): one
// reached twice under two names is known as the same. False when it cannot be opened.
bool fileIdentity(const std::wstring& path, std::uint64_t& volume, std::uint64_t& index);

} // namespace app::win
