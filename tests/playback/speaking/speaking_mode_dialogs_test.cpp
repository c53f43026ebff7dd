// The Speaking Mode dialogs and level rows, offscreen, against the fake host end, with the
// library saved into the test's own folder and the real engine carrying the volume.
#include "core/app_identity.h"
#include "core/method_channel.h"
#include "document/speaking_mode_settings.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/speaking/speaking_level_row.h"
#include "playback/speaking/speaking_mode_card.h"
#include "playback/speaking/speaking_mode_dialog.h"
#include "playback/speaking/speaking_process_dialog.h"
#include "shell/sync_page_state.h"
#include "support/fake_speaking_host.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "ui/dialog_actions.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using app::ChannelRegistry;
using app::ChannelReply;
using app::PlaybackState;
using app::SpeakingLevelRow;
using app::SpeakingModeDialog;
using app::SpeakingModeSettings;
using app::SpeakingProcessDialog;
using app::SyncPageState;
using testing_support::FakeSpeakingHost;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 30000;
// The volume passes through the engine as a floating-point number and may come back with a small
// rounding error.
constexpr double kVolumeTolerance = 1e-4;

// Reads the settings back from the library file on disk, so a test sees what was really written
// and not what is held in memory. While the file cannot be opened the result is empty, which
// equals no settings value; callers can therefore poll it with waitUntil until the save arrives.
std::optional<SpeakingModeSettings> savedSettings()
{
    QFile file(app::desktopLibraryFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    return SpeakingModeSettings::fromJson(document.value(QStringLiteral("speakingModeSettings")));
}

// Several passes, because handling one event can post others that a single pass might leave in the
// queue.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Asks the style where it draws the handle, so that the simulated mouse grabs it whatever the
// theme. The option is filled by hand because QSlider's own initStyleOption is protected.
QRect handleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// The x offset of a slider value from the handle's place now.
int pixelsTo(QSlider* slider, int value)
{
    // The handle's left edge can travel only the slider's width less the handle's own width.
    const int span = slider->width() - handleRect(slider).width();
    return QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span)
           - QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->sliderPosition(), span);
}

// Delivers the event at once, without the queue. The button is always the left one, while
// "buttons" tells what is held after the event: left for press and move, none for the release.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Runs the page with its method calls answered by the fake host. registry_ comes before host_,
// which takes a reference to it, and page_ comes after both, so it is destroyed before the things
// it uses. done_ belongs to the dialog opened last and turns true when its task ends.
class SpeakingDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>(&registry_);
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        page_->clock().setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        // With an hour between ticks the poll timer does not fire during a test, so the counted
        // level requests come from the actions under test.
        play().speakingPollTimer.setInterval(3600 * 1000);
        // A known starting volume: at 100, the lowered volume in the tests equals the percentage
        // set.
        runTask(play().setPlayerVolume(100), kTimeoutMs);
    }
    void TearDown() override
    {
        // A test may end, also by a failed assertion, with its dialog still open. The dialog's
        // task would then never finish, so the dialogs are closed first, then the task is awaited,
        // and the page goes last.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                app::closeDialog(dialog);
        }
        // Stays null in tests that opened no dialog.
        if (done_)
            EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
        runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    SpeakingModeSettings& settings() { return play().speakingModeSettings; }

    SpeakingModeDialog* openSettingsDialog()
    {
        done_ = testing_support::startTask(play().showSpeakingModeDialog());
        return testing_support::waitForDialog<SpeakingModeDialog>();
    }
    SpeakingProcessDialog* openProcessDialog()
    {
        done_ = testing_support::startTask(play().showSpeakingProcessDialog());
        // With a list that cannot be read the task ends without a dialog, so the wait has to
        // accept either outcome; waiting for the dialog alone would run into the timeout.
        if (!waitUntil([&] { return *done_ || visibleProcessDialog(); }, kTimeoutMs))
            return nullptr;
        return visibleProcessDialog();
    }
    // Looks at visible dialogs only, since one that was closed a moment ago can still be among the
    // top-level widgets when the next is opened.
    static SpeakingProcessDialog* visibleProcessDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<SpeakingProcessDialog*>(widget);
            if (dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // On and lowered to 35 % of 100; the host keeps answering with a loud microphone.
    void lowered()
    {
        // 0.5 lies far above the default microphone threshold of 0.03, so every poll finds speech
        // and the music stays lowered.
        host_.levelsAfter = ChannelReply::success(FakeSpeakingHost::levels(0.5));
        settings().enabled = true;
        // Shorter than the default of 180 ms, so the fade down is over sooner.
        settings().attackMillis = 50;
        runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
        // Ducking has to have begun and the poll has to be over, or a test that counts level
        // requests could start in the middle of one.
        ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling && play().speakingDucked; }, kTimeoutMs));
        ASSERT_NEAR(play().mainPlayer()->volume(), 35, kVolumeTolerance);
    }

    testing_support::FreshAppSupportFolder appSupport_;
    ChannelRegistry registry_;
    FakeSpeakingHost host_{registry_};
    std::unique_ptr<SyncPageState> page_;
    std::shared_ptr<bool> done_;
};

} // namespace

