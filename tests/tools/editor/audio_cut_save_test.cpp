/*
 * Runs the audio editor's save from end to end: a real page state, the real bundled FFmpeg and
 * real one-minute files, with the question dialog answered by clicks. The fixture builds a page
 * per test, copies a cached source into its music folder, sets track and cuts directly, and then
 * checks the folder, the library records, the status text and the snack bar. Saves run as tasks,
 * so a test starts one, answers the dialog and waits for the task's flag. Where a run has to fail
 * or hang, a shell script takes FFmpeg's place and picks its behaviour by the input's name.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "library/tags/audio_duration_probe.h"
#include "playback/engine/media_player.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>
#include <optional>

namespace {

using app::AudioCutRange;
using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// The optional is dereferenced directly, so the bundled FFmpeg has to be present in the program
// folder.
QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// A minute of a tone with tags, made once per executable and copied into each test's folder.
QString cachedMinute(const QString& extension)
{
    // Static, so the folder is made on the first call and shared by the later tests of the
    // process; each extension is encoded once.
    static const QString folder = testing_support::makeTempFolder();
    const QString path = folder + "/minute." + extension;
    if (!QFile::exists(path)) {
        // Anything but mp3 gets the flac codec, so the cache serves these two extensions only.
        QStringList codec = extension == "mp3" ? QStringList{"-c:a", "libmp3lame", "-b:a", "128k"}
                                               : QStringList{"-c:a", "flac"};
        QProcess ffmpeg;
        // The file's tags differ on purpose from the title and artist userTrack() sets: a record
        // that reads "Mein Lied" got it from the track, not from the file.
        ffmpeg.start(realFfmpeg(), QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                               "sine=frequency=440:duration=60", "-metadata", "title=Aus der Datei",
                                               "-metadata", "artist=Band"}
                                       + codec + QStringList{path});
        // An exception ends the calling test as failed, which an ASSERT could not do in a function
        // that returns a value.
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return path;
}

// Hidden files are not listed, so an unfinished output with its leading dot does not show up here;
// tests that care look for it by path. Sorted by name, a space comes before a dot: "Lied -
// geschnitten (2).mp3", "Lied - geschnitten.mp3", "Lied.mp3".
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A missing or unreadable file gives the same empty array as an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets its own folders, app support folder and page. The helpers either throw or use
// gtest macros; an ASSERT inside one leaves just that helper, and the test body goes on.
class AudioCutSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        music_ = folder_ + "/Musik";
        QDir().mkpath(music_);
        // Makes the editor use the same program as realFfmpeg(). The override is global, so
        // TearDown() has to clear it.
        app::setFfmpegBaseFolderOverride(app::programFolder());
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Every output folder of these tests lies inside a music folder.
        page_->library().sourceFolders = {folder_};
        // Attached after the page has started, so snack bars from the start do not count.
        snacks_ = std::make_unique<QSignalSpy>(page_.get(), &SyncPageState::snackBarRequested);
    }
    // Disposal comes before destruction and is waited for, so that a save still running can end
    // while the page exists. A test that has reset page_ itself skips the disposal.
    void TearDown() override
    {
        app::setFfmpegBaseFolderOverride({});
        if (page_)
            runTask(page_->dispose(), 30000);
        page_.reset();
    }

    app::ToolsState& tools() { return page_->tools(); }
    app::LibraryState& library() { return page_->library(); }

    // QFile::copy does not overwrite, so asking for a name that is still in the music folder
    // throws. A second call with the same name works only once a replacing save has taken the
    // first file away.
    QString source(const QString& name)
    {
        const QString extension = name.section('.', -1);
        const QString path = music_ + "/" + name;
        if (!QFile::copy(cachedMinute(extension), path))
            throw std::runtime_error("copy failed");
        return path;
    }
    // Play count and rating are not in the generated file, so finding 7 and 4 after a save shows
    // that the record was carried over. The duration is what the record claims and need not match
    // the file; nullopt leaves it out.
    DesktopLibraryTrack userTrack(const QString& path, std::optional<qint64> durationMs = 60000)
    {
        return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.sourceFolder = music_;
            f.title = "Mein Lied";
            f.artist = "Eigene Band";
            f.playCount = 7;
            f.rating = 4;
            f.durationMs = durationMs;
        });
    }
    // What opening a file in the editor leaves behind, with the cuts.
    void openInEditor(const DesktopLibraryTrack& track, const QList<AudioCutRange>& cuts)
    {
        // Only track, selection and cuts are set; output folder, format, quality, fades and
        // loudness keep what the test gave them before. The selection is not a cut and must not
        // influence the save.
        page_->setState([&] {
            tools().audioEditorTrack = track;
            tools().audioEditorSelection = {0, 10000};
            tools().audioEditorCuts = cuts;
        });
    }
    // Returns every match instead of the first, so that a test can notice a duplicate record for
    // one path.
    QList<DesktopLibraryTrack> recordsOf(const QString& path)
    {
        QList<DesktopLibraryTrack> found;
        for (const DesktopLibraryTrack& track : library().libraryTracks()) {
            if (track.path() == path)
                found.append(track);
        }
        return found;
    }
    // Starts a save and answers its question: replace, copy, or none to cancel.
    std::shared_ptr<bool> startSave(std::optional<bool> replace)
    {
        // The save goes on after the click. The returned flag turns true when its task has ended,
        // and the caller has to wait for that.
        auto done = startTask(tools().saveAudioEdit());
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        EXPECT_TRUE(dialog);
        // Without a dialog the expectation above has already failed; nothing is clicked and the
        // caller's wait runs into its time limit unless the save ended by itself.
        if (dialog) {
            EXPECT_TRUE(dialog->textLabel()->text().startsWith("Die Datei wird geschnitten."));
            EXPECT_EQ(dialog->yesButton()->text(), "Original ersetzen");
            (replace ? (*replace ? dialog->yesButton() : dialog->noButton()) : dialog->leadingButton())->click();
        }
        return done;
    }
    // Takes a save to its end, whatever the answer. Saving flag and process must be cleared after
    // success, failure and cancellation alike, so this is checked here for all of them.
    void save(std::optional<bool> replace)
    {
        auto done = startSave(replace);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000));
        EXPECT_FALSE(tools().audioEditorSaving);
        EXPECT_FALSE(tools().audioEditorProcess);
    }
    // A stand-in FFmpeg: for inputs named "hang…" it writes a partial output and hangs; for
    // "fail…" it writes a partial output and fails; for "leer…" it succeeds without writing;
    // for every other it runs the real program.
    void useHangingStandIn()
    {
        // The loop takes the argument after -i as input and the last one as output: for "-i
        // /m/hang.mp3 … /m/out.mp3" the case sees "hang.mp3" and writes to /m/out.mp3. The exec
        // before sleep matters: the sleep replaces the shell under the same process id, so killing
        // the process leaves no child behind.
        const QString path = testing_support::writeFile(
            folder_ + "/program/resources/bpm_decoder/ffmpeg",
            "#!/bin/sh\ninput=\nprev=\nlast=\nfor a in \"$@\"; do [ \"$prev\" = -i ] && input=\"$a\"; prev=\"$a\"; "
            "last=\"$a\"; done\n"
            // A probe names no output: the real program answers it.
            "[ \"$last\" = \"$input\" ] && exec '" + realFfmpeg().toUtf8() + "' \"$@\"\n"
            "case \"$(basename \"$input\")\" in hang*) echo partial > \"$last\"; exec sleep 1000 ;;\n"
            "fail*) echo partial > \"$last\"; echo '  Kaputt  ' >&2; exit 1 ;;\n"
            "leer*) exit 0 ;; esac\n"
            "exec '" + realFfmpeg().toUtf8() + "' \"$@\"\n");
        // Without the owner's execute bit the script could not be started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        app::setFfmpegBaseFolderOverride(folder_ + "/program");
    }
    QString lastSnack() const { return snacks_->isEmpty() ? QString() : snacks_->last().at(0).toString(); }
    std::optional<qint64> durationOf(const QString& path) { return app::readAudioDurationMs(path, realFfmpeg()); }
    // Visibility is checked too, because a closed dialog can still exist as a top-level widget.
    bool questionShown() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<app::QuestionDialog*>(widget) && widget->isVisible())
                return true;
        }
        return false;
    }

    QString folder_;
    QString music_;
    // Declared before page_, so it is set up before the page and outlives it.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QSignalSpy> snacks_;
};

TEST_F(AudioCutSaveTest, InitialFieldsDurationAndCuts)
{
    app::ToolsState& t = tools();
    EXPECT_FALSE(t.audioEditorTrack);
    EXPECT_EQ(t.audioEditorSelection, (app::AudioSelectionRange{0, 0}));
    EXPECT_TRUE(t.audioEditorCuts.isEmpty());
    EXPECT_FALSE(t.audioEditorOutputDirectory);
    EXPECT_EQ(t.audioEditorFormatId, "mp3");
    EXPECT_EQ(t.audioEditorQuality, "320");
    EXPECT_EQ(t.audioEditorFadeSeconds, 0.0);
    EXPECT_FALSE(t.audioEditorNormalizeLoudness);
    EXPECT_FALSE(t.audioEditorSaving);
    EXPECT_TRUE(t.audioEditorStatus.isEmpty());
    EXPECT_EQ(t.audioEditorFormat().id, "mp3");
    ASSERT_TRUE(t.audioEditorPlayer());
    EXPECT_TRUE(t.audioEditorPlayer()->hasEngine());
    EXPECT_TRUE(t.audioEditorPlayer()->lastMedia().isEmpty()) << "no file is opened at construction";

    // No track and nothing in the player: 1.
    EXPECT_EQ(t.audioEditorDurationMs(), 1);
    const QString song = source("Lied.mp3");
    openInEditor(userTrack(song, std::nullopt), {});
    // The track has no duration and the player has opened nothing yet, so the fallback of 1 still
    // holds.
    EXPECT_EQ(t.audioEditorDurationMs(), 1);
    // Without a duration on the track, the player's.
    const app::MediaPlayer::OpenResult opened = runTask(t.audioEditorPlayer()->open(song), 20000);
    ASSERT_TRUE(opened.loaded()) << opened.error.toStdString();
    // The duration may become known only after open() has returned, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return t.audioEditorPlayer()->duration() > 0; }, 20000));
    EXPECT_NEAR(double(t.audioEditorDurationMs()), 60000.0, 200.0);
    openInEditor(userTrack(song, 42000), {});
    // The track's duration wins over the player's, which still has the 60 s file open.
    EXPECT_EQ(t.audioEditorDurationMs(), 42000);
    EXPECT_EQ(t.audioEditorKeepRanges(), (QList<AudioCutRange>{{0, 42000}}));

    // Adding cuts from the selection, in state changes.
    QSignalSpy changes(page_.get(), &SyncPageState::changed);
    page_->setState([&] { t.audioEditorSelection = {20000, 25000}; });
    t.addAudioEditorCut();
    page_->setState([&] { t.audioEditorSelection = {10000, 20000}; });
    t.addAudioEditorCut();
    // 20000–25000 was added first, then 10000–20000; the two touch at 20000 and become one cut,
    // whatever the order of adding.
    EXPECT_EQ(t.audioEditorCuts, (QList<AudioCutRange>{{10000, 25000}}));
    // The selection spans 99.8 ms and adds no cut; the list stays as it was.
    page_->setState([&] { t.audioEditorSelection = {30000.6, 30100.4}; });
    t.addAudioEditorCut();
    EXPECT_EQ(t.audioEditorCuts, (QList<AudioCutRange>{{10000, 25000}}));
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    // What the cut 10000–25000 leaves of 42000 ms: the pieces before and after it.
    EXPECT_EQ(t.audioEditorKeepRanges(), (QList<AudioCutRange>{{0, 10000}, {25000, 42000}}));
    page_->setState([&] { t.audioEditorFadeSeconds = 0.5; });
    // Milliseconds become seconds with three decimals. For a piece of 1.001 s and a fade of 0.5 s,
    // the fade-out starts at 1.001 - 0.5 = 0.501. A single piece still goes through concat, and
    // with loudness off anull takes that filter's place.
    EXPECT_EQ(t.audioEditorFilter({{0, 1001}}),
              "[0:a]atrim=start=0.000:end=1.001,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.500,"
              "afade=t=out:st=0.501:d=0.500[a0];[a0]concat=n=1:v=0:a=1[cut];[cut]anull[outa]");
}

TEST_F(AudioCutSaveTest, CopyModeWritesTheRestAndAddsARecord)
{
    const QString song = source("Lied.mp3");
    const QByteArray before = contentOf(song);
    const DesktopLibraryTrack track = userTrack(song);
    page_->setState([&] { library().replaceLibraryTracks({track}); });
    openInEditor(track, {{10000, 20000}});
    // The preview plays; the save pauses it first.
    app::MediaPlayer* player = tools().audioEditorPlayer();
    ASSERT_TRUE(runTask(player->open(song), 20000).loaded());
    runTask(player->play(), 20000);
    // Playback must really have begun, or the later check that the player is not playing would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }, 20000));

    save(false);

    const QString cut = music_ + "/Lied - geschnitten.mp3";
    EXPECT_EQ(filesIn(music_), (QStringList{"Lied - geschnitten.mp3", "Lied.mp3"}));
    EXPECT_EQ(contentOf(song), before);
    const std::optional<qint64> duration = durationOf(cut);
    ASSERT_TRUE(duration);
    // 60 s less the 10 s cut; the tolerance allows for MP3 frames and padding.
    EXPECT_NEAR(double(*duration), 50000.0, 300.0);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + cut);
    EXPECT_EQ(lastSnack(), "Geschnittene Datei gespeichert: Lied - geschnitten.mp3");
    const QList<DesktopLibraryTrack> copies = recordsOf(cut);
    ASSERT_EQ(copies.size(), 1);
    // The copy's record takes title and play count from the edited track, not the file's own "Aus
    // der Datei".
    EXPECT_EQ(copies[0].title(), "Mein Lied");
    EXPECT_EQ(copies[0].playCount(), 7);
    EXPECT_EQ(recordsOf(song).size(), 1);
    // The editor keeps what it had.
    ASSERT_TRUE(tools().audioEditorTrack);
    EXPECT_EQ(tools().audioEditorTrack->path(), song);
    EXPECT_EQ(tools().audioEditorCuts, (QList<AudioCutRange>{{10000, 20000}}));
    EXPECT_EQ(tools().audioEditorSelection, (app::AudioSelectionRange{0, 10000}));

    // Saves the same cuts again: the first copy is kept, and the new one gets a number.
    save(false);
    EXPECT_EQ(filesIn(music_), (QStringList{"Lied - geschnitten (2).mp3", "Lied - geschnitten.mp3", "Lied.mp3"}));
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + music_ + "/Lied - geschnitten (2).mp3");
}

// A record shorter than its file: the last piece still runs to the file's end, in both modes.
TEST_F(AudioCutSaveTest, TheLastPieceRunsToTheFilesEnd)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "copy");
        const QString song = source(replace ? "Ersetzt.mp3" : "Kopie.mp3");
        // The record claims 42 s while the file has 60 s.
        const DesktopLibraryTrack track = userTrack(song, 42000);
        page_->setState([&] { library().replaceLibraryTracks({track}); });
        openInEditor(track, {{10000, 20000}});
        save(replace);
        const QString result = replace ? song : music_ + "/Kopie - geschnitten.mp3";
        const std::optional<qint64> duration = durationOf(result);
        ASSERT_TRUE(duration);
        // 10 s before the cut and 40 s after it. If the last piece stopped at the record's 42 s,
        // only 10 + 22 = 32 s would be left.
        EXPECT_NEAR(double(*duration), 50000.0, 300.0);
    }
}

TEST_F(AudioCutSaveTest, ReplacingAnMp3InItsFolderKeepsTheRecord)
{
    const QString song = source("Lied.mp3");
    const DesktopLibraryTrack track = userTrack(song);
    page_->setState([&] { library().replaceLibraryTracks({track}); });
    // Cuts at both ends leave the single piece 5000–55000, which is 50 s.
    openInEditor(track, {{0, 5000}, {55000, 60000}});

    save(true);

    EXPECT_EQ(filesIn(music_), QStringList{"Lied.mp3"});
    const std::optional<qint64> duration = durationOf(song);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(double(*duration), 50000.0, 300.0);
    const QList<DesktopLibraryTrack> records = recordsOf(song);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].title(), "Mein Lied");
    EXPECT_EQ(records[0].playCount(), 7);
    EXPECT_EQ(records[0].rating(), 4);
    // The replaced file keeps its one record; no second one is added for the result.
    EXPECT_EQ(library().libraryTracks().size(), 1);
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + song);
}

TEST_F(AudioCutSaveTest, ReplacingAFlacAsMp3)
{
    const QString flac = source("Lied.flac");
    const DesktopLibraryTrack track = userTrack(flac);
    page_->setState([&] { library().replaceLibraryTracks({track}); });
    openInEditor(track, {{10000, 20000}});
    save(true);
    // The default format is mp3, so the result takes the source's base name with a new extension,
    // and the FLAC leaves the folder.
    EXPECT_EQ(filesIn(music_), QStringList{"Lied.mp3"});
    EXPECT_EQ(recordsOf(music_ + "/Lied.mp3").size(), 1);
    EXPECT_TRUE(recordsOf(flac).isEmpty());
    EXPECT_EQ(lastSnack(), "Geschnittene Datei gespeichert: Lied.mp3");

    // With Lied.mp3 there, the copy name is used and kept; the other file stays as it was.
    const QString again = source("Lied.flac");
    const QByteArray taken = contentOf(music_ + "/Lied.mp3");
    openInEditor(userTrack(again), {{10000, 20000}});
    save(true);
    // The FLAC is replaced here too, although its successor had to take the copy name.
    EXPECT_EQ(filesIn(music_), (QStringList{"Lied - geschnitten.mp3", "Lied.mp3"}));
    EXPECT_EQ(contentOf(music_ + "/Lied.mp3"), taken);
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + music_ + "/Lied - geschnitten.mp3");
}

TEST_F(AudioCutSaveTest, FadesAndLoudnessAreAcceptedByFfmpeg)
{
    const QString song = source("Lied.mp3");
    const QString out = folder_ + "/Ausgabe";
    QDir().mkpath(out);
    // Leaves 0–10, 20–30 and 40–60 s, together 40 s. The fades lie inside the pieces and do not
    // change that length.
    openInEditor(userTrack(song), {{10000, 20000}, {30000, 40000}});
    page_->setState([&] {
        tools().audioEditorFadeSeconds = 0.25;
        tools().audioEditorNormalizeLoudness = true;
        tools().audioEditorOutputDirectory = out;
        tools().audioEditorFormatId = "flac";
        tools().audioEditorQuality = "5";
    });
    save(false);
    EXPECT_EQ(filesIn(out), QStringList{"Lied - geschnitten.flac"});
    const std::optional<qint64> duration = durationOf(out + "/Lied - geschnitten.flac");
    ASSERT_TRUE(duration);
    EXPECT_NEAR(double(*duration), 40000.0, 300.0);
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + out + "/Lied - geschnitten.flac");
}

TEST_F(AudioCutSaveTest, NothingHappensWithoutSomethingToSave)
{
    const QString song = source("Lied.mp3");
    // No track, or no cuts: nothing at all.
    runTask(tools().saveAudioEdit());
    openInEditor(userTrack(song), {});
    runTask(tools().saveAudioEdit());
    EXPECT_TRUE(snacks_->isEmpty());

    // Cuts that leave only 40 ms: the snack bar, no question.
    openInEditor(userTrack(song), {{0, 59960}});
    // 60000 - 59960 = 40 ms. No question holds this save up, so the task can be run to its end
    // directly.
    runTask(tools().saveAudioEdit());
    EXPECT_EQ(lastSnack(), "Die Schnittbereiche würden den gesamten Titel entfernen.");
    EXPECT_FALSE(questionShown());

    // FFmpeg missing.
    app::setFfmpegBaseFolderOverride(folder_ + "/nichts");
    openInEditor(userTrack(song), {{0, 1000}});
    runTask(tools().saveAudioEdit());
    EXPECT_EQ(lastSnack(), "FFmpeg fehlt: Ohne FFmpeg kann der Schnitt nicht gespeichert werden. Bitte das Windows-Update erneut vollständig installieren.");
    EXPECT_FALSE(questionShown());
    app::setFfmpegBaseFolderOverride(app::programFolder());

    // The question cancelled or dismissed.
    save(std::nullopt);
    auto done = startTask(tools().saveAudioEdit());
    auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_TRUE(dialog);
    // Closes the dialog without any of its buttons, which has to count as a cancel.
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return *done; }));

    // The source gone before the answer.
    auto gone = startTask(tools().saveAudioEdit());
    dialog = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_TRUE(dialog);
    // The file disappears while the question is open, after the checks made before it; the save
    // has to notice this once it is answered.
    ASSERT_TRUE(QFile::remove(song));
    dialog->noButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *gone; }));

    EXPECT_TRUE(filesIn(music_).isEmpty());
    EXPECT_TRUE(tools().audioEditorStatus.isEmpty());
    EXPECT_FALSE(tools().audioEditorSaving);
    // Still the message from the missing FFmpeg: cancelling, dismissing and the vanished source
    // brought no other text.
    EXPECT_EQ(lastSnack(), "FFmpeg fehlt: Ohne FFmpeg kann der Schnitt nicht gespeichert werden. Bitte das Windows-Update erneut vollständig installieren.");
}

TEST_F(AudioCutSaveTest, FfmpegFailuresAreTheStatusAndLeaveNoFile)
{
    // Random bytes: FFmpeg's own text; its partial output goes.
    const QString random = testing_support::writeFile(music_ + "/zufall.mp3", QByteArray(200000, '\x5A'));
    openInEditor(userTrack(random), {{10000, 20000}});
    save(false);
    EXPECT_TRUE(tools().audioEditorStatus.startsWith("Fehler: ")) << tools().audioEditorStatus.toStdString();
    // "Fehler: " alone is 8 characters, so a longer status carries a reason.
    EXPECT_GT(tools().audioEditorStatus.size(), 8);
    EXPECT_FALSE(tools().audioEditorStatus.contains("FFmpeg konnte die Datei nicht schneiden."));
    EXPECT_EQ(filesIn(music_), QStringList{"zufall.mp3"});

    // An output folder that is a regular file: the source stays in replace mode.
    const QString song = source("Lied.mp3");
    const QByteArray before = contentOf(song);
    const DesktopLibraryTrack track = userTrack(song);
    page_->setState([&] {
        library().replaceLibraryTracks({track});
        tools().audioEditorOutputDirectory = testing_support::writeFile(folder_ + "/Datei", "x");
    });
    openInEditor(track, {{10000, 20000}});
    save(true);
    EXPECT_TRUE(tools().audioEditorStatus.startsWith("Fehler: ")) << tools().audioEditorStatus.toStdString();
    EXPECT_GT(tools().audioEditorStatus.size(), 8);
    // In replace mode the original may go only after a good result exists, so a failed run leaves
    // both file and record untouched.
    EXPECT_EQ(contentOf(song), before);
    EXPECT_EQ(library().libraryTracks(), QList<DesktopLibraryTrack>{track});
    EXPECT_EQ(lastSnack(), QString());
}

TEST_F(AudioCutSaveTest, AFailedRunRemovesItsPartialOutputUnderTheFinalName)
{
    useHangingStandIn();
    const QString flac = source("fail.flac");
    const QByteArray before = contentOf(flac);
    const DesktopLibraryTrack track = userTrack(flac);
    page_->setState([&] { library().replaceLibraryTracks({track}); });
    openInEditor(track, {{10000, 20000}});
    // As MP3 in replace mode the run writes fail.mp3 directly.
    save(true);
    // The script prints the word with spaces around it; the status shows it trimmed.
    EXPECT_EQ(tools().audioEditorStatus, "Fehler: Kaputt");
    // fail.mp3 is not a hidden name, so a partial output left behind would be listed here.
    EXPECT_EQ(filesIn(music_), QStringList{"fail.flac"});
    EXPECT_EQ(contentOf(flac), before);
    EXPECT_EQ(library().libraryTracks(), QList<DesktopLibraryTrack>{track});

    // A run that ends well but writes nothing.
    const QString empty = source("leer.mp3");
    openInEditor(userTrack(empty), {{10000, 20000}});
    save(false);
    // Exit code 0 is not enough: without an output file the save has failed. FFmpeg printed
    // nothing, so the general text is used.
    EXPECT_EQ(tools().audioEditorStatus, "Fehler: FFmpeg konnte die Datei nicht schneiden.");
    EXPECT_EQ(filesIn(music_), (QStringList{"fail.flac", "leer.mp3"}));
}

TEST_F(AudioCutSaveTest, CancelWhileFfmpegRunsRemovesThePartialFile)
{
    useHangingStandIn();
    const QString song = source("hang.mp3");
    const DesktopLibraryTrack track = userTrack(song);
    openInEditor(track, {{10000, 20000}});
    auto done = startSave(false);
    const QString partial = music_ + "/.hang - geschnitten.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    // Waits for the process and its partial file, so that the cancel meets a run that has already
    // written something.
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorProcess && QFile::exists(partial); }, 60000));
    EXPECT_TRUE(tools().audioEditorSaving);
    EXPECT_EQ(tools().audioEditorStatus, "Schneide und speichere „Mein Lied“ …");

    // A second save while saving does nothing.
    auto second = startTask(tools().saveAudioEdit());
    // The flag is true at once: the second call returned without waiting for anything.
    EXPECT_TRUE(*second);
    EXPECT_FALSE(questionShown());

    tools().cancelAudioEdit();
    EXPECT_TRUE(tools().audioEditorCancelRequested);
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(filesIn(music_), QStringList{"hang.mp3"});
    // A cancel is no error, so the status keeps the text of the running save.
    EXPECT_EQ(tools().audioEditorStatus, "Schneide und speichere „Mein Lied“ …");
    EXPECT_FALSE(tools().audioEditorSaving);
    EXPECT_FALSE(tools().audioEditorProcess);

    // The next save starts afresh.
    app::setFfmpegBaseFolderOverride(app::programFolder());
    save(false);
    // The name has no number, so the cancelled run left nothing under the final name, and its
    // cancel request does not stop this save.
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + music_ + "/hang - geschnitten.mp3");
}

TEST_F(AudioCutSaveTest, DisposalDuringASaveKillsFfmpegAndLeavesNoFile)
{
    useHangingStandIn();
    const QString song = source("hang.mp3");
    openInEditor(userTrack(song), {{10000, 20000}});
    // Replacing an MP3 by an MP3 in its own folder also writes under the unfinished copy name
    // first, so the original stays whole until the run has ended.
    auto done = startSave(true);
    const QString partial = music_ + "/.hang - geschnitten.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorProcess && QFile::exists(partial); }, 60000));
    runTask(page_->dispose(), 30000);
    EXPECT_TRUE(tools().audioEditorCancelRequested);
    EXPECT_FALSE(tools().audioEditorPlayer());
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); }, 10000));
    // The run was stopped before the replacement, so the original is still in its place.
    EXPECT_TRUE(QFile::exists(song));
    // Destroys the page here, so that TearDown() does not dispose of it a second time.
    page_.reset();
}

} // namespace
