/*
 * Drives the settings page through a live page state: it clicks real controls, then compares what
 * the page shows with the state and, where saving matters, with the library file on disk. A
 * control changes the state, the state emits changed, and the fixture's connection answers with
 * refresh(), which brings the widgets in line. Saving happens in the background, so tests poll the
 * file with waitUntil and use settle() to show that nothing further was written. Values set before
 * show() or showSection() are picked up when the page is built; later changes go through setState
 * so that the page hears of them.
 */
#include "core/app_identity.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "playback/playback_state.h"
#include "playback/speaking/speaking_level_row.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "ui/elided_label.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QToolButton>

using app::SettingsPage;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// The fixture owns both halves. The state is started for every test, while the page is built only
// when a test calls show() or showSection(), so a test can prepare the state first.
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
        // state that did not start. TearDown still runs.
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // The page goes first. It is the context object of the changed connection, so its deletion
        // ends that connection and the disposal below cannot call refresh() on a page that no
        // longer exists.
        settings_.reset();
        // Disposal is a task of its own and is run to its end before the state it works on is
        // freed.
        runTask(page_->dispose());
        page_.reset();
    }

    // Builds the page as the frame does and refreshes it at every change.
    SettingsPage& show()
    {
        // The unique_ptr takes over the page, so a second call within one test deletes the page
        // before it. A result of another type becomes null through the cast.
        settings_.reset(qobject_cast<SettingsPage*>(page_->settingsPage()));
        EXPECT_TRUE(settings_);
        // With the page as context object the connection lasts just as long as this page, so after
        // a second show() only the new page is refreshed.
        QObject::connect(page_.get(), &SyncPageState::changed, settings_.get(), [this] { settings_->refresh(); });
        settings_->resize(1100, 800);
        settings_->show();
        return *settings_;
    }
    void showSection(int section)
    {
        // Written straight to the field, without setState: no page needs to hear of it yet, and
        // the one built next starts in this section.
        page_->settingsSection = section;
        show();
    }
    // Lets queued changes and background saves run.
    static void settle(int ms = 150)
    {
        // Measures real time, not the clock in the page state that tests can hold still. The loop
        // uses up the whole span even with no event waiting, which gives an unwanted save time to
        // appear.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Counts from the start of the store, so tests take a baseline and compare the difference.
    int writes() const { return page_->desktopLibraryStore.writeCount(); }
    // Reads the file from disk anew at each call. A file that cannot be opened gives a default
    // document instead of a failure, so callers wait for the value they expect rather than reading
    // once.
    static app::DesktopLibraryData fileDocument()
    {
        QFile f(app::desktopLibraryFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return app::DesktopLibraryData::fromJson(QJsonDocument::fromJson(f.readAll()).object());
    }
    // Finds hidden widgets too and returns null if there is none. A null result therefore means
    // that the widget does not exist, not that it is out of sight.
    template<typename T>
    T* named(const char* name) const
    {
        return settings_->findChild<T*>(QString::fromUtf8(name));
    }
    // Leaves out widgets hidden within the page. Visibility is taken relative to the page, so it
    // does not depend on whether the window itself is on screen.
    template<typename T>
    QList<T*> allNamed(const char* name) const
    {
        QList<T*> found;
        for (T* child : settings_->findChildren<T*>(QString::fromUtf8(name))) {
            if (child->isVisibleTo(settings_.get()))
                found.append(child);
        }
        return found;
    }
    // Matches the visible text exactly. Null tells the caller that no switch has this text; the
    // switches test then tries the same string as an object name.
    QCheckBox* switchTitled(const char* title) const
    {
        for (QCheckBox* box : settings_->findChildren<QCheckBox*>()) {
            if (box->text() == QString::fromUtf8(title))
                return box;
        }
        return nullptr;
    }
    // Hidden labels count as well, in the order of the widget tree. Cards of another section that
    // were merely hidden would therefore show up in the list and break the comparison.
    QStringList cardTitles() const
    {
        QStringList titles;
        for (QLabel* label : settings_->findChildren<QLabel*>(QStringLiteral("cardTitle")))
            titles.append(label->text());
        return titles;
    }

    // Declared first, so it is built before the state and the page and destroyed after both.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<SettingsPage> settings_;
};

TEST_F(SettingsPageTest, ChipsChooseTheSectionWithoutSavingAndStayChosen)
{
    show();
    const QList<QToolButton*> chips = settings_->findChildren<QToolButton*>(QStringLiteral("sectionChip"));
    // The position of a chip is its section number, which the loop below relies on.
    ASSERT_EQ(chips.size(), 8);
    // Lets saves left over from the start finish, so that they do not count against the clicks.
    settle();
    const int before = writes();
    // Each pick, then the chosen chip again.
    for (int pick : {3, 3, 1, 0, 0, 7}) {
        chips[pick]->click();
        settle(20);
        EXPECT_EQ(page_->settingsSection, pick);
        EXPECT_EQ(settings_->shownSection(), pick);
        // Exactly one chip may be checked. The repeated picks 3, 3 and 0, 0 matter here: an
        // ordinary checkable button would switch itself off at the second click.
        for (int i = 0; i < chips.size(); ++i)
            EXPECT_EQ(chips[i]->isChecked(), i == pick) << "pick " << pick << " chip " << i;
    }
    // Waits longer than after the single picks, so that a delayed save would still be counted.
    settle();
    EXPECT_EQ(writes(), before);
}

TEST_F(SettingsPageTest, EachSectionShowsOnlyItsCards)
{
    struct Case {
        int section;
        QStringList titles;
    };
    // The chooser card comes first in each of these sections. The lists are compared with their
    // order, so a moved card fails just like a missing one.
    const QList<Case> cases = {
        {0, {"Einstellungsbereich", "Musikquellen für die Mediathek"}},
        {1, {"Einstellungsbereich", "Wiedergaben zählen", "Wiedergabe & Übergänge", "Equalizer", "Speaking Mode"}},
        {3, {"Einstellungsbereich", "Details in der Titelliste"}},
        {6, {"Einstellungsbereich", "Sync-Aktivität", "Protokoll"}},
        {7, {"Einstellungsbereich", "Sicherung & Wiederherstellung"}},
    };
    show();
    for (const Case& c : cases) {
        page_->setState([&] { page_->settingsSection = c.section; });
        settle(20);
        EXPECT_EQ(cardTitles(), c.titles) << "section " << c.section;
    }
    // The loop ended in section 7, so its button must exist now. After the change to 6 the lookup
    // must return null, which shows that the old cards are removed and not just hidden.
    EXPECT_TRUE(named<QWidget>("backupSaveButton"));
    page_->setState([&] { page_->settingsSection = 6; });
    settle(20);
    EXPECT_TRUE(named<QWidget>("activitySlot"));
    EXPECT_FALSE(named<QWidget>("backupSaveButton"));
}

TEST_F(SettingsPageTest, AFolderThatIsGoneShowsAsUnreachable)
{
    const QString present = testing_support::makeTempFolder();
    const QString gone = testing_support::makeTempFolder();
    // The path stays a valid string but no longer leads to a folder, as with a drive that was
    // unplugged.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    page_->library().sourceFolders = {present, gone};
    page_->clock().advance(0); // holds the monotonic clock still
    show();

    // The page need not know the result as soon as it is shown, so the test waits for it before
    // reading the labels.
    ASSERT_TRUE(waitUntil([&] { return !settings_->folderReachable(gone); }));
    settle(20);
    // Rows follow the order of sourceFolders: index 0 is the present folder, index 1 the missing
    // one.
    const QList<app::ElidedLabel*> paths = allNamed<app::ElidedLabel>("folderPath");
    const QList<QLabel*> states = allNamed<QLabel>("folderStatus");
    ASSERT_EQ(paths.size(), 2);
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(paths[0]->text(), present);
    EXPECT_EQ(states[0]->text(), QStringLiteral("Wird in der Mediathek berücksichtigt"));
    EXPECT_EQ(paths[1]->text(), gone);
    EXPECT_EQ(states[1]->text(), QStringLiteral("Ordner momentan nicht erreichbar"));
    EXPECT_FALSE(named<QLabel>("noFolderText")->isVisibleTo(settings_.get()));

    // It comes back: refreshes within the pause check nothing, the first one after it does.
    ASSERT_TRUE(QDir().mkpath(gone));
    // An empty change still emits changed and so forces a refresh. As the clock stands still, the
    // pause cannot have run out and the old answer must stay, though the folder exists again.
    page_->setState([] {});
    settle(50);
    EXPECT_FALSE(settings_->folderReachable(gone));
    page_->clock().advance(SettingsPage::kFolderRecheckMs);
    // Moving the clock alone starts no check; a refresh does. The condition therefore triggers one
    // at every poll until the new result has arrived.
    ASSERT_TRUE(waitUntil([&] {
        page_->setState([] {});
        return settings_->folderReachable(gone);
    }));
}

TEST_F(SettingsPageTest, NoFolderShowsTheEmptyText)
{
    show();
    settle(20);
    // The text is looked up by name whether hidden or not, and its visibility is tested
    // separately. With folders present the same label exists but is hidden.
    EXPECT_TRUE(named<QLabel>("noFolderText")->isVisibleTo(settings_.get()));
    EXPECT_TRUE(allNamed<QWidget>("musicFolderRow").isEmpty());
}

TEST_F(SettingsPageTest, AScanDisablesEveryFolderButtonAndShowsTheSpinner)
{
    page_->library().sourceFolders = {testing_support::makeTempFolder(), testing_support::makeTempFolder()};
    show();
    settle(20);
    // Collects the buttons anew at each call, so no pointer to a row's button is kept across a
    // refresh that might rebuild the rows.
    const auto buttons = [&] {
        QList<QAbstractButton*> all{named<QPushButton>("addFolderButton"), named<QPushButton>("rescanButton")};
        for (QToolButton* remove : allNamed<QToolButton>("removeFolderButton"))
            all.append(remove);
        return all;
    };
    // Add and rescan plus one remove button for each of the two folders. Without this check a
    // missing row would let the loop pass on fewer buttons.
    ASSERT_EQ(buttons().size(), 4);
    // Going back to true shows that the buttons and the spinner follow the flag in both
    // directions, more than once.
    for (bool running : {true, false, true}) {
        page_->setState([&] { page_->library().libraryScanRunning = running; });
        settle(20);
        for (QAbstractButton* button : buttons())
            EXPECT_EQ(button->isEnabled(), !running) << button->objectName().toStdString();
        EXPECT_EQ(named<QWidget>("scanSpinner")->isVisibleTo(settings_.get()), running);
    }
}

TEST_F(SettingsPageTest, DraggingTheShareSliderChangesAtEachStepAndSavesOnceAtTheEnd)
{
    showSection(1);
    settle();
    auto* slider = named<QSlider>("minimumShareSlider");
    ASSERT_TRUE(slider);
    ASSERT_EQ(page_->playback().playCountSettings.minimumPercent, 80);
    // Taken after settling, so the one save expected at the end can be counted exactly.
    const int before = writes();

    // Puts the slider in the state of a held handle, in which value changes count as part of a
    // drag.
    slider->setSliderDown(true);
    for (int percent : {85, 90, 95}) {
        // The slider counts in steps of 5 %, so 85 % is position 17 and 95 % is position 19.
        slider->setValue(percent / 5);
        settle(20);
        EXPECT_EQ(page_->playback().playCountSettings.minimumPercent, percent);
        EXPECT_EQ(named<QLabel>("minimumShareText")->text(),
                  QStringLiteral("Mindesthöranteil: %1 %").arg(percent));
    }
    // The handle is still down. State and label have followed each step, but even after a longer
    // wait nothing may have been written.
    settle();
    EXPECT_EQ(writes(), before);
    slider->setSliderDown(false);
    ASSERT_TRUE(waitUntil([&] { return fileDocument().playCountSettings.minimumPercent == 95; }));
    // Waits on after the awaited value has arrived, so that a second save for the same drag would
    // be noticed.
    settle();
    EXPECT_EQ(writes(), before + 1);

    // A step without a drag (a key) saves at once.
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    // One step down from position 19 is 18, and 18 times 5 gives the 90 % expected in the file.
    ASSERT_TRUE(waitUntil([&] { return fileDocument().playCountSettings.minimumPercent == 90; }));
}

TEST_F(SettingsPageTest, SwitchesReplaceTheRecordAndTheChangeReachesTheFile)
{
    using Read = std::function<bool(const app::PlayCountSettings&, const app::PlaybackSettings&,
                                    const app::EqualizerSettings&, const app::SpeakingModeSettings&)>;
    // One reader serves both sides: it picks the same field from the live state and from the saved
    // document, so the two cannot be compared by different rules.
    struct Case {
        const char* switchText;
        Read read;
    };
    // The equalizer entry is an object name, not a visible text; it is found by the second lookup
    // in the loop.
    const QList<Case> cases = {
        {"Vollständig abgespielte Titel immer zählen", [](auto& c, auto&, auto&, auto&) { return c.countCompletedTracks; }},
        {"Nach manuellem Vorspulen zählen", [](auto& c, auto&, auto&, auto&) { return c.countAfterManualSeek; }},
        {"Wiederholungen erneut zählen", [](auto& c, auto&, auto&, auto&) { return c.countRepeatedPlayback; }},
        {"Lautheits-Normalisierung", [](auto&, auto& p, auto&, auto&) { return p.loudnessNormalization; }},
        {"Lückenlose Wiedergabe", [](auto&, auto& p, auto&, auto&) { return p.gaplessPlayback; }},
        {"equalizerSwitch", [](auto&, auto&, auto& e, auto&) { return e.enabled; }},
        {"Speaking Mode einschalten", [](auto&, auto&, auto&, auto& s) { return s.enabled; }},
    };
    showSection(1);
    settle();
    for (const Case& c : cases) {
        QCheckBox* box = switchTitled(c.switchText);
        if (!box)
            box = named<QCheckBox>(c.switchText);
        ASSERT_TRUE(box) << c.switchText;
        const auto inState = [&] {
            const app::PlaybackState& p = page_->playback();
            return c.read(p.playCountSettings, p.playbackSettings, p.equalizerSettings, p.speakingModeSettings);
        };
        // Loads the file again at each call, as waitUntil needs to see later saves.
        const auto inFile = [&] {
            const app::DesktopLibraryData d = fileDocument();
            return c.read(d.playCountSettings, d.playbackSettings, d.equalizerSettings, d.speakingModeSettings);
        };
        // The test flips whatever value it finds, so the table need not know the defaults.
        const bool start = inState();
        EXPECT_EQ(box->isChecked(), start) << c.switchText;
        box->click();
        // The state must change within the click itself, before any event is processed. Only the
        // file may lag behind, hence the wait on the next line.
        EXPECT_EQ(inState(), !start) << c.switchText;
        ASSERT_TRUE(waitUntil([&] { return inFile() == !start; })) << c.switchText;
        settle(20);
        // Checked again after a refresh: had the page drawn from an old record, the switch would
        // have jumped back.
        EXPECT_EQ(box->isChecked(), !start) << c.switchText;
    }
}

TEST_F(SettingsPageTest, TheEqualizerSwitchShowsItsSummaryAndKeepsThePreset)
{
    page_->playback().equalizerSettings.presetName = QStringLiteral("Rock");
    page_->playback().equalizerSettings.preamp = -3.5;
    showSection(1);
    settle(20);
    // The equalizer starts switched off, so the first click turns it on and the second turns it
    // off again.
    named<QCheckBox>("equalizerSwitch")->click();
    settle(20);
    // The number keeps its decimal point and one decimal place within the German text.
    EXPECT_EQ(named<QLabel>("equalizerSummary")->text(), QStringLiteral("Rock aktiv · Vorverstärkung -3.5 dB"));
    named<QCheckBox>("equalizerSwitch")->click();
    settle(20);
    EXPECT_EQ(named<QLabel>("equalizerSummary")->text(), QStringLiteral("Ausgeschaltet · Rock bleibt gespeichert"));
    EXPECT_EQ(page_->playback().equalizerSettings.presetName, QStringLiteral("Rock"));
}

TEST_F(SettingsPageTest, StoredValuesOutsideTheControlsAreShownUnchanged)
{
    // Neither value can be picked on the page: the share slider does not go down to 10 %, and 3
    // seconds is not among the usual crossfade choices.
    page_->playback().playCountSettings.minimumPercent = 10;
    page_->playback().playbackSettings.crossfadeSeconds = 3;
    showSection(1);
    settle();

    EXPECT_EQ(named<QLabel>("minimumShareText")->text(), QStringLiteral("Mindesthöranteil: 10 %"));
    // The slider stops at position 5, which is 25 %, while the label beside it still tells the
    // stored 10 %.
    EXPECT_EQ(named<QSlider>("minimumShareSlider")->value() * 5, 25);
    auto* crossfade = named<QComboBox>("crossfadeChoice");
    QStringList items;
    for (int i = 0; i < crossfade->count(); ++i)
        items.append(crossfade->itemText(i));
    // The stored 3 s is added for as long as it applies, and sorted in between 2 s and 4 s rather
    // than put at the end.
    EXPECT_EQ(items, (QStringList{"Aus", "2 s", "3 s", "4 s", "6 s", "8 s"}));
    EXPECT_EQ(crossfade->currentText(), QStringLiteral("3 s"));
    EXPECT_EQ(named<QLabel>("crossfadeSubtitle")->text(),
              QStringLiteral("3 Sekunden: Der nächste Titel wird sanft eingeblendet."));
    // Forces one more refresh. Moving a slider to its limit also changes its value, and that must
    // not flow back and turn the stored 10 into 25.
    page_->setState([] {});
    settle();
    EXPECT_EQ(page_->playback().playCountSettings.minimumPercent, 10);
    EXPECT_EQ(page_->playback().playbackSettings.crossfadeSeconds, 3);

    // A real choice replaces it; the odd entry goes with it.
    emit crossfade->activated(crossfade->findText(QStringLiteral("Aus")));
    // Qt emits activated for a user's choice, not when code sets the index, so a refresh cannot be
    // taken for one. The handler runs during the emit, and the state is already changed here.
    EXPECT_EQ(page_->playback().playbackSettings.crossfadeSeconds, 0);
    ASSERT_TRUE(waitUntil([&] { return fileDocument().playbackSettings.crossfadeSeconds == 0; }));
    settle(20);
    // Back from six entries to the usual five.
    EXPECT_EQ(crossfade->count(), 5);
    EXPECT_EQ(named<QLabel>("crossfadeSubtitle")->text(), QStringLiteral("Aus – Titel wechseln ohne Überblendung."));
}

TEST_F(SettingsPageTest, SpeakingModeOffHidesLevelsChipsAndButtons)
{
    // A reference into the state, filled before the page is built, so no change has to be
    // signalled.
    app::SpeakingModeSettings& speaking = page_->playback().speakingModeSettings;
    speaking.enabled = true;
    speaking.watchedProcessExecutables = {"discord.exe", "obs64.exe"};
    showSection(1);
    settle(20);

    auto* details = named<QWidget>("speakingDetails");
    EXPECT_TRUE(details->isVisibleTo(settings_.get()));
    QStringList levels;
    for (app::SpeakingLevelRow* row : allNamed<app::SpeakingLevelRow>("speakingLevelRow"))
        levels.append(row->labelText());
    // Both level rows are expected because the microphone and the chosen programs are each watched
    // in this setup.
    EXPECT_EQ(levels, (QStringList{"Mikrofon", "Ausgewählte Programme"}));
    EXPECT_EQ(allNamed<QToolButton>("speakingChip").size(), 3);
    EXPECT_EQ(named<QPushButton>("speakingProgramsButton")->text(), QStringLiteral("2 Programme gezielt überwachen"));
    EXPECT_EQ(named<QLabel>("speakingWatchedText")->text(),
              QStringLiteral("Vorrangig überwacht: discord.exe, obs64.exe"));

    switchTitled("Speaking Mode einschalten")->click();
    settle(20);
    EXPECT_FALSE(page_->playback().speakingModeSettings.enabled);
    // The pointer is still good: the details are hidden by the switch, not deleted. The chips and
    // rows below disappear from allNamed because it skips what is hidden.
    EXPECT_FALSE(details->isVisibleTo(settings_.get()));
    EXPECT_TRUE(allNamed<QToolButton>("speakingChip").isEmpty());
    EXPECT_TRUE(allNamed<app::SpeakingLevelRow>("speakingLevelRow").isEmpty());
    bool fixedSubtitle = false;
    // This subtitle is found by its text among all labels. One visible match is enough, and it
    // must remain when the mode is off.
    for (QLabel* label : settings_->findChildren<QLabel*>()) {
        fixedSubtitle |= label->isVisibleTo(settings_.get())
            && label->text() == QStringLiteral("Überwacht auf Wunsch dein Mikrofon und Audio aus anderen Anwendungen.");
    }
    EXPECT_TRUE(fixedSubtitle);
}

TEST_F(SettingsPageTest, ButtonsAndChipsShowAnAmpersandInsteadOfTakingItAsShortcut)
{
    // The second text belongs to the speaking controls, which are shown only while the mode is on.
    page_->playback().speakingModeSettings.enabled = true;
    struct Case {
        int section;
        const char* text;
    };
    // In a Qt button text a single & turns the next character into a shortcut and is not drawn
    // itself; && draws one. Both texts contain an & that has to be readable.
    const Case cases[] = {{3, "Reihenfolge & Breite"}, {1, "Nur Discord, TeamSpeak, Teams & Co."}};
    for (const Case& c : cases) {
        // Builds a new page for each case and deletes the one before, so no button from the first
        // case is searched in the second.
        showSection(c.section);
        settle(20);
        const QString text = QString::fromUtf8(c.text);
        QAbstractButton* found = nullptr;
        for (QAbstractButton* button : settings_->findChildren<QAbstractButton*>()) {
            // What a screen reader says is what the button shows, with its mnemonics resolved.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            if (accessible && accessible->text(QAccessible::Name) == text)
                found = button;
        }
        ASSERT_NE(found, nullptr) << c.text;
        // The right text alone is not enough: the & must not have left a shortcut behind either.
        EXPECT_TRUE(found->shortcut().isEmpty()) << c.text;
    }
}

TEST_F(SettingsPageTest, DetailChipsToggleTheActiveLayoutAndSaveItUnderTheActiveKey)
{
    // Makes another view than the whole library active, so the test can tell under which key the
    // choice is saved.
    page_->library().applyLibraryView(QStringLiteral("playlist:mix"));
    showSection(3);
    settle(20);
    const QList<QToolButton*> chips = allNamed<QToolButton>("detailChip");
    ASSERT_EQ(chips.size(), 18);
    // Chips stand in this order, so an index into the list is also an index into the chips. The
    // text checks below guard that link for the two chips used.
    const QList<app::LibraryDetail>& order = app::allLibraryDetails();
    for (int i = 0; i < chips.size(); ++i)
        EXPECT_EQ(chips[i]->isChecked(), page_->library().visibleDetails.contains(order[i])) << i;

    QToolButton* genre = chips[order.indexOf(app::LibraryDetail::genre)];
    QToolButton* fileSize = chips[order.indexOf(app::LibraryDetail::fileSize)];
    ASSERT_EQ(genre->text(), QStringLiteral("Genre"));
    ASSERT_EQ(fileSize->text(), QStringLiteral("Größe"));
    ASSERT_TRUE(genre->isChecked());
    // Clicked one after the other with no events in between. The second change must build on the
    // state left by the first, not on what a refresh last showed.
    genre->click();
    fileSize->click();
    EXPECT_FALSE(page_->library().visibleDetails.contains(app::LibraryDetail::genre));
    EXPECT_TRUE(page_->library().visibleDetails.contains(app::LibraryDetail::fileSize));
    ASSERT_TRUE(waitUntil([&] {
        const app::DesktopLibraryData document = fileDocument();
        // The pointer leads into the document, so the document has to be a local that outlives it;
        // calling find on a temporary would leave it dangling.
        const app::LibraryViewSettings* saved = document.viewSettings.find(QStringLiteral("playlist:mix"));
        return saved && !saved->visibleDetails.contains(app::LibraryDetail::genre)
            && saved->visibleDetails.contains(app::LibraryDetail::fileSize);
    }));
    const app::DesktopLibraryData document = fileDocument();
    const app::LibraryViewSettings* all = document.viewSettings.find(QStringLiteral("library:all"));
    // The view of the whole library may not have been saved at all. If it was, genre must still be
    // visible in it, as the change belongs to the playlist alone.
    EXPECT_TRUE(!all || all->visibleDetails.contains(app::LibraryDetail::genre));
}

} // namespace

