/*
 * Lists the regular files of a folder tree, which a backup packs and a restore adds up to estimate
 * the space it needs. The walk goes depth first and probes each folder before listing it, because
 * QDir returns an empty list for an unreadable folder just as for an empty one. The probe can be
 * replaced by one override that the whole process shares.
 */
#include "maintenance/data_folder_walk.h"

#include "core/file_error_text.h"
#include "core/own_error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

using namespace Qt::StringLiterals;

namespace app {

namespace {

std::function<QString(const QString&)>& probeOverride()
{
    static std::function<QString(const QString&)> probe;
    return probe;
}

void walk(const QString& folder, const QString& relativeFolder, QList<DataFile>& files)
{
    if (const QString failure = folderListingFailure(folder); !failure.isEmpty()) {
        const QString shown = relativeFolder.isEmpty() ? QDir::toNativeSeparators(folder) : relativeFolder;
        throw OwnError(u"Der Ordner „%1“ kann nicht gelesen werden: %2"_s.arg(shown, failure));
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Must come before isDir() and isFile(), which answer for a link's target.
        if (entry.isSymLink() || entry.isJunction())
            continue; // never followed: a link could lead anywhere
        const QString relative = relativeFolder.isEmpty() ? entry.fileName() : relativeFolder + u'/' + entry.fileName();
        // Only at the root: "updates" is left out, but "a/updates" is walked.
        if (relativeFolder.isEmpty() && (entry.fileName() == "updates"_L1 || entry.fileName() == "backups"_L1))
            continue;
        if (entry.isDir())
            walk(entry.filePath(), relative, files);
        else if (entry.isFile())
            files.append(DataFile{entry.filePath(), relative});
    }
}

} // namespace

void setFolderListingProbeOverride(std::function<QString(const QString&)> probe) { probeOverride() = std::move(probe); }

QString folderListingFailure(const QString& folder)
{
    if (probeOverride())
        return probeOverride()(folder);
#ifdef Q_OS_WIN
    return QDir(folder).isReadable() ? QString() : u"Zugriff verweigert."_s;
#else
    DIR* handle = ::opendir(QFile::encodeName(folder).constData());
    if (!handle)
        return fileErrorText(errno);
    ::closedir(handle);
    return {};
#endif
}

QList<DataFile> listDataFiles(const QString& root)
{
    QList<DataFile> files;
    walk(root, QString(), files);
    return files;
}

} // namespace app
