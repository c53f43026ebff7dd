/*
 * Drives the converter page, its library picker and the tools page through clicks, emitted signals
 * and directly run tasks, then checks both the state and what the widgets show. SyncPageState
 * holds the data, and tests reach the converter's part of it through tools(). The page redraws
 * when the state signals a change, and that signal is coalesced, so a test calls settle() after
 * changing state and before reading a widget. File and folder dialogs are replaced by preset
 * answers, while dialogs of the program itself are picked up with waitForDialog and operated while
 * their task is still running. Most inputs are one-byte dummy files; conversions run only in the
 * last test.
 */
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "core/file_choice.h"
#include "core/folder_choice.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/converter/audio_converter_page.h"
#include "tools/converter/converter_track_picker.h"
#include "tools/tools_page.h"
#include "tools/tools_state.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/page_id.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using app::AudioConverterPage;
using app::DesktopLibraryTrack;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// Puts a playable one-second 440 Hz tone at the given path. FFmpeg renders it once per test
// process and later calls only copy the cached file. The target must not exist yet, because
// QFile::copy refuses to overwrite and the helper then throws.
QString makeWav(const QString& path)
{
    // If the lambda throws, the static stays uninitialised and the next call tries to render
    // again.
    static const QString cached = [] {
        const QString file = testing_support::makeTempFolder() + "/tone.wav";
        QProcess ffmpeg;
        ffmpeg.start(realFfmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                                    "pcm_s16le", file});
        // waitForFinished also returns false when the process could not start, so a missing binary
        // ends up here as well as a timeout after 60 seconds.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed");
        return file;
    }();
    if (!QFile::copy(cached, path))
        throw std::runtime_error("copy failed");
    return path;
}

// Gives each test its own temporary folder, a started page state and a recorder for snack bar
// messages. The converter page is built only by tests that call showConverter(), so the others
// work on the state alone.
class AudioConverterPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        app::setFfmpegBaseFolderOverride(app::programFolder());
        page_ = std::make_unique<SyncPageState>();
        // A failure here leaves SetUp early and skips the test body, but TearDown still runs.
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // Attached after start-up, so lastSnack() sees only messages from the test itself.
        snacks_ = std::make_unique<QSignalSpy>(page_.get(), &SyncPageState::snackBarRequested);
    }
    void TearDown() override
    {
        // A preset answer can capture locals of the test body by reference, and those are gone by
        // now. It is dropped before the event loop runs again in dispose().
        app::setFileChoiceAnswer({});
        app::setFolderChoiceAnswer({});
        app::setFfmpegBaseFolderOverride({});
        // The page was built on a reference to the state, so it has to go before the state does.
        converter_.reset();
        // Disposal is a task that needs the event loop, so it is run to its end before the object
        // is deleted. The check covers a SetUp that threw before the state was created.
        if (page_)
            runTask(page_->dispose(), 30000);
        page_.reset();
    }
    app::ToolsState& tools() { return page_->tools(); }

    // The page shown in a window of that width, refreshed on every state change.
    AudioConverterPage& showConverter(int width = 1000)
    {
        // A second call builds the new page first and then deletes the old one, so references from
        // an earlier call must not be used afterwards.
        converter_.reset(new AudioConverterPage(*page_));
        // The page is the receiver of the connection, so Qt drops it when the page is deleted and
        // no refresh reaches a dead widget.
        QObject::connect(page_.get(), &SyncPageState::changed, converter_.get(), &AudioConverterPage::refresh);
        converter_->resize(width, 900);
        converter_->show();
        return *converter_;
    }
    // Runs the coalesced change, so the page has refreshed.
    void settle() { QCoreApplication::processEvents(); }
    // The content is a single letter, not audio. That is enough for tests that only list files,
    // but such a file cannot be converted.
    QString file(const QString& name) { return testing_support::writeFile(folder_ + "/" + name, "x"); }
    QString lastSnack() const { return snacks_->isEmpty() ? QString() : snacks_->last().at(0).toString(); }

    QString folder_;
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QSignalSpy> snacks_;
    std::unique_ptr<AudioConverterPage> converter_;
};

