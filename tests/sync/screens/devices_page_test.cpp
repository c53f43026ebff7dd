// The devices page over the real page state offscreen: the saved profiles, the managed
// profile's controls and their enabling, the history panel and its details, the priority
// playlists dialog and the storage rule operations.
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/run/priority_playlists_dialog.h"
#include "sync/run/storage_rules.h"
#include "sync/screens/device_profile_card.h"
#include "sync/screens/devices_page.h"
#include "sync/screens/saved_profiles_card.h"
#include "sync/screens/sync_history_panel.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/segmented_control.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// Builds device profiles in memory, puts them into a started page state, drives the page's widgets
// with clicks, keys and combo signals, and compares the widgets, the log and the stored profiles
// with what is expected. State is set through setState or an operation and reaches the widgets
// when settle() refreshes the page, so a check on a widget needs a settle() first. Operations
// change the profile list and save through syncProfileStore, which is why tests wait for a result
// or for an idle store. The label, row text and details dialog tests need no page and work on
// plain history entries.
constexpr qint64 kGiB = 1073741824;

// Sets the id, device, name and active flag first and runs fill last, so a test can override these
// too, as the one with the name "Urlaub" does. The default name is built from the id: "a1" gives
// "Profil a1", which the title and log checks rely on.
SyncProfile profileOf(const QString& id, const QString& device, bool active = true,
                      const std::function<void(SyncProfileFields&)>& fill = {})
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = device;
    f.name = u"Profil "_s + id;
    f.isActive = active;
    if (fill)
        fill(f);
    return SyncProfile(f);
}

// A completed entry that lasts 50 seconds, from 08:00:00 to 08:00:50 UTC. Texts show this as 0:50,
// and rates are computed over it unless fill changes the times.
SyncHistoryEntry entryOf(const std::function<void(SyncHistoryEntry&)>& fill = {})
{
    SyncHistoryEntry e;
    e.id = u"e"_s;
    e.startedAtIso = u"2026-03-05T08:00:00.000Z"_s;
    e.finishedAtIso = u"2026-03-05T08:00:50.000Z"_s;
    e.result = u"completed"_s;
    if (fill)
        fill(e);
    return e;
}

