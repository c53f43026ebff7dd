// The install's journal: a kill at any step of it leaves one version after the next run.
#include "updater/linux/package_install.h"

#include "zip_fixture.h"

#include "product_identity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <set>

#include <sys/stat.h>

using updater::platform::InstallKilled;
using updater::platform::RecoveryOutcome;
using updater_testing::ZipEntry;

namespace {

// A file that can't be opened reads as a marker text, so it can't pass for an empty file in a
// comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates missing parent folders and replaces an existing file. A failed ASSERT_TRUE leaves only
// this function; the caller goes on.
void write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Permission bits without the file type. 0 also stands for a path that stat() can't read.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every entry below the folder (hidden ones too) with its content; folders as "/".
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    // Without Hidden, leftovers whose names begin with a dot would slip through the comparisons.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Folders get an entry of their own, so an empty one left behind counts as a difference
        // too.
        contents.insert(relative, QFileInfo(path).isDir() ? QByteArray("/") : readAll(path));
    }
    return contents;
}

// A fresh program folder and update package in a temporary directory, with the contents expected
// before and after the install. The destructor resets the step hook and the hard link switch,
// which are global, so a test that ends early does not pass them on to the next one.
struct Installation {
    Installation()
    {
        target = root.path() + QStringLiteral("/program");
        write(target + QStringLiteral("/tolvane"), "old host");
        write(target + QStringLiteral("/lib/libapp.so"), "old library");
        write(target + QStringLiteral("/.zorviks_update_77_3.tmp"), "stray of an older updater");
        oldVersion = contentsOf(target);
        // The stray is not part of the expected old version: even after a kill at the first step
        // and a recovery, it has to be gone.
        oldVersion.remove(QStringLiteral(".zorviks_update_77_3.tmp"));
        package = root.path() + QStringLiteral("/update.zip");
        // Two files replace old ones. The other two are new, each in a folder the old version
        // lacks, so undoing the install has to remove folders as well.
        updater_testing::writeZip(package.toStdString(),
                                  {{"tolvane", "new host"}, {"lib/libapp.so", "new library"},
                                   {"lib/plugins/audio.so", "new plugin"}, {"share/readme.txt", "new readme"}});
        newVersion = {{QStringLiteral("lib"), "/"},
                      {QStringLiteral("lib/libapp.so"), "new library"},
                      {QStringLiteral("lib/plugins"), "/"},
                      {QStringLiteral("lib/plugins/audio.so"), "new plugin"},
                      {QStringLiteral("share"), "/"},
                      {QStringLiteral("share/readme.txt"), "new readme"},
                      {QStringLiteral("tolvane"), "new host"}};
    }
    ~Installation()
    {
        updater::platform::setInstallStepHook({});
        updater::setHardLinksRefused(false);
    }

    QTemporaryDir root;
    QString target;
    QString package;
    QMap<QString, QByteArray> oldVersion;
    QMap<QString, QByteArray> newVersion;
};

} // namespace

TEST(PackageJournal, AKillAtEveryStepLeavesOneVersionAndNoStrayFilesAfterTheNextRun)
{
    // A replaced file has a "kept" step before its "in place" step; an added one has no old copy
    // to keep. "extracted" comes before the journal, when there is nothing to undo yet.
    const std::vector<std::string> steps = {"extracted",      "journal",          "kept lib/libapp.so",
                                            "in place lib/libapp.so", "in place lib/plugins/audio.so",
                                            "in place share/readme.txt", "kept tolvane", "in place tolvane", "done"};
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        Installation at;
        // The hook gets the name of each step. Throwing from it ends the install there while the
        // test process lives on.
        updater::platform::setInstallStepHook([&step](const std::string& now) {
            if (now == step)
                throw InstallKilled();
        });
        EXPECT_THROW(updater::platform::installPackage(at.package.toStdString(), at.target.toStdString(),
                                                       (at.root.path() + QStringLiteral("/log.txt")).toStdString()),
                     InstallKilled);
        // Left in place, the hook would stop the full install at the end of the loop at the same
        // step.
        updater::platform::setInstallStepHook({});

        // The next run of the updater: an unfinished install goes back, a done one is finished.
        const RecoveryOutcome outcome = updater::platform::recoverInstall(at.target.toStdString());
        const bool done = step == "done";
        // Without a journal there is nothing to recover. From "journal" on the old files are put
        // back, and after "done" the new ones stay.
        EXPECT_EQ(outcome, done ? RecoveryOutcome::finished
                                : step == "extracted" ? RecoveryOutcome::nothing : RecoveryOutcome::rolledBack);
        EXPECT_EQ(contentsOf(at.target), done ? at.newVersion : at.oldVersion);
        // The recovery must leave the package alone, as the install below reads it again.
        EXPECT_TRUE(QFile::exists(at.package));

        // And the install then goes through from the old version.
        ASSERT_TRUE(updater::platform::installPackage(at.package.toStdString(), at.target.toStdString(),
                                                      (at.root.path() + QStringLiteral("/log2.txt")).toStdString()));
        // After a kill at "done" the new version was already there, so this round has installed it
        // over itself.
        EXPECT_EQ(contentsOf(at.target), at.newVersion);
    }
}

