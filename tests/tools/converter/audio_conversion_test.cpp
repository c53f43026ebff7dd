/*
 * Runs whole audio conversion batches against a real FFmpeg and checks what they leave behind on
 * disk, in the library, in the play queue and in the saved document. A typical test copies a
 * cached tone into its own music folder, puts records for it into the library, starts a batch,
 * answers the question dialog and waits for the task's flag. The records carry values that differ
 * from the files' own tags, so a test can tell kept user data from data read anew. Tests that need
 * a batch frozen halfway point the FFmpeg lookup at a shell script first, and those that dispose
 * the page themselves reset it before the fixture cleans up.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/converter/replaced_originals.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>
#include <optional>

namespace {

using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// Needs an FFmpeg below the program folder, because the lookup result is dereferenced directly.
// The folder is passed in explicitly, and the script written by useHangingStandIn() embeds this
// path to reach the real program.
QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// One second of a tone, made by FFmpeg with these output options.
void makeAudio(const QString& path, const QStringList& options)
{
    // The tone comes from FFmpeg's lavfi source, so no audio file has to ship with the tests. The
    // caller's options stand after the input and before the path, which makes them output options.
    QProcess ffmpeg;
    ffmpeg.start(realFfmpeg(), QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"}
                                   + options + QStringList{path});
    // waitForFinished() returns false both on a timeout after 60 seconds and when the program
    // could not be started; the exit code then covers a run that ended with an error. With "-v
    // error" the exception text holds just FFmpeg's error messages.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
}

// The sources, made once for the executable and copied into each test's folder.
QString cachedSource(const QString& extension)
{
    // A function-local static is initialised at the first call, so later tests in the same run
    // find the folder and the tones already in it.
    static const QString folder = testing_support::makeTempFolder();
    const QString path = folder + "/tone." + extension;
    // Each extension is encoded at its first request; from then on the file exists and FFmpeg is
    // not started again for it.
    if (!QFile::exists(path)) {
        // The mp3 and flac tones carry the title "Aus der Datei", which differs from the titles
        // the tests give their records. If that title turned up in a record after a batch, the
        // user's value would have been lost. Any extension other than these two gets untagged
        // 16-bit PCM.
        if (extension == "mp3")
            makeAudio(path, {"-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Aus der Datei", "-metadata",
                             "artist=Band"});
        else if (extension == "flac")
            makeAudio(path, {"-c:a", "flac", "-metadata", "title=Aus der Datei"});
        else
            makeAudio(path, {"-c:a", "pcm_s16le"});
    }
    return path;
}

// QFile::copy() refuses to overwrite, so asking twice for the same target throws. A test that
// reuses names has to delete the earlier files first, as the stop round of
// ACloseOrAStopDuringAReplaceKeepsEveryFinishedFile does.
QString copyOfSource(const QString& extension, const QString& path)
{
    if (!QFile::copy(cachedSource(extension), path))
        throw std::runtime_error("copy failed: " + path.toStdString());
    return path;
}

// A file that cannot be opened gives an empty array, so comparing with the earlier, non-empty
// content also proves that the file still exists.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden files are left out, because the filter lacks QDir::Hidden. The partial outputs start with
// a dot and therefore have to be checked with QFile::exists(). Expected lists must be in name
// order: "Zwei - konvertiert.flac" comes before "Zwei.flac", since a space sorts before a dot.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test its own temporary folders, a started page and a record of its snack bars.
// GoogleTest builds a new object per test, so nothing in the members carries over; what is set
// through free functions, such as the FFmpeg folder and the disposal hook, has to be cleared
// explicitly.
class AudioConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        music_ = folder_ + "/Musik";
        QDir().mkpath(music_);
        // Set before the page is created and started, so the page works with the bundled program
        // from the beginning. Tests may change it later, and TearDown() clears it.
        app::setFfmpegBaseFolderOverride(app::programFolder());
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Every output folder of these tests lies inside a music folder.
        page_->library().sourceFolders = {folder_};
        // Attached after the start, so messages raised while the page starts up do not count as
        // results of a batch.
        snacks_ = std::make_unique<QSignalSpy>(page_.get(), &SyncPageState::snackBarRequested);
    }
    void TearDown() override
    {
        // The override lives outside the fixture and would otherwise reach into the next test. The
        // disposal hook is not cleared here; each test that sets it clears it itself.
        app::setFfmpegBaseFolderOverride({});
        // A test may have disposed and reset the page already, hence the null check. Otherwise
        // disposal has to finish before the object is destroyed, so that running work can end
        // while the page still exists.
        if (page_)
            runTask(page_->dispose(), 30000);
        page_.reset();
    }

    app::ToolsState& tools() { return page_->tools(); }
    app::LibraryState& library() { return page_->library(); }

    // The tags of the files are not the library's: the entries carry the user's values.
    QString mp3(const QString& name) { return copyOfSource("mp3", music_ + "/" + name); }
    // Without a folder the file goes into music_. CopyModeAddsASecondRecordAndKeepsTheSource
    // passes folder_ instead, to get a file that lies outside music_ and has no library record.
    QString wav(const QString& name, const QString& folder = {})
    {
        return copyOfSource("wav", (folder.isEmpty() ? music_ : folder) + "/" + name);
    }
    // A library entry with the user's own values, which no file holds.
    DesktopLibraryTrack userTrack(const QString& path, const QString& title = "Mein Lied")
    {
        // The last three values cannot be true for a one-second tone: 999 kbps, 123456 ms and 1
        // byte. After a conversion they must have been replaced by measured ones, while title,
        // artist, album, genre, year, play count, rating, bpm and start mark must come through
        // unchanged.
        return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.sourceFolder = music_;
            f.title = title;
            f.artist = "Eigene Band";
            f.album = "Eigenes Album";
            f.genre = "Jazz";
            f.year = "1999";
            f.playCount = 7;
            f.rating = 4;
            f.bpm = 121.5;
            f.playbackStartMs = 150;
            f.bitrateKbps = 999;
            f.durationMs = 123456;
            f.sizeBytes = 1;
        });
    }
    // Replaces the whole library, so records from an earlier step of the same test are gone unless
    // they are passed in again.
    void setLibrary(const QList<DesktopLibraryTrack>& tracks)
    {
        page_->setState([&] { library().replaceLibraryTracks(tracks); });
    }
    // Collects each match instead of stopping at the first. A size of 1 therefore proves that the
    // record exists and has no duplicate, and an empty list proves that no record names the path.
    QList<DesktopLibraryTrack> recordsOf(const QString& path)
    {
        QList<DesktopLibraryTrack> found;
        for (const DesktopLibraryTrack& track : library().libraryTracks()) {
            if (track.path() == path)
                found.append(track);
        }
        return found;
    }

    // Starts a batch over the files and gives the dialog's answer.
    std::shared_ptr<bool> start(const QStringList& files, bool replace)
    {
        // startAudioConversion() takes no arguments and works on the state's file list, so the
        // files have to be in place before it is called.
        page_->setState([&] { tools().converterFiles = files; });
        // The task runs up to the question and waits there for an answer. The returned flag turns
        // true when the whole batch has ended, which lets a test look at the state in the middle
        // of it.
        auto done = startTask(tools().startAudioConversion());
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        // EXPECT with a separate null check is needed here because the ASSERT macros return
        // without a value and do not compile in a function that returns one.
        EXPECT_TRUE(dialog);
        // Yes stands for replacing the originals and No for making copies. Cancelling is not
        // offered by this helper; tests for it handle the dialog themselves.
        if (dialog)
            (replace ? dialog->yesButton() : dialog->noButton())->click();
        return done;
    }
    void runToEnd(const QStringList& files, bool replace)
    {
        auto done = start(files, replace);
        // A failed ASSERT leaves this helper but not the test that called it, so the caller's own
        // checks still run afterwards.
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000));
        // A finished batch, whatever its outcome, must leave no running flag, no current file and
        // no process behind; the next batch and the screen start from that idle state.
        EXPECT_FALSE(tools().conversionRunning);
        EXPECT_TRUE(tools().conversionCurrentFile.isEmpty());
        EXPECT_FALSE(tools().conversionProcess);
        // Copying leaves the list as it was. Replacing takes finished files off it, which
        // ReplacedFilesKeepTheirPlacesInTheQueue checks in detail.
        if (!replace)
            EXPECT_EQ(tools().converterFiles, files);
        EXPECT_EQ(tools().conversionSummary, lastSnack()) << "the card keeps the result line";
    }
    // A stand-in FFmpeg: for inputs named "hang…" it writes a partial output and hangs; for
    // "lock…" it converts and then puts a folder where the source was; for every other it
    // runs the real program.
    void useHangingStandIn()
    {
        // The script finds the input as the argument after "-i" and takes the last argument as the
        // output. For "hang…" it writes a few bytes and then uses exec, so the sleep takes over
        // the process that the page started. Killing that process ends the sleep itself and not
        // just a shell around it.
        const QString path = testing_support::writeFile(
            folder_ + "/program/resources/bpm_decoder/ffmpeg",
            "#!/bin/sh\ninput=\nprev=\nlast=\nfor a in \"$@\"; do [ \"$prev\" = -i ] && input=\"$a\"; prev=\"$a\"; "
            "last=\"$a\"; done\n"
            "case \"$(basename \"$input\")\" in hang*) echo partial > \"$last\"; exec sleep 1000 ;;\n"
            "lock*) '" + realFfmpeg().toUtf8() + "' \"$@\" || exit 1; rm \"$input\"; mkdir \"$input\"; exit 0 ;; esac\n"
            "exec '" + realFfmpeg().toUtf8() + "' \"$@\"\n");
        // The file has to be executable before the page can start it as a program.
        // setPermissions() sets the complete set of rights, so read and write are named again.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Applies to batches started from now on, so tests call this helper before start().
        app::setFfmpegBaseFolderOverride(folder_ + "/program");
    }
    // The text is the first argument of the latest signal. Before any message it is empty.
    QString lastSnack() const { return snacks_->isEmpty() ? QString() : snacks_->last().at(0).toString(); }
    // A line counts once, however often the text occurs in it. The log is not cleared between
    // batches, so an expected 1 covers everything the page has logged so far in the test.
    qsizetype logLinesWith(const QString& text) const
    {
        qsizetype count = 0;
        for (const QString& line : page_->logLines())
            count += line.contains(text) ? 1 : 0;
        return count;
    }
    // Reads the file on disk and not the library in memory. Callers first wait until no save is
    // pending, or until the page is disposed, since otherwise an older document could be read.
    QByteArray savedDocument() const
    {
        QFile file(appSupport_.path() + "/desktop_music_library.json");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Root of the test's files, and the library's one source folder after SetUp(). An output
    // folder next to music_ therefore still counts as inside a music folder.
    QString folder_;
    QString music_;
    // Declared before page_, so it is destroyed after it and the folder outlives a page that may
    // still write there.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    // Tied to the page made in SetUp(). A test that creates a second page gets no snack bars of
    // that page through lastSnack().
    std::unique_ptr<QSignalSpy> snacks_;
};

TEST_F(AudioConversionTest, InitialSettingsAndFormatSwitch)
{
    app::ToolsState& t = tools();
    EXPECT_EQ(t.conversionFormat, "mp3");
    EXPECT_EQ(t.conversionQuality, "256");
    EXPECT_EQ(t.conversionSampleRate, "source");
    EXPECT_EQ(t.conversionChannels, "source");
    EXPECT_FALSE(t.conversionOutputDirectory);
    EXPECT_FALSE(t.conversionRunning);
    EXPECT_EQ(t.audioConversionFormat().id, "mp3");
    // A quality has to fit its format, so a switch may change it: opus ends at 96, flac at 5 and
    // alac at "lossless". For aac the result is 256, the same value mp3 started with.
    t.setAudioConversionFormat("aac");
    EXPECT_EQ(t.conversionQuality, "256");
    t.setAudioConversionFormat("opus");
    EXPECT_EQ(t.conversionQuality, "96");
    t.setAudioConversionFormat("flac");
    EXPECT_EQ(t.conversionQuality, "5");
    t.setAudioConversionFormat("alac");
    EXPECT_EQ(t.conversionQuality, "lossless");
    EXPECT_EQ(t.audioConversionFormat().label, "ALAC / M4A");
    t.conversionSampleRate = "48000";
    t.conversionChannels = "1";
    // mid(7) skips the leading arguments up to the codec choice. What remains shows that ALAC gets
    // no bitrate option, that explicit settings become -ar and -ac, and that the output path comes
    // last, which the script in useHangingStandIn() relies on.
    EXPECT_EQ(t.audioConversionArguments("/a.wav", "/a.m4a", t.audioConversionFormat()).mid(7),
              (QStringList{"-c:a", "alac", "-ar", "48000", "-ac", "1", "/a.m4a"}));
}

TEST_F(AudioConversionTest, DialogTextButtonsAndAnswers)
{
    struct Case {
        int count;
        const char* button; // empty: dismissed
        // Three answers are possible: no value for cancelling, false for keeping the originals and
        // true for replacing them.
        std::optional<bool> answer;
    };
    // A count of 1 uses the singular wording and the others the plural. The last case closes the
    // dialog without a button, which must give the same answer as "Abbrechen".
    const Case cases[] = {{1, "questionLeadingButton", std::nullopt},
                          {2, "questionNoButton", false},
                          {3, "questionYesButton", true},
                          {1, "", std::nullopt}};
    for (const Case& c : cases) {
        // The outer optional says whether the question has returned at all, the inner one holds
        // its answer. Without the outer level a cancelled question could not be told from one that
        // is still open.
        auto outcome = std::make_shared<std::optional<std::optional<bool>>>();
        // A coroutine lambda keeps its parameters in its own frame, while captures stay in the
        // lambda object. Passing everything as parameters means the running task does not depend
        // on that object after it is suspended.
        auto asking = [](app::ToolsState& tools, int count,
                         std::shared_ptr<std::optional<std::optional<bool>>> into) -> QCoro::Task<> {
            into->emplace(co_await tools.askAudioConversionHandling(count));
        };
        auto done = startTask(asking(tools(), c.count, outcome));
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Originaldateien behandeln");
        EXPECT_EQ(dialog->textLabel()->text(),
                  QString::number(c.count) + (c.count == 1 ? " Datei wird" : " Dateien werden")
                      + " konvertiert. Möchtest du die Originale behalten oder nach einer erfolgreichen Konvertierung "
                        "ersetzen? Beim Ersetzen wird eine Originaldatei erst gelöscht, wenn ihre neue Datei "
                        "vollständig erstellt wurde.");
        ASSERT_TRUE(dialog->leadingButton());
        EXPECT_EQ(dialog->leadingButton()->text(), "Abbrechen");
        EXPECT_EQ(dialog->noButton()->text(), "Kopie erstellen");
        EXPECT_EQ(dialog->yesButton()->text(), "Originale ersetzen");
        EXPECT_FALSE(dialog->yesButton()->icon().isNull());
        // In this order, side by side.
        EXPECT_LT(dialog->leadingButton()->geometry().x(), dialog->noButton()->geometry().x());
        EXPECT_LT(dialog->noButton()->geometry().x(), dialog->yesButton()->geometry().x());
        if (*c.button)
            dialog->findChild<QPushButton*>(c.button)->click();
        else
            dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        // Checked before the double dereference below, which needs the outer optional to be
        // filled.
        ASSERT_TRUE(outcome->has_value());
        EXPECT_EQ(**outcome, c.answer) << c.button;
    }
}

// Source and result have the same name and folder here, so the new file must end up in the old
// one's place, and the library must still hold exactly one record for that path.
TEST_F(AudioConversionTest, ReplacingAnMp3WithAnMp3KeepsTheRecordAndTakesTheNewFileValues)
{
    const QString song = mp3("Lied.mp3");
    const QString other = mp3("Anderes.mp3");
    const DesktopLibraryTrack old = userTrack(song);
    const DesktopLibraryTrack otherTrack = userTrack(other, "Anderes");
    setLibrary({otherTrack, old});
    page_->setState([&] {
        library().librarySelection.insert(old.normalizedPath());
        library().librarySelection.insert(otherTrack.normalizedPath());
        library().selectedTrack = old;
        // The replaced song sits at positions 1 and 3 and the current entry is position 2, the
        // other song. Both places must be renewed without the current index moving.
        page_->playback().playbackQueue = {otherTrack, old, otherTrack, old};
        page_->playback().currentQueueIndex = 2;
    });
    // Differs from the default of 256 and from the record's 999, so a 192 in the record can only
    // come from this batch.
    tools().conversionQuality = "192";

    runToEnd({song}, true);

    EXPECT_EQ(filesIn(music_), (QStringList{"Anderes.mp3", "Lied.mp3"})) << "no copy name stays";
    const QList<DesktopLibraryTrack> records = recordsOf(song);
    ASSERT_EQ(records.size(), 1);
    const DesktopLibraryTrack& now = records[0];
    EXPECT_EQ(now.title(), "Mein Lied");
    EXPECT_EQ(now.artist(), "Eigene Band");
    EXPECT_EQ(now.album(), "Eigenes Album");
    EXPECT_EQ(now.genre(), "Jazz");
    EXPECT_EQ(now.year(), "1999");
    EXPECT_EQ(now.playCount(), 7);
    EXPECT_EQ(now.rating(), 4);
    EXPECT_EQ(now.bpm(), 121.5);
    EXPECT_EQ(now.playbackStartMs(), 150);
    EXPECT_EQ(now.playbackEndMs(), std::nullopt);
    EXPECT_EQ(now.bitrateKbps(), 192);
    ASSERT_TRUE(now.durationMs());
    // The length is measured from the new file. MP3 stores audio in whole frames, so it is not
    // exactly 1000 ms and gets a tolerance of 100 ms.
    EXPECT_NEAR(double(*now.durationMs()), 1000.0, 100.0);
    EXPECT_EQ(now.sizeBytes(), QFileInfo(song).size());
    EXPECT_EQ(now.sourceFolder(), music_);
    EXPECT_TRUE(now.metadataFieldsIndexed());
    // Sorted by title: "Anderes" before "Mein Lied".
    ASSERT_EQ(library().libraryTracks().size(), 2);
    EXPECT_EQ(library().libraryTracks()[0].path(), other);

    // The replaced entry drops out of the multiple selection although its path is unchanged; the
    // song that was not part of the batch stays selected.
    EXPECT_FALSE(library().librarySelection.contains(old.normalizedPath()));
    EXPECT_TRUE(library().librarySelection.contains(otherTrack.normalizedPath()));
    ASSERT_TRUE(library().selectedTrack);
    // The selected track must be the renewed record: it was set with 999 kbps and now has to show
    // 192.
    EXPECT_EQ(library().selectedTrack->bitrateKbps(), 192);
    const QList<DesktopLibraryTrack>& queue = page_->playback().playbackQueue;
    ASSERT_EQ(queue.size(), 4) << "the replaced file keeps its places in the queue";
    EXPECT_EQ(queue[0], otherTrack);
    EXPECT_EQ(queue[1], now);
    EXPECT_EQ(queue[2], otherTrack);
    EXPECT_EQ(queue[3], now);
    EXPECT_EQ(page_->playback().currentQueueIndex, 2) << "the current entry stays current";

    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 1 Datei(en) fertig.");
    EXPECT_EQ(tools().conversionTotal, 1);
    EXPECT_EQ(tools().conversionProcessed, 1);
    EXPECT_EQ(tools().conversionDone, 1);
    EXPECT_EQ(tools().conversionErrors, 0);
    EXPECT_TRUE(tools().conversionProblems.isEmpty());
    // Saving can still be going on when the batch reports its end, so the document is read once no
    // save is pending.
    ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));
    EXPECT_TRUE(savedDocument().contains("\"bitrateKbps\":192"));
}

TEST_F(AudioConversionTest, ReplacingIntoAnotherFormatOrFolder)
{
    // Lied.mp3 to FLAC: Lied.flac, the source gone; with Lied.flac present, the copy name.
    const QString first = mp3("Eins.mp3");
    const QString second = mp3("Zwei.mp3");
    // Five bytes occupy the name that the second song would get. The size check further down shows
    // that they are still there after the batch.
    const QString taken = testing_support::writeFile(music_ + "/Zwei.flac", "fremd");
    const QString third = mp3("Drei.mp3");
    const QString out = folder_ + "/Ausgabe";
    QDir().mkpath(out);
    setLibrary({userTrack(first, "Eins"), userTrack(second, "Zwei"), userTrack(third, "Drei")});
    tools().setAudioConversionFormat("flac");
    // The third song is left out on purpose. It stays as Drei.mp3 for the run with a separate
    // output folder below.
    runToEnd({first, second}, true);
    EXPECT_EQ(filesIn(music_), (QStringList{"Drei.mp3", "Eins.flac", "Zwei - konvertiert.flac", "Zwei.flac"}));
    EXPECT_EQ(QFile(taken).size(), 5) << "an unrelated file is never overwritten";
    EXPECT_EQ(recordsOf(music_ + "/Eins.flac").size(), 1);
    EXPECT_EQ(recordsOf(music_ + "/Zwei - konvertiert.flac").size(), 1);
    EXPECT_TRUE(recordsOf(first).isEmpty());
    EXPECT_TRUE(recordsOf(second).isEmpty());

    page_->setState([&] { tools().conversionOutputDirectory = out; });
    runToEnd({third}, true);
    EXPECT_EQ(filesIn(out), QStringList{"Drei.flac"});
    EXPECT_FALSE(QFile::exists(third));
    const QList<DesktopLibraryTrack> moved = recordsOf(out + "/Drei.flac");
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].title(), "Drei");
    // The record keeps its source folder even though the new file lies in the output folder.
    EXPECT_EQ(moved[0].sourceFolder(), music_);
    // Three replacements leave three records, because each new file takes over the record of its
    // original.
    EXPECT_EQ(library().libraryTracks().size(), 3);
}

// Replacing queued files: the queue names the new files in the same places, the current
// entry too, the music goes on, and the converter's list offers only what is still to convert.
TEST_F(AudioConversionTest, ReplacedFilesKeepTheirPlacesInTheQueue)
{
    const QString a = wav("a.wav");
    const QString b = wav("b.wav");
    const QString same = mp3("gleich.mp3");
    const QString playing = mp3("spielt.mp3");
    const QString locked = wav("lock.wav");
    const QList<DesktopLibraryTrack> tracks{userTrack(a, "A"), userTrack(b, "B"), userTrack(same, "S"),
                                            userTrack(playing, "P"), userTrack(locked, "L")};
    setLibrary(tracks);
    const auto queuePaths = [&] {
        QStringList paths;
        for (const DesktopLibraryTrack& track : page_->playback().playbackQueue)
            paths << track.path();
        return paths;
    };

    // The current entry itself, with nothing playing (as after a restart).
    page_->setState([&] {
        // In order the queue is A, P, B, S, A, L with B as the current entry. A occurs twice, so
        // one replaced file must be renewed in two places.
        page_->playback().playbackQueue = {tracks[0], tracks[3], tracks[1], tracks[2], tracks[0], tracks[4]};
        page_->playback().currentQueueIndex = 2;
    });
    runToEnd({b}, true);
    EXPECT_EQ(queuePaths(), (QStringList{a, playing, music_ + "/b.mp3", same, a, locked}));
    EXPECT_EQ(page_->playback().currentQueueIndex, 2);
    EXPECT_EQ(page_->playback().playbackQueue[2].title(), "B") << "the entries carry the user's values";
    // The one file in the batch was replaced and its original removed, so nothing is left to
    // offer.
    EXPECT_TRUE(tools().converterFiles.isEmpty());
    EXPECT_EQ(tools().conversionSummary, "Konvertierung abgeschlossen: 1 Datei(en) fertig.");

    // While another queued file plays; a file replaced in place and an original that stays.
    app::setOriginalDisposalHook([](const QString& path) {
        // A non-empty text makes the removal of that original fail with this reason. For other
        // paths the hook reports no problem.
        return path.contains("lock") ? QString("Zugriff verweigert") : QString();
    });
    // Playing P moves the current index from 2 to 1, its place in the queue. P is kept out of the
    // next batch, since a playing file is refused when replacing.
    page_->startLibraryTrack(tracks[3], page_->playback().playbackQueue);
    ASSERT_TRUE(waitUntil([&] { return page_->playbackSessionTrack() != nullptr; }, 20000));
    ASSERT_EQ(page_->playback().currentQueueIndex, 1);
    // Held paused: the short tone could end during the batch and move the queue on by itself.
    runTask(page_->playback().mainPlayer()->pause(), 20000);
    runToEnd({a, same, locked}, true);
    app::setOriginalDisposalHook({});
    // The library took lock.mp3 in even though lock.wav stayed on disk: the queue follows it.
    EXPECT_EQ(queuePaths(), (QStringList{music_ + "/a.mp3", playing, music_ + "/b.mp3", same, music_ + "/a.mp3",
                                         music_ + "/lock.mp3"}));
    EXPECT_EQ(page_->playback().playbackQueue[0].title(), "A");
    EXPECT_EQ(page_->playback().playbackQueue[3].title(), "S");
    EXPECT_EQ(page_->playback().currentQueueIndex, 1);
    ASSERT_TRUE(page_->playbackSessionTrack());
    EXPECT_EQ(page_->playbackSessionTrack()->path(), playing);
    EXPECT_EQ(tools().converterFiles, QStringList{locked}) << "the kept original is still on offer";
    // The kept original does not count as an error in this line: all three new files exist and are
    // in the library.
    EXPECT_EQ(tools().conversionSummary, "Konvertierung abgeschlossen: 3 Datei(en) fertig.");
}

TEST_F(AudioConversionTest, CopyModeAddsASecondRecordAndKeepsTheSource)
{
    const QString source = copyOfSource("flac", music_ + "/Lied.flac");
    // The bytes are taken before the batch, so the check afterwards proves that the source was not
    // rewritten, and not merely that it exists.
    const QByteArray before = [&] {
        QFile f(source);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString outside = wav("Fremd.wav", folder_);
    setLibrary({userTrack(source)});
    page_->setState([&] { library().selectedTrack = library().libraryTracks()[0]; });

    runToEnd({source, outside}, false);

    QFile kept(source);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);
    EXPECT_TRUE(QFile::exists(folder_ + "/Fremd - konvertiert.mp3")) << "converted, though not in the library";
    // One record for the source and one for its copy. The file from outside was converted too but
    // had no record to derive one from, so it adds none.
    ASSERT_EQ(library().libraryTracks().size(), 2);
    const QList<DesktopLibraryTrack> copies = recordsOf(music_ + "/Lied - konvertiert.mp3");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].title(), "Mein Lied");
    EXPECT_EQ(copies[0].artist(), "Eigene Band");
    EXPECT_EQ(copies[0].playCount(), 7);
    EXPECT_EQ(copies[0].rating(), 4);
    EXPECT_EQ(copies[0].bitrateKbps(), 256);
    EXPECT_EQ(recordsOf(source).size(), 1);
    EXPECT_EQ(library().selectedTrack->path(), source);
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 2 Datei(en) fertig.");

    // Again: the next free copy name.
    runToEnd({source}, false);
    // Both "Lied.mp3" and "Lied - konvertiert.mp3" style names are left alone: the first copy name
    // is taken by the earlier run, so the counter starts at 2.
    EXPECT_TRUE(QFile::exists(music_ + "/Lied - konvertiert (2).mp3"));
    EXPECT_EQ(library().libraryTracks().size(), 3);
}

TEST_F(AudioConversionTest, ARepeatedResultReplacesItsOwnRecord)
{
    const QString source = mp3("Lied.mp3");
    const QString copy = mp3("Lied - konvertiert.mp3");
    setLibrary({userTrack(source)});
    // The result is built by hand and handed over twice without running FFmpeg. The second call
    // must update the copy's record instead of adding another one.
    const QList<app::AudioConversionResult> results{{source, copy, false}};
    runTask(tools().applyAudioConversionLibraryResults(results), 30000);
    runTask(tools().applyAudioConversionLibraryResults(results), 30000);
    EXPECT_EQ(recordsOf(copy).size(), 1);
    EXPECT_EQ(recordsOf(source).size(), 1);

    // A file that cannot be read is logged and skipped; nothing else changes.
    const QList<DesktopLibraryTrack> before = library().libraryTracks();
    // No file weg.mp3 was created, so reading its data fails. The comparison with the earlier list
    // covers order and values as well as the number of records.
    runTask(tools().applyAudioConversionLibraryResults({{source, music_ + "/weg.mp3", false}}), 30000);
    EXPECT_EQ(logLinesWith("Konvertierte Datei konnte nicht in die Mediathek übernommen werden: "), 1);
    EXPECT_EQ(library().libraryTracks(), before);
}

TEST_F(AudioConversionTest, AMissingFileIsOneProblemAndTheBatchGoesOn)
{
    const QString a = wav("a.wav");
    const QString gone = music_ + "/b.wav";
    const QString c = wav("c.wav");
    runToEnd({a, gone, c}, false);
    // A file that does not exist is named with its full path, while a job that fails in FFmpeg is
    // named by its file name alone.
    EXPECT_EQ(tools().conversionProblems, QStringList{gone + ": Datei nicht gefunden"});
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 2 Datei(en) fertig, 1 mit Fehler.");
    // Processed counts each file that was dealt with: three here, made up of two finished and one
    // failed.
    EXPECT_EQ(tools().conversionProcessed, 3);
    EXPECT_EQ(tools().conversionDone, 2);
    EXPECT_EQ(tools().conversionErrors, 1);
    EXPECT_EQ(filesIn(music_), (QStringList{"a - konvertiert.mp3", "a.wav", "c - konvertiert.mp3", "c.wav"}));
}

TEST_F(AudioConversionTest, FailedJobsAreProblemsAndLogLinesWithTheirOutputGone)
{
    // 200000 equal bytes hold no audio stream, whatever the extension says, so FFmpeg itself has
    // to reject the input.
    const QString random = testing_support::writeFile(music_ + "/zufall.mp3", QByteArray(200000, '\x5A'));
    const QString good = wav("gut.wav");
    // The copy name grows past what a file name may hold.
    const QString longName = wav(QString(240, 'l') + ".wav");
    runToEnd({random, longName, good}, false);
    ASSERT_EQ(tools().conversionProblems.size(), 2);
    EXPECT_TRUE(tools().conversionProblems[0].startsWith("zufall.mp3: ")) << tools().conversionProblems[0].toStdString();
    // "zufall.mp3: " is 12 characters long, so a longer text proves that a reason follows it. The
    // same 12 is used below to cut out FFmpeg's message.
    EXPECT_GT(tools().conversionProblems[0].size(), 12);
    // The source name has 244 characters and fits the usual limit of 255. The copy name adds " -
    // konvertiert", giving 240 + 14 + 4 = 258, so the check whether that name is free already
    // fails and FFmpeg is not needed for the error.
    EXPECT_EQ(tools().conversionProblems[1], QString(240, 'l') + ".wav: Zieldatei nicht prüfbar: File name too long");
    const QString ffmpegText = tools().conversionProblems[0].mid(12);
    // The problem list and the log must carry the same message, and the log just once.
    EXPECT_EQ(logLinesWith("Audio-Konvertierung fehlgeschlagen: " + ffmpegText), 1);
    // Neither failed job leaves an output behind, and both sources are still present.
    EXPECT_EQ(filesIn(music_), (QStringList{"gut - konvertiert.mp3", "gut.wav", QString(240, 'l') + ".wav", "zufall.mp3"}));
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 1 Datei(en) fertig, 2 mit Fehler.");

    // Opus refuses 44100 Hz and leaves an empty file behind, which goes.
    page_->setState([&] {
        tools().setAudioConversionFormat("opus");
        tools().conversionSampleRate = "44100";
    });
    setLibrary({userTrack(good)});
    runToEnd({good}, true);
    ASSERT_EQ(tools().conversionProblems.size(), 1);
    EXPECT_TRUE(tools().conversionProblems[0].startsWith("gut.wav: "));
    EXPECT_TRUE(tools().conversionProblems[0].contains("Specified sample rate 44100 is not supported"))
        << tools().conversionProblems[0].toStdString();
    EXPECT_TRUE(QFile::exists(good)) << "the source stays";
    EXPECT_FALSE(QFile::exists(music_ + "/gut.opus"));
    EXPECT_EQ(recordsOf(good).size(), 1);

    // An output folder that is a regular file: every job fails, the sources stay.
    const QString notAFolder = testing_support::writeFile(folder_ + "/Datei", "x");
    page_->setState([&] {
        tools().setAudioConversionFormat("mp3");
        tools().conversionSampleRate = "source";
        tools().conversionOutputDirectory = notAFolder;
    });
    runToEnd({good, random}, true);
    EXPECT_EQ(tools().conversionErrors, 2);
    ASSERT_EQ(tools().conversionProblems.size(), 2);
    EXPECT_TRUE(tools().conversionProblems[0].startsWith("gut.wav: "));
    // "gut.wav: " is 9 characters long, so the problem must contain a reason after the name.
    EXPECT_GT(tools().conversionProblems[0].size(), 9);
    EXPECT_TRUE(QFile::exists(good));
    EXPECT_TRUE(QFile::exists(random));
    EXPECT_EQ(recordsOf(good).size(), 1);
}

TEST_F(AudioConversionTest, AMissingConverterChangesNothing)
{
    // The folder is not created, so no converter can be found in it. The tone below is still made,
    // because realFfmpeg() passes the program folder explicitly.
    app::setFfmpegBaseFolderOverride(folder_ + "/nichts");
    const QString a = wav("a.wav");
    page_->setState([&] { tools().converterFiles = {a}; });
    // Waits for the task without answering anything. It has to end by itself, which means that the
    // converter is looked up before the question is asked.
    runTask(tools().startAudioConversion());
    EXPECT_EQ(lastSnack(), "Der Audio-Konverter fehlt. Bitte das Windows-Update erneut vollständig installieren.");
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<app::QuestionDialog*>(widget) && widget->isVisible());
    EXPECT_EQ(tools().conversionTotal, 0);
    EXPECT_EQ(filesIn(music_), QStringList{"a.wav"});

    // No files: nothing at all.
    page_->setState([&] { tools().converterFiles.clear(); });
    // The number of messages is compared, because the text of the last one would look the same if
    // the message were repeated. The converter is still absent here, so silence shows that the
    // empty list is noticed first.
    const qsizetype snacks = snacks_->size();
    runTask(tools().startAudioConversion());
    EXPECT_EQ(snacks_->size(), snacks);
}

TEST_F(AudioConversionTest, CancellingTheDialogChangesNothing)
{
    const QString a = wav("a.wav");
    page_->setState([&] { tools().converterFiles = {a}; });
    auto done = startTask(tools().startAudioConversion());
    auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_TRUE(dialog);
    // start() can answer only with yes or no, so the dialog is opened and cancelled by hand here.
    dialog->leadingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(tools().conversionTotal, 0);
    EXPECT_FALSE(tools().conversionRunning);
    EXPECT_EQ(filesIn(music_), QStringList{"a.wav"});
}

TEST_F(AudioConversionTest, AStopDuringTheSecondOfThreeKeepsTheFirstResult)
{
    // The script handles "a.wav" and "c.wav" like the real program and stops at "hang.wav", which
    // freezes the batch at a known point.
    useHangingStandIn();
    const QString a = wav("a.wav");
    const QString hang = wav("hang.wav");
    const QString c = wav("c.wav");
    setLibrary({userTrack(a, "A"), userTrack(hang, "H"), userTrack(c, "C")});
    auto done = start({a, hang, c}, false);
    // The partial name is the final copy name with a dot in front and a suffix behind, so an
    // unfinished file is hidden and cannot be mistaken for a result.
    const QString partial = music_ + "/.hang - konvertiert.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    // Both conditions are needed: the process pointer shows that a job is running, and the file
    // shows that the script has reached the hanging branch.
    ASSERT_TRUE(waitUntil([&] { return tools().conversionProcess && QFile::exists(partial); }, 60000));
    EXPECT_EQ(tools().conversionProcessed, 1);
    EXPECT_EQ(tools().conversionCurrentFile, "hang.wav");
    EXPECT_TRUE(tools().conversionRunning);

    // A second start while running does nothing.
    auto second = startTask(tools().startAudioConversion());
    // Checked without waiting. The second call has to return at once, with no question and no
    // effect on the running batch.
    EXPECT_TRUE(*second);

    // What the screen's stop does.
    page_->setState([&] { tools().conversionCancelRequested = true; });
    app::killProcess(tools().conversionProcess.data());
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_FALSE(QFile::exists(music_ + "/c - konvertiert.mp3"));
    EXPECT_EQ(recordsOf(music_ + "/a - konvertiert.mp3").size(), 1);
    // Three original records plus the one copy that was finished before the stop.
    EXPECT_EQ(library().libraryTracks().size(), 4);
    EXPECT_EQ(lastSnack(), "Konvertierung abgebrochen: 1 Datei(en) fertig.");
    // The interrupted file counts as processed but is neither done nor an error.
    EXPECT_EQ(tools().conversionProcessed, 2);
    EXPECT_EQ(tools().conversionErrors, 0);
    EXPECT_TRUE(tools().conversionProblems.isEmpty());
    EXPECT_FALSE(tools().conversionRunning);
    EXPECT_FALSE(tools().conversionProcess);
}

// An original that cannot be removed: under its own name the job fails and the new file
// keeps its copy name; under another name the library has the new file and the original stays.
TEST_F(AudioConversionTest, AnOriginalThatCannotBeRemovedIsKeptAndSaid)
{
    // Both file names used here contain "lock", so the removal fails in each of the two batches.
    app::setOriginalDisposalHook([](const QString& path) {
        return path.contains("lock") ? QString("Zugriff verweigert") : QString();
    });
    const QString same = mp3("lock.mp3");
    const QString other = wav("lockig.wav");
    // Kept as a value so that the record can be compared as a whole after the failed batch.
    const DesktopLibraryTrack sameTrack = userTrack(same, "Gleich");
    setLibrary({sameTrack, userTrack(other, "Anders")});
    const QByteArray before = contentOf(same);

    runToEnd({same}, true);
    EXPECT_EQ(tools().conversionProblems,
              QStringList{"lock.mp3: Originaldatei konnte nicht entfernt werden: Zugriff verweigert"});
    EXPECT_EQ(logLinesWith("Audio-Konvertierung fehlgeschlagen: Originaldatei konnte nicht entfernt werden: "), 1);
    EXPECT_EQ(contentOf(same), before);
    EXPECT_TRUE(QFile::exists(music_ + "/lock - konvertiert.mp3")) << "the new file stays";
    EXPECT_EQ(recordsOf(same), QList<DesktopLibraryTrack>{sameTrack});
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 0 Datei(en) fertig, 1 mit Fehler.");

    // The copy name is freed and the library reset, so the second half starts without traces of
    // the first.
    QFile::remove(music_ + "/lock - konvertiert.mp3");
    setLibrary({userTrack(other, "Anders")});
    runToEnd({other}, true);
    EXPECT_EQ(tools().conversionProblems,
              QStringList{"lockig.wav: Originaldatei konnte nicht entfernt werden: Zugriff verweigert"});
    EXPECT_TRUE(QFile::exists(other));
    ASSERT_EQ(recordsOf(music_ + "/lockig.mp3").size(), 1);
    EXPECT_EQ(recordsOf(music_ + "/lockig.mp3")[0].title(), "Anders");
    // The record has moved to the new file although the original is still on disk, so the library
    // does not list the song twice.
    EXPECT_TRUE(recordsOf(other).isEmpty());
    // Counted as finished without an error, even though the problem list names the original that
    // stayed.
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 1 Datei(en) fertig.");
    app::setOriginalDisposalHook({});
}

// A close or a stop in the middle of a replace batch: every finished file is in the library
// on disk with the user's values, its original gone; the file in hand and the rest untouched.
TEST_F(AudioConversionTest, ACloseOrAStopDuringAReplaceKeepsEveryFinishedFile)
{
    useHangingStandIn();
    // The stop comes first because the page survives it. The close round disposes and resets the
    // page, so no further round could follow.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        const QString a = wav("a.wav");
        const QString b = wav("b.wav");
        const QString hang = wav("hang.wav");
        const QString d = wav("d.wav");
        setLibrary({userTrack(a, "A"), userTrack(b, "B"), userTrack(hang, "H"), userTrack(d, "D")});
        auto done = start({a, b, hang, d}, true);
        // When replacing, the final name is hang.mp3 without the copy suffix, and the partial name
        // is built from that.
        const QString partial = music_ + "/.hang.mp3.zorvik-unfertig"; // the name FFmpeg writes under
        ASSERT_TRUE(waitUntil([&] { return tools().conversionProcess && QFile::exists(partial); }, 60000));
        if (close) {
            // Nothing is killed here by the test: disposal has to end the hanging process on its
            // own.
            runTask(page_->dispose(), 30000);
        } else {
            page_->setState([&] { tools().conversionCancelRequested = true; });
            app::killProcess(tools().conversionProcess.data());
        }
        ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
        if (!close)
            ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));

        // Polled for up to ten seconds, because the file may go shortly after the task has ended.
        EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); }, 10000));
        EXPECT_EQ(filesIn(music_), (QStringList{"a.mp3", "b.mp3", "d.wav", "hang.wav"}));
        const QByteArray saved = savedDocument();
        for (const char* name : {"/a.mp3", "/b.mp3", "/hang.wav", "/d.wav"})
            EXPECT_TRUE(saved.contains((music_ + name).toUtf8())) << name;
        EXPECT_FALSE(saved.contains((music_ + "/a.wav").toUtf8()));
        EXPECT_FALSE(saved.contains((music_ + "/b.wav").toUtf8()));
        // Four records, each with the rating 4 from userTrack(): a.mp3 and b.mp3 took it over,
        // hang.wav and d.wav still have it.
        EXPECT_EQ(saved.count("\"rating\":4"), 4) << "the user's values went with the new files";
        if (close) {
            // With the page gone, TearDown() does not dispose it a second time.
            page_.reset();
        } else {
            EXPECT_EQ(recordsOf(music_ + "/a.mp3").size(), 1);
            EXPECT_EQ(lastSnack(), "Konvertierung abgebrochen: 2 Datei(en) fertig.");
            // Clears the folder for the close round, which copies the same names again and would
            // otherwise throw in copyOfSource().
            for (const QString& name : filesIn(music_))
                QFile::remove(music_ + "/" + name);
        }
    }
}

// An output folder outside every music folder: the question says the copies would leave the
// library at the next scan and offers to add the folder; "Abbrechen" converts nothing.
TEST_F(AudioConversionTest, AnOutputFolderOutsideTheMusicFoldersIsAskedAbout)
{
    const QString a = wav("a.wav");
    const QString out = folder_ + "/Ausgabe";
    QDir().mkpath(out);
    page_->setState([&] {
        // Narrowed from folder_ to music_. With the fixture's setting the output folder would
        // count as inside a music folder and the second question would not appear.
        library().sourceFolders = {music_};
        tools().conversionOutputDirectory = out;
    });
    setLibrary({userTrack(a, "A")});
    // The yes button has to come last: it adds the output folder to the music folders, after which
    // the question is no longer asked.
    for (const char* button : {"questionLeadingButton", "questionNoButton", "questionYesButton"}) {
        SCOPED_TRACE(button);
        page_->setState([&] { tools().converterFiles = {a}; });
        auto done = startTask(tools().startAudioConversion());
        auto* handling = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_TRUE(handling);
        handling->noButton()->click();
        ASSERT_TRUE(waitUntil([&] {
            // Right after the click the first dialog may still be the one that is found, so the
            // loop goes on until the window title is that of the second question.
            auto* next = testing_support::waitForDialog<app::QuestionDialog>();
            return next && next->windowTitle() == "Zielordner außerhalb der Musikordner";
        }));
        auto* outside = testing_support::waitForDialog<app::QuestionDialog>();
        EXPECT_TRUE(outside->textLabel()->text().contains("verlassen sie dann wieder"));
        // Pressing Enter without reading must not convert anything, so cancelling is the default
        // button.
        EXPECT_TRUE(outside->leadingButton()->isDefault());
        outside->findChild<QPushButton*>(button)->click();
        ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
        // Expected results by button: leading gives no file and no new folder, no gives a file but
        // no new folder, yes gives both.
        const bool cancelled = QString(button) == "questionLeadingButton";
        EXPECT_EQ(filesIn(out).isEmpty(), cancelled);
        EXPECT_EQ(library().sourceFolders.contains(out), QString(button) == "questionYesButton");
        for (const QString& name : filesIn(out))
            QFile::remove(out + "/" + name);
    }
    // Inside a music folder now: no second question.
    runToEnd({a}, false);
    // runToEnd() answers a single dialog. Had a second question come up, the batch would have
    // waited for it and run into the timeout.
    EXPECT_EQ(filesIn(out), QStringList{"a - konvertiert.mp3"});
}

TEST_F(AudioConversionTest, DisposalEndsAHangingRunAndRemovesItsOutput)
{
    useHangingStandIn();
    const QString hang = wav("hang.wav");
    auto done = start({hang}, true);
    const QString partial = music_ + "/.hang.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    ASSERT_TRUE(waitUntil([&] { return tools().conversionProcess && QFile::exists(partial); }, 60000));
    // Ends the page while the script still sleeps. The batch's own task must also come to its end,
    // which is checked next.
    runTask(page_->dispose(), 30000);
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); }, 10000));
    // The job was a replacement, but its new file was never completed, so the original has to
    // stay.
    EXPECT_TRUE(QFile::exists(hang));
    page_.reset();
}

TEST_F(AudioConversionTest, ThePlayingFileIsSkippedWhenReplacingOnly)
{
    const QString song = mp3("Lied.mp3");
    const DesktopLibraryTrack track = userTrack(song);
    setLibrary({track});
    // The session track appears once playback has been set up; from then on the file is in use by
    // the player.
    page_->startLibraryTrack(track, {track});
    ASSERT_TRUE(waitUntil([&] { return page_->playbackSessionTrack() != nullptr; }, 20000));

    runToEnd({song}, true);
    EXPECT_EQ(tools().conversionProblems, QStringList{song + ": wird gerade wiedergegeben"});
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 0 Datei(en) fertig, 1 mit Fehler.");
    EXPECT_EQ(filesIn(music_), QStringList{"Lied.mp3"});

    // A copy only reads the source, so the same file is accepted while it is still the playing
    // track.
    runToEnd({song}, false);
    EXPECT_TRUE(tools().conversionProblems.isEmpty());
    EXPECT_EQ(filesIn(music_), (QStringList{"Lied - konvertiert.mp3", "Lied.mp3"}));
}

TEST_F(AudioConversionTest, AFailedSaveIsLoggedAndTheRecordsStayInMemory)
{
    const QString a = wav("a.wav");
    setLibrary({userTrack(a, "A")});
    // The store cannot write its temporary file where a folder stands.
    testing_support::writeFile(appSupport_.path() + "/desktop_music_library.json.tmp/blocker", "x");
    // The order under test: the library is saved with the new file first, and the original is
    // removed after that. As the save fails, the removal must not happen.
    runToEnd({a}, true);
    EXPECT_EQ(logLinesWith("Die Mediathek konnte nicht gespeichert werden: "), 1);
    EXPECT_EQ(recordsOf(music_ + "/a.mp3").size(), 1);
    EXPECT_TRUE(recordsOf(a).isEmpty());
    // The document on disk still names the original: it stays.
    EXPECT_TRUE(QFile::exists(a));
    ASSERT_EQ(tools().conversionProblems.size(), 1);
    EXPECT_TRUE(tools().conversionProblems[0].startsWith(
        "a.wav: Originaldatei behalten, weil die Mediathek nicht gespeichert werden konnte: "))
        << tools().conversionProblems[0].toStdString();
    // The conversion itself worked, so the file counts as finished; the kept original shows up in
    // the problem list alone.
    EXPECT_EQ(lastSnack(), "Konvertierung abgeschlossen: 1 Datei(en) fertig.");
}

} // namespace

// A close or a kill between a converted file's new name and its original's disposal leaves a
// line in the list of unfinished outputs; the next start finishes each hand-over before its
// scan, so the library names one file per song with the user's values on it.
TEST_F(AudioConversionTest, TheNextStartFinishesAnInterruptedReplace)
{
    const QString a = wav("a.wav");              // the library still names the original
    const QString aNew = mp3("a.mp3");
    const QString b = wav("b.wav");              // killed before its new file was complete
    const QString c = wav("c.wav");              // the library saved the new file already
    const QString cNew = mp3("c.mp3");
    const QString d = wav("d.wav");              // its new file is empty: no hand-over
    const QString dNew = testing_support::writeFile(music_ + "/d.mp3", "");
    const QString partial = testing_support::writeFile(music_ + "/.b.mp3.zorvik-unfertig", "partial");
    setLibrary({userTrack(a, "A"), userTrack(b, "B"), userTrack(cNew, "C"), userTrack(d, "D")});
    // The call returns an error text, so an empty one means that the document is on disk as the
    // earlier run would have left it.
    ASSERT_TRUE(runTask(page_->saveDesktopLibrary(), 30000).isEmpty());
    // The first page is gone before the entries are written, so they can be picked up only by the
    // start of the next page.
    runTask(page_->dispose(), 30000);
    page_.reset();
    // Four hand-overs at different stages. For b the output file was never created, and for d it
    // exists but is empty.
    for (const auto& [source, output] : {std::pair{a, aNew}, {b, music_ + "/b.mp3"}, {c, cNew}, {d, dNew}})
        app::noteUnfinishedOutput(app::handOverJournalLine(source, output));
    // The same list also takes a plain path, which marks a partial file to delete and not a pair
    // to finish.
    app::noteUnfinishedOutput(partial);

    page_ = std::make_unique<SyncPageState>();
    ASSERT_TRUE(testing_support::startPageState(*page_));
    // This log line marks the end of the scan. By then the interrupted hand-overs must already
    // have been dealt with.
    ASSERT_TRUE(waitUntil([&] { return logLinesWith("Mediathek aktualisiert:") == 1; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));

    QStringList paths;
    for (const DesktopLibraryTrack& track : library().libraryTracks())
        paths << track.path();
    paths.sort();
    // For a and c one file per song remains. The empty d.mp3 was not accepted as a replacement, so
    // d.wav keeps its record and the scan lists d.mp3 beside it.
    EXPECT_EQ(paths, (QStringList{aNew, b, cNew, dNew, d}));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); })) << "a stale partial file still goes";
    ASSERT_EQ(recordsOf(aNew).size(), 1);
    // The tag inside a.mp3 says "Aus der Datei". The title "A" shows that the record was handed
    // over and not built from the file by the scan.
    EXPECT_EQ(recordsOf(aNew)[0].title(), "A");
    EXPECT_EQ(recordsOf(aNew)[0].rating(), 4);
    EXPECT_EQ(filesIn(music_), (QStringList{"a.mp3", "b.wav", "c.mp3", "d.mp3", "d.wav"}));
    EXPECT_TRUE(QFile::exists(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/a.wav"))
        << "the original is in the trash";
    // The entries for b and d are gone as well, although nothing was replaced there, so a later
    // start does not try them again.
    EXPECT_TRUE(app::unfinishedHandOvers().isEmpty());
    EXPECT_TRUE(savedDocument().contains(aNew.toUtf8()));
    EXPECT_FALSE(savedDocument().contains(a.toUtf8()));
    EXPECT_EQ(logLinesWith("Unterbrochenes Ersetzen abgeschlossen: a.wav → a.mp3"), 1);
}

// The hand-over stays listed until the original is settled, whether it went or stayed.
TEST_F(AudioConversionTest, AReplaceUnderAnotherNameIsListedUntilItsOriginalIsSettled)
{
    // Shared between the test and the hook, which keeps its own reference for as long as it is
    // installed.
    auto listed = std::make_shared<QList<app::UnfinishedHandOver>>();
    app::setOriginalDisposalHook([listed](const QString& path) {
        *listed += app::unfinishedHandOvers();
        // The list is read before the answer is given, so it shows the state at the moment when
        // the original is about to be removed.
        return path.contains("lock") ? QString("Zugriff verweigert") : QString();
    });
    const QString a = wav("a.wav");
    const QString locked = wav("lock.wav");
    setLibrary({userTrack(a, "A"), userTrack(locked, "L")});
    runToEnd({a, locked}, true);
    app::setOriginalDisposalHook({});
    // One entry per call: a.wav's pair at the first and lock.wav's at the second. Had the first
    // still been listed at the second call, there would be three entries.
    EXPECT_EQ(*listed, (QList<app::UnfinishedHandOver>{{a, music_ + "/a.mp3"}, {locked, music_ + "/lock.mp3"}}));
    // The refused removal of lock.wav also clears its entry, so the next start does not take up
    // the original that was kept.
    EXPECT_TRUE(app::unfinishedHandOvers().isEmpty());
}
