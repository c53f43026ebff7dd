// What the start finds in the program folder before it uses it: an update the updater did
// not finish because it was killed.
#include "core/platform/platform_process.h"
#include "core/zip_archive.h"
#include "maintenance/program_folder_recovery.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

using testing_support::runTask;
using testing_support::writeFile;

namespace {

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty file in
// the comparisons.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below the folder (hidden ones too) with its content; folders as "/".
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths make the map independent of the temporary folder, so it can be compared
        // with the literal maps in the test.
        contents.insert(QDir(folder).relativeFilePath(path), QFileInfo(path).isDir() ? QByteArray("/") : readAll(path));
    }
    return contents;
}

// Counts log lines, not occurrences: a line holding the text twice counts once.
int linesWith(const app::SyncPageState& page, const QString& text)
{
    int count = 0;
    for (const QString& line : page.logLines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

// For each step the real updater process is started on a small program folder and killed there. A
// page state is then started on what is left and has to bring the folder to exactly the old or the
// new version, and a second start has to find nothing more to report.
TEST(ProgramFolderStart, AnUpdateKilledWhileInstallingIsUndoneOrFinishedBeforeTheProgramFolderIsUsed)
{
    // Both messages contain "unterbrochenes Update", which the checks below use to find either of
    // them. Only the rollback asks for a restart.
    const QString rolledBack = QStringLiteral("Ein unterbrochenes Update wurde zurückgenommen: die bisherige Version ist "
                                              "wieder vollständig. Bitte starte den Player neu.");
    const QString finished =
        QStringLiteral("Ein unterbrochenes Update wurde abgeschlossen: die neue Version ist vollständig installiert.");
    const QMap<QString, QByteArray> oldVersion = {{QStringLiteral("lib"), "/"},
                                                  {QStringLiteral("lib/libapp.so"), "old library"},
                                                  {QStringLiteral("tolvane"), "old host"}};
    // The new version adds the folder lib/plugins. A rollback must therefore remove the folder as
    // well as its file, since an empty one left behind would still be an entry in contentsOf().
    const QMap<QString, QByteArray> newVersion = {{QStringLiteral("lib"), "/"},
                                                  {QStringLiteral("lib/libapp.so"), "new library"},
                                                  {QStringLiteral("lib/plugins"), "/"},
                                                  {QStringLiteral("lib/plugins/audio.so"), "new plugin"},
                                                  {QStringLiteral("tolvane"), "new host"}};
    // Only a kill at "done" ends with the new version. At the four earlier steps the old one has
    // to come back, even when both new files are already in place.
    const struct {
        const char* step; // the updater is killed as it reaches it
        bool newAfter;
    } cases[] = {
        {"journal", false},
        {"in place lib/libapp.so", false}, // a new library beside the old host
        {"kept tolvane", false},           // the host beside its old copy, the new library
        {"in place tolvane", false},       // the new host, its old copy beside
        {"done", true},                    // the old copies still beside the new files
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Each case gets its own support folder and program folder, so no case sees the log or
        // files of the one before.
        testing_support::FreshAppSupportFolder data;
        const QString folder = testing_support::makeTempFolder() + QStringLiteral("/program");
        writeFile(folder + QStringLiteral("/tolvane"), "old host");
        writeFile(folder + QStringLiteral("/lib/libapp.so"), "old library");
        app::ZipWriter writer;
        writer.addFile(QStringLiteral("tolvane"), "new host", 1700000000);
        writer.addFile(QStringLiteral("lib/libapp.so"), "new library", 1700000000);
        writer.addFile(QStringLiteral("lib/plugins/audio.so"), "new plugin", 1700000000);
        const QString package = writeFile(testing_support::makeTempFolder() + QStringLiteral("/update.zip"), writer.finish());

        QProcess updater;
        // The variable is added to a copy of the environment, so it reaches the updater process
        // alone and not the test itself.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZORVIK_UPDATER_KILL_AT"), QString::fromUtf8(c.step));
        updater.setProcessEnvironment(environment);
        updater.start(QStringLiteral(UPDATER_TEST_DRIVER),
                      {QStringLiteral("--pid"), QStringLiteral("0"), QStringLiteral("--zip"), package,
                       QStringLiteral("--target"), folder, QStringLiteral("--app"), folder + QStringLiteral("/tolvane")});
        ASSERT_TRUE(updater.waitForFinished(120000));
        // CrashExit shows that the process was killed and did not simply return with an error. The
        // journal must still be there as well, at "done" too, or the start below would have
        // nothing to recover from.
        ASSERT_EQ(updater.exitStatus(), QProcess::CrashExit) << "the updater was not killed";
        ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.zorviks_update_journal")));

        // The folder holds no updater of its own: the one that was killed does the recovery.
        app::setRecoveryUpdaterOverride(QStringLiteral(UPDATER_TEST_DRIVER));
        // Names the test's own tolvane as the running program, so the start looks for the journal
        // in this folder.
        app::setProcessIdentityOverride(std::nullopt, folder + QStringLiteral("/tolvane"));
        {
            app::SyncPageState page;
            ASSERT_TRUE(testing_support::startPageState(page));
            // The recovery may still be running when startPageState returns, so its message is
            // awaited before the folder is compared.
            EXPECT_TRUE(testing_support::waitUntil(
                [&] { return linesWith(page, QStringLiteral("unterbrochenes Update")) > 0; }, 60000));
            // Nothing of the updater's is left: no journal, no staging folder, no old copies.
            EXPECT_EQ(contentsOf(folder), c.newAfter ? newVersion : oldVersion);
            // One line with the exact message and one with the shared words together prove that
            // the other message was not logged.
            EXPECT_EQ(linesWith(page, c.newAfter ? finished : rolledBack), 1);
            EXPECT_EQ(linesWith(page, QStringLiteral("unterbrochenes Update")), 1);
            runTask(page.dispose(), 30000);
        }
        {
            // The first state has been disposed and destroyed by its block, so this is a new start
            // on the recovered folder.
            app::SyncPageState page;
            ASSERT_TRUE(testing_support::startPageState(page));
            EXPECT_EQ(linesWith(page, QStringLiteral("unterbrochenes Update")), 0) << "said once only";
            runTask(page.dispose(), 30000);
        }
        // The overrides are set outside the page states and outlive them, so they are cleared
        // before the next case.
        app::setProcessIdentityOverride(std::nullopt, {});
        app::setRecoveryUpdaterOverride({});
        EXPECT_TRUE(QFileInfo::exists(package)) << "an update that did not go through keeps its package";
    }
}
