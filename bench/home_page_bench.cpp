// The home page with 50,000 tracks, 200 playlists, 10,000 recently played paths and 20
// favourites: one refresh of the shown page and building it. Run by hand from the release build.
#include "large_library_document.h"

#include "core/app_identity.h"
#include "shell/home_page.h"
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
    document.recentlyPlayedPaths.clear();
    // The newest paths are files that left the library, so the page looks far down the list.
    for (int i = 0; i < 10000; ++i)
        document.recentlyPlayedPaths.append(i < 9990 ? QStringLiteral("D:\\Weg\\%1.mp3").arg(i) : bench::trackPath(i));
    document.radioFavorites.clear();
    for (int i = 0; i < 20; ++i) {
        app::RadioBrowserStation station;
        station.stationuuid = QString::number(i);
        station.name = QStringLiteral("Sender %1").arg(i);
        station.tags = QStringLiteral("pop,rock");
        document.radioFavorites.append(station);
    }
    app::SyncPageState page;
    bench::startPageState(page);
    bench::applyDocument(page, document);
    QCoreApplication::processEvents();

    std::vector<double> buildMs;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QWidget> home(page.homePage());
        home->resize(1240, 660);
        home->show();
        buildMs.push_back(timer.nsecsElapsed() / 1e6);
        home.reset();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> shown(page.homePage());
    shown->resize(1240, 660);
    shown->show();
    QCoreApplication::processEvents();
    auto* home = static_cast<app::HomePage*>(shown.get());
    std::vector<double> refreshMs;
    for (int run = 0; run < 25; ++run) {
        QElapsedTimer timer;
        timer.start();
        home->refresh();
        refreshMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("home page build: median %.2f ms (target <= 20)\n", bench::median(buildMs));
    std::printf("home page refresh: median %.2f ms (target <= 3)\n", bench::median(refreshMs));
    return 0;
}
