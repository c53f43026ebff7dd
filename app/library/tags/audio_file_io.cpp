/*
 * Checks a path and opens it for reading, writes a modification time as UTC text, converts Qt
 * paths for std::filesystem, and defines the error that carries a message together with its path.
 */
#include "library/tags/audio_file_io.h"

#include <QDateTime>
#include <QFileInfo>

namespace app {

// what() gives both parts as UTF-8, such as "Keine Datei: /a/b.mp3"; the members keep them apart
// for callers.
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
    if (!modified.isValid())
        return {};
    const QDate date = modified.date();
    // The fixed 24-character layout has room for four year digits only, so Qt formats other years.
    if (date.year() < 0 || date.year() > 9999)
        return modified.toString(Qt::ISODateWithMs);
    // Written digit by digit: Qt's formatter goes through a printf for every file.
    const QTime time = modified.time();
    char16_t text[24];
    // Fills the places from the right and pads with zeros: digits(20, 7, 3) writes "007".
    const auto digits = [&text](int at, int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    digits(0, date.year(), 4);
    text[4] = u'-';
    digits(5, date.month(), 2);
    text[7] = u'-';
    digits(8, date.day(), 2);
    text[10] = u'T';
    digits(11, time.hour(), 2);
    text[13] = u':';
    digits(14, time.minute(), 2);
    text[16] = u':';
    digits(17, time.second(), 2);
    text[19] = u'.';
    digits(20, time.msec(), 3);
    text[23] = u'Z';
    // The array has no terminating zero, so the length must be passed.
    return QString(reinterpret_cast<const QChar*>(text), 24);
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
