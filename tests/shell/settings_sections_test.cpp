/*
 * Checks the tool and program sections of the settings page by putting figures into the library,
 * tools, maintenance and sync states and reading back button texts, bars and labels. showSection()
 * builds the page on the started state; change() then alters the state and lets the refresh run
 * before anything is read. Some tests go the other way and click a button to see which flag it
 * sets, in one case with a real process running behind it. The last test needs no page and asks
 * the library state directly.
 */
#include "core/app_identity.h"
#include "library/library_state.h"
#include "maintenance/maintenance_state.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <optional>

using app::DesktopLibraryTrack;
using app::SettingsPage;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// A bpm of nullopt stands for a track without a tempo; 0.0 and negative values are stored as they
// are, and the tests expect them to count as missing too.
DesktopLibraryTrack trackAt(const QString& path, std::optional<double> bpm)
{
    return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) { f.bpm = bpm; });
}

// Keeps the state and the page apart, as the page is built by showSection() after a test has had
// the chance to prepare the state.
class SettingsSectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // The page is deleted before the state is disposed of, which also ends its changed
        // connection. In a test that built no page this does nothing.
        settings_.reset();
        runTask(page_->dispose());
        page_.reset();
    }

    void showSection(int section)
    {
        // Set before the page is built, so the page opens in this section; the last check in this
        // helper confirms it.
        page_->settingsSection = section;
        settings_.reset(qobject_cast<SettingsPage*>(page_->settingsPage()));
        // ASSERT leaves this helper, not the test that called it, which is why the helper has to
        // return void.
        ASSERT_TRUE(settings_);
        QObject::connect(page_.get(), &SyncPageState::changed, settings_.get(), [this] { settings_->refresh(); });
        settings_->resize(1100, 900);
        settings_->show();
        ASSERT_EQ(settings_->shownSection(), section);
    }
    // A state change and the refresh it queues.
    void change(const std::function<void()>& mutation)
    {
        // The refresh is handled by one pass over the event queue, so callers can read the widgets
        // right after this returns.
        page_->setState(mutation);
        QCoreApplication::processEvents();
    }

    // A missing widget is recorded as a failure with its name, but the test goes on with null. Use
    // it for widgets that must exist, hidden ones included.
    template<typename T>
    T* named(const char* name) const
    {
        T* found = settings_->findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Tells whether the widget is hidden within the page, whether or not the window is on screen.
    bool shown(const char* name) const { return named<QWidget>(name)->isVisibleTo(settings_.get()); }
    QString labelText(const char* name) const { return named<QLabel>(name)->text(); }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<SettingsPage> settings_;
};

// One row of the table: the library and selection to set up, then the expected text and enabled
// state for each of the four buttons.
struct IdleCase {
    const char* name;
    QList<std::optional<double>> tempos; // library tracks /m/0.mp3, /m/1.mp3, ...
    QList<int> selected;                 // indexes; -1 stands for a path outside the library
    const char* allMetadata;
    bool allMetadataEnabled;
    const char* selectedMetadata;
    bool selectedMetadataEnabled;
    const char* allBpm;
    bool allBpmEnabled;
    const char* selectedBpm;
    bool selectedBpmEnabled;
};

