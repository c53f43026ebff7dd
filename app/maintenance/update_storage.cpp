/*
 * Keeps the on-disk side of updates in the application-support folder: the time of the last check,
 * package file names, data snapshots and the manifest waiting to be settled. The blocking
 * functions work on paths handed to them, while the coroutine forms work out those paths first and
 * then run the blocking work in the pool. Recording a check time or a pending manifest also enters
 * appSupportWrites before its write. An update's manifest goes through savePendingMigration, and
 * applyPendingMigration at a later start compares it with the running version, raises the recorded
 * schema if needed and deletes it.
 */
#include "maintenance/update_storage.h"

#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/file_error_text.h"
#include "core/iso_time.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/run_in_pool.h"
#include "maintenance/data_folder_walk.h"
#include "maintenance/disk_space.h"
#include "maintenance/maintenance_pool.h"
#include "maintenance/update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kUpdateStateFile = u"update_state.json"_s;
const QString kPendingFile = u"pending_update_migration.json"_s;
const QString kSchemaFile = u"local_data_schema.json"_s;
// Appended after the whole package name, so "x.zip" is downloaded as "x.zip.unverified" and the
// clean-up can find leftovers by their ending alone.
const QString kUnverifiedSuffix = u".unverified"_s;
// A manifest is a few kilobytes; a larger pending file is not ours.
constexpr qint64 kMaxPendingFileBytes = 1024 * 1024;

// Throws on every failure, an empty file included, since that is no valid JSON. The size is
// checked before reading, so an oversized file is never loaded, and the read itself is capped at
// the same limit.
QJsonDocument readJsonFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OwnError(u"%1 kann nicht gelesen werden: %2"_s.arg(QFileInfo(path).fileName(), fileErrorText(file)));
    if (file.size() > maxBytes)
        throw OwnError(u"%1 ist zu groß."_s.arg(QFileInfo(path).fileName()));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maxBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OwnError(u"%1 enthält kein gültiges JSON: %2"_s.arg(QFileInfo(path).fileName(), parseError.errorString()));
    return document;
}
// A state file is a few dozen bytes; a larger one is not ours.
constexpr qint64 kMaxStateFileBytes = 64 * 1024;

} // namespace

QString UpdateStorage::file(const QString& name) { return joinPath(appSupportFolder(), name); }

// Gives the error text of the write, empty on success; markUpdateCheck turns a text into an
// exception.
QString UpdateStorage::writeUpdateState(const QString& path, const QString& checkedAt)
{
    JsonWriter out;
    out.beginObject();
    out.field("lastCheckedAt"_L1, checkedAt);
    out.endObject();
    return replaceFileDurably(path, out.bytes());
}

// Unlike readJsonFile, every failure becomes an empty text, so a damaged file looks the same as no
// check so far.
QString UpdateStorage::readUpdateState(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStateFileBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxStateFileBytes));
    if (!document.isObject())
        return {};
    return json::textOr(document.object().value("lastCheckedAt"_L1), {});
}

QCoro::Task<QString> UpdateStorage::markUpdateCheck(QDateTime nowUtc)
{
    const QString checkedAt = isoTimeText(nowUtc.toMSecsSinceEpoch());
    auto write = [path = file(kUpdateStateFile), checkedAt] { return writeUpdateState(path, checkedAt); };
    auto entering = appSupportWrites().enter();
    // The pass stays in scope until the coroutine ends, so the write in the pool finishes while it
    // is still held.
    const AppSupportWrites::Pass pass = co_await entering;
    const QString error = co_await runInPool(std::move(write));
    if (!error.isEmpty())
        throw OwnError(u"Der Zeitpunkt der Prüfung konnte nicht gespeichert werden: "_s + error);
    co_return checkedAt;
}

QCoro::Task<QString> UpdateStorage::lastUpdateCheck()
{
    auto read = [path = file(kUpdateStateFile)] { return readUpdateState(path); };
    co_return co_await runInPool(std::move(read));
}

