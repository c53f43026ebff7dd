// The window frame with 50,000 tracks, 200 playlists and 501 log lines: one refresh, and
// a switch to an empty page. Run by hand from the release build.
#include "large_library_document.h"

#include "core/app_identity.h"
#include "library/library_state.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    const app::DesktopLibraryData document = bench::makeDocument();
    app::SyncPageState page;
    app::SyncPage root(page);
    root.resize(1280, 720);
    root.show();
    bench::startPageState(page);
    bench::applyDocument(page, document);
    for (int i = 0; i < 501; ++i)
        page.log(QStringLiteral("Meldung %1").arg(i));
    QCoreApplication::processEvents();
    app::MainFrame& frame = *root.frame();
    frame.refresh();

    std::vector<double> refreshMs;
    std::vector<double> switchMs;
    for (int run = 0; run < 25; ++run) {
        QElapsedTimer timer;
        timer.start();
        frame.refresh();
        refreshMs.push_back(timer.nsecsElapsed() / 1e6);

        page.pageId = run % 2 ? app::PageId::Tools : app::PageId::AudioConverter;
        timer.restart();
        frame.refresh();
        QCoreApplication::processEvents(); // the old page is deleted on the next turn
        switchMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("frame refresh: median %.2f ms (target <= 3)\n", bench::median(refreshMs));
    std::printf("switch to an empty page: median %.2f ms (target <= 8)\n", bench::median(switchMs));
    return 0;
}
