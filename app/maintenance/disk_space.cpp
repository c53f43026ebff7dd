/*
 * Measures free space and writes or copies files, giving failures back as German text instead of
 * throwing. copyFileWhole hands its pieces to writeAllBytes, which takes its reasons from
 * writeFailureText. An override shared by the whole process can stand in for the volume's answer.
 */
#include "maintenance/disk_space.h"

#include "core/file_error_text.h"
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
    // Climbs to the nearest existing folder: with only /a present, /a/b/c leads to /a/b and then
    // /a. A root is its own parent, which ends the loop.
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
    // A negative amount, such as the -1 for an unknown volume, is shown as 0.
    return u"Nicht genug Speicherplatz: "_s + formatBytes(needed) + u" benötigt, "_s
        + formatBytes(std::max<qint64>(0, available)) + u" frei."_s;
}

QString writeFailureText(int errorNumber)
{
    if (errorNumber == EACCES || errorNumber == EPERM)
        return u"Keine Berechtigung zum Schreiben."_s;
    return fileErrorText(errorNumber);
}

QString writeAllBytes(QFile& file, QByteArrayView bytes)
{
    const char* at = bytes.data();
    qint64 left = bytes.size();
#ifndef Q_OS_WIN
    const int fd = file.handle();
    // Writing to the descriptor directly keeps the system's errno. It needs an unbuffered file, as
    // bytes still waiting in a QFile buffer would otherwise land after these.
    if (fd >= 0 && file.openMode().testFlag(QIODevice::Unbuffered)) {
        while (left > 0) {
            const ssize_t wrote = ::write(fd, at, size_t(left));
            if (wrote < 0) {
                // A signal interrupted the call before it wrote anything, so the same bytes are
                // tried again.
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
        // Cleared so that an older error is not reported as the reason for this write.
        errno = 0;
        const qint64 wrote = file.write(at, left);
        // Zero counts as a failure too, otherwise the loop could spin without progress.
        if (wrote <= 0)
            return errno != 0 ? writeFailureText(errno) : fileErrorText(file);
        at += wrote;
        left -= wrote;
    }
    return {};
}

QString copyFileWhole(const QString& from, const QString& to)
{
    QFile source(from);
    // Opened before the target, so an unreadable source leaves an existing target untouched;
    // opening the target empties it.
    if (!source.open(QIODevice::ReadOnly))
        return u"%1 kann nicht gelesen werden: %2"_s.arg(QDir::toNativeSeparators(from), fileErrorText(source));
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fileErrorText(target);
    QString error;
    // Pieces of 1 MiB bound the memory used: a file of 2.5 MiB goes over as 1, 1 and 0.5, and a
    // read of 0 bytes then ends the loop.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    while (error.isEmpty()) {
        const qint64 got = source.read(piece.data(), piece.size());
        if (got < 0)
            error = u"%1 kann nicht gelesen werden: %2"_s.arg(QDir::toNativeSeparators(from), fileErrorText(source));
        if (got <= 0)
            break;
        error = writeAllBytes(target, QByteArrayView(piece.constData(), got));
    }
    target.close();
    if (!error.isEmpty()) {
        // Only a file of its own: a device named as the target stays.
        if (QFileInfo(to).isFile() && !QFileInfo(to).isSymLink())
            QFile::remove(to);
        return error;
    }
    QFile::setPermissions(to, source.permissions());
    return {};
}

} // namespace app