TEST_F(SettingsSectionsTest, IdleToolCardsFollowLibraryAndSelection)
{
    const char* none = "Erst Titel mit STRG auswählen";
    // Worked through for "no selection": nullopt, 0.0 and -3.0 count as lacking a tempo and 120.0
    // does not, so 3 of 4 tracks are left to analyse. In the third case the selection holds three
    // paths, but the one outside the library is not counted, which gives 2; both have a tempo, so
    // the BPM button keeps its text but is disabled. A selection of unknown paths alone looks like
    // no selection.
    const QList<IdleCase> cases = {
        {"empty library", {}, {}, "Alle 0 Titel prüfen", false, none, false, "0 Titel ohne BPM analysieren", false,
         none, false},
        {"no selection", {std::nullopt, 0.0, -3.0, 120.0}, {}, "Alle 4 Titel prüfen", true, none, false,
         "3 Titel ohne BPM analysieren", true, none, false},
        {"selection all with tempo", {std::nullopt, 128.0, 90.5}, {1, 2, -1}, "Alle 3 Titel prüfen", true,
         "2 ausgewählte Titel prüfen", true, "1 Titel ohne BPM analysieren", true, "Auswahl ohne BPM analysieren",
         false},
        {"selection lacking tempo", {128.0, 0.0}, {0, 1}, "Alle 2 Titel prüfen", true, "2 ausgewählte Titel prüfen",
         true, "1 Titel ohne BPM analysieren", true, "Auswahl ohne BPM analysieren", true},
        {"only unknown paths selected", {128.0}, {-1}, "Alle 1 Titel prüfen", true, none, false,
         "0 Titel ohne BPM analysieren", false, none, false},
    };
    showSection(2);
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Library and selection change within one mutation, so no refresh sees the new tracks with
        // the selection of the case before.
        change([&] {
            QList<DesktopLibraryTrack> tracks;
            for (qsizetype i = 0; i < c.tempos.size(); ++i)
                tracks.append(trackAt(QStringLiteral("/m/%1.mp3").arg(i), c.tempos[i]));
            page_->library().replaceLibraryTracks(tracks);
            page_->library().librarySelection = {};
            for (int index : c.selected) {
                // The selection holds normalized paths, so the key is taken from the track and not
                // from the string it was made with.
                const QString path = index < 0 ? QStringLiteral("/elsewhere/x.mp3") : tracks[index].normalizedPath();
                page_->library().librarySelection.insert(path);
            }
        });
        const auto expect = [&](const char* name, const char* text, bool enabled) {
            QPushButton* button = named<QPushButton>(name);
            EXPECT_EQ(button->text(), QString::fromUtf8(text)) << name;
            EXPECT_EQ(button->isEnabled(), enabled) << name;
            // Buttons with nothing to do are disabled but stay visible; they give way only while a
            // tool is running.
            EXPECT_TRUE(button->isVisibleTo(settings_.get())) << name;
        };
        expect("metadataAllButton", c.allMetadata, c.allMetadataEnabled);
        expect("metadataSelectedButton", c.selectedMetadata, c.selectedMetadataEnabled);
        expect("bpmAllButton", c.allBpm, c.allBpmEnabled);
        expect("bpmSelectedButton", c.selectedBpm, c.selectedBpmEnabled);
        // Both are looked up by a helper that fails on missing widgets, so they exist in the idle
        // state and are merely hidden.
        EXPECT_FALSE(shown("metadataProgress"));
        EXPECT_FALSE(shown("bpmIssuesButton"));
    }

    // The library stays as the last case left it; the list of doubtful results alone brings up the
    // button and supplies its number.
    change([&] { page_->tools().bpmIssueTracks = {QStringLiteral("A – a"), QStringLiteral("B – b")}; });
    EXPECT_TRUE(shown("bpmIssuesButton"));
    EXPECT_EQ(named<QPushButton>("bpmIssuesButton")->text(), QStringLiteral("2 unsichere Ergebnisse"));
}

TEST_F(SettingsSectionsTest, CountsFollowLibraryAndSelectionChanges)
{
    showSection(2);
    // Each step uses another way to change the library: replacing the list, appending a track and
    // replacing one track in place. The count has to follow all of them.
    change([&] { page_->library().replaceLibraryTracks({trackAt(QStringLiteral("/m/a.mp3"), std::nullopt)}); });
    EXPECT_EQ(named<QPushButton>("bpmAllButton")->text(), QStringLiteral("1 Titel ohne BPM analysieren"));
    change([&] { page_->library().appendLibraryTrack(trackAt(QStringLiteral("/m/b.mp3"), std::nullopt)); });
    EXPECT_EQ(named<QPushButton>("bpmAllButton")->text(), QStringLiteral("2 Titel ohne BPM analysieren"));
    // The first track gets a tempo, so of the two tracks just the second is still lacking one.
    change([&] { page_->library().replaceLibraryTrack(0, trackAt(QStringLiteral("/m/a.mp3"), 100.0)); });
    EXPECT_EQ(named<QPushButton>("bpmAllButton")->text(), QStringLiteral("1 Titel ohne BPM analysieren"));

    // The selection alone changes: the library revision stays.
    app::LibraryState& library = page_->library();
    // A count kept until the library revision changes would be out of date here. The track
    // selected first has a tempo of 100, so it counts for the metadata button but leaves the BPM
    // button disabled.
    change([&] { library.librarySelection.insert(library.libraryTracks()[0].normalizedPath()); });
    EXPECT_EQ(named<QPushButton>("metadataSelectedButton")->text(), QStringLiteral("1 ausgewählte Titel prüfen"));
    EXPECT_FALSE(named<QPushButton>("bpmSelectedButton")->isEnabled());
    // The second track has no tempo, and one such track in the selection is enough to enable the
    // BPM button.
    change([&] { library.librarySelection.insert(library.libraryTracks()[1].normalizedPath()); });
    EXPECT_EQ(named<QPushButton>("metadataSelectedButton")->text(), QStringLiteral("2 ausgewählte Titel prüfen"));
    EXPECT_TRUE(named<QPushButton>("bpmSelectedButton")->isEnabled());
    change([&] { library.librarySelection.clear(); });
    EXPECT_EQ(named<QPushButton>("metadataSelectedButton")->text(), QStringLiteral("Erst Titel mit STRG auswählen"));
}