// Returns the first visible top-level window of the given dialog type, or null. Visibility is
// checked because a closed dialog can still exist as a hidden top-level widget, and tests use null
// to mean that it is closed.
template<typename Dialog>
Dialog* visibleDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Fixture with a started page state, a page widget created on demand by showPage() and helpers to
// set state and find controls. The members are declared in order of dependence: the support folder
// comes before the state and the state before the widget, so destruction runs the other way round.
class DevicesPageTest : public ::testing::Test {
protected:
    // Leaves a started state with an idle store, so a later wait for idle or a count of log lines
    // isn't disturbed by loading at startup. A failed assertion here keeps the test body from
    // running.
    void SetUp() override
    {
        page = std::make_unique<SyncPageState>();
        ASSERT_TRUE(startPageState(*page));
        // Stopped so that the timer can't fire between two steps of a test and change state the
        // test has just set.
        page->statusRefreshTimer.stop();
        ASSERT_TRUE(waitUntil([this] { return sync().syncProfileStore.idle(); }));
    }
    // Takes things down from the outside in: dialogs, page widget, pending saves, then the state
    // itself. It also has to cope with a test that stopped at a failed assertion while a dialog
    // was open or a run was marked as active.
    void TearDown() override
    {
        // Open dialogs are rejected while the page and its state still exist, so closing one can't
        // reach destroyed objects.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
        // The page goes before the state it shows, so the state changes below no longer reach any
        // of its widgets.
        widget.reset();
        // Tests set these flags by hand without a real phone or run behind them. They are cleared
        // so that dispose() doesn't find a connection or run that never existed.
        page->setState([&] {
            sync().syncRunning = false;
            sync().phoneConnected = false;
            sync().phoneBusy = false;
        });
        // Saves run on after the operation that started them. They must end before the state is
        // disposed and the temporary folder is removed.
        runTask(sync().syncProfileStore.waitForSaves(), 30000);
        runTask(page->dispose(), 30000);
        page.reset();
    }
    SyncState& sync() { return page->sync(); }
    LibraryState& lib() { return page->library(); }
    // Handles waiting events first and then refreshes the page directly, so widgets match the
    // state on return. Without a page widget the cast gives null and only the events are handled,
    // which lets tests call setProfiles() without showing a page.
    void settle()
    {
        QCoreApplication::processEvents();
        if (auto* p = qobject_cast<PageWidget*>(widget.get()))
            p->refresh();
    }
    void showPage()
    {
        // The fixture owns the returned widget. The fixed size below gives clicks and scrolling
        // the same layout in each run.
        widget.reset(sync().devicesPage());
        widget->resize(1200, 900);
        widget->show();
        settle();
    }
    // The profiles, the first one of `managed` managed by the page.
    void setProfiles(const QList<SyncProfile>& profiles, const QString& managed = {})
    {
        page->setState([&] {
            // Replaces the whole list in memory and doesn't go through the store, so the store
            // stays idle and nothing is saved by this step.
            sync().deviceProfiles.syncProfiles = profiles;
            // With no id given, the profile managed before stays managed. Tests use this to swap a
            // profile's contents while the page keeps showing it.
            if (!managed.isEmpty())
                sync().deviceProfiles.selectedProfileId = managed;
        });
        settle();
    }
    // Returns a copy of the profile as it is now in the page state, so it has to be called again
    // after a change. An unknown id is recorded as a failure and a placeholder is returned, which
    // lets the test run on to its end.
    SyncProfile stored(const QString& id)
    {
        for (const SyncProfile& p : sync().deviceProfiles.syncProfiles) {
            if (p.profileId() == id)
                return p;
        }
        ADD_FAILURE() << "no profile " << id.toStdString();
        return profileOf(id, u"none"_s);
    }
    // Finds a control by object name and type. A missing control is recorded without ending the
    // test and null is returned, so a caller that uses the result directly depends on the control
    // being there.
    template<typename T>
    T* child(const QString& name)
    {
        T* found = widget->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QWidget* body() { return child<QWidget>(u"managedProfileBody"_s); }
    // Asks whether the widget would be visible inside the page, which also covers a hidden parent
    // between the two. The state of the window itself plays no part, and null counts as not shown.
    bool shown(QWidget* w) { return w && w->isVisibleTo(widget.get()); }
    // Finds the card by its title text, as a hidden card is still among the children. It relies on
    // each card having a cardTitle label.
    QWidget* connectionCard()
    {
        for (Card* card : widget->findChildren<Card*>()) {
            if (card->findChild<QLabel*>(u"cardTitle"_s)->text() == u"Handy verbinden"_s)
                return card;
        }
        return nullptr;
    }
    QString cardTitle(QWidget* card) { return card->findChild<QLabel*>(u"cardTitle"_s)->text(); }
    QString cardSubtitle(QWidget* card) { return card->findChild<QLabel*>(u"cardSubtitle"_s)->text(); }
    SyncHistoryPanel* history() { return child<SyncHistoryPanel>(u"syncHistoryPanel"_s); }
    // Setting the index from code doesn't emit activated, which Qt keeps for choices made by the
    // user. It is emitted by hand here, also when the index stays the same, so tests can check
    // that choosing the current entry again has no effect.
    static void choose(QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    qsizetype logCount() const { return page->logLines().size(); }
    // The click reaches the window at the control's place, so the page scrolls it into view.
    void click(QWidget* control)
    {
        // Rows and buttons shown by the last refresh get their place once the layouts ran.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // A click on a control outside the visible part of the scroll area would miss it, so it is
        // scrolled into view first, after the layouts have given it its final place.
        if (auto* frame = qobject_cast<PageFrame*>(widget.get()))
            frame->scrollArea()->ensureWidgetVisible(control);
        QTest::mouseClick(control, Qt::LeftButton);
    }

    FreshAppSupportFolder appSupport;
    std::unique_ptr<SyncPageState> page;
    std::unique_ptr<QWidget> widget;
};

TEST_F(DevicesPageTest, WithoutProfilesOrPhoneThePageLeadsToConnecting)
{
    showPage();
    auto* saved = child<SavedProfilesCard>(u"savedProfilesCard"_s);
    EXPECT_EQ(saved->body()->emptyText(), u"Noch keine Geräteprofile gespeichert."_s);
    EXPECT_TRUE(saved->body()->rows().isEmpty());
    EXPECT_TRUE(shown(connectionCard()));
    auto* card = child<DeviceProfileCard>(u"deviceProfileCard"_s);
    EXPECT_EQ(cardTitle(card), u"Geräteprofile"_s);
    EXPECT_EQ(cardSubtitle(card),
              u"Sobald ein Handy verbunden ist, wird ein dauerhaftes Profil für dieses Gerät angelegt."_s);
    EXPECT_TRUE(shown(child<QLabel>(u"noManagedProfile"_s)));
    EXPECT_EQ(child<QLabel>(u"noManagedProfile"_s)->text(),
              u"Verbinde ein Handy, um dessen Musikquellen dauerhaft zu verwalten."_s);
    EXPECT_FALSE(shown(body()));

    // The order of the cards, the help card's three lines.
    QStringList titles;
    // Hidden cards are skipped, so the list holds the titles a user would see. The order is the
    // one in which findChildren meets the cards.
    for (Card* c : widget->findChildren<Card*>()) {
        if (c->isVisibleTo(widget.get()))
            titles << cardTitle(c);
    }
    // indexOf gives -1 for a missing title, which would pass as the smaller side of a comparison.
    // Requiring at least 1 proves that this card is shown and isn't the first, and the titles
    // compared as greater below must then be shown as well.
    EXPECT_GE(titles.indexOf(u"Handy verbinden"_s), 1);
    EXPECT_LT(titles.indexOf(u"Gespeicherte Handy- und Sync-Profile"_s), titles.indexOf(u"Handy verbinden"_s));
    EXPECT_LT(titles.indexOf(u"Handy verbinden"_s), titles.indexOf(u"Geräteprofile"_s));
    EXPECT_LT(titles.indexOf(u"Geräteprofile"_s), titles.indexOf(u"So funktioniert die Verbindung"_s));
    EXPECT_LT(titles.indexOf(u"So funktioniert die Verbindung"_s), titles.indexOf(u"Handy fernsteuern"_s));
    QStringList help;
    // The card holds other labels too, so the three steps are picked out by their leading digit.
    for (QLabel* label : child<Card>(u"connectionHelpCard"_s)->findChildren<QLabel*>()) {
        if (label->text().startsWith(u'1') || label->text().startsWith(u'2') || label->text().startsWith(u'3'))
            help << label->text();
    }
    EXPECT_EQ(help, (QStringList{u"1. Öffne in Zorviks Pocket Studio „Import & Ordner-Scan“."_s,
                                 u"2. Starte dort „PC-Sync über WLAN“ und übernimm Adresse sowie PIN."_s,
                                 u"3. Suche das Handy automatisch oder verbinde es hier manuell."_s}));
}

TEST_F(DevicesPageTest, SavedProfilesShowStateAddressAndChipsAndAClickActivates)
{
    showPage();
    // Only the device id is set here, not phoneConnected. The "Verbunden" chip and the icon are
    // expected from the match between this id and the profile's device.
    page->setState([&] { sync().phoneDeviceId = u"phone-a"_s; });
    setProfiles({profileOf(u"a1"_s, u"phone-a"_s, true,
                           [](auto& f) {
                               f.sources = {ProfileSource::folder(u"/m/x"_s), ProfileSource::song(u"/m/y.mp3"_s)};
                               f.lastAddress = u"http://10.0.0.5:48242"_s;
                           }),
                 profileOf(u"a2"_s, u"phone-a"_s, false), profileOf(u"b1"_s, u"phone-b"_s, true)});
    const QList<SavedProfileRow*> rows = child<SavedProfilesCard>(u"savedProfilesCard"_s)->body()->rows();
    ASSERT_EQ(rows.size(), 3);
    // Covers an active profile with an address, an inactive one of the same phone and an active
    // one of another phone. The address part appears only for a1, which has a last address stored.
    const struct {
        QString title;
        QString subtitle;
        QStringList chips;
        bool connected;
    } expected[] = {
        {u"Profil a1"_s, u"2 Quellen · aktiv · zuletzt http://10.0.0.5:48242"_s, {u"Aktiv"_s, u"Verbunden"_s}, true},
        {u"Profil a2"_s, u"0 Quellen · bereit"_s, {u"Verbunden"_s}, true},
        {u"Profil b1"_s, u"0 Quellen · aktiv"_s, {u"Aktiv"_s}, false},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->title(), expected[i].title);
        EXPECT_EQ(rows[i]->subtitle(), expected[i].subtitle);
        EXPECT_EQ(rows[i]->chips(), expected[i].chips);
        EXPECT_EQ(rows[i]->connectedIcon(), expected[i].connected);
    }
    click(rows[1]);
    // Activation finishes some time after the click, so the result is waited for. One profile is
    // active per phone: a2 takes over from a1, while b1 on the other phone stays active.
    ASSERT_TRUE(waitUntil([&] { return stored(u"a2"_s).isActive(); }));
    EXPECT_FALSE(stored(u"a1"_s).isActive());
    EXPECT_TRUE(stored(u"b1"_s).isActive());
    settle();
    // The row is looked up again after the refresh, so the check doesn't depend on the earlier row
    // pointers still being in use.
    EXPECT_EQ(child<SavedProfilesCard>(u"savedProfilesCard"_s)->body()->rows()[1]->subtitle(), u"0 Quellen · aktiv"_s);
}

TEST_F(DevicesPageTest, TheReserveSliderStopsAtTwentyWhileItsTextsShowTheWholeGigabytes)
{
    showPage();
    // The text shows the reserve rounded to whole GiB and the slider shows the same number capped
    // at 20. So 1.4 GiB gives 1, 3.5 GiB gives 4 in both places, and 32 GiB gives "32 GB" with the
    // slider at 20.
    const struct {
        qint64 bytes;
        int position;
        QString shown;
    } cases[] = {
        {0, 0, u"0"_s},
        {kGiB * 14 / 10, 1, u"1"_s},
        {kGiB * 7 / 2, 4, u"4"_s},
        {20 * kGiB, 20, u"20"_s},
        {32 * kGiB, 20, u"32"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        setProfiles({profileOf(u"p"_s, u"d"_s, true, [&](auto& f) { f.minimumFreeStorageBytes = c.bytes; })}, u"p"_s);
        EXPECT_EQ(child<QSlider>(u"reserveSlider"_s)->value(), c.position);
        EXPECT_EQ(child<QSlider>(u"reserveSlider"_s)->toolTip(), c.shown + u" GB frei halten"_s);
        EXPECT_EQ(child<QLabel>(u"reserveValue"_s)->text(), c.shown + u" GB"_s);
    }
    // The refreshes above moved the slider and stored nothing.
    EXPECT_EQ(stored(u"p"_s).minimumFreeStorageBytes(), 32 * kGiB);

    // A step down from the end stores 19 whole GiB, without a log line.
    const qsizetype lines = logCount();
    // The step starts from the slider's own position, 20, and not from the stored 32. The result
    // is therefore 19 GiB and not 31.
    QTest::keyClick(child<QSlider>(u"reserveSlider"_s), Qt::Key_Left);
    // Checked without waiting: the value is in the page state as soon as the key is handled, and
    // the save to the store follows.
    EXPECT_EQ(stored(u"p"_s).minimumFreeStorageBytes(), 19 * kGiB);
    ASSERT_TRUE(waitUntil([&] { return sync().syncProfileStore.idle(); }));
    EXPECT_EQ(logCount(), lines);
    settle();
    EXPECT_EQ(child<QLabel>(u"reserveValue"_s)->text(), u"19 GB"_s);
}

TEST_F(DevicesPageTest, TheDeleteButtonNeedsASecondProfileOfThePhone)
{
    showPage();
    setProfiles({profileOf(u"a1"_s, u"phone-a"_s), profileOf(u"b1"_s, u"phone-b"_s)}, u"a1"_s);
    EXPECT_FALSE(shown(child<QPushButton>(u"profileDeleteButton"_s)));
    // The choice lists the profiles of the managed profile's phone. b1 belongs to another phone
    // and isn't counted, so one entry remains and there is nothing to fall back on after a delete.
    EXPECT_EQ(child<QComboBox>(u"activeProfileChoice"_s)->count(), 1);
    setProfiles({profileOf(u"a1"_s, u"phone-a"_s), profileOf(u"b1"_s, u"phone-b"_s),
                 profileOf(u"a2"_s, u"phone-a"_s, false)},
                u"a1"_s);
    EXPECT_TRUE(shown(child<QPushButton>(u"profileDeleteButton"_s)));
    auto* choice = child<QComboBox>(u"activeProfileChoice"_s);
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0), u"Profil a1 · aktiv"_s);
    EXPECT_EQ(choice->itemText(1), u"Profil a2"_s);
    EXPECT_EQ(choice->currentIndex(), 0);

