// The start's hand-over of an update cut short to the updater in the program folder: what
// each way the updater ends is reported as.
#include "maintenance/program_folder_recovery.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN

using testing_support::writeFile;

namespace {

// Opens the reports that name a failure of the updater itself: exit code 1, a crash, the deadline
// and a missing updater. The codes 10, 11 and 12 have sentences of their own instead.
const QString notChecked = QStringLiteral("Ein unterbrochenes Update konnte nicht geprüft werden: ");

// A stand-in updater: records its arguments, then runs the body.
QString writeUpdater(const QString& path, const QByteArray& body)
{
    // The script finds its own folder through $0, so the record lands beside it whatever the
    // working directory is. It is written before the body runs, so even a body that kills itself
    // or hangs leaves it.
    const QString written =
        writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n" + body + "\n");
    // The execute bit is added to the permissions the file already has; without it the script
    // could not be started as a program.
    QFile::setPermissions(written, QFile::permissions(written) | QFileDevice::ExeOwner);
    return written;
}

// Takes both overrides back when a test ends, also when an ASSERT returns early, so the next test
// inherits neither the short deadline nor the fallback updater.
struct Reset {
    ~Reset()
    {
        app::setRecoveryUpdaterOverride({});
        app::setRecoveryDeadlineOverride(std::nullopt);
    }
};

} // namespace

TEST(ProgramFolderRecovery, ReportsEachWayTheUpdatersRecoveryEnds)
{
    const Reset reset;
    // Applies to each case, so the quick scripts have to end within it too. In the message of the
    // hanging case 500 ms appear as 0 whole seconds.
    app::setRecoveryDeadlineOverride(std::chrono::milliseconds(500));
    // An empty line means there is nothing to tell the user, as for the codes 0 and 13. In the
    // last case exec lets sleep take over the shell's process, so ending that process leaves no
    // child behind.
    const struct {
        const char* label;
        QByteArray body;
        QString line;
    } cases[] = {
        {"nothing to do", "exit 0", {}},
        {"finished", "exit 10",
         QStringLiteral("Ein unterbrochenes Update wurde abgeschlossen: die neue Version ist vollständig installiert.")},
        {"rolled back", "exit 11",
         QStringLiteral("Ein unterbrochenes Update wurde zurückgenommen: die bisherige Version ist wieder vollständig. "
                        "Bitte starte den Player neu.")},
        {"files in use", "exit 12",
         QStringLiteral("Ein unterbrochenes Update konnte nicht vollständig zurückgenommen werden, weil Dateien in "
                        "Gebrauch sind. Bitte beende den Player; beim nächsten Start wird es erneut versucht.")},
        {"another updater at work", "exit 13", {}},
        {"an unexpected error", "exit 1", notChecked + QStringLiteral("Das Updateprogramm endete mit dem Code 1.")},
        {"a crash", "kill -9 $$", notChecked + QStringLiteral("Das Updateprogramm ist abgestürzt.")},
        // Never ends by itself: only the deadline ends it.
        {"no answer", "exec sleep 600", notChecked + QStringLiteral("Das Updateprogramm hat nach 0 Sekunden nicht geantwortet.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString folder = testing_support::makeTempFolder();
        // The journal is the leftover that makes the folder need a recovery; without one the
        // script would not be run at all.
        writeFile(folder + QStringLiteral("/.zorviks_update_journal"), "installing\n");
        writeUpdater(folder + QStringLiteral("/zorviks_sync_updater"), c.body);
        EXPECT_EQ(app::recoverProgramFolder(folder), c.line);
        QFile arguments(folder + QStringLiteral("/arguments"));
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        // One argument per line: the switch, then the folder. The folder is compared in the
        // encoding of file names, since the script wrote down the raw bytes it was given.
        EXPECT_EQ(arguments.readAll(), "--recover\n" + QFile::encodeName(folder) + "\n");
    }
}

TEST(ProgramFolderRecovery, RunsOnlyWhenTheUpdaterLeftSomethingAndSaysWhenItCannot)
{
    const Reset reset;
    const QString elsewhere = testing_support::makeTempFolder();
    // It lies outside the program folders tested below, so its arguments file shows whether the
    // fallback was run.
    const QString fallback = writeUpdater(elsewhere + QStringLiteral("/updater"), "exit 10");

    const QString clean = testing_support::makeTempFolder();
    writeFile(clean + QStringLiteral("/tolvane"), "host");
    EXPECT_FALSE(app::programFolderNeedsRecovery(clean));
    // Set although the folder is clean, so that the empty result comes from the missing leftovers
    // and not from a missing updater.
    app::setRecoveryUpdaterOverride(fallback);
    EXPECT_EQ(app::recoverProgramFolder(clean), QString());
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/arguments"))) << "nothing to do, nothing run";

    // A staging folder alone is enough; without an updater of its own the folder's is the
    // fallback.
    const QString staged = testing_support::makeTempFolder();
    writeFile(staged + QStringLiteral("/.zorviks_update_staging/tolvane"), "new host");
    EXPECT_TRUE(app::programFolderNeedsRecovery(staged));
    EXPECT_TRUE(app::recoverProgramFolder(staged).contains(QStringLiteral("abgeschlossen")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/arguments")));

    // The folder's own updater comes first.
    writeUpdater(staged + QStringLiteral("/zorviks_sync_updater"), "exit 11");
    EXPECT_TRUE(app::recoverProgramFolder(staged).contains(QStringLiteral("zurückgenommen")));

    // No updater at all: said, and the folder left as it is.
    app::setRecoveryUpdaterOverride({});
    QFile::remove(staged + QStringLiteral("/zorviks_sync_updater"));
    const QString missing = app::recoverProgramFolder(staged);
    EXPECT_TRUE(missing.startsWith(notChecked)) << missing.toStdString();
    EXPECT_TRUE(missing.contains(QStringLiteral("fehlt")));
    EXPECT_TRUE(QFileInfo::exists(staged + QStringLiteral("/.zorviks_update_staging/tolvane")));
}

#endif
