#include "core/platform/platform_update.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_hash.h"
#include "core/platform/win/windows_process.h"

#include <QDir>
#endif

namespace app {

std::optional<QString> parseCertutilSha256(const QString& output)
{
    const qsizetype firstLineEnd = output.indexOf(u'\n');
    if (firstLineEnd < 0)
        return std::nullopt;
    QString rest = output.mid(firstLineEnd + 1);
    rest.remove(QRegularExpression(QStringLiteral("\\s")));
    static const QRegularExpression hash(QStringLiteral("[A-Fa-f0-9]{64}"));
    const QRegularExpressionMatch match = hash.match(rest);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0).toLower();
}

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
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}
#endif

} // namespace app