    // Choosing the current one does nothing; the other one is activated.
    choose(choice, 0);
    // An activation would have started a save, so an idle store right after the choice shows that
    // none was begun.
    EXPECT_TRUE(sync().syncProfileStore.idle());
    EXPECT_FALSE(stored(u"a2"_s).isActive());
    choose(choice, 1);
    ASSERT_TRUE(waitUntil([&] { return stored(u"a2"_s).isActive(); }));
    EXPECT_FALSE(stored(u"a1"_s).isActive());
}

TEST_F(DevicesPageTest, TrustDecidesTheChipTheAutomaticChoiceAndTheReset)
{
    showPage();
    // The same profile is shown first without and then with a token, so the second round also
    // checks that a refresh switches chips, choice and button over. The trusted profile stays in
    // place for the step after the loop.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        setProfiles({profileOf(u"p"_s, u"d"_s, true, [&](auto& f) {
                        f.trustedToken = trusted ? u"token"_s : QString();
                        f.autoSyncMode = AutoSyncMode::ask;
                    })},
                    u"p"_s);
        EXPECT_EQ(shown(child<SyncChip>(u"profileTrustChip"_s)), trusted);
        EXPECT_EQ(shown(child<SyncChip>(u"profilePinChip"_s)), !trusted);
        EXPECT_EQ(child<SyncChip>(u"profilePinChip"_s)->text(), u"PIN beim Verbinden erforderlich"_s);
        EXPECT_EQ(child<SyncChip>(u"profileTrustChip"_s)->text(), u"Dieser PC ist freigegeben"_s);
        auto* mode = child<QComboBox>(u"autoSyncChoice"_s);
        EXPECT_EQ(mode->isEnabled(), trusted);
        EXPECT_EQ(mode->currentText(), u"Bei jedem Fund nachfragen"_s);
        EXPECT_EQ(shown(child<QPushButton>(u"resetTrustButton"_s)), trusted);
        EXPECT_EQ(child<QLabel>(u"autoSyncText"_s)->text().startsWith(u"Wenn beide Apps"_s), trusted);
    }
    // Choosing the stored mode again changes and saves nothing.
    const SyncProfile before = stored(u"p"_s);
    // Index 2 is the entry for AutoSyncMode::ask, which the profile already has.
    choose(child<QComboBox>(u"autoSyncChoice"_s), 2);
    EXPECT_EQ(stored(u"p"_s), before);
    EXPECT_TRUE(sync().syncProfileStore.idle());
}

