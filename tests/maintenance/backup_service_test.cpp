/*
 * Runs the backup service on real files in temporary folders: it creates archives of the data
 * folder, inspects and restores them, and compares the folder's contents before and after. Faulty
 * archives are built with crafted() and then altered at the byte positions that centralEntries()
 * finds. A hook stops a restore at a named step, either as a kill that leaves everything lying as
 * it is or as an ordinary failure that the restore undoes; recover() then plays the next start of
 * the program. Hooks and overrides outlast the call they are meant for, so they have to be cleared
 * again.
 */
#include "core/json/json_read.h"
#include "core/own_error.h"
#include "core/zip_archive.h"
#include "maintenance/backup_service.h"
#include "maintenance/data_folder_walk.h"
#include "maintenance/disk_space.h"
#include "maintenance/restore_swap.h"
#include "maintenance/update_storage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QtEndian>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

using app::BackupInfo;
using app::BackupService;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// The expected texts show this instant as 2026-03-05T13:07:12.345Z, so the milliseconds and the
// UTC zone are part of what is checked.
const QDateTime kNow(QDate(2026, 3, 5), QTime(13, 7, 12, 345), Qt::UTC);
// The texts allowed for an unreadable archive. Which one comes depends on where the bytes break,
// so the tests ask for one of these and thereby rule out a technical message.
const QStringList kReaderTexts = {
    QStringLiteral("Die Datei ist kein ZIP-Archiv."), QStringLiteral("Das ZIP-Archiv ist unvollständig."),
    QStringLiteral("Das ZIP-Archiv ist beschädigt."), QStringLiteral("Eine Datei im ZIP-Archiv ist beschädigt."),
    QStringLiteral("Das ZIP-Archiv nutzt ein Verfahren, das nicht unterstützt wird.")};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields "<missing>", so it does not pass for an empty one in a
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden and System also bring in dot files and broken links, so remains show up. Without
    // FollowSymlinks the walk does not enter linked folders below this one. The list is sorted
    // afterwards because the iterator promises no order.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The central directory of an archive: each entry's name, flags and where its sizes sit.
struct CentralEntry {
    QByteArray name;
    quint16 flags = 0;
    // Where the entry's central and local headers begin, in bytes from the start of the archive.
    // The uncompressed size stands in both, so a test that changes it has to write it twice.
    qsizetype centralAt = 0;
    qsizetype localAt = 0;
};

QList<CentralEntry> centralEntries(const QByteArray& zip)
{
    QList<CentralEntry> entries;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // A central header begins with this signature and has 46 fixed bytes before the name: flags at
    // 8, name length at 28, offset of the local header at 42. The size check keeps the fixed
    // fields inside the array, and the next search begins 4 bytes on so that it does not find the
    // same signature again.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size(); at = zip.indexOf("PK\x01\x02", at + 4)) {
        CentralEntry entry;
        entry.flags = u16(at + 8);
        entry.name = zip.mid(at + 46, u16(at + 28));
        entry.centralAt = at;
        entry.localAt = u32(at + 42);
        entries.append(entry);
    }
    return entries;
}

QStringList entryNames(const QString& file)
{
    QStringList names;
    for (const CentralEntry& entry : centralEntries(readAll(file)))
        names.append(QString::fromUtf8(entry.name));
    return names;
}

QString crafted(const QList<std::pair<QString, QByteArray>>& entries)
{
    // Takes names as they come, bad paths included, and keeps the order given. That lets the fault
    // tests build archives that createBackup would not write.
    app::ZipWriter writer;
    for (const auto& [name, content] : entries)
        writer.addFile(name, content, 1700000000);
    return writeFile(testing_support::makeTempFolder() + QStringLiteral("/crafted.zip"), writer.finish());
}

QByteArray manifestJson(const char* rest = R"("formatVersion":1,"createdAt":"2026-03-05T13:07:12.345Z")")
{
    // rest is a list of JSON members without braces, put between the format field and the closing
    // brace. The default has no fileCount, so there is no stated number to compare the counted
    // files with.
    return QByteArray(R"({"format":"zorviks-player-backup",)") + rest + "}";
}

template<typename T>
QString outcome(QCoro::Task<T> task)
{
    // Turns the end of a task into one text that can be compared: "ok", or the message of what it
    // threw. OwnError and ZipError come first because they carry their text as a QString; other
    // exceptions fall through to what(), which is read as UTF-8.
    try {
        runTask(std::move(task), 30000);
        return QStringLiteral("ok");
    } catch (const app::OwnError& e) {
        return e.message();
    } catch (const app::ZipError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

TEST(BackupInfo, ReadsAndWritesItsThreeFields)
{
    const BackupInfo info{QStringLiteral("/x/b.zip"), QStringLiteral("2026-03-05T13:07:12.345Z"), 12};
    EXPECT_EQ(info.toJson(), QByteArray(R"({"path":"/x/b.zip","createdAt":"2026-03-05T13:07:12.345Z","fileCount":12})"));
    EXPECT_EQ(BackupInfo::fromJson(QJsonDocument::fromJson(info.toJson()).object()), info);
    const auto read = [](const char* json) { return BackupInfo::fromJson(QJsonDocument::fromJson(json).object()); };
    // An empty path or a value that is no object gives no record at all. A missing fileCount
    // counts as 0 and 2.7 is cut to 2, but the text "12" throws instead of being converted.
    EXPECT_FALSE(read(R"({"path":"","fileCount":1})"));
    EXPECT_FALSE(BackupInfo::fromJson(QJsonValue(3)));
    EXPECT_EQ(read(R"({"path":"p","fileCount":2.7})")->fileCount, 2);
    EXPECT_EQ(read(R"({"path":"p"})")->fileCount, 0);
    EXPECT_THROW(read(R"({"path":"p","fileCount":"12"})"), app::json::JsonTypeError);
}

TEST(BackupService, StoredPathRule)
{
    // Both kinds of slash separate parts, and a part that is empty, a single dot or two dots makes
    // the path invalid. Dots within a longer name are allowed: ..a passes, while a\..\b does not.
    for (const char* safe : {"a.json", "cache/a.json", "a\\b", "Übung.json", "..a", "a.."})
        EXPECT_TRUE(BackupService::isSafeStoredPath(QString::fromUtf8(safe))) << safe;
    for (const char* unsafe : {"", "/x", "\\x", "../x", "/x", "a//x", "./x", "a/./x", "a\\..\\b", "a/", "a\\\\b"})
        EXPECT_FALSE(BackupService::isSafeStoredPath(QString::fromUtf8(unsafe))) << unsafe;
}

TEST(BackupService, CreatesAnArchiveOfTheDataWithoutTheMachinesOwnFiles)
{
    testing_support::FreshAppSupportFolder folder;
    const QString root = folder.path();
    // The library and the profiles belong in the backup. The log, the record of the last backup,
    // the updates and backups folders and the two links do not; following a link would pack a file
    // from outside the data folder.
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "library");
    writeFile(root + QStringLiteral("/device_profiles.json"), "profiles");
    writeFile(root + QStringLiteral("/ui_error.log"), "log");
    writeFile(root + QStringLiteral("/backup_state.json"), "{}");
    writeFile(root + QStringLiteral("/updates/zorviks_sync_update_1.6.zip"), "package");
    writeFile(root + QStringLiteral("/backups/before_update_x/desktop_music_library.json"), "old");
    const QString outside = testing_support::makeTempFolder();
    writeFile(outside + QStringLiteral("/secret"), "outside");
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), root + QStringLiteral("/file_link")));

    // The folder neu does not exist yet, so createBackup has to make it.
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/neu/backup.zip");
    const BackupInfo info = runTask(BackupService::createBackup(target, kNow), 30000);
    EXPECT_EQ(info, (BackupInfo{target, QStringLiteral("2026-03-05T13:07:12.345Z"), 2}));
    QStringList names = entryNames(target);
    // Checked before the names are sorted, because the manifest has to be the last entry. Its
    // fileCount of 2 covers the data files and not the manifest itself.
    EXPECT_EQ(names.last(), QStringLiteral("backup_manifest.json"));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("backup_manifest.json"), QStringLiteral("data/desktop_music_library.json"),
                                  QStringLiteral("data/device_profiles.json")}));
    const QByteArray manifest = [&] {
        const app::ZipReader archive = app::ZipReader::openFile(target);
        return archive.readEntry(archive.entries().last().index, 1 << 20);
    }();
    EXPECT_EQ(manifest, QByteArray(R"({"format":"zorviks-player-backup","formatVersion":1,)"
                                   R"("createdAt":"2026-03-05T13:07:12.345Z","appVersion":"1.5.99","fileCount":2})"));
    // createBackup also leaves its result as a record in the data folder, and lastBackup reads
    // that record back, so all three have to agree.
    EXPECT_EQ(readAll(root + QStringLiteral("/backup_state.json")), info.toJson());
    EXPECT_EQ(runTask(BackupService::lastBackup()), info);
}

