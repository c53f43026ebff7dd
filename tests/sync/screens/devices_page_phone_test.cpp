// The devices page with the fake phones on loopback: repeating a past sync, and the whole
// phone sync driven through the page's widgets.
#include "phone_link_fixture.h"

#include "library/library_state.h"
#include "support/track_builder.h"
#include "sync/phone/phone_discovery.h"
#include "sync/run/cleanup_dialogs.h"
#include "sync/run/phone_cleanup.h"
#include "sync/screens/devices_page.h"
#include "sync/screens/sync_history_panel.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/screens/sync_screen_widgets.h"
#include "ui/page_frame.h"
#include "ui/question_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Drives the devices page against two fake phones and checks both ends: the page's state and log
// here, the requests and stored files there. The fixture starts the phones, then the page state,
// and a test calls showDevices() when it needs widgets. Mouse clicks land at a control's place in
// the window, so layout and scrolling come before them. Syncs and connects run on after the call
// that started them, which is why tests wait for a result together with idle() before the next
// step. Song files get bytes that vary with size and seed, so that content alone tells which song
// arrived.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed * 17 + i / 251) & 0xFF);
    return data;
}

class DevicesPagePhoneTest : public PhoneLinkTest {
protected:
    // Replaces the base class's SetUp() without calling it: each phone gets its own loopback
    // address and device id, and both are up before the page starts.
    void SetUp() override
    {
        // The first phone answers the search as well.
        fakephone::FakePhoneOptions options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.deviceId = u"fake-phone-1"_s;
        ASSERT_TRUE(phone.start(options).has_value());
        ASSERT_TRUE(startPhone(second, QHostAddress(u"127.0.0.2"_s), u"fake-phone-2"_s));
        startPage();
        folder_ = makeTempFolder();
    }
    // The order matters. The chooser's answer may refer to locals of the finished test, so it is
    // cleared first; the widget goes before the page it was built from; then running work gets up
    // to 60 seconds to end. The page is null if SetUp() broke off early.
    void TearDown() override
    {
        setLibrarySourceChoiceAnswer({});
        widget_.reset();
        if (page)
            ASSERT_TRUE(waitUntil([this] { return !sync().syncRunning && !sync().phoneBusy; }, 60000));
        PhoneLinkTest::TearDown();
    }
    // Three songs with the prefix "wieder" become "wieder 0.mp3" to "wieder 2.mp3" with 3000, 3001
    // and 3002 bytes. The content depends on the index alone, so within one call no two files are
    // alike, but the same index in another call gives the same bytes.
    QStringList writeSongs(int n, const QString& prefix)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << writeFile(QDir(folder_).filePath(u"%1 %2.mp3"_s.arg(prefix).arg(i)), pattern(3000 + i, i));
        return paths;
    }
    // Pending events run first, then the page is refreshed by hand. Without a widget the cast
    // gives null and only the events run.
    void settle()
    {
        QCoreApplication::processEvents();
        if (auto* p = qobject_cast<PageWidget*>(widget_.get()))
            p->refresh();
    }
    // Builds a new widget from the current state. Pointers that child() returned from an earlier
    // one are invalid afterwards.
    void showDevices()
    {
        widget_.reset(sync().devicesPage());
        widget_->resize(1200, 900);
        widget_->show();
        settle();
    }
    // Settles before the lookup, so the widget found reflects the latest state. Needs
    // showDevices() to have run.
    template<typename T>
    T* child(const QString& name)
    {
        settle();
        T* found = widget_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // The click reaches the window at the control's place, so the page scrolls it into view.
    void click(QWidget* control)
    {
        // Rows and buttons shown by the last refresh get their place once the layouts ran.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (auto* frame = qobject_cast<PageFrame*>(widget_.get()))
            frame->scrollArea()->ensureWidgetVisible(control);
        QTest::mouseClick(control, Qt::LeftButton);
    }
    // Reads the profiles in memory, not the saved ones, and skips inactive ones. The result is a
    // copy: to see a later change, a test has to ask again.
    std::optional<SyncProfile> profileFor(const QString& device)
    {
        for (const SyncProfile& p : sync().deviceProfiles.syncProfiles) {
            if (p.deviceId() == device && p.isActive())
                return p;
        }
        return std::nullopt;
    }
    // All four have to be quiet at the same moment. The profile store counts as well, because a
    // test may go on to compare savedProfiles() with memory or to restart the page. It can also be
    // true just after a click, before the work has begun, so a wait needs a second condition that
    // shows the work took place.
    bool idle()
    {
        return !sync().syncRunning && !sync().phoneBusy && !sync().loadingProfileSources
            && sync().syncProfileStore.idle();
    }

    QString folder_;
    std::unique_ptr<QWidget> widget_;
};

