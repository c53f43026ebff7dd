// The Windows file replace and the durable write under wine.
#include "core/platform/win/windows_files.h"

#include "win_test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>

using namespace win_test;

namespace {

TEST(WindowsFiles, AReplacePutsTheNewFileInPlaceAndTheSourceIsGone)
{
    const Folder folder(L"replace");
    const std::wstring target = folder.file(L"Bibliothek \u00fc.json");
    const std::wstring source = folder.file(L"Bibliothek \u00fc.json.tmp");
    ASSERT_TRUE(writeAll(target, "alt"));
    ASSERT_TRUE(writeAll(source, "neu"));
    EXPECT_EQ(app::win::replaceFile(source, target), L"");
    EXPECT_EQ(readAll(target), "neu");
    EXPECT_FALSE(exists(source));
}

// A reader elsewhere (a virus scanner, a backup program) holds the target open. Without
// share-delete the replace fails and nothing changes; with it, newer Windows versions let
// the name go while others (and wine) refuse: either way both files are whole.
TEST(WindowsFiles, ATargetHeldOpenIsReplacedOnlyWhereItsHolderAllowsIt)
{
    struct Case {
        DWORD share;
        bool mayReplace;
    };
    for (const Case c : {Case{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
                         Case{FILE_SHARE_READ | FILE_SHARE_WRITE, false}}) {
        SCOPED_TRACE(c.mayReplace ? "with share-delete" : "without share-delete");
        const Folder folder(L"held");
        const std::wstring target = folder.file(L"state.json");
        const std::wstring source = folder.file(L"state.json.tmp");
        ASSERT_TRUE(writeAll(target, "alt"));
        ASSERT_TRUE(writeAll(source, "neu"));
        const HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);

        const std::wstring error = app::win::replaceFile(source, target);
        // The holder still reads the content it opened.
        char held[8] = {};
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(holder, held, sizeof(held), &got, nullptr));
        EXPECT_EQ(std::string(held, got), "alt");
        CloseHandle(holder);

        if (c.mayReplace && error.empty()) {
            EXPECT_EQ(readAll(target), "neu");
            EXPECT_FALSE(exists(source));
        } else {
            EXPECT_NE(error, L"");
            EXPECT_EQ(readAll(target), "alt");
            EXPECT_EQ(readAll(source), "neu");
        }
    }
}

TEST(WindowsFiles, ADurableWriteHoldsEveryPieceAndADiscardLeavesNoFile)
{
    const Folder folder(L"durable");
    const std::wstring path = folder.file(L"gro\u00df.bin");
    // More than one piece of a megabyte.
    std::string bytes(2'500'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    void* handle = nullptr;
    ASSERT_EQ(app::win::createFileForWriting(path, handle), L"");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(app::win::writeToFile(handle, bytes.data(), bytes.size()), L"");
    EXPECT_EQ(app::win::flushAndClose(handle, path), L"");
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(readAll(path), bytes);

    // A header filled in after the body.
    const std::wstring patched = folder.file(L"patched.bin");
    ASSERT_EQ(app::win::createFileForWriting(patched, handle), L"");
    EXPECT_EQ(app::win::writeToFile(handle, "____body", 8), L"");
    EXPECT_EQ(app::win::seekFile(handle, 0), L"");
    EXPECT_EQ(app::win::writeToFile(handle, "head", 4), L"");
    EXPECT_EQ(app::win::seekFile(handle, 8), L"");
    EXPECT_EQ(app::win::writeToFile(handle, "!", 1), L"");
    EXPECT_EQ(app::win::flushAndClose(handle, patched), L"");
    EXPECT_EQ(readAll(patched), "headbody!");

    const std::wstring dropped = folder.file(L"dropped.bin");
    ASSERT_EQ(app::win::createFileForWriting(dropped, handle), L"");
    EXPECT_EQ(app::win::writeToFile(handle, "x", 1), L"");
    app::win::closeAndDelete(handle, dropped);
    EXPECT_FALSE(exists(dropped));
}

TEST(WindowsFiles, AFileInAMissingFolderCannotBeCreated)
{
    const Folder folder(L"missing");
    void* handle = nullptr;
    EXPECT_NE(app::win::createFileForWriting(folder.file(L"nicht da\\x.bin"), handle), L"");
    EXPECT_EQ(handle, nullptr);
}

} // namespace

