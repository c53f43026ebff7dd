/*
 * Creates, links, flushes, writes and replaces files with each platform's own calls and returns
 * failures as text, where empty means success. DurableFileWriter keeps its first failure in
 * error_, which turns later writes and seeks into no-ops until commit reports it. writeFileDurably
 * drives one writer for a whole buffer. replaceFileDurably builds on that: it writes a temporary
 * file, sets its permissions if asked, then renames it over the target.
 */
#include "core/platform/platform_files.h"
#include "core/file_error_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_files.h"
#else
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// Large files are written in pieces: one huge write is a long stretch in the kernel that
// keeps a core from the UI thread.
constexpr qsizetype kPiece = 1 << 20;

QString describe(const std::error_code& error) { return fileErrorText(error); }

std::filesystem::path nativePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

#ifndef Q_OS_WIN
// Call it straight after the failing call, before anything else can change errno.
QString lastError() { return describe(std::error_code(errno, std::generic_category())); }
#endif

} // namespace

QString createFolder(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(nativePath(path), error);
    if (error)
        return describe(error);
    return {};
}

QString linkFile(const QString& existing, const QString& link)
{
    std::error_code error;
    std::filesystem::create_hard_link(nativePath(existing), nativePath(link), error);
    if (error)
        return describe(error);
    return {};
}

#ifdef Q_OS_WIN

QString folderListingError(const QString& folder)
{
    return QString::fromStdWString(win::folderListingFailure(QDir::toNativeSeparators(folder).toStdWString()));
}

QString flushToDisk(QFileDevice& file, int* errorNumber)
{
    // Cleared first, so a caller never reads a number left from an earlier call.
    if (errorNumber)
        *errorNumber = 0;
    return QString::fromStdWString(win::flushDescriptor(file.handle()));
}

#else

QString folderListingError(const QString& folder)
{
    DIR* handle = ::opendir(QFile::encodeName(folder).constData());
    if (!handle)
        return fileErrorText(errno);
    ::closedir(handle);
    return {};
}

QString flushToDisk(QFileDevice& file, int* errorNumber)
{
    if (errorNumber)
        *errorNumber = 0;
    if (::fsync(file.handle()) == 0)
        return {};
    if (errorNumber)
        *errorNumber = errno;
    return lastError();
}

#endif

#ifdef Q_OS_WIN

QString replaceFile(const QString& from, const QString& to)
{
    return QString::fromStdWString(
        win::replaceFile(QDir::toNativeSeparators(from).toStdWString(), QDir::toNativeSeparators(to).toStdWString()));
}

#else