TEST_F(AudioConverterPageTest, ToolTilesOpenTheirPages)
{
    std::unique_ptr<QWidget> built(tools().toolsPage());
    auto* toolsPage = qobject_cast<app::ToolsPage*>(built.get());
    ASSERT_TRUE(toolsPage);
    // At 1200 pixels no more than three tiles of 330 fit in a row (990, while four need 1320), so
    // only the first two are compared for the same height at the end.
    toolsPage->resize(1200, 800);
    toolsPage->show();
    EXPECT_EQ(toolsPage->findChild<QLabel*>("cardTitle")->text(), "Tools");
    EXPECT_EQ(toolsPage->findChild<QLabel*>("cardSubtitle")->text(),
              "Praktische Zusatzwerkzeuge für deine Musikdateien. Die Werkzeuge arbeiten lokal auf diesem PC.");
    const QList<app::ToolTile*>& tiles = toolsPage->tiles();
    ASSERT_EQ(tiles.size(), 4);
    const struct {
        const char* title;
        app::PageId target;
    } expected[] = {{"Audio-Konverter", app::PageId::AudioConverter},
                    {"Musik schneiden", app::PageId::AudioEditor},
                    {"Live-Radio", app::PageId::ListeningRoom},
                    {"WLAN-Fernbedienung", app::PageId::RemoteControl}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i]->title(), expected[i].title);
        EXPECT_EQ(tiles[i]->width(), 330);
        // Going back to the tools page first means that each target must come from this click and
        // not from the previous pass.
        page_->showPage(app::PageId::Tools);
        // A click on the description counts as one on the tile.
        auto* description = tiles[i]->findChild<QLabel*>("toolTileDescription");
        // The event goes straight to the tile, at the point where the description lies, so the
        // tile itself has to handle it.
        QTest::mouseClick(tiles[i], Qt::LeftButton, {}, description->geometry().center());
        EXPECT_EQ(page_->pageId, expected[i].target) << expected[i].title;
    }
    EXPECT_EQ(tiles[1]->findChild<QLabel*>("toolTileDescription")->text(),
              "Wellenform ansehen, mehrere Bereiche entfernen und eine neue, sauber geschnittene Datei speichern.");
    // The keyboard too.
    page_->showPage(app::PageId::Tools);
    QTest::keyClick(tiles[0], Qt::Key_Return);
    EXPECT_EQ(page_->pageId, app::PageId::AudioConverter);
    // Side by side when there is room, wrapping otherwise.
    EXPECT_EQ(tiles[0]->y(), tiles[1]->y());
}

TEST_F(AudioConverterPageTest, EveryIconNameIsAGlyphOfTheIconFont)
{
    // A name the font lacks is drawn as its letters, many times wider than one glyph.
    const QFontMetrics metrics(app::iconFont(24));
    // With the font at 24, a single glyph stays within 30, while a name spelled out in letters
    // goes far beyond it. A new icon name used by these pages needs an entry here to be covered.
    for (const char* name : {"transform", "content_cut", "podcasts", "phonelink", "chevron_right", "handyman",
                             "audio_file", "close", "folder_open", "library_music", "clear_all", "folder", "undo",
                             "stop", "info", "play_arrow", "check_box", "check_box_outline_blank", "search"})
        EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(name)), 30) << name;
}