TEST_F(DevicesPageTest, EachControlIsEnabledExactlyWhenItsOperationMayRun)
{
    showPage();
    // Filled so that each control in the table is shown: the token brings the reset button, the
    // playlist priority its button, the second profile of the phone the delete button and the
    // history entry the repeat button.
    setProfiles({profileOf(u"a1"_s, u"phone-a"_s, true,
                           [](auto& f) {
                               f.trustedToken = u"token"_s;
                               f.syncPriority = SyncPriority::playlists;
                               f.syncHistory = {entryOf()};
                           }),
                 profileOf(u"a2"_s, u"phone-a"_s, false)},
                u"a1"_s);
    // Idle means neither a run nor a busy phone, NotRunning only the absence of a run, and
    // ConnectedIdle adds a connected phone to Idle.
    enum Needs { Idle, NotRunning, ConnectedIdle };
    const struct {
        const char* name;
        Needs needs;
    } controls[] = {
        {"activeProfileChoice", Idle},       {"profileVariantButton", Idle},    {"profileDeleteButton", Idle},
        {"reserveSlider", NotRunning},       {"priorityChoice", NotRunning},    {"priorityPlaylistsButton", NotRunning},
        {"cleanupButton", ConnectedIdle},    {"autoSyncChoice", NotRunning},    {"resetTrustButton", NotRunning},
        {"masterSelector", NotRunning},      {"parallelSlider", NotRunning},    {"renameProfileButton", NotRunning},
        {"reloadSourcesButton", NotRunning}, {"phoneChangesButton", NotRunning}, {"librarySelectionButton", NotRunning},
        {"historyRepeatButton", Idle},
    };
    // Starts without a phone, then connects one, then makes it busy, then starts a run. The last
    // two states differ only in the flag, which tells Idle controls from NotRunning ones.
    const struct {
        bool connected;
        bool busy;
        bool running;
    } states[] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, false, true}};
    // The managed profile is the connected phone's, over a library with songs.
    page->setState([&] {
        sync().phoneDeviceId = u"phone-a"_s;
        lib().replaceLibraryTracks({makeTrack(u"/musik/a.mp3"_s)});
    });
    for (const auto& s : states) {
        page->setState([&] {
            sync().phoneConnected = s.connected;
            sync().phoneBusy = s.busy;
            sync().syncRunning = s.running;
        });
        settle();
        EXPECT_EQ(shown(connectionCard()), !s.connected);
        for (const auto& c : controls) {
            SCOPED_TRACE(std::string(c.name) + " connected " + std::to_string(s.connected) + " busy "
                         + std::to_string(s.busy) + " running " + std::to_string(s.running));
            QWidget* control = child<QWidget>(QString::fromLatin1(c.name));
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(shown(control));
            // For the connected but busy phone, NotRunning controls such as parallelSlider stay
            // enabled, while profileDeleteButton (Idle) and cleanupButton (ConnectedIdle) are
            // disabled. During a run all three groups are disabled.
            const bool expected = c.needs == NotRunning ? !s.running
                : c.needs == Idle                      ? !s.running && !s.busy
                                                       : s.connected && !s.running && !s.busy;
            EXPECT_EQ(control->isEnabled(), expected);
        }
    }
    // The clean-up works only on the connected phone's own profile, over a library.
    page->setState([&] {
        sync().phoneConnected = true;
        sync().phoneBusy = false;
        sync().syncRunning = false;
        sync().phoneDeviceId = u"phone-b"_s;
    });
    settle();
    // The same pointer is used across the next refresh, so this also expects the page to update
    // the button in place and not to build a new one.
    auto* cleanup = child<QPushButton>(u"cleanupButton"_s);
    EXPECT_FALSE(cleanup->isEnabled());
    EXPECT_EQ(cleanup->toolTip(), u"Dieses Geräteprofil gehört nicht zum verbundenen Handy."_s);
    // The phone matches again, so the empty library is the one remaining reason and its text has
    // to replace the previous one.
    page->setState([&] {
        sync().phoneDeviceId = u"phone-a"_s;
        lib().replaceLibraryTracks({});
    });
    settle();
    EXPECT_FALSE(cleanup->isEnabled());
    EXPECT_EQ(cleanup->toolTip(), u"Die Musikbibliothek ist leer."_s);
    // While a run is in progress nothing of the card can be used.
    page->setState([&] { sync().syncRunning = true; });
    settle();
    // Goes through all visible buttons, choices and sliders of the body, not just those in the
    // table, so a new control that ignores a run is caught here.
    for (QWidget* control : body()->findChildren<QWidget*>()) {
        if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)
             || qobject_cast<QSlider*>(control))
            && control->isVisibleTo(body()))
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
}