TEST(SpeakingModeSettingsCopy, KeepsWhatIsNotGivenAndTakesValuesAsGiven)
{
    SpeakingModeSettings old;
    // An old version number on purpose: copyWith keeps the fields it is not given, but marks every
    // copy as version 2.
    old.sensitivityVersion = 1;
    old.watchedProcessExecutables = {QStringLiteral("discord.exe")};
    old.holdMillis = 700;

    const SpeakingModeSettings copy = old.copyWith({.duckPercent = 50});
    SpeakingModeSettings expected = old;
    expected.duckPercent = 50;
    expected.sensitivityVersion = 2;
    EXPECT_EQ(copy, expected);

    // Nothing is clamped by copyWith: 500 percent and -3 ms come out as they went in. An empty
    // list also counts as given and replaces the old one, unlike a list that is left out.
    const SpeakingModeSettings wild = old.copyWith(
        {.enabled = true, .watchedProcessExecutables = QStringList{}, .microphoneThreshold = 5.0, .duckPercent = 500,
         .attackMillis = -3, .holdMillis = 0});
    EXPECT_TRUE(wild.enabled);
    EXPECT_TRUE(wild.watchedProcessExecutables.isEmpty());
    EXPECT_EQ(wild.microphoneThreshold, 5.0);
    EXPECT_EQ(wild.duckPercent, 500);
    EXPECT_EQ(wild.attackMillis, -3);
    EXPECT_EQ(wild.holdMillis, 0);
    EXPECT_EQ(wild.releaseMillis, old.releaseMillis);
    EXPECT_EQ(wild.externalAudioThreshold, old.externalAudioThreshold);
    EXPECT_EQ(wild.sensitivityVersion, 2);
}