TEST_F(SettingsSectionsTest, RunningToolCardsShowProgress)
{
    showSection(2);
    // Both tools run at once, so the test can also tell whether one card shows the figures of the
    // other.
    change([&] {
        page_->tools().metadataEnrichmentRunning = true;
        page_->tools().bpmAnalysisRunning = true;
    });
    // Nothing counted yet: both bars are busy bars.
    EXPECT_EQ(named<QProgressBar>("metadataProgress")->maximum(), 0);
    // A QProgressBar whose minimum and maximum are both 0 shows movement instead of a share, which
    // also avoids dividing by a total of 0.
    EXPECT_EQ(named<QProgressBar>("bpmProgress")->maximum(), 0);
    EXPECT_EQ(labelText("metadataProgressText"), QStringLiteral("0 von 0 geprüft · 0 ergänzt"));
    // The status text is still empty, and an empty status takes up no line in the card.
    EXPECT_FALSE(shown("metadataStatus"));
    EXPECT_FALSE(shown("metadataAllButton"));
    EXPECT_FALSE(shown("bpmSelectedButton"));

    // The running flags stay set. Metadata stands at 2 of 8, a quarter; the tempo analysis has
    // done all 5, though it saved only 3 values.
    change([&] {
        app::ToolsState& f = page_->tools();
        f.metadataEnrichmentTotal = 8;
        f.metadataEnrichmentChecked = 2;
        f.metadataEnrichmentCompleted = 1;
        f.metadataEnrichmentStatus = QStringLiteral("Suche: Song");
        f.bpmAnalysisTotal = 5;
        f.bpmAnalysisProcessed = 5;
        f.bpmValuesSaved = 3;
    });
    QProgressBar* metadata = named<QProgressBar>("metadataProgress");
    EXPECT_GT(metadata->maximum(), 0);
    // Compares the share and not the raw value, so the bar may count on any scale.
    EXPECT_DOUBLE_EQ(double(metadata->value()) / metadata->maximum(), 0.25);
    QProgressBar* bpm = named<QProgressBar>("bpmProgress");
    EXPECT_EQ(bpm->value(), bpm->maximum());
    EXPECT_EQ(labelText("metadataProgressText"), QStringLiteral("2 von 8 geprüft · 1 ergänzt"));
    EXPECT_EQ(labelText("bpmProgressText"), QStringLiteral("5 von 5 analysiert · 3 BPM-Werte gespeichert"));
    EXPECT_TRUE(shown("metadataStatus"));
    EXPECT_EQ(labelText("metadataStatus"), QStringLiteral("Suche: Song"));
    // Only the metadata tool was given a status, so the other card still has none to show.
    EXPECT_FALSE(shown("bpmStatus"));

    QPushButton* stop = named<QPushButton>("metadataStopButton");
    EXPECT_EQ(stop->text(), QStringLiteral("Nach aktuellem Titel stoppen"));
    stop->click();
    // The click sets a request and ends nothing by itself: the running flag stays until the test
    // clears it. The other tool must not be asked to stop.
    EXPECT_TRUE(page_->tools().metadataEnrichmentCancelRequested);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(page_->tools().bpmAnalysisCancelRequested);

    // The totals are left in place, so it is the running flag, not the figures, that decides
    // between bar and buttons.
    change([&] { page_->tools().metadataEnrichmentRunning = false; });
    EXPECT_FALSE(shown("metadataProgress"));
    EXPECT_TRUE(shown("metadataAllButton"));
}

