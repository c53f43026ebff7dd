// The player page and the footer in a 1,280 x 720 window: position events at 60/s (handler
// plus paint), refreshes, the page's first paint and the artist jump among 100,000 tracks.
// Run by hand from the release build, on two cores.
#include "core/app_identity.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/screens/mini_player_footer.h"
#include "playback/screens/player_page.h"
#include "shell/sync_page_state.h"
#include "support/track_builder.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Counts paint events of widgets other than the strips and the time labels.
class PaintCounter : public QObject {
public:
    // Should stay low while only the position moves: a higher number means that other widgets are
    // being repainted along with the strips and labels.
    int others = 0;
    // The filter stays installed on the application, so this switch limits the count to the
    // position events.
    bool counting = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (counting && event->type() == QEvent::Paint && !qobject_cast<app::AudioWaveformStrip*>(watched)
            && !qobject_cast<QLabel*>(watched))
            ++others;
        // False lets the event travel on; true would swallow it and the widget would not be
        // painted.
        return false;
    }
};

// Notes the first paint event of the widget it watches.
class PaintSeen : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Filters run before the widget itself, so this marks the start of the paint. The loop
        // that waits for it reads the clock after processEvents returns, when the paint is done.
        if (event->type() == QEvent::Paint)
            seen = true;
        return false;
    }
};

using bench::threadCpuMs;

app::DesktopLibraryTrack benchTrack(int i, const QString& artist)
{
    return testing_support::makeTrack(QStringLiteral("/music/%1.mp3").arg(i), [&](app::DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = artist;
        f.album = QStringLiteral("Album %1").arg(i % 500);
        f.genre = QStringLiteral("Pop");
        f.year = QStringLiteral("1999");
        f.bpm = 120;
    });
}

