#include "maintenance/backup_service.h"

#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/iso_time.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/zip_archive.h"
#include "maintenance/data_folder_walk.h"
#include "maintenance/maintenance_pool.h"
#include "maintenance/update_storage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kManifestEntry = u"backup_manifest.json"_s;
const QString kFormat = u"zorviks-player-backup"_s;
const QString kDataPrefix = u"data/"_s;
// The manifest is a few hundred bytes; one data file may be as large as the library.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
constexpr qint64 kMaxEntryBytes = 4LL * 1024 * 1024 * 1024;

QString relativeOf(const QString& root, const QString& path)
{
    QString relative = path.mid(root.size());
    if (relative.startsWith(u'/') || relative.startsWith(u'\\'))
        relative.remove(0, 1);
    return relative.replace(u'\\', u'/');
}

// The archive's data entries that a restore writes: safe paths outside the two kept
// folders, which a backup of ours never holds.
bool restorable(const QString& stored)
{
    const QString top = QString(stored).replace(u'\\', u'/').section(u'/', 0, 0).toLower();
    return top != "updates"_L1 && top != "backups"_L1;
}

} // namespace

QString BackupService::stateFile() { return joinPath(appSupportFolder(), u"backup_state.json"_s); }

bool BackupService::isSafeStoredPath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'\\'))
        return false;
    for (const QString& segment : QString(path).replace(u'\\', u'/').split(u'/')) {
        if (segment.isEmpty() || segment == "."_L1 || segment == ".."_L1)
            return false;
    }
    return true;
}

BackupInfo BackupService::createBackupNow(const QString& folder, const QString& target, const QDateTime& nowUtc)
{
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (const QString made = createFolder(targetFolder); !made.isEmpty())
        throw OwnError(u"Der Zielordner kann nicht angelegt werden: "_s + made);
    const qint64 seconds = nowUtc.toSecsSinceEpoch();
    ZipWriter archive;
    qint64 count = 0;
    for (const DataFile& data : listDataFiles(folder)) {
        const QString& relative = data.relative;
        if (relative == "backup_state.json"_L1 || relative == "ui_error.log"_L1)
            continue;
        QFile file(data.path);
        if (!file.open(QIODevice::ReadOnly))
            throw OwnError(u"%1 kann nicht gelesen werden: %2"_s.arg(relative, file.errorString()));
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw OwnError(u"%1 kann nicht gelesen werden: %2"_s.arg(relative, file.errorString()));
        archive.addFile(kDataPrefix + relative, std::move(bytes), seconds);
        ++count;
    }
    const QString createdAt = isoTimeText(nowUtc.toMSecsSinceEpoch());
    JsonWriter manifest;
    manifest.beginObject();
    manifest.field("format"_L1, kFormat);
    manifest.field("formatVersion"_L1, 1);
    manifest.field("createdAt"_L1, createdAt);
    manifest.field("appVersion"_L1, productVersion());
    manifest.field("fileCount"_L1, count);
    manifest.endObject();
    archive.addFile(kManifestEntry, manifest.take(), seconds);
    const QByteArray bytes = archive.finish();

    // Beside the target, then renamed over it: a failed write leaves an older backup whole.
    if (const QString error = replaceFileDurably(target, bytes); !error.isEmpty())
        throw OwnError(u"Das Backup kann nicht geschrieben werden: "_s + error);
    const BackupInfo info{target, createdAt, count};
    if (const QString error = replaceFileDurably(joinPath(folder, u"backup_state.json"_s), info.toJson()); !error.isEmpty())
        throw OwnError(u"backup_state.json kann nicht geschrieben werden: "_s + error);
    return info;
}

BackupInfo BackupService::inspectNow(const QString& file)
{
    if (!QFileInfo(file).isFile())
        throw OwnError(u"Die Backup-Datei wurde nicht gefunden."_s);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw OwnError(u"Die Backup-Datei kann nicht gelesen werden: "_s + input.errorString());
    input.close();
    // Only the directory and the manifest are read, not the whole file: a large file
    // chosen by mistake costs no memory.
    const ZipReader archive = ZipReader::openFile(file);
    const QList<ZipEntry> entries = archive.entries();
    const auto manifestEntry = std::find_if(entries.cbegin(), entries.cend(),
                                            [](const ZipEntry& entry) { return entry.name == kManifestEntry; });
    if (manifestEntry == entries.cend())
        throw OwnError(u"Backup-Kennung fehlt."_s);
    QByteArray content;
    try {
        content = archive.readEntry(manifestEntry->index, kMaxManifestBytes);
    } catch (const ZipError&) {
        throw OwnError(u"Das Backup-Verzeichnis kann nicht gelesen werden."_s);
    }
    if (!content.isValidUtf8())
        throw OwnError(u"Die Backup-Kennung ist kein gültiges UTF-8."_s);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OwnError(u"Die Backup-Kennung ist kein gültiges JSON: "_s + parseError.errorString());
    const QJsonObject manifest = document.object();
    if (!document.isObject() || !manifest.value("format"_L1).isString() || manifest.value("format"_L1).toString() != kFormat)
        throw OwnError(u"Die Datei gehört nicht zu Zorvik\u2019s Music Player."_s);
    if (json::truncatedNumber(manifest, "formatVersion"_L1).value_or(0) != 1)
        throw OwnError(u"Dieses Backup-Format wird noch nicht unterstützt."_s);
    const std::optional<qint64> declaredCount = json::truncatedNumber(manifest, "fileCount"_L1);
    qint64 counted = 0;
    for (const ZipEntry& entry : entries) {
        if (entry.isFolder || !entry.name.startsWith(kDataPrefix))
            continue;
        if (!isSafeStoredPath(entry.name.mid(kDataPrefix.size())))
            throw OwnError(u"Das Backup enthält einen ungültigen Dateipfad."_s);
        ++counted;
    }
    return BackupInfo{file, json::textOr(manifest.value("createdAt"_L1), {}), declaredCount.value_or(counted)};
}