TEST_F(SpeakingDialogsTest, SlidersShowRoundedValuesAndStoreTheirSteps)
{
    SpeakingModeDialog* dialog = openSettingsDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->width(), SpeakingModeDialog::kWidth);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Speaking Mode einstellen"));
    ASSERT_EQ(dialog->sliders().size(), 6);
    QStringList labels;
    // Joins name and value of each row, so one comparison covers order, wording, units and
    // rounding.
    for (app::SpeakingSettingSlider* row : dialog->sliders())
        labels << row->label()->text() + QStringLiteral(" ") + row->valueLabel()->text();
    EXPECT_EQ(labels, (QStringList{"Musik absenken auf 35%", "Mikrofon-Empfindlichkeit 3%",
                                   "Fremd-Audio-Empfindlichkeit 1%", "Absenkungsgeschwindigkeit 180 ms",
                                   "Rückkehr zur normalen Lautstärke 900 ms", "Nachlauf nach Sprache 550 ms"}));

    // A case with a key presses it on the slider of its row first; one without reads what is
    // there. "stored" picks the field that the slider is expected to have set.
    struct Case {
        const char* label;
        int row;
        std::optional<Qt::Key> key;
        QString shown;
        std::function<double(const SpeakingModeSettings&)> stored;
        double value;
    };
    const auto mic = [](const SpeakingModeSettings& s) { return s.microphoneThreshold; };
    // The order matters: Up starts from the lowest value that Home set. The microphone scale runs
    // from 0.3 to 60 percent in 119 steps, so one step up is 0.3 + 59.7 / 119 = 0.80 percent,
    // stored as 0.0080 and shown as "1%". The stored value keeps its fraction; only the label is
    // rounded, which is why 0.3 shows as "0%".
    const QList<Case> cases = {
        {"default microphone threshold", 1, std::nullopt, QStringLiteral("3%"), mic, 0.03},
        {"default other-sound threshold", 2, std::nullopt, QStringLiteral("1%"),
         [](const SpeakingModeSettings& s) { return s.externalAudioThreshold; }, 0.012},
        {"lowest sensitivity", 1, Qt::Key_Home, QStringLiteral("0%"), mic, 0.003},
        {"one step up from it", 1, Qt::Key_Up, QStringLiteral("1%"), mic, (0.3 + 59.7 / 119) / 100},
        {"no hold", 5, Qt::Key_Home, QStringLiteral("0 ms"),
         [](const SpeakingModeSettings& s) { return double(s.holdMillis); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app::SpeakingSettingSlider* row = dialog->sliders()[c.row];
        if (c.key) {
            // The key is meant for the slider, so it gets the focus first, as it would for a user.
            row->slider()->setFocus();
            QTest::keyClick(row->slider(), *c.key);
        }
        EXPECT_EQ(row->valueLabel()->text(), c.shown);
        EXPECT_DOUBLE_EQ(c.stored(settings()), c.value);
        if (c.key) {
            // A copy of the whole settings object, so the file has to match in every field and not
            // just in the one changed.
            const SpeakingModeSettings now = settings();
            EXPECT_TRUE(waitUntil([&] { return savedSettings() == now; }, kTimeoutMs));
        }
    }
    // The same value written out as a number, as a check on the formula in the table.
    EXPECT_NEAR(settings().microphoneThreshold, 0.0080168, 1e-7);
}

TEST_F(SpeakingDialogsTest, AStoredValueBetweenStepsStaysUntilItsOwnSliderMoves)
{
    SpeakingModeDialog* dialog = openSettingsDialog();
    ASSERT_TRUE(dialog);
    QSlider* micSlider = dialog->sliders()[1]->slider();
    const int between = micSlider->value();
    // The default of 3 percent falls between two steps: (3 - 0.3) / 59.7 * 119 is about 5.4. The
    // slider has to hold such a value without snapping, and the rest of the test depends on it.
    EXPECT_NE(between % app::SpeakingSettingSlider::kUnitsPerStep, 0);

    // Moves a different slider, because saving it writes the whole settings object and could carry
    // a snapped microphone value along.
    QSlider* other = dialog->sliders()[2]->slider();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Up);
    QTest::keyClick(other, Qt::Key_Up);
    EXPECT_GT(settings().externalAudioThreshold, 0.012);
    // A rebuild of the page in between writes nothing back.
    page_->setState([] {});
    settle();
    // Compared exactly: reading the value back from the slider's whole-number position could shift
    // it slightly.
    EXPECT_EQ(settings().microphoneThreshold, 0.03);
    EXPECT_EQ(micSlider->value(), between);
    EXPECT_EQ(dialog->sliders()[1]->valueLabel()->text(), QStringLiteral("3%"));
    const SpeakingModeSettings now = settings();
    EXPECT_TRUE(waitUntil([&] { return savedSettings() == now; }, kTimeoutMs));
    EXPECT_EQ(savedSettings()->microphoneThreshold, 0.03);
}