// Works on its own copy, so the caller's order survives the sort. For 600 values and a share of
// 0.95 it takes index 570; the minimum keeps a share of 1 on the last value. The values must not
// be empty.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * values.size()))];
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());
    app::SyncPageState page;
    bench::startPageState(page);

    QList<app::DesktopLibraryTrack> tracks;
    // Every hundredth track, 1,000 in all, gets the wanted artist with spaces around the name, so
    // a plain comparison would miss it.
    for (int i = 0; i < 100000; ++i)
        tracks.append(benchTrack(i, i % 100 == 0 ? QStringLiteral(" Gesuchter Künstler ") : QStringLiteral("Künstler %1").arg(i % 997)));
    page.library().replaceLibraryTracks(tracks);
    page.setState([&] { page.library().selectedTrack = tracks[5]; });
    // The save of the new library and the mixes composed for it end first, so the first
    // paint below is the page's own.
    for (int turn = 0; turn < 3; ++turn) {
        // One turn is not enough: results delivered by the event loop can start further jobs or
        // another save, so the sequence is repeated.
        if (!testing_support::waitUntil([&] { return testing_support::librarySaveIdle(page); }, 120000))
            qFatal("the library save did not end");
        app::workPool().waitForDone();
        QCoreApplication::processEvents();
    }

    // As the frame shows it: the window with the footer is up, and the page comes in.
    QWidget window;
    window.resize(1280, 720);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    app::MiniPlayerFooter* footer = page.playback().miniPlayerFooter(&window);
    column->addWidget(footer);
    window.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Watches the panel alone, so a repaint of the footer cannot end the wait.
    PaintSeen panelPainted;
    // CPU time is taken beside wall time; the gap between the two is time in which the UI thread
    // waited or was not scheduled.
    const double firstCpuStart = threadCpuMs();
    QElapsedTimer first;
    first.start();
    // Created after the clock has started, so building the page is part of its first paint. The
    // filter goes on before the page enters the window, which leaves no paint to miss.
    auto* player = static_cast<app::PlayerPage*>(page.playback().playerPage());
    player->panel()->installEventFilter(&panelPainted);
    // Index 0 puts the page above the footer, and the stretch of 1 gives it the height the footer
    // does not need.
    column->insertWidget(0, player, 1);
    // Gives up after 10 s, so a panel that is never painted shows as a figure of about 10,000 ms
    // instead of a hang.
    while (!panelPainted.seen && first.elapsed() < 10000)
        QCoreApplication::processEvents();
    const double firstPaintMs = first.nsecsElapsed() / 1e6;
    const double firstPaintCpuMs = threadCpuMs() - firstCpuStart;
    // Follow-up events of the first paint are handled now, so they do not count as repaints caused
    // by a position.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    PaintCounter counter;
    application.installEventFilter(&counter);
    counter.counting = true;
    std::vector<double> frames;
    const qint64 durationUs = 240 * 1000000LL;
    // Sent ahead of the positions so that they have a length of 240 s to refer to. The repaint it
    // causes is handled before the counter is set back to zero.
    emit page.playback().durationChanged(durationUs);
    QCoreApplication::processEvents();
    counter.others = 0;
    for (int frame = 0; frame < 600; ++frame) {
        QElapsedTimer timer;
        timer.start();
        // The signal is emitted directly, without playback. Multiplying first keeps rounding from
        // adding up: frame 1 is 16,666 us and frame 599 is 9,983,333 us. Frames follow each other
        // at once, with no wait for the next sixtieth.
        emit page.playback().positionChanged(qint64(frame) * 1000000 / 60);
        // Handlers usually only ask for an update; handling events here brings the resulting paint
        // into the same timing.
        QCoreApplication::processEvents();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    counter.counting = false;
    std::printf("position event, handler plus paint: median %.3f ms, p95 %.3f ms (target p95 <= 8); "
                "paint events of other widgets: %d\n",
                bench::median(frames), percentile(frames, 0.95), counter.others);

    const double unchangedMs = bench::medianMs(50, [&] {
        player->refresh();
        footer->refresh();
        QCoreApplication::processEvents();
    });
    // Track 5 is already selected, so counting from 6 gives each run a track that was not shown
    // before.
    int next = 6;
    const double newTrackMs = bench::medianMs(30, [&] {
        // Assigned without setState, so only the two refreshes called here are timed.
        page.library().selectedTrack = tracks[next++];
        player->refresh();
        footer->refresh();
        QCoreApplication::processEvents();
    });
    std::printf("refresh without change: median %.3f ms (target <= 1)\n", unchangedMs);
    std::printf("refresh with a new track (incl. paint): median %.3f ms (target <= 10)\n", newTrackMs);
    std::printf("page 6 into the shown window to its first paint: %.1f ms (target <= 60), UI thread CPU %.1f ms\n",
                firstPaintMs, firstPaintCpuMs);

    // A second page and footer in a fresh window: its first expose and backing store are in
    // this figure, the fonts are loaded by now.
    double coldMs = 0;
    {
        QWidget cold;
        cold.resize(1280, 720);
        auto* coldColumn = new QVBoxLayout(&cold);
        coldColumn->setContentsMargins(0, 0, 0, 0);
        QElapsedTimer timer;
        timer.start();
        // The layout makes both widgets children of the window, which deletes them at the end of
        // the block.
        coldColumn->addWidget(page.playback().playerPage(), 1);
        coldColumn->addWidget(page.playback().miniPlayerFooter(&cold));
        cold.show();
        QCoreApplication::processEvents();
        coldMs = timer.nsecsElapsed() / 1e6;
    }
    QCoreApplication::processEvents();

    // A second page, once fonts, icons and styles are loaded.
    {
        QElapsedTimer again;
        again.start();
        // This page is shown without a parent, so the pointer owns it and deletes it while the
        // page state is still alive.
        std::unique_ptr<QWidget> second(page.playback().playerPage());
        second->resize(1280, 620);
        second->show();
        QCoreApplication::processEvents();
        std::printf("a second page 6 to first paint: %.1f ms\n", again.nsecsElapsed() / 1e6);
    }
    std::printf("a fresh window with page 6 and the footer to its first paint: %.1f ms\n", coldMs);
    const double collectMs = bench::medianMs(15, [&] {
        int found = 0;
        // compare gives 0 for equal texts, so each match adds one. Trimming and ignoring case lets
        // " Gesuchter Künstler " match.
        for (const auto& t : page.library().libraryTracks())
            found += QStringView(t.artist()).trimmed().compare(QStringLiteral("gesuchter künstler"), Qt::CaseInsensitive) == 0;
        // Using the count gives the loop a visible result, so it cannot be dropped as unused work.
        // With 1,000 matches nothing is printed.
        if (found == 0)
            std::printf("-");
    });
    std::printf("artist jump, collecting the tracks alone: median %.2f ms\n", collectMs);
    // Spelled in lower case and without the spaces, so the jump has to match by the same loose
    // comparison as the loop above.
    const app::DesktopLibraryTrack wanted = benchTrack(1, QStringLiteral("gesuchter künstler"));
    const double jumpMs = bench::medianMs(15, [&] { page.playback().openArtistFromMiniPlayer(wanted); });
    // Reads the group that the last jump opened, so it has to follow the measurement.
    std::printf("artist jump among 100,000 tracks: median %.2f ms (target <= 20), %lld tracks\n", jumpMs,
                static_cast<long long>(page.library().openedLibraryGroupTracks.get()->size()));
    return 0;
}