// The program and its library hold a whole file, old or new, after a kill at any link or
// rename of the install or of the recovery after it: the program can start and have the
// install finished or undone. Also where the file system has no hard links and the old
// copy is a copy.
TEST(PackageJournal, TheProgramsFilesAreWholeAfterAKillAtEveryRenameAndLink)
{
    // Empty: the recovery runs through.
    const std::vector<std::string> recoverySteps = {"", "put back tolvane", "put back lib/libapp.so",
                                                    "old copy gone lib/libapp.so", "old copy gone tolvane"};
    // Called right after a kill. A missing or half-written file would read as neither the old nor
    // the new text.
    const auto expectWhole = [](const Installation& at) {
        EXPECT_TRUE(QList<QByteArray>({"old host", "new host"}).contains(readAll(at.target + QStringLiteral("/tolvane"))));
        EXPECT_TRUE(QList<QByteArray>({"old library", "new library"})
                        .contains(readAll(at.target + QStringLiteral("/lib/libapp.so"))));
        // 0100 is the owner's execute bit, without which the program could not be started to
        // finish or undo the install.
        EXPECT_EQ(modeOf(at.target + QStringLiteral("/tolvane")) & 0100, 0100u);
    };
    for (const bool links : {true, false}) {
        // Besides "journal" and "done", just the steps of the two replaced files, as they are the
        // ones expectWhole() reads.
        std::vector<std::string> installSteps = {"journal",      "kept lib/libapp.so", "in place lib/libapp.so",
                                                 "kept tolvane", "in place tolvane",   "done"};
        // Without hard links the old library is copied first, which adds a step between "journal"
        // and "kept lib/libapp.so".
        if (!links)
            installSteps.insert(installSteps.begin() + 1, "copy made lib/libapp.so");
        // The recovery steps at which a kill really happened, gathered over all install steps of
        // this round.
        std::set<std::string> recoveryKills;
        for (const std::string& installStep : installSteps) {
            for (const std::string& recoveryStep : recoverySteps) {
                SCOPED_TRACE((links ? "hard links / " : "copies / ") + installStep + " / " + recoveryStep);
                Installation at;
                const QString host = at.target + QStringLiteral("/tolvane");
                // Gives the old host the execute bit that expectWhole() asks for, and a mode that
                // the last check can recognise.
                ASSERT_EQ(::chmod(QFile::encodeName(host).constData(), 0740), 0);
                // Set anew for each pair of steps, because the fixture's destructor switches it
                // off.
                updater::setHardLinksRefused(!links);
                // The hook holds a reference to this pointer, so pointing it at another step moves
                // the kill without a new hook, and null means no kill. The strings belong to the
                // step lists, which outlive the hook's use of them.
                const std::string* killAt = &installStep;
                updater::platform::setInstallStepHook([&killAt](const std::string& now) {
                    if (killAt && now == *killAt)
                        throw InstallKilled();
                });
                EXPECT_THROW(updater::platform::installPackage(at.package.toStdString(), at.target.toStdString(),
                                                               (at.root.path() + QStringLiteral("/log.txt")).toStdString()),
                             InstallKilled);
                expectWhole(at);

                killAt = recoveryStep.empty() ? nullptr : &recoveryStep;
                // A plain try and not EXPECT_THROW, because a recovery need not pass the chosen
                // step: what it has to do depends on where the install was killed.
                try {
                    updater::platform::recoverInstall(at.target.toStdString());
                } catch (const InstallKilled&) {
                    recoveryKills.insert(recoveryStep);
                    expectWhole(at);
                }
                // The second recovery runs without a kill. It has to complete one that was cut
                // short, and must do no harm after one that ran through.
                killAt = nullptr;
                updater::platform::recoverInstall(at.target.toStdString());
                updater::setHardLinksRefused(false);
                // The install's step alone decides the version: killed at "done" it ends as the
                // new one, at an earlier step as the old one, wherever the recovery was killed.
                const bool done = installStep == "done";
                EXPECT_EQ(contentsOf(at.target), done ? at.newVersion : at.oldVersion);
                // A hard link shares the file's mode, but a copy has to be given it, so this
                // matters most in the round without links.
                if (!done)
                    EXPECT_EQ(modeOf(host), 0740u) << "the old host as it was";
            }
        }
        // Minus one for the empty entry, so four. Without this check a step name that no longer
        // matches would never cause a kill, and the rounds would pass without testing anything.
        EXPECT_EQ(recoveryKills.size(), recoverySteps.size() - 1) << "every step of the recovery was reached";
    }
}