TEST_F(SpeakingDialogsTest, ADragSavesAndRestartsOncePerStepAndKeepsTheBase)
{
    // The music has to be lowered before the drag, since the danger lies in restarting while the
    // player is at 35 and not at its full volume.
    lowered();
    SpeakingModeDialog* dialog = openSettingsDialog();
    ASSERT_TRUE(dialog);
    QSlider* slider = dialog->sliders()[0]->slider();
    // The scale has 20 units per percent and starts at 5 percent, so 35 percent is (35 - 5) * 20 =
    // 600.
    ASSERT_EQ(slider->value(), 600);
    // Taken after lowered(), whose own save must not be counted.
    const int writes = page_->desktopLibraryStore.writeCount();

    QPoint at = handleRect(slider).center();
    sendMouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown());
    for (const int percent : {40, 45, 50}) {
        SCOPED_TRACE(percent);
        // Read anew for each step, so the wait below needs a level request that this very step
        // caused.
        const int calls = host_.levelsCalls;
        // Two moves per step: the first stays short of the step, the second passes it.
        const int target = (percent - 5) * 1700 / 85;
        for (const int position : {target - 40, target}) {
            // The distance is measured from where the handle is now and added to the pointer, so
            // the pointer keeps its place on the handle through the whole drag.
            at.rx() += pixelsTo(slider, position);
            sendMouse(slider, QEvent::MouseMove, at, Qt::LeftButton);
            settle();
        }
        EXPECT_EQ(settings().duckPercent, percent);
        EXPECT_EQ(dialog->sliders()[0]->valueLabel()->text(), QString::number(percent) + QStringLiteral("%"));
        EXPECT_TRUE(waitUntil([&] { return savedSettings() && savedSettings()->duckPercent == percent; }, kTimeoutMs));
        // Waits until the restarted poll is finished, so that the next step does not meet one
        // still in flight.
        EXPECT_TRUE(waitUntil([&] { return host_.levelsCalls > calls && !play().speakingPolling; }, kTimeoutMs));
        // The base is the volume that the percentage applies to and that is restored later. If a
        // restart took the lowered volume as the new base, 40 percent of 35 would give 14 and the
        // music would sink further with each step.
        EXPECT_EQ(play().speakingBaseVolume, 100.0);
        EXPECT_TRUE(slider->isSliderDown());
    }
    sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton);
    settle();
    // Has to come before the count, so that a late save cannot be missed.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    // Six moves and a release, but one write for each of the three steps: neither the short moves
    // nor letting go may save again.
    EXPECT_EQ(page_->desktopLibraryStore.writeCount() - writes, 3);
    EXPECT_NEAR(play().mainPlayer()->volume(), 50, kVolumeTolerance);
}

TEST_F(SpeakingDialogsTest, DefaultsSwitchOffAndReturnTheMusic)
{
    lowered();
    // Changes one more field that no slider shows, so the comparison below proves that the button
    // resets the whole object and not only the sliders.
    settings().watchedProcessExecutables = {QStringLiteral("discord.exe")};
    SpeakingModeDialog* dialog = openSettingsDialog();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->defaultsButton(), Qt::LeftButton);
    EXPECT_EQ(settings(), SpeakingModeSettings());
    // The volume has to come back to the base of 100 although the feature is now off; it is
    // awaited because the return may take some time.
    ASSERT_TRUE(waitUntil([&] { return std::abs(play().mainPlayer()->volume() - 100) < kVolumeTolerance; }, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return savedSettings() == SpeakingModeSettings(); }, kTimeoutMs));
    EXPECT_FALSE(play().speakingPollTimer.isActive());
    // lowered() had set 50 ms, so this shows that the open dialog follows the reset.
    EXPECT_EQ(dialog->sliders()[3]->valueLabel()->text(), QStringLiteral("180 ms"));

    app::SettingsRefreshers refreshers;
    std::unique_ptr<QWidget> card(app::speakingModeCard(*page_, refreshers));
    // The card hands its update functions to this list, and running them brings its texts in line
    // with the settings before they are read.
    for (const auto& refresh : refreshers)
        refresh();
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("speakingStatus"))->text(),
              QStringLiteral("Überwacht auf Wunsch dein Mikrofon und Audio aus anderen Anwendungen."));
    // The card itself is never shown, so isVisible() would be false in any case; isVisibleTo()
    // tells whether the details would appear along with the card.
    EXPECT_FALSE(card->findChild<QWidget*>(QStringLiteral("speakingDetails"))->isVisibleTo(card.get()));

    QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
}