void BackupService::extractAndReplace(const QString& file, const QString& folder)
{
    QTemporaryDir staging(QDir::temp().filePath(u"zorviks_restore_XXXXXX"_s));
    if (!staging.isValid())
        throw OwnError(u"Der temporäre Ordner kann nicht angelegt werden: "_s + staging.errorString());
    const QString stagingRoot = QDir::cleanPath(staging.path());
    {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            throw OwnError(u"Die Backup-Datei kann nicht gelesen werden: "_s + input.errorString());
        input.close();
        const ZipReader archive = ZipReader::openFile(file);
        for (const ZipEntry& entry : archive.entries()) {
            if (entry.isFolder || !entry.name.startsWith(kDataPrefix))
                continue;
            const QString stored = entry.name.mid(kDataPrefix.size());
            if (!isSafeStoredPath(stored) || !restorable(stored))
                continue;
            const QString target = QDir::cleanPath(stagingRoot + u'/' + QString(stored).replace(u'\\', u'/'));
            // However the rule reads a name, nothing is written outside the staging folder.
            if (!target.startsWith(stagingRoot + u'/'))
                continue;
            if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                throw OwnError(u"Eine Backup-Datei kann nicht gelesen werden."_s);
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw OwnError(u"Eine Backup-Datei kann nicht gelesen werden."_s);
            try {
                archive.readEntry(
                    entry.index,
                    [&out](QByteArrayView piece) {
                        if (out.write(piece.data(), piece.size()) != piece.size())
                            throw OwnError(u"Eine Backup-Datei kann nicht geschrieben werden."_s);
                    },
                    kMaxEntryBytes);
            } catch (const ZipError&) {
                throw OwnError(u"Eine Backup-Datei kann nicht gelesen werden."_s);
            }
        }
    }

    const QFileInfoList present =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : present) {
        if (entry.fileName() == "updates"_L1 || entry.fileName() == "backups"_L1)
            continue;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            throw OwnError(u"%1 kann nicht gelöscht werden."_s.arg(entry.fileName()));
    }
    QDirIterator files(stagingRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = relativeOf(stagingRoot, path);
        const QString target = QDir(folder).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            throw OwnError(u"Der Ordner für %1 kann nicht angelegt werden."_s.arg(relative));
        QFile::remove(target);
        QFile source(path);
        if (!source.copy(target))
            throw OwnError(u"%1 kann nicht wiederhergestellt werden: %2"_s.arg(relative, source.errorString()));
    }
}

std::optional<BackupInfo> BackupService::lastBackupNow(const QString& stateFile)
{
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxManifestBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxManifestBytes));
    try {
        const std::optional<BackupInfo> info =
            BackupInfo::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
        if (!info || !QFileInfo::exists(info->path))
            return std::nullopt;
        return info;
    } catch (const json::JsonTypeError&) {
        return std::nullopt;
    }
}

QCoro::Task<BackupInfo> BackupService::createBackup(QString target, QDateTime nowUtc)
{
    auto create = [folder = appSupportFolder(), target, nowUtc] { return createBackupNow(folder, target, nowUtc); };
    // It writes backup_state.json.
    auto entering = appSupportWrites().enter();
    const AppSupportWrites::Pass pass = co_await entering;
    auto creating = inPool<BackupInfo>(std::move(create));
    co_return co_await creating;
}

QCoro::Task<BackupInfo> BackupService::inspect(QString file)
{
    auto check = [file] { return inspectNow(file); };
    auto checking = inPool<BackupInfo>(std::move(check));
    co_return co_await checking;
}

QCoro::Task<> BackupService::restore(QString file, qint64 nowMicroseconds)
{
    auto checking = inspect(file);
    co_await checking;
    auto snapshot = UpdateStorage::createBackup(nowMicroseconds);
    co_await snapshot;
    auto replace = [file, folder = appSupportFolder()] {
        extractAndReplace(file, folder);
        return true;
    };
    auto replacing = inPool<bool>(std::move(replace));
    co_await replacing;
}

QCoro::Task<std::optional<BackupInfo>> BackupService::lastBackup()
{
    auto read = [path = stateFile()] { return lastBackupNow(path); };
    co_return co_await runInPool(std::move(read));
}

} // namespace app