TEST_F(AudioConverterPageTest, AddingFilesSkipsBlankMissingAndDuplicates)
{
    const QString a = file("a.mp3");
    const QString b = file("b.mp3");
    // On a case-sensitive disk this file does not exist, and elsewhere it is the same file as
    // a.mp3. It must be left out either way.
    const QString upper = folder_ + "/A.MP3";
    const QString doubled = folder_ + "//a.mp3";
    // Six entries go in and two remain: the blank, the repeated a, the upper-case spelling and the
    // missing file drop out, and the order of the rest is kept.
    runTask(tools().addConverterFiles({a, "  ", a, upper, folder_ + "/weg.mp3", b}));
    EXPECT_EQ(tools().converterFiles, (QStringList{a, b}));
    EXPECT_TRUE(app::acceptedConverterFiles({a}, {doubled, b}, [](const QString&) { return true; }).contains(b));

    // Many files: the checks run in the pool, the result is the same.
    QStringList many;
    for (int i = 0; i < 260; ++i)
        many.append(file(QString("viele/%1.mp3").arg(i)));
    QStringList offered = many;
    // The offer grows to 263 entries: 260 new files, one already listed, one repeated and one
    // missing. The repeat of many[5] lands behind its first occurrence, so the expected order
    // stays that of the original list.
    offered.insert(10, a);
    offered.insert(20, many[5]);
    offered.append(folder_ + "/viele/fehlt.mp3");
    // Delivers the change still pending from the first add, so that it is not recorded below.
    QCoreApplication::processEvents();
    // Other start-up work may change the state meanwhile; no change shows a part of the files.
    QList<qsizetype> shownSizes;
    const auto spy = QObject::connect(page_.get(), &SyncPageState::changed,
                                      [&] { shownSizes.append(tools().converterFiles.size()); });
    runTask(tools().addConverterFiles(offered), 30000);
    EXPECT_EQ(tools().converterFiles, (QStringList{a, b} + many));
    // The coalesced signal may arrive after the task has ended, so the final size of 262 has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return shownSizes.contains(2 + many.size()); }));
    // The lambda writes to a local list, so it must not stay connected beyond this test.
    QObject::disconnect(spy);
    // Sizes 2 and 262 are the state before and after the add. Anything between them would mean
    // that the list was published piece by piece.
    for (qsizetype size : shownSizes)
        EXPECT_TRUE(size == 2 || size == 2 + many.size()) << "one state change, not " << size << " files";
}

