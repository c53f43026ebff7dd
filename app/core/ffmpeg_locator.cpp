#include "core/ffmpeg_locator.h"

#include "core/app_identity.h"

#include <QDir>
#include <QFileInfo>

namespace app {

std::optional<QString> bundledFfmpegExecutable(const std::optional<QString>& baseFolder)
{
#ifdef Q_OS_WIN
    const QString relative = QStringLiteral("resources/bpm_decoder/ffmpeg.exe");
#else
    const QString relative = QStringLiteral("resources/bpm_decoder/ffmpeg");
#endif
    const QString path = QDir::toNativeSeparators(QDir(baseFolder.value_or(programFolder())).filePath(relative));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace app
