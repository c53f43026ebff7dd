// The devices page at full size: 30 device profiles, each with 40 history entries, 200
// sources and 5,000 play-count baselines. Run by hand from the release build:
//   taskset -c 0,1 bin/devices_page_bench
#include "core/app_identity.h"
#include "core/platform/platform_secrets.h"
#include "core/run_in_pool.h"
#include "sync/sync_state.h"
#include "ui/page_frame.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Fills a page state with generated profiles, then times building and painting the devices page,
// refreshing it unchanged and moving its slider. The profiles go in through setState before any
// page is built. Of the five pages built for the first-paint figure, the last stays alive and
// serves the other two measurements. It is deleted before main disposes the page state.
QList<SyncProfile> largeProfiles()
{
    QList<SyncProfile> profiles;
    for (int p = 0; p < 30; ++p) {
        SyncProfileFields f;
        f.profileId = u"sync-%1"_s.arg(p);
        // Three profiles per phone, so the profile choice lists several.
        f.deviceId = u"phone-%1"_s.arg(p / 3);
        f.name = u"Profil %1"_s.arg(p);
        f.lastAddress = u"http://192.168.0.%1:48242"_s.arg(p + 10);
        // One active profile per phone: of sync-0 to sync-2 on phone-0, it is sync-0.
        f.isActive = p % 3 == 0;
        f.trustedClientId = u"client"_s;
        f.trustedToken = u"token"_s;
        for (int s = 0; s < 200; ++s)
            f.sources.append(ProfileSource::folder(u"/musik/Ordner %1/Teil %2"_s.arg(p).arg(s)));
        for (int b = 0; b < 5000; ++b)
            f.playCountBaselines.insert(u"pc:%1-%2"_s.arg(p).arg(b), b % 17);
        for (int h = 0; h < 40; ++h) {
            SyncHistoryEntry e;
            e.id = u"%1-%2"_s.arg(p).arg(h);
            e.startedAtIso = u"2026-03-05T08:00:00.000Z"_s;
            e.finishedAtIso = u"2026-03-05T08:12:30.000Z"_s;
            // Entries 0, 5, 10 and so on to 35 fail, 8 of 40, and the same test gives them their
            // two errors.
            e.result = h % 5 == 0 ? u"failed"_s : u"completed"_s;
            e.sentSongs = 60;
            e.skippedSongs = 900;
            e.transferredBytes = 400LL * 1024 * 1024;
            e.errors = h % 5 == 0 ? 2 : 0;
            for (int t = 0; t < 40; ++t)
                e.transferredTitles.append(u"Titel %1 — Band"_s.arg(t));
            // Takes the first 20 of the 200 sources, so the source loop has to run before this
            // one.
            e.sourceSnapshot = f.sources.mid(0, 20);
            f.syncHistory.append(e);
        }
        profiles.append(SyncProfile(f));
    }
    return profiles;
}

void benchDevicesPage(SyncPageState& page)
{
    SyncState& sync = page.sync();
    page.setState([&] {
        sync.deviceProfiles.syncProfiles = largeProfiles();
        sync.deviceProfiles.selectedProfileId = u"sync-0"_s;
    });
    // Delivers what the state change queued, so it does not count towards the first measured
    // paint.
    QCoreApplication::processEvents();

    std::unique_ptr<QWidget> widget;
    std::vector<double> paints;
    for (int run = 0; run < 5; ++run) {
        // The page before is deleted outside the measured time.
        widget.reset();
        QElapsedTimer timer;
        timer.start();
        widget.reset(sync.devicesPage());
        widget->resize(1280, 720);
        widget->show();
        // Renders the widget into a pixmap before returning, whereas show() may leave painting to
        // the event loop, outside the measured time.
        widget->grab();
        paints.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double firstPaint = bench::median(paints);
    auto* shown = qobject_cast<PageWidget*>(widget.get());
    const double refresh = bench::medianMs(50, [&] { shown->refresh(); });

    auto* slider = widget->findChild<QSlider*>(u"parallelSlider"_s);
    if (!slider)
        qFatal("no parallel slider");
    int next = 1;
    const double move = bench::medianMs(14, [&] {
        // Steps through 2 to 8, then 1, and around again. Consecutive values differ, which matters
        // because a slider emits no valueChanged for the value it already has.
        next = next % 8 + 1;
        slider->setValue(next);
        QCoreApplication::processEvents();
        shown->refresh();
        // repaint() paints at once, so the cost falls inside the step; update() would only queue
        // it.
        widget->repaint();
    });
    // Waits, outside the timing, for pending profile saves.
    bench::runTaskIdle(sync.syncProfileStore.waitForSaves());
    std::printf("devices page, 30 profiles × 40 entries, 200 sources, 5000 baselines:\n");
    std::printf("  first paint           %8.2f ms (target ≤ 60)\n", firstPaint);
    std::printf("  refresh, no change    %8.3f ms (target ≤ 2)\n", refresh);
    std::printf("  parallel slider step  %8.2f ms on the UI thread (target ≤ 10)\n", move);
    widget.reset();
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir support;
    setAppSupportFolderOverride(support.path());
    setSecretKeyStorage(support.filePath(QStringLiteral("keys")), false);
    // Two threads, matching the two cores in the run command.
    workPool().setMaxThreadCount(2);

    SyncPageState page;
    if (!testing_support::startPageState(page, 30000))
        qFatal("the page state did not start");
    // Keeps a periodic refresh from firing inside a measured processEvents().
    page.statusRefreshTimer.stop();
    benchDevicesPage(page);
    // Runs while the page, the temporary folder and the application still exist; they are
    // destroyed in that order on return.
    bench::runTaskIdle(page.dispose());
    return 0;
}
