// The updater's whole run on Linux, through the test driver (the real system with a
// scripted message UI) as a child process with a temporary folder of its own.
#include "updater/linux/linux_system.h"
#include "updater/linux/package_install.h"

#include "support/test_support.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. spawn() passes it on, so its children
// get the test's own environment.
extern char** environ;

namespace {

using updater_testing::writeZip;
using updater_testing::ZipEntry;
using Kind = ZipEntry::Kind;

const QString errorCaption = QString::fromUtf8("Zorvik's Music Player \u2013 Update");
const QString successCaption = QString::fromUtf8("Zorvik's Music Player \u2013 Update abgeschlossen");
const QString incompleteText = QString::fromUtf8("Die Update-Dateien sind unvollst\u00e4ndig.");
const QString notFoundText = QStringLiteral("Die Update-Datei oder der Programmordner wurde nicht gefunden.");
const QString unexpectedText =
    QStringLiteral("Beim Installieren des Updates ist ein unerwarteter Fehler aufgetreten.");
// This is just the beginning of the box. The log's path follows the last newline directly, so
// failureLog() checks this part with startsWith and takes the rest as the path.
const QString failedText = QStringLiteral(
    "Das Update konnte nicht installiert werden. Die vorhandene App wurde nicht entfernt. Details wurden "
    "gespeichert unter:\n");
const QString installedText = QString::fromUtf8(
    "Das Update wurde erfolgreich installiert. Deine Ger\u00e4teprofile und lokalen Daten wurden nicht "
    "ver\u00e4ndert.\n\nM\u00f6chtest du Zorvik's Music Player jetzt starten?");

// One message box as the driver recorded it: a line of three fields parted by tabs, in this order.
struct Box {
    QString kind;
    QString caption;
    QString text;
};

// An exitCode of -1 means that there is none to report: the driver was ended by a signal or did
// not end in time. The tests that kill an install count on it.
struct DriverRun {
    int exitCode = -1;
    std::vector<Box> boxes;
};

// Undoes the escapes of a recorded field. Newlines and tabs within a text arrive as \n and \t, so
// that the real ones part the boxes and fields. Another character after a backslash stands for
// itself.
QString unescaped(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape; it takes the else branch and is kept.
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            // The ++i uses up the escaped character too. Two backslashes and an n therefore give a
            // backslash and an n, not a backslash and a newline.
            const QChar next = text[++i];
            result += next == QLatin1Char('n') ? QLatin1Char('\n') : next == QLatin1Char('t') ? QLatin1Char('\t') : next;
        } else {
            result += text[i];
        }
    }
    return result;
}

