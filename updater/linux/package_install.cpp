/*
 * Installs an update package, a ZIP archive, into a program folder under a journal. installPackage
 * takes the folder's lock, recovers what an earlier run left, makes the staging folder and hands
 * over to Installer. There extract has to come first: it checks the entries, writes them into
 * staging and notes their permissions. putInPlace then plans the changes and passes the plan to
 * installJournalled. Failures travel as exceptions up to installPackage, which runs the recovery,
 * writes the log and returns false.
 */
#include "updater/linux/package_install.h"

#include "product_identity.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error = 0)
{
    std::string text = what + ": " + path;
    if (error != 0)
        text += " (" + std::string(std::strerror(error)) + ")";
    throw InstallFailure(text);
}

struct Entry {
    zip_uint64_t index;
    std::string name;
    std::string path; // inside the staging folder
    bool folder;
    std::optional<mode_t> mode; // the archive's Unix permissions, when it has them
};

constexpr size_t chunkSize = 64 * 1024;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Owns one file descriptor, so that it is closed when an exception leaves the scope. It can't be
// copied: two owners would close the same number twice, the second time perhaps a file opened
// since.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void writeAll(int fd, const char* data, size_t size, const std::string& path)
{
    // write may take fewer bytes than asked: of 65536 with 40960 written, data moves on and 24576
    // stay for the next round.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and could repeat for ever, so it is reported as a full
        // disk.
        if (written <= 0)
            fail("Datei konnte nicht geschrieben werden", path, written < 0 ? errno : ENOSPC);
        data += written;
        size -= size_t(written);
    }
}

// Only A to Z are folded, without the locale; other bytes, such as those of a UTF-8 umlaut, must
// match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

class Installer {
public:
    Installer(std::string staging, std::string target) : staging_(std::move(staging)), target_(std::move(target))
    {
        // umask can only be read by setting it, so the old value is put back at once.
        umask_ = ::umask(0);
        ::umask(umask_);
    }

    void extract(const std::string& package)
    {
        int code = 0;
        std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(package.c_str(), ZIP_RDONLY, &code));
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string reason = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw InstallFailure("Das Update-Paket ist kein lesbares ZIP-Archiv: " + package + " (" + reason + ")");
        }
        // Every name is checked before the first byte is written.
        const std::vector<Entry> entries = readEntries(archive.get());
        std::vector<char> buffer(chunkSize);
        for (const Entry& entry : entries) {
            const std::string path = staging_ + "/" + entry.path;
            // Archives need not list their folders, so a file's parent is made as well: bin for
            // bin/app. For a file at the top parentOf gives an empty string and makeFolders does
            // nothing.
            makeFolders(entry.folder ? entry.path : parentOf(entry.path));
            if (entry.folder)
                continue;
            // Opened by index and not by name, so that of two entries with the same name each
            // gives its own content.
            std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive.get(), entry.index, 0));
            if (!source)
                throw InstallFailure("Eintrag konnte nicht gelesen werden: " + entry.name + " ("
                                     + zip_strerror(archive.get()) + ")");
            // A later entry with the same path overwrites the earlier one through O_TRUNC. 0600
            // keeps the file to its owner until putInPlace sets the final mode.
            Descriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.get() < 0)
                fail("Datei konnte nicht entpackt werden", path, errno);
            // Read to the end, so that libzip checks the entry's length and checksum.
            for (;;) {
                const zip_int64_t read = zip_fread(source.get(), buffer.data(), buffer.size());
                if (read < 0)
                    throw InstallFailure("Eintrag ist beschädigt: " + entry.name + " ("
                                         + zip_file_strerror(source.get()) + ")");
                if (read == 0)
                    break;
                writeAll(out.get(), buffer.data(), size_t(read), path);
            }
            // Flushed here because the files are later only renamed: a rename that reached the
            // disk before the data could leave a partial file after a power cut. close is checked
            // too, as some file systems report a failed write only then.
            if (::fsync(out.get()) != 0 || out.close() != 0)
                fail("Datei konnte nicht entpackt werden", path, errno);
            // The last entry of a path decides: without a mode of its own it also clears the one
            // an earlier duplicate left.
            if (entry.mode)
                modes_[entry.path] = *entry.mode;
            else
                modes_.erase(entry.path);
        }
    }

    // Puts every staged file in its place by renames within the target folder, under a
    // journal that the next run finishes or undoes: a kill at any point leaves one version.
    void putInPlace(InstallFolder& folder)
    {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        for (const std::string& name : childrenOf(staging_)) {
            if (equalsIgnoringCase(name, ZORVIK_UPDATER_FILE_NAME))
                continue;
            collect(name, files, folders);
        }
        // Every refusal comes before the first change.
        std::vector<JournalEntry> plan;
        // collect lists a folder before what is in it, so parents come before their children in
        // the plan, and folders before files. With bin/app staged and no bin in the target, the
        // plan is folder bin, then added bin/app.
        for (const std::string& made : folders) {
            struct stat status {};
            const std::string destination = target_ + "/" + made;
            if (::lstat(destination.c_str(), &status) == 0) {
                if (!S_ISDIR(status.st_mode))
                    fail("Ein Ordner kann keine vorhandene Datei ersetzen", destination);
                continue;
            }
            // A folder that is there already gets no journal entry, so the journal does not claim
            // it as made by this install.
            plan.push_back({JournalEntry::Kind::folder, made});
        }
        for (const std::string& file : files)
            plan.push_back({checkDestination(file) ? JournalEntry::Kind::replaced : JournalEntry::Kind::added, file});

        updater::installJournalled(folder, plan, [this](const JournalEntry& entry) {
            // The mode is set on the staged path, so this has to run while the file still lies in
            // staging; a rename then carries the mode along. Without it a file would keep the 0600
            // from extract.
            const std::string source = staging_ + "/" + entry.relative;
            if (::chmod(source.c_str(), modeFor(entry.relative)) != 0)
                fail("Datei konnte nicht vorbereitet werden", source, errno);
        });
    }

