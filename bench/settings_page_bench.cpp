// The settings page with 20 music folders (some unreachable) and 50,000 tracks: one refresh
// of each built section, none of which may touch the file system. Run by hand from the
// release build.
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

// Loads one altered library document into a single page state, then builds a fresh settings widget
// for each section from it and times that widget's refreshes. The section is chosen in the state
// before the widget is built. Figures are only printed: a median above the target still returns 0.
int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    app::DesktopLibraryData document = bench::makeDocument();
    document.sourceFolders.clear();
    // Five entries, i = 0, 4, 8, 12 and 16, name the network share; the other fifteen point into
    // the temporary folder.
    for (int i = 0; i < 20; ++i) {
        document.sourceFolders.append(i % 4 == 0 ? QStringLiteral("//unreachable-nas/share/musik%1").arg(i)
                                                 : folder.path() + QStringLiteral("/musik%1").arg(i));
    }
    app::SyncPageState page;
    bench::startPageState(page);
    bench::applyDocument(page, document);
    QCoreApplication::processEvents();

    for (int section : {0, 1, 3}) {
        page.settingsSection = section;
        // Owned by this pass, so the widget is deleted before the next one is built and while the
        // page state still lives.
        std::unique_ptr<QWidget> built(page.settingsPage());
        auto* settings = static_cast<app::SettingsPage*>(built.get());
        settings->resize(1100, 800);
        settings->show();
        // Delivers the pending show events now, keeping them out of the first timed refresh.
        QCoreApplication::processEvents();
        std::vector<double> refreshMs;
        // No event loop turn runs between refreshes, so repaints they post are not in the figure.
        for (int run = 0; run < 25; ++run) {
            QElapsedTimer timer;
            timer.start();
            settings->refresh();
            refreshMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("settings section %d refresh (%d folder rows): median %.3f ms (target <= 3)\n", section,
                    int(settings->findChildren<QWidget*>(QStringLiteral("musicFolderRow")).size()),
                    bench::median(refreshMs));
    }
    return 0;
}
