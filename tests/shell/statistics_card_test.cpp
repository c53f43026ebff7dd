/*
 * Drives the statistics card of the settings page with made-up tracks and listening events and
 * compares the visible chips, period switch and ranked lists with worked-out figures. The fixture
 * owns a page state with a fixed clock. Data goes into the state first, then showStatistics builds
 * the settings page and ties its refresh to the state's change signal. Later edits go through
 * change, which also turns the event loop so that the card is up to date when the helpers read its
 * widgets by object name.
 */
#include "library/library_state.h"
#include "library/statistics/ranked_list_view.h"
#include "playback/playback_state.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "ui/page_frame.h"
#include "ui/segmented_control.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

#include <memory>

using app::DesktopLibraryTrack;
using app::DesktopListeningEvent;
using app::DesktopListeningEventKind;
using app::SettingsPage;
using app::SyncPageState;
using testing_support::runTask;

namespace {

constexpr int kStatisticsSection = 5;
// The page's clock and the ages of the events both count from this moment, so the edge of a period
// does not move with the day the tests run.
const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);

// The "/m/" prefix has to match the one in event(), because the path is what links a listening
// event to its track.
DesktopLibraryTrack track(const char* file, const char* title, const char* artist, qint64 playCount,
                          qint64 rating = 0)
{
    return testing_support::makeFileTrack(QStringLiteral("/m/") + QString::fromUtf8(file),
                                          [&](app::DesktopLibraryTrackFields& f) {
                                              f.title = QString::fromUtf8(title);
                                              f.artist = QString::fromUtf8(artist);
                                              f.playCount = playCount;
                                              f.durationMs = 60000;
                                              f.rating = rating;
                                          });
}

// The id is the age in seconds, so events in one list need different ages to have different ids.
// An age of 172800 gives the id "172800" and the time 2026-06-13T12:00:00.000Z.
DesktopListeningEvent event(const char* file, qint64 secondsAgo, qint64 listenedMs,
                            DesktopListeningEventKind kind = DesktopListeningEventKind::play)
{
    DesktopListeningEvent e;
    e.id = QString::number(secondsAgo);
    e.path = QStringLiteral("/m/") + QString::fromUtf8(file);
    e.occurredAtIso = kNow.addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
    e.listenedMs = listenedMs;
    e.kind = kind;
    return e;
}

// The card shows days and hours in the system's zone.
QDateTime localAgo(qint64 secondsAgo) { return kNow.addSecs(-secondsAgo).toTimeZone(QTimeZone::systemTimeZone()); }

class StatisticsCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        page_->clock().setNow(kNow);
    }
    void TearDown() override
    {
        // The settings page goes first, while the state it was built from still exists; the state
        // is disposed of before it is destroyed.
        settings_.reset();
        runTask(page_->dispose());
        page_.reset();
    }

    void showStatistics()
    {
        // The section is chosen before the page is built, so the statistics are what it opens
        // with.
        page_->settingsSection = kStatisticsSection;
        settings_.reset(qobject_cast<SettingsPage*>(page_->settingsPage()));
        ASSERT_TRUE(settings_);
        // With the widget as context, the connection ends when the widget is deleted, and the
        // lambda is not called on a settings page that is gone.
        QObject::connect(page_.get(), &SyncPageState::changed, settings_.get(), [this] { settings_->refresh(); });
        settings_->resize(1100, 900);
        settings_->show();
    }
    // A state change and the refresh it queues.
    void change(const std::function<void()>& mutation)
    {
        page_->setState(mutation);
        // The refresh is queued rather than run inside setState, so without this turn of the loop
        // the checks would still read the old figures.
        QCoreApplication::processEvents();
    }

    template<typename T>
    T* named(const char* name) const
    {
        T* found = settings_->findChild<T*>(QString::fromUtf8(name));
        // A fatal assertion cannot be used in a function that returns a value, so a missing widget
        // is recorded under its name and null goes back to the caller.
        EXPECT_TRUE(found) << name;
        return found;
    }
    QStringList chips() const
    {
        QStringList texts;
        // Reads the chips in layout order, which is the order on screen, so the comparisons check
        // the sequence as well as the texts.
        const QWidget* row = named<QWidget>("statisticsChips");
        for (int i = 0; i < row->layout()->count(); ++i)
            texts << qobject_cast<app::Chip*>(row->layout()->itemAt(i)->widget())->text();
        return texts;
    }
    app::RankedListView* listView(const char* name) const
    {
        return named<QWidget>(name)->findChild<app::RankedListView*>();
    }
    // The rows as "label count", or the empty list's text.
    QStringList list(const char* name) const
    {
        const auto* column = named<QWidget>(name);
        const app::RankedListView* view = listView(name);
        for (const QLabel* label : column->findChildren<QLabel*>()) {
            // The label is found even while hidden, so its text alone proves nothing; visibility
            // decides whether the list counts as empty. The two checks on the view make sure that
            // label and list are not shown together.
            if (label->text() == QStringLiteral("Noch keine Wiedergaben.") && label->isVisibleTo(settings_.get())) {
                EXPECT_FALSE(view->isVisibleTo(settings_.get()));
                return {label->text()};
            }
        }
        EXPECT_TRUE(view->isVisibleTo(settings_.get())) << name;
        QStringList rows;
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            rows << index.data().toString() + u' '
                        + QString::number(index.data(app::RankedEntryModel::kCountRole).toLongLong());
        }
        return rows;
    }
    // Returns each checked segment instead of the first, so comparing with a list of one also
    // proves that no second segment is checked.
    QList<int> checkedPeriods() const
    {
        QList<int> checked;
        const auto* control = named<app::SegmentedControl>("statisticsPeriod");
        for (int i = 0; i < control->count(); ++i) {
            if (control->segment(i)->isChecked())
                checked << i;
        }
        return checked;
    }

    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<SettingsPage> settings_;
};