TEST_F(AudioConverterPageTest, TheEmptyPageAndTheListedFiles)
{
    AudioConverterPage& page = showConverter();
    EXPECT_EQ(page.findChild<QLabel*>("cardTitle")->text(), "Audio-Konverter");
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_EQ(page.startButton()->text(), "0 Datei(en) konvertieren");
    EXPECT_FALSE(page.clearButton()->isVisible());
    EXPECT_TRUE(page.emptyLabel()->isVisible());
    EXPECT_EQ(page.emptyLabel()->text(), "Noch keine Dateien ausgewählt.");
    EXPECT_FALSE(page.progressBlock()->isVisible());
    EXPECT_FALSE(page.problemsButton()->isVisible());
    EXPECT_EQ(page.targetLabel()->text(), "Ziel: neben jeder Originaldatei");
    EXPECT_FALSE(page.besideOriginalButton()->isVisible());

    const QString a = file("Eins.mp3");
    const QString b = file("Zwei.mp3");
    runTask(tools().addConverterFiles({a, b}));
    settle();
    EXPECT_TRUE(page.startButton()->isEnabled());
    EXPECT_EQ(page.startButton()->text(), "2 Datei(en) konvertieren");
    EXPECT_TRUE(page.clearButton()->isVisible());
    EXPECT_FALSE(page.emptyLabel()->isVisible());
    ASSERT_EQ(page.fileList()->model()->rowCount(), 2);
    EXPECT_EQ(page.fileList()->model()->index(1, 0).data().toString(), "Zwei.mp3");
    EXPECT_LE(page.fileBox()->height(), 190);

    // The close button of the first row removes it.
    QTest::mouseClick(page.fileList()->viewport(), Qt::LeftButton, {}, page.fileList()->removeRectOf(0).center());
    // The state changes at once, so no settle() is needed to read it; only widgets lag behind.
    EXPECT_EQ(tools().converterFiles, QStringList{b});
    // Many rows stay within the box.
    QStringList many;
    // With the remaining file this makes 31 rows, and the box must keep its limit of 190 pixels
    // instead of growing with them.
    for (int i = 0; i < 30; ++i)
        many.append(file(QString("m%1.mp3").arg(i)));
    runTask(tools().addConverterFiles(many));
    settle();
    EXPECT_LE(page.fileBox()->height(), 190);
    QTest::mouseClick(page.clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(tools().converterFiles.isEmpty());
    EXPECT_FALSE(page.clearButton()->isVisible());
}

// The card keeps the last batch's result line until the next batch starts.
TEST_F(AudioConverterPageTest, TheLastResultLineStaysOnTheCard)
{
    AudioConverterPage& page = showConverter();
    EXPECT_FALSE(page.summaryLabel()->isVisible());
    // The line is written straight into the state without a conversion, which shows that the label
    // depends on the state alone.
    page_->setState([&] { tools().conversionSummary = "Konvertierung abgeschlossen: 2 Datei(en) fertig."; });
    settle();
    EXPECT_TRUE(page.summaryLabel()->isVisible());
    EXPECT_EQ(page.summaryLabel()->text(), "Konvertierung abgeschlossen: 2 Datei(en) fertig.");
    page_->setState([&] { tools().conversionRunning = true; });
    settle();
    EXPECT_FALSE(page.summaryLabel()->isVisible()) << "the progress stands in its place while a batch runs";
    // Ends the pretended batch, so that TearDown does not dispose of a state that claims to be
    // converting.
    page_->setState([&] { tools().conversionRunning = false; });
}

TEST_F(AudioConverterPageTest, FormatQualityAndTheOtherChoices)
{
    AudioConverterPage& page = showConverter();
    // Imitates a user's choice. Qt emits activated only for user interaction, so setting the index
    // in code would not reach a handler of that signal. The emit does not move the box's own
    // selection either: a changed currentText() therefore shows that the choice went into the
    // state and came back through the refresh.
    const auto choose = [&](QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        emit box->activated(index);
        settle();
    };
    EXPECT_EQ(page.formatBox()->count(), 7);
    EXPECT_EQ(page.qualityBox()->currentData().toString(), "256");
    EXPECT_EQ(page.qualityLabel()->text(), tools().audioConversionFormat().qualityLabel);
    choose(page.formatBox(), app::audioConversionFormatFor("flac").label);
    EXPECT_EQ(page.qualityBox()->currentText(), "Stufe 5 · Standard");
    EXPECT_EQ(page.qualityLabel()->text(), app::audioConversionFormatFor("flac").qualityLabel);
    EXPECT_EQ(page.descriptionLabel()->text(), app::audioConversionFormatFor("flac").description);
    choose(page.formatBox(), app::audioConversionFormatFor("mp3").label);
    // FLAC has its own quality scale, so 256 is chosen again under MP3 before the next switch. AAC
    // offers the same value, and the choice must carry over.
    choose(page.qualityBox(), page.qualityBox()->itemText(page.qualityBox()->findData("256")));
    choose(page.formatBox(), app::audioConversionFormatFor("aac").label);
    EXPECT_EQ(page.qualityBox()->currentText(), "256 kbit/s · Sehr hoch");
    EXPECT_EQ(tools().conversionQuality, "256");

    choose(page.sampleRateBox(), "48 kHz");
    choose(page.channelsBox(), "Mono");
    EXPECT_EQ(tools().conversionSampleRate, "48000");
    EXPECT_EQ(tools().conversionChannels, "1");
    // No choice at all: the fallbacks.
    emit page.sampleRateBox()->activated(-1);
    emit page.channelsBox()->activated(-1);
    emit page.qualityBox()->activated(-1);
    EXPECT_EQ(tools().conversionSampleRate, "source");
    EXPECT_EQ(tools().conversionChannels, "source");
    // Sample rate and channels fall back to "source", whereas quality falls back to the first
    // entry of the current format, which is AAC here.
    EXPECT_EQ(tools().conversionQuality, tools().audioConversionFormat().qualities.first().value);

    // The choices survive leaving the page and coming back.
    choose(page.sampleRateBox(), "44,1 kHz");
    // Builds a second page on the same state, so the choices can only come from there and not from
    // the old widgets.
    AudioConverterPage& again = showConverter();
    EXPECT_EQ(again.formatBox()->currentText(), app::audioConversionFormatFor("aac").label);
    EXPECT_EQ(again.sampleRateBox()->currentText(), "44,1 kHz");
}

// Checks one pixel above and one below the limit of 700. Above it the fields keep fixed widths and
// wrap; below it they are stacked at full width.
TEST_F(AudioConverterPageTest, DropDownsSideBySideOnlyAbove700)
{
    AudioConverterPage& page = showConverter();
    app::ConverterOptionsBox* box = page.optionsBox();
    // The parent of each box is the field that the layout places, so positions and widths are
    // measured there and not on the box.
    const QList<QWidget*> fields = {page.formatBox()->parentWidget(), page.qualityBox()->parentWidget(),
                                    page.sampleRateBox()->parentWidget(), page.channelsBox()->parentWidget()};
    box->setFixedWidth(701);
    QCoreApplication::processEvents();
    // The four widths add up to 860 and cannot share a row of 701. The first three need 670, which
    // leaves 31 for the two gaps, so only these three are expected at the same height.
    const int widths[] = {250, 220, 200, 190};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fields[i]->width(), widths[i]) << i;
    EXPECT_EQ(fields[0]->y(), fields[1]->y());
    EXPECT_EQ(fields[1]->y(), fields[2]->y());
    EXPECT_GT(fields[1]->x(), fields[0]->x());
    box->setFixedWidth(699);
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fields[i]->width(), 699) << i;
        EXPECT_EQ(fields[i]->x(), 0);
        if (i > 0)
            EXPECT_GT(fields[i]->y(), fields[i - 1]->y());
    }
    // The height reported for this width must cover the last stacked field, or a parent layout
    // that relies on it would cut the field off.
    EXPECT_GE(box->heightForWidth(699), fields[3]->geometry().bottom());
}

