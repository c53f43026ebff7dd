/*
 * Runs the music folder scan on real audio files in temporary folders and checks what it leaves in
 * the library, the log, the snack bars and the saved document. Many tests scan twice and change
 * files or records in between, since a second scan has to decide for each file whether to reuse,
 * read again, merge or drop it. The tests of MusicScanTest go through LibraryState, which also
 * applies and saves the result. The probe and cover tests call scanMusicFolders directly and look
 * at its entries. Folder choice and folder listing are replaced by hooks that TearDown takes away
 * again.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/folder_choice.h"
#include "document/desktop_library_data.h"
#include "document/desktop_library_store.h"
#include "library/audio_test_files.h"
#include "library/library_state.h"
#include "library/scan/music_library_scan.h"
#include "library/table/track_table_logic.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_file_reader.h"
#include "library/tags/audio_probe_workers.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// An upper limit in milliseconds and not a delay: a wait ends as soon as the scan does.
constexpr int kScanMs = 30000;

// One second of a sine tone with the title "Zebra Tag". The title differs from every file name
// used for it, so a test can tell a title read from the tag from one taken from the name.
QString taggedMp3()
{
    return audio_test::made(
        QStringLiteral("scan_tagged.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=1"),
         QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
         QStringLiteral("-id3v2_version"), QStringLiteral("3"), QStringLiteral("-metadata"),
         QStringLiteral("title=Zebra Tag")});
}

void copyTo(const QString& source, const QString& target)
{
    // The folders on the way to the target are made first, because QFile::copy does not create
    // them.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy refuses to overwrite, so an older file has to go first.
    QFile::remove(target);
    // A failed assertion here leaves only this helper; the calling test goes on and fails at its
    // own checks.
    ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
}

// A new modification time, so the next scan reads the file again.
void touch(const QString& path)
{
    QFile file(path);
    // setFileTime works only on an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // An hour back is clearly different from the time of a copy made a moment ago. The present
    // time could equal it on a file system with coarse time stamps.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

// Holds a page state on a fresh app support folder and a separate temporary music folder. Snack
// bar texts are collected from the signal from the start, so a test can also prove that none was
// shown.
class MusicScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        music_ = testing_support::makeTempFolder();
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, 10000));
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested,
                         [this](const QString& text) { snackBars_.append(text); });
    }
    void TearDown() override
    {
        // Both hooks are set for the whole process, and the folder answer holds a pointer to this
        // fixture. They are cleared before the fixture is gone.
        app::setFolderChoiceAnswer({});
        app::setMusicFolderListingHook({});
        // One test disposes the page state itself, so this may be the second call on the same
        // object.
        if (page_)
            runTask(page_->dispose());
        page_.reset();
    }

    app::LibraryState& library() { return page_->library(); }
    void scan() { runTask(library().scanMusicLibrary(), kScanMs); }
    void addFolder(const QString& answer)
    {
        // The answer stays in place until another one is set. The label passed by the caller is
        // recorded so that a test can check the wording of the button.
        app::setFolderChoiceAnswer([this, answer](const QString& label) {
            acceptLabels_.append(label);
            return std::optional<QString>(answer);
        });
        runTask(library().addMusicLibraryFolder(), kScanMs);
    }
    // Log lines carry a time prefix.
    bool logged(const QString& text) const
    {
        // The two spaces in front make the match cover the whole message after the time, not just
        // its last words.
        return std::any_of(page_->logLines().cbegin(), page_->logLines().cend(),
                           [&](const QString& line) { return line.endsWith(QStringLiteral("  ") + text); });
    }
    // Everything after the first double space is the message, later double spaces included. At
    // least one line must have been logged before this is called.
    QString lastLog() const { return page_->logLines().last().section(QStringLiteral("  "), 1); }
    // Gives null for a path that is not in the library. Ask again after each scan or change, since
    // the pointer is not meant to outlive the list it was found in.
    const DesktopLibraryTrack* track(const QString& path) { return library().trackForPath(path); }
    // Titles in the order the library holds them, which makes the sorting visible.
    QStringList titles()
    {
        QStringList out;
        for (const DesktopLibraryTrack& t : library().libraryTracks())
            out.append(t.title());
        return out;
    }
    // Reads the JSON file itself without going through the store. If the file is missing, the
    // expectation fails and the result is an empty document.
    static app::DesktopLibraryData savedDocument()
    {
        QFile f(app::desktopLibraryFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return app::DesktopLibraryData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    }
    // Changes a record the way the rest of the app does, by index, so the library notices it. The
    // path has to match exactly, and the loop ends after the change because it walks the very list
    // that was changed.
    void replaceTrack(const QString& path, const DesktopLibraryTrack::Changes& changes)
    {
        const auto& tracks = library().libraryTracks();
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (tracks[i].path() == path) {
                library().replaceLibraryTrack(i, tracks[i].copyWith(changes));
                return;
            }
        }
        FAIL() << "no track " << path.toStdString();
    }

    testing_support::FreshAppSupportFolder appSupport_;
    QString music_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snackBars_;
    QStringList acceptLabels_;
};

// Goes from choosing a folder to the saved document, then through the choices that must be refused
// or ignored: the same folder again, a cancelled choice and a blank one.
TEST_F(MusicScanTest, AddedFolderIsScannedSortedSavedAndLogged)
{
    const auto& fixtures = testing_support::audioFixtures();
    copyTo(taggedMp3(), music_ + "/b.mp3");
    copyTo(fixtures.tone("flac"), music_ + "/sub/alpha.flac");
    copyTo(fixtures.tone("wav"), music_ + "/Mitte.wav");
    // Not an audio file, so it must not appear among the three tracks.
    testing_support::writeFile(music_ + "/notes.txt", "x");

    addFolder(music_);

    EXPECT_EQ(acceptLabels_, QStringList{QStringLiteral("Diesen Musikordner verwenden")});
    EXPECT_EQ(library().sourceFolders, QStringList{music_});
    // "b.mp3" is listed by its tag, the other two by their file names. Case is ignored in sorting:
    // by plain code units "Mitte" would come before "alpha".
    EXPECT_EQ(titles(), (QStringList{"alpha", "Mitte", "Zebra Tag"}));
    for (const DesktopLibraryTrack& t : library().libraryTracks()) {
        EXPECT_TRUE(t.durationMs().has_value()) << t.path().toStdString();
        EXPECT_TRUE(t.bitrateKbps().has_value()) << t.path().toStdString();
        EXPECT_EQ(t.sourceFolder(), music_);
        EXPECT_EQ(t.playCount(), 0);
    }
    EXPECT_TRUE(logged(QStringLiteral("Mediathek aktualisiert: 3 Titel.")));
    EXPECT_FALSE(library().libraryScanRunning);
    EXPECT_TRUE(library().libraryUpdatedAt.has_value());
    const app::DesktopLibraryData saved = savedDocument();
    EXPECT_EQ(saved.sourceFolders, QStringList{music_});
    EXPECT_EQ(saved.tracks.size(), 3);

    // The same folder in another spelling is refused; a folder inside it is accepted.
    addFolder(music_.toUpper() == music_ ? music_ : music_.toUpper());
    // The refusal is told once, and the folder list stays as it was.
    EXPECT_EQ(snackBars_, QStringList{QStringLiteral("Dieser Musikordner ist bereits hinterlegt.")});
    EXPECT_EQ(library().sourceFolders.size(), 1);
    addFolder(music_ + "/sub");
    // Both folders stay in the list in the order they were added, although the second lies inside
    // the first.
    EXPECT_EQ(library().sourceFolders, (QStringList{music_, music_ + "/sub"}));
    // Found through both folders, held once.
    EXPECT_EQ(library().libraryTracks().size(), 3);
    ASSERT_NE(track(music_ + "/sub/alpha.flac"), nullptr);

    // Cancel and a blank answer change nothing.
    app::setFolderChoiceAnswer([](const QString&) { return std::optional<QString>(); });
    runTask(library().addMusicLibraryFolder());
    addFolder(QStringLiteral("   "));
    // Still the two folders from before: neither the cancelled choice nor the blank path added
    // one.
    EXPECT_EQ(library().sourceFolders.size(), 2);
}

// Six files, one rule each. After the first scan the records are changed, some files are touched,
// one is deleted and one is added, and the second scan has to treat each in its own way.
TEST_F(MusicScanTest, RescanReusesUnchangedFilesAndMergesRereadOnes)
{
    const auto& fixtures = testing_support::audioFixtures();
    const QString mp3 = music_ + "/song.mp3";
    const QString same = music_ + "/same.mp3";
    const QString flac = music_ + "/edited.flac";
    const QString excluded = music_ + "/excluded.wav";
    const QString gone = music_ + "/gone.wav";
    const QString web = music_ + "/web.wav";
    copyTo(taggedMp3(), mp3);
    copyTo(taggedMp3(), same);
    copyTo(fixtures.tone("flac"), flac);
    copyTo(fixtures.tone("wav"), excluded);
    copyTo(fixtures.tone("wav"), gone);
    copyTo(fixtures.tone("wav"), web);
    library().sourceFolders = {music_};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 6);

    // The library title differs from the tag, but the file is not touched. The title survives only
    // if the scan reuses the record without reading the file.
    DesktopLibraryTrack::Changes unchanged;
    unchanged.title = QStringLiteral("Library Title");
    replaceTrack(same, unchanged);
    // This file will be read again. Title and rating must then come from the file, while the play
    // count and the playback range are the library's own and must stay.
    DesktopLibraryTrack::Changes counted;
    counted.playCount = 7;
    counted.rating = 60;
    counted.title = QStringLiteral("Old Title");
    counted.playbackStartMs = 100;
    counted.playbackEndMs = 800;
    replaceTrack(mp3, counted);
    // The FLAC file is read again too, but here the library's title, rating and composer are
    // expected to hold.
    DesktopLibraryTrack::Changes edited;
    edited.title = QStringLiteral("Edited");
    edited.rating = 80;
    edited.composer = QStringLiteral("Komponist");
    edited.playCount = 3;
    replaceTrack(flac, edited);
    DesktopLibraryTrack::Changes webCover;
    // A cover given as a web address must not be lost when the file is read again.
    webCover.coverPath = QStringLiteral("https://example.org/cover.jpg");
    replaceTrack(web, webCover);
    // The set holds normalised paths, so the path has to go through normalize before it is
    // inserted; a raw path might never match.
    library().excludedTrackPaths.insert(app::normalize(excluded));
    // The selection is a copy of the record and would outlive the file. The scan has to clear it
    // once the track is gone.
    library().selectedTrack = *track(gone);
    touch(mp3);
    touch(flac);
    touch(web);
    QFile::remove(gone);
    copyTo(fixtures.tone("wav"), music_ + "/deep/new.wav");

    scan();

    ASSERT_NE(track(same), nullptr);
    EXPECT_EQ(track(same)->title(), QStringLiteral("Library Title")); // not read again
    ASSERT_NE(track(mp3), nullptr);
    EXPECT_EQ(track(mp3)->title(), QStringLiteral("Zebra Tag"));
    EXPECT_EQ(track(mp3)->rating(), 0);
    EXPECT_EQ(track(mp3)->playCount(), 7);
    EXPECT_EQ(track(mp3)->playbackStartMs(), 100);
    EXPECT_EQ(track(mp3)->playbackEndMs(), 800);
    ASSERT_NE(track(flac), nullptr);
    EXPECT_EQ(track(flac)->title(), QStringLiteral("Edited"));
    EXPECT_EQ(track(flac)->rating(), 80);
    EXPECT_EQ(track(flac)->composer(), QStringLiteral("Komponist"));
    EXPECT_EQ(track(flac)->playCount(), 3);
    // The file's new modification time shows that the FLAC file was really read again, so the
    // values kept above come from merging and not from a skipped read.
    EXPECT_EQ(track(flac)->addedAtIso(), QFileInfo(flac).lastModified().toUTC().toString(Qt::ISODateWithMs));
    ASSERT_NE(track(web), nullptr);
    EXPECT_EQ(track(web)->coverPath(), QStringLiteral("https://example.org/cover.jpg"));
    EXPECT_EQ(track(excluded), nullptr);
    EXPECT_EQ(track(gone), nullptr);
    EXPECT_FALSE(library().selectedTrack.has_value());
    ASSERT_NE(track(music_ + "/deep/new.wav"), nullptr);
    EXPECT_EQ(track(music_ + "/deep/new.wav")->playCount(), 0);
    // Six files less the excluded and the deleted one, plus the new one in the subfolder, make
    // five.
    EXPECT_EQ(library().libraryTracks().size(), 5);
    EXPECT_EQ(savedDocument().tracks.size(), 5);
}

// Without FFmpeg no duration is known, so every scan reads every file again: a file that did
// not change only fills what its record lacks, and values taken from the phone stay.
TEST_F(MusicScanTest, WithoutFfmpegARescanKeepsTheStoredValuesOfUnchangedFiles)
{
    const QString source = taggedMp3(); // made with FFmpeg before it goes away
    const QString mp3 = music_ + "/song.mp3";
    const QString changed = music_ + "/changed.mp3";
    copyTo(source, mp3);
    copyTo(source, changed);
    // Points the search for FFmpeg at an empty folder, so no program is found there.
    app::setFfmpegBaseFolderOverride(testing_support::makeTempFolder());
    // Resets the override in its destructor, so this also happens when an assertion leaves the
    // test early. Otherwise later tests would run without FFmpeg.
    struct Restore {
        ~Restore() { app::setFfmpegBaseFolderOverride({}); }
    } restore;
    library().sourceFolders = {music_};
    scan();
    ASSERT_NE(track(mp3), nullptr);
    // Makes sure the scan really ran without FFmpeg; with a duration stored, the second scan would
    // have no reason to read the unchanged file again.
    ASSERT_FALSE(track(mp3)->durationMs());
    EXPECT_EQ(track(mp3)->coverPath(), QString());

    DesktopLibraryTrack::Changes fromPhone;
    fromPhone.title = QStringLiteral("Vom Handy");
    fromPhone.genre = QStringLiteral("Jazz");
    fromPhone.rating = 4;
    fromPhone.playCount = 9;
    replaceTrack(mp3, fromPhone);
    replaceTrack(changed, fromPhone);
    // Both records get the same values, but only this file gets a new time. The difference in the
    // results below is therefore due to the time alone.
    touch(changed);
    // Added after the first scan left the cover empty, so the second scan has something to fill
    // in.
    testing_support::writeFile(music_ + "/folder.jpg", "image");

    scan();

    ASSERT_NE(track(mp3), nullptr);
    EXPECT_EQ(track(mp3)->title(), QStringLiteral("Vom Handy"));
    EXPECT_EQ(track(mp3)->genre(), QStringLiteral("Jazz"));
    EXPECT_EQ(track(mp3)->rating(), 4);
    EXPECT_EQ(track(mp3)->playCount(), 9);
    EXPECT_EQ(track(mp3)->coverPath(), music_ + "/folder.jpg"); // what the record lacked
    // A file that changed shows its tags, as before.
    ASSERT_NE(track(changed), nullptr);
    EXPECT_EQ(track(changed)->title(), QStringLiteral("Zebra Tag"));
    EXPECT_EQ(track(changed)->rating(), 0);
    EXPECT_EQ(track(changed)->playCount(), 9);
    EXPECT_EQ(savedDocument().tracks.size(), 2);
}

// A scan works on the records it finds at its start, and the user can edit them before it ends.
// The result has to be merged with the records as they are at the end.
TEST_F(MusicScanTest, ChangesMadeWhileTheScanRunsSurviveIt)
{
    for (int i = 0; i < 12; ++i)
        copyTo(taggedMp3(), music_ + QStringLiteral("/f%1.mp3").arg(i));
    library().sourceFolders = {music_};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 12);
    const QString reread = music_ + "/f0.mp3";
    const QString reused = music_ + "/f1.mp3";
    // One file will be read and the others reused, so an edit is checked on both ways a record can
    // take through the scan.
    touch(reread);

    auto running = library().scanMusicLibrary();
    // The flag must be set as soon as the call returns, because it is what turns a second request
    // away.
    ASSERT_TRUE(library().libraryScanRunning);
    DesktopLibraryTrack::Changes counted;
    counted.playCount = 9;
    replaceTrack(reread, counted);
    DesktopLibraryTrack::Changes rated;
    rated.rating = 4;
    // Both edits come after the start and before the event loop runs again. The reread file gets a
    // play count and not a rating, since a rating would be replaced by the one in the file.
    replaceTrack(reused, rated);
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }, kScanMs));

    ASSERT_EQ(library().libraryTracks().size(), 12);
    ASSERT_NE(track(reread), nullptr);
    EXPECT_EQ(track(reread)->playCount(), 9);
    ASSERT_NE(track(reused), nullptr);
    EXPECT_EQ(track(reused)->rating(), 4);
    EXPECT_FALSE(library().libraryScanRunning);
}

// A folder that cannot be reached is not the same as an empty one: its tracks stay with their play
// counts. They leave only when the folder itself is taken out of the list.
TEST_F(MusicScanTest, MissingFolderIsCountedAndKeepsItsTracks)
{
    const QString drive = testing_support::makeTempFolder();
    copyTo(taggedMp3(), drive + "/a.mp3");
    copyTo(testing_support::audioFixtures().tone("wav"), music_ + "/b.wav");
    library().sourceFolders = {drive, music_};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 2);
    DesktopLibraryTrack::Changes counted;
    counted.playCount = 5;
    replaceTrack(drive + "/a.mp3", counted);

    ASSERT_TRUE(QDir(drive).removeRecursively());
    scan();

    // Both tracks are still counted, and the folder that is gone is reported in the same line.
    EXPECT_EQ(lastLog(), QStringLiteral("Mediathek aktualisiert: 2 Titel. 1 Ordner nicht erreichbar."));
    ASSERT_NE(track(drive + "/a.mp3"), nullptr);
    EXPECT_EQ(track(drive + "/a.mp3")->playCount(), 5);

    // Removing the folder drops its tracks and stores the shorter list.
    runTask(library().removeMusicLibraryFolder(drive), kScanMs);
    EXPECT_EQ(library().sourceFolders, QStringList{music_});
    EXPECT_EQ(track(drive + "/a.mp3"), nullptr);
    EXPECT_EQ(library().libraryTracks().size(), 1);
    EXPECT_EQ(savedDocument().sourceFolders, QStringList{music_});
    // The unreachable folder is no longer in the list, so the line has lost its second sentence.
    EXPECT_EQ(lastLog(), QStringLiteral("Mediathek aktualisiert: 1 Titel."));
}

// Puts entries beside a good file that could loop, block or fail to open. The scan has to come to
// an end and still find the good file.
TEST_F(MusicScanTest, BadEntriesAreSkippedOrLoggedAndNeverHang)
{
    copyTo(taggedMp3(), music_ + "/good.mp3");
    // The link leads to the folder above music_, which contains music_ and so the link again.
    // Following it would go round in circles.
    ASSERT_EQ(::symlink("..", QFile::encodeName(music_ + "/loop").constData()), 0);
    ASSERT_EQ(::symlink("missing.mp3", QFile::encodeName(music_ + "/dangling.mp3").constData()), 0);
    // Opening a named pipe for reading blocks until someone writes to it, so the scan must leave
    // it out before opening it, whatever its ending says.
    ASSERT_EQ(::mkfifo(QFile::encodeName(music_ + "/pipe.mp3").constData(), 0600), 0);
    // A folder whose name ends like an audio file.
    ASSERT_TRUE(QDir().mkpath(music_ + "/x.mp3"));
    testing_support::writeFile(music_ + "/empty.mp3", QByteArray());
    // The two bytes are not valid UTF-8, so a QString cannot carry the name. The file is therefore
    // written with the C functions and a byte array.
    const QByteArray badName = QFile::encodeName(music_) + "/bad\xff\xfe.mp3";
    {
        QFile source(taggedMp3());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        FILE* out = ::fopen(badName.constData(), "wb");
        ASSERT_NE(out, nullptr);
        const QByteArray bytes = source.readAll();
        ::fwrite(bytes.constData(), 1, bytes.size(), out);
        ::fclose(out);
    }
    library().sourceFolders = {music_};

    scan();

    EXPECT_FALSE(library().libraryScanRunning);
    EXPECT_NE(track(music_ + "/good.mp3"), nullptr);
    EXPECT_EQ(track(music_ + "/loop/good.mp3"), nullptr);
    EXPECT_EQ(track(music_ + "/pipe.mp3"), nullptr);
    EXPECT_EQ(track(music_ + "/dangling.mp3"), nullptr);
    // Only the start is compared: how the empty file and the oddly named one are counted is left
    // open here.
    EXPECT_TRUE(lastLog().startsWith(QStringLiteral("Mediathek aktualisiert: ")));
    // Removes the link itself and not the folder it leads to, so no later cleanup can run into the
    // loop.
    QFile::remove(music_ + "/loop");
    // Qt cannot list the name that is not UTF-8, so the run folder's cleanup would miss it.
    ::unlink(badName.constData());
}

// One folder that cannot be listed makes the whole result incomplete. Applying it would drop
// tracks that are still there, so the library has to stay exactly as it was.
TEST_F(MusicScanTest, FailedListingAppliesNothing)
{
    copyTo(taggedMp3(), music_ + "/a.mp3");
    copyTo(taggedMp3(), music_ + "/locked/b.mp3");
    library().sourceFolders = {music_};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 2);
    const auto before = library().libraryTracks();
    // The missing file gives the scan a change to apply. If anything were applied in spite of the
    // error, this track would be gone.
    QFile::remove(music_ + "/a.mp3");
    // The hook is asked for each directory; a text it returns is taken as the reason of failure,
    // and an empty one lets the listing go on.
    app::setMusicFolderListingHook([](const QString& directory) {
        return directory.endsWith(QLatin1String("/locked")) ? QStringLiteral("Zugriff verweigert") : QString();
    });

    scan();

    EXPECT_EQ(library().libraryTracks(), before);
    EXPECT_FALSE(library().libraryScanRunning);
    EXPECT_TRUE(logged(
        QStringLiteral("Mediathek konnte nicht vollständig aktualisiert werden: Zugriff verweigert")));
    EXPECT_EQ(snackBars_, QStringList{QStringLiteral("Mediathek konnte nicht aktualisiert werden: Zugriff verweigert")});
}

// Two rules on scans that overlap: a second request does not wait for the first, and a scan that
// ends while an import is running throws its result away.
TEST_F(MusicScanTest, SecondRequestReturnsAtOnceAndImportDiscardsResult)
{
    copyTo(taggedMp3(), music_ + "/a.mp3");
    library().sourceFolders = {music_};
    bool firstDone = false;
    // The coroutine reaches firstDone and the fixture through the lambda's captures, so the lambda
    // must live until the coroutine ends. The wait for firstDone below makes sure of that.
    auto first = [&]() -> QCoro::Task<> {
        co_await library().scanMusicLibrary();
        firstDone = true;
    };
    auto running = first();
    ASSERT_TRUE(library().libraryScanRunning);
    runTask(library().scanMusicLibrary(), 100); // returns while the first still runs
    EXPECT_FALSE(firstDone);
    // Set while the scan is still running, so only a check at the end of the scan can notice it.
    library().mediaMonkeyImportRunning = true;
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, kScanMs));

    EXPECT_TRUE(library().libraryTracks().isEmpty());
    EXPECT_FALSE(library().libraryScanRunning);
    EXPECT_EQ(lastLog(),
              QStringLiteral("Mediatheks-Scan verworfen, weil inzwischen ein MediaMonkey-Import gestartet wurde."));
}

// Enough files to keep the scan busy when the page state is disposed. Disposal has to stop it
// within five seconds instead of waiting for all forty.
TEST_F(MusicScanTest, DisposeStopsARunningScanWithoutApplying)
{
    for (int i = 0; i < 40; ++i)
        copyTo(taggedMp3(), music_ + QStringLiteral("/f%1.mp3").arg(i));
    library().sourceFolders = {music_};
    auto running = library().scanMusicLibrary();
    runTask(page_->dispose(), 5000);
    EXPECT_TRUE(library().libraryTracks().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return running.isReady(); }, 10000));
    // Asked a second time because the scan's task has now ended; a result applied late would show
    // only here.
    EXPECT_TRUE(library().libraryTracks().isEmpty());
}

// The saved document is deleted between scans, which makes a save visible: if the file is back,
// something was written.
TEST_F(MusicScanTest, UnchangedResultIsNeitherAppliedNorSaved)
{
    const auto saveIdle = [this] { return testing_support::librarySaveIdle(*page_); };
    copyTo(taggedMp3(), music_ + "/a.mp3");
    copyTo(testing_support::audioFixtures().tone("wav"), music_ + "/b.wav");
    const QString empty = testing_support::makeTempFolder();
    library().sourceFolders = {music_, empty};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 2);
    // A save still under way could write the file again after it has been removed below.
    ASSERT_TRUE(waitUntil(saveIdle));
    const std::optional<QDateTime> updatedAt = library().libraryUpdatedAt;
    ASSERT_TRUE(QFile::remove(app::desktopLibraryFile()));

    scan();
    // Asked without waiting: a scan that found nothing new must not even have started a save.
    EXPECT_TRUE(saveIdle());
    EXPECT_FALSE(QFile::exists(app::desktopLibraryFile()));
    EXPECT_EQ(library().libraryUpdatedAt, updatedAt);
    EXPECT_FALSE(library().libraryScanRunning);
    EXPECT_EQ(lastLog(), QStringLiteral("Mediathek aktualisiert: 2 Titel."));

    // Removing a folder that held no track still stores the shorter list.
    runTask(library().removeMusicLibraryFolder(empty), kScanMs);
    // The tracks are the same as before, so the shorter folder list alone has to be reason enough
    // to save.
    ASSERT_TRUE(waitUntil(saveIdle));
    EXPECT_EQ(savedDocument().sourceFolders, QStringList{music_});

    // A changed file is applied and saved.
    ASSERT_TRUE(QFile::remove(app::desktopLibraryFile()));
    touch(music_ + "/b.wav");
    scan();
    ASSERT_TRUE(waitUntil(saveIdle));
    const app::DesktopLibraryData saved = savedDocument();
    ASSERT_EQ(saved.tracks.size(), 2);
    // The time of the touched file in the form the library stores. Finding it in the document
    // proves that the new record was saved, not just the old two tracks.
    const QString modified = QFileInfo(music_ + "/b.wav").lastModified().toUTC().toString(Qt::ISODateWithMs);
    EXPECT_TRUE(std::any_of(saved.tracks.cbegin(), saved.tracks.cend(),
                            [&](const DesktopLibraryTrack& t) { return t.addedAtIso() == modified; }));
}

// A scan whose save fails says so with the reason; the next scan saves even an unchanged
// result, so the document catches up.
TEST_F(MusicScanTest, AFailedSaveAfterAScanIsShownAndTriedAgain)
{
    const auto saveIdle = [this] { return testing_support::librarySaveIdle(*page_); };
    copyTo(taggedMp3(), music_ + "/a.mp3");
    library().sourceFolders = {music_};
    // The store cannot write its temporary file where a folder stands.
    const QString blocker = app::desktopLibraryFile() + QStringLiteral(".tmp");
    // Makes a folder with a file in it under the name of the temporary file, so the store cannot
    // simply write or replace it.
    testing_support::writeFile(blocker + QStringLiteral("/blocker"), "x");
    scan();
    ASSERT_TRUE(waitUntil(saveIdle));
    ASSERT_FALSE(snackBars_.isEmpty());
    EXPECT_TRUE(snackBars_.last().startsWith(QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ")))
        << snackBars_.last().toStdString();
    // Longer than the fixed sentence, so a reason must follow it.
    EXPECT_GT(snackBars_.last().size(), QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ").size());
    EXPECT_TRUE(logged(snackBars_.last()));
    EXPECT_FALSE(QFile::exists(app::desktopLibraryFile()));

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    // The number of messages so far. If it is unchanged after the next scan, that save went
    // through quietly.
    const qsizetype shown = snackBars_.size();
    scan();
    ASSERT_TRUE(waitUntil(saveIdle));
    EXPECT_EQ(snackBars_.size(), shown);
    // The second scan found the same single track, and an unchanged result is normally not saved.
    // After a failed save it must be.
    ASSERT_EQ(savedDocument().tracks.size(), 1);
    EXPECT_EQ(savedDocument().tracks[0].path(), music_ + QStringLiteral("/a.mp3"));
}

// The folder's trash icon asks first, naming how many tracks leave; Enter and Escape keep it.
TEST_F(MusicScanTest, RemovingAFolderAsksFirst)
{
    copyTo(taggedMp3(), music_ + "/a.mp3");
    copyTo(taggedMp3(), music_ + "/b.mp3");
    library().sourceFolders = {music_};
    scan();
    ASSERT_EQ(library().libraryTracks().size(), 2);
    // Space is not sent as a key; it stands for the round in which the yes button is clicked. That
    // round has to be last, because it removes the folder the others need.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space}) {
        auto done = testing_support::startTask(library().askRemoveMusicLibraryFolder(music_));
        auto* question = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->windowTitle(), QStringLiteral("Musikordner entfernen?"));
        EXPECT_TRUE(question->textLabel()->text().startsWith(QStringLiteral("2 Titel verlassen die Mediathek")));
        if (key == Qt::Key_Space)
            question->yesButton()->click();
        else
            QTest::keyClick(question, key);
        ASSERT_TRUE(waitUntil([&] { return *done; }, kScanMs));
        // One check for all rounds: the folder is gone exactly when the answer was yes, and the
        // two tracks go with it.
        EXPECT_EQ(library().sourceFolders.isEmpty(), key == Qt::Key_Space);
        EXPECT_EQ(library().libraryTracks().size(), key == Qt::Key_Space ? 0 : 2);
    }
}

// Each MP3 kind whose duration FFmpeg takes from a different place: an Info header (CBR),
// a Xing header (VBR), a VBRI header, no header (the estimate from size and bitrate, for
// CBR and VBR audio) and a large tag before the audio.
QStringList mp3Kinds(const QString& music)
{
    // Four seconds of a sine tone encoded as MP3; the arguments in codec follow the input and
    // decide what kind of file comes out.
    const auto lame = [](const QString& name, const QStringList& codec) {
        return audio_test::made(name, QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("sine=frequency=330:duration=4"),
                                                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}
                                          + codec);
    };
    const QString cbr = lame(QStringLiteral("kind_cbr.mp3"), {QStringLiteral("-b:a"), QStringLiteral("128k")});
    const QString vbr = lame(QStringLiteral("kind_vbr.mp3"), {QStringLiteral("-q:a"), QStringLiteral("2")});
    // Written without an Info header and without a tag, so the file begins with its first audio
    // frame. The VBRI variant below depends on that.
    const QString cbrBare = lame(QStringLiteral("kind_cbr_bare.mp3"),
                                 {QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-write_xing"),
                                  QStringLiteral("0"), QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    const QString vbrBare = lame(QStringLiteral("kind_vbr_bare.mp3"),
                                 {QStringLiteral("-q:a"), QStringLiteral("5"), QStringLiteral("-write_xing"),
                                  QStringLiteral("0"), QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    // The first frame of the bare CBR file becomes a VBRI header claiming 200 frames.
    QByteArray vbri = audio_test::readAll(cbrBare);
    const QByteArray header = "VBRI" + QByteArray::fromHex("000100000032") + audio_test::bigEndian(60000)
                              + audio_test::bigEndian(200) + QByteArray::fromHex("0000000100020000");
    // Offset 36 is the 4 bytes of the frame header plus 32, where a VBRI header is looked for. As
    // many bytes are overwritten as are put in, so the frames after it do not move. At 1152
    // samples a frame and 44100 Hz, 200 frames are about 5.2 seconds, not 4, so a duration taken
    // from this header can be told from the real one.
    vbri.replace(36, header.size(), header);
    // 300 KiB of picture data push the first audio frame far back, so a reader that looks only at
    // the start of the file would not reach it.
    const QByteArray picture = QByteArray::fromHex("00696d6167652f6a7065670003") + QByteArray(300 * 1024, '\x33');
    const QByteArray largeTag =
        audio_test::tag(3, {{"TIT2", audio_test::latin1Text("Gross")}, {"APIC", picture}}) + audio_test::readAll(vbr);
    QStringList paths;
    for (const auto& [name, bytes] : QList<std::pair<QString, QByteArray>>{
             {QStringLiteral("cbr.mp3"), audio_test::readAll(cbr)},
             {QStringLiteral("vbr xing.mp3"), audio_test::readAll(vbr)},
             {QStringLiteral("vbri.mp3"), vbri},
             {QStringLiteral("cbr no header.mp3"), audio_test::readAll(cbrBare)},
             {QStringLiteral("vbr no header.mp3"), audio_test::readAll(vbrBare)},
             {QStringLiteral("large tag.mp3"), largeTag},
         })
        paths << testing_support::writeFile(music + u'/' + name, bytes);
    return paths;
}

// The durations a scan stores are FFmpeg's "Duration:" for every kind, the bitrates those of
// a file read on its own, in a first scan and in one that finds its workers running.
TEST(MusicScanProbe, DurationsEqualFfmpegsForEachMp3Kind)
{
    const QString music = testing_support::makeTempFolder();
    const QStringList paths = mp3Kinds(music);
    app::TrackReadOptions programOnly;
    // Without a worker each file is read on its own, which gives the bitrates to compare with
    // independently of the workers.
    programOnly.probeWorker.reset();
    QHash<QString, app::AudioProbe> expected;
    for (const QString& path : paths) {
        const DesktopLibraryTrack alone = app::trackFromFile(path, music, programOnly);
        expected.insert(path, app::AudioProbe{app::probeAudioFile(path).durationMs, alone.bitrateKbps()});
        // A missing duration on both sides would compare as equal and prove nothing.
        ASSERT_TRUE(expected[path].durationMs) << path.toStdString();
    }
    // The first round may have to start the workers, and the second finds them still running. Both
    // must give the same numbers.
    for (int round = 0; round < 2; ++round) {
        app::MusicLibraryScanInput input;
        input.folders = {music};
        const app::MusicLibraryScanResult result = runTask(app::scanMusicFolders(std::move(input)), kScanMs);
        ASSERT_EQ(result.entries.size(), paths.size());
        for (const app::MusicLibraryScanEntry& entry : result.entries) {
            const app::AudioProbe got{entry.track.durationMs(), entry.track.bitrateKbps()};
            // Looked up by path, so the order in which a scan returns its entries does not matter.
            EXPECT_EQ(got, expected.value(entry.track.path())) << entry.track.path().toStdString() << " round " << round;
        }
    }
    // The workers stay alive after a scan for the next one, so they are ended here by hand.
    app::endWarmProbeWorkers();
}

// A scan's read looks up a folder's image once for a run of that folder's files; each track
// still gets the image of its own folder.
TEST(MusicScanCovers, EachTrackGetsTheImageOfItsOwnFolder)
{
    const QString music = testing_support::makeTempFolder();
    const QByteArray mp3 = audio_test::readAll(taggedMp3());
    // Folder b has no image. A lookup remembered from a or c and not renewed at the change of
    // folder would show as a wrong cover on its tracks.
    const QHash<QString, QString> images{{QStringLiteral("a"), QStringLiteral("folder.jpg")},
                                         {QStringLiteral("b"), QString()},
                                         {QStringLiteral("c"), QStringLiteral("cover.png")}};
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        for (int i = 0; i < 5; ++i)
            testing_support::writeFile(QStringLiteral("%1/%2/%3.mp3").arg(music, it.key()).arg(i), mp3);
        if (!it->isEmpty())
            testing_support::writeFile(music + u'/' + it.key() + u'/' + *it, "image");
    }
    app::MusicLibraryScanInput input;
    input.folders = {music};
    // Covers need no FFmpeg, so the scan does without it.
    input.options.ffmpeg.reset();
    const app::MusicLibraryScanResult result = runTask(app::scanMusicFolders(std::move(input)), kScanMs);
    // Three folders with five files each; the images are not counted as tracks.
    ASSERT_EQ(result.entries.size(), 15);
    for (const app::MusicLibraryScanEntry& entry : result.entries) {
        const QString folder = QFileInfo(entry.track.path()).dir().dirName();
        const QString image = images.value(folder);
        EXPECT_EQ(entry.track.coverPath(), image.isEmpty() ? QString() : music + u'/' + folder + u'/' + image)
            << entry.track.path().toStdString();
    }
}

// Titles are compared in lower case by code unit, not by the rules of a language. "ABC" and "abc"
// are equal, so neither comes before the other, as a comparison used for sorting requires.
TEST(CompareByTitle, OrdersLowerCasedCodeUnits)
{
    auto make = [](const QString& title) {
        return testing_support::makeTrack(QStringLiteral("/m/") + title,
                                          [&](app::DesktopLibraryTrackFields& f) { f.title = title; });
    };
    EXPECT_TRUE(app::compareByTitle(make("apple"), make("Banana")));
    EXPECT_FALSE(app::compareByTitle(make("Banana"), make("apple")));
    EXPECT_TRUE(app::compareByTitle(make("zebra"), make("Ähnlich"))); // ä sorts after z by code unit
    EXPECT_FALSE(app::compareByTitle(make("ABC"), make("abc")));
}

} // namespace
