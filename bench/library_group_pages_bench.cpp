// The artists, folders and audit pages with 100,000 tracks (10,000 artists; the shared
// document's folder names carry the year, so every track has a folder of its own, the worst
// case of the folders page): building each page to its first paint, regrouping after a
// library change and a refresh that changed nothing. Run by hand from the release build.
#include "large_library_document.h"

#include "core/app_identity.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "library/table/library_tracks_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Medians in milliseconds.
struct PageFigures {
    double build;
    double regroup;
    double idleRefresh;
};

// The last page built stays alive for the regroup and refresh figures, so those two work on a page
// that has already been painted.
PageFigures measure(app::SyncPageState& page, app::PageId pageId)
{
    app::LibraryState& lib = page.library();
    QWidget window;
    window.resize(1280, 720);
    window.show();
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    // Declared after the window so that it is destroyed first. The page is the window's child, and
    // a window going first would delete it and leave this pointer to delete it again.
    std::unique_ptr<QWidget> shown;
    PageFigures figures{};
    figures.build = bench::medianMs(9, [&] {
        // Drops the previous page before the next is made; otherwise both would exist during the
        // build. From the second run on, the time therefore includes tearing down a page.
        shown.reset();
        shown.reset(app::libraryPage(page, pageId));
        shown->setParent(&window);
        shown->resize(window.size());
        shown->show();
        // Paints straight into the image, so the first paint falls within the timed call without
        // waiting for the event loop.
        window.render(&frame);
    });
    // Unchecked, so it relies on libraryPage returning a PageWidget for the ids passed in.
    auto* widget = static_cast<app::PageWidget*>(shown.get());
    qsizetype at = 0;
    figures.regroup = bench::medianMs(9, [&] {
        // One edited track: the library's revision moves, so the page groups again.
        const app::DesktopLibraryTrack track = lib.libraryTracks().at(at);
        // Puts the same track back unchanged and moves on to the next index, so the library needs
        // at least as many tracks as there are runs.
        lib.replaceLibraryTrack(at++, track);
        widget->refresh();
    });
    figures.idleRefresh = bench::medianMs(25, [&] {
        // Only the first run alters the search text; later ones assign the value it already has,
        // and one odd run out of 25 hardly moves the median.
        page.setState([&] { lib.librarySearch = QStringLiteral("x"); });
        widget->refresh();
    });
    // The page state is shared by all measurements, so the next page must not start with this
    // search.
    lib.librarySearch.clear();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform when constructed.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    // Set before the page state exists, so its files belong to the temporary folder. That folder
    // is declared earlier than the page state and so outlives it.
    app::setAppSupportFolderOverride(folder.path());

    const app::DesktopLibraryData base = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> tracks = bench::tracksFrom(base, 100000, [&](int i, app::DesktopLibraryTrackFields& f) {
        if (i >= base.tracks.size())
            f.path = QStringLiteral("E:\\Zweite\\") + f.path.mid(3);
        // Ten tracks for each artist, spread 10,000 apart in the list.
        f.artist = QStringLiteral("Künstler %1").arg(i % 10000);
        if (i % 7 == 0)
            f.genre = QStringLiteral("Unbekanntes Genre");
        if (i % 11 == 0)
            f.coverPath.clear();
        // Blank but not empty. The three conditions overlap: track 0 and track 1001 (7 * 11 * 13)
        // meet all of them.
        if (i % 13 == 0)
            f.producer = QStringLiteral("  ");
    });

    app::SyncPageState page;
    bench::startPageState(page);
    page.library().replaceLibraryTracks(tracks);

    // These four time the grouping and auditing alone on the plain list, without widgets, as a
    // baseline for the page figures below.
    const double groupArtists = bench::medianMs(9, [&] { app::groupLibraryTracks(app::PageId::Artists, tracks); });
    const double groupFolders = bench::medianMs(9, [&] { app::groupLibraryTracks(app::PageId::Folders, tracks); });
    const double groupRatings = bench::medianMs(9, [&] { app::groupLibraryTracks(app::PageId::Ratings, tracks); });
    const double audit = bench::medianMs(9, [&] { app::auditLibraryTracks(tracks); });

    const PageFigures artists = measure(page, app::PageId::Artists);
    const PageFigures folders = measure(page, app::PageId::Folders);
    const PageFigures audits = measure(page, app::PageId::Audit);

    std::printf("library group pages, %lld tracks (release build)\n", qlonglong(tracks.size()));
    // Groups once more outside the timing, just to get the number of groups for the printout.
    const auto groups = [&](app::PageId pageId) { return qlonglong(app::groupLibraryTracks(pageId, tracks).groups.size()); };
    std::printf("  group by artist (%6lld groups):   %7.2f ms median\n", groups(app::PageId::Artists), groupArtists);
    std::printf("  group by folder (%6lld groups):   %7.2f ms median\n", groups(app::PageId::Folders), groupFolders);
    std::printf("  group by rating (%6lld groups):   %7.2f ms median\n", groups(app::PageId::Ratings), groupRatings);
    std::printf("  nine audit tests:                  %7.2f ms median\n", audit);
    const auto print = [](const char* name, const PageFigures& f) {
        std::printf("  %-8s page build to first paint:%7.2f ms median, regroup after a change %7.2f ms, "
                    "refresh without one %7.4f ms\n",
                    name, f.build, f.regroup, f.idleRefresh);
    };
    print("artists", artists);
    print("folders", folders);
    print("audit", audits);
    return 0;
}