TEST(BackupService, SubFoldersAndNamesBeyondAscii)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/cache/a.json"), "a");
    writeFile(folder.path() + QStringLiteral("/Übung.json"), "u");
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    runTask(BackupService::createBackup(target, kNow), 30000);
    // These two prove that the entries were met at all. Checks inside the loop alone would also
    // pass on an archive that lacks them.
    bool sawCache = false;
    bool sawUmlaut = false;
    for (const CentralEntry& entry : centralEntries(readAll(target))) {
        if (entry.name == "data/cache/a.json")
            sawCache = true;
        if (entry.name == QStringLiteral("data/Übung.json").toUtf8()) {
            sawUmlaut = true;
            // Bit 11 of the general purpose flags marks the name as UTF-8. Without it a reader may
            // take the bytes for an older code page and show another name.
            EXPECT_TRUE(entry.flags & 0x0800) << "the UTF-8 flag";
        }
    }
    EXPECT_TRUE(sawCache);
    EXPECT_TRUE(sawUmlaut);
}

TEST(BackupService, RestoreRoundTripKeepsUpdatesAndBackups)
{
    testing_support::FreshAppSupportFolder folder;
    const QString root = folder.path();
    QByteArray binary(70000, '\0');
    // Multiples of 7 run through all 256 byte values before they repeat, so the file holds zeros,
    // line ends and sequences that are no valid UTF-8.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7);
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "library");
    writeFile(root + QStringLiteral("/cache/deep/cover.bin"), binary);
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    const BackupInfo made = runTask(BackupService::createBackup(target, kNow), 30000);
    // Kept for comparison: the restore has to leave this file alone, although the archive does not
    // contain it.
    const QByteArray record = readAll(root + QStringLiteral("/backup_state.json"));

    // The data changes after the backup.
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "changed");
    writeFile(root + QStringLiteral("/added.json"), "added");
    writeFile(root + QStringLiteral("/ui_error.log"), "log");
    writeFile(root + QStringLiteral("/updates/p.zip"), "package");
    writeFile(root + QStringLiteral("/backups/before_update_old/x"), "old");
    // The second argument names the snapshot in microseconds since 1970, so 1000 gives
    // before_update_1970-01-01T00-00-00-001000Z. The year lets the checks tell this snapshot from
    // an older one.
    runTask(BackupService::restore(target, 1000), 30000);

    QStringList files = filesBelow(root);
    QStringList kept;
    for (const QString& file : files) {
        if (!file.startsWith(QStringLiteral("backups/before_update_1970")))
            kept.append(file);
    }
    // Files that the archive lacks are gone, here added.json and the log. The record, the updates
    // folder and the older snapshot are carried over into the restored folder.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("backup_state.json"), QStringLiteral("backups/before_update_old/x"),
                                 QStringLiteral("cache/deep/cover.bin"), QStringLiteral("desktop_music_library.json"),
                                 QStringLiteral("updates/p.zip")}));
    EXPECT_EQ(readAll(root + QStringLiteral("/desktop_music_library.json")), QByteArray("library"));
    EXPECT_EQ(readAll(root + QStringLiteral("/cache/deep/cover.bin")), binary);
    // The snapshot holds the data as it was before the restore.
    EXPECT_EQ(readAll(root + QStringLiteral("/backups/before_update_1970-01-01T00-00-00-001000Z/desktop_music_library.json")),
              QByteArray("changed"));
    // The record of this PC's last backup stays, and the card still shows that backup.
    EXPECT_EQ(readAll(root + QStringLiteral("/backup_state.json")), record);
    EXPECT_EQ(runTask(BackupService::lastBackup()), made);
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("zorviks_restore_*")}, QDir::Dirs), QStringList());

    // An archive's own record, of another PC, does not take the place of this PC's.
    const QString foreign = crafted({{QStringLiteral("data/desktop_music_library.json"), "library"},
                                     {QStringLiteral("data/backup_state.json"), R"({"path":"/anderer/pc.zip"})"},
                                     {QStringLiteral("backup_manifest.json"), manifestJson()}});
    // A different time from the first restore, so the second snapshot gets a name of its own.
    runTask(BackupService::restore(foreign, 2000), 30000);
    EXPECT_EQ(readAll(root + QStringLiteral("/backup_state.json")), record);
}

// A library-sized document, data that does not compress, an empty file and a name beyond
// ASCII: the archive deflates them and the restore gives back every byte.
TEST(BackupService, DeflatedBackupRestoresEveryFileByteForByte)
{
    testing_support::FreshAppSupportFolder folder;
    const QString root = folder.path();
    QByteArray library = "{\"tracks\":[";
    // The records repeat with small changes, so this text compresses well. The noise below does
    // not, and the size limit further down relies on both.
    for (int i = 0; i < 20000; ++i)
        library += QStringLiteral("{\"path\":\"D:\\\\Musik\\\\Interpret %1\\\\Titel %2.mp3\",\"playCount\":%3},")
                       .arg(i % 97)
                       .arg(i)
                       .arg(i % 13)
                       .toUtf8();
    library += "{}]}";
    QByteArray noise(300000, '\0');
    quint32 state = 12345;
    for (char& byte : noise) {
        // A linear congruential generator in unsigned arithmetic, which wraps at 2^32 by
        // definition, so each run gives the same bytes. The top 8 bits are used because the low
        // bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    const QMap<QString, QByteArray> files{{QStringLiteral("desktop_music_library.json"), library},
                                          {QStringLiteral("covers/zufall.bin"), noise},
                                          {QStringLiteral("leer.txt"), QByteArray()},
                                          {QStringLiteral("Größe/Über.json"), QByteArray("{\"ä\":1}")}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(root + u'/' + it.key(), it.value());
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    runTask(BackupService::createBackup(target, kNow), 30000);

    const QByteArray zip = readAll(target);
    for (const CentralEntry& entry : centralEntries(zip)) {
        // The compression method stands at offset 10 of the central header. Only the library is
        // checked, as it is the file that is sure to gain from packing.
        if (entry.name == "data/desktop_music_library.json")
            EXPECT_EQ(qFromLittleEndian<quint16>(zip.constData() + entry.centralAt + 10), 8); // deflated
    }
    // The noise counts in full because it does not shrink. The library has to fall below a quarter
    // of its size, and 4096 bytes are left for the headers, the manifest and the small files.
    EXPECT_LT(zip.size(), library.size() / 4 + noise.size() + 4096);

    // One file is changed, one deleted and one added, so the restore has to overwrite, bring back
    // and remove.
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "changed");
    QFile::remove(root + QStringLiteral("/covers/zufall.bin"));
    writeFile(root + QStringLiteral("/added.json"), "added");
    runTask(BackupService::restore(target, 1000), 30000);
    QStringList restored;
    for (const QString& file : filesBelow(root)) {
        if (!file.startsWith(QStringLiteral("backups/")))
            restored.append(file);
    }
    // Beside the backup's files, the record of the backup made here.
    QStringList expected = files.keys() << QStringLiteral("backup_state.json");
    expected.sort();
    EXPECT_EQ(restored, expected);
    // The comparison sits inside EXPECT_TRUE, so a difference reports the file's name and not
    // hundreds of thousands of bytes.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_TRUE(readAll(root + u'/' + it.key()) == it.value()) << it.key().toStdString();
}

