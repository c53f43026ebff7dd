/*
 * Builds the fixed path of the FFmpeg program under a base folder and returns it only when a file
 * stands there. The base is the caller's argument, else the override, else the program folder.
 */
#include "core/ffmpeg_locator.h"

#include "core/app_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace app {

namespace {
// Read by pool jobs too.
QMutex overrideLock;
QString& baseFolderOverride()
{
    static QString folder;
    return folder;
}

QString defaultBaseFolder()
{
    {
        const QMutexLocker locker(&overrideLock);
        // Returns a copy made while the lock is held; a reference could be read while another
        // thread changes the text.
        if (!baseFolderOverride().isEmpty())
            return baseFolderOverride();
    }
    return programFolder();
}
} // namespace

void setFfmpegBaseFolderOverride(const QString& folder)
{
    const QMutexLocker locker(&overrideLock);
    baseFolderOverride() = folder;
}

std::optional<QString> bundledFfmpegExecutable(const std::optional<QString>& baseFolder)
{
#ifdef Q_OS_WIN
    const QString relative = QStringLiteral("resources/bpm_decoder/ffmpeg.exe");
#else
    const QString relative = QStringLiteral("resources/bpm_decoder/ffmpeg");
#endif
    const QString path = QDir::toNativeSeparators(QDir(baseFolder ? *baseFolder : defaultBaseFolder()).filePath(relative));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace app