QString replaceFile(const QString& from, const QString& to)
{
    const QByteArray target = QFile::encodeName(to);
    // rename replaces an existing target in one step, but both paths must lie on the same file
    // system, otherwise it fails.
    if (std::rename(QFile::encodeName(from).constData(), target.constData()) != 0)
        return lastError();
    // The rename itself reaches the disk with the folder's entry, as the write-through
    // flag does on Windows; the file is already in place, so a failure here is not one.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

#endif

#ifdef Q_OS_WIN

DurableFileWriter::DurableFileWriter(const QString& path) : path_(QDir::toNativeSeparators(path))
{
    error_ = QString::fromStdWString(win::createFileForWriting(path_.toStdWString(), file_));
    // open_ means there is a file to close and perhaps delete. It stays false when creation
    // failed, so commit and discard then leave the path alone.
    open_ = error_.isEmpty();
}

void DurableFileWriter::write(QByteArrayView bytes)
{
    if (error_.isEmpty())
        error_ = QString::fromStdWString(win::writeToFile(file_, bytes.data(), std::size_t(bytes.size())));
}

void DurableFileWriter::seek(qint64 offset)
{
    if (error_.isEmpty())
        error_ = QString::fromStdWString(win::seekFile(file_, std::uint64_t(offset)));
}

QString DurableFileWriter::commit()
{
    if (!open_)
        return error_;
    // Cleared before the handle is given up, so the destructor's discard does not close it a
    // second time.
    open_ = false;
    if (error_.isEmpty())
        error_ = QString::fromStdWString(win::flushAndClose(file_, path_.toStdWString()));
    else
        win::closeAndDelete(file_, path_.toStdWString());
    return error_;
}

void DurableFileWriter::discard()
{
    if (!open_)
        return;
    open_ = false;
    win::closeAndDelete(file_, path_.toStdWString());
}

#else

DurableFileWriter::DurableFileWriter(const QString& path) : path_(path)
{
    // O_TRUNC empties an existing file at once, so a caller that needs the old content until the
    // end must write to another path and rename. The umask narrows 0666, and O_CLOEXEC keeps the
    // descriptor out of started programs.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        error_ = lastError();
    else
        open_ = true;
}

void DurableFileWriter::write(QByteArrayView bytes)
{
    qsizetype written = 0;
    // The system may take fewer bytes than offered, so the loop goes on from what was written.
    // With full writes, 2,621,440 bytes go out as 1,048,576, 1,048,576 and 524,288. After a failed
    // open error_ is set and the loop never runs.
    while (error_.isEmpty() && written < bytes.size()) {
        const ssize_t done = ::write(fd_, bytes.data() + written,
                                     static_cast<size_t>(qMin<qsizetype>(bytes.size() - written, kPiece)));
        if (done < 0) {
            // EINTR means a signal came before any byte was written, so the same piece is tried
            // again.
            if (errno != EINTR)
                error_ = lastError();
            continue;
        }
        written += done;
    }
}

void DurableFileWriter::seek(qint64 offset)
{
    if (error_.isEmpty() && ::lseek(fd_, off_t(offset), SEEK_SET) < 0)
        error_ = lastError();
}

QString DurableFileWriter::commit()
{
    if (!open_)
        return error_;
    // The flush needs the open descriptor, so it comes before close.
    if (error_.isEmpty() && ::fsync(fd_) != 0)
        error_ = lastError();
    open_ = false;
    // close stands first in the condition so that it runs after an earlier failure too; swapped,
    // the descriptor would stay open. An earlier error is kept, as it is nearer the cause.
    if (::close(fd_) != 0 && error_.isEmpty())
        error_ = lastError();
    if (!error_.isEmpty())
        ::unlink(QFile::encodeName(path_).constData());
    return error_;
}

void DurableFileWriter::discard()
{
    // After commit this does nothing, which is why the destructor leaves a committed file in
    // place.
    if (!open_)
        return;
    open_ = false;
    ::close(fd_);
    ::unlink(QFile::encodeName(path_).constData());
}

#endif

DurableFileWriter::~DurableFileWriter() { discard(); }

QString writeFileDurably(const QString& path, const QByteArray& bytes)
{
    DurableFileWriter file(path);
    // Needs no check of its own: a failure stays in the writer and commit returns it.
    file.write(bytes);
    return file.commit();
}

std::optional<FileStatus> readFileStatus(const QString& path, QString* error)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) {
        std::error_code failure;
        // exists() gives no reason, so the status is read again for the system's error. If that
        // read reports none, the fixed text keeps the error from being empty.
        std::filesystem::status(nativePath(path), failure);
        if (error)
            *error = failure ? describe(failure) : QStringLiteral("Die Datei wurde nicht gefunden.");
        return std::nullopt;
    }
    return FileStatus{info.isFile(), info.size(), info.lastModified().toMSecsSinceEpoch()};
#else
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (error)
            *error = lastError();
        return std::nullopt;
    }
    // Seconds are widened to 64 bits before the multiplication. 1,700,000,000 s and 123,456,789 ns
    // give 1,700,000,000,123 ms.
    return FileStatus{S_ISREG(status.st_mode), qint64(status.st_size),
                      qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000};
#endif
}

QString replaceFileDurably(const QString& path, const QByteArray& bytes, const DurableReplaceOptions& options)
{
    // Beside the target, so the rename stays within one folder. The name is fixed for each target,
    // so two replacements of the same path must not overlap.
    const QString temporary = path + QStringLiteral(".tmp");
    // Moves on just before a step is tried, so after a failure it names the step that failed.
    ReplaceStep step = ReplaceStep::write;
    QString error = writeFileDurably(temporary, bytes);
    if (error.isEmpty() && options.permissions) {
        step = ReplaceStep::permissions;
        if (!QFile::setPermissions(temporary, *options.permissions))
            error = QStringLiteral("Die Rechte der Datei %1 konnten nicht gesetzt werden.").arg(temporary);
    }
    if (error.isEmpty()) {
        step = ReplaceStep::replace;
        error = replaceFile(temporary, path);
    }
    if (error.isEmpty())
        return {};
    // The writer may have deleted the file already; the result is ignored because error holds the
    // reason that matters.
    QFile::remove(temporary);
    if (options.failedStep)
        *options.failedStep = step;
    return error;
}

} // namespace app