TEST(BackupService, ABackupOfAnEmptyFolderIsMadeButRestoresNothing)
{
    testing_support::FreshAppSupportFolder folder;
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    const BackupInfo info = runTask(BackupService::createBackup(target, kNow), 30000);
    EXPECT_EQ(info.fileCount, 0);
    EXPECT_EQ(entryNames(target), QStringList{QStringLiteral("backup_manifest.json")});
    // The data comes into the folder only after the backup, so a restore that went ahead would
    // remove both files. The manifest says 0 files and 0 are found, which passes the count; it is
    // the missing library that stops the restore.
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "x");
    writeFile(folder.path() + QStringLiteral("/sub/y"), "y");
    EXPECT_EQ(outcome(BackupService::restore(target, 5)),
              QStringLiteral("Das Backup enthält keine Mediathek (desktop_music_library.json)."));
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/desktop_music_library.json")), QByteArray("x"));
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/sub/y")), QByteArray("y"));
}

TEST(BackupService, InspectionFaults)
{
    // name labels a failure, entries is the archive to build, and text is the message that inspect
    // has to give for it.
    struct Case {
        const char* name;
        QList<std::pair<QString, QByteArray>> entries;
        QString text;
    };
    const QByteArray good = manifestJson();
    // The path cases differ in what remains after the data/ prefix: a step upwards, an empty part,
    // a single dot, a leading backslash, and a step upwards between backslashes. The manifest
    // cases run from a missing one, or one not at the top level, to a version or count of the
    // wrong value or type.
    const std::vector<Case> cases = {
        {"data/../x", {{QStringLiteral("data/../x"), "x"}, {QStringLiteral("backup_manifest.json"), good}},
         QStringLiteral("Das Backup enthält einen ungültigen Dateipfad.")},
        {"data//x", {{QStringLiteral("data//x"), "x"}, {QStringLiteral("backup_manifest.json"), good}},
         QStringLiteral("Das Backup enthält einen ungültigen Dateipfad.")},
        {"data/./x", {{QStringLiteral("data/./x"), "x"}, {QStringLiteral("backup_manifest.json"), good}},
         QStringLiteral("Das Backup enthält einen ungültigen Dateipfad.")},
        {"data/\\x", {{QStringLiteral("data/\\x"), "x"}, {QStringLiteral("backup_manifest.json"), good}},
         QStringLiteral("Das Backup enthält einen ungültigen Dateipfad.")},
        {"data/a\\..\\b", {{QStringLiteral("data/a\\..\\b"), "x"}, {QStringLiteral("backup_manifest.json"), good}},
         QStringLiteral("Das Backup enthält einen ungültigen Dateipfad.")},
        {"no manifest", {{QStringLiteral("data/a"), "x"}}, QStringLiteral("Backup-Kennung fehlt.")},
        {"manifest in a folder", {{QStringLiteral("x/backup_manifest.json"), good}}, QStringLiteral("Backup-Kennung fehlt.")},
        {"other program", {{QStringLiteral("backup_manifest.json"), R"({"format":"other","formatVersion":1})"}},
         QStringLiteral("Die Datei gehört nicht zu Zorvik\u2019s Music Player.")},
        {"not an object", {{QStringLiteral("backup_manifest.json"), "[1]"}},
         QStringLiteral("Die Datei gehört nicht zu Zorvik\u2019s Music Player.")},
        {"formatVersion 2", {{QStringLiteral("backup_manifest.json"), manifestJson(R"("formatVersion":2)")}},
         QStringLiteral("Dieses Backup-Format wird noch nicht unterstützt.")},
        {"formatVersion missing", {{QStringLiteral("backup_manifest.json"), manifestJson(R"("createdAt":"x")")}},
         QStringLiteral("Dieses Backup-Format wird noch nicht unterstützt.")},
        {"formatVersion text", {{QStringLiteral("backup_manifest.json"), manifestJson(R"("formatVersion":"1")")}},
         QStringLiteral("formatVersion: Zahl erwartet")},
        {"fileCount text", {{QStringLiteral("backup_manifest.json"), manifestJson(R"("formatVersion":1,"fileCount":"12")")}},
         QStringLiteral("fileCount: Zahl erwartet")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(BackupService::inspect(crafted(c.entries))), c.text) << c.name;
    EXPECT_EQ(outcome(BackupService::inspect(testing_support::makeTempFolder() + QStringLiteral("/gone.zip"))),
              QStringLiteral("Die Backup-Datei wurde nicht gefunden."));

    // Bytes that are no ZIP and a cut-off archive: the reader's German texts.
    const QString whole = crafted({{QStringLiteral("data/a"), QByteArray(5000, 'a')}, {QStringLiteral("backup_manifest.json"), good}});
    const QByteArray bytes = readAll(whole);
    // Plain text, an archive cut in half and one that lacks its last 3 bytes. The end record of a
    // ZIP lies at the very end, so even the small cut damages it.
    for (const QByteArray& broken : {QByteArray("no zip at all, just text"), bytes.left(bytes.size() / 2), bytes.left(bytes.size() - 3)}) {
        const QString file = writeFile(testing_support::makeTempFolder() + QStringLiteral("/broken.zip"), broken);
        const QString text = outcome(BackupService::inspect(file));
        EXPECT_TRUE(kReaderTexts.contains(text)) << text.toStdString();
    }
}

TEST(BackupService, EntriesAreReadToTheirEndAndCountedWithoutFileCount)
{
    // Two entries lie under data/ and count, while other/x and the manifest do not. As the
    // manifest names no fileCount, the 2 expected below can only come from counting.
    const QString file = crafted({{QStringLiteral("data/desktop_music_library.json"), "a"}, {QStringLiteral("data/b/c"), "c"},
                                  {QStringLiteral("other/x"), "x"}, {QStringLiteral("backup_manifest.json"), manifestJson()}});
    // Both headers of the manifest declare size 0.
    QByteArray bytes = readAll(file);
    for (const CentralEntry& entry : centralEntries(bytes)) {
        if (entry.name != "backup_manifest.json")
            continue;
        // The uncompressed size stands at offset 24 of the central header and at 22 of the local
        // one. With 0 in both, createdAt comes out only if the reader unpacks to the end of the
        // data and does not stop at the declared size.
        qToLittleEndian<quint32>(0, bytes.data() + entry.centralAt + 24);
        qToLittleEndian<quint32>(0, bytes.data() + entry.localAt + 22);
    }
    writeFile(file, bytes);
    const BackupInfo info = runTask(BackupService::inspect(file), 30000);
    EXPECT_EQ(info, (BackupInfo{file, QStringLiteral("2026-03-05T13:07:12.345Z"), 2}));
}

TEST(BackupService, ADamagedEntryStopsTheRestoreBeforeAnyChange)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "current");
    QByteArray content(20000, '\0');
    // The mixed pattern keeps the packed data longer than the 100 bytes that are skipped below.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) ^ (i >> 3));
    const QString file = crafted({{QStringLiteral("data/desktop_music_library.json"), content},
                                  {QStringLiteral("backup_manifest.json"), manifestJson()}});
    QByteArray bytes = readAll(file);
    const CentralEntry data = centralEntries(bytes).first();
    // The data follows the 30 fixed bytes of the local header, the name and the extra field, whose
    // lengths stand at 26 and 28. For an entry at position 0 with this name of 31 bytes and no
    // extra field, the data starts at 61 and the changed byte is 161.
    const qsizetype start = data.localAt + 30 + qFromLittleEndian<quint16>(bytes.constData() + data.localAt + 26)
        + qFromLittleEndian<quint16>(bytes.constData() + data.localAt + 28);
    // XOR with a value other than 0 is sure to change the byte, whatever it was.
    bytes[start + 100] = char(bytes[start + 100] ^ 0x55);
    writeFile(file, bytes);

    // Inspection does not unpack the data files, so it does not notice the damage. The restore
    // meets it while unpacking, when the data folder is still untouched.
    EXPECT_EQ(outcome(BackupService::inspect(file)), QStringLiteral("ok"));
    EXPECT_EQ(outcome(BackupService::restore(file, 42)), QStringLiteral("Eine Backup-Datei kann nicht gelesen werden."));
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/desktop_music_library.json")), QByteArray("current"));
    // The attempt failed before the swap: its snapshot goes with it.
    EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/backups/before_update_1970-01-01T00-00-00-000042Z")));
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("zorviks_restore_*")}, QDir::Dirs), QStringList());
}