TEST(PackageJournal, AJournalNamesNothingOutsideTheProgramFolder)
{
    using Kind = updater::JournalEntry::Kind;
    // The first line is the phase; each line after it is a kind letter, a tab and a path. A line
    // with an unknown letter, no tab, an empty path or a path that leads out of the folder is
    // dropped by itself and does not fail the parse. So the third case reads true with the phase
    // "installing" and no entries, while the empty text reads false.
    const struct {
        std::string text;
        bool read;
        std::string phase;
        // Paths are expected in one form: the two backslashes before app.dll become one slash,
        // ./share//readme becomes share/readme, and a carriage return at the end of a line is
        // dropped.
        std::vector<updater::JournalEntry> entries;
    } cases[] = {
        {"installing\nD\tlib\nA\tlib/x.so\nR\ttolvane\n", true, "installing",
         {{Kind::folder, "lib"}, {Kind::added, "lib/x.so"}, {Kind::replaced, "tolvane"}}},
        {"done\r\nR\ttolvane\r\n", true, "done", {{Kind::replaced, "tolvane"}}},
        {"installing\nR\t../outside\nA\t/etc/passwd\nR\tC:\\Windows\\x.dll\nA\ta/../../b\nR\t\\\\server\\x\n", true,
         "installing", {}},
        {"installing\nX\tfile\nR\n\nRtolvane\nR\t\n", true, "installing", {}},
        {"installing\nR\tlib\\\\app.dll\nA\t./share//readme\n", true, "installing",
         {{Kind::replaced, "lib/app.dll"}, {Kind::added, "share/readme"}}},
        {"", false, "", {}},
    };
    for (const auto& c : cases) {
        std::string phase;
        std::vector<updater::JournalEntry> entries;
        EXPECT_EQ(updater::parseJournal(c.text, phase, entries), c.read) << c.text;
        EXPECT_EQ(phase, c.phase) << c.text;
        EXPECT_EQ(entries, c.entries) << c.text;
    }
}

// Another process holds the folder's lock: the program's start leaves the folder alone, and
// a second updater installs nothing.
TEST(PackageJournal, AnInstallInProgressIsNeitherUndoneNorJoined)
{
    Installation at;
    const std::string target = at.target.toStdString();
    // The lock is held in this same process, so it has to belong to the opened folder and not to
    // the process; otherwise the calls below would get it as well.
    const std::unique_ptr<updater::InstallFolder> updaterAtWork = updater::openInstallFolder(target);
    ASSERT_TRUE(updaterAtWork->tryLock());
    // Builds by hand the state in the middle of an install: the journal names tolvane as replaced,
    // its old copy lies beside it and the new file is in place. Without the lock this would be
    // rolled back.
    updaterAtWork->writeDurably(updater::journalName, "installing\nR\ttolvane\n");
    write(at.target + QStringLiteral("/tolvane.zorviks_old"), "old host");
    write(at.target + QStringLiteral("/tolvane"), "new host");
    EXPECT_EQ(updater::platform::recoverInstall(target), RecoveryOutcome::busy);
    EXPECT_EQ(readAll(at.target + QStringLiteral("/tolvane")), "new host");
    const QString log = at.root.path() + QStringLiteral("/log.txt");
    EXPECT_FALSE(updater::platform::installPackage(at.package.toStdString(), target, log.toStdString()));
    // The refusal has to give its reason in the log, not just return false.
    EXPECT_TRUE(readAll(log).contains("von einem anderen Update"));
    updaterAtWork->unlock();

    // The same journal is undone once the lock is free. The full comparison after it also requires
    // that the journal, the old copy and the fixture's stray are gone.
    EXPECT_EQ(updater::platform::recoverInstall(target), RecoveryOutcome::rolledBack);
    EXPECT_EQ(contentsOf(at.target), at.oldVersion);
}
