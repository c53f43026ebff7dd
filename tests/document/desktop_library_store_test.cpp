/*
 * Runs the store against real files in temporary folders and checks which file is loaded, what a
 * save leaves on disk and what happens when either goes wrong. A load prefers the current file,
 * falls back to recovery files or older installations, and copies the winner to the current path.
 * A save goes through a .tmp file and keeps the former file as .backup.json. Raw bytes are
 * compared where the file itself matters, parsed documents where its content does. The app-support
 * folder is a process-wide setting, so the fixture moves it for each test and restores it
 * afterwards.
 */
#include "core/app_identity.h"
#include "document/desktop_library_store.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <map>
#include <memory>
#include <optional>
#include <vector>

using app::DesktopLibraryData;
using app::DesktopLibraryStore;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// The store appends the cause to these texts, so the tests compare only the start. This one and
// kRecovered part right after "werden", with a colon or a comma, so neither can be taken for the
// other.
const QString kNotRead = QStringLiteral("Die gespeicherte Mediathek konnte nicht gelesen werden: ");
const QString kRecovered =
    QStringLiteral("Die gespeicherte Mediathek konnte nicht gelesen werden, eine Sicherungskopie wurde geladen: ");
const QString kNotSaved = QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ");

// The tag goes into each path, so two libraries with equal counts have the same score and still
// differ in their bytes. A folder outweighs two tracks in the score: library(0, 1) ranks above
// library(2).
DesktopLibraryData library(int tracks, int folders = 0, const QString& tag = QStringLiteral("a"))
{
    DesktopLibraryData d;
    for (int i = 0; i < tracks; ++i) {
        d.tracks.append(testing_support::makeTrack(QStringLiteral("/musik/%1/titel %2.mp3").arg(tag).arg(i),
                                                   [&](app::DesktopLibraryTrackFields& f) {
                                                       f.title = QStringLiteral("Titel %1").arg(i);
                                                   }));
    }
    for (int i = 0; i < folders; ++i)
        d.sourceFolders.append(QStringLiteral("/musik/%1/ordner %2").arg(tag).arg(i));
    return d;
}

// Saved desktop state only: no content, score 0.
DesktopLibraryData settingsOnly(int page)
{
    DesktopLibraryData d;
    d.lastPageIndex = page;
    return d;
}

// Content without score: a radio favourite.
DesktopLibraryData favouriteOnly()
{
    DesktopLibraryData d;
    app::RadioBrowserStation station;
    station.stationuuid = QStringLiteral("uuid-1");
    station.name = QStringLiteral("Sender");
    d.radioFavorites.append(station);
    return d;
}

// Expected documents go through fromJson as well, because reading adds things such as the
// library:all layout. A document built in memory would not equal the one that load() returns.
DesktopLibraryData parse(const QByteArray& bytes)
{
    return DesktopLibraryData::fromJson(QJsonDocument::fromJson(bytes).object());
}

// A missing file and a folder both give nullopt, which differs from an empty file. A comparison
// with nullopt therefore checks that no file is there.
std::optional<QByteArray> contentOf(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Each test gets application-support folders of its own, shaped as on a real machine:
// <root>/Zorvik/Zorvik's Music Player, with the older installations beside it.
class DesktopLibraryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before the folder is moved; the other way round TearDown would restore the
        // temporary one.
        previousFolder_ = app::appSupportFolder();
        useFreshFolders();
    }
    void TearDown() override { app::setAppSupportFolderOverride(previousFolder_); }

    // Table tests start every case in new folders.
    void useFreshFolders()
    {
        // Only paths are set here. The support folder is not created, so a test can check that a
        // load which finds nothing leaves none behind.
        maker_ = testing_support::makeTempFolder() + QStringLiteral("/Zorvik");
        support_ = maker_ + QStringLiteral("/Zorvik's Music Player");
        app::setAppSupportFolderOverride(support_);
    }

    QString current() const { return support_ + QStringLiteral("/desktop_music_library.json"); }
    QString backup() const { return current() + QStringLiteral(".backup.json"); }
    QString temporary() const { return current() + QStringLiteral(".tmp"); }
    QString unreadable() const { return current() + QStringLiteral(".unreadable"); }
    QString older(const QString& folder) const
    {
        return maker_ + QLatin1Char('/') + folder + QStringLiteral("/desktop_music_library.json");
    }

    QString maker_;
    QString support_;
    QString previousFolder_;
};

