// The sync screens with large inputs: the sources page over 50,000 selected songs and 200
// profile sources, the library source dialog over 50,000 tracks, the sync page's counters
// during a run and the sync log's new line with 500 held. Offscreen; run by hand
// (the figures that count come from the release build).
#include "bench_support.h"

#include "core/app_identity.h"

#include "shell/sync_page_state.h"
#include "support/track_builder.h"
#include "sync/screens/sources_page.h"
#include "sync/screens/sync_run_page.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/selection/library_source_dialog.h"
#include "sync/sync_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Builds `count` tracks with distinct paths, since the title number is the index itself. The
// artist number repeats every 6,000 tracks, while every seventh track gets the capital spelling.
// Because 6000 % 7 is 1, the spelling shifts on each round: track 0 is "Interpret 0", track 6000
// is "interpret 0". With 50,000 tracks each number occurs eight or nine times and in both
// spellings, so grouping always meets case variants.
QList<app::DesktopLibraryTrack> tracks(int count)
{
    QList<app::DesktopLibraryTrack> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // About 6,000 artists, some differing only in case.
        const QString artist = (i % 7 == 0 ? u"Interpret %1"_s : u"interpret %1"_s).arg(i % 6000);
        list.append(testing_support::makeTrack(u"/musik/%1/titel %2.mp3"_s.arg(i % 900).arg(i),
                                               [&](app::DesktopLibraryTrackFields& f) {
                                                   f.artist = artist;
                                                   f.title = u"Titel %1"_s.arg(i);
                                               }));
    }
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    // Set before the page state exists, so that the state starts with the temporary folder.
    // `folder` is declared ahead of `page` and therefore outlives it.
    app::setAppSupportFolderOverride(folder.path());
    app::SyncPageState page;
    bench::startPageState(page);
    // The event loop is pumped inside timed stretches below; a periodic refresh firing there would
    // distort the samples.
    page.statusRefreshTimer.stop();
    app::SyncState& sync = page.sync();

    // The sources page.
    {
        QList<app::SyncSong> songs;
        songs.reserve(50000);
        for (int i = 0; i < 50000; ++i) {
            app::SyncSong song;
            song.sourcePath = u"/musik/%1/titel %2.mp3"_s.arg(i % 900).arg(i);
            song.fileName = u"titel %1.mp3"_s.arg(i);
            song.title = u"Titel %1"_s.arg(i);
            song.artist = u"Interpret %1"_s.arg(i % 6000);
            song.sizeBytes = 4'000'000 + i;
            songs.append(song);
        }
        QList<app::ProfileSource> sources;
        for (int i = 0; i < 200; ++i) {
            // Odd indices give folders, even ones artists, 100 of each, and both name values that
            // occur in the songs: "/musik/1" holds 56 of them, "Interpret 2" nine.
            sources.append(i % 2 ? app::ProfileSource::folder(u"/musik/%1"_s.arg(i))
                                 : app::ProfileSource{app::ProfileSourceType::libraryArtist, u"Interpret %1"_s.arg(i)});
        }
        app::SyncProfileFields f;
        f.profileId = u"A"_s;
        f.deviceId = u"P"_s;
        f.name = u"Handy"_s;
        f.sources = sources;
        f.isActive = true;
        // Songs, profile and phone id go in as one change. The phone id equals the profile's
        // deviceId, which ties the two together.
        page.setState([&] {
            sync.syncSongs = songs;
            sync.deviceProfiles.syncProfiles = {app::SyncProfile(f)};
            sync.phoneDeviceId = u"P"_s;
        });
        // Delivers what the state change queued, so that it isn't charged to the first timed run.
        QCoreApplication::processEvents();
        std::vector<double> firstPaint;
        std::vector<double> idleRefresh;
        std::vector<double> counterChange;
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer timer;
            timer.start();
            // Every run builds a new page, and the pointer deletes it at the end of the run, so
            // each first paint starts without widgets left from the run before.
            std::unique_ptr<QWidget> shown(sync.sourcesPage());
            shown->resize(1200, 900);
            shown->show();
            // show() alone may leave painting to a later event; repaint() paints before it
            // returns, which brings the painting inside the measured time.
            shown->repaint();
            firstPaint.push_back(timer.nsecsElapsed() / 1e6);
            // An unchecked cast: it relies on sourcesPage() returning a SourcesPage.
            auto* sourcesPage = static_cast<app::SourcesPage*>(shown.get());
            // Each run contributes one median, so the printed figure is the median of seven
            // medians.
            idleRefresh.push_back(bench::medianMs(25, [&] { sourcesPage->refresh(); }));
            // A counter of a run changes: the profile card follows by itself, the frame refreshes.
            counterChange.push_back(bench::medianMs(25, [&] {
                page.setState([&] { ++sync.processedSongs; });
                // Runs the updates queued by setState within the sample, before the explicit
                // refresh and repaint.
                QCoreApplication::processEvents();
                sourcesPage->refresh();
                shown->repaint();
            }));
        }
        // The targets are only printed text. Nothing compares against them, and the exit code
        // stays 0 when one is missed.
        std::printf("sources page, 50,000 songs and 200 profile sources, to first paint: median %.1f ms (target <= "
                    "150)\n",
                    bench::median(firstPaint));
        std::printf("sources page refresh that changed nothing: median %.3f ms\n", bench::median(idleRefresh));
        std::printf("sources page, a counter change with its repaint: median %.2f ms\n", bench::median(counterChange));
    }

    // The library source dialog.
    {
        const QList<app::DesktopLibraryTrack> library = tracks(50000);
        const QList<app::LibraryPlaylistChoice> playlists;
        std::vector<double> firstPaint;
        std::vector<double> keystrokes;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer timer;
            timer.start();
            app::LibrarySyncSourceDialog dialog(library, playlists, app::LibrarySyncSourceKind::artist);
            dialog.show();
            dialog.repaint();
            firstPaint.push_back(timer.nsecsElapsed() / 1e6);
            for (const char16_t c : u"pret 12") {
                // The literal's array includes its terminating zero, which the range loop also
                // visits; it must not be sent as a key.
                if (c == 0)
                    break;
                QElapsedTimer key;
                key.start();
                QTest::keyClick(dialog.searchField(), QChar(c).toLatin1());
                dialog.repaint();
                keystrokes.push_back(key.nsecsElapsed() / 1e6);
            }
            // Seven backspaces remove exactly the seven characters typed above. Widening the
            // search is thus sampled as well as narrowing it, with 14 samples per run and 70 in
            // all.
            for (int i = 0; i < 7; ++i) {
                QElapsedTimer key;
                key.start();
                QTest::keyClick(dialog.searchField(), Qt::Key_Backspace);
                dialog.repaint();
                keystrokes.push_back(key.nsecsElapsed() / 1e6);
            }
        }
        // Times the grouping by itself, to show how much of the first paint it can account for.
        const double grouping = bench::medianMs(5, [&] {
            app::librarySourceChoices(app::LibrarySyncSourceKind::artist, library, playlists);
        });
        std::printf("library source dialog, of which the artist values: median %.1f ms\n", grouping);
        std::printf("library source dialog, 50,000 tracks, kind artist, to first paint: median %.1f ms (target <= "
                    "150)\n",
                    bench::median(firstPaint));
        std::printf("library source dialog, search keystroke: median %.2f ms (target <= 20)\n",
                    bench::median(keystrokes));
    }
    // The sync page while a run counts up, and the sync log's new line.
    {
        page.setState([&] {
            sync.phoneConnected = true;
            sync.syncRunning = true;
            sync.processedSongs = 0;
            sync.syncStatus = u"Sync läuft"_s;
        });
        app::SyncRunPage syncPage(page);
        syncPage.resize(1200, 900);
        syncPage.show();
        syncPage.repaint();
        constexpr int kChanges = 200;
        QElapsedTimer timer;
        timer.start();
        // Unlike the sources page, this loop pumps no events, so only work done directly in these
        // three calls counts. One timer spans all 200 changes, hence a mean: 600 ms in total would
        // print as 3 ms.
        for (int i = 0; i < kChanges; ++i) {
            page.setState([&] { ++sync.processedSongs; });
            syncPage.refresh();
            syncPage.repaint();
        }
        const double perChange = timer.nsecsElapsed() / 1e6 / kChanges;
        const double idle = bench::medianMs(51, [&] { syncPage.refresh(); });
        std::printf("sync page, a counter change during a run with its repaint: mean %.2f ms (target <= 4)\n",
                    perChange);
        std::printf("sync page refresh that changed nothing: median %.4f ms (target <= 1)\n", idle);

        // Created before the log is filled and kept in scope, as is the sync page, so both exist
        // during the timed appends.
        app::SyncLogModel model(page);
        // More lines than the log holds, so the timed appends below meet a full log.
        for (int i = 0; i < 600; ++i)
            page.log(i % 3 ? u"Bibliothek: Ordner %1 gescannt"_s.arg(i) : u"Handy: Titel %1 gesendet"_s.arg(i));
        std::vector<double> appends;
        for (int i = 0; i < 201; ++i) {
            // The text is built before the timer starts, which keeps formatting out of the sample.
            const QString line = i % 2 ? u"Sync: Titel %1 übertragen"_s.arg(i) : u"Scan: Ordner %1"_s.arg(i);
            QElapsedTimer one;
            one.start();
            page.log(line);
            appends.push_back(one.nsecsElapsed() / 1e6);
        }
        const double wholeLog = bench::medianMs(51, [&] {
            qsizetype listed = 0;
            for (const QString& line : page.logLines())
                listed += app::syncLogLineMatches(line) ? 1 : 0;
            // Never true, as the count only grows from zero. Reading the result keeps the
            // optimiser from dropping the loop being timed.
            if (listed < 0)
                std::printf("?");
        });
        std::printf("a new log line with %lld held, the whole log's append (every listener): median %.4f ms (target "
                    "<= 0.5); the whole-log filter alone: median %.4f ms; %d sync lines listed\n",
                    qlonglong(page.logLines().size()), bench::median(appends), wholeLog, model.rowCount());
    }
    // Runs once the blocks above have destroyed their widgets and the model, while the page state
    // and the application still exist.
    bench::runTaskIdle(page.dispose());
    return 0;
}