TEST_F(SettingsSectionsTest, BpmStopEndsRunningDecoderAtOnce)
{
    showSection(2);
    change([&] { page_->tools().bpmAnalysisRunning = true; });

    // Without a decoder the request only sets the flag.
    named<QPushButton>("bpmStopButton")->click();
    EXPECT_TRUE(page_->tools().bpmAnalysisCancelRequested);

    // A plain sleep of 30 seconds takes the place of the decoder: it needs no audio file and runs
    // long enough to be stopped from outside.
    app::FfmpegProcess decoder(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The task is kept in a variable so that its result can be collected after the click.
    auto running = decoder.run();
    page_->tools().bpmProcess = &decoder;
    // Takes back the request from the first click; otherwise the check after the second one would
    // pass without it.
    change([&] { page_->tools().bpmAnalysisCancelRequested = false; });

    // The process starts with a delay. A click before that would find nothing to end, and the test
    // would not show what it is meant to.
    ASSERT_TRUE(testing_support::waitUntil([&] { return decoder.isRunning(); }));
    named<QPushButton>("bpmStopButton")->click();
    EXPECT_TRUE(page_->tools().bpmAnalysisCancelRequested);
    const app::FfmpegResult result = testing_support::runTask(std::move(running), 30000);
    // A sleep that ran to its end would not be marked as killed. This flag tells the stop from a
    // normal finish, and -1 takes the place of a real exit code.
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(result.exitCode, -1);
}

TEST_F(SettingsSectionsTest, MediaMonkeyCardShowsImportFigures)
{
    showSection(2);
    // Idle at first: the button invites to choose a file, and without figures there is no result
    // line.
    EXPECT_EQ(labelText("mediaMonkeyButtonText"), QStringLiteral("MM5.DB auswählen und importieren"));
    EXPECT_TRUE(named<QPushButton>("mediaMonkeyButton")->isEnabled());
    EXPECT_FALSE(shown("mediaMonkeyResult"));

    // All figures differ, so two that were swapped in the texts below would be noticed.
    change([&] {
        app::LibraryState& f = page_->library();
        f.mediaMonkeyImportRunning = true;
        f.mediaMonkeyTotal = 4;
        f.mediaMonkeyChecked = 9; // more than the total: the bar stays full
        f.mediaMonkeyMatched = 3;
        f.mediaMonkeyMp3Written = 2;
        f.mediaMonkeyNotFound = 1;
        f.mediaMonkeyAmbiguous = 5;
        f.mediaMonkeyNonMp3Kept = 6;
        f.mediaMonkeyWriteErrors = 7;
    });
    EXPECT_EQ(labelText("mediaMonkeyButtonText"), QStringLiteral("MediaMonkey-Daten werden übernommen ..."));
    EXPECT_FALSE(named<QPushButton>("mediaMonkeyButton")->isEnabled());
    QProgressBar* bar = named<QProgressBar>("mediaMonkeyProgress");
    EXPECT_TRUE(shown("mediaMonkeyProgress"));
    // 9 of 4 would be more than twice the full bar, so the bar is held at its maximum while the
    // text still tells the 9 as counted.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(labelText("mediaMonkeyResult"),
              QStringLiteral("9 von 4 DB-Titeln geprüft · 3 zugeordnet · 2 MP3-Dateien geschrieben"));
    EXPECT_EQ(labelText("mediaMonkeyCounts"),
              QStringLiteral("Nicht gefunden: 1 · Nicht eindeutig: 5 · Nicht-MP3 lokal übernommen: 6 · Schreibfehler: 7"));
    EXPECT_FALSE(shown("mediaMonkeyStatus"));

    // After the import the figures stay, without the bar.
    change([&] {
        page_->library().mediaMonkeyImportRunning = false;
        page_->library().mediaMonkeyStatus = QStringLiteral("Fertig.");
    });
    // Clearing the running flag frees the button and hides the bar, but the result line keeps the
    // figures of the finished import.
    EXPECT_TRUE(named<QPushButton>("mediaMonkeyButton")->isEnabled());
    EXPECT_FALSE(shown("mediaMonkeyProgress"));
    EXPECT_TRUE(shown("mediaMonkeyResult"));
    EXPECT_EQ(labelText("mediaMonkeyStatus"), QStringLiteral("Fertig."));
}

TEST_F(SettingsSectionsTest, UpdateCardShowsLastCheck)
{
    // The silent check of the start-up holds the button until its refused request ends.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !page_->maintenance().checkingForUpdates; }));
    // The page is built after the wait, so it shows the finished check from the beginning.
    showSection(4);
    // The card tells what that check found: here, that it could not reach the server.
    EXPECT_TRUE(labelText("updateText").startsWith(QStringLiteral("Installierte Version: 1.5.99\nLetzte Suche am ")))
        << labelText("updateText").toStdString();
    // Only the fixed parts are compared, since the time and the reason for the failure differ from
    // run to run.
    EXPECT_TRUE(labelText("updateText").contains(QStringLiteral(" fehlgeschlagen: ")));
    // A stored outcome goes before the plain time of the last check. Without either of them the
    // card says that no search has been made yet.
    change([&] { page_->maintenance().lastUpdateCheckOutcome.reset(); });
    EXPECT_EQ(labelText("updateText"), QStringLiteral("Installierte Version: 1.5.99\nNoch nicht nach Updates gesucht."));
    EXPECT_EQ(labelText("updateButtonText"), QStringLiteral("Jetzt nach Updates suchen"));
    EXPECT_TRUE(named<QPushButton>("updateButton")->isEnabled());

    // A time that cannot be read must not leave a gap or an invalid date in the text; it becomes
    // "unbekannt".
    change([&] { page_->maintenance().lastUpdateCheckAt = QStringLiteral("kaputt"); });
    EXPECT_EQ(labelText("updateText"), QStringLiteral("Installierte Version: 1.5.99\nZuletzt geprüft: unbekannt"));
    change([&] {
        // The ISO time is shown with the day first and without seconds: 2026-01-02T03:04:00
        // becomes 02.01.2026 03:04.
        page_->maintenance().lastUpdateCheckAt = QStringLiteral("2026-01-02T03:04:00");
        page_->maintenance().checkingForUpdates = true;
    });
    EXPECT_EQ(labelText("updateText"), QStringLiteral("Installierte Version: 1.5.99\nZuletzt geprüft: 02.01.2026 03:04"));
    // While a check is running the button is locked, but the text still tells when the last one
    // took place.
    EXPECT_FALSE(named<QPushButton>("updateButton")->isEnabled());
}

