#include "core/platform/platform_update.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <QDir>
#include <QProcess>
#include <windows.h>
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
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return QDir::toNativeSeparators(QDir(QString::fromWCharArray(folder, int(length))).filePath(relativePath));
}

std::optional<QString> fileSha256(const QString& path)
{
    const QString certutil = systemProgramPath(QStringLiteral("certutil.exe"));
    if (certutil.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(certutil, {QStringLiteral("-hashfile"), QDir::toNativeSeparators(path), QStringLiteral("SHA256")});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // Output without a hash matches nothing: the file counts as damaged.
    return parseCertutilSha256(QString::fromLocal8Bit(process.readAllStandardOutput())).value_or(QString());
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