TEST_F(AudioConverterPageTest, OutputFolderAndBesideTheOriginal)
{
    AudioConverterPage& page = showConverter();
    QStringList starts;
    QStringList labels;
    // The fake dialog below captures this variable by reference, so assigning a new value changes
    // what the next call returns.
    std::optional<QString> answer = QString("/musik/ausgabe");
    app::setFolderChoiceAnswerWithStart([&](const QString& label, const QString& start) {
        labels.append(label);
        starts.append(start);
        return answer;
    });
    QTest::mouseClick(page.folderButton(), Qt::LeftButton);
    // The click only starts the choice, whose result arrives later through the event loop.
    ASSERT_TRUE(waitUntil([&] { return tools().conversionOutputDirectory.has_value(); }));
    settle();
    EXPECT_EQ(page.targetLabel()->text(), "Ziel: /musik/ausgabe");
    EXPECT_TRUE(page.besideOriginalButton()->isVisible());
    // Blank or no answer: nothing changes; the dialog starts in the current folder.
    for (const std::optional<QString>& next : {std::optional<QString>("   "), std::optional<QString>()}) {
        answer = next;
        runTask(tools().chooseAudioConversionOutputDirectory());
        EXPECT_EQ(tools().conversionOutputDirectory, QString("/musik/ausgabe"));
    }
    // Three calls in all: one from the click and two from the loop, each with the same button
    // label.
    EXPECT_EQ(labels, QStringList(3, "Diesen Zielordner verwenden"));
    EXPECT_EQ(starts, (QStringList{"", "/musik/ausgabe", "/musik/ausgabe"}));
    QTest::mouseClick(page.besideOriginalButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(tools().conversionOutputDirectory);
    EXPECT_EQ(page.targetLabel()->text(), "Ziel: neben jeder Originaldatei");
    EXPECT_FALSE(page.besideOriginalButton()->isVisible());
}

TEST_F(AudioConverterPageTest, BrowsingAddsTheChosenAudioFiles)
{
    const QString a = file("a.flac");
    QString group;
    QStringList extensions;
    // The second path does not exist, so it must be dropped even though it comes from the file
    // dialog.
    QStringList chosen{a, folder_ + "/weg.mp3"};
    app::setFileChoiceAnswer([&](const QString& label, const QStringList& offered) {
        group = label;
        extensions = offered;
        return chosen;
    });
    runTask(tools().browseConverterFiles());
    EXPECT_EQ(group, "Audio");
    EXPECT_EQ(extensions, (QStringList{"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "wma", "aiff", "aif"}));
    EXPECT_EQ(tools().converterFiles, QStringList{a});
    // An empty answer must leave the existing list alone instead of replacing it with nothing.
    chosen.clear();
    runTask(tools().browseConverterFiles());
    EXPECT_EQ(tools().converterFiles, QStringList{a});
}

TEST_F(AudioConverterPageTest, ThePickerCountsTheWholeSelectionAndOnlyAdds)
{
    // With an empty library the task ends by itself with a message. If it opened the picker,
    // nobody would close it and runTask could not finish.
    runTask(tools().pickConverterLibraryTracks());
    EXPECT_EQ(lastSnack(), "Deine Mediathek ist noch leer.");

    QList<DesktopLibraryTrack> tracks;
    QStringList queued;
    for (const char* name : {"Jazz Eins", "Jazz Zwei", "Jazz Drei"}) {
        const QString path = file(QString(name) + ".mp3");
        queued.append(path);
        tracks.append(testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.title = name;
            f.artist = "Band";
            f.album = "Platte";
        }));
    }
    const QString rock = file("Rock.mp3");
    tracks.append(testing_support::makeFileTrack(rock, [](app::DesktopLibraryTrackFields& f) {
        f.title = "Rocklied";
        f.artist = "Andere";
        f.album = "Laut";
    }));
    // This track is in the library but its file was never written. It can be found and ticked in
    // the picker, yet must not reach the converter list.
    tracks.append(testing_support::makeFileTrack(folder_ + "/verschwunden.mp3", [](app::DesktopLibraryTrackFields& f) {
        f.title = "Rock weg";
    }));
    page_->setState([&] { page_->library().replaceLibraryTracks(tracks); });
    // Queued before the picker opens, so that these three tracks start out ticked.
    runTask(tools().addConverterFiles(queued));

    // Started without waiting, because the task ends only once the dialog is closed, and the test
    // has to operate that dialog first.
    auto done = startTask(tools().pickConverterLibraryTracks());
    auto* picker = testing_support::waitForDialog<app::ConverterTrackPicker>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->windowTitle(), "Titel aus der Mediathek auswählen");
    EXPECT_EQ(picker->size(), QSize(760, 560));
    // On platforms where the window is not activated no widget has focus at all, and that is
    // accepted too.
    EXPECT_TRUE(waitUntil([&] { return picker->searchField()->hasFocus() || !QApplication::focusWidget(); }));
    EXPECT_EQ(picker->searchField()->placeholderText(), "Titel, Interpret oder Album suchen");
    EXPECT_EQ(picker->countLabel()->text(), "3 Titel ausgewählt");
    // The blanks and capitals check that the search trims the text and ignores case: it must match
    // "Rocklied" and "Rock weg".
    QTest::keyClicks(picker->searchField(), "  ROCK ");
    ASSERT_TRUE(waitUntil([&] { return picker->model().rowCount() == 2; })) << "the queued ones are hidden";
    EXPECT_EQ(picker->model().trackAt(0).title(), "Rocklied");
    EXPECT_EQ(picker->countLabel()->text(), "3 Titel ausgewählt");
    // Ticking both rock rows: the vanished file will not be added.
    for (int row = 0; row < 2; ++row) {
        // visualRect() gives viewport coordinates, so the click has to be sent to the viewport and
        // not to the list.
        const QRect cell = picker->list()->visualRect(picker->model().index(row));
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Three queued tracks that the filter hides plus the two just ticked make five.
    EXPECT_EQ(picker->countLabel()->text(), "5 Titel ausgewählt");
    // Unticking a queued one keeps it in the list.
    picker->searchField()->clear();
    ASSERT_EQ(picker->model().rowCount(), 5);
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                      picker->list()->visualRect(picker->model().index(0)).center());
    EXPECT_EQ(picker->countLabel()->text(), "4 Titel ausgewählt");
    picker->acceptButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // Four tracks were ticked on accepting, but the list is the three queued files plus Rock.mp3.
    // The unticked one stays because the picker never removes, and the vanished one is skipped.
    EXPECT_EQ(tools().converterFiles, (queued + QStringList{rock}));

    // Cancelled: nothing.
    auto cancelled = startTask(tools().pickConverterLibraryTracks());
    picker = testing_support::waitForDialog<app::ConverterTrackPicker>();
    ASSERT_TRUE(picker);
    picker->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *cancelled; }));
    EXPECT_EQ(tools().converterFiles.size(), 4);
}