TEST(BackupService, EntriesForTheKeptFoldersAreSkipped)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/updates/x"), "package");
    // Entries for the two kept folders are passed over without an error, also when written in
    // capitals. kept.json shows that the rest of the archive is restored all the same.
    const QString file = crafted({{QStringLiteral("data/updates/x"), "evil"}, {QStringLiteral("data/BACKUPS/y"), "evil"},
                                  {QStringLiteral("data/kept.json"), "kept"}, {QStringLiteral("data/desktop_music_library.json"), "l"},
                                  {QStringLiteral("backup_manifest.json"), manifestJson()}});
    runTask(BackupService::restore(file, 7), 30000);
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/updates/x")), QByteArray("package"));
    EXPECT_FALSE(QFileInfo::exists(folder.path() + QStringLiteral("/BACKUPS")));
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/kept.json")), QByteArray("kept"));
}

TEST(BackupService, FailedWritesLeaveTheOlderBackupAndState)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "library");
    const QString targetFolder = testing_support::makeTempFolder();
    const QString target = targetFolder + QStringLiteral("/b.zip");
    const BackupInfo first = runTask(BackupService::createBackup(target, kNow), 30000);
    // The later attempts use times 60 and 120 seconds on, so a record written by one of them would
    // differ from the first in createdAt.
    const QByteArray older = readAll(target);

    // The new archive cannot be written beside the target (a folder holds its place).
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral(".tmp/x")));
    // The .tmp path is a folder with another folder inside, so it can neither be opened as a file
    // nor removed as an empty folder.
    const QString unwritable = outcome(BackupService::createBackup(target, kNow.addSecs(60)));
    // Cleared away so that the next attempt is not stopped here again and fails at the locked
    // file.
    QDir(target + QStringLiteral(".tmp")).removeRecursively();
    EXPECT_TRUE(unwritable.startsWith(QStringLiteral("Das Backup kann nicht geschrieben werden: "))) << unwritable.toStdString();
    EXPECT_EQ(readAll(target), older);
    // The record changes only together with the archive. A newer record beside the older archive
    // would show the user a backup that was not made.
    EXPECT_EQ(readAll(BackupService::stateFile()), first.toJson());

    // A data file that cannot be read (permissions do not bind the superuser).
    if (::geteuid() == 0)
        return;
    const QString locked = writeFile(folder.path() + QStringLiteral("/locked.json"), "x");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    const QString unreadable = outcome(BackupService::createBackup(target, kNow.addSecs(120)));
    // The permissions come back before the checks, so the file can be read again whatever their
    // result.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(unreadable.startsWith(QStringLiteral("locked.json kann nicht gelesen werden: "))) << unreadable.toStdString();
    EXPECT_EQ(readAll(target), older);
    EXPECT_EQ(readAll(BackupService::stateFile()), first.toJson());
}