TEST_F(DesktopLibraryStoreTest, CandidatesAreTheCurrentFileThenTheOlderFoldersOnce)
{
    const QString file = QStringLiteral("/x/Zorvik/Zorvik's Music Player/desktop_music_library.json");
    // Without a parent (Windows without APPDATA) only the current file is tried.
    EXPECT_EQ(app::desktopLibraryCandidates(file, QString()), QStringList{file});
    EXPECT_EQ(app::desktopLibraryCandidates(file, QStringLiteral("/x/Zorvik")),
              (QStringList{file, QStringLiteral("/x/Zorvik/tolvane/desktop_music_library.json"),
                           QStringLiteral("/x/Zorvik/Zorviks Music Player/desktop_music_library.json"),
                           QStringLiteral("/x/Zorvik/Zorvik’s Music Player/desktop_music_library.json")}));
    // A current file that is also an older one (normalised) counts once, in first place.
    const QString same = QStringLiteral("/x/zorvik/TOLVANE/desktop_music_library.json");
    // Four candidates shrink to three: in normalised form the current path equals the one in the
    // tolvane folder. The spelling of the current path is the one kept.
    EXPECT_EQ(app::desktopLibraryCandidates(same, QStringLiteral("/x/Zorvik")).size(), 3);
    EXPECT_EQ(app::desktopLibraryCandidates(same, QStringLiteral("/x/Zorvik")).first(), same);

    EXPECT_EQ(app::desktopLibraryFile(), current());
    EXPECT_EQ(app::olderLibraryFoldersParent(), maker_);
}

struct LoadCase {
    const char* name;
    std::optional<DesktopLibraryData> current;
    std::map<QString, DesktopLibraryData> olderFiles;
    // Where the loaded document must come from: "current", "none" or an older folder.
    QString winner;
};

// A current file with content wins whatever the others score. Otherwise the highest score wins,
// and a later candidate must be strictly higher to replace an earlier one. So settingsOnly(3)
// stays ahead of favouriteOnly(), which has content but also scores 0, while one folder in the
// typographic place beats one track in tolvane.
TEST_F(DesktopLibraryStoreTest, LoadPicksTheWinnerAndCopiesItToTheCurrentPath)
{
    const QString tolvane = QStringLiteral("tolvane");
    const QString typographic = QStringLiteral("Zorvik’s Music Player");
    const std::vector<LoadCase> cases = {
        {"nothing anywhere", std::nullopt, {}, QStringLiteral("none")},
        {"only an older folder", std::nullopt, {{tolvane, library(1)}}, tolvane},
        {"current without content", settingsOnly(3), {{tolvane, library(1)}}, tolvane},
        // An older file with a higher score never beats a library with content.
        {"current with content", library(2), {{tolvane, library(0, 1, QStringLiteral("o"))}}, QStringLiteral("current")},
        {"equal scores with content", library(1), {{tolvane, library(1, 0, QStringLiteral("o"))}},
         QStringLiteral("current")},
        {"equal scores without", settingsOnly(3), {{tolvane, favouriteOnly()}}, QStringLiteral("current")},
        {"strictly higher later", std::nullopt, {{tolvane, library(1)}, {typographic, library(0, 1)}}, typographic},
        {"first of equal older", std::nullopt, {{tolvane, library(1)}, {typographic, library(1, 0, QStringLiteral("o"))}},
         tolvane},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshFolders();
        // Holds the exact bytes of the current file. Without a current file it stays empty, and
        // the check against backup() then means that no backup may appear.
        std::optional<QByteArray> before;
        if (c.current) {
            before = c.current->toJsonBytes();
            writeFile(current(), *before);
        }
        for (const auto& [folder, document] : c.olderFiles)
            writeFile(older(folder), document.toJsonBytes());

        DesktopLibraryStore store;
        const DesktopLibraryStore::LoadResult result = runTask(store.load());
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_EQ(result.problem, QString());

        if (c.winner == QStringLiteral("none")) {
            EXPECT_EQ(result.document, DesktopLibraryData::empty());
            EXPECT_FALSE(QFileInfo::exists(support_)); // not even the folder is created
        } else if (c.winner == QStringLiteral("current")) {
            EXPECT_EQ(result.document, parse(*before));
            EXPECT_EQ(contentOf(current()), before);
            EXPECT_EQ(store.writeCount(), 0);
        } else {
            // The winner is copied byte for byte and not encoded again: these bytes lack the
            // library:all layout that reading adds, so an encoding of the loaded document would
            // differ.
            const QByteArray winnerBytes = c.olderFiles.at(c.winner).toJsonBytes();
            EXPECT_EQ(result.document, parse(winnerBytes));
            EXPECT_EQ(contentOf(current()), winnerBytes);
            EXPECT_EQ(contentOf(older(c.winner)), winnerBytes); // the older file stays
            // A readable current file is kept as the backup before it is replaced.
            EXPECT_EQ(contentOf(backup()), before);
            EXPECT_FALSE(QFileInfo::exists(temporary()));

            // Next start: the current file is read and stays the winner.
            DesktopLibraryStore again;
            EXPECT_EQ(runTask(again.load()).document, parse(winnerBytes));
            EXPECT_EQ(again.writeCount(), 0);
        }
    }
}