TEST_F(StatisticsCardTest, ShowsThePeriodsFiguresAndFollowsEveryChangeInPlace)
{
    constexpr qint64 kDay = 86400;
    page_->library().replaceLibraryTracks(
        {track("a.mp3", "Atlas", "Nena", 5, 5), track("b.mp3", "Blau", "Kraftwerk", 2), track("c.mp3", "Chor", "", 0)});
    // Oldest first; both at the same time of day, so the older one wins the ties of day and hour.
    page_->playback().listeningEvents = QList<DesktopListeningEvent>{event("a.mp3", 40 * kDay, 30000),
                                                                     event("b.mp3", 2 * kDay, 90000)};
    showStatistics();

    QStringList texts;
    for (const QLabel* label : settings_->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Dein Hörprofil")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Zeitbasierte Auswertung deiner echten Hörereignisse und deiner Mediathek.")));
    const auto* control = named<app::SegmentedControl>("statisticsPeriod");
    QStringList segments;
    for (int i = 0; i < control->count(); ++i)
        segments << control->segment(i)->text();
    EXPECT_EQ(segments, (QStringList{"7 Tage", "30 Tage", "1 Jahr", "Alles"}));
    // Index 3 is "Alles": without a choice by the user the card covers the whole history.
    EXPECT_EQ(checkedPeriods(), QList<int>{3});

    const QString hour = localAgo(2 * kDay).toString(QStringLiteral("HH"));
    const QString oldDay = localAgo(40 * kDay).toString(QStringLiteral("yyyy-MM-dd"));
    const QString recentDay = localAgo(2 * kDay).toString(QStringLiteral("yyyy-MM-dd"));
    // The events last 30000 and 90000 ms, together 120000 ms or 2:00. Atlas is the one track with
    // a rating above zero and so the one favourite. Each day has a single event, so the tie for
    // the most active day goes to the older one.
    EXPECT_EQ(chips(), (QStringList{"3 Titel", "2 Wiedergaben", "2:00", "1 Favorit",
                                    "2 Hörvorgänge · 2 aktive Tage", "2:00 tatsächlich gehört",
                                    "Lieblingszeit: " + hour + ":00 Uhr", "Aktivster Tag: " + oldDay}));
    // The artist counts come from the events, not from the stored play counts of 5 and 2. The
    // empty artist of Chor appears as "Unbekannt" and stays in the list with 0, whereas Chor
    // itself, with no plays at all, is left out of the titles.
    EXPECT_EQ(list("statisticsTopArtists"), (QStringList{"Nena 1", "Kraftwerk 1", "Unbekannt 0"}));
    EXPECT_EQ(list("statisticsTopTitles"), (QStringList{"Atlas 1", "Blau 1"}));

    // The period switch: a click sets the period in a state change.
    const QPointer<QWidget> chipRow = named<QWidget>("statisticsChips");
    QTest::mouseClick(control->segment(0), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(page_->library().statisticsPeriod, app::StatisticsPeriod::week);
    EXPECT_EQ(checkedPeriods(), QList<int>{0});
    // Of the two events only the one from two days ago falls within seven days, leaving 90000 ms
    // or 1:30 and the singular word forms. The number of titles and favourites describes the
    // library and does not change with the period.
    EXPECT_EQ(chips(), (QStringList{"3 Titel", "1 Wiedergabe", "1:30", "1 Favorit", "1 Hörvorgang · 1 aktiver Tag",
                                    "1:30 tatsächlich gehört", "Lieblingszeit: " + hour + ":00 Uhr",
                                    "Aktivster Tag: " + recentDay}));
    // Artists without a play in the period drop to 0 here, unlike titles, which fall back to their
    // stored count.
    EXPECT_EQ(list("statisticsTopArtists"), (QStringList{"Kraftwerk 1", "Nena 0", "Unbekannt 0"}));
    // Atlas was not played this week: its all-time count.
    EXPECT_EQ(list("statisticsTopTitles"), (QStringList{"Atlas 5", "Blau 1"}));

    // A new event and an edited play count show at once, in the same card.
    change([&] {
        page_->playback().listeningEvents.edit().append(event("c.mp3", 60, 1000, DesktopListeningEventKind::skip));
    });
    EXPECT_EQ(chips().last(), QStringLiteral("1 übersprungen"));
    change([&] { page_->library().replaceLibraryTrack(2, track("c.mp3", "Chor", "", 7)); });
    // The only event of Chor is a skip, which does not count as a play, so it ranks by its stored
    // count of 7. Blau was played this week and keeps that 1 instead of its stored 2.
    EXPECT_EQ(list("statisticsTopTitles"), (QStringList{"Chor 7", "Atlas 5", "Blau 1"}));
    // The guarded pointer turns null if its widget is deleted, so a rebuilt row would not compare
    // equal; the same row must have been updated.
    EXPECT_EQ(named<QWidget>("statisticsChips"), chipRow.data());

    // Nothing to rank.
    change([&] {
        page_->library().replaceLibraryTracks({});
        page_->playback().listeningEvents = QList<DesktopListeningEvent>{};
    });
    // Without events the chips for listened time, favourite hour, most active day and skips
    // disappear, while the counters stay and show zero.
    EXPECT_EQ(chips(), (QStringList{"0 Titel", "0 Wiedergaben", "0:00", "0 Favoriten", "0 Hörvorgänge · 0 aktive Tage"}));
    for (const char* name : {"statisticsTopArtists", "statisticsTopGenres", "statisticsTopAlbums", "statisticsTopTitles"})
        EXPECT_EQ(list(name), QStringList{"Noch keine Wiedergaben."}) << name;
}