namespace {

// The scan and the sync selection enter a folder reached twice (a junction, a second name)
// only once.
TEST(WindowsFiles, OneFileUnderTwoNamesHasOneIdentityAndOthersTheirOwn)
{
    const Folder folder(L"identity");
    const std::wstring file = folder.file(L"Lied \u00e4.mp3");
    const std::wstring link = folder.file(L"zweiter Name.mp3");
    const std::wstring other = folder.file(L"anderes.mp3");
    ASSERT_TRUE(writeAll(file, "a"));
    ASSERT_TRUE(writeAll(other, "a"));
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), file.c_str(), nullptr));
    struct Identity {
        std::uint64_t volume = 0, index = 0;
        bool operator==(const Identity&) const = default;
    };
    const auto identityOf = [](const std::wstring& path) {
        Identity id;
        EXPECT_TRUE(app::win::fileIdentity(path, id.volume, id.index)) << toUtf8(path);
        return id;
    };
    EXPECT_EQ(identityOf(file), identityOf(link));
    EXPECT_FALSE(identityOf(file) == identityOf(other));
    // A folder, also through a path that names it differently.
    const std::wstring self = file.substr(0, file.find_last_of(L'\\'));
    EXPECT_EQ(identityOf(self), identityOf(self + L"\\.\\"));
    EXPECT_FALSE(identityOf(self) == identityOf(file));

    std::uint64_t volume = 0, index = 0;
    EXPECT_FALSE(app::win::fileIdentity(folder.file(L"nicht da"), volume, index));
}

} // namespace

namespace {

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

// The restore's folder probe: a folder lists (empty or not); a missing folder, a file and a
// folder whose permissions refuse listing do not, each with the system's reason.
TEST(WindowsFiles, AFolderPassesTheListingProbeOnlyWhenItsEntriesCanBeListed)
{
    const Folder folder(L"listing");
    const std::wstring empty = folder.file(L"leer");
    const std::wstring full = folder.file(L"voll");
    const std::wstring refusing = folder.file(L"gesperrt");
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(full.c_str(), nullptr));
    ASSERT_TRUE(writeAll(full + L"\\a.json", "{}"));
    ASSERT_TRUE(writeAll(folder.file(L"datei.json"), "{}"));
    // Everyone may do anything but list the folder.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x1;;;WD)(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    ASSERT_TRUE(CreateDirectoryW(refusing.c_str(), &attributes));
    LocalFree(descriptor);

    EXPECT_EQ(app::win::folderListingFailure(empty), L"");
    EXPECT_EQ(app::win::folderListingFailure(full), L"");
    EXPECT_EQ(app::win::folderListingFailure(full + L"\\"), L"");
    EXPECT_NE(app::win::folderListingFailure(folder.file(L"fehlt")), L"");
    EXPECT_NE(app::win::folderListingFailure(folder.file(L"datei.json")), L"");
    // Wine keeps a folder's access list but does not enforce it (and the lane runs as root).
    if (!underWine()) {
        EXPECT_NE(app::win::folderListingFailure(refusing), L"");
    }

    DeleteFileW((full + L"\\a.json").c_str());
    RemoveDirectoryW(empty.c_str());
    RemoveDirectoryW(full.c_str());
    RemoveDirectoryW(refusing.c_str());
}

// The flush of a staged file that stays open: what was written is on the disk; a descriptor
// that cannot be flushed says so.
TEST(WindowsFiles, AnOpenFileIsFlushedThroughItsDescriptor)
{
    const Folder folder(L"flush");
    const std::wstring path = folder.file(L"library.json");
    const int written = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(written, 0);
    ASSERT_EQ(_write(written, "gesichert", 9), 9);
    EXPECT_EQ(app::win::flushDescriptor(written), L"");
    EXPECT_EQ(readAll(path), "gesichert");
    _close(written);

    const int readOnly = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(readOnly, 0);
    EXPECT_NE(app::win::flushDescriptor(readOnly), L"") << "a file opened only for reading";
    _close(readOnly);
    EXPECT_NE(app::win::flushDescriptor(-1), L"");
    EXPECT_EQ(readAll(path), "gesichert");
}
