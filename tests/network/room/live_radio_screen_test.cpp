/*
 * Checks how a listening room is fed from the playback state and what its screen then shows. The
 * room tests fill the playback queue or the selected track, call the room's take-over or copy
 * method directly and read back the resulting list, texts, clipboard and snack messages. The
 * screen test drives the same state through the widgets instead: a click or a request to the room
 * changes the state, the changed signal refreshes the screen, and the labels are read after that.
 * Because the signal is coalesced, the event loop has to run between a change and the check of a
 * label.
 */
#include "listening_room_fixture.h"

#include "library/library_state.h"
#include "network/room/live_radio_screen.h"
#include "playback/playback_state.h"

#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>

using app::DesktopLibraryTrack;
using app::LiveRadioScreen;
using room_testing::kTimeoutMs;
using room_testing::ListeningRoomTest;
using testing_support::waitUntil;

namespace {

// The path is made up from the name, so these tracks suit the tests that just move queue entries
// about. A test that really plays something needs a path from the audio fixtures.
DesktopLibraryTrack track(const QString& name)
{
    return testing_support::makeTrack(QStringLiteral("/Musik/") + name + QStringLiteral(".mp3"),
                                      [&](auto& fields) { fields.title = name; });
}

QStringList titles(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList out;
    for (const DesktopLibraryTrack& t : tracks)
        out.append(t.title());
    return out;
}

class LiveRadioScreenTest : public ListeningRoomTest {
protected:
    void TearDown() override
    {
        // The screen goes before the base class tears down the rest, so that no change announced
        // during that teardown can still refresh it.
        screen_.reset();
        ListeningRoomTest::TearDown();
    }

    LiveRadioScreen& showScreen()
    {
        // The page comes back as a plain pointer and the test takes ownership of it here. The cast
        // is unchecked and relies on the page being a LiveRadioScreen.
        screen_.reset(static_cast<LiveRadioScreen*>(net().liveRadioPage()));
        screen_->resize(1100, 900);
        // isVisible() is true only for a widget whose window is shown, so the checks on the stop
        // button and the listener line depend on this.
        screen_->show();
        // With the screen as the receiver, Qt drops the connection when the screen is destroyed.
        QObject::connect(page_.get(), &app::SyncPageState::changed, screen_.get(), &LiveRadioScreen::refresh);
        return *screen_;
    }
    // Lets the coalesced change reach the screen.
    void settle() { QCoreApplication::processEvents(); }

    std::unique_ptr<LiveRadioScreen> screen_;
};

} // namespace

TEST_F(LiveRadioScreenTest, TakingOverRotatesTheQueueToItsCurrentEntry)
{
    app::PlaybackState& playback = page_->playback();
    const QList<DesktopLibraryTrack> queue{track(QStringLiteral("T1")), track(QStringLiteral("T2")),
                                           track(QStringLiteral("T3"))};
    struct Case {
        int index;
        const char* expected;
    };
    // The index is clamped into the queue and the entries before it move to the back. With three
    // entries, 1 gives T2 T3 and then T1, -1 counts as 0, and 7 counts as 2, so T3 leads.
    const Case cases[] = {
        {1, "T2 T3 T1"},
        {-1, "T1 T2 T3"},
        {0, "T1 T2 T3"},
        {2, "T3 T1 T2"},
        {7, "T3 T1 T2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        playback.playbackQueue = queue;
        playback.currentQueueIndex = c.index;
        // A leftover title, so that the check for an empty one below proves that the take-over
        // clears it.
        room().liveRadioTitle = QStringLiteral("alt");
        room().useCurrentQueueForLiveRadio();
        EXPECT_EQ(titles(room().liveRadioQueue).join(u' '), QString::fromLatin1(c.expected));
        EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("3 Titel für den Hörraum vorbereitet."));
        EXPECT_TRUE(room().liveRadioTitle.isEmpty());
    }

    // An empty queue takes the selected track alone, and without one only tells the user.
    playback.playbackQueue.clear();
    // An index left over from a longer queue must not matter once the queue is empty.
    playback.currentQueueIndex = 4;
    page_->library().selectedTrack = track(QStringLiteral("S"));
    room().useCurrentQueueForLiveRadio();
    EXPECT_EQ(titles(room().liveRadioQueue), QStringList{QStringLiteral("S")});
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("1 Titel für den Hörraum vorbereitet."));

    page_->library().selectedTrack.reset();
    room().useCurrentQueueForLiveRadio();
    // The list holds exactly this message, so the successful take-overs before it announced
    // nothing through a snack.
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Lege zuerst Titel in die Warteschlange oder wähle einen Titel aus.")});
    // The refused take-over leaves the list prepared before it in place.
    EXPECT_EQ(titles(room().liveRadioQueue), QStringList{QStringLiteral("S")});
}

