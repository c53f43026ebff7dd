/*
 * Checks how referencedFiles turns the entries of an M3U or PLS file into paths, and when it gives
 * up on a file. The first test writes each case of a table into a lists folder and compares the
 * paths in order. The second covers files that must yield an error text. Entries are only text
 * here: the tracks they name are not created, and their paths are still expected.
 */
#include "library/playlists/playlist_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace app;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

struct ReaderCase {
    const char* label;
    const char* fileName; // inside <folder>/lists/
    // Raw bytes, so a case can hold a byte-order mark or any kind of line end unchanged.
    QByteArray content;
    QStringList expected; // "@" stands for the folder that holds the list
};

class PlaylistFileTest : public ::testing::Test {
protected:
    // The lists lie one level below the temporary folder, so an entry starting with "../" still
    // stays inside it.
    void SetUp() override { folder_ = testing_support::makeTempFolder() + QStringLiteral("/lists"); }
    QString expand(const QString& path) const
    {
        // The folder is known only at run time, so the table writes "@" and the real path is
        // filled in here.
        QString out = path;
        return out.replace(QStringLiteral("@"), folder_);
    }
    QString folder_;
};

} // namespace

TEST_F(PlaylistFileTest, EntriesBecomePathsAsTheFileNamesThem)
{
    // The folder above lists, which is where "../Music" leads.
    const QString parent = QFileInfo(folder_).absolutePath();
    // In the PLS case with mixed keys, "file1 = x", "file3=" and "FileX=c.mp3" give no entry.
    // Percent codes are decoded only in file URLs; in a plain entry "a%20b" stays as it is.
    // Repeats are found after dots are resolved and without regard to case: "sub\..\a.mp3" becomes
    // "a.mp3", equals "A.mp3" and is dropped, the first spelling staying. The byte-order mark is a
    // literal of its own because the "a" after it would otherwise be read as part of the hex
    // escape.
    const std::vector<ReaderCase> cases = {
        {"extended M3U, one folder up, twice", "mix.m3u",
         "#EXTM3U\n#EXTINF:123,Artist - Title\n../Music/a.mp3\n../Music/a.mp3\n",
         {parent + QStringLiteral("/Music/a.mp3")}},
        {"PLS keeps only File lines", "radio.pls",
         "[playlist]\nFile1=/abs/a.mp3\nTitle1=A\nLength1=120\nNumberOfEntries=1\nVersion=2\n",
         {QStringLiteral("/abs/a.mp3")}},
        {"PLS keys in any case, empty value skipped", "radio.pls",
         "[playlist]\nfile1 = x\nFILE2= b.mp3 \nfile3=\nFileX=c.mp3\n# comment\nFile4=d.mp3\n",
         {QStringLiteral("@/b.mp3"), QStringLiteral("@/d.mp3")}},
        {"PLS extension in capitals", "RADIO.PLS", "[playlist]\nFile1=a.mp3\nTitle1=a\n", {QStringLiteral("@/a.mp3")}},
        {"byte-order mark and CR LF", "bom.m3u8", "\xEF\xBB\xBF" "a.mp3\r\n  b.mp3  \r\n\r\n",
         {QStringLiteral("@/a.mp3"), QStringLiteral("@/b.mp3")}},
        {"CR only", "cr.m3u", "a.mp3\rb.mp3", {QStringLiteral("@/a.mp3"), QStringLiteral("@/b.mp3")}},
        {"bracket line of an M3U is an entry", "br.m3u", "[2001] Album/01.mp3\n",
         {QStringLiteral("@/[2001] Album/01.mp3")}},
        {"file URL, percent-decoded", "url.m3u", "file:///m/a%20b.mp3\nFILE:///m/c.mp3\n",
         {QStringLiteral("/m/a b.mp3"), QStringLiteral("/m/c.mp3")}},
        {"a colon in a file name", "live.m3u", "Live: Berlin.mp3\n", {QStringLiteral("@/Live: Berlin.mp3")}},
        {"Windows paths as written", "win.m3u", "C:\\M\\a.mp3\nd:/x.mp3\n\\\\server\\share\\b.mp3\n",
         {QStringLiteral("C:\\M\\a.mp3"), QStringLiteral("d:/x.mp3"), QStringLiteral("\\\\server\\share\\b.mp3")}},
        {"rooted entry with ..", "root.m3u", "/a/../b.mp3\n/../x.mp3\n\\c\\d.mp3\n",
         {QStringLiteral("/b.mp3"), QStringLiteral("/x.mp3"), QStringLiteral("/c/d.mp3")}},
        {"back slashes and dots", "rel.m3u", "Album\\01.mp3\n./x/./y.mp3\n",
         {QStringLiteral("@/Album/01.mp3"), QStringLiteral("@/x/y.mp3")}},
        {"URL characters are literal", "lit.m3u", "a%20b#1?.mp3\n", {QStringLiteral("@/a%20b#1?.mp3")}},
        {"repeats by normalised path dropped", "dup.m3u", "A.mp3\na.MP3\nsub\\..\\a.mp3\n", {QStringLiteral("@/A.mp3")}},
        {"empty file", "empty.m3u", "", {}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Some cases share a file name, so each one writes its content right before it is read.
        const QString path = writeFile(folder_ + QLatin1Char('/') + QString::fromUtf8(c.fileName), c.content);
        const PlaylistFileRead read = runTask(referencedFiles(path));
        EXPECT_EQ(read.error, QString());
        QStringList expected;
        for (const QString& e : c.expected)
            expected << expand(e);
        EXPECT_EQ(read.files, expected);
    }
}

TEST_F(PlaylistFileTest, UnreadableFilesWebAddressesAndOtherEncodingsFailTheWholeFile)
{
    // A valid entry stands before the address, so the empty file list below shows that no partial
    // result is returned.
    const QString web = writeFile(folder_ + QStringLiteral("/web.m3u"), "a.mp3\nhttp://h/s\n");
    EXPECT_EQ(runTask(referencedFiles(web)).error, QStringLiteral("Die Playlist enthält eine Web-Adresse: http://h/s"));
    EXPECT_TRUE(runTask(referencedFiles(web)).files.isEmpty());
    const QString plsWeb = writeFile(folder_ + QStringLiteral("/web.pls"), "File1=https://radio.example/stream\n");
    EXPECT_EQ(runTask(referencedFiles(plsWeb)).error,
              QStringLiteral("Die Playlist enthält eine Web-Adresse: https://radio.example/stream"));

    // Latin-1 "Motörhead.mp3": not UTF-8, whatever the extension says.
    const QString latin = writeFile(folder_ + QStringLiteral("/latin.m3u"), "Mot\xF6rhead.mp3\n");
    EXPECT_EQ(runTask(referencedFiles(latin)).error,
              QStringLiteral("Die Datei ") + latin + QStringLiteral(" ist kein gültiger UTF-8-Text."));

    // The reason after this text can differ by system, so only the beginning of the message is
    // compared.
    const QString prefix = QStringLiteral(" konnte nicht gelesen werden: ");
    const QString missing = folder_ + QStringLiteral("/missing.m3u");
    const QString error = runTask(referencedFiles(missing)).error;
    EXPECT_TRUE(error.startsWith(QStringLiteral("Die Datei ") + missing + prefix)) << error.toStdString();
    const QString dir = folder_ + QStringLiteral("/x.m3u");
    // A folder whose name ends like a playlist. It must really exist, since a missing path gives
    // an error with the same beginning and the check would pass without testing a folder.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(runTask(referencedFiles(dir)).error.startsWith(QStringLiteral("Die Datei ") + dir + prefix));
#ifdef Q_OS_UNIX
    // A pipe would block a read for ever.
    const QString fifo = folder_ + QStringLiteral("/pipe.m3u");
    // Creating the pipe has to succeed for the same reason. No one writes to it, so the reader
    // must turn it down without waiting for data.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(runTask(referencedFiles(fifo)).error.startsWith(QStringLiteral("Die Datei ") + fifo + prefix));
#endif
}
