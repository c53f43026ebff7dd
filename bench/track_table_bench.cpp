// The track table with 100,000 tracks: sorting by a text and by numbers, the search filter, a
// refresh that touches no table input, painting a full viewport and opening the all-tracks
// page. Run by hand from the release build.
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "library/cover_loader.h"
#include "library/library_state.h"
#include "library/table/library_track_table.h"
#include "library/table/library_tracks_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Several passes, because handling one event can post others. It returns at once when nothing is
// pending and does not wait for work on other threads.
void pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    // Twenty real covers, so painting shows cached pictures.
    QStringList covers;
    // The hue moves by 18 degrees per cover, from 0 to 342, so all twenty pictures differ.
    for (int i = 0; i < 20; ++i) {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 18, 200, 200));
        covers << folder.filePath(QStringLiteral("cover%1.png").arg(i));
        image.save(covers.last());
    }

    app::DesktopLibraryData document = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> base = document.tracks;
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    // Doubles the base list. The second round changes path and title, so its tracks are separate
    // entries and do not sort as exact twins of the first. The covers are dealt out in turn: track
    // 43 of a round gets cover 3.
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = 0; i < base.size(); ++i) {
            app::DesktopLibraryTrackFields f = base[i].fields();
            if (copy == 1) {
                f.path = QStringLiteral("E:\\Zweite\\") + f.path.mid(3);
                f.title = QStringLiteral("Zweiter ") + f.title;
            }
            f.coverPath = covers[i % covers.size()];
            tracks.append(app::DesktopLibraryTrack(std::move(f)));
        }
    }
    document.tracks = tracks;

    app::SyncPageState page;
    bench::startPageState(page);
    bench::applyDocument(page, document);
    pump();
    app::LibraryState& lib = page.library();
    const app::LastPlayedMap& lastPlayed = *lib.lastPlayedAtIso;

    // The flag beside the column name is the direction: true sorts ascending, false descending.
    // The sorts work on the local list and not through the page, so no widget work is in these
    // figures.
    const double sortTitle = bench::medianMs(9, [&] { app::sortedTrackOrder(tracks, {QStringLiteral("title"), true}, lastPlayed); });
    const double sortArtist = bench::medianMs(9, [&] { app::sortedTrackOrder(tracks, {QStringLiteral("artist"), false}, lastPlayed); });
    const double sortPlayCount = bench::medianMs(9, [&] { app::sortedTrackOrder(tracks, {QStringLiteral("playCount"), true}, lastPlayed); });
    const double sortBpm = bench::medianMs(9, [&] { app::sortedTrackOrder(tracks, {QStringLiteral("bpm"), false}, lastPlayed); });
    const double sortYear = bench::medianMs(9, [&] { app::sortedTrackOrder(tracks, {QStringLiteral("year"), true}, lastPlayed); });

    // The index is built and destroyed within each run, so the figure holds both.
    const double searchIndex = bench::medianMs(5, [&] { app::TrackSearchIndex index(tracks); });
    const QStringList queries = {QStringLiteral("nena"), QStringLiteral("titel nummer 4711"), QStringLiteral("album 12"),
                                 QStringLiteral("zz"), QStringLiteral("rock")};
    lib.librarySearch = QStringLiteral("warm");
    lib.filteredLibraryTracks(); // builds the search index of the library once
    int q = 0;
    // Each of the five queries runs three times in 15 runs, and no query follows itself. The
    // median is therefore a middle value across short, long and rarely matching texts.
    const double search = bench::medianMs(15, [&] {
        lib.librarySearch = queries[q++ % queries.size()];
        lib.filteredLibraryTracks();
    });
    // The page and the paint table below take the filtered tracks; with a query left in place they
    // would show only its matches.
    lib.librarySearch.clear();

    // The page as the window shows it.
    QWidget window;
    window.resize(1280, 720);
    QElapsedTimer openTimer;
    openTimer.start();
    // The cast is unchecked and relies on the all-tracks id yielding this page class.
    auto* shown = static_cast<app::LibraryTracksPage*>(app::libraryPage(page, app::PageId::AllTracks));
    // The window becomes the parent and deletes the page widget with itself. It is declared after
    // the page state, so the widgets go before the state they refer to.
    shown->setParent(&window);
    // The window has no layout that would give the child its size.
    shown->resize(window.size());
    window.show();
    QImage firstPaint(window.size(), QImage::Format_ARGB32_Premultiplied);
    // Paints synchronously into the image, so the time can be taken right after it without waiting
    // for a paint event.
    window.render(&firstPaint);
    const double openMs = openTimer.nsecsElapsed() / 1e6;

    app::LibraryTrackTable& table = *shown->table();
    pump();

    // Painting, with the covers in view cached first: a table whose viewport is a full
    // 1280 x 720, with eight columns.
    lib.visibleDetails.insert(app::LibraryDetail::bpm);
    // Built while the BPM detail is switched on, which gives it the extra column. The detail is
    // taken out again after the painting, so the opened page is refreshed with the details it
    // started with.
    app::LibraryTrackTable paintTable(page, lib.filteredLibraryTracks());
    // The additions make room for what surrounds the viewport, so the viewport itself comes to
    // 1280 x 720.
    paintTable.resize(1280 + 20, 720 + app::LibraryTrackHeader::kHeight + app::LibraryHorizontalScrollbar::kHeight);
    paintTable.show();
    pump();
    QWidget* paintViewport = paintTable.view()->viewport();
    QImage paintFrame(paintViewport->size(), QImage::Format_ARGB32_Premultiplied);
    // Painting asks for the covers in view and the pool loads them. Each round waits at most 10 ms
    // for the pool, lets the UI thread take in the results and paints again, so waiting for the
    // pool adds up to half a second at most.
    for (int i = 0; i < 50; ++i) {
        app::workPool().waitForDone(10);
        pump();
        paintViewport->render(&paintFrame);
    }
    const double paint = bench::medianMs(25, [&] { paintViewport->render(&paintFrame); });
    const int paintColumns = int(paintTable.model()->details().size());
    lib.visibleDetails.remove(app::LibraryDetail::bpm);

    int row = 0;
    // Selects another row in every run, so the library state really changes while the rows, their
    // order and the columns stay the same. The insertion is part of the timed step but small
    // beside a sort.
    const double idleRefresh = bench::medianMs(25, [&] {
        const app::DesktopLibraryTrack& t = table.displayedRows().at(row++);
        lib.librarySelection.insert(t.normalizedPath());
        shown->refresh();
    });
    // Taken after the timed runs, so the "sorted again" answer is about the one refresh that
    // follows, before which nothing has changed.
    const quint64 sortsBefore = table.sortRuns();
    shown->refresh();

    std::printf("track table, %lld tracks, %d visible columns (release build)\n", qlonglong(tracks.size()),
                int(table.model()->details().size()));
    std::printf("  sort by title, keys included:   %7.2f ms median (target <= 50)\n", sortTitle);
    std::printf("  sort by artist, descending:     %7.2f ms median\n", sortArtist);
    std::printf("  sort by play count:             %7.2f ms median (target <= 25)\n", sortPlayCount);
    std::printf("  sort by BPM, descending:        %7.2f ms median (target <= 25)\n", sortBpm);
    std::printf("  sort by year:                   %7.2f ms median (target <= 25)\n", sortYear);
    std::printf("  search index, once per list:    %7.2f ms median\n", searchIndex);
    std::printf("  search filter per query:        %7.2f ms median (target <= 15)\n", search);
    std::printf("  refresh, no table input changed:%7.3f ms median (target <= 1), sorted again: %s\n", idleRefresh,
                table.sortRuns() == sortsBefore ? "no" : "yes");
    // Uses the column count of the paint table, noted while the BPM column was on; the heading
    // above prints the count of the opened page.
    std::printf("  paint %dx%d viewport, %d columns: %6.2f ms median (target <= 8)\n", paintViewport->width(),
                paintViewport->height(), paintColumns, paint);
    std::printf("  open page 7 to its first paint: %7.2f ms (target <= 150)\n", openMs);
    return 0;
}