// The files are given as raw bytes and not as documents, so a case can describe a damaged one.
// problemStart is kRecovered when the temporary file or the backup wins, and kNotRead when an
// older installation wins or nothing is left.
struct RecoveryCase {
    const char* name;
    std::optional<QByteArray> current; // none: missing
    std::optional<QByteArray> temporary;
    std::optional<QByteArray> backup;
    std::optional<QByteArray> older;
    // "temporary", "backup", "older" or "none"
    QString winner;
    QString problemStart;
};

// The order is temporary file, backup, older folders, and the score does not change it: in
// "corrupt, backup" the backup with one track is taken although the older file has three folders.
// In "corrupt, older" the temporary file is damaged as well and is passed over.
TEST_F(DesktopLibraryStoreTest, UnreadableOrMissingCurrentFileIsRecoveredAndKept)
{
    // Three ways to be unreadable: a text that is cut off, valid JSON that is no object, and an
    // object whose tracks have the wrong type. For the list, fromJson alone would return an empty
    // document without any error, so it has to be recognised by its root type.
    const QByteArray corrupt = "{\"tracks\": [";
    const QByteArray list = "[1, 2]";
    const QByteArray wrongType = "{\"tracks\": {}}";
    const QByteArray saved = library(2, 0, QStringLiteral("t")).toJsonBytes();
    const QByteArray backedUp = library(1, 0, QStringLiteral("b")).toJsonBytes();
    const QByteArray old = library(0, 3, QStringLiteral("o")).toJsonBytes();
    const std::vector<RecoveryCase> cases = {
        {"missing, temporary file", std::nullopt, saved, backedUp, std::nullopt, QStringLiteral("temporary"), kRecovered},
        {"corrupt, backup", corrupt, std::nullopt, backedUp, old, QStringLiteral("backup"), kRecovered},
        {"list, backup", list, std::nullopt, backedUp, std::nullopt, QStringLiteral("backup"), kRecovered},
        {"wrong type, temporary", wrongType, saved, backedUp, std::nullopt, QStringLiteral("temporary"), kRecovered},
        {"corrupt, older", corrupt, corrupt, std::nullopt, old, QStringLiteral("older"), kNotRead},
        {"corrupt, nothing", corrupt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("none"), kNotRead},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshFolders();
        if (c.current)
            writeFile(current(), *c.current);
        if (c.temporary)
            writeFile(temporary(), *c.temporary);
        if (c.backup)
            writeFile(backup(), *c.backup);
        if (c.older)
            writeFile(older(QStringLiteral("Zorviks Music Player")), *c.older);

        DesktopLibraryStore store;
        const DesktopLibraryStore::LoadResult result = runTask(store.load());
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_TRUE(result.problem.startsWith(c.problemStart)) << result.problem.toStdString();
        EXPECT_GT(result.problem.size(), c.problemStart.size());

        const std::map<QString, std::optional<QByteArray>> sources = {
            {QStringLiteral("temporary"), c.temporary}, {QStringLiteral("backup"), c.backup},
            {QStringLiteral("older"), c.older}, {QStringLiteral("none"), std::nullopt}};
        const std::optional<QByteArray> expected = sources.at(c.winner);
        EXPECT_EQ(result.document, expected ? parse(*expected) : DesktopLibraryData::empty());
        // When nothing can be recovered, the current file stays as it was, damage included, and no
        // empty library is written over it.
        EXPECT_EQ(contentOf(current()), expected ? expected : c.current);
        // An unreadable file is kept aside and never becomes the backup.
        EXPECT_EQ(contentOf(unreadable()), c.current);
        EXPECT_EQ(contentOf(backup()), c.backup);
        if (c.winner == QStringLiteral("temporary")) {
            EXPECT_FALSE(QFileInfo::exists(temporary()));
        }
    }
}