TEST_F(DevicesPagePhoneTest, ARepeatWhileAnotherPhoneIsConnectedConnectsToTheProfilesAddressFirst)
{
    pairWithPhone();
    const std::optional<SyncProfile> first = profileFor(u"fake-phone-1"_s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->lastAddress(), addressOf(phone));
    useAddressOf(second);
    connectWith(u"4711"_s);
    ASSERT_TRUE(sync().phoneConnected);
    ASSERT_EQ(sync().phoneDeviceId, u"fake-phone-2"_s);
    // Nobody approves the pairing on the second phone. Its time-out is awaited here, so that this
    // pairing is over before the repeat begins.
    ASSERT_TRUE(waitLogged(u"Freigabe am Handy wurde nicht rechtzeitig bestätigt."_s));

    const QStringList paths = writeSongs(3, u"wieder"_s);
    // A hand-made entry whose snapshot names a folder the profile does not list, so the songs can
    // reach the phone only by way of the snapshot.
    SyncHistoryEntry entry;
    entry.id = u"x"_s;
    entry.result = u"completed"_s;
    entry.sourceSnapshot = {ProfileSource::folder(folder_)};
    // Taken before the repeat: an unchanged count afterwards shows that no session was prepared on
    // the phone that happened to be connected.
    const qint64 secondPrepares = second.requestsTo("/sync/session/prepare");
    runTask(repeatProfileSync(*page, *first, entry), 60000);
    ASSERT_TRUE(waitUntil([&] { return idle(); }, 60000));

    EXPECT_EQ(sync().phoneDeviceId, u"fake-phone-1"_s);
    EXPECT_TRUE(sync().phoneConnected);
    EXPECT_EQ(sync().syncStatus, u"Sync abgeschlossen"_s);
    EXPECT_EQ(second.requestsTo("/sync/session/prepare"), secondPrepares);
    EXPECT_GE(phone.requestsTo("/sync/session/prepare"), 1);
    // Songs are matched by their bytes, not by an id. The three files differ in length, so a match
    // can only be the right one.
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        bool found = false;
        for (const fakephone::FakeSong& song : phone.songs())
            found = found || phone.storedFile(song.sourceId) == bytes;
        EXPECT_TRUE(found) << path.toStdString();
    }
    // The snapshot was only lent to this run; the profile's own sources stay as they were.
    const std::optional<SyncProfile> after = profileFor(u"fake-phone-1"_s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sources(), first->sources());
    ASSERT_FALSE(after->syncHistory().isEmpty());
    // The newest entry is the one this run added. It names the profile's own sources too, not the
    // folder the songs came from.
    EXPECT_EQ(after->syncHistory().first().sourceSnapshot, first->sources());
}

TEST_F(DevicesPagePhoneTest, ARepeatWhoseConnectFailsStartsNoSync)
{
    phone.stop();
    // The profile has an address, a client id and a token, so the repeat gets as far as a connect,
    // which then finds no phone.
    SyncProfileFields f;
    f.profileId = u"p"_s;
    f.deviceId = u"fake-phone-1"_s;
    f.name = u"Weg"_s;
    f.lastAddress = addressOf(phone);
    f.trustedClientId = u"client"_s;
    f.trustedToken = u"token"_s;
    setProfiles({SyncProfile(f)});
    SyncHistoryEntry entry;
    entry.sourceSnapshot = {ProfileSource::folder(folder_)};
    // With a song in the snapshot's folder, the empty song list at the end means the sources were
    // not loaded, not that there was nothing to load.
    writeSongs(1, u"nie"_s);
    runTask(repeatProfileSync(*page, SyncProfile(f), entry), 60000);
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_FALSE(sync().syncRunning);
    bool failed = false;
    for (const QString& text : logTexts())
        failed = failed || text.startsWith(u"Verbindung fehlgeschlagen: "_s);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(sync().syncSongs.isEmpty());
    // Leaves the first phone running again, as SetUp() had it.
    ASSERT_TRUE(startPhone(phone, QHostAddress::LocalHost, u"fake-phone-1"_s));
}

