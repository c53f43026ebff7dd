// The play queue with 100,000 entries and cached covers: first paint of the queue page and
// the sidebar, an idle refresh, edits with both lists following, and enqueuing 1,000 tracks.
// Run by hand from the release build (taskset -c 0,1 for two cores).
#include "core/run_in_pool.h"
#include "large_library_document.h"

#include "core/app_identity.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_page.h"
#include "playback/queue/queue_sidebar.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <vector>

namespace {

// Sets up one page state whose queue holds the whole library, then times views and edits against
// it. Covers are loaded first by a throwaway window, because the first-paint figures are meant for
// a filled cache. Fresh pages and sidebars give the paint times; one lasting pair then follows the
// edits. The edits and the enqueuing act on the same queue in turn, so each step starts from what
// the one before left, and each waits for the library save to end before the next run.
void pump()
{
    // Handling an event can post another one, so several rounds are made instead of one.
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

    QStringList covers;
    for (int i = 0; i < 20; ++i) {
        QImage image(300, 300, QImage::Format_RGB32);
        // Hues go from 0 to 342 in steps of 18, which gives each of the 20 covers its own colour.
        image.fill(QColor::fromHsv(i * 18, 200, 200));
        covers << folder.filePath(QStringLiteral("cover%1.png").arg(i));
        image.save(covers.last());
    }

    app::DesktopLibraryData document = bench::makeDocument();
    const QList<app::DesktopLibraryTrack> base = document.tracks;
    QList<app::DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = 0; i < base.size(); ++i) {
            app::DesktopLibraryTrackFields f = base[i].fields();
            // Only the path is changed in the second copy; it keeps the two entries of a track
            // apart.
            if (copy == 1)
                f.path = QStringLiteral("E:\\Zweite\\") + f.path.mid(3);
            // The tracks share 20 files in rotation, so warming the cache takes few loads however
            // long the queue is.
            f.coverPath = covers[i % covers.size()];
            tracks.append(app::DesktopLibraryTrack(std::move(f)));
        }
    }
    document.tracks = tracks;

    app::SyncPageState page;
    bench::startPageState(page);
    bench::applyDocument(page, document);
    app::PlaybackState& playback = page.playback();
    // Set after the document is applied, so this queue and index stand whatever the document
    // brought along.
    playback.playbackQueue = tracks;
    // Ten entries lie before the current one; the edits below at 12 and 13 fall behind it.
    playback.currentQueueIndex = 10;
    pump();

    // Warm the covers at both sizes with one page and one sidebar painted until loads end.
    {
        QWidget window;
        window.resize(1280, 720);
        auto* warmPage = new app::QueuePage(page, &window);
        warmPage->resize(900, 720);
        auto* warmSidebar = new app::QueueSidebar(page, &window);
        warmSidebar->move(900, 0);
        warmSidebar->resize(warmSidebar->width(), 720);
        window.show();
        QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
        // Each round paints, gives the pool up to 10 ms and delivers what it finished, so the next
        // paint can use covers that have arrived. The number of rounds is fixed, so the warm-up
        // has an end.
        for (int i = 0; i < 50; ++i) {
            window.render(&frame);
            app::workPool().waitForDone(10);
            pump();
        }
    }
    pump();

    std::vector<double> pageMs;
    std::vector<double> sidebarMs;
    for (int run = 0; run < 9; ++run) {
        QWidget window;
        window.resize(1280, 720);
        QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        // Started once the window and the image exist: the figure holds building the page, showing
        // it and painting it.
        timer.start();
        auto* queuePage = new app::QueuePage(page, &window);
        queuePage->resize(900, 720);
        window.show();
        // Paints into the image before it returns, so the paint is inside the timing without a
        // turn of the event loop.
        window.render(&frame);
        pageMs.push_back(timer.nsecsElapsed() / 1e6);

        QWidget side;
        side.resize(460, 720);
        QImage sideFrame(side.size(), QImage::Format_ARGB32_Premultiplied);
        // Restarted because the side window and its image were set up since the last reading.
        timer.restart();
        auto* sidebar = new app::QueueSidebar(page, &side);
        sidebar->resize(sidebar->width(), 720);
        side.show();
        side.render(&sideFrame);
        sidebarMs.push_back(timer.nsecsElapsed() / 1e6);
        // Events left by both windows are handled here, outside the timings, before the windows
        // are destroyed.
        pump();
    }

    // Both views as the window shows them.
    QWidget window;
    window.resize(1280 + 460, 720);
    auto* queuePage = new app::QueuePage(page, &window);
    queuePage->resize(900, 720);
    auto* sidebar = new app::QueueSidebar(page, &window);
    sidebar->move(1280, 0);
    sidebar->resize(sidebar->width(), 720);
    // Connects the page alone; the sidebar is refreshed by hand below. If an edit emits the
    // signal, the page's refresh runs inside the edit and is timed with it.
    QObject::connect(&page, &app::SyncPageState::changed, queuePage, &app::QueuePage::refresh);
    window.show();
    pump();

    // Nothing changes between the runs, so this is the price of finding out that there is nothing
    // to do.
    const double idle = bench::medianMs(101, [&] {
        queuePage->refresh();
        sidebar->refresh();
    });

    // An edit, the refresh of both lists and their repaint; the save it starts is waited for
    // outside the timing.
    // Each phase's median too: the edit with its save's start, each list's refresh, each repaint.
    struct EditTimes {
        // Each number is a median of its own, so the five phases need not add up to the total.
        double total = 0;
        double phases[5] = {};
    };
    const auto editMs = [&](const std::function<void()>& edit) {
        std::vector<double> ms;
        std::vector<double> phases[5];
        for (int run = 0; run < 15; ++run) {
            QElapsedTimer timer;
            timer.start();
            qint64 last = 0;
            // Stores the time since the previous lap: readings at 2 ms and 5 ms give phases of 2
            // and 3. The calls must keep the order 0 to 4, as printEdit names the phases by
            // position.
            const auto lap = [&](int phase) {
                const qint64 now = timer.nsecsElapsed();
                phases[phase].push_back((now - last) / 1e6);
                last = now;
            };
            edit();
            lap(0);
            queuePage->refresh();
            lap(1);
            sidebar->refresh();
            lap(2);
            // Unlike update(), repaint() paints before it returns, which lets the lap after it
            // hold the whole paint.
            queuePage->view()->viewport()->repaint();
            lap(3);
            sidebar->upcomingView()->viewport()->repaint();
            lap(4);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            // Also keeps a run from starting while the save of the one before is still at work.
            testing_support::waitUntil([&] { return testing_support::librarySaveIdle(page); }, 60000);
        }
        EditTimes times;
        times.total = bench::median(ms);
        for (int phase = 0; phase < 5; ++phase)
            times.phases[phase] = bench::median(phases[phase]);
        return times;
    };
    // Nothing is undone between runs: with each removal another entry moves up to index 12, and
    // the 15 runs take 15 different ones.
    const EditTimes remove = editMs([&] { playback.removeQueueIndex(12); });
    const EditTimes move = editMs([&] { playback.moveQueueIndex(13, 1); });
    // Reads the current index anew in each run, so it stays right if an earlier edit has shifted
    // it.
    const EditTimes reorder = editMs([&] { playback.reorderUpcomingQueue(playback.currentQueueIndex, 0, 4); });
    const auto printEdit = [](const char* name, const EditTimes& times) {
        std::printf("  %-34s %7.2f ms median (target <= 10)\n", name, times.total);
        std::printf("    edit %.2f, page refresh %.2f, sidebar refresh %.2f, page repaint %.2f, sidebar repaint %.2f\n",
                    times.phases[0], times.phases[1], times.phases[2], times.phases[3], times.phases[4]);
    };

    const double build = bench::medianMs(9, [&] { page.buildDesktopLibraryData(); });
    // Taken from the original list, which the queue edits leave alone: entries 5000 to 5999.
    const QList<app::DesktopLibraryTrack> thousand = tracks.mid(5000, 1000);
    std::vector<double> enqueueMs;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The flag alternates, true in five of the nine runs, so the median covers both ways of
        // enqueuing. The queue is not reset in between.
        playback.enqueueTracks(thousand, run % 2 == 0);
        enqueueMs.push_back(timer.nsecsElapsed() / 1e6);
        testing_support::waitUntil([&] { return testing_support::librarySaveIdle(page); }, 60000);
    }
    const double enqueue = bench::median(enqueueMs);

    // Reports the length the queue started with, not the one it has after the edits.
    std::printf("play queue, %lld entries, covers cached (release build)\n", qlonglong(tracks.size()));
    std::printf("  queue page to its first paint:     %7.2f ms median (target <= 100)\n", bench::median(pageMs));
    std::printf("  sidebar to its first paint:        %7.2f ms median (target <= 50)\n", bench::median(sidebarMs));
    std::printf("  refresh that leaves the queue:     %7.4f ms median (target <= 0.1)\n", idle);
    printEdit("remove, both lists, repaint:", remove);
    printEdit("move, both lists, repaint:", move);
    printEdit("reorder, both lists, repaint:", reorder);
    // The same measurement is printed twice: here as a share of the edits and below against its
    // own target.
    std::printf("    of which building the document:  %7.2f ms median\n", build);
    std::printf("  enqueue 1,000, document included:  %7.2f ms median (target <= 20 + 15)\n", enqueue);
    std::printf("  building the document (UI thread): %7.2f ms median (target <= 15)\n", build);
    return 0;
}
