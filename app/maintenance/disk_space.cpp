#include "maintenance/disk_space.h"

#include "ui/formatters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace app {

namespace {

std::function<qint64(const QString&)>& freeBytesOverride()
{
    static std::function<qint64(const QString&)> probe;
    return probe;
}

} // namespace

void setFreeDiskBytesOverride(std::function<qint64(const QString&)> probe) { freeBytesOverride() = std::move(probe); }

qint64 freeDiskBytes(const QString& folder)
{
    if (freeBytesOverride())
        return freeBytesOverride()(folder);
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo volume(existing);
    if (!volume.isValid() || !volume.isReady())
        return -1;
    return volume.bytesAvailable();
}

QString notEnoughSpaceText(qint64 needed, qint64 available)
{
    return u"Nicht genug Speicherplatz: "_s + formatBytes(needed) + u" benötigt, "_s
        + formatBytes(std::max<qint64>(0, available)) + u" frei."_s;
}

QString writeFailureText(int errorNumber)
{
#ifdef EDQUOT
    if (errorNumber == EDQUOT)
        return u"Nicht genug Speicherplatz: das Kontingent des Datenträgers ist erschöpft."_s;
#endif
    if (errorNumber == ENOSPC)
        return u"Nicht genug Speicherplatz auf dem Datenträger."_s;
    if (errorNumber == EROFS)
        return u"Der Datenträger ist schreibgeschützt."_s;
    if (errorNumber == EACCES || errorNumber == EPERM)
        return u"Keine Berechtigung zum Schreiben."_s;
    return qt_error_string(errorNumber);
}

QString writeAllBytes(QFile& file, QByteArrayView bytes)
{
    const char* at = bytes.data();
    qint64 left = bytes.size();
#ifndef Q_OS_WIN
    const int fd = file.handle();
    if (fd >= 0 && file.openMode().testFlag(QIODevice::Unbuffered)) {
        while (left > 0) {
            const ssize_t wrote = ::write(fd, at, size_t(left));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                return writeFailureText(errno);
            }
            at += wrote;
            left -= wrote;
        }
        return {};
    }
#endif
    while (left > 0) {
        errno = 0;
        const qint64 wrote = file.write(at, left);
        if (wrote <= 0)
            return errno != 0 ? writeFailureText(errno) : file.errorString();
        at += wrote;
        left -= wrote;
    }
    return {};
}

} // namespace app
