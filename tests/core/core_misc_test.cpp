/*
 * Exercises small core helpers against real files, clocks and threads: path joining and splitting,
 * file status and durable writes, error texts, the settable clock, the FFmpeg lookup and thread
 * priority. File tests work in a fresh temporary folder and read results back through Qt, so the
 * helpers are checked against an independent reader. Many tests run a table of cases and name the
 * failing one in the message. Path, permission and priority checks are compiled for the platforms
 * whose rules they state.
 */
#include "core/clock.h"
#include "core/ffmpeg_locator.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/thread_priority.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimeZone>

#include <cerrno>
#include <optional>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#endif

using app::Clock;

// GoogleTest finds this through argument-dependent lookup and prints a QString as quoted text when
// a comparison fails.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#ifndef Q_OS_WIN
// A separator goes in only after a folder that is not empty and does not end with one. Thus "/"
// and "tmp" give "/tmp", and an empty folder gives the bare name rather than a path at the root.
TEST(PlatformPathTest, JoinsWithTheSeparatorOnce)
{
    EXPECT_EQ(app::pathSeparator(), QLatin1Char('/'));
    const struct {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/home/anna/Musik", "a.mp3", "/home/anna/Musik/a.mp3"},
        {"/home/anna/Musik/", "a.mp3", "/home/anna/Musik/a.mp3"},
        {"/", "tmp", "/tmp"},
        {"Musik", "Rock", "Musik/Rock"},
        {"", "a.mp3", "a.mp3"},
        {"C:\\Musik", "a.mp3", "C:\\Musik/a.mp3"}, // a backslash is a plain character here
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::joinPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << c.folder << " + " << c.name;
}

// The result has one piece more than the path has separators: "Musik//Rock/" holds three, so it
// gives four pieces, the second and the last of them empty. A leading slash likewise yields an
// empty first piece.
TEST(PlatformPathTest, SplitsAtTheSeparatorKeepingEmptyPieces)
{
    const struct {
        const char* path;
        QStringList expected;
    } cases[] = {
        {"/home/anna/a.mp3", {QString(), QStringLiteral("home"), QStringLiteral("anna"), QStringLiteral("a.mp3")}},
        {"Musik//Rock/", {QStringLiteral("Musik"), QString(), QStringLiteral("Rock"), QString()}},
        {"a.mp3", {QStringLiteral("a.mp3")}},
        {"D:\\Musik\\a.mp3", {QStringLiteral("D:\\Musik\\a.mp3")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::splitPath(QString::fromUtf8(c.path)), c.expected) << c.path;

    // Splitting undoes joining, also for a name outside ASCII.
    const QString path = app::joinPath(app::joinPath(QStringLiteral("/srv"), QStringLiteral("Musik")), QStringLiteral("ü.mp3"));
    EXPECT_EQ(app::splitPath(path).last(), QStringLiteral("ü.mp3"));
}
#endif

TEST(PlatformFilesTest, FileStatusReadsWhatQFileInfoReads)
{
    const QString folder = testing_support::makeTempFolder();
    const QString file = folder + "/Lied.mp3";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("12345");
    // Data still in QFile's buffer would be written on close and give the file a new modification
    // time, undoing the one set below.
    out.flush();
    // The time ends in 789 milliseconds, so a status that reads whole seconds fails the
    // comparison.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'709'814'896'789, Qt::UTC);
    ASSERT_TRUE(out.setFileTime(when, QFileDevice::FileModificationTime));
    out.close();

    const std::optional<app::FileStatus> status = app::readFileStatus(file);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isFile);
    EXPECT_EQ(status->size, 5);
    EXPECT_EQ(status->modifiedMs, QFileInfo(file).lastModified().toMSecsSinceEpoch());
    EXPECT_EQ(status->modifiedMs, when.toMSecsSinceEpoch());

    // A folder has a status too; isFile is what tells it apart.
    const std::optional<app::FileStatus> ofFolder = app::readFileStatus(folder);
    ASSERT_TRUE(ofFolder);
    EXPECT_FALSE(ofFolder->isFile);

    QString error;
    EXPECT_FALSE(app::readFileStatus(folder + "/fehlt.mp3", &error));
    EXPECT_FALSE(error.isEmpty());
    QDir(folder).removeRecursively();
}

// The writer puts its content at the target on commit; destroyed without one, it leaves no file
// there. Errors come back as text, and an empty string means success.
TEST(PlatformFilesTest, ADurableFileWrittenInPiecesHoldsThemAllOrIsGone)
{
    const QString folder = testing_support::makeTempFolder();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(fehlt)");
    };
    const QString path = folder + "/a.json";
    {
        // Existing content at the target, which the commit must replace as a whole rather than add
        // to.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("ein langer alter Inhalt");
    }
    {
        app::DurableFileWriter file(path);
        file.write("{\"a\":");
        file.write(QByteArray(3 << 20, 'x')); // more than one system write
        file.write("}");
        EXPECT_EQ(file.commit(), QString());
    }
    // Five bytes before the body and one after it: 3145728 + 6 = 3145734 bytes in order, with
    // nothing lost between the pieces.
    EXPECT_EQ(read(path), "{\"a\":" + QByteArray(3 << 20, 'x') + "}");

    {
        app::DurableFileWriter file(folder + "/b.json");
        file.write("halb");
    } // never committed
    EXPECT_FALSE(QFileInfo::exists(folder + "/b.json"));

    {
        // A header filled in after the body, as an archive writes its entries.
        app::DurableFileWriter file(folder + "/c.bin");
        file.write("____body");
        file.seek(0);
        file.write("head");
        // Back to the end of the eight bytes written first. Without this seek the "!" would land
        // at offset 4 and overwrite the "b" of "body".
        file.seek(8);
        file.write("!");
        EXPECT_EQ(file.commit(), QString());
    }
    EXPECT_EQ(read(folder + "/c.bin"), "head" "body!");

    // The parent folder does not exist, so the writer has failed from its construction on. A later
    // write is tolerated, and commit reports the error.
    app::DurableFileWriter missing(folder + "/fehlt/c.json");
    EXPECT_TRUE(missing.failed());
    missing.write("x");
    EXPECT_FALSE(missing.commit().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + "/fehlt/c.json"));
    QDir(folder).removeRecursively();
}