TEST_F(DevicesPageTest, EveryStepOfTheParallelSliderCallsItsOperationAndARefreshCallsNothing)
{
    showPage();
    setProfiles({profileOf(u"p"_s, u"d"_s, true, [](auto& f) { f.parallelTransfers = 1; })}, u"p"_s);
    auto* slider = child<QSlider>(u"parallelSlider"_s);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(child<QLabel>(u"parallelValue"_s)->text(), u"1 gleichzeitig"_s);
    const qsizetype lines = logCount();
    // Seven steps from 1 reach 8. Each step runs the operation and writes its own log line, so
    // steps that were merged or dropped would show in the count.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    // Waits for the log lines as well as for the store, since the store can also be idle before
    // the last operation has got that far.
    ASSERT_TRUE(waitUntil([&] { return logCount() == lines + 7 && sync().syncProfileStore.idle(); }));
    EXPECT_EQ(stored(u"p"_s).parallelTransfers(), 8);
    EXPECT_TRUE(page->logLines().last().endsWith(
        u"Für Profil p werden künftig bis zu 8 Songs gleichzeitig übertragen."_s));
    settle();
    EXPECT_EQ(child<QLabel>(u"parallelValue"_s)->text(), u"8 gleichzeitig"_s);
    EXPECT_EQ(child<QLabel>(u"parallelText"_s)->text(),
              u"Bis zu 8 Dateien werden gleichzeitig über WLAN übertragen. Das Handy übernimmt sie danach weiterhin "
              "einzeln und sicher in die Mediathek."_s);

    // Stored elsewhere: the slider follows and calls nothing.
    SyncProfile::Changes changes;
    changes.parallelTransfers = 3;
    // No managed id is passed, so "p" stays managed while its value changes from 8 to 3.
    setProfiles({stored(u"p"_s).copyWith(changes)});
    EXPECT_EQ(slider->value(), 3);
    // Gives an operation queued by the slider's move a chance to run, so that the unchanged log
    // count below means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount(), lines + 7);
    EXPECT_EQ(stored(u"p"_s).parallelTransfers(), 3);
}

TEST_F(DevicesPageTest, ThePriorityChoiceStoresTheRuleAndShowsThePlaylistButton)
{
    showPage();
    setProfiles({profileOf(u"p"_s, u"d"_s)}, u"p"_s);
    EXPECT_FALSE(shown(child<QPushButton>(u"priorityPlaylistsButton"_s)));
    auto* priority = child<QComboBox>(u"priorityChoice"_s);
    EXPECT_EQ(priority->currentText(), u"Profil-Reihenfolge"_s);
    // Index 3 is the playlists rule. The change is in the state at once, but the button appears
    // only after the next refresh.
    choose(priority, 3);
    EXPECT_EQ(stored(u"p"_s).syncPriority(), SyncPriority::playlists);
    settle();
    auto* button = child<QPushButton>(u"priorityPlaylistsButton"_s);
    EXPECT_TRUE(shown(button));
    EXPECT_EQ(button->text(), u"Priorisierte Playlists auswählen"_s);
    // Gives just the playlist ids and leaves the other two values empty, which keeps them as
    // stored. No such playlists exist in this test's library, so the button counts the stored ids.
    runTask(setStorageRules(*page, stored(u"p"_s), {std::nullopt, std::nullopt, QStringList{u"manual:a"_s, u"auto:b"_s}}));
    settle();
    EXPECT_EQ(button->text(), u"2 priorisierte Playlist(s) auswählen"_s);
    EXPECT_EQ(stored(u"p"_s).syncPriority(), SyncPriority::playlists);
}

TEST_F(DevicesPageTest, StorageRulesChangeOnlyTheGivenValuesOfAKnownProfile)
{
    // Runs without a page widget, as the operation works on the state alone. Two profiles of the
    // same phone show that the change goes by profile id and not by device.
    setProfiles({profileOf(u"p"_s, u"d"_s, true,
                           [](auto& f) {
                               f.minimumFreeStorageBytes = 5;
                               f.priorityPlaylistIds = {u"manual:x"_s};
                               f.name = u"Urlaub"_s;
                           }),
                 profileOf(u"q"_s, u"d"_s, false)});
    const qsizetype lines = logCount();
    StorageRulesChange change;
    change.priority = SyncPriority::rating;
    runTask(setStorageRules(*page, stored(u"p"_s), change));
    EXPECT_EQ(stored(u"p"_s).syncPriority(), SyncPriority::rating);
    EXPECT_EQ(stored(u"p"_s).minimumFreeStorageBytes(), 5);
    EXPECT_EQ(stored(u"p"_s).priorityPlaylistIds(), QStringList{u"manual:x"_s});
    EXPECT_EQ(stored(u"q"_s).syncPriority(), SyncPriority::sourceOrder);
    // The profiles are loaded again after the saves have ended, so this checks what was written
    // and not the list in memory.
    runTask(sync().syncProfileStore.waitForSaves(), 30000);
    const QList<SyncProfile> saved = runTask(sync().syncProfileStore.load(), 30000);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].syncPriority(), SyncPriority::rating);
    EXPECT_EQ(logCount(), lines);

    // A profile that is no longer stored is not brought back.
    change.minimumFreeStorageBytes = 7;
    runTask(setStorageRules(*page, profileOf(u"gone"_s, u"d"_s), change));
    EXPECT_EQ(sync().deviceProfiles.syncProfiles.size(), 2);
    EXPECT_EQ(stored(u"p"_s).minimumFreeStorageBytes(), 5);
}

