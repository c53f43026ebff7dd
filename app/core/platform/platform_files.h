#pragma once

// The platform room of core: files, paths, processes, secrets, shutdown and the update
// hand-over, each as Windows and Linux do it; win/ holds the Qt-free Win32 units.

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <optional>

// File steps whose safety depends on the operating system's own calls. Each returns an
// empty text on success, else the system's description of the failure.
namespace app {

// Creates the folder with every missing parent folder; an existing folder is fine.
APP_EXPORT QString createFolder(const QString& path);

// Why the folder's entries cannot be listed, empty when they can. The listing itself is
// asked for: on Windows an attribute test passes a folder whose NTFS permissions refuse it.
APP_EXPORT QString folderListingError(const QString& folder);

// Forces what was written to the open file onto the disk; the file stays open. On a failure
// the reason, and in errorNumber the system's error number where the platform has one (0
// otherwise), for a caller that words it itself.
APP_EXPORT QString flushToDisk(QFileDevice& file, int* errorNumber = nullptr);

// Creates or truncates the file, writes all bytes and forces them to the disk before it
// returns, so a later rename cannot expose a file whose content is still in flight.
// What was written is removed again when a step fails.
APP_EXPORT QString writeFileDurably(const QString& path, const QByteArray& bytes);

// The steps of replaceFileDurably, for a caller whose text names the file a step was on.
enum class ReplaceStep { write, permissions, replace };

// What replaceFileDurably does besides, all left out by default.
struct DurableReplaceOptions {
    // Given to the new file before it takes the old one's place, so it never stands there
    // with wider rights.
    std::optional<QFileDevice::Permissions> permissions;
    // Told which step failed.
    ReplaceStep* failedStep = nullptr;
};

// Replaces the whole file by way of a durable temporary file beside it ("<path>.tmp"), so a
// reader sees the old content or the new, never a part; the temporary goes when a step fails.
APP_EXPORT QString replaceFileDurably(const QString& path, const QByteArray& bytes,
                                      const DurableReplaceOptions& options = {});

// What writeFileDurably does, with the bytes handed over in pieces: a large file need not
// be whole in memory. A file that is not committed is removed again.
class APP_EXPORT DurableFileWriter {
public:
    // Creates or truncates the file.
    explicit DurableFileWriter(const QString& path);
    ~DurableFileWriter();
    DurableFileWriter(const DurableFileWriter&) = delete;
    DurableFileWriter& operator=(const DurableFileWriter&) = delete;

    // Writes the bytes where the file stands; after the first failure nothing more is written.
    void write(QByteArrayView bytes);
    // Moves where the next write goes (from the file's start), as a format whose header is
    // filled in after its body needs.
    void seek(qint64 offset);
    // Forces everything to the disk and closes the file; the first failure, empty on success.
    QString commit();
    bool failed() const { return !error_.isEmpty(); }

private:
    void discard();

    QString path_;
    QString error_;
#ifdef Q_OS_WIN
    void* file_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool open_ = false;
};

// Puts `from` in the place of `to` in one step: `to` is either the old or the new file,
// never missing, even when the program dies in between.
APP_EXPORT QString replaceFile(const QString& from, const QString& to);

// What one status read of a path tells, following links.
struct FileStatus {
    bool isFile = false; // a regular file: no folder, pipe or device
    qint64 size = 0;
    qint64 modifiedMs = 0; // the last change, in milliseconds since 1970 (UTC)
};

// None when the path cannot be read; `error` then holds the system's description. Much
// cheaper than QFileInfo's size and local modification time for many files.
APP_EXPORT std::optional<FileStatus> readFileStatus(const QString& path, QString* error = nullptr);

// Gives the existing file a second name (a hard link). The new name keeps the file's present
// content when the old name is later replaced by another file. Fails on file systems without
// such links.
APP_EXPORT QString linkFile(const QString& existing, const QString& link);

} // namespace app