TEST_F(LiveRadioScreenTest, AnEmptyQueueTakesTheTrackInTheSpeakersNotTheClickedRow)
{
    app::PlaybackState& playback = page_->playback();
    const DesktopLibraryTrack tone = testing_support::makeTrack(
        testing_support::audioFixtures().longMp3, [](auto& fields) { fields.title = QStringLiteral("Läuft"); });
    // A real file is played here, because the room is to find the track through the player and not
    // through the queue.
    testing_support::runTask(playback.startLibraryTrack(tone, QList<DesktopLibraryTrack>{tone}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return playback.loadedTrack().has_value(); }, kTimeoutMs));
    // Clearing the queue leaves the loaded track in the player. Now the queue is empty and two
    // candidates remain, the loaded track and the selected one, and the loaded one must win.
    playback.clearQueue();
    page_->library().selectedTrack = track(QStringLiteral("Angeklickt"));
    room().useCurrentQueueForLiveRadio();
    EXPECT_EQ(titles(room().liveRadioQueue), QStringList{QStringLiteral("Läuft")});
}

TEST_F(LiveRadioScreenTest, CopyingTheLinkEndsItWithOneSlash)
{
    struct Case {
        QString link;
        std::optional<QString> copied;
    };
    const Case cases[] = {
        {QStringLiteral("  http://x/  "), QStringLiteral("http://x/")},
        {QStringLiteral("http://x"), QStringLiteral("http://x/")},
        {QStringLiteral("http://x//"), QStringLiteral("http://x//")},
        {QString(), std::nullopt},
        {QStringLiteral(" / "), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // A known text in the clipboard shows whether the call left it alone, which is what a case
        // without a copied value expects.
        QApplication::clipboard()->setText(QStringLiteral("vorher"));
        snacks_.clear();
        net().liveRadioLinkController = c.link;
        room().copyLiveRadioLink();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied.value_or(QStringLiteral("vorher")));
        EXPECT_EQ(snacks_, c.copied ? QStringList{QStringLiteral("Hörraum-Link wurde in die Zwischenablage kopiert.")}
                                    : QStringList{});
    }
}

