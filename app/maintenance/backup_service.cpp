#include "maintenance/backup_service.h"

#include "core/app_identity.h"
#include "core/file_error_text.h"
#include "core/app_support_writes.h"
#include "core/iso_time.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/zip_archive.h"
#include "maintenance/data_folder_walk.h"
#include "maintenance/disk_space.h"
#include "maintenance/maintenance_pool.h"
#include "maintenance/restore_swap.h"
#include "maintenance/update_storage.h"
#include "ui/formatters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kManifestEntry = u"backup_manifest.json"_s;
const QString kFormat = u"zorviks-player-backup"_s;
const QString kDataPrefix = u"data/"_s;
// The manifest is a few hundred bytes; one data file may be as large as the library.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
constexpr qint64 kMaxEntryBytes = 4LL * 1024 * 1024 * 1024;
// All data files of a backup together, unpacked: far beyond any library, far below a bomb.
constexpr qint64 kMaxRestoreBytes = 2LL * 1024 * 1024 * 1024;
const QString kLibraryFile = u"desktop_music_library.json"_s;
const QString kPendingRecord = u"backup_pending.json"_s;
const QString kStateFile = u"backup_state.json"_s;

// The archive's data entries that a restore writes: safe paths outside the two kept
// folders, which a backup of ours never holds.
bool restorable(const QString& stored)
{
    const QString top = QString(stored).replace(u'\\', u'/').section(u'/', 0, 0).toLower();
    return top != "updates"_L1 && top != "backups"_L1 && top != kStateFile;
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

QString BackupService::pendingRecordFile(const QString& folder) { return joinPath(folder, kPendingRecord); }

void BackupService::removeStaleTemporary(const QString& folder)
{
    const QString record = pendingRecordFile(folder);
    QFile file(record);
    if (!file.exists())
        return;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxManifestBytes) {
        const QString temporary =
            json::textOr(QJsonDocument::fromJson(file.read(kMaxManifestBytes)).object().value("temporary"_L1), {});
        // Only the temporary file of ours that the record names: "<chosen file>.tmp".
        if (temporary.endsWith(".tmp"_L1) && QFileInfo(temporary).isFile())
            QFile::remove(temporary);
    }
    file.close();
    QFile::remove(record);
}

BackupInfo BackupService::createBackupNow(const QString& folder, const QString& target, const QDateTime& nowUtc,
                                          QString* stateError)
{
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (const QString made = createFolder(targetFolder); !made.isEmpty())
        throw OwnError(u"Der Zielordner kann nicht angelegt werden: "_s + made);
    const qint64 seconds = nowUtc.toSecsSinceEpoch();
    const QList<DataFile> files = listDataFiles(folder);

    // Written beside the target, then renamed over it: a failed write leaves an older backup
    // whole. The record names that temporary file, so the next start removes what a kill left.
    const QString temporary = target + ".tmp"_L1;
    JsonWriter record;
    record.beginObject();
    record.field("temporary"_L1, temporary);
    record.endObject();
    const bool recorded = writeFileDurably(pendingRecordFile(folder), record.take()).isEmpty();
    struct Unrecord {
        QString file;
        ~Unrecord()
        {
            if (!file.isEmpty())
                QFile::remove(file);
        }
    } unrecord{recorded ? pendingRecordFile(folder) : QString()};

    qint64 count = 0;
    const QString createdAt = isoTimeText(nowUtc.toMSecsSinceEpoch());
    try {
        // Each file is read from the disk as the archive is written, so the library is never
        // whole in memory.
        ZipFileWriter archive(temporary);
        for (const DataFile& data : files) {
            const QString& relative = data.relative;
            if (relative == "backup_state.json"_L1 || relative == "ui_error.log"_L1 || relative == kPendingRecord)
                continue;
            archive.addFile(kDataPrefix + relative, data.path, relative, seconds);
            ++count;
        }
        JsonWriter manifest;
        manifest.beginObject();
        manifest.field("format"_L1, kFormat);
        manifest.field("formatVersion"_L1, 1);
        manifest.field("createdAt"_L1, createdAt);
        manifest.field("appVersion"_L1, productVersion());
        manifest.field("fileCount"_L1, count);
        manifest.endObject();
        archive.addBytes(kManifestEntry, manifest.take(), seconds);
        archive.finish();
    } catch (const ZipWriteError& error) {
        if (!error.source().isEmpty())
            throw OwnError(u"%1 kann nicht gelesen werden: %2"_s.arg(error.source(), error.reason()));
        throw OwnError(u"Das Backup kann nicht geschrieben werden: "_s + error.reason());
    }
    if (const QString renamed = replaceFile(temporary, target); !renamed.isEmpty()) {
        QFile::remove(temporary);
        throw OwnError(u"Das Backup kann nicht geschrieben werden: "_s + renamed);
    }
    const BackupInfo info{target, createdAt, count};
    // The archive is whole: the backup is made, even when this PC cannot note it.
    if (const QString error = replaceFileDurably(joinPath(folder, u"backup_state.json"_s), info.toJson());
        !error.isEmpty() && stateError)
        *stateError = u"backup_state.json kann nicht geschrieben werden: "_s + error;
    return info;
}