// A failed copy to the current path is not a failed load: the document comes back, error stays
// empty and only problem carries the message.
TEST_F(DesktopLibraryStoreTest, FailedWriteOfTheWinnerStillLoadsIt)
{
    const QByteArray old = library(1).toJsonBytes();
    writeFile(older(QStringLiteral("tolvane")), old);
    QDir().mkpath(temporary()); // the temporary file cannot be written

    DesktopLibraryStore store;
    const DesktopLibraryStore::LoadResult result = runTask(store.load());
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_EQ(result.document, parse(old));
    EXPECT_TRUE(result.problem.startsWith(kNotSaved)) << result.problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(current()));

    // The next save, once the way is clear, writes it.
    QDir().rmdir(temporary());
    // The store must not take the loaded document as already saved. Its copy failed, so this save
    // has to write although the document is unchanged.
    EXPECT_TRUE(runTask(store.save(result.document)).ok());
    EXPECT_EQ(contentOf(current()), result.document.toJsonBytes());
}

// The current file holds old before the save, guard is the second argument of save(), and written
// tells whether a document without content may replace the file.
struct GuardCase {
    const char* name;
    DesktopLibraryData old;
    bool loadFirst;
    bool changedOutside;
    bool guard;
    bool written;
};

// A library with content gives way to a document without any only if the guard is off and the file
// on disk is still the one this store read. Releasing the guard is not enough for a file the store
// never read or one that changed since. An old file without content needs no protection, so that
// save goes through even with the guard on.
TEST_F(DesktopLibraryStoreTest, ContentGuardKeepsALibraryUnlessTheCallerReleasedIt)
{
    const std::vector<GuardCase> cases = {
        {"guard on", library(2), true, false, true, false},
        {"guard off, file this store read", library(2), true, false, false, true},
        {"guard off, file this store never read", library(2), false, false, false, false},
        {"guard off, file changed outside", library(2), true, true, false, false},
        {"old file without content", settingsOnly(4), false, false, true, true},
    };
    // Not JSON, just bytes to recognise: as long as they are there, nothing was rotated.
    const QByteArray previousBackup = "previous backup";
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshFolders();
        QByteArray before = c.old.toJsonBytes();
        writeFile(current(), before);
        writeFile(backup(), previousBackup);
        DesktopLibraryStore store;
        if (c.loadFirst)
            runTask(store.load());
        if (c.changedOutside) {
            before = library(3).toJsonBytes();
            writeFile(current(), before);
        }

        const DesktopLibraryData empty = settingsOnly(9);
        // A save held back by the guard still reports ok(). That nothing was written shows only in
        // the files and in the write count.
        EXPECT_TRUE(runTask(store.save(empty, c.guard)).ok());
        EXPECT_EQ(contentOf(current()), c.written ? empty.toJsonBytes() : before);
        EXPECT_EQ(contentOf(backup()), c.written ? before : previousBackup);
        EXPECT_EQ(store.writeCount(), c.written ? 1 : 0);
    }
}

TEST_F(DesktopLibraryStoreTest, BackupHoldsThePreviousFileAfterEverySave)
{
    DesktopLibraryStore store;
    const DesktopLibraryData first = library(1);
    ASSERT_TRUE(runTask(store.save(first)).ok());
    EXPECT_FALSE(QFileInfo::exists(backup())); // nothing to back up yet

    const DesktopLibraryData second = library(2);
    ASSERT_TRUE(runTask(store.save(second)).ok());
    EXPECT_EQ(contentOf(backup()), first.toJsonBytes());

    // Changed outside: the backup holds what was there, not what the store wrote.
    const QByteArray outside = library(5, 1, QStringLiteral("x")).toJsonBytes();
    writeFile(current(), outside);
    const DesktopLibraryData third = library(3);
    ASSERT_TRUE(runTask(store.save(third)).ok());
    EXPECT_EQ(contentOf(backup()), outside);
    EXPECT_EQ(contentOf(current()), third.toJsonBytes());

    // A corrupt file is replaced without touching the backup.
    writeFile(current(), "{broken");
    const DesktopLibraryData fourth = library(4);
    ASSERT_TRUE(runTask(store.save(fourth)).ok());
    EXPECT_EQ(contentOf(backup()), outside);
    EXPECT_EQ(contentOf(current()), fourth.toJsonBytes());
    EXPECT_FALSE(QFileInfo::exists(temporary()));
    EXPECT_FALSE(QFileInfo::exists(backup() + QStringLiteral(".tmp")));
}

