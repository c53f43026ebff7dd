/*
 * Drives the real home page widget over a started page state and checks what its sections show,
 * where its buttons lead and how it tells a single click from a double click. A test fills the
 * library, playback or network state and then calls build(), or changes that state under a built
 * page and calls settle(), which delivers the pending change and refreshes the page. The fixture
 * owns both and drops the page first, because the page reads the state.
 */
#include "core/app_identity.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "network/network_state.h"
#include "network/radio/radio_card.h"
#include "playback/playback_state.h"
#include "shell/home_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

using app::HomePage;
using app::PageId;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// A track made from a path alone takes the path as its title. The album is fixed, which is why the
// hero's subline further down reads "Band · Album".
app::DesktopLibraryTrack track(const QString& path, const QString& title = {}, const QString& artist = {})
{
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title.isEmpty() ? path : title;
        f.artist = artist;
        f.album = QStringLiteral("Album");
    });
}

// Paths and titles are numbered alike from 0: tracks(3) gives t0.mp3 to t2.mp3 with "Titel 0" to
// "Titel 2". The tests spell these paths out again, so both must change together.
QList<app::DesktopLibraryTrack> tracks(int count)
{
    QList<app::DesktopLibraryTrack> list;
    for (int i = 0; i < count; ++i)
        list.append(track(QStringLiteral("C:\\Music\\t%1.mp3").arg(i), QStringLiteral("Titel %1").arg(i)));
    return list;
}

app::MusicPlaylist playlist(const QString& name, const QStringList& paths)
{
    app::MusicPlaylist p;
    p.id = name;
    p.name = name;
    p.trackPaths = paths;
    return p;
}

QStringList texts(const QList<app::HomeTrackCard*>& cards)
{
    QStringList result;
    for (const auto* card : cards)
        result.append(card->titleText());
    return result;
}

// A started page state and its home page, shown large enough that every card is on screen.
class HomePageTest : public ::testing::Test {
protected:
    // A failed assertion here keeps googletest from running the test body, so the tests use page_
    // without checking it. TearDown() still runs.
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
    }
    void TearDown() override
    {
        // The widget goes before the state it refers to, and the state stays alive until the task
        // of dispose() has finished.
        home_.reset();
        runTask(page_->dispose());
        page_.reset();
    }

    // Takes ownership of the widget that homePage() returns. A second call deletes the page built
    // before, so a reference from an earlier build() ends there. The events run once so that the
    // layout has placed the cards before a test clicks or measures them.
    HomePage& build()
    {
        QWidget* built = page_->homePage();
        home_.reset(built);
        auto* home = qobject_cast<HomePage*>(built);
        EXPECT_NE(home, nullptr);
        home->resize(1300, 1600);
        home->show();
        QCoreApplication::processEvents();
        return *home;
    }
    // Runs the coalesced change, then what the frame does with it.
    void settle()
    {
        // The change is delivered first, then the page reads the new state. Without a built page
        // the cast gives null and only the events run.
        QCoreApplication::processEvents();
        if (auto* home = qobject_cast<HomePage*>(home_.get()))
            home->refresh();
    }
    app::LibraryState& lib() { return page_->library(); }

    // Declared first and so destroyed last, after the state that works in this folder.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<QWidget> home_;
};

} // namespace