TEST_F(SpeakingDialogsTest, TheProgramChoiceTicksByExecutableAndKeepsWhatIsNotRunning)
{
    // This program is missing from the list the host gives below, so it has no row and its choice
    // can be lost only by saving.
    settings().watchedProcessExecutables = {QStringLiteral("game.exe")};
    // Unsorted, and with one program running twice in different spelling, to test order and
    // grouping in one go.
    host_.scriptProcesses(QVariantList{FakeSpeakingHost::process(12, QStringLiteral("zoom.exe")),
                                       FakeSpeakingHost::process(1, QStringLiteral("discord.exe")),
                                       FakeSpeakingHost::process(2, QStringLiteral("Discord.exe"))});
    SpeakingProcessDialog* dialog = openProcessDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->width(), SpeakingProcessDialog::kWidth);
    ASSERT_EQ(dialog->rowBoxes().size(), 3);
    QStringList titles;
    for (QLabel* title : dialog->findChildren<QLabel*>(QStringLiteral("speakingProcessTitle")))
        titles << title->text();
    // Sorted by name and in lower case, with one row for each process, so the two processes of one
    // program stay apart.
    EXPECT_EQ(titles, (QStringList{"discord.exe", "discord.exe", "zoom.exe"}));
    // No box is ticked, but the saved game.exe counts as a choice that can be cleared.
    EXPECT_TRUE(dialog->clearButton()->isEnabled());

    // The choice belongs to the executable, not to the process: ticking the second row also ticks
    // the first, and unticking the first later clears the second. After the last click discord.exe
    // and zoom.exe are chosen.
    QTest::mouseClick(dialog->rowBoxes()[1], Qt::LeftButton);
    EXPECT_TRUE(dialog->rowBoxes()[0]->isChecked());
    EXPECT_TRUE(dialog->rowBoxes()[1]->isChecked());
    EXPECT_FALSE(dialog->rowBoxes()[2]->isChecked());
    QTest::mouseClick(dialog->rowBoxes()[2], Qt::LeftButton);
    QTest::mouseClick(dialog->rowBoxes()[0], Qt::LeftButton);
    EXPECT_FALSE(dialog->rowBoxes()[1]->isChecked());
    QTest::mouseClick(dialog->rowBoxes()[0], Qt::LeftButton);
    // Nothing is stored before "Auswahl speichern".
    EXPECT_EQ(settings().watchedProcessExecutables, QStringList{"game.exe"});

    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
    // Sorted and without duplicates: discord.exe appears once in spite of its two rows, and
    // game.exe is kept although it had none.
    const QStringList sorted{"discord.exe", "game.exe", "zoom.exe"};
    EXPECT_EQ(settings().watchedProcessExecutables, sorted);
    EXPECT_EQ(settings().sensitivityVersion, 2);
    EXPECT_TRUE(waitUntil([&] { return savedSettings() && savedSettings()->watchedProcessExecutables == sorted; }, kTimeoutMs));

    // Opened again and saved without changes: the program that is not running stays.
    host_.scriptProcesses(QVariantList{FakeSpeakingHost::process(1, QStringLiteral("discord.exe"))});
    // Now neither game.exe nor zoom.exe is running, so both have to survive a save from a dialog
    // that cannot show them.
    dialog = openProcessDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->rowBoxes()[0]->isChecked());
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
    EXPECT_EQ(settings().watchedProcessExecutables, sorted);
}