TEST_F(StatisticsCardTest, TheTitleListReachesEveryEntryAndItsHeightStopsAtTheCap)
{
    QList<DesktopLibraryTrack> tracks;
    for (int i = 0; i < 30; ++i) {
        // track() takes plain character pointers, so these byte arrays have to be named variables
        // that live until the call is over.
        const QByteArray file = QStringLiteral("%1.mp3").arg(i).toUtf8();
        const QByteArray artist = QStringLiteral("Artist %1").arg(i).toUtf8();
        // The stored counts run from 100 down to 71 and there are no events, so the titles are
        // listed by these counts alone.
        tracks.append(track(file.constData(), file.constData(), artist.constData(), 100 - i));
    }
    page_->library().replaceLibraryTracks(tracks);
    showStatistics();
    QCoreApplication::processEvents();

    const app::RankedListView* titles = listView("statisticsTopTitles");
    const app::RankedListView* artists = listView("statisticsTopArtists");
    EXPECT_EQ(titles->model()->rowCount(), 30);
    // The view stops growing at its row limit although the model holds all 30 entries; the scroll
    // range checked next shows that there are more rows to reach.
    EXPECT_EQ(titles->height(), app::RankedListView::kMaxVisibleRows * titles->rowHeight());
    EXPECT_GT(titles->verticalScrollBar()->maximum(), 0);
    // The artist list is shortened in the model itself, to 8 of the 30 artists, and its view is
    // tall enough for all of them.
    EXPECT_EQ(artists->model()->rowCount(), 8);
    EXPECT_EQ(artists->height(), 8 * artists->rowHeight());

    // Side by side, equal widths, 28 px apart.
    const QWidget* left = named<QWidget>("statisticsTopAlbums");
    const QWidget* right = named<QWidget>("statisticsTopTitles");
    EXPECT_EQ(left->width(), right->width());
    // QRect::right() is the last pixel inside, one less than left plus width. A left column at 0
    // with width 500 ends at 499, so a right column at 528 gives 528 - 499 - 1 = 28.
    EXPECT_EQ(right->x() - left->geometry().right() - 1, 28);
    EXPECT_EQ(left->y(), right->y());
}

} // namespace
