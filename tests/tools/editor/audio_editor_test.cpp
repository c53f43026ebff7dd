/*
 * Tests the audio editor from its small helper functions up to a save from the page with a real
 * FFmpeg. The first tests need no application state; they cover the choice of format, the
 * waveform's bars and painting, and the texts. The others use a fixture that starts a
 * SyncPageState, whose tools() holds the editor's state and player. State changes reach the
 * widgets through the changed signal and refresh(), so the tests let events run before they read a
 * widget. Test audio is generated once and copied into a fresh folder for each test that needs it.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/file_choice.h"
#include "core/folder_choice.h"
#include "library/library_state.h"
#include "playback/audio_reactive_analysis.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/editor/audio_editor_page.h"
#include "tools/editor/editor_track_picker.h"
#include "tools/tools_state.h"
#include "ui/elided_label.h"
#include "ui/question_dialog.h"
#include "ui/range_slider.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QImage>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using app::AudioCutRange;
using app::AudioEditorPage;
using app::AudioReactiveFrame;
using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// The folder is passed in and not taken from the base folder override, which one test points at a
// script.
QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// A file made by FFmpeg once per executable: a name, the lavfi source and the codec options.
QString cachedFixture(const QString& name, const QString& source, const QStringList& codec)
{
    // One folder serves the whole run of the executable. Its files are shared between tests, so
    // each test works on a copy.
    static const QString folder = testing_support::makeTempFolder();
    const QString path = folder + "/" + name;
    // The name alone decides whether a file is made again, so a different source or codec needs a
    // name of its own.
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        // The title written here is what the editor shows for a file without a library record; the
        // opening test expects "Ton".
        ffmpeg.start(realFfmpeg(), QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", source} + codec
                                       + QStringList{"-metadata", "title=Ton", "-metadata", "artist=Generator", path});
        // A program that does not start or takes over two minutes ends here as well, and the
        // exception fails the test that asked for the file.
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return path;
}

QString fourMinutes()
{
    // The low rate keeps a long track small: 240 s at 32 kbit/s is about 960 kB.
    return cachedFixture("four.mp3", "sine=frequency=440:duration=240:sample_rate=8000",
                         {"-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k"});
}
QString sixSeconds()
{
    // Uncompressed samples give an exact length, so tests can expect 6000 ms where the MP3 needs a
    // tolerance.
    return cachedFixture("six.wav", "sine=frequency=440:duration=6:sample_rate=8000", {"-ac", "1", "-c:a", "pcm_s16le"});
}
// Loud for two seconds, then quiet for two.
QString loudThenQuiet()
{
    // The commas inside the expression are escaped because FFmpeg would otherwise read them as the
    // separator between two filters.
    return cachedFixture("loudquiet.wav",
                         "aevalsrc=if(lt(t\\,2)\\,0.9\\,0.05)*sin(2*PI*220*t):s=8000:d=4", {"-c:a", "pcm_s16le"});
}

// Puts each level into the first field of a frame and leaves the rest at zero or false, as the
// bars are tested on that field alone.
QList<AudioReactiveFrame> framesOf(const QList<float>& levels)
{
    QList<AudioReactiveFrame> frames;
    for (float level : levels)
        frames.append(AudioReactiveFrame{level, 0, 0, 0, false});
    return frames;
}

// The ending decides regardless of letter case. Unknown endings such as .wma and .aiff, and names
// without one, fall back to MP3. A dot in a folder name does not count, so "/m/ordner.flac/ohne"
// is MP3 too.
TEST(AudioEditorFormat, TheExtensionChoosesTheFormatAndItsLastQuality)
{
    const struct {
        const char* file;
        const char* id;
        const char* quality;
    } cases[] = {{"/m/a.wma", "mp3", "320"},       {"/m/a.m4a", "aac", "256"},    {"/m/a.AAC", "aac", "256"},
                 {"/m/a.ogg", "vorbis", "8"},      {"/m/a.opus", "opus", "192"},  {"/m/a.wav", "wav", "pcm_s32le"},
                 {"/m/a.flac", "flac", "8"},       {"/m/a.mp3", "mp3", "320"},    {"/m/a.aiff", "mp3", "320"},
                 {"/m/ohne", "mp3", "320"},        {"/m/ordner.flac/ohne", "mp3", "320"},
                 {"C:\\m\\x.Flac", "flac", "8"}};
    for (const auto& c : cases) {
        const app::AudioConversionFormat& format = app::editorFormatForFile(c.file);
        EXPECT_EQ(format.id, c.id) << c.file;
        // Reading the last entry of an empty list would be undefined, so the test stops here in
        // that case.
        ASSERT_FALSE(format.qualities.isEmpty());
        EXPECT_EQ(format.qualities.last().value, c.quality) << c.file;
    }
}

TEST(AudioEditorWaveformValues, ShortAnalysesGiveABarPerFrameWithinTheFloor)
{
    QList<float> levels;
    // The levels climb in ninths from 0 to 1 and start again every ten frames, so frame 5 holds
    // 5/9 and frame 9 holds 1.
    for (int i = 0; i < 200; ++i)
        levels.append(float(i % 10) / 9.0f);
    levels[3] = 1.5f; // out of range both ways
    levels[4] = -0.2f;
    const QList<double> bars = app::audioEditorWaveformValues(framesOf(levels));
    ASSERT_EQ(bars.size(), 200);
    // A level of zero is lifted to 0.08, the lowest bar, so silence still shows. Levels above 1
    // are held at 1, and negative ones end at the same floor as silence.
    EXPECT_DOUBLE_EQ(bars[0], 0.08);
    EXPECT_DOUBLE_EQ(bars[3], 1.0);
    EXPECT_DOUBLE_EQ(bars[4], 0.08);
    EXPECT_NEAR(bars[9], 1.0, 1e-6);
    EXPECT_NEAR(bars[5], 5.0 / 9.0, 1e-6);
    EXPECT_TRUE(app::audioEditorWaveformValues({}).isEmpty());
}

TEST(AudioEditorWaveformValues, LongAnalysesGive360BarsOfTheLoudestFrame)
{
    // 7200 frames: windows of 20; the loudest sits at a different place in each.
    QList<float> levels(7200, 0.01f);
    // Bar 21, for example, has its peak at frame 21 * 20 + 1 = 421. As the peak moves through the
    // window, neither an average nor a fixed sample per window would pass. The peaks rise from 0.1
    // to 0.9, so each bar also has a value of its own.
    for (int j = 0; j < 360; ++j)
        levels[j * 20 + (j % 20)] = 0.1f + 0.8f * float(j) / 359.0f;
    const QList<double> bars = app::audioEditorWaveformValues(framesOf(levels));
    ASSERT_EQ(bars.size(), 360);
    for (int j = 0; j < 360; ++j)
        ASSERT_NEAR(bars[j], 0.1 + 0.8 * j / 359.0, 1e-5) << j;

    // 1000 frames: windows of floor(j n / 360) up to ceil((j + 1) n / 360) overlap by one.
    QList<float> uneven(1000, 0.0f);
    uneven[2] = 0.5f; // in the windows of bars 0 and (overlapping) nothing else
    uneven[3] = 0.7f; // bar 1: frames 2..5; bar 0: frames 0..2
    const QList<double> unevenBars = app::audioEditorWaveformValues(framesOf(uneven));
    ASSERT_EQ(unevenBars.size(), 360);
    // With 1000 frames, bar 0 runs from 0 up to ceil(2.78) = 3, so it sees frames 0 to 2 and takes
    // 0.5. Bar 1 runs from floor(2.78) = 2 up to ceil(5.56) = 6; it holds both peaks and takes the
    // larger, 0.7. Bar 2 starts at frame 5 and finds only silence.
    EXPECT_NEAR(unevenBars[0], 0.5, 1e-6);
    EXPECT_NEAR(unevenBars[1], 0.7, 1e-6);
    EXPECT_DOUBLE_EQ(unevenBars[2], 0.08);
    EXPECT_DOUBLE_EQ(unevenBars[359], 0.08);
}

TEST(AudioEditorTexts, CutLabelsAndSliderSteps)
{
    // Seconds are cut off, not rounded: 130999 ms is 2:10. Minutes run on past 59 without an hour
    // field, as in 100:00.
    EXPECT_EQ(app::audioEditorCutLabel({65500, 130999}), "1:05 – 2:10");
    EXPECT_EQ(app::audioEditorCutLabel({0, 59999}), "0:00 – 0:59");
    EXPECT_EQ(app::audioEditorCutLabel({600000, 6000000}), "10:00 – 100:00");
    // The slider has a step for each whole second, at least 1 and at most 600. So 1999 ms gives 1,
    // 600999 ms gives 600, and three hours give 600 as well.
    const struct {
        qint64 ms;
        int steps;
    } cases[] = {{1, 1}, {500, 1}, {1999, 1}, {240000, 240}, {600999, 600}, {25 * 60000, 600}, {3 * 3600000, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(app::audioEditorSliderSteps(c.ms), c.steps) << c.ms;
}

// Position events repaint only the strip around the moving playhead: what is on screen must
// still equal a whole fresh paint, forwards, backwards and in long jumps.
TEST(AudioEditorWaveformPaint, PartialRepaintsMatchAWholePaint)
{
    app::AudioEditorWaveform wave;
    QList<double> values;
    // Steps of 37 modulo 100 give neighbouring bars clearly different heights, so a strip painted
    // in the wrong place shows up in the comparison.
    for (int i = 0; i < 360; ++i)
        values.append(0.08 + 0.9 * double((i * 37) % 100) / 100.0);
    wave.setDuration(600000);
    wave.setValues(values, "bars");
    wave.setCuts({{100000, 160000}, {300000, 310000}});
    wave.setSelection({20000, 90000});
    wave.resize(1200, app::AudioEditorWaveform::kHeight);
    wave.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wave));
    // Pending paint requests are carried out first, so the picture from the screen includes the
    // partial repaint. Both pictures are brought to the same pixel format, as they could otherwise
    // differ without a visible difference.
    const auto onScreen = [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return wave.screen()->grabWindow(wave.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The moves include short steps, steps backwards, both ends of the track, and places inside
    // the selection (89000) and inside each cut (150000 and 305000).
    for (qint64 at : {0LL, 1000LL, 1500LL, 90000LL, 89000LL, 150000LL, 599999LL, 600000LL, 5000LL, 305000LL}) {
        wave.setProgressMs(at);
        const QImage shown = onScreen();
        // grab() renders the whole widget into a new image, so this side of the comparison holds
        // nothing left over from earlier positions.
        const QImage whole = wave.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size()) << at;
        EXPECT_TRUE(shown == whole) << "stale pixels after a move to " << at << " ms";
    }
}

class AudioEditorTest : public ::testing::Test {
protected:
    // The base folder is set before the page state starts, and the spy can only be attached once
    // that state exists. From then on it records the snack bar messages that lastSnack() reads.
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        app::setFfmpegBaseFolderOverride(app::programFolder());
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        snacks_ = std::make_unique<QSignalSpy>(page_.get(), &SyncPageState::snackBarRequested);
    }
    // Runs even after a failed SetUp, hence the test for page_. The prepared dialog answers and
    // the folder override are global and would otherwise reach the next test. The editor goes
    // before the state that it shows, and that state is only deleted once its dispose task has
    // ended.
    void TearDown() override
    {
        app::setFileChoiceAnswer({});
        app::setFolderChoiceAnswer({});
        editor_.reset();
        if (page_)
            runTask(page_->dispose(), 30000);
        page_.reset();
        app::setFfmpegBaseFolderOverride({});
    }
    app::ToolsState& tools() { return page_->tools(); }
    app::MediaPlayer& player() { return *tools().audioEditorPlayer(); }
    // QFile::copy does not overwrite, so using the same name twice within one test throws.
    QString copy(const QString& fixture, const QString& name)
    {
        const QString path = folder_ + "/" + name;
        if (!QFile::copy(fixture, path))
            throw std::runtime_error("copy failed");
        return path;
    }
    // Waits for the task but says nothing about success; the tests look at audioEditorTrack or the
    // snack bar for that.
    void open(const QString& file) { runTask(tools().openAudioEditorFile(file), 30000); }
    // The fixture takes over the page widget and deletes it in TearDown or on the next call. The
    // connection is what makes the widgets follow setState(); without it they would keep showing
    // the state from when the page was made.
    AudioEditorPage& showEditor(int width = 1200)
    {
        editor_.reset(qobject_cast<AudioEditorPage*>(tools().audioEditorPage()));
        QObject::connect(page_.get(), &SyncPageState::changed, editor_.get(), &AudioEditorPage::refresh);
        editor_->resize(width, 1000);
        editor_->show();
        return *editor_;
    }
    // Handles what is already queued and does not wait for more. Work by FFmpeg or the player
    // needs waitUntil() instead.
    void settle() { QCoreApplication::processEvents(); }
    QString lastSnack() const { return snacks_->isEmpty() ? QString() : snacks_->last().at(0).toString(); }

    QString folder_;
    // Declared before page_, so it exists before the state starts and is destroyed after the state
    // is gone.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QSignalSpy> snacks_;
    std::unique_ptr<AudioEditorPage> editor_;
};

TEST_F(AudioEditorTest, OpeningSetsTheSelectionFormatAndKeepsTheOutputSettings)
{
    // These values are there before the first file is opened. The folder, fade and loudness
    // choices have to survive both openings, while the old status text has to go.
    page_->setState([&] {
        tools().audioEditorOutputDirectory = folder_;
        tools().audioEditorFadeSeconds = 0.25;
        tools().audioEditorNormalizeLoudness = true;
        tools().audioEditorStatus = "Gespeichert: alt";
    });
    const QString four = copy(fourMinutes(), "vier.mp3");
    open(four);
    ASSERT_TRUE(tools().audioEditorTrack);
    EXPECT_EQ(tools().audioEditorTrack->path(), four);
    EXPECT_EQ(tools().audioEditorTrack->title(), "Ton");
    // The tolerance allows for the length of an MP3, which need not come out at exactly 240 s.
    EXPECT_NEAR(double(tools().audioEditorDurationMs()), 240000, 500);
    // A new file starts with its first ten seconds selected; the shorter WAV below is selected
    // over its whole six seconds.
    EXPECT_EQ(tools().audioEditorSelection, (app::AudioSelectionRange{0, 10000}));
    EXPECT_EQ(tools().audioEditorFormatId, "mp3");
    EXPECT_EQ(tools().audioEditorQuality, "320");
    EXPECT_TRUE(tools().audioEditorStatus.isEmpty());
    EXPECT_TRUE(page_->library().libraryTracks().isEmpty()); // read, not added
    EXPECT_FALSE(player().playing());

    // Gives the second opening a cut that it has to clear.
    page_->setState([&] { tools().audioEditorCuts = {{1000, 2000}}; });
    const QString six = copy(sixSeconds(), "sechs.wav");
    open(six);
    EXPECT_EQ(tools().audioEditorTrack->path(), six);
    EXPECT_NEAR(tools().audioEditorSelection.endMs, 6000, 100);
    EXPECT_EQ(tools().audioEditorSelection.startMs, 0);
    EXPECT_TRUE(tools().audioEditorCuts.isEmpty());
    EXPECT_EQ(tools().audioEditorFormatId, "wav");
    EXPECT_EQ(tools().audioEditorQuality, "pcm_s32le");
    EXPECT_EQ(tools().audioEditorOutputDirectory, folder_);
    EXPECT_EQ(tools().audioEditorFadeSeconds, 0.25);
    EXPECT_TRUE(tools().audioEditorNormalizeLoudness);
    EXPECT_EQ(player().lastMedia(), six);
}

TEST_F(AudioEditorTest, BadFilesKeepThePreviousOneOpen)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    open(six);
    ASSERT_TRUE(tools().audioEditorTrack);

    // Missing files (a moved library entry) do nothing at all.
    const DesktopLibraryTrack moved = testing_support::makeFileTrack(folder_ + "/weg.mp3");
    // The record names a file that was never written, so the library knows the path but the disk
    // does not.
    page_->library().replaceLibraryTracks({moved});
    open(moved.path());
    open(QString());
    EXPECT_EQ(tools().audioEditorTrack->path(), six);
    // Neither the missing file nor the empty path may cause a message.
    EXPECT_EQ(snacks_->size(), 0);

    // Random bytes named .mp3.
    QByteArray noise(64 * 1024, 0);
    // The pattern comes from a formula, so the broken file has the same bytes in every run.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString broken = testing_support::writeFile(folder_ + "/kaputt.mp3", noise);
    open(broken);
    // Only the fixed beginning is compared; the reason after it is left open.
    EXPECT_TRUE(lastSnack().startsWith("Datei konnte nicht geöffnet werden: ")) << lastSnack().toStdString();
    EXPECT_EQ(tools().audioEditorTrack->path(), six);
    // The player has to end up with the earlier file again, or the page would show one track and
    // play another. This is waited for, as the player may still be loading.
    EXPECT_TRUE(waitUntil([&] { return player().lastMedia() == six && player().holdsMedia(); }, 20000));
}

TEST_F(AudioEditorTest, ALibraryRecordIsUsedForItsPath)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    // The record gets a wrong length on purpose, 5000 ms for a file of six seconds, to show which
    // of the two the editor uses.
    const DesktopLibraryTrack known = testing_support::makeFileTrack(six, [](app::DesktopLibraryTrackFields& f) {
        f.title = "Aus der Mediathek";
        f.durationMs = 5000;
    });
    page_->library().replaceLibraryTracks({known});
    open(six);
    ASSERT_TRUE(tools().audioEditorTrack);
    EXPECT_EQ(tools().audioEditorTrack->title(), "Aus der Mediathek");
    // The record's length is not the file's: the editor shows and cuts the file's six seconds.
    EXPECT_EQ(tools().audioEditorDurationMs(), 6000);
    EXPECT_EQ(tools().audioEditorSelection.endMs, 6000);
    auto& editor = showEditor();
    settle();
    EXPECT_TRUE(editor.timeLabel()->text().endsWith("/ 0:06")) << editor.timeLabel()->text().toStdString();
    // Half the width of a 6000 ms track is 3000; with the record's length it would be 2500.
    EXPECT_EQ(editor.waveform()->seekTargetFor(editor.waveform()->width() / 2.0), 3000);
    page_->setState([&] { tools().audioEditorSelection = {1000, 2000}; });
    tools().addAudioEditorCut();
    // The last piece runs to 6000. With the record's length, the cut would lose the final second.
    EXPECT_EQ(tools().audioEditorKeepRanges(), (QList<AudioCutRange>{{0, 1000}, {2000, 6000}}));
}

TEST_F(AudioEditorTest, SelectionEndsFollowTheCursorKeepingAMinimum)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    open(six);
    // The chosen end moves to the cursor and the other stays, with at least 100 ms between them.
    // Setting the end at 2000 with a start of 1950 gives 2050; setting the start at 3950 with an
    // end of 4000 gives 3900. Cursors outside the track are held at 0 and 6000.
    const struct {
        qint64 cursor;
        double start, end;
        bool setEnd;
        double wantStart, wantEnd;
    } cases[] = {{2000, 0, 4000, true, 0, 2000},       {2000, 1950, 4000, true, 1950, 2050},
                 {2000, 0, 4000, false, 2000, 4000},   {3950, 0, 4000, false, 3900, 4000},
                 {-30, 500, 4000, false, 0, 4000},     {99999, 0, 4000, true, 0, 6000}};
    for (const auto& c : cases) {
        // The position is written into the state directly, as a seek in the player would not land
        // on exact milliseconds.
        page_->setState([&] {
            tools().audioEditorPosition = c.cursor;
            tools().audioEditorSelection = {c.start, c.end};
        });
        c.setEnd ? tools().setAudioEditorSelectionEnd() : tools().setAudioEditorSelectionStart();
        EXPECT_EQ(tools().audioEditorSelection, (app::AudioSelectionRange{c.wantStart, c.wantEnd})) << c.cursor;
    }
}

TEST_F(AudioEditorTest, PositionEventsAreStoredOnlyWhileAFileIsOpen)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    // The player reports positions while the editor has nothing open.
    ASSERT_TRUE(runTask(player().open(six), 20000).loaded());
    QSignalSpy positions(&player(), &app::MediaPlayer::positionChanged);
    runTask(player().play(), 10000);
    // Three reports have to arrive first. Otherwise the zero below would only show that the player
    // had not started yet.
    ASSERT_TRUE(waitUntil([&] { return positions.size() >= 3; }, 20000));
    EXPECT_EQ(tools().audioEditorPosition, 0);
    runTask(player().pause(), 10000);

    open(six);
    auto& editor = showEditor();
    // The player seeks in microseconds, while the editor keeps its position in milliseconds.
    runTask(player().seek(3500 * 1000), 10000);
    // The engine lands near the target (not exactly, for some formats).
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorPosition >= 2500; }, 20000))
        << tools().audioEditorPosition << " " << player().position();
    // The value is kept so that the label is compared with one position. 3480 ms, for example,
    // shows as 0:03, because the division drops the rest.
    const qint64 at = tools().audioEditorPosition;
    // The page follows the stream without a state change.
    EXPECT_EQ(editor.timeLabel()->text(), QStringLiteral("0:0%1 / 0:06").arg(at / 1000));
    EXPECT_NEAR(editor.waveform()->progress(), double(at) / double(tools().audioEditorDurationMs()), 1e-9);
}

TEST_F(AudioEditorTest, ATapSeeksToItsShareOfTheLength)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    page_->library().replaceLibraryTracks({testing_support::makeFileTrack(six, [](app::DesktopLibraryTrackFields& f) {
        f.durationMs = 6000;
    })});
    open(six);
    auto& editor = showEditor();
    app::AudioEditorWaveform* wave = editor.waveform();
    ASSERT_GT(wave->width(), 0);
    // The target is the share of the width times the length: a quarter of 6000 is 1500. Places
    // left or right of the waveform are held at 0 and at the full length.
    EXPECT_EQ(wave->seekTargetFor(wave->width() / 4.0), 1500);
    EXPECT_EQ(wave->seekTargetFor(-5), 0);
    EXPECT_EQ(wave->seekTargetFor(wave->width() * 3.0), 6000);
    // The click falls on a whole pixel and the player need not land exactly on the target, so 100
    // ms of difference are allowed.
    QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(wave->width() / 4, 75));
    EXPECT_TRUE(waitUntil([&] { return std::abs(tools().audioEditorPosition - 1500) < 100; }, 20000))
        << tools().audioEditorPosition;

    app::AudioEditorWaveform narrow;
    narrow.setDuration(6000);
    narrow.resize(0, 150);
    // Without a width there is no share to work out, so the result has to test false and must not
    // come from a division by zero.
    EXPECT_FALSE(narrow.seekTargetFor(0));
}

TEST_F(AudioEditorTest, ThePageShowsTheTrackCutsAndOptions)
{
    // The page is shown before a file is opened, so that its empty state can be checked first.
    auto& editor = showEditor();
    EXPECT_TRUE(editor.emptyLabel()->isVisible());
    EXPECT_FALSE(editor.trackBlock()->isVisible());

    const QString four = copy(fourMinutes(), "vier.mp3");
    // Answers the file dialog in place of a user. The click only starts the opening, which is why
    // the track is waited for.
    app::setFileChoiceAnswer([four](const QString&, const QStringList&) { return QStringList{four}; });
    editor.browseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorTrack.has_value(); }, 30000));
    settle();
    EXPECT_FALSE(editor.emptyLabel()->isVisible());
    EXPECT_TRUE(editor.trackBlock()->isVisible());
    EXPECT_EQ(editor.slider()->steps(), 240);
    EXPECT_EQ(editor.selectionLabel()->text(), "Auswahl zum Entfernen: 0:00 – 0:10");
    EXPECT_TRUE(editor.noCutsLabel()->isVisible());
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    EXPECT_FALSE(editor.cancelButton()->isVisible());
    EXPECT_EQ(editor.targetLabel()->text(), "Ziel: neben der Originaldatei");
    EXPECT_FALSE(editor.besideOriginalButton()->isVisible());

    // The slider's ends set the selection; a cut turns into a chip.
    editor.slider()->setValues(0, 0);
    // Half seconds cannot be reached with the slider's 240 steps of one second, so the state is
    // set directly.
    page_->setState([&] { tools().audioEditorSelection = {65500, 130999}; });
    settle();
    editor.addCutButton()->click();
    settle();
    ASSERT_EQ(editor.cutChips().size(), 1);
    EXPECT_EQ(editor.cutChips()[0]->text(), "1:05 – 2:10");
    EXPECT_FALSE(editor.noCutsLabel()->isVisible());
    EXPECT_TRUE(editor.saveButton()->isEnabled());
    // Lies well apart from the first cut, so the two stay separate and give two chips.
    page_->setState([&] { tools().audioEditorSelection = {200000, 210000}; });
    tools().addAudioEditorCut();
    settle();
    ASSERT_EQ(editor.cutChips().size(), 2);
    // A click on a chip removes its cut. The cuts are sorted, so the first chip belongs to the one
    // from 65500 to 130999. The chips are fetched again after each change, as the page may have
    // built new ones.
    editor.cutChips()[0]->click();
    settle();
    ASSERT_EQ(tools().audioEditorCuts, (QList<AudioCutRange>{{200000, 210000}}));
    editor.clearCutsButton()->click();
    settle();
    EXPECT_TRUE(tools().audioEditorCuts.isEmpty());
    EXPECT_TRUE(editor.noCutsLabel()->isVisible());

    // Options.
    editor.formatBox()->setCurrentIndex(editor.formatBox()->findData("flac"));
    // Setting the index from code does not send activated(), which Qt keeps for a choice by the
    // user, so the test sends it itself.
    emit editor.formatBox()->activated(editor.formatBox()->currentIndex());
    settle();
    EXPECT_EQ(tools().audioEditorFormatId, "flac");
    // A new format brings its own last quality with it; the MP3 value "320" would mean nothing to
    // FLAC.
    EXPECT_EQ(tools().audioEditorQuality, "8");
    // An index of -1 stands for no entry. The quality then stays as it was, while the fade below
    // goes back to 0.
    emit editor.qualityBox()->activated(-1);
    EXPECT_EQ(tools().audioEditorQuality, "8");
    emit editor.fadeBox()->activated(2);
    EXPECT_EQ(tools().audioEditorFadeSeconds, 0.25);
    emit editor.fadeBox()->activated(-1);
    EXPECT_EQ(tools().audioEditorFadeSeconds, 0.0);
    editor.loudnessSwitch()->click();
    EXPECT_TRUE(tools().audioEditorNormalizeLoudness);

    // Answers the folder dialog. Once a folder is set, the button that leads back to the
    // original's folder appears.
    app::setFolderChoiceAnswer([this](const QString&) { return std::optional<QString>(folder_); });
    editor.folderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorOutputDirectory.has_value(); }));
    settle();
    EXPECT_EQ(editor.targetLabel()->text(), "Ziel: " + folder_);
    EXPECT_TRUE(editor.besideOriginalButton()->isVisible());
}

TEST_F(AudioEditorTest, WhileSavingOnlyBesideOriginalAndCancelStayActive)
{
    const QString six = copy(sixSeconds(), "sechs.wav");
    open(six);
    auto& editor = showEditor();
    // The saving flag is set by hand and no FFmpeg runs, so the state cannot change while the
    // widgets are checked.
    page_->setState([&] {
        tools().audioEditorCuts = {{1000, 2000}};
        tools().audioEditorOutputDirectory = folder_;
        tools().audioEditorSaving = true;
    });
    settle();
    const QList<QWidget*> inactive{editor.browseButton(),  editor.pickButton(),   editor.backButton(),
                                   editor.playButton(),    editor.forwardButton(), editor.startButton(),
                                   editor.endButton(),     editor.slider(),        editor.addCutButton(),
                                   editor.clearCutsButton(), editor.formatBox(),   editor.qualityBox(),
                                   editor.fadeBox(),       editor.loudnessSwitch(), editor.folderButton(),
                                   editor.saveButton()};
    for (QWidget* widget : inactive)
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    for (QPushButton* chip : editor.cutChips())
        EXPECT_FALSE(chip->isEnabled());
    EXPECT_TRUE(editor.besideOriginalButton()->isEnabled());
    EXPECT_TRUE(editor.cancelButton()->isVisible());
    EXPECT_TRUE(editor.cancelButton()->isEnabled());
    EXPECT_TRUE(editor.findChild<QLabel*>("editorSaveText")->text() == "Schneide Datei …");
    // Opening another file does nothing meanwhile.
    open(copy(fourMinutes(), "vier.mp3"));
    // The second file exists and could be opened, so it is the running save that keeps the first
    // one in place.
    EXPECT_EQ(tools().audioEditorTrack->path(), six);
    editor.besideOriginalButton()->click();
    EXPECT_FALSE(tools().audioEditorOutputDirectory);
    editor.cancelButton()->click();
    // The button only records the wish to stop. Ending the process is up to the save, and none is
    // running here.
    EXPECT_TRUE(tools().audioEditorCancelRequested);
    // Nothing else would clear the flag, and TearDown should not meet a state that claims to be
    // saving.
    page_->setState([&] { tools().audioEditorSaving = false; });
}

TEST_F(AudioEditorTest, TheAnalysisReplacesThePlaybackValues)
{
    const QString file = copy(loudThenQuiet(), "laut_leise.wav");
    open(file);
    const DesktopLibraryTrack track = *tools().audioEditorTrack;
    // Until the analysis is done, the editor shows the same bars as the playback page. The next
    // check makes sure that the analysis is already under way.
    const QList<double> meanwhile = tools().audioEditorWaveformFor(track);
    EXPECT_EQ(meanwhile, page_->playback().waveformFor(track));
    EXPECT_TRUE(page_->playback().audioReactiveLoading.contains(track.normalizedPath()));
    auto& editor = showEditor();
    ASSERT_TRUE(waitUntil([&] { return page_->playback().audioReactiveCache.contains(track.normalizedPath()); }, 60000));
    settle();
    const QList<double> bars = editor.waveform()->values();
    // 80 frames are fewer than 360, so each frame has its own bar and the two halves of the file
    // fall exactly on bars 0 to 39 and 40 to 79.
    ASSERT_EQ(bars.size(), 80); // 4 s of 50 ms frames
    double first = 0, second = 0;
    for (int i = 0; i < 40; ++i) {
        first += bars[i];
        second += bars[40 + i];
    }
    // The floor keeps the quiet half above zero: 40 bars at 0.08 already add up to 3.2. The loud
    // half must then exceed 9.6, an average of 0.24 per bar.
    EXPECT_GT(first, second * 3);
    for (double bar : bars)
        EXPECT_GE(bar, 0.08);
}

TEST_F(AudioEditorTest, PickingFromTheLibrary)
{
    // With an empty library no dialog opens, so the task is finished as soon as startTask()
    // returns.
    auto task = startTask(tools().pickAudioEditorLibraryTrack());
    EXPECT_TRUE(*task);
    EXPECT_EQ(lastSnack(), "Deine Mediathek ist noch leer.");

    const QString six = copy(sixSeconds(), "sechs.wav");
    const QString four = copy(fourMinutes(), "vier.mp3");
    page_->library().replaceLibraryTracks(
        {testing_support::makeFileTrack(four, [](app::DesktopLibraryTrackFields& f) { f.title = "Vier"; }),
         testing_support::makeFileTrack(six, [](app::DesktopLibraryTrackFields& f) {
             f.title = "Sechs";
             f.album = "Kurz";
         })});
    // Cancelling opens nothing.
    auto cancelled = startTask(tools().pickAudioEditorLibraryTrack());
    auto* dialog = testing_support::waitForDialog<app::EditorTrackPicker>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Titel aus der Mediathek wählen");
    EXPECT_EQ(dialog->size(), QSize(720, 520));
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *cancelled; }));
    EXPECT_FALSE(tools().audioEditorTrack);

    auto picking = startTask(tools().pickAudioEditorLibraryTrack());
    dialog = testing_support::waitForDialog<app::EditorTrackPicker>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(waitUntil([&] { return dialog->searchField()->hasFocus(); }));
    // The filter needs the search keys of the tracks, so typing waits until they are ready.
    ASSERT_TRUE(waitUntil([&] { return dialog->model().keysReady(); }));
    // Only the album of the second track matches. This also shows that spaces around the text and
    // letter case do not matter.
    dialog->searchField()->setText("  KURZ ");
    ASSERT_TRUE(waitUntil([&] { return dialog->model().rowCount() == 1; }));
    const QRect row = dialog->list()->visualRect(dialog->model().index(0));
    // The list's viewport receives the mouse events, and visualRect() gives its result in the
    // viewport's coordinates. One click is enough to choose the row.
    QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, row.center());
    // The task also covers opening the chosen file, hence the longer wait.
    ASSERT_TRUE(waitUntil([&] { return *picking; }, 30000));
    ASSERT_TRUE(tools().audioEditorTrack);
    EXPECT_EQ(tools().audioEditorTrack->path(), six);
    EXPECT_EQ(tools().audioEditorTrack->title(), "Sechs");
}



// A real FFmpeg run, slowed to the track's own pace (only the cut, not the analysis) so it
// is still writing when the user cancels from the page.
TEST_F(AudioEditorTest, CancellingASaveFromThePageRemovesThePartialFileAndFreesThePage)
{
    // Only the cut has "geschnitten" among its arguments. There -re is put before the other
    // options, so it applies to the input and a track of four minutes takes minutes to write. exec
    // replaces the shell with FFmpeg, so stopping the process reaches FFmpeg itself and leaves no
    // child behind.
    const QString standIn = testing_support::writeFile(
        folder_ + "/program/resources/bpm_decoder/ffmpeg",
        "#!/bin/sh\n"
        "case \"$*\" in *geschnitten*) exec '" + realFfmpeg().toUtf8() + "' -re \"$@\" ;; esac\n"
        "exec '" + realFfmpeg().toUtf8() + "' \"$@\"\n");
    // The system will not start the script unless its owner may execute it.
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app::setFfmpegBaseFolderOverride(folder_ + "/program");

    const QString song = copy(fourMinutes(), "langsam.mp3");
    QFile original(song);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The bytes are kept to show later that the cancelled save left the source alone.
    const QByteArray before = original.readAll();
    original.close();
    open(song);
    ASSERT_TRUE(tools().audioEditorTrack);
    auto& editor = showEditor();
    page_->setState([&] { tools().audioEditorCuts = {{10000, 20000}}; });
    settle();
    ASSERT_TRUE(editor.saveButton()->isEnabled());

    // An ASSERT leaves only the lambda, not the test. The calls are therefore wrapped in
    // ASSERT_NO_FATAL_FAILURE, which stops the test if the question does not appear.
    const auto saveFromThePage = [&] {
        editor.saveButton()->click();
        auto* question = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_TRUE(question);
        question->noButton()->click(); // a copy beside the original
    };
    ASSERT_NO_FATAL_FAILURE(saveFromThePage());
    const QString partial = folder_ + "/.langsam - geschnitten.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    // A size above zero proves that FFmpeg is already writing, so the cancel meets a real partial
    // file and not a save that is still starting.
    ASSERT_TRUE(waitUntil([&] { return tools().audioEditorProcess && QFileInfo(partial).size() > 0; }, 60000));
    settle();
    EXPECT_TRUE(tools().audioEditorSaving);
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    ASSERT_TRUE(editor.cancelButton()->isVisible());

    editor.cancelButton()->click();
    // The cancel is not immediate: the flag falls once the process has ended and the save has
    // cleaned up.
    ASSERT_TRUE(waitUntil([&] { return !tools().audioEditorSaving; }, 60000));
    settle();
    EXPECT_FALSE(tools().audioEditorProcess);
    EXPECT_FALSE(QFile::exists(partial));
    // QDir::Files leaves out hidden names, so this list would not show the partial file with its
    // leading dot. That file is checked by its path above.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList{"langsam.mp3"});
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
    original.close();
    EXPECT_TRUE(page_->library().libraryTracks().isEmpty());
    EXPECT_FALSE(lastSnack().startsWith("Geschnittene Datei gespeichert"));

    // The page is usable again: its controls are back, and the next save goes through.
    EXPECT_FALSE(editor.cancelButton()->isVisible());
    for (QWidget* widget : QList<QWidget*>{editor.browseButton(), editor.playButton(), editor.slider(),
                                           editor.addCutButton(), editor.formatBox(), editor.saveButton()})
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    // The cuts outlive the cancel, so the second save needs no new selection.
    EXPECT_EQ(tools().audioEditorCuts, (QList<AudioCutRange>{{10000, 20000}}));
    // From here the real FFmpeg is used directly, without the slowing script.
    app::setFfmpegBaseFolderOverride(app::programFolder());
    ASSERT_NO_FATAL_FAILURE(saveFromThePage());
    // Both conditions are needed, as saving also ends after a failure. Only the status text tells
    // that the file was written.
    ASSERT_TRUE(waitUntil([&] { return !tools().audioEditorSaving && tools().audioEditorStatus.startsWith("Gespeichert"); },
                          120000))
        << tools().audioEditorStatus.toStdString();
    // The plain copy name without "(2)" shows that the cancelled save left nothing under it.
    const QString cut = folder_ + "/langsam - geschnitten.mp3";
    EXPECT_EQ(tools().audioEditorStatus, "Gespeichert: " + cut);
    EXPECT_GT(QFileInfo(cut).size(), 0);
    EXPECT_FALSE(QFile::exists(partial));
}

} // namespace