// Runs three libraries through one page state, with a new page for each. Recent paths without a
// library track are passed over; when no card remains, an empty state takes their place, and its
// button depends on whether the library itself is empty.
TEST_F(HomePageTest, RecentTracksShortcutsAndEmptyStateFollowTheLibrary)
{
    struct Case {
        const char* name;
        int libraryCount;
        QList<int> recent; // indexes into the library; -1 is a removed file
        QStringList cards;
        const char* emptyButton; // empty when cards are shown
        PageId emptyTarget;
    };
    // In the last case two of the ten recent paths are removed files. They are skipped before the
    // cut to six, so 9, 8, 7, 6, 5 and 4 appear and 3 and 2 fall off; cutting first would leave
    // only 9, 8, 7 and 6.
    const Case cases[] = {
        {"empty library", 0, {}, {}, "Musikquellen einrichten", PageId::Settings},
        {"recent files all removed", 3, {-1, -1}, {}, "Titel entdecken", PageId::AllTracks},
        {"ten recent, six newest present",
         12,
         {9, -1, 8, 7, 6, -1, 5, 4, 3, 2},
         {"Titel 9", "Titel 8", "Titel 7", "Titel 6", "Titel 5", "Titel 4"},
         "",
         PageId::SyncOverview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib().replaceLibraryTracks(tracks(c.libraryCount));
        // The cases share one state, so the paths of the case before have to go first.
        lib().recentlyPlayedPaths.edit().clear();
        int gone = 0;
        // The library says C:\Music\t9.mp3, the recent list c:/music/T9.MP3: finding the track
        // takes a comparison that ignores case and the kind of slash.
        for (int index : c.recent)
            lib().recentlyPlayedPaths.edit().append(index < 0 ? QStringLiteral("C:\\Gone\\x%1.mp3").arg(gone++)
                                                       : QStringLiteral("c:/music/T%1.MP3").arg(index));
        // The click on the empty state's button in the case before has left Home.
        page_->pageId = PageId::Home;
        HomePage& home = build();

        EXPECT_EQ(home.shortcuts()[0]->subtitle(), QString::number(c.libraryCount) + QStringLiteral(" Titel"));
        EXPECT_EQ(texts(home.recentCards()), c.cards);
        EXPECT_EQ(home.recentHeader()->action()->isHidden(), c.cards.isEmpty());
        if (c.cards.isEmpty()) {
            ASSERT_NE(home.emptyState(), nullptr);
            EXPECT_EQ(home.emptyState()->button()->text(), QString::fromUtf8(c.emptyButton));
            home.emptyState()->button()->click();
            EXPECT_EQ(page_->pageId, c.emptyTarget);
        } else {
            EXPECT_EQ(home.emptyState(), nullptr);
        }
        // These two sections stay even with nothing in them. Those for playlists, mixes and
        // stations are missing because their lists are empty here.
        EXPECT_EQ(home.sectionTitles(), (QStringList{QStringLiteral("Schnellzugriff"), QStringLiteral("Zuletzt gehört")}));
    }
}

// Changes the state under a page that already stands: counts, cards and the removal of the empty
// state must all come from refresh(), as build() is not called again.
TEST_F(HomePageTest, RefreshUpdatesCountsInPlace)
{
    HomePage& home = build();
    EXPECT_EQ(home.shortcuts()[2]->subtitle(), QStringLiteral("Noch keine Titel eingereiht"));
    EXPECT_EQ(home.shortcuts()[3]->subtitle(), QStringLiteral("0 gespeichert"));
    ASSERT_NE(home.emptyState(), nullptr);

    page_->setState([&] {
        lib().replaceLibraryTracks(tracks(4));
        lib().recentlyPlayedPaths = {QStringLiteral("C:\\Music\\t2.mp3")};
        page_->playback().playbackQueue = tracks(3);
        // An automatic playlist with nothing but default fields still counts as saved.
        lib().autoPlaylists.append(app::AutoPlaylist{});
    });
    settle();
    EXPECT_EQ(home_.get(), &home);
    EXPECT_EQ(home.shortcuts()[0]->subtitle(), QStringLiteral("4 Titel"));
    EXPECT_EQ(home.shortcuts()[2]->subtitle(), QStringLiteral("3 Titel bereit"));
    EXPECT_EQ(home.shortcuts()[3]->subtitle(), QStringLiteral("1 gespeichert"));
    EXPECT_EQ(texts(home.recentCards()), QStringList{QStringLiteral("Titel 2")});
    EXPECT_EQ(home.emptyState(), nullptr);
}

// Clicks the header buttons, the hero's two buttons and the four shortcuts in turn. The playlist
// and the favourite station are needed because their sections, and so their buttons, would
// otherwise be missing.
TEST_F(HomePageTest, NavigationSetsOnlyThePageId)
{
    lib().replaceLibraryTracks(tracks(2));
    lib().recentlyPlayedPaths = {QStringLiteral("C:\\Music\\t1.mp3")};
    lib().musicPlaylists = {playlist(QStringLiteral("A"), {})};
    app::RadioBrowserStation station;
    station.name = QStringLiteral("Sender");
    page_->network().radioFavorites = {station};
    HomePage& home = build();

    // Collected from the page itself, so a header button added later changes the count and fails
    // the size check below until it is given a target.
    QList<std::pair<QString, QAbstractButton*>> buttons;
    const auto headers = home.findChildren<app::HomeSectionHeader*>();
    for (auto* header : headers)
        if (header->action())
            buttons.append({header->title(), header->action()});
    buttons.append({QStringLiteral("hero"), home.hero()->primaryButton()});
    buttons.append({QStringLiteral("hero radio"), home.hero()->radioButton()});
    const std::map<QString, PageId> expected = {
        {QStringLiteral("Schnellzugriff"), PageId::AllTracks},
        {QStringLiteral("Zuletzt gehört"), PageId::RecentlyPlayed},
        {QStringLiteral("Deine Playlists"), PageId::Playlists},
        {QStringLiteral("Lieblingssender"), PageId::InternetRadio},
        {QStringLiteral("hero"), PageId::AllTracks},
        {QStringLiteral("hero radio"), PageId::InternetRadio},
    };
    ASSERT_EQ(buttons.size(), qsizetype(expected.size()));

    const QStringList shortcutTitles = {QStringLiteral("Alle Titel"), QStringLiteral("Radio"),
                                        QStringLiteral("Warteschlange"), QStringLiteral("Playlists")};
    const PageId shortcutTargets[] = {PageId::AllTracks, PageId::InternetRadio, PageId::Queue, PageId::Playlists};
    QList<std::pair<QString, std::function<void()>>> actions;
    for (const auto& entry : buttons) {
        QAbstractButton* button = entry.second;
        actions.append({entry.first, [button] { button->click(); }});
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(home.shortcuts()[i]->title(), shortcutTitles[i]);
        auto* card = home.shortcuts()[i];
        actions.append({shortcutTitles[i], [card] { QTest::mouseClick(card, Qt::LeftButton); }});
    }

    // A layout and an opened list that navigation from here must leave alone.
    lib().activeLibraryViewKey = QStringLiteral("playlist:a");
    lib().openedLibraryGroupName = QStringLiteral("A");
    // Compared with the state afterwards instead of expected to be absent, because the start may
    // already have written the file.
    const bool fileBefore = QFileInfo::exists(app::desktopLibraryFile());
    QSignalSpy changes(page_.get(), &SyncPageState::changed);
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name.toStdString());
        // Home is set and the spy cleared before each action, so that the one signal counted below
        // belongs to that action.
        page_->pageId = PageId::Home;
        changes.clear();
        act();
        QCoreApplication::processEvents();
        // Header and hero buttons are found in the map; no shortcut title is a key there, so
        // shortcuts fall through to the table ordered like their titles.
        const PageId target = expected.count(name) ? expected.at(name) : shortcutTargets[shortcutTitles.indexOf(name)];
        EXPECT_EQ(page_->pageId, target);
        EXPECT_EQ(changes.size(), 1);
    }
    // A save still pending would make the file check below pass too early.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(lib().activeLibraryViewKey, QStringLiteral("playlist:a"));
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("A"));
    EXPECT_EQ(QFileInfo::exists(app::desktopLibraryFile()), fileBefore);
}