TEST(BackupService, LastBackupIsNoneOnEveryFault)
{
    testing_support::FreshAppSupportFolder folder;
    EXPECT_FALSE(runTask(BackupService::lastBackup()));
    // A record counts only while the archive it names exists. lastBackup does not look into that
    // archive, so the three letters "zip" are enough.
    const QString zip = writeFile(testing_support::makeTempFolder() + QStringLiteral("/b.zip"), "zip");
    writeFile(BackupService::stateFile(), BackupInfo{zip, QStringLiteral("t"), 3}.toJson());
    EXPECT_EQ(runTask(BackupService::lastBackup()), (BackupInfo{zip, QStringLiteral("t"), 3}));
    QFile::remove(zip);
    EXPECT_FALSE(runTask(BackupService::lastBackup()));
    writeFile(zip, "zip");
    // The archive is back in place, so these records fail on their own account: a count of the
    // wrong type, JSON that breaks off, and an array in place of an object. A type error must not
    // reach the caller here.
    for (const QByteArray& state : {QByteArray(R"({"path":")") + zip.toUtf8() + R"(","fileCount":"x"})", QByteArray("{"),
                                    QByteArray("[]")}) {
        writeFile(BackupService::stateFile(), state);
        EXPECT_FALSE(runTask(BackupService::lastBackup())) << state.constData();
    }
}

TEST(BackupService, AFolderThatCannotBeListedEndsTheBackupTheSnapshotAndTheRestore)
{
    testing_support::FreshAppSupportFolder folder;
    const QString root = folder.path();
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "library");
    writeFile(root + QStringLiteral("/covers/a.jpg"), "cover");
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    // Made while the folder can still be listed, so the restore further down has a whole archive
    // and fails for the folder alone.
    runTask(BackupService::createBackup(target, kNow), 30000);
    const QByteArray archive = readAll(target);
    writeFile(root + QStringLiteral("/desktop_music_library.json"), "current");

    // Permissions do not stop a test that runs as root: the listing is refused here.
    const QString locked = QDir::cleanPath(root + QStringLiteral("/covers"));
    // The override returns the reason for a refusal, and an empty text means that the folder can
    // be listed. Both paths are cleaned, so a trailing slash does not hide the match. locked is
    // copied because the lambda is stored beyond this statement.
    app::setFolderListingProbeOverride([locked](const QString& path) {
        return QDir::cleanPath(path) == locked ? QStringLiteral("Permission denied") : QString();
    });
    // Clears the override when the test ends, also when it is left early, so it does not reach the
    // tests that follow.
    struct Reset {
        ~Reset() { app::setFolderListingProbeOverride({}); }
    } reset;
    const QString failure = QStringLiteral("Der Ordner „covers“ kann nicht gelesen werden: Permission denied");
    // Backup, snapshot and restore all have to read the data folder, and each must stop with the
    // same text. Passing over the folder would leave a copy that lacks the covers without saying
    // so.
    EXPECT_EQ(outcome(BackupService::createBackup(target, kNow)), failure);
    EXPECT_EQ(readAll(target), archive); // the older backup stays whole
    EXPECT_EQ(outcome(app::UpdateStorage::createBackup(77)), failure);
    // The failed snapshot leaves no folder behind that could later be taken for a whole one.
    EXPECT_EQ(QDir(root + QStringLiteral("/backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(outcome(BackupService::restore(target, 78)), failure);
    EXPECT_EQ(readAll(root + QStringLiteral("/desktop_music_library.json")), QByteArray("current"));
    EXPECT_EQ(readAll(root + QStringLiteral("/covers/a.jpg")), QByteArray("cover"));
    EXPECT_EQ(QDir(root + QStringLiteral("/backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    // The system's own answer for a folder that is gone.
    app::setFolderListingProbeOverride({});
    EXPECT_FALSE(app::folderListingFailure(root + QStringLiteral("/nowhere")).isEmpty());
    EXPECT_TRUE(app::folderListingFailure(root).isEmpty());
}

TEST(BackupService, AHugeFileChosenByMistakeIsCheckedWithoutReadingIt)
{
    const QString file = testing_support::makeTempFolder() + QStringLiteral("/gross.zip");
    {
        // The block closes the file, so its content and size are settled before the service opens
        // it.
        QFile huge(file);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.write("no zip, only a big file") > 0);
        // The cast comes before the shift because 4 << 30 does not fit an int.
        ASSERT_TRUE(huge.resize(qint64(4) << 30)); // sparse: no disk, no memory
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const QString text = outcome(BackupService::inspect(file));
    EXPECT_TRUE(kReaderTexts.contains(text)) << text.toStdString();
    EXPECT_EQ(outcome(BackupService::restore(file, 1)), text);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak that does not fall again, given in KiB on Linux. The difference is what
    // the two calls added to it: less than 256 MiB for a file of 4 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB more at the peak";
}

namespace {

// The data folder's files with their contents, the snapshot folders left out.
QMap<QString, QByteArray> dataOf(const QString& root)
{
    // Snapshots made by these tests carry 1970 in their names, from the small times they pass.
    // Older ones such as before_update_old stay in the map, because a restore has to keep them.
    QMap<QString, QByteArray> data;
    for (const QString& file : filesBelow(root)) {
        if (!file.startsWith(QStringLiteral("backups/before_update_1970")))
            data.insert(file, readAll(root + QLatin1Char('/') + file));
    }
    return data;
}

QStringList snapshotsIn(const QString& root)
{
    return QDir(root + QStringLiteral("/backups")).entryList({QStringLiteral("before_update_1970*")}, QDir::Dirs);
}

// Besides the data folder, nothing of a restore is left.
QStringList leftoversBeside(const QString& root)
{
    const QFileInfo folder(root);
    // Matches the folders .restore-new and .restore-old as well as the marker file and its .tmp,
    // so files are asked for along with folders.
    return QDir(folder.absolutePath()).entryList({folder.fileName() + QStringLiteral(".restore*")},
                                                 QDir::AllEntries | QDir::Hidden);
}

struct RestoreFixture {
    // linked: the data folder is a link to a folder elsewhere, which holds the data.
    explicit RestoreFixture(bool linked = false)
    {
        // The archive is made from the new data first. Then the folder is emptied and filled with
        // the old data, so that a restore leads from old to new.
        writeFile(root() + QStringLiteral("/desktop_music_library.json"), "new library");
        writeFile(root() + QStringLiteral("/device_profiles.json"), "new profiles");
        writeFile(root() + QStringLiteral("/cache/a.bin"), "new cache");
        runTask(BackupService::createBackup(archive, kNow), 30000);
        QDir(root()).removeRecursively();
        if (linked) {
            // The link takes the place of the emptied data folder, and the writes below go through
            // it into the target. Without linked, mkpath makes a plain folder instead.
            target = testing_support::makeTempFolder() + QStringLiteral("/echte Daten");
            QDir().mkpath(target);
            QFile::link(target, root());
        }
        QDir().mkpath(root());
        writeFile(root() + QStringLiteral("/desktop_music_library.json"), "old library");
        writeFile(root() + QStringLiteral("/device_profiles.json"), "old profiles");
        writeFile(root() + QStringLiteral("/old_only.json"), "old only");
        writeFile(root() + QStringLiteral("/backup_state.json"), "the last backup");
        writeFile(root() + QStringLiteral("/updates/p.zip"), "package");
        writeFile(root() + QStringLiteral("/backups/before_update_old/x"), "kept");
        // Taken after all the writes. Against the archive, the library and the profiles are
        // changed, old_only.json is to go and cache/a.bin is to come, so the two maps cover an
        // overwritten, a removed and an added file.
        oldData = dataOf(root());
        // Three of these come from the archive. The record, the older snapshot and the update
        // package are the files that a restore carries over from the old folder.
        newData = {{QStringLiteral("backup_state.json"), "the last backup"},
                   {QStringLiteral("backups/before_update_old/x"), "kept"},
                   {QStringLiteral("cache/a.bin"), "new cache"},
                   {QStringLiteral("desktop_music_library.json"), "new library"},
                   {QStringLiteral("device_profiles.json"), "new profiles"},
                   {QStringLiteral("updates/p.zip"), "package"}};
    }
    // The hook belongs to the class and not to one restore, and it may refer to variables of the
    // test that set it. It therefore goes when the fixture goes, even after an early return.
    ~RestoreFixture() { app::RestoreSwap::setStepHook({}); }
    QString root() const { return folder.path(); }

    testing_support::FreshAppSupportFolder folder;
    // Initialised before the constructor body runs, which already writes the backup to this path.
    QString archive = testing_support::makeTempFolder() + QStringLiteral("/b.zip");
    QString target;
    QMap<QString, QByteArray> oldData;
    QMap<QString, QByteArray> newData;
};

} // namespace

TEST(BackupRestore, AKillAtEveryStepLeavesTheOldOrTheNewDataWholeAfterTheNextStart)
{
    struct Case {
        // The step at which the restore is killed. The hook runs once a step is done: after "old
        // aside" the data folder is no longer in its place.
        const char* step;
        bool newAfter; // the swap had begun: the next start finishes it
        QString line;
    };
    const QString discarded = QStringLiteral("Eine unterbrochene Wiederherstellung wurde verworfen: deine bisherigen Daten sind unverändert.");
    const QString finished = QStringLiteral("Eine unterbrochene Wiederherstellung wurde abgeschlossen: die Daten des Backups sind jetzt in Gebrauch.");
    // "swapping" is the dividing line. Before it the old data is still in use and the next start
    // throws the staged copy away; from it on the next start completes the exchange. After "marker
    // removed" nothing is left to recover, so the line is empty although the new data is in place.
    const std::vector<Case> cases = {
        {"marker", false, discarded},         {"staged", false, discarded},
        {"snapshot", false, discarded},       {"swapping", true, finished},
        {"moved updates", true, finished},    {"moved backups", true, finished},
        {"old aside", true, finished},        {"new in place", true, finished},
        {"marker removed", true, QString()},
    };
    for (const Case& c : cases) {
        RestoreFixture f;
        // RestoreInterrupted passes through without the undoing that an ordinary error sets off,
        // so the disk looks as it would after a kill. c is captured by reference, and the hook is
        // cleared before this round ends.
        app::RestoreSwap::setStepHook([&c](const QString& step) {
            if (step == QLatin1String(c.step))
                throw app::RestoreInterrupted();
        });
        EXPECT_THROW(BackupService::restoreNow(f.archive, f.root(), 1000), app::RestoreInterrupted) << c.step;
        app::RestoreSwap::setStepHook({});

        // The next start, before anything reads the folder.
        EXPECT_EQ(app::RestoreSwap::recover(f.root()), c.line) << c.step;
        EXPECT_EQ(dataOf(f.root()), c.newAfter ? f.newData : f.oldData) << c.step;
        EXPECT_EQ(leftoversBeside(f.root()), QStringList()) << c.step;
        // A snapshot stays only with a restore that went through.
        EXPECT_EQ(snapshotsIn(f.root()).size(), c.newAfter ? 1 : 0) << c.step;
        // A second start has to find nothing to do, which shows that the first recovery also
        // removed its marker.
        EXPECT_EQ(app::RestoreSwap::recover(f.root()), QString()) << c.step;
    }
}

TEST(BackupRestore, AFailureAtEveryStepLeavesTheDataAsItWas)
{
    // The same steps with an ordinary error. Here the restore undoes its own work before it
    // returns, so no recover() is called. "marker removed" is not in the list, as the new data is
    // already in use by then.
    for (const char* step : {"marker", "staged", "snapshot", "swapping", "moved updates", "moved backups", "old aside",
                             "new in place"}) {
        RestoreFixture f;
        app::RestoreSwap::setStepHook([step](const QString& at) {
            if (at == QLatin1String(step))
                throw app::OwnError(QStringLiteral("Kein Platz"));
        });
        EXPECT_EQ(outcome(BackupService::restore(f.archive, 1000)), QStringLiteral("Kein Platz")) << step;
        EXPECT_EQ(dataOf(f.root()), f.oldData) << step;
        EXPECT_EQ(leftoversBeside(f.root()), QStringList()) << step;
        EXPECT_EQ(snapshotsIn(f.root()), QStringList()) << step;
    }
    // Without a fault the same restore goes through.
    RestoreFixture f;
    runTask(BackupService::restore(f.archive, 1000), 30000);
    EXPECT_EQ(dataOf(f.root()), f.newData);
    EXPECT_EQ(leftoversBeside(f.root()), QStringList());
}

TEST(BackupRestore, ArchivesWithoutTheirDataOrBeyondTheirBoundsAreRefusedBeforeAnyChange)
{
    const QByteArray library = "library";
    QByteArray symlinkArchive = readAll(crafted({{QStringLiteral("data/desktop_music_library.json"), library},
                                                 {QStringLiteral("data/link"), "/etc/passwd"},
                                                 {QStringLiteral("backup_manifest.json"), manifestJson()}}));
    for (const CentralEntry& entry : centralEntries(symlinkArchive)) {
        if (entry.name != "data/link")
            continue;
        // The upper byte of the "version made by" field names the system. With 3, the top 16 bits
        // of the external attributes at offset 38 hold a Unix file mode, and 0120777 is the mode
        // of a symbolic link.
        symlinkArchive[entry.centralAt + 5] = char(3); // made on Unix
        qToLittleEndian<quint32>(quint32(0120777) << 16, symlinkArchive.data() + entry.centralAt + 38);
    }
    // Three entries that declare 3.9 GiB each.
    QByteArray bomb = readAll(crafted({{QStringLiteral("data/desktop_music_library.json"), library},
                                       {QStringLiteral("data/a"), "a"}, {QStringLiteral("data/b"), "b"},
                                       {QStringLiteral("backup_manifest.json"), manifestJson()}}));
    for (const CentralEntry& entry : centralEntries(bomb)) {
        if (entry.name == "data/a" || entry.name == "data/b" || entry.name == "data/desktop_music_library.json")
        {
            // 3900 << 20 is 4089446400, which still fits the 32-bit field but not an int, hence
            // quint32. Three times 3900 MiB makes 11700 MiB, and divided by 1024 that is the 11.43
            // GB of the message.
            qToLittleEndian<quint32>(quint32(3900) << 20, bomb.data() + entry.centralAt + 24);
            qToLittleEndian<quint32>(quint32(3900) << 20, bomb.data() + entry.localAt + 22);
        }
    }
    struct Case {
        const char* name;
        QByteArray archive;
        QString text;
    };
    // The first archive lacks the library too, yet the message speaks of the count, so the count
    // is compared before the library is looked for.
    const std::vector<Case> cases = {
        {"manifest only", readAll(crafted({{QStringLiteral("backup_manifest.json"),
                                            manifestJson(R"("formatVersion":1,"fileCount":4)")}})),
         QStringLiteral("Das Backup ist unvollständig: es nennt 4 Dateien, enthält aber 0.")},
        {"fewer than named", readAll(crafted({{QStringLiteral("data/desktop_music_library.json"), library},
                                              {QStringLiteral("backup_manifest.json"),
                                               manifestJson(R"("formatVersion":1,"fileCount":2)")}})),
         QStringLiteral("Das Backup ist unvollständig: es nennt 2 Dateien, enthält aber 1.")},
        {"no library", readAll(crafted({{QStringLiteral("data/device_profiles.json"), "[]"},
                                        {QStringLiteral("backup_manifest.json"), manifestJson()}})),
         QStringLiteral("Das Backup enthält keine Mediathek (desktop_music_library.json).")},
        {"a link", symlinkArchive, QStringLiteral("Das Backup enthält einen Eintrag, der keine gewöhnliche Datei ist: data/link")},
        {"a bomb", bomb, QStringLiteral("Das Backup ist zu groß: seine Dateien ergeben entpackt 11.43 GB, erlaubt sind 2.00 GB.")},
    };
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "current");
    for (const Case& c : cases) {
        const QString file = writeFile(testing_support::makeTempFolder() + QStringLiteral("/x.zip"), c.archive);
        // inspect and restore have to refuse with the same text. The user then learns the reason
        // before starting, and a restore begun without an inspection is stopped as well.
        EXPECT_EQ(outcome(BackupService::inspect(file)), c.text) << c.name;
        EXPECT_EQ(outcome(BackupService::restore(file, 9)), c.text) << c.name;
        EXPECT_EQ(readAll(folder.path() + QStringLiteral("/desktop_music_library.json")), QByteArray("current")) << c.name;
        EXPECT_EQ(snapshotsIn(folder.path()), QStringList()) << c.name;
        EXPECT_EQ(leftoversBeside(folder.path()), QStringList()) << c.name;
    }

    // The count shown is the one counted.
    const QString good = crafted({{QStringLiteral("data/desktop_music_library.json"), library},
                                  {QStringLiteral("data/b"), "b"},
                                  {QStringLiteral("backup_manifest.json"), manifestJson(R"("formatVersion":1,"fileCount":2)")}});
    EXPECT_EQ(runTask(BackupService::inspect(good), 30000).fileCount, 2);

    // A volume without room for the staged copy and the snapshot: refused before a byte moves.
    app::setFreeDiskBytesOverride([](const QString&) { return qint64(10); });
    const QString text = outcome(BackupService::restore(good, 10));
    // Taken back before the checks, so that their result cannot leave the override in force for
    // later tests.
    app::setFreeDiskBytesOverride({});
    EXPECT_TRUE(text.startsWith(QStringLiteral("Nicht genug Speicherplatz: "))) << text.toStdString();
    EXPECT_EQ(readAll(folder.path() + QStringLiteral("/desktop_music_library.json")), QByteArray("current"));
    EXPECT_EQ(leftoversBeside(folder.path()), QStringList());
}

TEST(BackupService, AWholeArchiveIsAMadeBackupEvenWhenTheStateFileCannotBeWritten)
{
    testing_support::FreshAppSupportFolder folder;
    writeFile(folder.path() + QStringLiteral("/desktop_music_library.json"), "library");
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/backup_state.json"))); // no file fits there
    const QString target = testing_support::makeTempFolder() + QStringLiteral("/Sicherung.zip");
    // Shared with the task, which writes into it. A failure to write the record is reported here
    // and not thrown, because the archive itself is whole and the backup counts as made.
    auto stateError = std::make_shared<QString>();
    const BackupInfo info = runTask(BackupService::createBackup(target, kNow, stateError), 30000);
    // The folder that takes the place of backup_state.json is empty and adds nothing to the count.
    EXPECT_EQ(info.fileCount, 1);
    EXPECT_TRUE(stateError->startsWith(QStringLiteral("backup_state.json kann nicht geschrieben werden: ")));
    EXPECT_EQ(runTask(BackupService::inspect(target), 30000).fileCount, 1);
    // Neither the record of the write nor its temporary file is left.
    EXPECT_FALSE(QFileInfo::exists(BackupService::pendingRecordFile(folder.path())));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmp")));
}

namespace {

// The folders that a recovery moved aside, found beside the data folder.
QStringList foundBeside(const QString& root)
{
    // These names do not begin with .restore, so leftoversBeside does not take the folders for
    // remains. They hold files that the restore did not write and are meant to stay.
    const QFileInfo folder(root);
    return QDir(folder.absolutePath()).entryList({folder.fileName() + QStringLiteral(".im-weg-gefunden-*")},
                                                 QDir::Dirs);
}

} // namespace

TEST(BackupRestore, ADataFolderMadeAgainBeforeTheRecoveryIsMovedAsideNeverDeleted)
{
    const QString finished = QStringLiteral("Eine unterbrochene Wiederherstellung wurde abgeschlossen: die Daten des Backups sind jetzt in Gebrauch.");
    const QString undone = QStringLiteral("Eine unterbrochene Wiederherstellung wurde rückgängig gemacht: deine bisherigen Daten sind unverändert.");
    struct Case {
        const char* name;
        const char* failAt; // a step of the recovery that fails, empty for none
        bool newAfter;
        QString line;
    };
    // In the second case the recovery fails when the new data has just been moved in, so it has to
    // take that move back and return the old data to its place.
    const std::vector<Case> cases = {
        {"finished", "", true, finished},
        {"the new data cannot be put in place", "new in place", false, undone},
    };
    for (const Case& c : cases) {
        RestoreFixture f;
        // Killed with the old data aside and the new one not yet in place.
        app::RestoreSwap::setStepHook([](const QString& step) {
            if (step == QLatin1String("old aside"))
                throw app::RestoreInterrupted();
        });
        EXPECT_THROW(BackupService::restoreNow(f.archive, f.root(), 1000), app::RestoreInterrupted) << c.name;
        // Shows that the data folder is really gone at this point. The write below therefore makes
        // a new folder in the place that the recovery needs.
        ASSERT_FALSE(QFileInfo::exists(f.root())) << c.name;
        // Something makes the data folder again before the next start.
        writeFile(f.root() + QStringLiteral("/settings.json"), "made since");
        app::RestoreSwap::setStepHook([&c](const QString& step) {
            // An empty failAt matches no step, so the recovery of the first case runs through.
            if (step == QLatin1String(c.failAt))
                throw app::OwnError(QStringLiteral("Kein Platz"));
        });

        const QString line = app::RestoreSwap::recover(f.root());
        app::RestoreSwap::setStepHook({});
        const QStringList found = foundBeside(f.root());
        // Has to end the test if it fails, because found[0] is read next.
        ASSERT_EQ(found.size(), 1) << c.name;
        const QString aside = QFileInfo(f.root()).absolutePath() + QLatin1Char('/') + found[0];
        // The message has two parts: how the recovery ended, and where the folder in the way went.
        // The second part comes in both cases, because that folder is moved whether the restore is
        // finished or undone.
        EXPECT_EQ(line, c.line + QStringLiteral(" Ein Ordner, der an der Stelle des Datenordners lag, ist jetzt ")
                            + QDir::toNativeSeparators(aside) + QStringLiteral("."))
            << c.name;
        EXPECT_EQ(dataOf(f.root()), c.newAfter ? f.newData : f.oldData) << c.name;
        EXPECT_EQ(readAll(aside + QStringLiteral("/settings.json")), QByteArray("made since")) << c.name;
        EXPECT_EQ(leftoversBeside(f.root()), QStringList()) << c.name;
        // The next start finds nothing to do, and the folder aside stays.
        EXPECT_EQ(app::RestoreSwap::recover(f.root()), QString()) << c.name;
        EXPECT_EQ(foundBeside(f.root()), found) << c.name;
    }
}

TEST(BackupRestore, ARecoveryThatCanNeitherFinishNorUndoKeepsBothVersionsForTheNextStart)
{
    RestoreFixture f;
    app::RestoreSwap::setStepHook([](const QString& step) {
        if (step == QLatin1String("old aside"))
            throw app::RestoreInterrupted();
    });
    EXPECT_THROW(BackupService::restoreNow(f.archive, f.root(), 1000), app::RestoreInterrupted);
    writeFile(f.root() + QStringLiteral("/settings.json"), "made since");
    // The folder in the way cannot be moved: neither the new data nor the old can take its place.
    app::RestoreSwap::setStepHook([](const QString& step) {
        // The recovery reaches this step when a folder lies where the data belongs. If that folder
        // cannot be moved, finishing and undoing are both blocked, since each needs the same
        // place.
        if (step == QLatin1String("found in the way"))
            throw app::OwnError(QStringLiteral("Zugriff verweigert"));
    });
    const QString line = app::RestoreSwap::recover(f.root());
    app::RestoreSwap::setStepHook({});
    const QString native = QDir::toNativeSeparators(f.root());
    // The message names all three folders with their paths, because until the next start the user
    // has to find each version by hand.
    EXPECT_EQ(line, QStringLiteral("Eine unterbrochene Wiederherstellung konnte weder abgeschlossen noch rückgängig gemacht "
                                   "werden. Die Daten des Backups liegen in ")
                        + native + QStringLiteral(".restore-new. Deine bisherigen Daten liegen in ") + native
                        + QStringLiteral(".restore-old. Ein Ordner, der an der Stelle des Datenordners liegt, blieb "
                                         "unverändert: ")
                        + native + QStringLiteral("."));
    EXPECT_EQ(readAll(f.root() + QStringLiteral("/settings.json")), QByteArray("made since"));
    // One file from each side is enough to tell them apart: old_only.json is not in the archive,
    // and the text "new library" is not in the old data.
    EXPECT_EQ(dataOf(f.root() + QStringLiteral(".restore-old")).value(QStringLiteral("old_only.json")),
              QByteArray("old only"));
    EXPECT_EQ(dataOf(f.root() + QStringLiteral(".restore-new")).value(QStringLiteral("desktop_music_library.json")),
              QByteArray("new library"));

    // The next start, which can move it, finishes the restore.
    EXPECT_TRUE(app::RestoreSwap::recover(f.root()).startsWith(QStringLiteral("Eine unterbrochene Wiederherstellung wurde abgeschlossen")));
    EXPECT_EQ(dataOf(f.root()), f.newData);
    ASSERT_EQ(foundBeside(f.root()).size(), 1);
    EXPECT_EQ(leftoversBeside(f.root()), QStringList());
}

TEST(BackupRestore, ADataFolderThatIsALinkIsRestoredIntoItsTargetAtEveryKill)
{
    // The empty step kills nothing, so the first round is a restore that runs through. The bool
    // says whether the new data is expected, with the same dividing line as for a plain folder.
    const std::vector<std::pair<const char*, bool>> kills = {
        {"", true},          {"marker", false},       {"snapshot", false},  {"swapping", true},
        {"moved backups", true}, {"old aside", true}, {"new in place", true}, {"marker removed", true},
    };
    for (const auto& [step, newAfter] : kills) {
        RestoreFixture f(true);
        // step is a structured binding, which a lambda may capture by its plain name only since
        // C++20. The init-capture makes a copy under the same name.
        app::RestoreSwap::setStepHook([step = step](const QString& at) {
            if (at == QLatin1String(step))
                throw app::RestoreInterrupted();
        });
        try {
            // All rounds but the first end in an interruption, so it is caught and dropped. A
            // different exception still fails the test.
            BackupService::restoreNow(f.archive, f.root(), 1000);
        } catch (const app::RestoreInterrupted&) {
        }
        app::RestoreSwap::setStepHook({});
        app::RestoreSwap::recover(f.root());
        // The link has to survive and keep its target, so the restore must exchange the folder
        // behind it and not the link. Remains are looked for beside both.
        EXPECT_TRUE(QFileInfo(f.root()).isSymLink()) << step;
        EXPECT_EQ(QFileInfo(f.root()).symLinkTarget(), f.target) << step;
        EXPECT_EQ(dataOf(f.target), newAfter ? f.newData : f.oldData) << step;
        EXPECT_EQ(leftoversBeside(f.root()), QStringList()) << step;
        EXPECT_EQ(leftoversBeside(f.target), QStringList()) << step;
    }
}

TEST(BackupRestore, ADataFolderThatIsALinkToNothingOrToItselfIsRefusedBeforeAnyChange)
{
    const QString base = testing_support::makeTempFolder();
    // The first link points to a path that does not exist, the second to itself. They get
    // different messages because only the first has a target that can be named.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/fehlt"), base + QStringLiteral("/daten")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/kreis"), base + QStringLiteral("/kreis")));
    const QString native = QDir::toNativeSeparators(base);
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/daten"), QStringLiteral("Der Datenordner ") + native + QStringLiteral("/daten ist eine Verknüpfung auf ")
                                       + native + QStringLiteral("/fehlt, und dort liegt kein Ordner. Es wurde nichts verändert.")},
        {QStringLiteral("/kreis"), QStringLiteral("Der Datenordner ") + native
                                       + QStringLiteral("/kreis ist eine Verknüpfung, deren Ziel nicht gefunden wird. Es wurde "
                                                        "nichts verändert.")},
    };
    for (const auto& [name, text] : cases) {
        app::RestoreSwap swap(base + name);
        try {
            // begin has to throw. The next line is reached only if it does not, and then records a
            // failure without ending the loop.
            swap.begin(QString());
            ADD_FAILURE() << name.toStdString();
        } catch (const app::OwnError& e) {
            EXPECT_EQ(e.message(), text);
        }
        // System is needed for the list to include broken links. If only the two links are there,
        // the refusal came before a marker or a staging folder was made.
        QStringList all = QDir(base).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        all.sort();
        EXPECT_EQ(all, (QStringList{QStringLiteral("daten"), QStringLiteral("kreis")})) << name.toStdString();
    }
}

TEST(BackupRestore, AKillAtTheMarkersOwnRenameLeavesNothingAfterTheNextStart)
{
    // Killed while the first marker was written, and while the marker of the swap was.
    for (const bool marked : {false, true}) {
        RestoreFixture f;
        if (marked) {
            app::RestoreSwap::setStepHook([](const QString& step) {
                // The last step before the swap, so a complete marker of an earlier phase is on
                // disk beside the torn one written below.
                if (step == QLatin1String("snapshot"))
                    throw app::RestoreInterrupted();
            });
            EXPECT_THROW(BackupService::restoreNow(f.archive, f.root(), 1000), app::RestoreInterrupted);
            app::RestoreSwap::setStepHook({});
        }
        // JSON without its closing brace, as a write that was cut off leaves it. Although it names
        // the phase swapping, it must not be followed: the marker counts only under its final
        // name, so the old data stays and this file is removed.
        writeFile(f.root() + QStringLiteral(".restore-marker.json.tmp"), R"({"phase":"swapping")");
        // Without a marker the start has nothing to report. With one, it tells the user that the
        // restore was discarded.
        EXPECT_EQ(app::RestoreSwap::recover(f.root()).isEmpty(), !marked) << marked;
        EXPECT_EQ(dataOf(f.root()), f.oldData) << marked;
        EXPECT_EQ(leftoversBeside(f.root()), QStringList()) << marked;
    }
}

#ifndef Q_OS_WIN
TEST(BackupService, AFullDiskWhileCopyingSaysSoInGerman)
{
    const QString source = writeFile(testing_support::makeTempFolder() + QStringLiteral("/groß.bin"), QByteArray(300000, 'x'));
    // /dev/full can be opened but refuses writes for lack of space, which makes it act as a full
    // disk. copyFileWhole does not throw and returns the reason as text.
    EXPECT_EQ(app::copyFileWhole(source, QStringLiteral("/dev/full")), QStringLiteral("Nicht genug Speicherplatz auf dem Datenträger."));
    // Clearing away a half-written copy must stop at a target that is no regular file, so the
    // device still has to be there.
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).exists() && !QFileInfo(QStringLiteral("/dev/full")).isFile());
    EXPECT_TRUE(app::copyFileWhole(source + QStringLiteral(".fehlt"), source + QStringLiteral(".b"))
                    .endsWith(QStringLiteral(" kann nicht gelesen werden: Die Datei oder der Ordner wurde nicht gefunden.")));
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral(".b")));
}

