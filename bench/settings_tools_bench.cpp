// The tool section of the settings page with 50,000 tracks, 5,000 of them selected: one
// refresh after the first, and one right after a library change, when the count of tracks
// without a tempo is taken again. Run by hand from the release build.
#include "large_library_document.h"

#include "core/app_identity.h"
#include "library/library_state.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    app::DesktopLibraryData document = bench::makeDocument();
    document.sourceFolders.clear();
    app::SyncPageState page;
    bench::startPageState(page);
    bench::applyDocument(page, document);
    QCoreApplication::processEvents();

    app::LibraryState& library = page.library();
    const QList<app::DesktopLibraryTrack>& tracks = library.libraryTracks();
    for (qsizetype i = 0; i < tracks.size() && library.librarySelection.size() < 5000; i += 10)
        library.librarySelection.insert(tracks[i].normalizedPath());

    page.settingsSection = 2;
    std::unique_ptr<QWidget> built(page.settingsPage());
    auto* settings = static_cast<app::SettingsPage*>(built.get());
    settings->resize(1100, 800);
    settings->show();
    QCoreApplication::processEvents();

    std::vector<double> refreshMs;
    std::vector<double> afterChangeMs;
    std::vector<double> indexMs;
    settings->refresh();
    for (int run = 0; run < 25; ++run) {
        QElapsedTimer timer;
        library.replaceLibraryTrack(run, library.libraryTracks()[run]);
        timer.start();
        settings->refresh();
        afterChangeMs.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        settings->refresh();
        refreshMs.push_back(timer.nsecsElapsed() / 1e6);

        // The library's own path index alone (an edit that keeps the path keeps the index);
        // the cards' share of the figure above is the difference.
        library.replaceLibraryTrack(run, library.libraryTracks()[run]);
        timer.restart();
        library.trackForNormalizedPath(library.libraryTracks()[run].normalizedPath());
        indexMs.push_back(timer.nsecsElapsed() / 1e6);
        settings->refresh();
    }
    std::printf("settings tools refresh (%d tracks, %d selected): median %.3f ms (target <= 2)\n",
                int(tracks.size()), int(library.librarySelection.size()), bench::median(refreshMs));
    std::printf("settings tools refresh after a library change: median %.3f ms (target <= 5)\n",
                bench::median(afterChangeMs));
    std::printf("  of which the first path lookup after the change: median %.3f ms\n", bench::median(indexMs));
    return 0;
}