TEST_F(LiveRadioScreenTest, TheScreenShowsTheRoomBeforeAndWhileItRuns)
{
    LiveRadioScreen& screen = showScreen();
    EXPECT_EQ(screen.queueLine()->text(), QStringLiteral("Noch keine Sendeliste vorbereitet."));
    EXPECT_EQ(screen.statusLine()->text(), QStringLiteral("Bereit. Übernimm eine Warteschlange und starte den Hörraum."));
    EXPECT_EQ(screen.linkField()->text(), QStringLiteral("http://mein-hoerraum.example:8080/"));
    EXPECT_EQ(screen.linkExample()->text(), QStringLiteral("z. B. http://mein-hoerraum.example:8080/"));
    EXPECT_TRUE(screen.helpText()->text().contains(
        QStringLiteral("Für Zugriff von außerhalb: mein-hoerraum.example muss auf deine öffentliche IP zeigen")));
    EXPECT_TRUE(screen.takeOverButton()->isEnabled());
    // Without a prepared list there is nothing to send, so starting stays blocked until the
    // take-over further down.
    EXPECT_FALSE(screen.startButton()->isEnabled());
    EXPECT_FALSE(screen.copyButton()->isEnabled());
    EXPECT_FALSE(screen.stopButton()->isVisible());
    EXPECT_FALSE(screen.listenerLine()->isVisible());
    EXPECT_FALSE(screen.statusHighlighted());

    // The fields write through to the state.
    screen.portField()->setText(QString::number(port_));
    EXPECT_EQ(net().liveRadioPortController, QString::number(port_));

    page_->playback().playbackQueue = {track(QStringLiteral("T1")), track(QStringLiteral("T2")),
                                       track(QStringLiteral("T3"))};
    screen.takeOverButton()->click();
    settle();
    EXPECT_EQ(screen.queueLine()->text(),
              QStringLiteral("3 Titel vorbereitet. Jeder Titel wird automatisch vollständig vorgeladen und gemeinsam "
                             "gestartet."));
    EXPECT_TRUE(screen.startButton()->isEnabled());

    startRoom();
    settle();
    // While the room runs, the list, the port and the link are locked, and stopping and copying
    // become possible.
    EXPECT_FALSE(screen.takeOverButton()->isEnabled());
    EXPECT_FALSE(screen.portField()->isEnabled());
    EXPECT_FALSE(screen.linkField()->isEnabled());
    EXPECT_FALSE(screen.startButton()->isEnabled());
    EXPECT_TRUE(screen.copyButton()->isEnabled());
    EXPECT_TRUE(screen.stopButton()->isVisible());
    EXPECT_TRUE(screen.stopButton()->isEnabled());
    EXPECT_TRUE(screen.statusHighlighted());
    EXPECT_EQ(screen.statusLine()->text(), QStringLiteral("Hörraum läuft auf Port %1. Warte auf Hörer …").arg(port_));
    EXPECT_EQ(screen.listenerLine()->text(), QStringLiteral("0 hören gerade zu · 0 Hörraum-Seite(n) geöffnet"));

    // Three pages, two of them participants, one of those ready, while the engine waits.
    app::ListeningRoom& r = room();
    r.liveRadioFileDelivery = true;
    r.liveRadioWaitingForListeners = true;
    r.liveRadioTitle = QStringLiteral("Band – Lied");
    get("/status.json?listener=a");
    get("/status.json?listener=b");
    // The wait flag at the time of the status request decides who takes part. Listeners a and b
    // ask while it is on and count as participants, c asks while it is off. That is why c's later
    // ready call does not raise the count, and the line reads 1/2 bereit beside three listeners.
    r.liveRadioWaitingForListeners = false;
    get("/status.json?listener=c");
    r.liveRadioWaitingForListeners = true;
    get("/ready?listener=a");
    get("/ready?listener=c");
    settle();
    EXPECT_EQ(screen.listenerLine()->text(),
              QStringLiteral("3 hören gerade zu · 3 Hörraum-Seite(n) geöffnet · 1/2 bereit"));
    EXPECT_EQ(screen.statusLine()->text(), QStringLiteral("Warte auf 2 Zuhörer: 1 bereit."));
    EXPECT_TRUE(screen.queueLine()->text().endsWith(QStringLiteral(" · Jetzt: Band – Lied")));

    screen.stopButton()->click();
    // Stopping finishes some time after the click, so the test waits for the state before it reads
    // the screen.
    ASSERT_TRUE(waitUntil([&] { return !room().liveRadioRunning; }, kTimeoutMs));
    settle();
    EXPECT_EQ(screen.statusLine()->text(), QStringLiteral("Hörraum beendet."));
    EXPECT_FALSE(screen.stopButton()->isVisible());
    EXPECT_TRUE(screen.startButton()->isEnabled());
    EXPECT_TRUE(screen.portField()->isEnabled());
}