namespace {

// What a check found: the record, and the data entries a restore writes.
struct CheckedArchive {
    BackupInfo info;
    QList<ZipEntry> restored;
    qint64 declaredBytes = 0;
};

CheckedArchive checkArchive(const QString& file, const ZipReader& archive)
{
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
    CheckedArchive checked;
    qint64 counted = 0;
    bool hasLibrary = false;
    for (const ZipEntry& entry : entries) {
        if (!entry.name.startsWith(kDataPrefix))
            continue;
        if (entry.isSpecial)
            throw OwnError(u"Das Backup enthält einen Eintrag, der keine gewöhnliche Datei ist: "_s + entry.name);
        if (entry.isFolder)
            continue;
        const QString stored = entry.name.mid(kDataPrefix.size());
        if (!BackupService::isSafeStoredPath(stored))
            throw OwnError(u"Das Backup enthält einen ungültigen Dateipfad."_s);
        ++counted;
        hasLibrary = hasLibrary || stored == kLibraryFile;
        if (!restorable(stored))
            continue;
        checked.restored.append(entry);
        checked.declaredBytes += std::max<qint64>(0, entry.declaredSize);
    }
    // The manifest's count is what the archive must hold: one that holds less was cut or
    // made by hand, and would empty the data folder.
    if (declaredCount && *declaredCount != counted)
        throw OwnError(u"Das Backup ist unvollständig: es nennt %1 Dateien, enthält aber %2."_s.arg(*declaredCount)
                           .arg(counted));
    if (!hasLibrary)
        throw OwnError(u"Das Backup enthält keine Mediathek (%1)."_s.arg(kLibraryFile));
    if (checked.declaredBytes > kMaxRestoreBytes)
        throw OwnError(u"Das Backup ist zu groß: seine Dateien ergeben entpackt %1, erlaubt sind %2."_s.arg(
            formatBytes(checked.declaredBytes), formatBytes(kMaxRestoreBytes)));
    checked.info = BackupInfo{file, json::textOr(manifest.value("createdAt"_L1), {}), counted};
    return checked;
}

ZipReader openBackup(const QString& file)
{
    if (!QFileInfo(file).isFile())
        throw OwnError(u"Die Backup-Datei wurde nicht gefunden."_s);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw OwnError(u"Die Backup-Datei kann nicht gelesen werden: "_s + fileErrorText(input));
    input.close();
    // Only the directory and the entries asked for are read, not the whole file: a large
    // file chosen by mistake costs no memory.
    return ZipReader::openFile(file);
}

qint64 filesSize(const QList<DataFile>& files)
{
    qint64 total = 0;
    for (const DataFile& file : files)
        total += std::max<qint64>(0, QFileInfo(file.path).size());
    return total;
}

// Writes the archive's data entries below the staging folder, no more bytes in all than
// the bound.
void stage(const ZipReader& archive, const CheckedArchive& checked, const QString& stagingRoot)
{
    qint64 budget = kMaxRestoreBytes;
    for (const ZipEntry& entry : checked.restored) {
        const QString stored = entry.name.mid(kDataPrefix.size());
        const QString target = QDir::cleanPath(stagingRoot + u'/' + QString(stored).replace(u'\\', u'/'));
        // However the rule reads a name, nothing is written outside the staging folder.
        if (!target.startsWith(stagingRoot + u'/'))
            continue;
        if (const QString made = createFolder(QFileInfo(target).absolutePath()); !made.isEmpty())
            throw OwnError(u"Der Ordner für %1 kann nicht angelegt werden: %2"_s.arg(stored, made));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw OwnError(u"%1 kann nicht wiederhergestellt werden: %2"_s.arg(stored, fileErrorText(out)));
        try {
            archive.readEntry(
                entry.index,
                [&](QByteArrayView piece) {
                    if (const QString error = writeAllBytes(out, piece); !error.isEmpty())
                        throw OwnError(u"%1 kann nicht wiederhergestellt werden: %2"_s.arg(stored, error));
                    budget -= piece.size();
                },
                std::min(kMaxEntryBytes, budget));
        } catch (const ZipError&) {
            throw OwnError(u"Eine Backup-Datei kann nicht gelesen werden."_s);
        }
        // On the disk before the swap makes it the data.
        int flushError = 0;
        if (const QString error = flushToDisk(out, &flushError); !error.isEmpty())
            throw OwnError(u"%1 kann nicht wiederhergestellt werden: %2"_s.arg(
                stored, flushError != 0 ? writeFailureText(flushError) : error));
        out.close();
    }
}

// The record of this PC's last backup is no data of a backup: it stays over a restore, so
// the card still shows that backup afterwards.
void keepLastBackupRecord(const QString& folder, const QString& stagingRoot)
{
    QFile state(joinPath(folder, kStateFile));
    if (!state.exists())
        return;
    if (!state.open(QIODevice::ReadOnly))
        throw OwnError(u"%1 kann nicht gelesen werden."_s.arg(kStateFile));
    const QByteArray record = state.read(kMaxManifestBytes);
    if (const QString error = writeFileDurably(stagingRoot + u'/' + kStateFile, record); !error.isEmpty())
        throw OwnError(u"%1 kann nicht wiederhergestellt werden: %2"_s.arg(kStateFile, error));
}

} // namespace