private:
    std::vector<Entry> readEntries(zip_t* archive)
    {
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        if (count < 0)
            throw InstallFailure("Das Update-Paket ist kein lesbares ZIP-Archiv");
        std::vector<Entry> entries;
        for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
            const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
            if (!rawName)
                throw InstallFailure("Eintrag ohne lesbaren Namen im Update-Paket (Nr. " + std::to_string(index) + ")");
            Entry entry{index, rawName, {}, false, std::nullopt};
            const std::optional<std::string> path = stagedEntryPath(entry.name);
            if (!path)
                throw InstallFailure("Eintrag verweist aus dem Entpackordner heraus: " + entry.name);
            entry.path = *path;
            if (entry.path.find_first_of("\r\n\t") != std::string::npos)
                throw InstallFailure("Eintrag mit Steuerzeichen im Namen: " + entry.name);
            entry.folder = entry.name.back() == '/' || entry.name.back() == '\\';

            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0
                && system == ZIP_OPSYS_UNIX) {
                // The upper 16 bits hold the Unix mode, file type included: attributes 0x81ED0000
                // give 0100755, a regular file with 0755.
                const mode_t mode = mode_t(attributes >> 16);
                const mode_t type = mode & S_IFMT;
                // Type 0 passes, as an archive may carry permission bits without a type. Links,
                // devices, pipes and sockets are refused, since extract can only create files and
                // folders.
                if (type != 0 && type != S_IFREG && type != S_IFDIR)
                    throw InstallFailure("Eintrag ist weder Datei noch Ordner (etwa eine Verkn\u00fcpfung): "
                                         + entry.name);
                if (type == S_IFDIR)
                    entry.folder = true;
                // No bits at all count as no information and leave the choice to modeFor.
                // Otherwise setuid, setgid and sticky are dropped and the umask is applied:
                // 0100775 with umask 022 gives 0755.
                if ((mode & 07777) != 0)
                    entry.mode = mode & 0777 & ~umask_;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    static std::string parentOf(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }

    // Makes the folders of a path inside the staging folder, one step at a time; a step
    // that exists must be a real folder (never a link: the staging folder holds none).
    void makeFolders(const std::string& relative)
    {
        std::string path = staging_;
        size_t start = 0;
        while (start < relative.size()) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos)
                end = relative.size();
            path += "/" + relative.substr(start, end - start);
            start = end + 1;
            if (::mkdir(path.c_str(), 0700) == 0)
                continue;
            struct stat status {};
            // If lstat succeeds but finds no folder, errno is still EEXIST from mkdir and is shown
            // as ENOTDIR; if lstat fails, errno is its own reason.
            if (errno != EEXIST || ::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                fail("Ordner konnte nicht entpackt werden", path, errno == EEXIST ? ENOTDIR : errno);
        }
    }

    // Sorted, so that a failing run has copied the same items every time.
    static std::vector<std::string> childrenOf(const std::string& folder)
    {
        std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
        if (!directory)
            fail("Ordner konnte nicht gelesen werden", folder, errno);
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        while (const dirent* child = ::readdir(directory.get())) {
            const std::string name = child->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
            errno = 0;
        }
        if (errno != 0)
            fail("Ordner konnte nicht gelesen werden", folder, errno);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Gathers paths relative to staging, which hold for the target too. lstat does not follow
    // links, so whatever is not a real folder counts as a file.
    void collect(const std::string& relative, std::vector<std::string>& files, std::vector<std::string>& folders)
    {
        const std::string source = staging_ + "/" + relative;
        struct stat status {};
        if (::lstat(source.c_str(), &status) != 0)
            fail("Entpackte Datei fehlt", source, errno);
        if (!S_ISDIR(status.st_mode)) {
            files.push_back(relative);
            return;
        }
        folders.push_back(relative);
        for (const std::string& name : childrenOf(source))
            collect(relative + "/" + name, files, folders);
    }

    // Whether a file is there to replace; refuses what a new file cannot take the place of.
    bool checkDestination(const std::string& relative)
    {
        const std::string destination = target_ + "/" + relative;
        struct stat existing {};
        if (::lstat(destination.c_str(), &existing) != 0) {
            // Only ENOENT means that the file is new; with another error it is unknown what lies
            // there, so the install stops.
            if (errno != ENOENT)
                fail("Datei konnte nicht gepr\u00fcft werden", destination, errno);
            return false;
        }
        if (S_ISDIR(existing.st_mode))
            fail("Eine Datei kann keinen vorhandenen Ordner ersetzen", destination);
        // A rename needs write permission on the folder, not on the file, so without this check a
        // write-protected file would be replaced. The test of the mode bits also holds for root,
        // whom faccessat would let through. AT_EACCESS asks for the effective user.
        if ((existing.st_mode & 0222) == 0
            || (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS)))
            fail("Die Datei ist schreibgesch\u00fctzt", destination);
        modesBefore_[relative] = existing.st_mode & 0777;
        return true;
    }

    // Permissions from the archive win, then those of the file being replaced, then 0644. So a
    // program with 0755 stays executable when the package brings no mode for it.
    mode_t modeFor(const std::string& relative) const
    {
        if (const auto fromArchive = modes_.find(relative); fromArchive != modes_.end())
            return fromArchive->second;
        if (const auto before = modesBefore_.find(relative); before != modesBefore_.end())
            return before->second;
        return 0644;
    }

    std::string staging_;
    std::string target_;
    mode_t umask_ = 022;
    std::map<std::string, mode_t> modes_;
    std::map<std::string, mode_t> modesBefore_;
};