TEST_F(DesktopLibraryStoreTest, OverlappingSavesRunOneAtATimeAndWriteTheLatest)
{
    DesktopLibraryStore store;
    // The tasks are collected before any is awaited. A QCoro task starts running when it is
    // created, so all six requests are made before the first one is waited for.
    std::vector<QCoro::Task<DesktopLibraryStore::SaveResult>> saves;
    for (int i = 1; i <= 6; ++i)
        saves.push_back(store.save(library(i)));
    for (auto& save : saves)
        EXPECT_TRUE(runTask(std::move(save)).ok());
    EXPECT_EQ(contentOf(current()), library(6).toJsonBytes());
    EXPECT_FALSE(QFileInfo::exists(temporary()));
    // The first save may already be under way; the five behind it are merged into one that writes
    // the newest document, library(6). That makes two writes at most.
    EXPECT_LE(store.writeCount(), 2);

    // A released guard survives being merged with a later request that keeps it on.
    std::vector<QCoro::Task<DesktopLibraryStore::SaveResult>> more;
    more.push_back(store.save(library(7)));
    // This document and the next have no content and would be stopped by the guard. Only this
    // request releases it, yet the next document is the one expected on disk, so the release has
    // to carry over to the merged save. It is accepted because this store wrote the current file
    // itself.
    more.push_back(store.save(settingsOnly(1), false));
    more.push_back(store.save(settingsOnly(2)));
    for (auto& save : more)
        EXPECT_TRUE(runTask(std::move(save)).ok());
    EXPECT_EQ(contentOf(current()), settingsOnly(2).toJsonBytes());

    // A load asked for during a save waits for it and reads what it wrote.
    auto saving = store.save(library(8));
    // Requested before the save has been waited for. A load that did not wait could still find
    // settingsOnly(2) in the file.
    auto loading = store.load();
    EXPECT_TRUE(runTask(std::move(saving)).ok());
    EXPECT_EQ(runTask(std::move(loading)).document, parse(library(8).toJsonBytes()));
}

// Saves close together keep the encoded parts of the document between them; every file
// is still exactly the encoding of its own document.
TEST_F(DesktopLibraryStoreTest, SavesOneAfterAnotherWriteEachEditExactly)
{
    DesktopLibraryStore store;
    // The edits below hit tracks 0, 150, 300 and 450, so each save changes another region of the
    // list while the rest stays as it was.
    DesktopLibraryData d = library(600);
    d.playlists.append(app::MusicPlaylist{QStringLiteral("id"), QStringLiteral("Liste"), {d.tracks[3].path()}, {}});
    for (int step = 0; step < 4; ++step) {
        app::DesktopLibraryTrack::Changes changes;
        changes.rating = step + 1;
        d.tracks[step * 150] = d.tracks[step * 150].copyWith(changes);
        if (step == 2)
            d.playlists[0].name = QStringLiteral("Umbenannt");
        ASSERT_TRUE(runTask(store.save(d)).ok());
        // Compared with a fresh encoding of the whole document, so a stale piece reused from an
        // earlier save would show.
        EXPECT_EQ(contentOf(current()), d.toJsonBytes()) << "step " << step;
    }
}