BackupInfo BackupService::inspectNow(const QString& file)
{
    const ZipReader archive = openBackup(file);
    return checkArchive(file, archive).info;
}

void BackupService::restoreNow(const QString& file, const QString& folder, qint64 nowMicroseconds)
{
    const ZipReader archive = openBackup(file);
    const CheckedArchive checked = checkArchive(file, archive);
    // The staged copy and the snapshot of today's data both need room, before a byte moves.
    const qint64 needed = checked.declaredBytes + filesSize(listDataFiles(folder));
    const qint64 free = freeDiskBytes(folder);
    if (free >= 0 && needed > free)
        throw OwnError(notEnoughSpaceText(needed, free));

    RestoreSwap swap(folder);
    const QString snapshot = UpdateStorage::snapshotFolder(swap.folder(), nowMicroseconds);
    try {
        swap.begin(snapshot);
        stage(archive, checked, swap.staged());
        keepLastBackupRecord(folder, swap.staged());
        RestoreSwap::step(u"staged"_s);
        // Only now: an archive that cannot be staged leaves no snapshot behind.
        UpdateStorage::createSnapshotNow(swap.folder(), nowMicroseconds);
        RestoreSwap::step(u"snapshot"_s);
    } catch (const RestoreInterrupted&) {
        throw;
    } catch (...) {
        swap.abandon();
        throw;
    }
    swap.swap();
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

QCoro::Task<BackupInfo> BackupService::createBackup(QString target, QDateTime nowUtc, std::shared_ptr<QString> stateError)
{
    auto create = [folder = appSupportFolder(), target, nowUtc, stateError] {
        return createBackupNow(folder, target, nowUtc, stateError.get());
    };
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
    auto replace = [file, folder = appSupportFolder(), nowMicroseconds] {
        restoreNow(file, folder, nowMicroseconds);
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