// Adds a library of three songs, two own playlists and one auto playlist, and shows a profile
// whose priority is playlists, which makes the button for the dialog visible.
class PriorityDialogTest : public DevicesPageTest {
protected:
    void SetUp() override
    {
        DevicesPageTest::SetUp();
        lib().replaceLibraryTracks({makeTrack(u"/m/a.mp3"_s, [](auto& f) { f.genre = u"Jazz"_s; }),
                                    makeTrack(u"/m/b.mp3"_s), makeTrack(u"/m/c.mp3"_s)});
        MusicPlaylist first;
        first.id = u"p1"_s;
        first.name = u"<b>Eigene</b>"_s;
        // One of the three paths isn't in the library, so the dialog is expected to show 2 titles
        // for this playlist.
        first.trackPaths = {u"/m/a.mp3"_s, u"/m/gone.mp3"_s, u"/m/c.mp3"_s};
        MusicPlaylist second;
        second.id = u"p2"_s;
        second.name = u"Zweite"_s;
        second.trackPaths = {u"/m/b.mp3"_s};
        lib().musicPlaylists = {first, second};
        AutoPlaylist rules;
        rules.id = u"r1"_s;
        rules.name = u"Jazz-Regel"_s;
        // Only a.mp3 has this genre, so the rule matches one title.
        rules.genres.insert(u"Jazz"_s);
        lib().autoPlaylists = {rules};
        showPage();
        setProfiles({profileOf(u"p"_s, u"d"_s, true, [](auto& f) { f.syncPriority = SyncPriority::playlists; })},
                    u"p"_s);
    }
    // Opens the dialog the way a user does, through the page's button, and returns it once it is
    // visible. Callers check for null before using it.
    PriorityPlaylistsDialog* open()
    {
        QPushButton* button = child<QPushButton>(u"priorityPlaylistsButton"_s);
        EXPECT_TRUE(shown(button));
        EXPECT_TRUE(button->isEnabled());
        click(button);
        return waitForDialog<PriorityPlaylistsDialog>();
    }
    // Collects the count labels and the name of the first playlist in child order. The names
    // "Zweite" and "Jazz-Regel" match neither filter and are left out of the expected list.
    static QStringList rowTexts(PriorityPlaylistsDialog* dialog)
    {
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().contains(u" Titel"_s) || label->text().contains(u"Eigene"_s))
                texts << label->text();
        }
        return texts;
    }
};

TEST_F(PriorityDialogTest, OwnThenAutoPlaylistsWithTheirLibraryCounts)
{
    PriorityPlaylistsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Priorisierte Playlists"_s);
    EXPECT_EQ(dialog->findChild<QWidget*>(u"priorityPlaylistsContent"_s)->size(), QSize(460, 420));
    ASSERT_EQ(dialog->boxes().size(), 3);
    EXPECT_EQ(dialog->boxes()[0]->objectName(), u"manual:p1"_s);
    EXPECT_EQ(dialog->boxes()[1]->objectName(), u"manual:p2"_s);
    EXPECT_EQ(dialog->boxes()[2]->objectName(), u"auto:r1"_s);
    EXPECT_EQ(rowTexts(dialog), (QStringList{u"<b>Eigene</b>"_s, u"2 Titel"_s, u"1 Titel"_s,
                                             u"1 Titel · Auto-Playlist"_s}));
    // Playlist names are free text. With automatic format detection "<b>Eigene</b>" would be drawn
    // in bold instead of as typed, so each label must be set to plain text.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
}

TEST_F(PriorityDialogTest, TheTickOrderIsStoredAndCancelChangesNothing)
{
    PriorityPlaylistsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Ticked in the order r1, p1, p2, and then p2 is unticked. The stored list is expected to be
    // r1, p1: the order of ticking and not the order of the rows, as it ranks the playlists.
    dialog->boxes()[2]->setChecked(true);
    dialog->boxes()[0]->setChecked(true);
    dialog->boxes()[1]->setChecked(true);
    dialog->boxes()[1]->setChecked(false);
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    const QStringList chosen{u"auto:r1"_s, u"manual:p1"_s};
    ASSERT_TRUE(waitUntil([&] { return stored(u"p"_s).priorityPlaylistIds() == chosen; }));
    settle();

    // A new dialog has to take its ticks from the stored profile. They are then changed and
    // cancelled, which must leave the stored order as it was.
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->boxes()[0]->isChecked());
    EXPECT_FALSE(dialog->boxes()[1]->isChecked());
    EXPECT_TRUE(dialog->boxes()[2]->isChecked());
    dialog->boxes()[0]->setChecked(false);
    dialog->boxes()[1]->setChecked(true);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return visibleDialog<PriorityPlaylistsDialog>() == nullptr; }));
    // Handles what is still queued after the dialog has closed, so a change stored late would be
    // seen by the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(u"p"_s).priorityPlaylistIds(), chosen);
}

TEST_F(PriorityDialogTest, WithoutPlaylistsTheDialogSaysSo)
{
    // The lists are cleared without a page refresh, so the dialog has to read the library when it
    // is opened. The button stays visible because it depends on the priority and not on existing
    // playlists.
    lib().musicPlaylists = {};
    lib().autoPlaylists = {};
    PriorityPlaylistsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->boxes().isEmpty());
    auto* empty = dialog->findChild<QLabel*>(u"priorityPlaylistsEmpty"_s);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), u"Erstelle zuerst eine Playlist in deiner Mediathek."_s);
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sync().syncProfileStore.idle(); }));
    EXPECT_TRUE(stored(u"p"_s).priorityPlaylistIds().isEmpty());
}