// Runs when the install has already failed, so it reports nothing itself: if the file exists or
// can't be written, installPackage still returns false.
void writeLog(const std::string& logPath, const std::string& text)
{
    // A fresh file only: the temporary folder may be shared with other users.
    Descriptor out(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return;
    try {
        writeAll(out.get(), text.data(), text.size(), logPath);
    } catch (const InstallFailure&) {
    }
}

} // namespace

std::string stagingFolderFor(const std::string& target) { return target + "/" + stagingName; }

RecoveryOutcome recoverInstall(const std::string& target) { return updater::recoverInstall(*openInstallFolder(target)); }

bool installPackage(const std::string& package, const std::string& target, const std::string& logPath)
{
    const std::unique_ptr<InstallFolder> folder = openInstallFolder(target);
    const std::string staging = stagingFolderFor(target);
    std::string failure;
    // Declared after folder, so that it is destroyed first, while the folder it was given still
    // exists.
    const InstallLock lock(*folder);
    if (!lock.held()) {
        failure = "Der Programmordner wird gerade von einem anderen Update ge\u00e4ndert: " + target;
    } else if (recoverLocked(*folder) == RecoveryOutcome::incomplete) {
        // An earlier run that was cut short is finished or undone first; without its old
        // version whole nothing new goes in.
        failure = "Ein unterbrochenes fr\u00fcheres Update konnte nicht zur\u00fcckgenommen werden: " + target;
    } else if (::mkdir(staging.c_str(), 0700) != 0) {
        // mkdir also fails when the folder exists, so extract begins with an empty one.
        failure = "Entpackordner konnte nicht angelegt werden: " + staging + " (" + std::strerror(errno) + ")";
    } else {
        try {
            Installer installer(staging, target);
            installer.extract(package);
            installStep("extracted");
            installer.putInPlace(*folder);
            // The package is deleted after this, so that an exception up to here leaves it for
            // another attempt.
            recoverLocked(*folder); // the journal says done: the old copies go
            ::unlink(package.c_str());
        } catch (const InstallKilled&) {
            // Caught ahead of std::exception and passed on, so that neither the recovery below nor
            // the log runs and the folder stays as the kill left it.
            throw;
        } catch (const InstallFailure& error) {
            failure = error.what();
        } catch (const std::exception& error) {
            failure = std::string("Unerwarteter Fehler: ") + error.what();
        }
        if (!failure.empty())
            recoverLocked(*folder); // the old version back, whole
    }
    if (failure.empty())
        return true;
    writeLog(logPath, "Das Update konnte nicht installiert werden.\n" + failure + "\nUpdate-Paket: " + package
                          + "\nProgrammordner: " + target + "\n");
    return false;
}

} // namespace updater::platform
