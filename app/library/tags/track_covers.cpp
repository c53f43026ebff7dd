#include "library/tags/track_covers.h"

#include "core/platform/platform_path.h"
#include "library/tags/audio_file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace app {

namespace {

// The folder the file system sees as the parent ("." for a bare name, a root keeps its
// separator).
QString parentFolderOf(const QString& path) { return QDir::toNativeSeparators(QFileInfo(path).path()); }

constexpr const char* kCoverNames[] = {"folder.jpg", "folder.jpeg", "cover.jpg",  "cover.jpeg",
                                       "front.jpg",  "front.jpeg",  "cover.png",  "folder.png"};
constexpr qsizetype kMaxCoverFileName = 240;

} // namespace

bool isFolderCoverName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return std::any_of(std::begin(kCoverNames), std::end(kCoverNames),
                       [&lower](const char* name) { return lower == QLatin1String(name); });
}

QString coversFolder()
{
#ifdef Q_OS_WIN
    const QString base = QDir::tempPath();
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
#endif
    return joinPath(QDir::toNativeSeparators(base), QStringLiteral("zorviks_music_sync_covers"));
}

QString coverFileName(const QString& trackPath, const QString& extension)
{
    const QByteArray utf8 = trackPath.toUtf8();
    const QByteArray encoded = utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (encoded.size() + 1 + extension.size() <= kMaxCoverFileName)
        return QString::fromLatin1(encoded) + QLatin1Char('.') + extension;
    const QByteArray hash = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hash) + QLatin1Char('.') + extension;
}

QString findTrackCover(const QString& trackPath)
{
    const QString folder = parentFolderOf(trackPath);
    for (const char* name : kCoverNames) {
        const QString candidate = joinPath(folder, QString::fromLatin1(name));
        std::error_code error;
        const bool exists = std::filesystem::exists(toFileSystemPath(candidate), error);
        if (error)
            throw FileSystemError(QStringLiteral("Ordnerbild nicht prüfbar: ") + QString::fromStdString(error.message()),
                                  candidate);
        if (exists)
            return candidate;
    }
    return {};
}

QString writeExtractedCover(const QString& trackPath, const EmbeddedPicture& picture)
{
    const QString folder = coversFolder();
    // mkpath succeeds when another task created the folder first.
    if (!QDir().mkpath(folder))
        return {};
    const QString target = joinPath(folder, coverFileName(trackPath, picture.extension));
    // Every read of the track extracts again; an unchanged picture is left in place, since
    // replacing a file costs far more than comparing it.
    if (QFile existing(target); QFileInfo(target).size() == picture.data.size() && existing.open(QIODevice::ReadOnly)
        && existing.readAll() == picture.data)
        return target;
    // Written beside and renamed into place, so a reader never sees half a picture and two
    // tasks writing the same cover do not mix. No fsync: the file is a copy that every
    // read of the track makes again.
    const QString part = target + QStringLiteral(".part-")
        + QString::number(QRandomGenerator::global()->generate64(), 36);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const bool written = file.write(picture.data.data(), picture.data.size()) == picture.data.size() && file.flush();
    file.close();
    std::error_code error;
    if (written)
        std::filesystem::rename(toFileSystemPath(part), toFileSystemPath(target), error);
    if (!written || error) {
        QFile::remove(part);
        return {};
    }
    return target;
}

QString extractEmbeddedCover(const QString& trackPath)
{
    const QByteArray tag = readId3v2ValueBytes(trackPath, true);
    const std::optional<EmbeddedPicture> picture = parseEmbeddedPicture(tag);
    return picture ? writeExtractedCover(trackPath, *picture) : QString();
}

} // namespace app