TEST_F(SpeakingDialogsTest, ClearingAndCancellingStoreNothing)
{
    host_.scriptProcesses(QVariantList{FakeSpeakingHost::process(1, QStringLiteral("obs64.exe"))});
    SpeakingProcessDialog* dialog = openProcessDialog();
    ASSERT_TRUE(dialog);
    // With nothing saved and nothing ticked there is nothing to clear; the button follows each
    // change of the choice from here on.
    EXPECT_FALSE(dialog->clearButton()->isEnabled());
    QTest::mouseClick(dialog->rowBoxes()[0], Qt::LeftButton);
    EXPECT_TRUE(dialog->clearButton()->isEnabled());
    QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->rowBoxes()[0]->isChecked());
    EXPECT_FALSE(dialog->clearButton()->isEnabled());
    // Ticked once more, so that cancelling has an unsaved change to throw away.
    QTest::mouseClick(dialog->rowBoxes()[0], Qt::LeftButton);
    const int writes = page_->desktopLibraryStore.writeCount();
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
    EXPECT_TRUE(settings().watchedProcessExecutables.isEmpty());
    // A save still under way could raise the count only after it was compared, so the page has to
    // be idle first.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes);
}

TEST_F(SpeakingDialogsTest, AListThatCannotBeReadGivesASnackBarAndNoDialog)
{
    // Records the messages the page asks for, so no snack bar has to be looked up on screen.
    QSignalSpy snacks(page_.get(), &SyncPageState::snackBarRequested);
    struct Case {
        const char* label;
        ChannelReply reply;
        QString error;
    };
    // Three ways to fail: the method is unknown, the answer is not a list, or a list entry has a
    // pid that is no number. The last shows that one bad entry rejects the whole list.
    const QList<Case> cases = {
        {"no such method", ChannelReply::notImplemented(), QStringLiteral("Das Desktop-Programm kennt die Anfrage „processes“ nicht")},
        {"a map", ChannelReply::success(QVariantMap{}), QStringLiteral("Ungültige Prozessliste")},
        {"a wrong pid", ChannelReply::success(QVariantList{QVariantMap{{QStringLiteral("pid"), QStringLiteral("x")}}}),
         QStringLiteral("Ungültige Prozessliste")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The spy collects over the whole loop, so it is emptied to count one message for each
        // case.
        snacks.clear();
        host_.processesScript.append({c.reply, false});
        EXPECT_FALSE(openProcessDialog());
        // Tells a task that ended by itself from one where the wait ran out; openProcessDialog
        // returns null for both.
        EXPECT_TRUE(*done_);
        ASSERT_EQ(snacks.size(), 1);
        EXPECT_EQ(snacks[0][0].toString(), QStringLiteral("Aktive Audio-Programme konnten nicht gelesen werden: ") + c.error);
    }

    // An empty list opens the dialog with its text and no rows.
    SpeakingProcessDialog* dialog = openProcessDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->rowBoxes().isEmpty());
    ASSERT_TRUE(dialog->emptyLabel());
    EXPECT_TRUE(dialog->emptyLabel()->text().startsWith(QStringLiteral("Momentan ist kein anderes Programm")));
}

