#pragma once

#include "app_export.h"

#include "core/platform/platform_files.h"

#include <QFile>
#include <QString>

#include <filesystem>
#include <stdexcept>

// File access shared by the audio readers.
namespace app {

// A file-system failure that reaches the caller of a track read (the scan logs it).
class APP_EXPORT FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& message, const QString& path);
    ~FileSystemError() override;

    const QString& message() const { return message_; }
    const QString& path() const { return path_; }

private:
    QString message_;
    QString path_;
};

// Opens the file for reading when it is a regular file. A named pipe or a device is
// refused before opening: opening a pipe without a writer would block for ever.
APP_EXPORT bool openRegularFile(QFile& file);

// The modification time of a status as a track stores it: UTC with milliseconds, the text
// QFileInfo's time gives after toUTC() (made without the C library's time-zone lock, which
// the threads of a scan would queue for); empty when it is not a valid time.
APP_EXPORT QString modifiedIsoOf(const FileStatus& status);

// The path in the form std::filesystem needs, encoded as Qt encodes file names.
APP_EXPORT std::filesystem::path toFileSystemPath(const QString& path);

} // namespace app
