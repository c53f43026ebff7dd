/*
 * Runs the tempo analysis of library tracks from start to finish on a page state and checks what
 * it leaves in the library, the MP3 tags, the log, the snack bars and the issue list. The fixture
 * supplies a temporary folder and a started page; a test then picks real FFmpeg or a shell script
 * in its place, fills the library and starts a run. Because a run first asks a question, the
 * helpers start it as a task, click an answer and wait on a shared done flag. Inputs named "hang"
 * or "wait" hold the scripted decoder still, so a test can act in the middle of a run.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "library/tags/id3_tags.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtEndian>

#include <memory>
#include <optional>

namespace {

using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 30 s of 11025 Hz PCM with a loud frame every 20 frames: 129.2 beats per minute.
QByteArray pulsePcm()
{
    // A loud frame comes every 20 × 256 = 5,120 samples, and 60 × 11025 / 5120 = 129.199, which
    // rounds to the 129.2 the tests expect.
    const qsizetype count = 30 * 11025;
    QByteArray bytes(count * 2, '\0');
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>((i / 256) % 20 == 0 ? 20000 : 0, bytes.data() + 2 * i);
    return bytes;
}

QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

void makeWithFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(realFfmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    // waitForFinished is also false when the program could not start, so a missing executable, a
    // run over 60 s and a nonzero exit code all throw before a test uses a broken input.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
}

// A click track: a 1 kHz burst of 441 samples every 20,480 samples at 44.1 kHz.
void makeClickTrack(const QString& path, const QStringList& codec)
{
    // The 20,480 samples between bursts become 5,120 at 11025 Hz, the same spacing as in pulsePcm,
    // hence 129.2 again. The single quotes are for FFmpeg's filter parser, which would otherwise
    // end the filter at the first comma. The codec options stand after the input, so they apply to
    // the output.
    makeWithFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("aevalsrc='if(lt(mod(n,20480),441),sin(2*PI*1000*t),0)':s=44100:d=30")}
                   + codec + QStringList{path});
}

// Owns the page, its snack bar recorder and the decoder setup for one test. appSupport_ is a plain
// member, so it exists before SetUp creates the page and lasts until after TearDown has destroyed
// it; the page's library file therefore goes to a fresh folder.
class BpmAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        decoders_ = folder_ + QStringLiteral("/program");
        pcm_ = testing_support::writeFile(folder_ + QStringLiteral("/pulses.pcm"), pulsePcm());
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Recording begins after the page has started, so a start-up message cannot pass for the
        // result of a run.
        snacks_ = std::make_unique<QSignalSpy>(page_.get(), &SyncPageState::snackBarRequested);
    }
    void TearDown() override
    {
        // The override is set through a free function and would outlast the fixture, sending a
        // later test to this test's decoder folder.
        app::setFfmpegBaseFolderOverride({});
        runTask(page_->dispose(), 30000);
        page_.reset();
    }

    // The decoder the locator finds: a shell script. "$input" is the path after -i.
    void useDecoder(const QByteArray& body)
    {
        // The loop takes the argument that follows -i, so the body can use $input and $name
        // whatever the rest of the command line is. A second call overwrites the script at the
        // same path, which is how the failure test swaps decoders between cases.
        const QString path = testing_support::writeFile(
            decoders_ + QStringLiteral("/resources/bpm_decoder/ffmpeg"),
            "#!/bin/sh\ninput=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = -i ] && input=\"$a\"; prev=\"$a\"; done\n"
            "name=$(basename \"$input\")\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        app::setFfmpegBaseFolderOverride(decoders_);
    }
    // Writes the pulses for every input; hangs on names starting with "hang", and waits for
    // a file "<input>.go" on names starting with "wait".
    void usePulseDecoder()
    {
        // exec replaces the shell with sleep or cat, so killing the started process stops the work
        // itself instead of leaving a child that holds the output pipe open. A waiting input polls
        // for its .go file and then goes on to the cat, so it also yields 129.2.
        useDecoder("case \"$name\" in hang*) exec sleep 1000 ;; wait*) while [ ! -e \"$input.go\" ]; do sleep 0.02; done ;; esac\n"
                   "exec cat '" + pcm_.toUtf8() + "'");
    }

    QString file(const QString& name, const QByteArray& content = QByteArray(4096, 'a'))
    {
        return testing_support::writeFile(folder_ + QLatin1Char('/') + name, content);
    }
    // With the artist "Band" and no title set here, a.flac appears in a run as "Band – a.flac",
    // the form the status and issue checks expect.
    DesktopLibraryTrack track(const QString& path, std::optional<double> bpm = std::nullopt)
    {
        return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.bpm = bpm;
            f.artist = QStringLiteral("Band");
        });
    }
    void setLibrary(const QList<DesktopLibraryTrack>& tracks)
    {
        page_->setState([&] { page_->library().replaceLibraryTracks(tracks); });
    }
    // An empty result has two meanings: no track with this path, or a track without a tempo.
    std::optional<double> libraryBpm(const QString& path) const
    {
        const DesktopLibraryTrack* entry = page_->library().trackForPath(path);
        return entry ? entry->bpm() : std::nullopt;
    }

    // Starts a run and answers its question.
    std::shared_ptr<bool> start(const QList<DesktopLibraryTrack>& tracks, bool yes = true)
    {
        // The task pauses at the question, so it is started without waiting for its end; nothing
        // could click otherwise. The returned flag turns true when the run is over, which leaves
        // the caller free to act in between.
        auto done = startTask(page_->tools().startBpmAnalysis(tracks));
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        EXPECT_TRUE(dialog);
        if (dialog)
            (yes ? dialog->yesButton() : dialog->noButton())->click();
        return done;
    }
    // A failed ASSERT leaves just this helper, so after a timeout the calling test still goes on
    // to its own checks.
    void runToEnd(const QList<DesktopLibraryTrack>& tracks)
    {
        auto done = start(tracks);
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000));
    }
    QString lastSnack() const { return snacks_->isEmpty() ? QString() : snacks_->last().at(0).toString(); }
    qsizetype logLinesWith(const QString& text) const
    {
        qsizetype count = 0;
        for (const QString& line : page_->logLines())
            count += line.contains(text) ? 1 : 0;
        return count;
    }

    QString folder_;
    QString decoders_;
    QString pcm_;
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QSignalSpy> snacks_;
};

// Each frame of the tag as id and its whole bytes (header and body).
QList<std::pair<QByteArray, QByteArray>> framesOf(const QByteArray& file)
{
    QList<std::pair<QByteArray, QByteArray>> frames;
    if (const std::optional<app::Id3v2Walk> walk = app::walkId3v2(file)) {
        const QByteArrayView bytes = walk->walkedBytes(file);
        // A frame's size excludes its 10-byte header, hence 10 + size. Comparing whole frames also
        // catches changed flags.
        for (const app::Id3v2Frame& frame : walk->frames)
            frames.append({frame.id, bytes.sliced(frame.headerOffset, 10 + frame.size).toByteArray()});
    }
    return frames;
}

// Uses real FFmpeg on a tagged MP3, an MP3 without a tag and a FLAC. The library gets 129.2 for
// the three, the MP3 tags get the whole number 129, and the FLAC stays byte for byte the same. The
// upper-case .MP3 shows that the extension is matched without regard to case.
TEST_F(BpmAnalysisTest, ClickTrackGetsItsTempoInTheLibraryAndTheMp3Tag)
{
    const QString mp3 = folder_ + QStringLiteral("/Click.MP3");
    const QString untagged = folder_ + QStringLiteral("/untagged.mp3");
    const QString flac = folder_ + QStringLiteral("/click.flac");
    const QStringList lame{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-f"), QStringLiteral("mp3")};
    makeClickTrack(mp3, lame + QStringList{QStringLiteral("-metadata"), QStringLiteral("title=Klick")});
    makeClickTrack(untagged, lame + QStringList{QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    makeClickTrack(flac, {QStringLiteral("-c:a"), QStringLiteral("flac")});
    const QByteArray mp3Before = readAll(mp3);
    const QByteArray untaggedBefore = readAll(untagged);
    const QByteArray flacBefore = readAll(flac);
    ASSERT_FALSE(app::walkId3v2(untaggedBefore));
    app::setFfmpegBaseFolderOverride(app::programFolder());
    const QList<DesktopLibraryTrack> tracks{track(mp3), track(untagged), track(flac)};
    setLibrary(tracks);

    runToEnd(tracks);

    EXPECT_EQ(libraryBpm(mp3), 129.2);
    EXPECT_EQ(libraryBpm(untagged), 129.2);
    EXPECT_EQ(libraryBpm(flac), 129.2);
    // Only TBPM is written; the record's artist and file-name title stay out of the files.
    const QByteArray mp3After = readAll(mp3);
    QList<std::pair<QByteArray, QByteArray>> carried = framesOf(mp3Before);
    // With an empty list, the comparison below would no longer show that existing frames are kept.
    ASSERT_FALSE(carried.isEmpty());
    // The new frame follows the carried ones, where the padding was.
    carried.append({"TBPM", "TBPM" + app::syncSafeBytes(4) + QByteArray(3, '\0') + "129"});
    EXPECT_EQ(framesOf(mp3After), carried);
    EXPECT_EQ(app::parseId3v2Tags(mp3After).bpm, 129.0);
    EXPECT_EQ(app::parseId3v2Tags(mp3After).title, QStringLiteral("Klick"));
    // Bytes 6 to 9 hold the tag's sync-safe size without its 10-byte header, so the audio begins
    // at 10 + size. It must be unchanged even if the tag has grown.
    EXPECT_EQ(mp3After.mid(10 + qint64(app::syncSafeInt(mp3After, 6))),
              mp3Before.mid(10 + qint64(app::syncSafeInt(mp3Before, 6))));
    // The frame has 14 bytes: id, size, two flag bytes, then a body of 4 with one encoding byte
    // and the digits 129. The three zero bytes are the flags and the encoding. The new tag's
    // header therefore carries the size 14. Plain and sync-safe sizes look the same below 128, so
    // 4 fits either reading.
    const QByteArray tempoFrame = "TBPM" + QByteArray::fromHex("00000004") + QByteArray(3, '\0') + "129";
    EXPECT_EQ(readAll(untagged), "ID3" + QByteArray::fromHex("030000") + app::syncSafeBytes(tempoFrame.size())
                                     + tempoFrame + untaggedBefore);
    EXPECT_EQ(readAll(flac), flacBefore);
    EXPECT_TRUE(page_->tools().bpmIssueTracks.isEmpty());
    EXPECT_EQ(lastSnack(), QStringLiteral("BPM-Analyse abgeschlossen: 3 Werte gespeichert."));
    EXPECT_FALSE(page_->tools().bpmAnalysisRunning);
    EXPECT_TRUE(page_->tools().bpmAnalysisStatus.isEmpty());
    EXPECT_FALSE(page_->tools().bpmProcess);
}

// The third decoder hangs until it is killed. Stopping must keep the two finished results in
// library and tags, leave d.mp3 and e.mp3 alone and not list hang.mp3 as an issue. The interrupted
// track still counts as processed, so that number ends at 3 while the saved count is 2.
TEST_F(BpmAnalysisTest, StopDuringTheThirdOfFiveKeepsTheFirstTwo)
{
    usePulseDecoder();
    QList<DesktopLibraryTrack> tracks;
    for (const char* name : {"a.mp3", "b.mp3", "hang.mp3", "d.mp3", "e.mp3"})
        tracks.append(track(file(QString::fromLatin1(name))));
    setLibrary(tracks);

    auto done = start(tracks);
    app::ToolsState& tools = page_->tools();
    // Both conditions are needed: the count can reach 2 before the third decoder has started, and
    // then there would be nothing to kill.
    ASSERT_TRUE(waitUntil([&] { return tools.bpmAnalysisProcessed == 2 && tools.bpmProcess; }, 60000));
    EXPECT_EQ(tools.bpmAnalysisStatus, QStringLiteral("Band – hang.mp3"));
    // What the card's stop does.
    page_->setState([&] { tools.bpmAnalysisCancelRequested = true; });
    // The cancel request has to be set before the kill. In the other order the run could meet the
    // dead decoder first and treat it as a failed track.
    app::killProcess(tools.bpmProcess.data());
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    EXPECT_EQ(libraryBpm(tracks[0].path()), 129.2);
    EXPECT_EQ(libraryBpm(tracks[1].path()), 129.2);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(libraryBpm(tracks[i].path()), std::nullopt) << i;
    EXPECT_EQ(app::parseId3v2Tags(readAll(tracks[0].path())).bpm, 129.0);
    EXPECT_EQ(app::parseId3v2Tags(readAll(tracks[1].path())).bpm, 129.0);
    EXPECT_EQ(app::parseId3v2Tags(readAll(tracks[3].path())).bpm, std::nullopt);
    EXPECT_TRUE(tools.bpmIssueTracks.isEmpty());
    EXPECT_EQ(tools.bpmAnalysisProcessed, 3);
    EXPECT_EQ(tools.bpmValuesSaved, 2);
    EXPECT_EQ(lastSnack(), QStringLiteral("BPM-Analyse abgebrochen: 2 Werte gespeichert."));
    EXPECT_FALSE(tools.bpmAnalysisRunning);
}

// Zero and negative values count as no tempo, like an absent one, so three of four tracks are
// candidates. The fourth keeps 127.0 although the decoder's pulses would give 129.2, which shows
// that it was left out.
TEST_F(BpmAnalysisTest, OnlyTracksWithoutATempoAreAnalysed)
{
    usePulseDecoder();
    const QList<DesktopLibraryTrack> tracks{track(file(QStringLiteral("zero.flac")), 0.0),
                                            track(file(QStringLiteral("minus.flac")), -1.0),
                                            track(file(QStringLiteral("none.flac"))),
                                            track(file(QStringLiteral("set.flac")), 127.0)};
    setLibrary(tracks);
    runToEnd(tracks);
    EXPECT_EQ(page_->tools().bpmAnalysisTotal, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(libraryBpm(tracks[i].path()), 129.2) << i;
    EXPECT_EQ(libraryBpm(tracks[3].path()), 127.0);
}

TEST_F(BpmAnalysisTest, NoCandidatesOrNoYesRunsNothing)
{
    usePulseDecoder();
    const QList<DesktopLibraryTrack> tagged{track(file(QStringLiteral("set.flac")), 127.0)};
    // Nobody answers a dialog here, so a question would keep this task from finishing.
    runTask(page_->tools().startBpmAnalysis(tagged));
    EXPECT_EQ(lastSnack(), QStringLiteral("Alle ausgewählten Titel haben bereits eine BPM-Angabe."));
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<app::QuestionDialog*>(widget) && widget->isVisible());

    const QList<DesktopLibraryTrack> tracks{track(file(QStringLiteral("a.flac")))};
    setLibrary(tracks);
    // First the cancel button, then closing the window; both must count as no. The page is shared
    // by the two passes, so the second also shows that a declined start does not block the next.
    for (const bool closeIt : {false, true}) {
        auto done = startTask(page_->tools().startBpmAnalysis(tracks));
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Fehlende BPM analysieren?"));
        EXPECT_TRUE(dialog->textLabel()->text().startsWith(QStringLiteral("1 Titel werden lokal analysiert.")));
        EXPECT_EQ(dialog->noButton()->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(dialog->yesButton()->text(), QStringLiteral("Analyse starten"));
        if (closeIt)
            dialog->reject();
        else
            dialog->noButton()->click();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        EXPECT_EQ(page_->tools().bpmAnalysisTotal, 0);
        EXPECT_EQ(libraryBpm(tracks[0].path()), std::nullopt);
    }
}

TEST_F(BpmAnalysisTest, ASecondStartWhileRunningDoesNothing)
{
    usePulseDecoder();
    const QString waiting = file(QStringLiteral("wait.flac"));
    const QList<DesktopLibraryTrack> tracks{track(waiting)};
    setLibrary(tracks);
    auto done = start(tracks);
    ASSERT_TRUE(waitUntil([&] { return bool(page_->tools().bpmProcess); }, 60000));
    auto second = startTask(page_->tools().startBpmAnalysis(tracks));
    // The flag is already true right after the start: with a run active, a second one returns at
    // once, without a question.
    EXPECT_TRUE(*second);
    file(QStringLiteral("wait.flac.go"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_EQ(page_->tools().bpmAnalysisTotal, 1);
    EXPECT_EQ(libraryBpm(waiting), 129.2);
}

// The question still comes first, as runToEnd has to click yes before the message appears. The
// total stays 0, so the run ends before a track is counted.
TEST_F(BpmAnalysisTest, MissingDecoderShowsItsMessage)
{
    app::setFfmpegBaseFolderOverride(folder_ + QStringLiteral("/nothing"));
    const QList<DesktopLibraryTrack> tracks{track(file(QStringLiteral("a.flac")))};
    runToEnd(tracks);
    EXPECT_EQ(lastSnack(),
              QStringLiteral("Der BPM-Decoder fehlt. Bitte das Windows-Update erneut vollständig installieren."));
    EXPECT_FALSE(page_->tools().bpmAnalysisRunning);
    EXPECT_EQ(page_->tools().bpmAnalysisTotal, 0);
}

// Failures come in two kinds. Audio that decodes but yields no tempo, being too short or silent,
// becomes an issue without a log line; a failed decode or tag write is logged as well. Either way
// the library gets no tempo and the run still ends as completed, with 0 values saved.
TEST_F(BpmAnalysisTest, FailuresBecomeIssuesAndLogLines)
{
    struct Case {
        const char* name;
        QByteArray decoder; // empty: the real FFmpeg
        QString file;
        QString logged; // empty: no log line
    };
    const QString real = realFfmpeg();
    // The short case delivers 100,000 bytes, about 4.5 s; the silent one 600,000 bytes, about 27
    // s, so length is not what stops it. The hanging scripts create .ready after writing any error
    // text, which is expected trimmed in the log. For the endless output the clock is not moved,
    // so that run has to end without the three-minute jump.
    const Case cases[] = {
        {"random bytes", {}, file(QStringLiteral("random.mp3"), QByteArray(200000, '\x5A')), QStringLiteral("random.mp3: ")},
        {"under 8 s", "exec head -c 100000 '" + pcm_.toUtf8() + "'", file(QStringLiteral("short.flac")), {}},
        {"silence", "exec head -c 600000 /dev/zero", file(QStringLiteral("silent.flac")), {}},
        {"hangs silently", "touch \"$input.ready\"; exec sleep 1000", file(QStringLiteral("quiet.flac")),
         QStringLiteral("quiet.flac: Audio konnte nicht gelesen werden.")},
        {"hangs after an error text", "echo ' Strom kaputt ' >&2; touch \"$input.ready\"; exec sleep 1000",
         file(QStringLiteral("broken.flac")),
         QStringLiteral("broken.flac: Strom kaputt")},
        {"endless output", "exec yes", file(QStringLiteral("endless.flac")),
         QStringLiteral("endless.flac: Audio konnte nicht gelesen werden.")},
        {"a folder named like an MP3", "exec cat '" + pcm_.toUtf8() + "'", folder_ + QStringLiteral("/x.mp3"),
         QStringLiteral("x.mp3: ")},
    };
    // The script ignores its input, so a folder decodes well and the case fails at writing the
    // tag. Making it with file() would put a regular file there instead.
    QDir().mkpath(folder_ + QStringLiteral("/x.mp3"));
    for (const Case& c : cases) {
        if (c.decoder.isEmpty())
            app::setFfmpegBaseFolderOverride(app::programFolder());
        else
            useDecoder(c.decoder);
        const QList<DesktopLibraryTrack> tracks{track(c.file)};
        setLibrary(tracks);
        // Lines from earlier cases stay in the log, so the count is taken before the run. The
        // issue list needs no such baseline: it must hold just this run's track.
        const qsizetype failures = logLinesWith(QStringLiteral("BPM-Analyse fehlgeschlagen für "));
        auto done = start(tracks);
        if (c.decoder.contains("sleep")) {
            // The decoder hangs: three minutes pass on the page's clock.
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(c.file + QStringLiteral(".ready")); }, 60000));
            // The jump replaces a real wait. It comes after .ready has appeared, so the time
            // passes while the decoder is running.
            page_->clock().advance(180000);
        }
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000)) << c.name;
        EXPECT_EQ(page_->tools().bpmIssueTracks, QStringList{QStringLiteral("Band – ") + tracks[0].fileName()}) << c.name;
        EXPECT_EQ(libraryBpm(c.file), std::nullopt) << c.name;
        EXPECT_EQ(logLinesWith(QStringLiteral("BPM-Analyse fehlgeschlagen für ")), failures + (c.logged.isEmpty() ? 0 : 1))
            << c.name;
        if (!c.logged.isEmpty())
            EXPECT_EQ(logLinesWith(QStringLiteral("BPM-Analyse fehlgeschlagen für ") + c.logged), 1) << c.name;
        EXPECT_EQ(lastSnack(), QStringLiteral("BPM-Analyse abgeschlossen: 0 Werte gespeichert.")) << c.name;
    }
}

// While wait.flac is being decoded, the other track leaves the library and this one gets a new
// title. The run must add its tempo to the current record; writing back the copy it was started
// with would undo the title. The removed track must not return, though it still counts in the 2
// saved values.
TEST_F(BpmAnalysisTest, AnEditDuringTheRunKeepsItsChangeAndGetsTheTempo)
{
    usePulseDecoder();
    const QString waiting = file(QStringLiteral("wait.flac"));
    const QString removed = file(QStringLiteral("gone.flac"));
    const QList<DesktopLibraryTrack> tracks{track(removed), track(waiting)};
    setLibrary(tracks);
    // The selection is assigned from the list's track, so a tempo stored just in the library list
    // would leave it stale.
    page_->setState([&] { page_->library().selectedTrack = tracks[1]; });
    auto done = start(tracks);
    ASSERT_TRUE(waitUntil([&] { return page_->tools().bpmAnalysisStatus == QStringLiteral("Band – wait.flac"); }, 60000));
    DesktopLibraryTrack::Changes edit;
    edit.title = QStringLiteral("Neuer Titel");
    page_->setState([&] {
        app::LibraryState& library = page_->library();
        library.replaceLibraryTracks({library.libraryTracks()[1].copyWith(edit)});
    });
    file(QStringLiteral("wait.flac.go"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    ASSERT_EQ(page_->library().libraryTracks().size(), 1);
    const DesktopLibraryTrack& now = page_->library().libraryTracks()[0];
    EXPECT_EQ(now.title(), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(now.bpm(), 129.2);
    ASSERT_TRUE(page_->library().selectedTrack);
    EXPECT_EQ(page_->library().selectedTrack->bpm(), 129.2);
    EXPECT_EQ(lastSnack(), QStringLiteral("BPM-Analyse abgeschlossen: 2 Werte gespeichert."));
}

// A failed save does not fail the run: it gives one log line, while the tempo stays in the library
// in memory and is still counted in the snack bar.
TEST_F(BpmAnalysisTest, AFailedSaveIsLoggedAndTheTemposStayInMemory)
{
    usePulseDecoder();
    const QList<DesktopLibraryTrack> tracks{track(file(QStringLiteral("a.flac")))};
    setLibrary(tracks);
    // The store cannot write its temporary file where a folder stands.
    testing_support::writeFile(appSupport_.path() + QStringLiteral("/desktop_music_library.json.tmp/blocker"), "x");
    runToEnd(tracks);
    EXPECT_EQ(logLinesWith(QStringLiteral("Die Mediathek konnte nicht gespeichert werden: ")), 1);
    EXPECT_EQ(lastSnack(), QStringLiteral("BPM-Analyse abgeschlossen: 1 Werte gespeichert."));
    EXPECT_EQ(libraryBpm(tracks[0].path()), 129.2);
    EXPECT_FALSE(page_->tools().bpmAnalysisRunning);
}

// Fills the list directly, without a run, and shows the dialog with two lines and with none. The
// markup in the first line must appear as typed, hence the plain text format; with automatic
// detection a label would render it bold.
TEST_F(BpmAnalysisTest, IssueDialogListsTheLinesOrSaysThereAreNone)
{
    for (const QStringList& lines : {QStringList{QStringLiteral("A – <b>eins</b>"), QStringLiteral("B – zwei")}, QStringList{}}) {
        page_->tools().bpmIssueTracks = lines;
        auto done = startTask(page_->tools().showBpmIssueTracks());
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // A closed dialog from the previous pass may still be among the top-level widgets,
                // so visibility decides which one is current.
                if (widget->objectName() == QStringLiteral("bpmIssuesDialog") && widget->isVisible())
                    dialog = qobject_cast<QDialog*>(widget);
            }
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ohne sicheren BPM-Wert"));
        EXPECT_EQ(dialog->width(), 500);
        QStringList shown;
        for (QLabel* label : dialog->findChildren<QLabel*>(QStringLiteral("bpmIssueLine"))) {
            shown.append(label->text());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(shown, lines);
        // Separators stand between lines: two lines give 1, and for an empty list the maximum
        // turns -1 into 0.
        EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("bpmIssueSeparator")).size(), std::max<qsizetype>(lines.size() - 1, 0));
        EXPECT_EQ(dialog->findChildren<QLabel*>(QStringLiteral("bpmIssuesEmpty")).size(), lines.isEmpty() ? 1 : 0);
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("bpmIssuesCloseButton"));
        ASSERT_TRUE(close);
        EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
        close->click();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }
}

} // namespace