TEST(SyncHistoryTexts, ResultsAndSourceKindsHaveTheirLabels)
{
    // Unknown results fall back to the label and icon for errors. The comparison is
    // case-sensitive, so "Completed" is treated as unknown too.
    const struct {
        QString result;
        QString label;
        QString icon;
    } results[] = {
        {u"completed"_s, u"Abgeschlossen"_s, u"check_circle"_s},
        {u"cancelled"_s, u"Abgebrochen"_s, u"stop_circle"_s},
        {u"connectionLost"_s, u"Verbindung verloren"_s, u"error_outline"_s},
        {u"failed"_s, u"Mit Fehlern beendet"_s, u"error_outline"_s},
        {u"unknown"_s, u"Mit Fehlern beendet"_s, u"error_outline"_s},
        {u"Completed"_s, u"Mit Fehlern beendet"_s, u"error_outline"_s},
    };
    for (const auto& r : results) {
        EXPECT_EQ(syncResultLabel(r.result), r.label) << r.result.toStdString();
        EXPECT_EQ(syncResultIcon(r.result), r.icon) << r.result.toStdString();
    }
    EXPECT_EQ(profileSourceKindLabel(ProfileSourceType::song), u"Einzelner Song"_s);
    EXPECT_EQ(profileSourceKindLabel(ProfileSourceType::libraryPublisher), u"Mediathek: Verlag"_s);
    EXPECT_EQ(profileSourceKindLabel(ProfileSourceType::libraryPlaylist), u"Mediathek: Playlist"_s);
}

TEST(SyncHistoryTexts, TheRowSaysWhenWhatAndHowFast)
{
    const QString finished = u"2026-03-05T08:00:50.000Z"_s;
    // The row shows local time. The expected text is converted in the same way, so the test passes
    // in any time zone.
    const QString localFinish = QDateTime::fromString(finished, Qt::ISODateWithMs)
                                    .toLocalTime()
                                    .toString(u"dd.MM.yyyy · HH:mm"_s);
    const struct {
        const char* what;
        SyncHistoryEntry entry;
        QString title;
        QString subtitle;
    } cases[] = {
        {"times that do not parse",
         entryOf([](auto& e) {
             // With times that can't be read the title says so, the duration is 0:00 and no rate
             // is shown, as there is no time to divide by. The byte count still appears.
             e.startedAtIso = u"gestern"_s;
             e.finishedAtIso = u"heute"_s;
             e.transferredBytes = 500;
         }),
         u"Unbekannter Zeitpunkt · Abgeschlossen"_s,
         u"0 gesendet · 0 vorhanden · 0 Metadaten · 0 Wiedergaben · 0 Playlists · 0:00 · 500 B"_s},
        {"100 MB in 50 s",
         entryOf([](auto& e) {
             e.sentSongs = 50;
             e.skippedSongs = 3;
             e.metadataUpdated = 4;
             e.playCountTracks = 5;
             e.playlists = 2;
             // 104857600 bytes are 100 times 1024 * 1024. Over 50 seconds this gives 2097152 bytes
             // per second, shown as 2.0 MB/s.
             e.transferredBytes = 104857600;
             // A stored title is what brings the hint "Details antippen" at the end of the text.
             e.transferredTitles = {u"A"_s};
         }),
         localFinish + u" · Abgeschlossen"_s,
         u"50 gesendet · 3 vorhanden · 4 Metadaten · 5 Wiedergaben · 2 Playlists · 0:50 · 100.0 MB (2.0 MB/s) · "
         "Details antippen"_s},
        {"no bytes, errors only",
         entryOf([](auto& e) {
             e.result = u"connectionLost"_s;
             e.errors = 3;
             // Error details alone don't add that hint. The text ends with the error count, and
             // the size is left out because no bytes were sent.
             e.errorDetails = {u"kaputt"_s};
         }),
         localFinish + u" · Verbindung verloren"_s,
         u"0 gesendet · 0 vorhanden · 0 Metadaten · 0 Wiedergaben · 0 Playlists · 0:50 · 3 Fehler"_s},
        {"a rate below one byte per second",
         entryOf([](auto& e) {
             // The run now lasts one hour and 50 seconds, shown as 60:50 because minutes aren't
             // turned into hours. One byte over 3650 seconds is less than one byte per second, so
             // no rate is shown.
             e.startedAtIso = u"2026-03-05T07:00:00.000Z"_s;
             e.transferredBytes = 1;
         }),
         localFinish + u" · Abgeschlossen"_s,
         u"0 gesendet · 0 vorhanden · 0 Metadaten · 0 Wiedergaben · 0 Playlists · 60:50 · 1 B"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(syncHistoryRowTitle(c.entry), c.title);
        EXPECT_EQ(syncHistoryRowSubtitle(c.entry), c.subtitle);
    }
}

TEST_F(DevicesPageTest, TheHistoryShowsTheNewestEightAndOpensOnlyEntriesWithDetails)
{
    showPage();
    setProfiles({profileOf(u"p"_s, u"d"_s)}, u"p"_s);
    EXPECT_EQ(history()->introText(),
              u"Noch kein abgeschlossener oder abgebrochener Sync für dieses Geräteprofil gespeichert."_s);
    EXPECT_TRUE(history()->rows().isEmpty());

    QList<SyncHistoryEntry> entries;
    // The times are the same in all 40 entries, so the panel can only go by list order. Id and
    // sent count carry the index, which makes each row recognisable.
    for (int i = 0; i < 40; ++i)
        entries << entryOf([&](auto& e) {
            e.id = QString::number(i);
            e.sentSongs = i;
        });
    // Entry 0 gets titles and entry 2 errors, while entry 1 stays without details. The clicks
    // below compare 1, which must not open anything, with 2, which must.
    entries[0].transferredTitles = {u"Titel"_s};
    entries[2].errorDetails = {u"<b>x</b>"_s};
    setProfiles({profileOf(u"p"_s, u"d"_s, true, [&](auto& f) { f.syncHistory = entries; })});
    const QList<SyncHistoryRow*> rows = history()->rows();
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(history()->introText(), u"Die letzten 8 Abgleiche mit Zeit, Umfang und Ergebnis."_s);
    EXPECT_EQ(rows[0]->entry().id, u"0"_s);
    EXPECT_EQ(rows[7]->entry().id, u"7"_s);
    EXPECT_TRUE(rows[1]->subtitle().startsWith(u"1 gesendet"_s));

    // A refresh with the same history keeps the rows.
    page->setState([&] { sync().phoneBusy = true; });
    settle();
    // Compares the widget pointers, so equal lists mean that the rows themselves were kept and not
    // built again with the same contents.
    EXPECT_EQ(history()->rows(), rows);
    EXPECT_FALSE(rows[0]->repeatButton()->isEnabled());
    page->setState([&] { sync().phoneBusy = false; });
    settle();

    click(rows[1]);
    // A dialog that opens through a queued event would be visible after this, so finding none is a
    // real result.
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleDialog<SyncHistoryDetailsDialog>(), nullptr);

    click(rows[2]);
    auto* details = waitForDialog<SyncHistoryDetailsDialog>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->windowTitle(), u"Details dieses Syncs"_s);
    EXPECT_EQ(details->width(), 520);
    EXPECT_EQ(details->parts(), QStringList{u"Fehlerdetails"_s});
    EXPECT_EQ(details->lines(), QStringList{u"• <b>x</b>"_s});
    // Stays false if no label carries the exact text, so the check fails on a missing line as well
    // as on one with another text format.
    bool literal = false;
    for (QLabel* label : details->findChildren<QLabel*>()) {
        if (label->text() == u"• <b>x</b>"_s)
            literal = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(literal);
    QTest::mouseClick(details->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return visibleDialog<SyncHistoryDetailsDialog>() == nullptr; }));
}