// The phone's user removed this PC's pairing there: the card stops calling this PC trusted,
// opens the PIN field, and a connect with the PIN typed into it pairs again.
TEST_F(DevicesPagePhoneTest, APairingThePhoneForgotIsOfferedAgainAndAPinConnectPairsAgain)
{
    pairWithPhone();
    const QString oldToken = profileFor(u"fake-phone-1"_s)->trustedToken();
    ASSERT_FALSE(oldToken.isEmpty());
    runTask(sync().disconnectPhone(), 30000);
    // Revoked on the phone only, after the disconnect: this PC still holds the old token and
    // learns of it at the next connect.
    ASSERT_TRUE(phone.revoke(phone.pairings().first().clientId));
    // Closed beforehand, so that a visible PIN field further down can only be the work of the
    // failed connect.
    page->setState([&] { sync().showManualConnection = false; });
    showDevices();
    EXPECT_TRUE(child<SyncChip>(u"profileTrustChip"_s)->isVisibleTo(widget_.get()));
    EXPECT_FALSE(child<SyncChip>(u"profilePinChip"_s)->isVisibleTo(widget_.get()));

    // Without a PIN the connect relies on the saved token, which the phone now refuses.
    connectWith(QString());
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_TRUE(logged(u"Verbindung fehlgeschlagen: Exception: Freigabe ungültig. Bitte neu koppeln."_s));
    EXPECT_FALSE(child<SyncChip>(u"profileTrustChip"_s)->isVisibleTo(widget_.get()));
    EXPECT_TRUE(child<SyncChip>(u"profilePinChip"_s)->isVisibleTo(widget_.get()));
    auto* pin = child<QLineEdit>(u"phonePinField"_s);
    ASSERT_TRUE(pin->isVisibleTo(widget_.get()));
    // The token is gone from the saved profile too, so a restart would not bring it back.
    EXPECT_TRUE(savedProfiles().first().trustedToken().isEmpty());

    // Set before the click, so that the phone is ready to approve as soon as the new pairing asks.
    phone.autoApproveAfterPolls(1);
    QTest::keyClicks(pin, u"4711"_s);
    click(child<QPushButton>(u"connectButton"_s));
    // The first success line came from pairWithPhone(), so the second one marks this connect.
    ASSERT_TRUE(waitUntil([&] { return logTexts().count(successLine()) == 2 && idle(); }));
    phone.autoApproveAfterPolls(-1);
    EXPECT_TRUE(sync().phoneConnected);
    // The phone keeps the revoked pairing in its list, so the new one is the second and last.
    ASSERT_EQ(phone.pairings().size(), 2);
    const std::optional<SyncProfile> paired = profileFor(u"fake-phone-1"_s);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->trustedToken(), phone.pairings().last().token);
    EXPECT_NE(paired->trustedToken(), oldToken);
    EXPECT_TRUE(child<SyncChip>(u"profileTrustChip"_s)->isVisibleTo(widget_.get()));
    EXPECT_EQ(savedProfiles().first().trustedToken(), paired->trustedToken());
}