TEST_F(HomePageTest, PlaylistCardsShowTheFirstFourOwnThenAutoWithResolvedCounts)
{
    lib().replaceLibraryTracks(tracks(3));
    // List 0 holds one path outside the library and shows 0. The others hold two library paths,
    // one spelled differently, and show 2: cards count the tracks found, not the paths stored.
    for (int i = 0; i < 7; ++i)
        lib().musicPlaylists.append(playlist(QStringLiteral("Liste %1").arg(i),
                                             i == 0 ? QStringList{QStringLiteral("C:\\Weg\\x.mp3")}
                                                    : QStringList{QStringLiteral("C:\\Music\\t0.mp3"),
                                                                  QStringLiteral("c:/music/t1.mp3")}));
    HomePage& home = build();
    EXPECT_EQ(home.shortcuts()[3]->subtitle(), QStringLiteral("7 gespeichert"));
    auto cards = home.playlistCards();
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[0]->subtitle(), QStringLiteral("0 Titel"));
    EXPECT_EQ(cards[3]->title(), QStringLiteral("Liste 3"));
    EXPECT_EQ(cards[3]->subtitle(), QStringLiteral("2 Titel"));

    QTest::mouseClick(cards[0], Qt::LeftButton);
    EXPECT_EQ(page_->pageId, PageId::AllTracks);
    EXPECT_EQ(lib().openedLibraryGroupName, QStringLiteral("Liste 0"));
    // The field wraps an optional. It must hold a value, since a list is open, and that value is
    // an empty list, which is not the same as no list opened.
    ASSERT_TRUE(lib().openedLibraryGroupTracks->has_value());
    EXPECT_TRUE((*lib().openedLibraryGroupTracks)->isEmpty());

    for (int i = 0; i < 5; ++i) {
        app::AutoPlaylist list;
        list.id = list.name = QStringLiteral("Auto %1").arg(i);
        lib().autoPlaylists.append(list);
    }
    // The click has moved the page id away from Home, but settle() refreshes the page whatever the
    // id is.
    settle();
    cards = home.playlistCards();
    // Four of the seven own playlists, then four of the five automatic ones: index 4 is "Auto 0",
    // index 7 "Auto 3", which shows a fixed text in place of a count.
    ASSERT_EQ(cards.size(), 8);
    EXPECT_EQ(cards[4]->title(), QStringLiteral("Auto 0"));
    EXPECT_EQ(cards[7]->subtitle(), QStringLiteral("Automatisch gepflegt"));
}