// The snapshot before a restore meets a limit on the size of files it writes, as a full disk
// would stop it: the reason is German and the data stays as it was.
TEST(BackupRestore, ASnapshotThatCannotBeWrittenSaysWhyAndChangesNothing)
{
    RestoreFixture f;
    const QByteArray large(256 * 1024, 'L');
    writeFile(f.root() + QStringLiteral("/desktop_music_library.json"), large);
    // The library was just replaced, so f.oldData no longer describes the folder and the map is
    // taken anew.
    const QMap<QString, QByteArray> before = dataOf(f.root());
    // The staged data of the archive is small; the snapshot's copy of the library is not.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process when a write crosses the limit. When it is ignored, the
    // write fails with EFBIG instead, and that error is the one the expected text describes.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Half the size of the library, so its copy cannot be completed. Only the soft limit is
    // lowered, as raising it again up to the hard limit needs no privilege.
    limited.rlim_cur = 128 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString text = outcome(BackupService::restore(f.archive, 1000));
    // The limit and the handler apply to the whole process, so both come back before the checks,
    // whose output could otherwise be cut off as well.
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(text, QStringLiteral("desktop_music_library.json konnte nicht gesichert werden: Die Datei ist zu groß."));
    EXPECT_EQ(dataOf(f.root()), before);
    EXPECT_EQ(leftoversBeside(f.root()), QStringList());
    EXPECT_EQ(snapshotsIn(f.root()), QStringList());
}
#endif