TEST_F(DevicesPagePhoneTest, TheWholePhoneSyncThroughThePage)
{
    showDevices();
    // 1. "Handy suchen" finds the phone and connects with the PIN; the phone approves the pairing.
    sync().discovery.targets = {{QHostAddress(QHostAddress::LocalHost), phone.ports().udp}};
    // The window outlasts the test's waits, so the connect has to follow from the phone's answer
    // and not from the end of the search.
    api().timeouts.discoveryWindow = std::chrono::hours(1);
    // No usable address is left here, so the one checked after the connect must come from the
    // search.
    sync().syncAddressController = u"http://"_s;
    click(child<QPushButton>(u"manualConnectionButton"_s));
    auto* pin = child<QLineEdit>(u"phonePinField"_s);
    ASSERT_TRUE(pin->isVisibleTo(widget_.get()));
    // Typed before the search starts, because the search goes straight on to the connect that
    // needs it.
    QTest::keyClicks(pin, u"4711"_s);
    phone.autoApproveAfterPolls(1);
    click(child<QPushButton>(u"discoverButton"_s));
    ASSERT_TRUE(waitLogged(successLine()));
    EXPECT_EQ(phone.datagrams().size(), 1);
    EXPECT_EQ(sync().syncAddressController, addressOf(phone));
    phone.autoApproveAfterPolls(-1);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_TRUE(child<SyncChip>(u"profileTrustChip"_s)->isVisibleTo(widget_.get()));
    EXPECT_EQ(child<SyncChip>(u"profileTrustChip"_s)->text(), u"Dieser PC ist freigegeben"_s);

    // 2. A library source, then the sync: every file arrives byte for byte.
    const QStringList paths = writeSongs(4, u"lied"_s);
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < paths.size(); ++i)
        tracks << makeTrack(paths[i], [&](DesktopLibraryTrackFields& t) {
            t.title = u"Lied %1"_s.arg(i);
            // Songs 0 and 1 belong to Anna, 2 and 3 to Bert, so dropping one source in step 4
            // leaves exactly two songs.
            t.artist = i < 2 ? u"Anna"_s : u"Bert"_s;
        });
    page->library().replaceLibraryTracks(tracks);
    const ProfileSource anna = ProfileSource::libraryGroup(ProfileSourceType::libraryArtist, u"Anna"_s);
    const ProfileSource bert = ProfileSource::libraryGroup(ProfileSourceType::libraryArtist, u"Bert"_s);
    // Stands in for the user's choice and must be set before the click. It captures anna and bert
    // by reference.
    setLibrarySourceChoiceAnswer(
        [&](auto&&...) { return std::optional<QList<ProfileSource>>(QList<ProfileSource>{anna, bert}); });
    click(child<QPushButton>(u"librarySelectionButton"_s));
    ASSERT_TRUE(waitUntil([&] { return sync().syncSongs.size() == 4 && idle(); }));
    // A second page beside widget_, which settle() and click() do not reach, so it is refreshed
    // and scrolled here by hand.
    std::unique_ptr<QWidget> syncPage(sync().syncPage());
    syncPage->resize(1200, 900);
    syncPage->show();
    QCoreApplication::processEvents();
    qobject_cast<PageWidget*>(syncPage.get())->refresh();
    auto* start = syncPage->findChild<QPushButton*>(u"startSync"_s);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    qobject_cast<PageFrame*>(syncPage.get())->scrollArea()->ensureWidgetVisible(start);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sync().syncStatus == u"Sync abgeschlossen"_s && idle(); }, 60000));
    syncPage.reset();
    // A clean run takes the phone's changes back afterwards; the repeat waits for no busy phone.
    ASSERT_TRUE(waitLogged(u"PC ist Master: Handy-Metadaten und -Playlists wurden nicht übernommen."_s));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    for (const SyncSong& song : std::as_const(sync().syncSongs)) {
        QFile file(song.sourcePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(phone.storedFile(song.sourceId), file.readAll()) << song.sourcePath.toStdString();
    }

    // 3. A history row; repeating it sends no file again.
    settle();
    QList<SyncHistoryRow*> rows = child<SyncHistoryPanel>(u"syncHistoryPanel"_s)->rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0]->subtitle().startsWith(u"4 gesendet"_s));
    const qint64 uploads = phone.requestsTo("/sync/track");
    // The repeat does open a new session, and waiting for this count to rise keeps idle() from
    // passing before the repeat has started.
    const qint64 prepares = phone.requestsTo("/sync/session/prepare");
    click(rows[0]->repeatButton());
    ASSERT_TRUE(waitUntil([&] { return phone.requestsTo("/sync/session/prepare") > prepares && idle(); }, 60000));
    EXPECT_EQ(phone.requestsTo("/sync/track"), uploads);
    // The line comes once per run, so the second one shows that the repeat's own follow-up is
    // through as well.
    ASSERT_TRUE(waitUntil([&] {
        return logTexts().count(u"PC ist Master: Handy-Metadaten und -Playlists wurden nicht übernommen."_s) == 2
            && idle();
    }));
    EXPECT_EQ(sync().neededSongCount, 0);

    // 4. Removed on the profile sources card, the source's songs are offered by the clean-up and
    // deleted after both questions.
    auto* sources = child<QListView>(u"profileSourcesList"_s);
    QModelIndex bertRow;
    for (int row = 0; row < sources->model()->rowCount(); ++row) {
        const QModelIndex index = sources->model()->index(row, 0);
        if (index.data().toString().contains(u"Bert"_s))
            bertRow = index;
    }
    ASSERT_TRUE(bertRow.isValid());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    qobject_cast<PageFrame*>(widget_.get())->scrollArea()->ensureWidgetVisible(sources);
    // The remove button is painted by the delegate and is no widget of its own. The click
    // therefore goes to the list's viewport, at the centre of the rectangle the delegate gives for
    // Bert's row, after the same layout and scrolling that click() does.
    QTest::mouseClick(sources->viewport(), Qt::LeftButton, {},
                      SyncRowDelegate::removeRect(sources->visualRect(bertRow)).center());
    // The sources must equal Anna alone, and idle() has to hold too, before the clean-up is
    // offered.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<SyncProfile> managed = profileFor(u"fake-phone-1"_s);
        return managed && managed->sources() == QList<ProfileSource>{anna} && idle();
    }));
    auto* cleanup = child<QPushButton>(u"cleanupButton"_s);
    ASSERT_TRUE(cleanup->isEnabled());
    click(cleanup);
    const bool opened = waitUntil([&] {
        const auto& dialog = sync().phoneCleanup.selectionDialog;
        return dialog && dialog->isVisible();
    });
    ASSERT_TRUE(opened);
    CleanupSelectionDialog* selection = sync().phoneCleanup.selectionDialog;
    // Bert's two songs are on the phone but no longer in a source of the profile.
    EXPECT_EQ(selection->model()->rowCount(), 2);
    // No row is ticked by hand, so both have to come preselected for the deletion to take both
    // songs.
    QTest::mouseClick(selection->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        const auto& dialog = sync().phoneCleanup.confirmationDialog;
        return dialog && dialog->isVisible();
    }));
    auto* question = qobject_cast<QuestionDialog*>(sync().phoneCleanup.confirmationDialog.data());
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->yesButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return phone.songs().size() == 2 && idle(); }, 30000));
    // Anna's songs stay.
    QList<QByteArray> kept;
    for (const fakephone::FakeSong& song : phone.songs())
        kept << phone.storedFile(song.sourceId);
    // The first two paths are Anna's songs, with 3000 and 3001 bytes.
    for (int i = 0; i < 2; ++i) {
        QFile file(paths[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.contains(file.readAll())) << i;
    }

    // 5. Started again: profile, sealed token and history load; a connect needs no PIN.
    widget_.reset();
    stopPage();
    startPage();
    // Read right after startPage() without a wait, so the profiles have to be loaded by the time
    // it returns.
    const std::optional<SyncProfile> loaded = profileFor(u"fake-phone-1"_s);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->trustedToken().isEmpty());
    EXPECT_FALSE(loaded->syncHistory().isEmpty());
    EXPECT_EQ(loaded->sources(), QList<ProfileSource>{anna});
    connectWith(QString());
    EXPECT_TRUE(sync().phoneConnected);
    showDevices();
    EXPECT_EQ(child<SyncHistoryPanel>(u"syncHistoryPanel"_s)->rows().size(), loaded->syncHistory().size());
}

} // namespace
