/*
 * Hashes a file with SHA-256, through the win helpers on Windows and through Qt elsewhere. The
 * Windows side only converts separators and string types around those helpers, and also resolves
 * system program paths.
 */
#include "core/platform/platform_update.h"

#include <QCryptographicHash>
#include <QFile>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_hash.h"
#include "core/platform/win/windows_process.h"

#include <QDir>
#endif

namespace app {

#ifdef Q_OS_WIN
QString systemProgramPath(const QString& relativePath)
{
    return QString::fromStdWString(win::systemProgramPath(QDir::toNativeSeparators(relativePath).toStdWString()));
}

std::optional<QString> fileSha256(const QString& path)
{
    const std::optional<std::string> digest = win::fileSha256(QDir::toNativeSeparators(path).toStdWString());
    return digest ? std::optional(QString::fromStdString(*digest)) : std::nullopt;
}
#else
std::optional<QString> fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads to the end of the file; a read error gives none, not the hash of a part.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}
#endif

} // namespace app