// A file that cannot be opened gives "<missing>" instead of nothing, which tells it from an empty
// file in a failed comparison. In run() a missing record becomes one field without tabs and so no
// box.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mode is set after the content is written, so the umask takes nothing from it and a read-only
// file such as one with 0444 can still be filled.
void write(const QString& path, const QByteArray& content, mode_t mode = 0644)
{
    testing_support::writeFile(path, content);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// The mask drops the file type: a regular file's 0100644 becomes 0644. A missing file gives 0, a
// value no test here expects.
mode_t modeOf(const QString& path)
{
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A child of the test itself, so that waitpid tells whether it has ended.
pid_t spawn(const std::vector<std::string>& command)
{
    // The pointers lead into the strings of command, which must live until the call below returns.
    // posix_spawnp takes them as non-const but does not write to them, hence the const_cast.
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    // The new program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH, so a bare "sleep" is enough. It returns an error
    // number instead of setting errno, and 0 means success.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Gives each test a folder of its own with the target, the package's path and the updater's
// temporary folder side by side. A test writes the package first, then calls run(), then looks at
// the boxes, the target and what is left in temp_. Processes a test starts and leaves running
// belong in children_.
class UpdaterRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testing_support::makeTempFolder();
        temp_ = root_ + QStringLiteral("/tmp");
        // The blank and the curly apostrophe make every run with this target also check that such
        // a path comes through the command line and the file calls whole.
        target_ = root_ + QStringLiteral("/Zorvik\u2019s Programm");
        package_ = root_ + QStringLiteral("/zorviks_sync_update_1.6.0.zip");
        marker_ = root_ + QStringLiteral("/started");
        QDir().mkpath(temp_);
        QDir().mkpath(target_);
        // The child must be reaped at once. Until then the ended process would keep its id as a
        // zombie, and the id would not count as one without a process.
        endedPid_ = spawn({"true"});
        ::waitpid(endedPid_, nullptr, 0);
    }

    // The children may sleep for minutes, so they are killed, and then reaped so that no zombies
    // stay. A test that has reaped a child itself must take it out of children_ first.
    void TearDown() override
    {
        for (const pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // killAt: the step of the install at which the driver is killed.
    DriverRun run(const QStringList& arguments, const char* answer = "no", const char* killAt = nullptr)
    {
        const QString record = root_ + QStringLiteral("/boxes.txt");
        // A test may call run() several times. Without this, a run that shows no box would seem to
        // show those of the run before.
        QFile::remove(record);
        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The driver's temporary files go to the test's own folder, so leftInTemp() sees what this
        // run left and nothing from other programs.
        environment.insert(QStringLiteral("TMPDIR"), temp_);
        environment.insert(QStringLiteral("ZORVIK_UPDATER_RECORD"), record);
        environment.insert(QStringLiteral("ZORVIK_UPDATER_ANSWER"), QString::fromLatin1(answer));
        if (killAt)
            environment.insert(QStringLiteral("ZORVIK_UPDATER_KILL_AT"), QString::fromUtf8(killAt));
        driver.setProcessEnvironment(environment);
        // What the driver prints appears in the test's own output, beside the failure it may
        // explain.
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        driver.start(QStringLiteral(UPDATER_TEST_DRIVER), arguments);
        DriverRun result;
        // The limit of a minute turns a hanging updater into a failure. A driver that could not be
        // started ends up here as well, because waitForFinished is false for it too.
        if (!driver.waitForFinished(60000)) {
            ADD_FAILURE() << "the updater did not end";
            driver.kill();
            driver.waitForFinished();
            // The result still holds -1 and no boxes, just as after a wanted kill. The failure
            // added above is what tells the two apart.
            return result;
        }
        // After a death by signal exitCode() means nothing, so -1 is given in its place.
        result.exitCode = driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
        // The record is split before the fields are unescaped; the other way round, a newline
        // within a text would end its line early. The empty piece after the last newline has one
        // field and is passed over.
        for (const QByteArray& line : readAll(record).split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 3)
                result.boxes.push_back({QString::fromUtf8(fields[0]), unescaped(QString::fromUtf8(fields[1])),
                                        unescaped(QString::fromUtf8(fields[2]))});
        }
        return result;
    }

    // A complete command line for an install. Without an id it names the process that has already
    // ended, so the updater has nothing to wait for.
    QStringList options(std::optional<pid_t> pid = std::nullopt) const
    {
        return {QStringLiteral("--pid"), QString::number(pid.value_or(endedPid_)),
                QStringLiteral("--zip"), package_,
                QStringLiteral("--target"), target_,
                QStringLiteral("--app"), target_ + QStringLiteral("/tolvane")};
    }

    // A stand-in for the host program: leaves a marker when started.
    QByteArray standIn() const
    {
        // The single quotes keep sh from splitting a path with blanks. The path itself must not
        // hold a straight single quote, which would end the quoting.
        return "#!/bin/sh\necho started > '" + QFile::encodeName(marker_) + "'\n";
    }

    // Hidden has to be asked for, or a leftover whose name begins with a dot would go unnoticed.
    QStringList leftInTemp() const { return QDir(temp_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    // Checks the failure box and returns the log's content.
    QByteArray failureLog(const DriverRun& result)
    {
        EXPECT_EQ(result.exitCode, 1);
        // No failure is added here: the empty log that is returned fails the caller's check for
        // the cause.
        if (result.boxes.size() != 1)
            return {};
        EXPECT_EQ(result.boxes[0].caption, errorCaption);
        if (!result.boxes[0].text.startsWith(failedText)) {
            ADD_FAILURE() << result.boxes[0].text.toStdString();
            return {};
        }
        // Whatever follows the fixed text is the path, up to the end of the box.
        const QString log = result.boxes[0].text.mid(failedText.size());
        EXPECT_EQ(QFileInfo(log).absolutePath(), temp_);
        EXPECT_TRUE(QFileInfo(log).fileName().startsWith(QStringLiteral("zorviks_sync_update_")));
        EXPECT_TRUE(log.endsWith(QStringLiteral(".log")));
        EXPECT_TRUE(QFile::exists(package_)) << "the package is kept";
        // Only the log is left: the staging folder is gone.
        EXPECT_EQ(leftInTemp(), QStringList{QFileInfo(log).fileName()});
        return readAll(log);
    }

    QString root_, temp_, target_, package_, marker_;
    // The id of a child that has ended and been reaped.
    pid_t endedPid_ = -1;
    // Children still running or not yet reaped; TearDown() kills and reaps them.
    std::vector<pid_t> children_;
};

// A whole install over an older version. One file is replaced, others are new, and one the package
// does not know must stay. The program then has to start, which its marker shows.
TEST_F(UpdaterRun, InstallsAndStartsTheProgramOnYes)
{
    // The mode differs from the default of 0644 on purpose: the package gives none for this file,
    // so 0640 afterwards can only come from the old one.
    write(target_ + QStringLiteral("/lib/libapp.so"), "old library", 0640);
    write(target_ + QStringLiteral("/settings.ini"), "kept");
    writeZip(package_.toStdString(),
             {{"tolvane", standIn().toStdString(), 0755},
              {"lib/", "", std::nullopt, Kind::folder},
              {"lib/libapp.so", "new library"},
              {"lib/plugins/platform.so", "plugin", 0600},
              {".hidden", "dot"},
              {"README.txt", "liesmich"}});

    const DriverRun result = run(options(), "yes");

    EXPECT_EQ(result.exitCode, 0);
    // An ASSERT, because the lines below would read past the end of an empty vector.
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(result.boxes[0].caption, successCaption);
    EXPECT_EQ(result.boxes[0].text, installedText);

    EXPECT_EQ(readAll(target_ + QStringLiteral("/tolvane")), standIn());
    EXPECT_EQ(readAll(target_ + QStringLiteral("/lib/libapp.so")), "new library");
    EXPECT_EQ(readAll(target_ + QStringLiteral("/lib/plugins/platform.so")), "plugin");
    EXPECT_EQ(readAll(target_ + QStringLiteral("/.hidden")), "dot");
    EXPECT_EQ(readAll(target_ + QStringLiteral("/README.txt")), "liesmich");
    EXPECT_EQ(readAll(target_ + QStringLiteral("/settings.ini")), "kept");
    // The archive's permissions (under the umask), else the replaced file's, else 0644.
    EXPECT_EQ(modeOf(target_ + QStringLiteral("/tolvane")), 0755u & ~0022u);
    // 0600 has no bits for group or others, so a umask of 0022 leaves it as it is.
    EXPECT_EQ(modeOf(target_ + QStringLiteral("/lib/plugins/platform.so")), 0600u);
    EXPECT_EQ(modeOf(target_ + QStringLiteral("/lib/libapp.so")), 0640u);
    EXPECT_EQ(modeOf(target_ + QStringLiteral("/README.txt")), 0644u);
    // No temporary copy is left beside the files.
    QStringList inTarget = QDir(target_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // entryList has its own order, so both sides are put in that of the character codes: the dot
    // (46) comes before R (82), and capitals before small letters.
    inTarget.sort();
    EXPECT_EQ(inTarget, (QStringList{QStringLiteral(".hidden"), QStringLiteral("README.txt"), QStringLiteral("lib"),
                           QStringLiteral("settings.ini"), QStringLiteral("tolvane")}));

    EXPECT_FALSE(QFile::exists(package_));
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(QLatin1Char(' ')).toStdString();
    // The started program runs on its own and may write its marker only after the updater has
    // ended. The check therefore asks again for a while; until the file is there, readAll() gives
    // "<missing>".
    EXPECT_TRUE(testing_support::waitUntil([&] { return readAll(marker_) == "started\n"; }, 20000));
}

// Entries with the updater's own name at the top of the package are left out, whatever their case,
// and the .next entry takes that place instead. The same name in a subfolder is an ordinary file
// and is installed.
TEST_F(UpdaterRun, OnNoStartsNothingAndTheStagedUpdaterReplacesItself)
{
    // This program would leave the marker if it were started, which gives the last check its
    // meaning.
    write(target_ + QStringLiteral("/tolvane"), standIn(), 0755);
    write(target_ + QStringLiteral("/zorviks_sync_updater"), "old updater", 0755);
    // Made on Windows: no permissions; the new updater takes the old one's.
    writeZip(package_.toStdString(),
             {{"zorviks_sync_updater", "package's updater"},
              {"ZORVIKS_SYNC_UPDATER", "package's updater"},
              {"Zorviks_Sync_Updater", "package's updater"},
              {"zorviks_sync_updater.next", "new updater"},
              {"tools/zorviks_sync_updater", "a tool of the same name"}});

    const DriverRun result = run(options(), "no");

    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].caption, successCaption);
    EXPECT_EQ(readAll(target_ + QStringLiteral("/zorviks_sync_updater")), "new updater");
    // Without the old file's mode the new updater would get 0644 and could not be run.
    EXPECT_EQ(modeOf(target_ + QStringLiteral("/zorviks_sync_updater")), 0755u);
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/zorviks_sync_updater.next")));
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/ZORVIKS_SYNC_UPDATER")));
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/Zorviks_Sync_Updater")));
    EXPECT_EQ(readAll(target_ + QStringLiteral("/tools/zorviks_sync_updater")), "a tool of the same name");
    EXPECT_FALSE(QFile::exists(marker_));
}

// The application is a child of this test and nobody reaps it during the run. The updater must
// therefore also see that a process has ended while its id still exists.
TEST_F(UpdaterRun, WaitsForTheApplicationToEnd)
{
    writeZip(package_.toStdString(), {{"a.txt", "a"}});
    const pid_t application = spawn({"sleep", "2"});
    // This check has to come before the id is stored: kill() takes -1, the value of a failed
    // spawn(), as every process it may signal.
    ASSERT_GT(application, 0);
    children_.push_back(application);

    const DriverRun result = run(options(application));

    EXPECT_EQ(result.exitCode, 0);
    // With WNOHANG the call does not wait: it returns the id if the child has ended and 0 if it
    // still runs. It also reaps the child.
    EXPECT_EQ(::waitpid(application, nullptr, WNOHANG), application) << "the run ended before the application";
    // The id is free again and may soon name another process, which TearDown() must not kill.
    children_.clear();
}

TEST_F(UpdaterRun, DoesNotWaitForAnEndedProcess)
{
    writeZip(package_.toStdString(), {{"a.txt", "a"}});
    const DriverRun result = run(options(endedPid_));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readAll(target_ + QStringLiteral("/a.txt")), "a");
}

// The program's start hands an install a kill cut short to the updater: only the recovery
// runs, without a box and without starting anything, and the exit code says what it did.
TEST_F(UpdaterRun, RecoversAKilledInstallAndSaysWhatItDidByTheExitCode)
{
    // A recovery needs the folder alone: no process id, no package and no program to start.
    const QStringList recover = {QStringLiteral("--recover"), target_};
    // The steps follow the order of the install, with lib before tolvane. Until "done" is reached
    // the recovery goes back to the old version and ends with 11, even when the last file is in
    // place. From "done" on it goes forward and ends with 10.
    const struct {
        const char* step; // the install is killed as it reaches it
        int exitCode;
        QByteArray host;
    } cases[] = {
        {"journal", 11, "old host"},
        {"kept lib/libapp.so", 11, "old host"},
        {"in place lib/libapp.so", 11, "old host"},
        {"kept tolvane", 11, "old host"},
        {"in place tolvane", 11, "old host"},
        {"done", 10, "new host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Each case starts from an empty target, so nothing a case leaves behind can help or
        // disturb the next.
        ASSERT_TRUE(QDir(target_).removeRecursively() && QDir().mkpath(target_));
        write(target_ + QStringLiteral("/tolvane"), "old host", 0755);
        write(target_ + QStringLiteral("/lib/libapp.so"), "old library");
        // The old version has no lib/plugins, so going back must remove the new folder and not
        // just the file in it.
        writeZip(package_.toStdString(),
                 {{"tolvane", "new host"}, {"lib/libapp.so", "new library"}, {"lib/plugins/audio.so", "plugin"}});
        // Any real exit code would mean that the driver never came to this step, for instance
        // after a step was renamed.
        ASSERT_EQ(run(options(), "yes", c.step).exitCode, -1) << "the install was not killed";
        ASSERT_TRUE(QFile::exists(target_ + QStringLiteral("/.zorviks_update_journal")));
        // Killed anywhere, the program and its library are there whole: it can start.
        EXPECT_TRUE(QList<QByteArray>({"old host", "new host"}).contains(readAll(target_ + QStringLiteral("/tolvane"))));
        EXPECT_TRUE(QList<QByteArray>({"old library", "new library"})
                        .contains(readAll(target_ + QStringLiteral("/lib/libapp.so"))));
        // The package gives tolvane no mode. The owner's right to run it must therefore come over
        // from the old file before the new one is in place.
        EXPECT_EQ(modeOf(target_ + QStringLiteral("/tolvane")) & 0100, 0100u);

        // The answer is yes, so a question asked by mistake would not pass unnoticed as a harmless
        // no.
        const DriverRun result = run(recover, "yes");
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.boxes.empty());
        EXPECT_EQ(readAll(target_ + QStringLiteral("/tolvane")), c.host);
        // Both files have to be of the same version; a new host beside an old library would fail
        // here.
        EXPECT_EQ(readAll(target_ + QStringLiteral("/lib/libapp.so")),
                  c.host == "new host" ? "new library" : "old library");
        QStringList left = QDir(target_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.sort();
        // The list includes hidden names, so the journal, kept copies and staging files must be
        // gone as well.
        EXPECT_EQ(left, (QStringList{QStringLiteral("lib"), QStringLiteral("tolvane")}));
        QStringList inLib = QDir(target_ + QStringLiteral("/lib")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        inLib.sort();
        EXPECT_EQ(inLib, c.host == "new host" ? QStringList({QStringLiteral("libapp.so"), QStringLiteral("plugins")})
                                              : QStringList({QStringLiteral("libapp.so")}));
        EXPECT_TRUE(QFile::exists(package_)) << "the package of an install that did not end stays";
        // The first recovery leaves nothing for a second one, which says so with 0 instead of 10
        // or 11.
        EXPECT_EQ(run(recover).exitCode, 0) << "nothing left to do";
    }
    EXPECT_FALSE(QFile::exists(marker_));
}

// Started again after a kill, the updater finishes or undoes the earlier install before it
// looks at its package, even when it then installs nothing.
TEST_F(UpdaterRun, AnUpdaterStartedAfterAKilledInstallRecoversFirst)
{
    write(target_ + QStringLiteral("/tolvane"), "old host", 0755);
    write(target_ + QStringLiteral("/lib/libapp.so"), "old library");
    writeZip(package_.toStdString(), {{"tolvane", "new host"}, {"lib/libapp.so", "new library"}});
    // At this step the library is new and the program still old, a mixture that must not last.
    ASSERT_EQ(run(options(), "yes", "in place lib/libapp.so").exitCode, -1) << "the install was not killed";
    // Without its package the second run cannot install. What is found in the target afterwards is
    // the work of the recovery alone.
    ASSERT_TRUE(QFile::remove(package_));

    const DriverRun result = run(options(), "yes");
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, notFoundText);
    EXPECT_EQ(readAll(target_ + QStringLiteral("/lib/libapp.so")), "old library");
    QStringList left = QDir(target_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("lib"), QStringLiteral("tolvane")}));
}

// The test itself plays the updater at work. It holds the folder's lock and leaves files and
// journal as they are in the middle of an install, while the driver tries to recover the same
// folder from another process.
TEST_F(UpdaterRun, LeavesAnInstallAtWorkToItsUpdaterAndSaysSo)
{
    write(target_ + QStringLiteral("/tolvane"), "new host");
    write(target_ + QStringLiteral("/tolvane.zorviks_old"), "old host");
    const std::unique_ptr<updater::InstallFolder> updaterAtWork = updater::openInstallFolder(target_.toStdString());
    ASSERT_TRUE(updaterAtWork->tryLock());
    // A journal written by hand: the state on the first line, then a line for the file, its fields
    // parted by a tab. The recovery brings tolvane back from the copy named tolvane.zorviks_old.
    updaterAtWork->writeDurably(updater::journalName, "installing\nR\ttolvane\n");

    const QStringList recover = {QStringLiteral("--recover"), target_};
    EXPECT_EQ(run(recover).exitCode, 13);
    EXPECT_EQ(readAll(target_ + QStringLiteral("/tolvane")), "new host");
    EXPECT_TRUE(QFile::exists(target_ + QStringLiteral("/.zorviks_update_journal")));

    // With the lock free, the same journal counts as one left by an updater that is gone, and the
    // install is undone.
    updaterAtWork->unlock();
    EXPECT_EQ(run(recover).exitCode, 11);
    EXPECT_EQ(readAll(target_ + QStringLiteral("/tolvane")), "old host");
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/tolvane.zorviks_old")));
}

// This calls the system class directly, without the driver. Coming back is the whole check; a
// wrong wait would show as a test that hangs.
TEST(LinuxSystem, DoesNotWaitForIdsThatNameNoOtherProcess)
{
    // 0 and ids beyond pid_t would be process groups for kill(); its own would never end.
    updater::platform::LinuxSystem system;
    // 2147483648 is one more than a 32-bit pid_t can hold and would turn into a negative number;
    // 4294967295 would turn into -1.
    for (const std::uint32_t pid : {0u, std::uint32_t(::getpid()), 2147483648u, 4294967295u})
        system.waitForProcess(pid);
}

// Each case must end with one error box and exit code 1, and must leave package, target and
// temporary folder as they were.
TEST_F(UpdaterRun, RefusesBadOptionsWithoutTouchingAnything)
{
    writeZip(package_.toStdString(), {{"a.txt", "a"}});
    // A process that never ends: a run that waited for it would not come back.
    const pid_t running = spawn({"sleep", "600"});
    ASSERT_GT(running, 0);
    children_.push_back(running);
    const QString pid = QString::number(running);
    const QString app = target_ + QStringLiteral("/tolvane");
    // A plain file standing where two of the cases need a folder.
    const QString file = root_ + QStringLiteral("/a file");
    write(file, "x");

    // A missing value gives the incomplete text, an id that is no 32-bit number the unexpected
    // one, and a path that does not fit the not found one. An option's value is simply the next
    // word: "--zip --target" makes "--target" the package, which does not exist. 4294967296 is
    // 2^32 and would become 0 if it were cut to 32 bits.
    const struct {
        const char* label;
        QStringList arguments;
        QString text;
    } cases[] = {
        {"zip last", {"--pid", pid, "--target", target_, "--app", app, "--zip"}, incompleteText},
        {"upper-case PID", {"--PID", pid, "--zip", package_, "--target", target_, "--app", app}, incompleteText},
        {"zip followed by target", {"--pid", QString::number(endedPid_), "--app", app, "--zip", "--target", target_},
         notFoundText},
        {"pid abc", {"--pid", "abc", "--zip", package_, "--target", target_, "--app", app}, unexpectedText},
        {"pid blanks", {"--pid", "   ", "--zip", package_, "--target", target_, "--app", app}, unexpectedText},
        {"pid beyond 32 bits", {"--pid", "99999999999", "--zip", package_, "--target", target_, "--app", app},
         unexpectedText},
        {"pid 2^32", {"--pid", "4294967296", "--zip", package_, "--target", target_, "--app", app}, unexpectedText},
        {"package missing",
         {"--pid", QString::number(endedPid_), "--zip", package_ + "x", "--target", target_, "--app", app},
         notFoundText},
        {"package below a file",
         {"--pid", QString::number(endedPid_), "--zip", file + "/p.zip", "--target", target_, "--app", app},
         notFoundText},
        {"target a file", {"--pid", QString::number(endedPid_), "--zip", package_, "--target", file, "--app", app},
         notFoundText},
    };
    for (const auto& c : cases) {
        const DriverRun result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.label;
        ASSERT_EQ(result.boxes.size(), 1u) << c.label;
        EXPECT_EQ(result.boxes[0].kind, QStringLiteral("error")) << c.label;
        EXPECT_EQ(result.boxes[0].caption, errorCaption) << c.label;
        EXPECT_EQ(result.boxes[0].text, c.text) << c.label;
        EXPECT_TRUE(QFile::exists(package_)) << c.label;
        EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/a.txt"))) << c.label;
        // Unlike a failed install, a refusal leaves no log either.
        EXPECT_TRUE(leftInTemp().isEmpty()) << c.label;
    }
    // A 0 means that the child exists and has not ended. It stays in children_ for TearDown() to
    // kill.
    EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "still running: nothing waited for it";
}

// Names in the Windows manner, with a drive letter or backslashes, must be refused on Linux as
// well.
TEST_F(UpdaterRun, RefusesEntriesThatLeaveTheStagingFolder)
{
    const struct {
        const char* label;
        ZipEntry entry;
    } cases[] = {
        {"parent step", {"../x", "escaped"}},
        {"absolute", {"/abs", "escaped"}},
        {"parent steps inside", {"a/../../x", "escaped"}},
        {"drive letter", {"C:\\x", "escaped"}},
        {"backslash parent steps", {"a\\..\\..\\x", "escaped"}},
        {"symbolic link", {"link", "../../etc/passwd", std::nullopt, Kind::symlink}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The log of the case before is still there, and failureLog() expects to find exactly one
        // file.
        QDir(temp_).removeRecursively();
        QDir().mkpath(temp_);
        // A good entry first: nothing reaches the target all the same.
        writeZip(package_.toStdString(), {{"good.txt", "good"}, c.entry});

        const QByteArray log = failureLog(run(options()));

        EXPECT_TRUE(log.contains(QByteArray::fromStdString(c.entry.name))) << log.toStdString();
        EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/good.txt")));
        // A step up from temp_ or target_ would end here. One from a folder inside temp_ would
        // show in failureLog()'s list instead.
        EXPECT_FALSE(QFile::exists(root_ + QStringLiteral("/x")));
        EXPECT_FALSE(QFile::exists(QStringLiteral("/abs")));
        EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/link")));
    }
}

TEST_F(UpdaterRun, ReportsBrokenPackagesAndFailedCopiesInTheLog)
{
    // Sorted copying: a.txt comes before the read-only b.txt, c.txt after it.
    write(target_ + QStringLiteral("/b.txt"), "protected", 0444);
    // The read-only b.txt makes the last case fail in the middle, with a.txt already dealt with,
    // so there is something to undo.
    const std::vector<ZipEntry> good = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};
    writeZip(package_.toStdString(), good);
    QFile whole(package_);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();

    // Stored, not deflated: so short a text does not shrink. The checksum no longer fits.
    QByteArray corrupted = bytes;
    // If the text did not stand in the package as it is, the replacement would change nothing and
    // the case would test a good package.
    ASSERT_GE(corrupted.indexOf("new c"), 0);
    // The new text is as long as the old, so the sizes and offsets in the ZIP still fit and just
    // the content of c.txt is wrong.
    corrupted.replace("new c", "NEW C");

    // The cause is what the log has to name. Half a ZIP lacks the directory at its end, so it
    // cannot be opened at all; the last two cases must name the entry or file concerned.
    const struct {
        const char* label;
        QByteArray package;
        QByteArray cause;
    } cases[] = {
        {"truncated", bytes.left(bytes.size() / 2), "ZIP"},
        {"not a ZIP", "plain text, no archive", "ZIP"},
        {"an entry's bytes changed", corrupted, "c.txt"},
        {"read-only file", bytes, "b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(temp_).removeRecursively();
        QDir().mkpath(temp_);
        write(package_, c.package);

        const QByteArray log = failureLog(run(options()));

        EXPECT_TRUE(log.contains(c.cause)) << log.toStdString();
        EXPECT_EQ(readAll(target_ + QStringLiteral("/b.txt")), "protected");
        EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/c.txt")));
    }
    // One version: what a failed install had put in place goes again.
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/a.txt")));
    EXPECT_EQ(QDir(target_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("b.txt")});
}

// Backslashes count as separators, and empty steps and single dots are dropped. A name that leads
// outside, names a drive or leaves nothing over gives no path. Dots matter only as a whole step:
// "a..b/..c" stays as it is.
TEST(StagedEntryPath, KeepsNamesInsideTheStagingFolder)
{
    const struct {
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"lib/", "lib"},
        {"lib/plugins/x.so", "lib/plugins/x.so"},
        {"lib\\x.dll", "lib/x.dll"},
        {"./a//b/./c", "a/b/c"},
        {"a..b/..c", "a..b/..c"},
        {"c:x", std::nullopt},
        {"../x", std::nullopt},
        {"/abs", std::nullopt},
        {"\\abs", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/..", std::nullopt},
        {"C:\\x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"", std::nullopt},
        {"./", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::platform::stagedEntryPath(c.name), c.expected) << '"' << c.name << '"';
}

} // namespace