TEST_F(HomePageTest, MixAndFavouriteSectionsAppearOnlyWithContent)
{
    HomePage& home = build();
    EXPECT_TRUE(home.mixCards().isEmpty());
    EXPECT_TRUE(home.radioCards().isEmpty());

    app::GeneratedMix mix{QStringLiteral("fresh"), QStringLiteral("Frisch in deiner Mediathek"),
                          QStringLiteral("Neu hinzugefügte Musik"), QStringLiteral("fiber_new"), QColor(0xFF66BB6A),
                          tracks(12)};
    page_->setState([&] {
        lib().generatedMixes = {mix};
        // Seven favourites, of which the page shows the first five. Station 0 has no tags and gets
        // a substitute text.
        for (int i = 0; i < 7; ++i) {
            app::RadioBrowserStation station;
            station.stationuuid = QString::number(i);
            station.name = QStringLiteral("Sender %1").arg(i);
            station.tags = i == 0 ? QString() : QStringLiteral("pop,rock");
            page_->network().radioFavorites.append(station);
        }
    });
    settle();
    EXPECT_EQ(home.sectionTitles(),
              (QStringList{QStringLiteral("Schnellzugriff"), QStringLiteral("Zuletzt gehört"),
                           QStringLiteral("Für dich gemischt"), QStringLiteral("Lieblingssender")}));
    ASSERT_EQ(home.mixCards().size(), 1);
    EXPECT_EQ(home.mixCards()[0]->lineText(), QStringLiteral("12 Titel · Neu hinzugefügte Musik"));
    const auto stations = home.radioCards();
    ASSERT_EQ(stations.size(), 5);
    EXPECT_EQ(stations[0]->tagsText(), QStringLiteral("Internet Radio"));
    EXPECT_EQ(stations[4]->nameText(), QStringLiteral("Sender 4"));
    EXPECT_EQ(stations[4]->tagsText(), QStringLiteral("pop,rock"));

    // A double click on a mix plays it without opening it as a list.
    QTest::mouseClick(home.mixCards()[0], Qt::LeftButton);
    QTest::mouseDClick(home.mixCards()[0], Qt::LeftButton);
    // A single click acts only after the double-click interval, so the page must be left alone for
    // longer than that before an unchanged page id proves anything.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    EXPECT_EQ(page_->pageId, PageId::Home);
    EXPECT_FALSE(lib().openedLibraryGroupName.has_value());
}