TEST_F(AudioConverterPageTest, WhileRunningEveryEditingControlIsInertAndStopKillsOnce)
{
    // A stand-in that writes a partial file and hangs for inputs named "hang…".
    const QString standIn = testing_support::writeFile(
        folder_ + "/program/resources/bpm_decoder/ffmpeg",
        "#!/bin/sh\ninput=\nprev=\nlast=\nfor a in \"$@\"; do [ \"$prev\" = -i ] && input=\"$a\"; prev=\"$a\"; "
        "last=\"$a\"; done\n"
        "case \"$(basename \"$input\")\" in hang*) echo partial > \"$last\"; exec sleep 1000 ;; esac\n"
        "exec '" + realFfmpeg().toUtf8() + "' \"$@\"\n");
    // Without the execute permission the script could not be started in place of FFmpeg.
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // From here on FFmpeg is looked up under this folder, so the override must be in place before
    // the batch starts.
    app::setFfmpegBaseFolderOverride(folder_ + "/program");
    const QString first = makeWav(folder_ + "/eins.wav");
    const QString hang = makeWav(folder_ + "/hang.wav");
    const QString last = makeWav(folder_ + "/drei.wav");
    AudioConverterPage& page = showConverter();
    // The path x.wav was never created and is dropped, which leaves three files.
    runTask(tools().addConverterFiles({first, folder_ + "/x.wav", hang, last}));
    ASSERT_EQ(tools().converterFiles.size(), 3);
    // Inserted directly into the state, since addConverterFiles would refuse a missing file. This
    // imitates one that vanishes after being queued, and the order becomes eins, fehlt, hang,
    // drei.
    page_->setState([&] { tools().converterFiles.insert(1, folder_ + "/fehlt.wav"); });
    settle();

    QTest::mouseClick(page.startButton(), Qt::LeftButton);
    auto* question = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_TRUE(question);
    // Answering no does not call off the batch, which goes on to run below.
    question->noButton()->click();
    const QString partial = folder_ + "/.hang - konvertiert.mp3.zorvik-unfertig"; // the name FFmpeg writes under
    // Both conditions are needed: the stop below must meet a live process and a partial file that
    // it can remove. The long limit leaves time for the real conversion of the first file.
    ASSERT_TRUE(waitUntil([&] { return tools().conversionProcess && QFile::exists(partial); }, 60000));
    settle();
    EXPECT_TRUE(page.progressBlock()->isVisible());
    // The finished eins.wav and the missing fehlt.wav count as processed; the hanging file is
    // still current and counts as neither.
    EXPECT_EQ(page.countsLabel()->text(), "2 von 4 verarbeitet · 1 fertig · 1 Fehler");
    EXPECT_EQ(page.currentLabel()->text(), "Aktuell: hang.wav");
    // Two of four files are done, and the bar counts in thousandths: 2 / 4 gives 500.
    EXPECT_EQ(page.progress()->value(), 500);
    EXPECT_EQ(page.startButton()->text(), "Konvertierung läuft …");
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.problemsButton()->isVisible()) << "not while running";
    // The casts give the list one element type, which the loop needs to deduce it from different
    // widget classes.
    for (QWidget* control : {static_cast<QWidget*>(page.browseButton()), static_cast<QWidget*>(page.pickButton()),
                             static_cast<QWidget*>(page.clearButton()), static_cast<QWidget*>(page.folderButton()),
                             static_cast<QWidget*>(page.formatBox()), static_cast<QWidget*>(page.qualityBox()),
                             static_cast<QWidget*>(page.sampleRateBox()), static_cast<QWidget*>(page.channelsBox())})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Inert also when reached another way.
    const QStringList queued = tools().converterFiles;
    QTest::mouseClick(page.fileList()->viewport(), Qt::LeftButton, {}, page.fileList()->removeRectOf(0).center());
    tools().removeConverterFile(0);
    tools().clearConverterFiles();
    // An emitted signal reaches the handler even though the box is disabled, so the lock has to
    // hold in the state and not only in the widgets.
    emit page.formatBox()->activated(page.formatBox()->findData("flac"));
    runTask(tools().browseConverterFiles());
    runTask(tools().chooseAudioConversionOutputDirectory());
    runTask(tools().pickConverterLibraryTracks());
    EXPECT_EQ(tools().converterFiles, queued);
    EXPECT_EQ(tools().conversionFormat, "mp3");

    QTest::mouseClick(page.stopButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(tools().conversionCancelRequested);
    EXPECT_FALSE(page.stopButton()->isEnabled());
    // A second request while the first is still being carried out must do no harm.
    tools().stopAudioConversion();
    // Stopping is only a request at first. The files may be checked once the batch has really
    // ended.
    ASSERT_TRUE(waitUntil([&] { return !tools().conversionRunning; }, 60000));
    settle();
    EXPECT_FALSE(QFile::exists(partial));
    // The file after the stopped one must not be started any more.
    EXPECT_FALSE(QFile::exists(folder_ + "/drei - konvertiert.mp3"));
    EXPECT_FALSE(page.progressBlock()->isVisible());

    // The problems of the batch, in order.
    ASSERT_TRUE(page.problemsButton()->isVisible());
    // Only the missing file counts as a problem; the conversion stopped by the user does not.
    EXPECT_EQ(page.problemsButton()->text(), "1 Problem(e) anzeigen");
    // A second line is added by hand so that the plural count and the order in the dialog can be
    // checked.
    page_->setState([&] { tools().conversionProblems.append("zweite Zeile"); });
    settle();
    EXPECT_EQ(page.problemsButton()->text(), "2 Problem(e) anzeigen");
    QTest::mouseClick(page.problemsButton(), Qt::LeftButton);
    QDialog* problems = testing_support::waitForDialog<QDialog>();
    ASSERT_TRUE(problems);
    EXPECT_EQ(problems->windowTitle(), "Probleme bei der Konvertierung");
    EXPECT_EQ(problems->width(), 720);
    auto* lines = problems->findChild<QListWidget*>("conversionProblemLines");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 2);
    EXPECT_EQ(lines->item(0)->text(), folder_ + "/fehlt.wav: Datei nicht gefunden");
    EXPECT_EQ(lines->item(1)->text(), "zweite Zeile");
    problems->findChild<QPushButton*>("conversionProblemsClose")->click();
    EXPECT_TRUE(waitUntil([&] { return !problems->isVisible(); }));
}

} // namespace