// describeError puts "Exception: " before the text of an OwnError, while errorMessage gives the
// bare text. Other standard exceptions give their what() in both, and a thrown value that is no
// std::exception gets a fixed general text.
TEST(OwnErrorTest, OnlyOurOwnErrorsGetThePrefixAndOnlyInTheDescription)
{
    const struct {
        const char* name;
        std::exception_ptr error;
        QString described;
        QString message;
    } cases[] = {
        {"ours", std::make_exception_ptr(app::OwnError(QStringLiteral("Datei fehlt: ä.mp3"))),
         QStringLiteral("Exception: Datei fehlt: ä.mp3"), QStringLiteral("Datei fehlt: ä.mp3")},
        {"the platform's", std::make_exception_ptr(std::runtime_error("No such file")), QStringLiteral("No such file"),
         QStringLiteral("No such file")},
        {"no standard exception", std::make_exception_ptr(42), QStringLiteral("Unbekannter Fehler"),
         QStringLiteral("Unbekannter Fehler")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::describeError(c.error), c.described);
        EXPECT_EQ(app::errorMessage(c.error), c.message);
        try {
            // Rethrowing turns the pointer into a reference, so the overloads taking
            // std::exception are held to the same texts. The int 42 ends in the catch-all, as
            // those overloads cannot take it.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(app::describeError(e), c.described);
            EXPECT_EQ(app::errorMessage(e), c.message);
        } catch (...) {
        }
    }
}

