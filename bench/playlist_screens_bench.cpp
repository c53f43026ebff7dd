// The playlist screens with 100,000 tracks and 200 own plus 200 auto playlists of 500 paths:
// page 12 to its first paint (again, and after a library change) and a refresh that changed
// nothing; the own-playlist dialog to its first paint, a search keystroke and a tick; the
// auto-playlist dialog to its first paint.
// Run by hand from the release build, pinned to two cores.
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "library/library_state.h"
#include "library/playlists/auto_playlist_dialog.h"
#include "library/playlists/manual_playlist_dialog.h"
#include "library/playlists/playlists_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Shows the widget and paints it once, as its first frame: after the layout requests that
// showing posts, which lay out the scrolled content at its full height.
void paint(QWidget& widget)
{
    widget.show();
    QCoreApplication::sendPostedEvents();
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    const app::DesktopLibraryData base = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> tracks = bench::tracksFrom(base, 100000, [&](int i, app::DesktopLibraryTrackFields& f) {
        if (i >= base.tracks.size())
            f.path = QStringLiteral("E:\\Zweite\\%1\\").arg(i / base.tracks.size()) + f.path.mid(3);
        f.artist = QStringLiteral("Künstler %1").arg(i % 10000);
        f.genre = QStringLiteral("Genre %1").arg(i % 40);
    });

    app::SyncPageState page;
    bench::startPageState(page);
    app::LibraryState& lib = page.library();
    lib.replaceLibraryTracks(tracks);
    QList<app::MusicPlaylist> own;
    QList<app::AutoPlaylist> autos;
    for (int p = 0; p < 200; ++p) {
        app::MusicPlaylist list;
        list.id = QString::number(1000 + p);
        list.name = QStringLiteral("Eigene %1").arg(p);
        list.createdAtIso = QStringLiteral("2024-01-01T00:00:00.000Z");
        app::AutoPlaylist rules;
        rules.id = QString::number(5000 + p);
        rules.name = QStringLiteral("Auto %1").arg(p);
        rules.genres.insert(QStringLiteral("Genre %1").arg(p % 40));
        for (int k = 0; k < 500; ++k) {
            list.trackPaths.append(tracks[(p * 499 + k * 7) % tracks.size()].path());
            rules.trackPaths.append(tracks[(p * 311 + k * 13) % tracks.size()].path());
        }
        own.append(list);
        autos.append(rules);
    }
    page.setState([&] {
        lib.musicPlaylists = own;
        lib.autoPlaylists = autos;
    });
    // The save this change starts ends first, so the figures below are the screens' own.
    if (!testing_support::waitUntil([&] { return testing_support::librarySaveIdle(page); }, 120000))
        qFatal("the library save did not end");
    app::workPool().waitForDone();
    QCoreApplication::processEvents();

    const double counting = bench::medianMs(7, [&] {
        qsizetype n = 0;
        for (const app::MusicPlaylist& list : lib.musicPlaylists)
            n += lib.countTracksForPaths(list.trackPaths);
        for (const app::AutoPlaylist& list : lib.autoPlaylists)
            n += lib.countTracksForPaths(list.trackPaths);
        if (n < 0)
            std::printf("?");
    });
    // The page shown before is taken down outside the measured time. A warm build finds the
    // counts of its last build (as after an edit that keeps every path: a play count, a
    // rating); a cold one follows a change of the library's paths (one track moved and back),
    // so the path index is built again and every path counted.
    std::unique_ptr<app::PlaylistsPage> shown;
    const app::DesktopLibraryTrack first = lib.libraryTracks()[0];
    app::DesktopLibraryTrackFields movedFields = first.fields();
    movedFields.path += QStringLiteral(".moved");
    const app::DesktopLibraryTrack moved(movedFields);
    int coldRuns = 0;
    const auto buildPage = [&](bool cold) {
        shown.reset();
        if (cold)
            lib.replaceLibraryTrack(0, coldRuns++ % 2 == 0 ? moved : first);
        else
            lib.replaceLibraryTrack(0, lib.libraryTracks()[0]);
        QElapsedTimer timer;
        timer.start();
        shown = std::make_unique<app::PlaylistsPage>(page);
        shown->resize(1280, 720);
        paint(*shown);
        return timer.nsecsElapsed() / 1e6;
    };
    std::vector<double> coldBuilds;
    std::vector<double> builds;
    for (int run = 0; run < 7; ++run) {
        coldBuilds.push_back(buildPage(true));
        builds.push_back(buildPage(false));
    }
    const double coldBuild = bench::median(coldBuilds);
    const double build = bench::median(builds);
    const double idleRefresh = bench::medianMs(25, [&] { shown->refresh(); });
    shown.reset();

    // The dialog builds its search index in the pool; the last dialog's build ends before the
    // next one opens.
    std::unique_ptr<app::ManualPlaylistDialog> manual;
    std::vector<double> manualOpens;
    for (int run = 0; run < 7; ++run) {
        manual.reset();
        app::workPool().waitForDone();
        QElapsedTimer timer;
        timer.start();
        manual = std::make_unique<app::ManualPlaylistDialog>(page, own[17]);
        paint(*manual);
        manualOpens.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double manualOpen = bench::median(manualOpens);
    const QString typed = QStringLiteral("Künstler 12");
    QElapsedTimer firstTimer;
    firstTimer.start();
    manual->searchField()->setText(typed.left(1));
    paint(*manual);
    const double firstKeystroke = firstTimer.nsecsElapsed() / 1e6;
    int length = 1;
    const double keystroke = bench::medianMs(int(typed.size()) * 2, [&] {
        length = length % int(typed.size()) + 1;
        manual->searchField()->setText(typed.left(length));
        paint(*manual);
    });
    manual->searchField()->clear();
    app::PlaylistTrackChoiceModel* model = manual->model();
    int row = 0;
    const double tick = bench::medianMs(25, [&] {
        const QModelIndex index = model->index(row++ * 97 % model->rowCount());
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    });
    manual.reset();

    std::unique_ptr<app::AutoPlaylistDialog> automatic;
    const double autoOpen = bench::medianMs(7, [&] {
        automatic.reset();
        automatic = std::make_unique<app::AutoPlaylistDialog>(page, autos[3]);
        paint(*automatic);
    });
    automatic.reset();

    std::printf("playlist screens, %lld tracks, %lld own + %lld auto playlists of 500 paths (release build)\n",
                qlonglong(tracks.size()), qlonglong(own.size()), qlonglong(autos.size()));
    std::printf("  page 12 build to first paint:       %8.2f ms median (target <= 80)\n", build);
    std::printf("  the same after a change of paths:   %8.2f ms median\n", coldBuild);
    std::printf("  of it, counting the 200,000 paths:  %8.2f ms median\n", counting);
    std::printf("  page 12 refresh without a change:   %8.4f ms median (target <= 1)\n", idleRefresh);
    std::printf("  own-playlist dialog to first paint: %8.2f ms median (target <= 150)\n", manualOpen);
    std::printf("  search keystroke with repaint:      %8.2f ms median (target <= 20)\n", keystroke);
    std::printf("  the first one, at the first paint:  %8.2f ms (before the search index is built)\n", firstKeystroke);
    std::printf("  tick:                               %8.4f ms median (target <= 2)\n", tick);
    std::printf("  auto-playlist dialog to first paint:%8.2f ms median (target <= 50)\n", autoOpen);
    return 0;
}