void UpdateStorage::checkVersionForFileName(const QString& version)
{
    // Only two dots in a row are refused: "1.2.3" passes this test, "1..2" does not.
    bool bad = version.isEmpty() || version.contains(".."_L1);
    for (const QChar c : version) {
        if (bad)
            break;
        bad = c.category() == QChar::Other_Control || QStringView(u"/\\:<>\"|?*").contains(c);
    }
    if (bad)
        throw OwnError(u"Die Update-Beschreibung enthält eine ungültige Versionsangabe."_s);
}

QString UpdateStorage::packageFileName(const UpdateManifest& manifest)
{
    // The version goes into the name unchanged, so it must have passed checkVersionForFileName
    // first, as updatePackageFile sees to.
    return manifest.isInstaller() ? u"Zorviks_Music_Player_Setup_"_s + manifest.version + ".exe"_L1
                                  : u"zorviks_sync_update_"_s + manifest.version + ".zip"_L1;
}

QString UpdateStorage::unverifiedPackageFile(const QString& packageFile) { return packageFile + kUnverifiedSuffix; }

void UpdateStorage::removeUnverifiedPackagesNow(const QString& updatesFolder)
{
    // Without the Hidden and System filters QDir would leave such entries out of the list. A
    // missing folder simply gives an empty list.
    const QFileInfoList unverified = QDir(updatesFolder).entryInfoList({u"*"_s + kUnverifiedSuffix},
                                                                       QDir::Files | QDir::Hidden | QDir::System);
    // The result of each removal is ignored, so one file that cannot be deleted does not keep the
    // others.
    for (const QFileInfo& file : unverified)
        QFile::remove(file.filePath());
}

QCoro::Task<> UpdateStorage::removeUnverifiedPackages()
{
    auto remove = [folder = file(u"updates"_s)] { removeUnverifiedPackagesNow(folder); };
    co_await runInPool(std::move(remove));
}

QCoro::Task<QString> UpdateStorage::updatePackageFile(UpdateManifest manifest)
{
    // Checked before anything touches the disk: a bad version throws without the folder being
    // created.
    checkVersionForFileName(manifest.version);
    const QString folder = file(u"updates"_s);
    auto make = [folder] { return createFolder(folder); };
    const QString error = co_await runInPool(std::move(make));
    if (!error.isEmpty())
        throw OwnError(u"Der Ordner für Updates konnte nicht angelegt werden: "_s + error);
    co_return joinPath(folder, packageFileName(manifest));
}

QString UpdateStorage::snapshotStamp(qint64 microseconds)
{
    // The date and seconds come from whole milliseconds, the last six digits from the microseconds
    // within the second. For 1000042 that is 1000 ms and the rest 42, giving
    // "1970-01-01T00-00-01-000042Z". Hyphens stand in for colons, which Windows forbids in file
    // names.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(microseconds / 1000, Qt::UTC);
    return at.toString(u"yyyy-MM-dd'T'HH-mm-ss-"_s) + u"%1Z"_s.arg(microseconds % 1000000, 6, 10, QLatin1Char('0'));
}

void UpdateStorage::copyImportantData(const QString& root, const QString& snapshot)
{
    // Listed whole first: a folder that cannot be read ends the snapshot before a copy.
    for (const DataFile& file : listDataFiles(root)) {
        // The relative path uses "/" and is turned to the platform's separator on a copy, because
        // replace changes the string in place and the listed entry is const.
        const QString target = joinPath(snapshot, QString(file.relative).replace(u'/', pathSeparator()));
        const QString made = createFolder(QFileInfo(target).absolutePath());
        if (!made.isEmpty())
            throw OwnError(u"Die Datensicherung konnte nicht angelegt werden: "_s + made);
        if (const QString error = copyFileWhole(file.path, target); !error.isEmpty())
            throw OwnError(u"%1 konnte nicht gesichert werden: %2"_s.arg(file.relative, error));
    }
}

QString UpdateStorage::snapshotFolder(const QString& root, qint64 nowMicroseconds)
{
    // The snapshot lies below the very root it copies, so the listing has to leave out the backups
    // folder; otherwise each snapshot would take in the earlier ones.
    return joinPath(joinPath(root, u"backups"_s), u"before_update_"_s + snapshotStamp(nowMicroseconds));
}