// The new content goes to a file named like the target plus ".tmp", which then takes the target's
// place. Each failing case blocks one of these two steps, and failedStep must name it.
TEST(PlatformFilesTest, AReplacementTellsWhichStepFailedAndLeavesNoTemporary)
{
    const QString folder = testing_support::makeTempFolder();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(fehlt)");
    };
    testing_support::writeFile(folder + "/blocked.json", "alt");
    // A folder with something in it occupies the temporary's name, so writing fails before the old
    // content "alt" is touched.
    ASSERT_TRUE(QDir().mkpath(folder + "/blocked.json.tmp/x"));
    // The target is a folder that is not empty: the temporary can be written, but cannot replace
    // it. Reading a folder as a file fails too, hence the expected "(fehlt)".
    ASSERT_TRUE(QDir().mkpath(folder + "/folder.json/x"));
    const struct {
        const char* name;
        QString path;
        std::optional<app::ReplaceStep> failed;
        QByteArray after;
    } cases[] = {
        {"a new file", folder + "/neu.json", std::nullopt, "neu"},
        {"the temporary's place taken", folder + "/blocked.json", app::ReplaceStep::write, "alt"},
        {"a folder in the file's place", folder + "/folder.json", app::ReplaceStep::replace, "(fehlt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a step that no case expects, so a failure that leaves it unset cannot pass for
        // a correct answer.
        app::ReplaceStep failed = app::ReplaceStep::permissions;
        const QString error = app::replaceFileDurably(c.path, "neu", {.failedStep = &failed});
        EXPECT_EQ(error.isEmpty(), !c.failed) << error.toStdString();
        if (c.failed)
            EXPECT_EQ(failed, *c.failed);
        EXPECT_EQ(read(c.path), c.after);
        // In the write case the ".tmp" path is the folder made by the test itself, which stays.
        if (c.failed != app::ReplaceStep::write)
            EXPECT_FALSE(QFileInfo::exists(c.path + ".tmp"));
    }

#ifndef Q_OS_WIN
    const QString key = folder + "/key.bin";
    EXPECT_EQ(app::replaceFileDurably(key, "geheim", {.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner}),
              QString());
    // Qt may report the current user's rights as further flags beside the owner's, so single flags
    // are tested instead of the whole value.
    const QFileDevice::Permissions rights = QFile::permissions(key);
    EXPECT_TRUE(rights.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(rights & (QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                           | QFileDevice::ReadOther | QFileDevice::WriteOther));
    EXPECT_EQ(read(key), "geheim");
#endif
    QDir(folder).removeRecursively();
}

// The folder probe of the backup walk asks for the listing itself; the flush of a file that
// stays open reports a failure with its error number.
TEST(PlatformFilesTest, TheListingProbeAndTheFlushSayWhatFailed)
{
    const QString root = testing_support::makeTempFolder();
    const QString file = testing_support::writeFile(root + QStringLiteral("/a.json"), "{}");
    EXPECT_EQ(app::folderListingError(root), QString());
    EXPECT_NE(app::folderListingError(root + QStringLiteral("/fehlt")), QString());
    EXPECT_NE(app::folderListingError(file), QString()) << "a file is no folder";

    QFile open(file);
    // Append keeps WriteOnly from truncating the file, and Unbuffered sends the write straight to
    // the system, so the flush has nothing waiting in QFile's buffer.
    ASSERT_TRUE(open.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    ASSERT_EQ(open.write("x"), 1);
    // Starts at -1 so that the 0 checked below must have been set by the successful flush.
    int errorNumber = -1;
    EXPECT_EQ(app::flushToDisk(open, &errorNumber), QString());
    EXPECT_EQ(errorNumber, 0);
    open.close();
    // A closed file has no descriptor to flush, which is reported as EBADF, the system's number
    // for a bad descriptor.
    EXPECT_NE(app::flushToDisk(open, &errorNumber), QString()) << "a closed file";
    EXPECT_EQ(errorNumber, EBADF);
}

// setNow freezes the wall clock and the monotonic clock together, and advance moves both by the
// same amount. A second setNow changes the wall time but leaves the monotonic value alone, so
// measured intervals do not jump with the date.
TEST(ClockTest, SetTimeStaysUntilAdvanced)
{
    Clock clock;
    const QDateTime fixed(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
    clock.setNow(fixed);
    const qint64 monotonic = clock.monotonicMs();
    // Real time passes here; a clock still running would differ in the checks that follow.
    QThread::msleep(20);
    EXPECT_EQ(clock.nowUtc(), fixed);
    EXPECT_EQ(clock.nowUtc().timeSpec(), Qt::UTC);
    EXPECT_EQ(clock.nowLocal().toMSecsSinceEpoch(), fixed.toMSecsSinceEpoch());
    EXPECT_EQ(clock.nowLocal().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(clock.monotonicMs(), monotonic);
    EXPECT_EQ(clock.nowMicroseconds(), fixed.toMSecsSinceEpoch() * 1000);

    clock.advance(1500);
    EXPECT_EQ(clock.nowUtc(), fixed.addMSecs(1500));
    // Milliseconds become microseconds: advancing by 1500 adds 1500000 here.
    EXPECT_EQ(clock.nowMicroseconds(), (fixed.toMSecsSinceEpoch() + 1500) * 1000);
    EXPECT_EQ(clock.monotonicMs(), monotonic + 1500);

    // A time given in another zone is the same instant.
    clock.setNow(QDateTime(QDate(2024, 3, 1), QTime(14, 0), QTimeZone(2 * 3600)));
    // 14:00 at an offset of 2 * 3600 seconds is 12:00 UTC.
    EXPECT_EQ(clock.nowUtc(), fixed);
    EXPECT_EQ(clock.monotonicMs(), monotonic + 1500);
}

// advance also freezes a clock that was running. The instant it started from is not known exactly,
// so readings taken before and after the call bound it on both sides.
TEST(ClockTest, AdvanceWithoutASetTimeStartsFromNow)
{
    Clock clock;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const qint64 monotonicBefore = clock.monotonicMs();
    clock.advance(60'000);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_GE(clock.nowUtc(), before.addMSecs(60'000));
    EXPECT_LE(clock.nowUtc(), after.addMSecs(60'000));
    EXPECT_GE(clock.monotonicMs(), monotonicBefore + 60'000);
    const qint64 frozen = clock.monotonicMs();
    QThread::msleep(20);
    EXPECT_EQ(clock.monotonicMs(), frozen);
}

TEST(ClockTest, ResetReturnsToTheRealClocks)
{
    Clock clock;
    clock.setNow(QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    clock.reset();
    const qint64 beforeUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const qint64 microseconds = clock.nowMicroseconds();
    // The millisecond reading is cut down, so the microsecond clock may be up to 999 ahead of it.
    // At 5000.7 ms the clock gives 5000700 while the cut reading gives 5000000; one millisecond
    // more, 5001000, is a sound upper bound.
    const qint64 afterUs = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    EXPECT_GE(microseconds, beforeUs);
    EXPECT_LE(microseconds, afterUs);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(qAbs(clock.nowUtc().msecsTo(now)), 5000);
    const qint64 start = clock.monotonicMs();
    QThread::msleep(20);
    // Asks for 15 of the 20 ms slept, leaving room for coarse timers.
    EXPECT_GE(clock.monotonicMs(), start + 15);
}

TEST(FfmpegLocator, FindsTheProgramOnlyWhereItBelongs)
{
    const QString base = testing_support::makeTempFolder();
    // An empty base gives no result; the program is found once a file lies at the expected place
    // below it.
    EXPECT_FALSE(app::bundledFfmpegExecutable(base));
    testing_support::writeFile(base + QStringLiteral("/resources/bpm_decoder/ffmpeg"), "#!/bin/sh\n");
    const auto found = app::bundledFfmpegExecutable(base);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->endsWith(QStringLiteral("resources/bpm_decoder/ffmpeg")));
    // The build links the system's program beside the executables.
    EXPECT_TRUE(app::bundledFfmpegExecutable());
}

#if defined(Q_OS_LINUX)
// A pool thread goes behind the UI thread and stays there; the calling thread's neighbours
// keep their own priority, and a thread already further behind is not moved forward.
TEST(ThreadPriorityTest, LowersOnlyTheCallingThreadAndNeverRaisesIt)
{
    // A higher nice value means further behind. On Linux it belongs to the single thread, and
    // PRIO_PROCESS accepts a thread id.
    const auto niceOf = [](long thread) { return ::getpriority(PRIO_PROCESS, id_t(thread)); };
    const int mine = niceOf(::syscall(SYS_gettid));
    int lowered = 0;
    int twice = 0;
    int further = 0;
    // The lowering is tried on threads of their own, because a process without special rights
    // usually cannot take a nice value back down. A new thread starts with its creator's value, so
    // lowered can be compared with mine.
    std::thread([&] {
        const long self = ::syscall(SYS_gettid);
        app::lowerCurrentThreadPriority();
        lowered = niceOf(self);
        app::lowerCurrentThreadPriority();
        twice = niceOf(self);
    }).join();
    std::thread([&] {
        const long self = ::syscall(SYS_gettid);
        ::setpriority(PRIO_PROCESS, id_t(self), 15);
        app::lowerCurrentThreadPriority();
        further = niceOf(self);
    }).join();
    EXPECT_GE(lowered, mine);
    // A strict increase is demanded just from the default 0; a test already started at 19, the
    // highest nice value, has no room left.
    if (mine == 0)
        EXPECT_GT(lowered, 0);
    // Lowering sets a level rather than adding to the current one, so repeated calls on a reused
    // thread do not pile up.
    EXPECT_EQ(twice, lowered);
    EXPECT_EQ(further, 15);
    EXPECT_EQ(niceOf(::syscall(SYS_gettid)), mine);
}
#endif
