// The equalizer on the real engine (audio output "null") while a tone plays: the full chain's
// command reply and the UI-thread share of applying it, one band step during a drag with the
// dialog and the settings page refreshing, and opening the dialog to its first paint.
// Run by hand from the release build: bin/equalizer_bench
#include "core/app_identity.h"
#include "core/numeric_locale.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/equalizer/equalizer_dialog.h"
#include "playback/playback_state.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using app::EqualizerDialog;
using app::PlaybackState;

namespace {

// Notes when a widget of the class is first painted.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted && qobject_cast<EqualizerDialog*>(watched)) {
            painted = true;
            ns = timer.nsecsElapsed();
        }
        return false;
    }
    QElapsedTimer timer;
    bool painted = false;
    qint64 ns = 0;
};

QCoro::Task<> timedApply(PlaybackState& play, double* syncMs, double* totalMs)
{
    QElapsedTimer timer;
    timer.start();
    auto applying = play.applyEqualizer();
    *syncMs = timer.nsecsElapsed() / 1e6;
    co_await applying;
    *totalMs = timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    app::useCNumericLocale();
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    auto page = std::make_unique<app::SyncPageState>();
    bench::startPageState(*page);
    PlaybackState& play = page->playback();
    const app::DesktopLibraryTrack tone = testing_support::makeTrack(
        testing_support::audioFixtures().longMp3, [](app::DesktopLibraryTrackFields& f) { f.title = QStringLiteral("Ton"); });
    testing_support::runTask(play.startLibraryTrack(tone, QList<app::DesktopLibraryTrack>{tone}), 30000);
    app::MediaPlayer* player = play.mainPlayer();
    if (!testing_support::waitUntil([&] { return player->playing(); }, 30000))
        qFatal("the tone does not play");

    // The full chain: loudness, preamp and ten bands.
    play.playbackSettings.loudnessNormalization = true;
    play.equalizerSettings.enabled = true;
    play.equalizerSettings.presetName = QStringLiteral("Custom");
    std::vector<double> syncMs, totalMs;
    const qint64 before = player->position();
    const auto settle = [&] {
        const qint64 from = player->position();
        testing_support::waitUntil([&] { return player->position() > from + 200000; }, 10000);
    };
    for (int run = 0; run < 30; ++run) {
        play.equalizerSettings.preamp = run % 2 ? -3.0 : -2.5;
        for (size_t i = 0; i < play.equalizerSettings.bands.size(); ++i)
            play.equalizerSettings.bands[i] = (run % 2 ? 1.0 : -1.0) * double(i + 1);
        double sync = 0, total = 0;
        testing_support::runTask(timedApply(play, &sync, &total), 30000);
        syncMs.push_back(sync);
        totalMs.push_back(total);
        // A user changes the chain of a player that plays: let the new chain play in before the
        // next change, or the next reply waits behind this chain's start (loudnorm's look-ahead).
        settle();
    }
    const bool advanced = testing_support::waitUntil([&] { return player->position() > before + 500000; }, 10000);
    std::printf("full chain (loudnorm, preamp, ten bands) on a playing player: reply median %.2f ms, max %.2f ms "
                "(target <= 50); UI-thread start median %.3f ms (target <= 1); position advancing: %s; failures: %d\n",
                bench::median(totalMs), *std::max_element(totalMs.begin(), totalMs.end()), bench::median(syncMs),
                advanced ? "yes" : "no", int(page->logLines().filter(QStringLiteral("Equalizer konnte")).size()));

    // For comparison: parts of the chain alone.
    struct Part {
        const char* label;
        bool loudness;
        bool bands;
    };
    for (const Part& part : {Part{"one volume filter", false, false}, Part{"loudnorm and volume", true, false},
                             Part{"volume and ten bands", false, true}}) {
        play.playbackSettings.loudnessNormalization = part.loudness;
        std::vector<double> partMs;
        for (int run = 0; run < 20; ++run) {
            play.equalizerSettings.preamp = run % 2 ? -3.0 : -2.5;
            for (size_t i = 0; i < play.equalizerSettings.bands.size(); ++i)
                play.equalizerSettings.bands[i] = part.bands ? (run % 2 ? 1.0 : -1.0) * double(i + 1) : 0.0;
            double sync = 0, total = 0;
            testing_support::runTask(timedApply(play, &sync, &total), 30000);
            partMs.push_back(total);
            settle();
        }
        std::printf("for comparison, %s: reply median %.2f ms\n", part.label, bench::median(partMs));
    }

    // The visible settings page (the section with the equalizer card), refreshed on every change.
    page->settingsSection = 1;
    std::unique_ptr<QWidget> settings(page->settingsPage());
    settings->resize(1100, 800);
    settings->show();
    auto* settingsPage = static_cast<app::SettingsPage*>(settings.get());
    QObject::connect(page.get(), &app::SyncPageState::changed, settingsPage, [settingsPage] { settingsPage->refresh(); });

    // Opening the dialog to its first paint.
    std::vector<double> openMs;
    for (int run = 0; run < 15; ++run) {
        FirstPaint paint;
        application.installEventFilter(&paint);
        paint.timer.start();
        const auto done = testing_support::startTask(play.showEqualizerDialog());
        testing_support::waitUntil([&] { return paint.painted; }, 10000);
        openMs.push_back(paint.ns / 1e6);
        application.removeEventFilter(&paint);
        EqualizerDialog* dialog = testing_support::waitForDialog<EqualizerDialog>();
        if (run < 14) {
            dialog->done(0);
            testing_support::waitUntil([&] { return *done; }, 10000);
            QCoreApplication::processEvents();
        }
    }
    std::printf("open the dialog to its first paint: median %.2f ms (target <= 50)\n", bench::median(openMs));

    // One band step during a drag: state change, dialog refresh, the coalesced page refresh.
    EqualizerDialog* dialog = testing_support::waitForDialog<EqualizerDialog>();
    QSlider* slider = dialog->bandSlider(4);
    slider->setSliderDown(true);
    std::vector<double> stepMs;
    for (int run = 0; run < 48; ++run) {
        QElapsedTimer timer;
        timer.start();
        slider->setValue(run % 2 ? 6 : -6);
        QCoreApplication::processEvents();
        stepMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    slider->setSliderDown(false);
    std::printf("one band step during a drag (state, dialog, settings page): median %.3f ms, max %.3f ms "
                "(target <= 4)\n",
                bench::median(stepMs), *std::max_element(stepMs.begin(), stepMs.end()));

    dialog->done(0);
    QCoreApplication::processEvents();
    testing_support::runTask(page->dispose(), 30000);
    page.reset();
    app::workPool().waitForDone();
    return 0;
}
