/*
 * Starts a page with a small library and drives a real table widget over it with mouse events.
 * SetUp stops at the library: a test calls table() with the list to show, and only then may it use
 * the row, mouse and title helpers, which reach the widget through table_. Row numbers follow the
 * displayed order, not that of tracks_. The selection is read from the library state rather than
 * from the widget.
 */
#pragma once

#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <memory>

namespace testing_support {

inline app::DesktopLibraryTrack tableTrack(const QString& path, const QString& title, qint64 rating = 0)
{
    return makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title;
        // The artist is derived from the title, "Delta" giving "Interpret Delta", so it differs
        // between tracks as the titles do.
        f.artist = QStringLiteral("Interpret ") + title;
        f.rating = rating;
    });
}

// A started page state with six tracks and a shown track table over a list of them.
class TrackTableFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<app::SyncPageState>();
        ASSERT_TRUE(startPageState(*page_));
        const auto& fx = audioFixtures();
        // Real files, so a double click really plays; titles out of order so the sort shows.
        tracks_ = {
            tableTrack(fx.tone(QStringLiteral("wav")), QStringLiteral("Delta"), 2),
            tableTrack(fx.tone(QStringLiteral("mp3")), QStringLiteral("alpha"), 5),
            tableTrack(fx.tone(QStringLiteral("flac")), QStringLiteral("Echo")),
            tableTrack(fx.tone(QStringLiteral("ogg")), QStringLiteral("charlie")),
            tableTrack(QStringLiteral("/nirgends/b.mp3"), QStringLiteral("Bravo")),
            tableTrack(QStringLiteral("/nirgends/f.mp3"), QStringLiteral("Foxtrot")),
        };
        lib().replaceLibraryTracks(tracks_);
    }
    void TearDown() override
    {
        // The table was built on the page, so it has to go before the page is disposed.
        table_.reset();
        runTask(page_->dispose());
    }

    app::LibraryState& lib() { return page_->library(); }
    app::LibraryTrackTable& table(const QList<app::DesktopLibraryTrack>& tracks)
    {
        // A second call destroys the earlier table, and references to that one become invalid.
        table_ = std::make_unique<app::LibraryTrackTable>(*page_, tracks);
        table_->resize(1400, 480);
        table_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(table_.get()));
        return *table_;
    }
    QWidget* viewport() { return table_->view()->viewport(); }
    QPoint rowPoint(int row, int x = 100)
    {
        // Aims at the vertical middle of the row, away from the borders to its neighbours. The
        // position is relative to the viewport, so it moves with scrolling.
        return QPoint(x, table_->view()->rowViewportPosition(row) + app::LibraryTrackView::kRowHeight / 2);
    }
    // Events built by hand, so the buttons held and the source are exactly as given.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               Qt::MouseEventSource source = Qt::MouseEventNotSynthesized)
    {
        QMouseEvent event(type, at, at, viewport()->mapToGlobal(at), button, held, modifiers, source);
        QApplication::sendEvent(viewport(), &event);
    }
    void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Qt reports the buttons held after the event: the left one on a press, none on its
        // release.
        mouse(QEvent::MouseButtonPress, rowPoint(row), Qt::LeftButton, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, rowPoint(row), Qt::LeftButton, Qt::NoButton, modifiers);
    }
    QStringList shownTitles()
    {
        QStringList titles;
        for (qsizetype row = 0; row < table_->displayedRows().size(); ++row)
            titles << table_->displayedRows().at(row).title();
        return titles;
    }
    QStringList selectedTitles()
    {
        QStringList titles;
        // Walking the displayed rows gives the titles in table order, whatever the order of
        // selection; selected tracks that are not displayed are left out.
        for (qsizetype row = 0; row < table_->displayedRows().size(); ++row) {
            if (lib().librarySelection.contains(table_->displayedRows().at(row).normalizedPath()))
                titles << table_->displayedRows().at(row).title();
        }
        return titles;
    }
    // Handles the events already pending without waiting for later ones.
    void settle() { QCoreApplication::processEvents(); }

    // Members are destroyed in reverse order, so this outlives the page, and the page outlives the
    // table.
    FreshAppSupportFolder appSupport_;
    std::unique_ptr<app::SyncPageState> page_;
    std::unique_ptr<app::LibraryTrackTable> table_;
    QList<app::DesktopLibraryTrack> tracks_;
};

} // namespace testing_support
