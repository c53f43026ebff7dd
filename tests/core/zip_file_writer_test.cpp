// The archive written to a file while its entries' files are read from the disk.
#include "core/zip_archive.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Bytes that deflate poorly in parts and well in others, over many of libzip's pieces.
QByteArray mixedBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (i / 100000) % 2 == 0 ? char(state >> 24) : char('a' + i % 7);
    }
    return bytes;
}

TEST(ZipFileWriter, EntriesReadFromFilesComeBackByteForByte)
{
    const QString folder = testing_support::makeTempFolder();
    const QList<std::pair<QString, QByteArray>> files{
        {QStringLiteral("data/leer.json"), QByteArray()},
        {QStringLiteral("data/groß/Bibliothek.json"), mixedBytes(3 * 1024 * 1024 + 17)},
        {QStringLiteral("data/klein.json"), QByteArray("{\"a\":1}")},
    };
    const QString target = folder + QStringLiteral("/archiv.zip");
    {
        app::ZipFileWriter writer(target);
        int n = 0;
        for (const auto& [name, bytes] : files)
            writer.addFile(name, testing_support::writeFile(folder + QStringLiteral("/in/%1").arg(n++), bytes), name,
                           1700000000);
        writer.addBytes(QStringLiteral("manifest.json"), "{}", 1700000000);
        writer.finish();
    }
    const app::ZipReader archive = app::ZipReader::openFile(target);
    const QList<app::ZipEntry> entries = archive.entries();
    ASSERT_EQ(entries.size(), files.size() + 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        EXPECT_EQ(entries[i].name, files[i].first);
        EXPECT_EQ(entries[i].declaredSize, files[i].second.size());
        EXPECT_TRUE(archive.readEntry(entries[i].index, 1 << 30) == files[i].second) << files[i].first.toStdString();
    }
    EXPECT_EQ(entries.last().name, QStringLiteral("manifest.json"));
    EXPECT_EQ(archive.readEntry(entries.last().index, 1 << 20), QByteArray("{}"));
    // Deflated: the repeating halves shrink the archive well below the content.
    EXPECT_LT(QFileInfo(target).size(), files[1].second.size() * 3 / 4);
}

// The library saved meanwhile (a new file renamed over the old one): the entry holds the file
// as it is when the archive is written, whole and with its own size.
TEST(ZipFileWriter, AFileReplacedAfterItWasAddedIsStoredAsItIsThen)
{
    const QString folder = testing_support::makeTempFolder();
    const QString library = testing_support::writeFile(folder + QStringLiteral("/library.json"), "{\"alt\":1}");
    const QByteArray saved = mixedBytes(700000);
    const QString target = folder + QStringLiteral("/archiv.zip");
    {
        app::ZipFileWriter writer(target);
        writer.addFile(QStringLiteral("data/library.json"), library, QStringLiteral("library.json"), 0);
        testing_support::writeFile(library + QStringLiteral(".tmp"), saved);
        ASSERT_TRUE(QFile::remove(library));
        ASSERT_TRUE(QFile::rename(library + QStringLiteral(".tmp"), library));
        writer.finish();
    }
    const app::ZipReader archive = app::ZipReader::openFile(target);
    ASSERT_EQ(archive.entries().size(), 1);
    EXPECT_EQ(archive.entries()[0].declaredSize, saved.size());
    EXPECT_TRUE(archive.readEntry(0, 1 << 30) == saved);
}

// A file gone before the archive is written names itself by its shown name; the half-written
// archive is removed, and so is one that cannot be created.
TEST(ZipFileWriter, FailuresNameTheirCauseAndLeaveNoArchive)
{
    const QString folder = testing_support::makeTempFolder();
    const QString kept = testing_support::writeFile(folder + QStringLiteral("/kept.json"), mixedBytes(300000));
    const QString gone = testing_support::writeFile(folder + QStringLiteral("/gone.json"), "x");
    const QString target = folder + QStringLiteral("/archiv.zip");
    try {
        app::ZipFileWriter writer(target);
        writer.addFile(QStringLiteral("data/kept.json"), kept, QStringLiteral("kept.json"), 0);
        writer.addFile(QStringLiteral("data/gone.json"), gone, QStringLiteral("gone.json"), 0);
        ASSERT_TRUE(QFile::remove(gone));
        writer.finish();
        ADD_FAILURE() << "finished without its file";
    } catch (const app::ZipWriteError& error) {
        EXPECT_EQ(error.source(), QStringLiteral("gone.json"));
        EXPECT_FALSE(error.reason().isEmpty());
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("gone.json kann nicht gelesen werden: ")))
            << error.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(target));

    // A file that is not there when added.
    {
        app::ZipFileWriter writer(target);
        EXPECT_THROW(writer.addFile(QStringLiteral("x"), folder + QStringLiteral("/nie.json"), QStringLiteral("nie.json"), 0),
                     app::ZipWriteError);
    }
    EXPECT_FALSE(QFileInfo::exists(target));

    // A folder holds the archive's place.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/ordner.zip")));
    try {
        app::ZipFileWriter writer(folder + QStringLiteral("/ordner.zip"));
        ADD_FAILURE() << "created over a folder";
    } catch (const app::ZipWriteError& error) {
        EXPECT_TRUE(error.source().isEmpty());
        EXPECT_FALSE(error.reason().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/ordner.zip")).isDir());

    // Never finished: nothing stays.
    {
        app::ZipFileWriter writer(target);
        writer.addFile(QStringLiteral("data/kept.json"), kept, QStringLiteral("kept.json"), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
}

} // namespace