TEST(SyncHistoryDetails, PartsAppearInOrderWithDividersOnlyBetweenShownOnes)
{
    const SyncHistoryEntry full = entryOf([](auto& e) {
        e.sentSongs = 50;
        for (int i = 0; i < 40; ++i)
            e.transferredTitles << u"Titel %1"_s.arg(i);
        e.errorDetails = {u"Fehler A"_s};
        e.sourceSnapshot = {ProfileSource::folder(u"/musik/Rock"_s),
                            ProfileSource::libraryGroup(ProfileSourceType::libraryArtist, u"Anna"_s)};
    });
    // The dialog is built from the entry alone and never shown. parts() lists the headings with
    // "—" for each divider, so one comparison covers both headings and dividers.
    SyncHistoryDetailsDialog dialog(full);
    EXPECT_EQ(dialog.parts(), (QStringList{u"Verwendete Quellen"_s, u"—"_s, u"Übertragene Titel (erste 40 von 50)"_s,
                                           u"—"_s, u"Fehlerdetails"_s}));
    // A folder source is shown by the last part of its path: "/musik/Rock" becomes "Rock".
    EXPECT_EQ(dialog.lines().value(0), u"• Musikordner: Rock"_s);
    EXPECT_EQ(dialog.lines().value(1), u"• Mediathek: Interpret: Anna"_s);
    EXPECT_EQ(dialog.lines().value(2), u"• Titel 0"_s);
    // Two sources, 40 titles and one error make 43 lines.
    EXPECT_EQ(dialog.lines().size(), 2 + 40 + 1);
    EXPECT_EQ(dialog.findChildren<QFrame*>(u"detailsDivider"_s).size(), 2);

    const SyncHistoryEntry titlesOnly = entryOf([](auto& e) {
        // As many titles are stored as songs were sent, so the heading has no "erste ... von ..."
        // part. There are no sources either, so the list must not begin with a divider.
        e.sentSongs = 2;
        e.transferredTitles = {u"Eins"_s, u"Zwei"_s};
        e.errorDetails = {u"Fehler"_s};
    });
    SyncHistoryDetailsDialog second(titlesOnly);
    EXPECT_EQ(second.parts(), (QStringList{u"Übertragene Titel"_s, u"—"_s, u"Fehlerdetails"_s}));
}

TEST_F(DevicesPageTest, TextsFromPhonesAndErrorsAreShownLiterally)
{
    showPage();
    page->setState([&] { sync().phoneDeviceId = u"d"_s; });
    setProfiles({profileOf(u"p"_s, u"d"_s, true, [](auto& f) { f.name = u"<b>x</b>"_s; })}, u"p"_s);
    EXPECT_EQ(child<SyncChip>(u"profileNameChip"_s)->text(), u"<b>x</b>"_s);
    EXPECT_EQ(child<SavedProfilesCard>(u"savedProfilesCard"_s)->body()->rows()[0]->title(), u"<b>x</b>"_s);
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().contains(u"<b>"_s))
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    // The choice isn't a label, so its entry is checked apart from the loop above. The name must
    // arrive there unchanged, with the active mark after it.
    EXPECT_EQ(child<QComboBox>(u"activeProfileChoice"_s)->itemText(0), u"<b>x</b> · aktiv"_s);
}

TEST_F(DevicesPageTest, ARepeatWithoutAStoredAddressOnlyLogs)
{
    showPage();
    const SyncHistoryEntry entry = entryOf();
    setProfiles({profileOf(u"p"_s, u"d"_s, true, [&](auto& f) { f.syncHistory = {entry}; })}, u"p"_s);
    // The repeat button works without a connected phone, as it needs only an idle state. The
    // profile has no last address, so the operation ends with a log line.
    click(history()->rows()[0]->repeatButton());
    ASSERT_TRUE(waitUntil([&] {
        return !page->logLines().isEmpty()
            && page->logLines().last().endsWith(
                u"Dieser Sync kann nicht wiederholt werden: Für Profil p ist keine letzte Adresse gespeichert."_s);
    }));
    // The flags and the address field must be as they were before the click, which shows that no
    // connection was begun.
    EXPECT_FALSE(sync().phoneConnected);
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_EQ(sync().syncAddressController, u"http://"_s);
}

} // namespace