QString UpdateStorage::createSnapshotNow(const QString& root, qint64 nowMicroseconds)
{
    const QString snapshot = snapshotFolder(root, nowMicroseconds);
    const QString made = createFolder(snapshot);
    if (!made.isEmpty())
        throw OwnError(u"Die Datensicherung konnte nicht angelegt werden: "_s + made);
    try {
        copyImportantData(root, snapshot);
    } catch (...) {
        // A part of the data is no snapshot anyone should restore from.
        QDir(snapshot).removeRecursively();
        throw;
    }
    return snapshot;
}

QCoro::Task<QString> UpdateStorage::createBackup(qint64 nowMicroseconds)
{
    auto copy = [root = appSupportFolder(), nowMicroseconds] { return createSnapshotNow(root, nowMicroseconds); };
    auto copying = inPool<QString>(std::move(copy));
    co_return co_await copying;
}

QCoro::Task<> UpdateStorage::savePendingMigration(UpdateManifest manifest)
{
    // The manifest is turned into bytes before the first suspension, so the pool job owns all it
    // needs.
    auto write = [path = file(kPendingFile), bytes = manifest.toJson()] { return replaceFileDurably(path, bytes); };
    auto entering = appSupportWrites().enter();
    const AppSupportWrites::Pass pass = co_await entering;
    const QString error = co_await runInPool(std::move(write));
    if (!error.isEmpty())
        throw OwnError(u"Die Update-Informationen konnten nicht gespeichert werden: "_s + error);
}

void UpdateStorage::applyPendingMigrationNow(const QString& folder, const QDateTime& nowUtc)
{
    const QString pending = joinPath(folder, kPendingFile);
    if (!QFileInfo::exists(pending))
        return;
    const std::optional<UpdateManifest> manifest = [&] {
        const QJsonDocument document = readJsonFile(pending, kMaxPendingFileBytes);
        return UpdateManifest::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
    }();
    // Equal versions go on: with 2.1.0 pending, a running 2.0.0 stops here, while 2.1.0 or later
    // settles the update.
    if (!manifest || UpdateService::isNewer(manifest->version))
        return; // not installed yet: kept for a later start
    const QString schema = joinPath(folder, kSchemaFile);
    // A missing schema file, one that holds no object and one without a usable version all count
    // as schema 1.
    qint64 recorded = 1;
    if (QFileInfo::exists(schema)) {
        const QJsonDocument document = readJsonFile(schema, kMaxStateFileBytes);
        if (document.isObject())
            recorded = json::truncatedNumber(document.object(), "version"_L1).value_or(1);
    }
    // The schema is only ever raised: with 3 recorded and 2 in the manifest the file stays as it
    // is.
    if (recorded < manifest->schemaVersion) {
        JsonWriter out;
        out.beginObject();
        out.field("version"_L1, manifest->schemaVersion);
        out.field("updatedAt"_L1, isoTimeText(nowUtc.toMSecsSinceEpoch()));
        out.endObject();
        const QString error = replaceFileDurably(schema, out.bytes());
        if (!error.isEmpty())
            throw OwnError(u"local_data_schema.json konnte nicht geschrieben werden: "_s + error);
    }
    // Deleted last on purpose. If the program ends after the schema write, the next start finds
    // the pending file again, sees the schema already raised and only has to delete.
    if (!QFile::remove(pending))
        throw OwnError(u"pending_update_migration.json konnte nicht gelöscht werden."_s);
}

QCoro::Task<> UpdateStorage::applyPendingMigration(QDateTime nowUtc)
{
    auto apply = [folder = appSupportFolder(), nowUtc]() -> bool {
        applyPendingMigrationNow(folder, nowUtc);
        // The value carries no meaning; failures reach the awaiting caller as exceptions.
        return true;
    };
    auto applying = inPool<bool>(std::move(apply));
    co_await applying;
}

} // namespace app