TEST_F(SettingsSectionsTest, ShutdownSwitchIsInMemoryAndLockedDuringSync)
{
    EXPECT_FALSE(page_->sync().shutdownAfterSync);
    showSection(4);
    QCheckBox* shutdown = named<QCheckBox>("shutdownSwitch");
    EXPECT_FALSE(shutdown->isChecked());
    EXPECT_TRUE(shutdown->isEnabled());
    EXPECT_FALSE(shown("abortShutdownButton"));
    // Taken after the page is built, so that only writes caused by the switch would raise it.
    const int writes = page_->desktopLibraryStore.writeCount();

    shutdown->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page_->sync().shutdownAfterSync);
    EXPECT_TRUE(shutdown->isChecked());
    EXPECT_EQ(page_->desktopLibraryStore.writeCount(), writes);

    // A running sync with a planned shutdown: the switch is locked and the button to call off the
    // shutdown appears.
    change([&] {
        page_->sync().syncRunning = true;
        page_->sync().shutdownScheduled = true;
    });
    EXPECT_FALSE(shutdown->isEnabled());
    EXPECT_TRUE(shown("abortShutdownButton"));
    // click() does nothing on a disabled button, so the choice made before the sync has to survive
    // it.
    shutdown->click();
    EXPECT_TRUE(page_->sync().shutdownAfterSync);

    // A new page state starts with the switch off.
    auto fresh = std::make_unique<SyncPageState>();
    // This second state is never started, so the value read here is its initial one and owes
    // nothing to the click above.
    EXPECT_FALSE(fresh->sync().shutdownAfterSync);
}

TEST_F(SettingsSectionsTest, ProgramSectionKeepsCardOrder)
{
    showSection(4);
    QStringList titles;
    // The outer loop goes over the labels of the page, so the titles are collected in the order of
    // the widget tree and not in that of the list below. A title that occurs twice would be
    // collected twice and fail as well.
    for (QLabel* label : settings_->findChildren<QLabel*>()) {
        for (const char* title :
             {"Programmupdates", "Nach dem Sync", "Verbindung und Sicherheit", "RGB-Musiksteuerung"}) {
            if (label->text() == QString::fromUtf8(title))
                titles.append(label->text());
        }
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Programmupdates"), QStringLiteral("Nach dem Sync"),
                                   QStringLiteral("Verbindung und Sicherheit"), QStringLiteral("RGB-Musiksteuerung")}));
}

TEST_F(SettingsSectionsTest, SelectedMetadataTracksKeepLibraryOrder)
{
    app::LibraryState& library = page_->library();
    // No page is built and no change signalled, since the result is asked for directly.
    library.replaceLibraryTracks({trackAt(QStringLiteral("/m/a.mp3"), std::nullopt),
                                  trackAt(QStringLiteral("/m/b.mp3"), std::nullopt),
                                  trackAt(QStringLiteral("/m/c.mp3"), std::nullopt)});
    EXPECT_TRUE(library.selectedMetadataTracks().isEmpty());
    // Inserted in the order c, unknown, a. The result has to be a, c: the library sets the order,
    // and a path without a track is left out.
    library.librarySelection.insert(library.libraryTracks()[2].normalizedPath());
    library.librarySelection.insert(QStringLiteral("/gone.mp3"));
    library.librarySelection.insert(library.libraryTracks()[0].normalizedPath());
    QStringList paths;
    for (const DesktopLibraryTrack& track : library.selectedMetadataTracks())
        paths.append(track.path());
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/c.mp3")}));
}

} // namespace