// The first half of a double click looks like a single click, so the card holds its selection back
// for the system's interval. The double click is sent first, where nothing may be selected, then a
// lone click.
TEST_F(HomePageTest, SingleClickSelectsAfterTheDoubleClickIntervalAndDoubleClickDoesNot)
{
    lib().replaceLibraryTracks({track(QStringLiteral("C:\\Music\\a.mp3"), QStringLiteral("Lied"),
                                      QStringLiteral("Band"))});
    lib().recentlyPlayedPaths = {QStringLiteral("C:\\Music\\a.mp3")};
    HomePage& home = build();
    EXPECT_EQ(home.hero()->overline(), QStringLiteral("WILLKOMMEN ZURÜCK"));
    EXPECT_EQ(home.hero()->headline(), QStringLiteral("Deine Musik. Dein Player."));
    EXPECT_EQ(home.hero()->primaryButton()->text(), QStringLiteral("Mediathek öffnen"));
    ASSERT_EQ(home.recentCards().size(), 1);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();

    // What a double click delivers: a click, then the double-click event.
    QTest::mouseClick(home.recentCards()[0], Qt::LeftButton);
    QTest::mouseDClick(home.recentCards()[0], Qt::LeftButton);
    QTest::qWait(interval + 100);
    settle();
    EXPECT_FALSE(lib().selectedTrack.has_value());

    // Created after the double click, so that only the lone click is counted.
    QSignalSpy changes(page_.get(), &SyncPageState::changed);
    QTest::mouseClick(home.recentCards()[0], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lib().selectedTrack.has_value()); // waits for a possible second click
    ASSERT_TRUE(waitUntil([&] { return lib().selectedTrack.has_value(); }, interval + 1000));
    settle();
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(home.hero()->overline(), QStringLiteral("JETZT WIEDERGABE"));
    EXPECT_EQ(home.hero()->headline(), QStringLiteral("Lied"));
    EXPECT_EQ(home.hero()->subline(), QStringLiteral("Band · Album"));
    EXPECT_EQ(home.hero()->primaryButton()->text(), QStringLiteral("Player öffnen"));
    // Selecting fills the hero but queues nothing; the hero's button now leads to the player
    // instead of the library.
    EXPECT_TRUE(page_->playback().playbackQueue.isEmpty());
    home.hero()->primaryButton()->click();
    EXPECT_EQ(page_->pageId, PageId::Player);
}

TEST_F(HomePageTest, HeroIsCompactBelow680OfInnerWidth)
{
    HomePage& home = build();
    // The limit is meant without margins: 679 is compact with a cover of 92, 680 is wide with 170.
    // The 400 comes last to test the way back to compact.
    const struct {
        int innerWidth;
        bool compact;
        int cover;
    } cases[] = {{679, true, 92}, {680, false, 170}, {400, true, 92}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.innerWidth);
        // Checked before the page's layout sets its own width again.
        home.hero()->resize(c.innerWidth + 2 * app::HomeHero::kMargin, 300);
        EXPECT_EQ(home.hero()->compact(), c.compact);
        EXPECT_EQ(home.hero()->cover()->width(), c.cover);
    }
    // In the page the hero fills the frame's width.
    QCoreApplication::processEvents();
    // The page is 1300 wide, so a value above 1100 shows that the layout has replaced the last
    // width set by hand.
    EXPECT_GT(home.hero()->width(), 1100);
}

TEST_F(HomePageTest, RecentCardsHoldTheirCoverWholeAndCountsAreGrouped)
{
    // The group separator appears only from four digits on, hence 1234 tracks.
    lib().replaceLibraryTracks(tracks(1234));
    lib().recentlyPlayedPaths = {QStringLiteral("C:\\Music\\t1.mp3"), QStringLiteral("C:\\Music\\t2.mp3")};
    page_->pageId = PageId::Home;
    HomePage& home = build();
    EXPECT_EQ(home.shortcuts()[0]->subtitle(), QStringLiteral("1.234 Titel"));
    ASSERT_EQ(home.recentCards().size(), 2);
    for (app::HomeTrackCard* card : home.recentCards()) {
        // The search goes down through all levels. A nested child's position is relative to its
        // direct parent, so each one is mapped into the card before the comparison.
        for (const QWidget* child : card->findChildren<QWidget*>()) {
            // Drawn larger than its box, the cover was cut at its right and lower edges.
            const QRect inCard(child->mapTo(card, QPoint(0, 0)), child->size());
            EXPECT_TRUE(card->rect().contains(inCard)) << child->metaObject()->className();
        }
    }
}