TEST(SpeakingProcessSubtitle, JoinsTheKnownParts)
{
    struct Case {
        app::SpeakingModeProcess process;
        QString subtitle;
    };
    // Parts that do not apply are left out together with their separator. The first flag stands
    // for the active session and the second for the communication app, shown in reverse order. The
    // level is multiplied by 100 and not capped, so 1.5 reads "150 %".
    for (const Case& c : {Case{{123, QStringLiteral("discord.exe"), 0.42, true, true},
                               QStringLiteral("PID 123  ·  Kommunikations-App  ·  Audio-Session aktiv  ·  42 % Pegel")},
                          Case{{7, QStringLiteral("a.exe"), 0, false, false}, QStringLiteral("PID 7  ·  0 % Pegel")},
                          Case{{8, QStringLiteral("a.exe"), 1.5, true, false},
                               QStringLiteral("PID 8  ·  Audio-Session aktiv  ·  150 % Pegel")}})
        EXPECT_EQ(SpeakingProcessDialog::subtitle(c.process), c.subtitle);
}

TEST(SpeakingLevelRowLook, TheBarLightsAtTheThresholdOnlyWhileOn)
{
    const QColor primary = app::themeColors().primary;
    struct Case {
        const char* label;
        bool enabled;
        double level;
        bool lit;
        double bar;
        QString percent;
    };
    SpeakingLevelRow row;
    // The comma expression switches the row on first and then reads its text colour, which serves
    // as the reference for "on" in the cases below.
    const QColor onText = (row.setLevel(QStringLiteral("Mikrofon"), true, 0, 0.03), row.percentColor());
    // The bar lights from the threshold upwards: 0.03 is lit, 0.0299 is not, though both read "3
    // %". Only the bar is limited to 0 to 1; the text shows the level as it came, so 1.5 fills the
    // bar and reads "150 %".
    for (const Case& c : {Case{"at the threshold", true, 0.03, true, 0.03, "3 %"},
                          Case{"just below", true, 0.0299, false, 0.0299, "3 %"},
                          Case{"off", false, 0.5, false, 0.5, "50 %"},
                          Case{"above 1", true, 1.5, true, 1.0, "150 %"},
                          Case{"below 0", true, -0.2, false, 0.0, "-20 %"}}) {
        SCOPED_TRACE(c.label);
        row.setLevel(QStringLiteral("Mikrofon"), c.enabled, c.level, 0.03);
        EXPECT_EQ(row.barColor() == primary, c.lit);
        EXPECT_DOUBLE_EQ(row.barLevel(), c.bar);
        EXPECT_EQ(row.percentText(), c.percent);
        // The text colour follows the switch alone, so it stays the same below the threshold,
        // where the bar is dark.
        EXPECT_EQ(row.percentColor() == onText, c.enabled);
        EXPECT_EQ(row.labelText(), QStringLiteral("Mikrofon"));
    }
}

TEST(SpeakingLevelRowLook, EveryLabelShowsWholeBeforeItsBarAndTheBarsStartTogether)
{
    const QStringList labels{QStringLiteral("Mikrofon"), QStringLiteral("Andere Audio-Anwendungen")};
    SpeakingLevelRow mic;
    SpeakingLevelRow other;
    // Both rows get the full list of labels, not just their own, so each arrives at the width of
    // the longest and the bars line up.
    mic.fitLabels(labels);
    other.fitLabels(labels);
    mic.setLevel(labels[0], true, 0.5, 0.1);
    other.setLevel(labels[1], true, 0.5, 0.1);
    for (SpeakingLevelRow* row : {&mic, &other}) {
        row->resize(700, 30);
        // Shown so that the layout runs and the label has its final font before its text is
        // measured.
        row->show();
    }
    QCoreApplication::processEvents();
    auto* label = other.findChildren<QLabel*>().value(0);
    ASSERT_NE(label, nullptr);
    // Strictly greater, so some room is left between the end of the longest text and the bar.
    EXPECT_GT(other.labelWidth(), QFontMetrics(label->font()).horizontalAdvance(labels[1]));
    EXPECT_EQ(mic.labelWidth(), other.labelWidth());
    // The constant is a lower limit: short labels do not make the column narrower, long ones may
    // widen it.
    EXPECT_GE(mic.labelWidth(), SpeakingLevelRow::kLabelWidth);
}
