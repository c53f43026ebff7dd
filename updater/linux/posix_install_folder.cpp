// The program folder of an install on Linux: POSIX calls, no Qt, so that the program's own
// start can link it as well as the updater.
#include "updater/core/install_journal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error)
{
    throw InstallFailure(what + ": " + path + " (" + std::strerror(error) + ")");
}

constexpr const char* keptCopyFailed = "Die bisherige Datei konnte nicht aufbewahrt werden";

// For /opt/app it gives /opt; for /app, and for a path without a slash, it gives the root folder.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new name is on the disk only once its folder is.
void syncFolder(const std::string& folder)
{
    // A best effort: if the folder can't be opened or flushed, the caller is not told and goes on.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The bytes of one file into a fresh one, flushed; false with errno set.
bool copyFlushed(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat status {};
    // If fstat fails, nothing is created and its errno is what the caller gets. The copy starts
    // with 0600 and takes the permissions of the source only when all bytes are in.
    const int out = ::fstat(in, &status) == 0
                        ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
                        : -1;
    bool ok = out >= 0;
    std::vector<char> buffer(64 * 1024);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file and a success; a negative value is a read error, with errno
        // left for the caller.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t written = ::write(out, buffer.data() + done, size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                if (written == 0)
                    errno = ENOSPC;
                ok = false;
            } else {
                done += written;
            }
        }
    }
    ok = ok && ::fchmod(out, status.st_mode & 07777) == 0 && ::fsync(out) == 0;
    // Saved because the close calls below may change errno. If all went well but closing the copy
    // fails, the function returns early with the errno of that close.
    const int error = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && ok)
        return false;
    errno = error;
    return ok;
}

class PosixInstallFolder : public InstallFolder {
public:
    explicit PosixInstallFolder(std::string target) : target_(std::move(target)) {}
    ~PosixInstallFolder() override { unlock(); }

    bool tryLock() override
    {
        // On the folder itself: nothing is left behind, and the end of the process lets go.
        lock_ = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ < 0)
            return false;
        // LOCK_NB gives up at once when another holder has the lock. A flock belongs to the open
        // file, so a second object for the same folder is refused even within one process.
        if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock_);
            lock_ = -1;
            return false;
        }
        return true;
    }
    // Closing the descriptor releases the flock. Setting -1 makes a second call do nothing, as
    // happens when the destructor follows an explicit unlock.
    void unlock() override
    {
        if (lock_ >= 0)
            ::close(lock_);
        lock_ = -1;
    }

    bool exists(const std::string& name) override
    {
        // lstat looks at the name itself, so a link that leads nowhere still exists here.
        struct stat status {};
        return ::lstat(path(name).c_str(), &status) == 0;
    }
    void rename(const std::string& from, const std::string& to) override
    {
        // POSIX rename replaces an existing file in one step, so the name never stands for a
        // half-written file.
        if (::rename(path(from).c_str(), path(to).c_str()) != 0)
            fail("Datei konnte nicht umbenannt werden", path(from) + " \u2192 " + path(to), errno);
    }
    void keepCopy(const std::string& name, const std::string& copy) override
    {
        // link refuses a name that is taken, so a copy left from before has to go first.
        removeFile(copy);
        // The link is a second name for the same file: when a new file is later renamed over the
        // first name, the old bytes live on under the copy's name. Writing into the file in place
        // would change both.
        if (!hardLinksRefused() && ::link(path(name).c_str(), path(copy).c_str()) == 0) {
            syncFolder(parentOf(path(copy)));
            return;
        }
        // A file system without hard links (or one that refuses this one): a whole copy,
        // made under a stray's name that every recovery removes.
        const std::string temporary = path(".zorviks_update_copy.tmp");
        if (!copyFlushed(path(name), temporary)) {
            const int error = errno;
            ::unlink(temporary.c_str());
            fail(keptCopyFailed, path(name), error);
        }
        installStep("copy made " + name);
        // Only a complete, flushed copy gets its final name, so whoever finds that name finds the
        // whole file.
        if (::rename(temporary.c_str(), path(copy).c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            fail(keptCopyFailed, path(copy), error);
        }
        syncFolder(parentOf(path(copy)));
    }
    void removeFile(const std::string& name) override
    {
        // A missing file counts as removed, so the call can be repeated after a run that was cut
        // short.
        if (::unlink(path(name).c_str()) != 0 && errno != ENOENT)
            fail("Datei konnte nicht entfernt werden", path(name), errno);
    }
    void removeEmptyFolder(const std::string& name) override
    {
        // rmdir refuses a folder that still has something in it, so files put there by others are
        // not lost; that case ends in an InstallFailure.
        if (::rmdir(path(name).c_str()) != 0 && errno != ENOENT)
            fail("Ordner konnte nicht entfernt werden", path(name), errno);
    }
    void removeTree(const std::string& name) override
    {
        // Errors are dropped: what can't be deleted stays, and the caller is not told.
        std::error_code ignored;
        std::filesystem::remove_all(path(name), ignored);
    }
    void makeFolder(const std::string& name) override
    {
        // An existing name is accepted, so the step can be repeated. The umask is taken off 0777:
        // with 022 the folder gets 0755.
        if (::mkdir(path(name).c_str(), 0777) != 0 && errno != EEXIST)
            fail("Ordner konnte nicht angelegt werden", path(name), errno);
    }
    // No value means that the file could not be opened, for whatever reason; an empty file gives
    // an empty string.
    std::optional<std::string> read(const std::string& name) override
    {
        const int fd = ::open(path(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::string text;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append(buffer.data(), size_t(got));
        }
        ::close(fd);
        return text;
    }
    void writeDurably(const std::string& name, const std::string& bytes) override
    {
        // The bytes go into a file beside the real one and are flushed before the rename. A run
        // killed in between leaves the previous contents under the real name and at most a .tmp
        // file next to it.
        const std::string temporary = path(name) + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail("Das Installationsprotokoll konnte nicht angelegt werden", temporary, errno);
        const char* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const int error = written < 0 ? errno : ENOSPC;
                ::close(fd);
                fail("Das Installationsprotokoll konnte nicht geschrieben werden", temporary, error);
            }
            data += written;
            left -= size_t(written);
        }
        if (::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            fail("Das Installationsprotokoll konnte nicht geschrieben werden", temporary, error);
        }
        if (::close(fd) != 0)
            fail("Das Installationsprotokoll konnte nicht geschrieben werden", temporary, errno);
        if (::rename(temporary.c_str(), path(name).c_str()) != 0)
            fail("Das Installationsprotokoll konnte nicht geschrieben werden", path(name), errno);
    }
    // Unsorted, and empty when the folder can't be read, so an empty result does not prove an
    // empty folder.
    std::vector<std::string> topLevelNames() override
    {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(target_.c_str()), ::closedir);
        if (!directory)
            return names;
        while (const dirent* child = ::readdir(directory.get())) {
            const std::string name = child->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        return names;
    }

private:
    std::string path(const std::string& name) const { return target_ + "/" + name; }

    std::string target_;
    int lock_ = -1;
};

} // namespace

std::unique_ptr<InstallFolder> openInstallFolder(const std::string& target)
{
    // Nothing is opened or checked yet: a wrong path shows only when tryLock or another call uses
    // it.
    return std::make_unique<PosixInstallFolder>(target);
}

} // namespace updater