// Sends a wheel notch to each slider, choice and number field in turn. None may take it as a new
// value or grab the focus; the page underneath has to scroll instead.
TEST_F(SettingsPageTest, TheWheelOverAControlScrollsThePageAndChangesNoSetting)
{
    show();
    // Lower than usual, so that more sections are taller than the view and have something to
    // scroll.
    settings_->resize(1100, 400);
    int controls = 0;
    for (int section = 0; section < 8; ++section) {
        page_->setState([&] { page_->settingsSection = section; });
        ASSERT_TRUE(waitUntil([&] { return settings_->shownSection() == section; }));
        settle(20);
        // The whole document as bytes, so a change to any saved setting is noticed, not just to
        // the one under the pointer.
        const QByteArray before = page_->buildDesktopLibraryData().toJsonBytes();
        QList<QWidget*> targets;
        // A scroll bar is a QAbstractSlider as well and has to be left out, since moving it is the
        // wanted result.
        for (QWidget* w : settings_->findChildren<QWidget*>())
            if ((qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w)) || qobject_cast<QComboBox*>(w)
                || qobject_cast<QAbstractSpinBox*>(w))
                if (w->isVisibleTo(settings_.get()))
                    targets.append(w);
        for (QWidget* target : targets) {
            ++controls;
            QScrollBar* bar = settings_->scrollArea()->verticalScrollBar();
            // Back to the top each time, so a value above 0 can only come from this one event.
            bar->setValue(0);
            settle(5);
            const QPointF local(target->width() / 2.0, target->height() / 2.0);
            // 120 is one notch of an ordinary wheel in Qt's units; the minus sign scrolls down.
            QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // Marks the event as coming from the window system. Qt then also applies the widget's
            // focus policy for the wheel, without which the focus check below would prove nothing.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            QCoreApplication::instance()->notify(target, &wheel);
            settle(5);
            EXPECT_FALSE(target->hasFocus()) << target->objectName().toStdString();
            // A section that fits into the view has a maximum of 0 and cannot scroll, so just the
            // focus and the settings are checked there.
            if (bar->maximum() > 0)
                EXPECT_GT(bar->value(), 0) << "section " << section << " " << target->objectName().toStdString();
        }
        settle(20);
        EXPECT_EQ(page_->buildDesktopLibraryData().toJsonBytes(), before) << "section " << section;
    }
    // Guards against an empty search: if no control were found, all the checks above would be
    // skipped and the test would pass.
    EXPECT_GE(controls, 2);
}