// A save of the document the current file already holds writes nothing (a close right after
// a save stays quick), unless the file is no longer the one this store wrote or loaded.
TEST_F(DesktopLibraryStoreTest, SaveOfTheDocumentTheFileHoldsWritesNothing)
{
    struct Case {
        const char* name;
        bool loadFirst;      // the store starts from a load of the saved file, not a save
        bool edit;           // one track's rating changes before the second save
        bool changedOutside; // another program rewrites the file between the saves
        bool currentRemoved; // the current file is gone, only the backup is left
        bool written;
    };
    const std::vector<Case> cases = {
        {"saved, saved again unchanged", false, false, false, false, false},
        {"loaded, saved unchanged", true, false, false, false, false},
        {"saved, one track edited", false, true, false, false, true},
        {"loaded, one track edited", true, true, false, false, true},
        {"file rewritten outside", false, false, true, false, true},
        {"loaded from the backup, which the load wrote back", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshFolders();
        DesktopLibraryData d = library(40, 1);
        d.playlists.append(app::MusicPlaylist{QStringLiteral("id"), QStringLiteral("Liste"), {d.tracks[3].path()}, {}});
        const QByteArray previousBackup = "previous backup";
        DesktopLibraryStore store;
        if (c.loadFirst) {
            writeFile(current(), d.toJsonBytes());
            // Either the only copy left to load, or a marker that shows whether the backup was
            // rotated.
            writeFile(backup(), c.currentRemoved ? d.toJsonBytes() : previousBackup);
            if (c.currentRemoved)
                QFile::remove(current());
            // Goes on with the loaded document and not the built one. Reading adds the library:all
            // layout, so saving the built one would be a real change and not a repeat.
            d = runTask(store.load()).document;
        } else {
            ASSERT_TRUE(runTask(store.save(d)).ok());
            writeFile(backup(), previousBackup);
        }
        // Taken after the load or the first save, because a load from the backup writes the
        // current file too. Only the writes of the second save are to be counted.
        const int writesBefore = store.writeCount();
        const std::optional<QByteArray> fileBefore = contentOf(current());
        const std::optional<QByteArray> backupBefore = contentOf(backup());
        if (c.changedOutside)
            writeFile(current(), library(3, 0, QStringLiteral("x")).toJsonBytes());
        if (c.edit) {
            app::DesktopLibraryTrack::Changes changes;
            changes.rating = 4;
            d.tracks[7] = d.tracks[7].copyWith(changes);
        }

        ASSERT_TRUE(runTask(store.save(d)).ok());
        // A loaded file may spell its document otherwise than a fresh encoding; what counts
        // is the document it holds.
        EXPECT_EQ(parse(contentOf(current()).value_or(QByteArray())), parse(d.toJsonBytes()));
        EXPECT_EQ(store.writeCount(), writesBefore + (c.written ? 1 : 0));
        if (!c.written) {
            EXPECT_EQ(contentOf(current()), fileBefore);
            EXPECT_EQ(contentOf(backup()), backupBefore); // no rotation either
        }
        // The next edit after a skipped save is written again.
        app::DesktopLibraryTrack::Changes later;
        // Skipping a save must not leave the store with a wrong idea of what the file holds: this
        // edit has to reach the disk in every case.
        later.rating = 2;
        d.tracks[0] = d.tracks[0].copyWith(later);
        ASSERT_TRUE(runTask(store.save(d)).ok());
        EXPECT_EQ(contentOf(current()), d.toJsonBytes());
    }
}

TEST_F(DesktopLibraryStoreTest, StoreDestroyedWhileSavingStillFinishesTheWrites)
{
    auto store = std::make_unique<DesktopLibraryStore>();
    auto first = store->save(library(1));
    auto second = store->save(library(2));
    // The store goes away before either task is awaited, so the saves must keep alive whatever
    // they still need. Both have to report ok(), and the second document is the one left on disk.
    store.reset();
    EXPECT_TRUE(runTask(std::move(first)).ok());
    EXPECT_TRUE(runTask(std::move(second)).ok());
    EXPECT_EQ(contentOf(current()), library(2).toJsonBytes());
}

// The three failures come at different stages: writing the temporary file, renaming it, and
// creating the folder. After the first two the backup must be unchanged, so a save that fails
// there may not have rotated it.
TEST_F(DesktopLibraryStoreTest, FailedSaveReportsTheErrorAndKeepsTheFiles)
{
    const QByteArray before = library(2).toJsonBytes();
    writeFile(current(), before);
    writeFile(backup(), "older backup");
    DesktopLibraryStore store;

    // The temporary file cannot be written.
    QDir().mkpath(temporary());
    DesktopLibraryStore::SaveResult result = runTask(store.save(library(3)));
    EXPECT_TRUE(result.error.contains(temporary())) << result.error.toStdString();
    EXPECT_EQ(contentOf(current()), before);
    EXPECT_EQ(contentOf(backup()), QByteArray("older backup"));
    // Cleaning up after the failure must not remove the folder that stood at the temporary path
    // before.
    EXPECT_TRUE(QFileInfo(temporary()).isDir());
    QDir().rmdir(temporary());

    // The rename cannot happen: the current path is a folder. No temporary file is left.
    QFile::remove(current());
    QDir().mkpath(current());
    result = runTask(store.save(library(3)));
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(QFileInfo::exists(temporary()));
    EXPECT_EQ(contentOf(backup()), QByteArray("older backup"));

    // The folder cannot be created below a file.
    const QString blocker = writeFile(maker_ + QStringLiteral("/blocker"), "x");
    // The store was created under another folder, yet its error names the new one, so the path is
    // looked up at the time of the save and not kept from construction.
    app::setAppSupportFolderOverride(blocker + QStringLiteral("/support"));
    result = runTask(store.save(library(3)));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.contains(blocker)) << result.error.toStdString();
}

} // namespace
