#include "library/tags/audio_file_io.h"

#include <QDateTime>
#include <QFileInfo>

namespace app {

FileSystemError::FileSystemError(const QString& message, const QString& path)
    : std::runtime_error((message + QStringLiteral(": ") + path).toStdString()), message_(message), path_(path)
{
}

FileSystemError::~FileSystemError() = default;

bool openRegularFile(QFile& file)
{
    if (!QFileInfo(file.fileName()).isFile())
        return false;
    return file.open(QIODevice::ReadOnly);
}

QString modifiedIsoOf(const FileStatus& status)
{
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(status.modifiedMs, Qt::UTC);
    return modified.isValid() ? modified.toString(Qt::ISODateWithMs) : QString();
}

std::filesystem::path toFileSystemPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace app
