// The audio editor page with a 20-minute track and 10 cuts: reducing 24,000 analysis frames
// to bars, one position event (cursor, time, progress), a refresh after a cut is added and
// one paint of the waveform at 1,200 px. Run by hand from the release build:
// bin/audio_editor_page_bench
#include "playback/audio_reactive_analysis.h"
#include "playback/playback_state.h"
#include "tools/editor/audio_editor_page.h"
#include "tools/tools_state.h"

#include "bench_support.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

using namespace app;

// Times the reduction of analysis frames to bars, then position events, refreshes and paints on a
// shown editor page. The track, its frames, the selection and the cuts are put into the state
// before the page is built on it. Nothing is played: the player's position signal is emitted by
// hand. The results are kept and printed together at the end.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QList<AudioReactiveFrame> frames;
    frames.reserve(24000);
    // 37 and 100 share no factor, so the levels run through all 100 steps before repeating: 0,
    // 0.37, 0.74, 0.11 and so on.
    for (int i = 0; i < 24000; ++i)
        frames.append(AudioReactiveFrame{float((i * 37) % 100) / 100.0f, 0, 0, 0, false});
    const double reduceMs = bench::medianMs(101, [&] {
        if (audioEditorWaveformValues(frames).size() != 360)
            qFatal("wrong bar count");
    });

    SyncPageState page;
    bench::startPageState(page);
    ToolsState& tools = page.tools();
    const DesktopLibraryTrack track = testing_support::makeFileTrack(
        QStringLiteral("/music/lang.mp3"), [](DesktopLibraryTrackFields& f) { f.durationMs = 20 * 60000; });
    // The cache is keyed by the track's normalized path, so the frames must go in under that same
    // key. 24,000 frames over 20 minutes make 50 ms per frame.
    page.playback().audioReactiveCache.insert(track.normalizedPath(), frames);
    tools.audioEditorTrack = track;
    tools.audioEditorSelection = {0, 10000};
    // Each cut lasts 20 s and they start 100 s apart; the last runs from 920,000 to 940,000 ms,
    // within the track's 1,200,000 ms.
    for (int i = 0; i < 10; ++i)
        tools.audioEditorCuts.append({i * 100000 + 20000, i * 100000 + 40000});
    AudioEditorPage editor(page);
    QObject::connect(&page, &SyncPageState::changed, &editor, &AudioEditorPage::refresh);
    editor.resize(1260, 1000);
    editor.show();
    QCoreApplication::processEvents();

    MediaPlayer* player = tools.audioEditorPlayer();
    qint64 position = 0;
    const double positionMs = bench::medianMs(201, [&] {
        // Positions are in microseconds while cuts are in milliseconds, so one step is 50 ms. The
        // next measurement goes on from the position reached here.
        position += 50000; // µs
        emit player->positionChanged(position);
        editor.waveform()->repaint();
    });

    // What the page does: the event, then the next frame paints what changed.
    const double positionFrameMs = bench::medianMs(201, [&] {
        position += 50000;
        emit player->positionChanged(position);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    });

    int round = 0;
    const double refreshMs = bench::medianMs(51, [&] {
        ++round;
        // Replacing the last cut keeps the count at ten, and the start alternates between
        // 1,100,001 and 1,100,000, so each refresh meets a list that differs from the previous
        // one.
        tools.audioEditorCuts.removeLast();
        tools.audioEditorCuts.append({1100000 + round % 2, 1150000});
        editor.refresh();
    });

    // The widget gets the pixmap's size so that render fills the target exactly.
    editor.waveform()->resize(1200, AudioEditorWaveform::kHeight);
    QPixmap target(1200, AudioEditorWaveform::kHeight);
    const double paintMs = bench::medianMs(101, [&] { editor.waveform()->render(&target); });

    std::printf("24,000 frames to 360 bars: %.3f ms\n", reduceMs);
    std::printf("one position event with the whole waveform repainted: %.3f ms\n", positionMs);
    std::printf("one position event and the next frame (changed strip and time): %.3f ms\n", positionFrameMs);
    std::printf("refresh after a cut changed: %.3f ms\n", refreshMs);
    std::printf("one paint of the waveform at 1,200 px: %.3f ms (medians)\n", paintMs);
    bench::runTaskIdle(page.dispose());
    return 0;
}
