// What becomes of an original a tool replaces, and of the files an interrupted run leaves.
#include "core/app_identity.h"
#include "core/platform/platform_files.h"
#include "support/test_support.h"
#include "tools/converter/replaced_originals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString trash() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash"; }

} // namespace

// The new file takes the original's name in one rename, after the old one is whole in the
// trash; a failed rename leaves the original and no trash entry.
TEST(ReplacedOriginalsTest, TheOldFileIsInTheTrashBeforeTheNewOneTakesItsName)
{
    const QString folder = testing_support::makeTempFolder();
    const QString original = testing_support::writeFile(folder + "/Ersetzt Lied.mp3", "alt");
    const QString fresh = testing_support::writeFile(app::unfinishedOutputPath(original), "neu");
    QDir(trash()).removeRecursively();

    EXPECT_EQ(app::putOverOriginal(fresh, original), "");
    EXPECT_EQ(contentOf(original), "neu");
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_EQ(contentOf(trash() + "/files/Ersetzt Lied.mp3"), "alt");
    const QByteArray info = contentOf(trash() + "/info/Ersetzt Lied.mp3.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    EXPECT_TRUE(info.contains(QUrl::toPercentEncoding(original, "/"))) << info.toStdString();

    // A second replacement keeps the first old file beside the second.
    testing_support::writeFile(fresh, "neuer");
    EXPECT_EQ(app::putOverOriginal(fresh, original), "");
    EXPECT_EQ(contentOf(original), "neuer");
    EXPECT_EQ(contentOf(trash() + "/files/Ersetzt Lied.mp3"), "alt");
    EXPECT_EQ(contentOf(trash() + "/files/Ersetzt Lied.mp3.2"), "neu");

    // Nothing to put in place: the original stays, and so does the trash as it was.
    const QString missing = folder + "/fehlt.mp3";
    EXPECT_TRUE(app::putOverOriginal(missing, original).startsWith("Datei konnte nicht umbenannt werden: "));
    EXPECT_EQ(contentOf(original), "neuer");
    EXPECT_FALSE(QFile::exists(trash() + "/files/Ersetzt Lied.mp3.3"));
    EXPECT_FALSE(QFile::exists(trash() + "/info/Ersetzt Lied.mp3.3.trashinfo"));
}

// An original under another name goes to the same desktop trash, also when the user's data
// folder is not there yet: never into folders of the working directory.
TEST(ReplacedOriginalsTest, ADisposedOriginalGoesToTheDesktopTrashWithoutADataFolder)
{
    const QString folder = testing_support::makeTempFolder();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString workingFolder = QDir::currentPath();
    const QString freshData = folder + "/neu/share";
    qputenv("XDG_DATA_HOME", freshData.toUtf8());
    const QString work = folder + "/Arbeitsordner";
    QDir().mkpath(work);
    QDir::setCurrent(work);
    const QString original = testing_support::writeFile(folder + "/Alt Lied.wav", "alt");

    const QString error = app::disposeOfOriginal(original);
    const QStringList leftInWork = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString trashHere = trash();
    QDir::setCurrent(workingFolder);
    qputenv("XDG_DATA_HOME", dataHome);

    EXPECT_EQ(error, "");
    EXPECT_EQ(trashHere, freshData + "/Trash");
    EXPECT_FALSE(QFile::exists(original));
    EXPECT_EQ(contentOf(trashHere + "/files/Alt Lied.wav"), "alt");
    const QByteArray info = contentOf(trashHere + "/info/Alt Lied.wav.trashinfo");
    EXPECT_TRUE(info.contains(QUrl::toPercentEncoding(original, "/"))) << info.toStdString();
    EXPECT_TRUE(leftInWork.isEmpty()) << leftInWork.join(", ").toStdString();
    // A file that is gone already is no failure.
    EXPECT_EQ(app::disposeOfOriginal(original), "");
}

TEST(ReplacedOriginalsTest, UnfinishedOutputsHaveNamesNoScanTakesAndTheirFormat)
{
    EXPECT_EQ(app::unfinishedOutputPath("/m/Lied - konvertiert.mp3"), "/m/.Lied - konvertiert.mp3.zorvik-unfertig");
    const struct {
        const char* output;
        QStringList tail;
    } cases[] = {
        {"/m/a.mp3", {"-f", "mp3", "/m/.a.mp3.zorvik-unfertig"}},
        {"/m/a.m4a", {"-f", "ipod", "/m/.a.m4a.zorvik-unfertig"}},
        {"/m/a.opus", {"-f", "opus", "/m/.a.opus.zorvik-unfertig"}},
        {"/m/a.ogg", {"-f", "ogg", "/m/.a.ogg.zorvik-unfertig"}},
        {"/m/a.FLAC", {"-f", "flac", "/m/.a.FLAC.zorvik-unfertig"}},
        {"/m/a.wav", {"-f", "wav", "/m/.a.wav.zorvik-unfertig"}},
        {"/m/a.xyz", {"/m/a.xyz"}}, // a format FFmpeg would not be named: written as it was
    };
    for (const auto& c : cases) {
        const QStringList arguments = app::withUnfinishedOutput({"-i", "/m/q.wav", QString::fromUtf8(c.output)},
                                                                QString::fromUtf8(c.output));
        EXPECT_EQ(arguments, QStringList({"-i", "/m/q.wav"}) + c.tail) << c.output;
    }
}

// The list of unfinished outputs: what a killed run left goes at the next start, and a list
// that names anything else deletes nothing.
TEST(ReplacedOriginalsTest, StaleUnfinishedOutputsGoAtTheNextStart)
{
    testing_support::FreshAppSupportFolder appSupport;
    const QString folder = testing_support::makeTempFolder();
    const QString left = testing_support::writeFile(app::unfinishedOutputPath(folder + "/a.mp3"), "teil");
    const QString done = app::unfinishedOutputPath(folder + "/b.mp3");
    const QString users = testing_support::writeFile(folder + "/c.mp3", "eigen");
    app::noteUnfinishedOutput(left);
    app::noteUnfinishedOutput(done);
    app::forgetUnfinishedOutput(done);
    app::noteUnfinishedOutput(users); // never ours: stays
    EXPECT_EQ(app::removeStaleUnfinishedOutputs(), 1);
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(contentOf(users), "eigen");
    EXPECT_FALSE(QFile::exists(app::appSupportFolder() + "/unfinished_tool_outputs.txt"));
    EXPECT_EQ(app::removeStaleUnfinishedOutputs(), 0);
}

// A run killed at the rename that puts its new file over the original: the next start
// removes the unfinished file and the trash entry of the original, which is still in place;
// killed after the rename, the trash entry is the original's only copy and stays.
TEST(ReplacedOriginalsTest, AKillAtTheRenameLeavesNoTrashEntryOfAnOriginalNeverReplaced)
{
    struct Kill {};
    for (const bool renamed : {false, true}) {
        testing_support::FreshAppSupportFolder appSupport;
        const QString folder = testing_support::makeTempFolder();
        const QString original = testing_support::writeFile(folder + "/Geschnitten.mp3", "alt");
        const QString fresh = testing_support::writeFile(app::unfinishedOutputPath(folder + "/Geschnitten (Kopie).mp3"), "neu");
        QDir(trash()).removeRecursively();
        app::noteUnfinishedOutput(fresh);
        app::setOriginalRenameHook([&] {
            if (renamed)
                app::replaceFile(fresh, original); // the rename went through, the run ended right after it
            throw Kill{};
        });
        EXPECT_THROW(app::putOverOriginal(fresh, original), Kill);
        app::setOriginalRenameHook({});
        ASSERT_TRUE(QFile::exists(trash() + "/files/Geschnitten.mp3"));

        // The next start.
        app::removeStaleUnfinishedOutputs();
        EXPECT_EQ(contentOf(original), renamed ? "neu" : "alt") << renamed;
        EXPECT_FALSE(QFile::exists(fresh)) << renamed;
        EXPECT_EQ(QFile::exists(trash() + "/files/Geschnitten.mp3"), renamed) << renamed;
        EXPECT_EQ(QFile::exists(trash() + "/info/Geschnitten.mp3.trashinfo"), renamed) << renamed;
        if (renamed)
            EXPECT_EQ(contentOf(trash() + "/files/Geschnitten.mp3"), "alt");
        // Nothing of the run is left beside the files.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Geschnitten.mp3"}) << renamed;
    }
}
