// Speaking Mode against the in-process fake host (answering at once) with the real engine
// (audio output "null"): the UI thread's CPU time per poll, the page refreshes that polls
// cause with the settings page hidden, and one refresh of the shown settings page while the
// levels move every poll; then, with a 20,000-track library, one slider step of the settings
// dialog (the copy, the dialog rebuild, the save started and the restart), the store's share
// apart, and a quick 17-step drag against the store. Run by hand from the release build: bin/speaking_mode_bench
#include "core/app_identity.h"
#include "core/method_channel.h"
#include "core/numeric_locale.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/speaking/speaking_mode_dialog.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/fake_speaking_host.h"
#include "support/test_support.h"

#include "bench_support.h"
#include "large_library_document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSlider>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using app::PlaybackState;
using testing_support::FakeSpeakingHost;

namespace {

using bench::threadCpuMs;

QCoro::Task<> pollThenQuit(PlaybackState& play, QEventLoop& loop)
{
    co_await play.pollSpeakingMode();
    loop.quit();
}

// The UI thread's CPU time for one poll; the thread sleeps while the engine answers.
double timedPoll(PlaybackState& play)
{
    QEventLoop loop;
    const double start = threadCpuMs();
    pollThenQuit(play, loop);
    loop.exec();
    return threadCpuMs() - start;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// Levels that move by more than the repaint threshold every poll and lower now and then.
QVariantMap movingLevels(int poll)
{
    const double microphone = (poll % 7 < 3) ? 0.05 + 0.03 * (poll % 3) : 0.004 * (poll % 5);
    const double external = 0.1 + 0.05 * (poll % 4);
    return FakeSpeakingHost::levels(microphone, external, 0, 0, true);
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

    app::ChannelRegistry registry;
    FakeSpeakingHost host(registry);
    auto page = std::make_unique<app::SyncPageState>(&registry);
    bench::startPageState(*page);
    PlaybackState& play = page->playback();
    // Polls are driven here, one after the other.
    play.speakingPollTimer.setInterval(3600 * 1000);
    play.speakingModeSettings.enabled = true;
    play.speakingModeSettings.externalAudioEnabled = false;
    testing_support::runTask(play.updateSpeakingModeMonitoring(), 30000);
    testing_support::waitUntil([&] { return !play.speakingPolling; }, 30000);

    page->pageId = app::PageId::Home;
    // The sync status refresh every 4 s changes the page by itself; only the polls count here.
    page->statusRefreshTimer.stop();
    int changes = 0;
    QObject::connect(page.get(), &app::SyncPageState::changed, page.get(), [&changes] { ++changes; });
    std::vector<double> pollMs;
    for (int poll = 0; poll < 400; ++poll) {
        host.levelsAfter = app::ChannelReply::success(movingLevels(poll));
        page->clock().advance(180);
        pollMs.push_back(timedPoll(play));
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int hiddenChanges = changes;
    std::printf("poll, settings page hidden (%zu polls, levels moving, lowering and releasing): UI-thread CPU "
                "median %.3f ms (target <= 0.3), p95 %.3f ms (target <= 1); page changes: %d (target 0); "
                "status: %s\n",
                pollMs.size(), bench::median(pollMs), percentile(pollMs, 0.95), hiddenChanges,
                qPrintable(play.speakingStatusText));

    // The settings page shown on its playback section, refreshed at every change.
    page->pageId = app::PageId::Settings;
    page->settingsSection = 1;
    std::unique_ptr<QWidget> built(page->settingsPage());
    auto* settings = static_cast<app::SettingsPage*>(built.get());
    settings->resize(1100, 800);
    settings->show();
    QCoreApplication::processEvents();
    std::vector<double> refreshMs;
    QObject::connect(page.get(), &app::SyncPageState::changed, settings, [&] {
        const double start = threadCpuMs();
        settings->refresh();
        refreshMs.push_back(threadCpuMs() - start);
    });
    std::vector<double> shownPollMs;
    for (int poll = 0; poll < 200; ++poll) {
        host.levelsAfter = app::ChannelReply::success(movingLevels(poll));
        page->clock().advance(180);
        shownPollMs.push_back(timedPoll(play));
        // The coalesced change of this poll.
        QCoreApplication::processEvents();
    }
    std::printf("settings page shown, levels moving every poll: %zu refreshes in %zu polls, refresh (UI-thread CPU) median "
                "%.3f ms, max %.3f ms (target <= 3); poll UI-thread CPU with the refresh and the repaint median %.3f ms\n",
                refreshMs.size(), shownPollMs.size(), bench::median(refreshMs),
                refreshMs.empty() ? 0.0 : *std::max_element(refreshMs.begin(), refreshMs.end()),
                bench::median(shownPollMs));
    built.reset();

    // A 20,000-track library and the settings dialog; Speaking Mode on.
    app::DesktopLibraryData document = bench::makeDocument();
    document.tracks.remove(20000, document.tracks.size() - 20000);
    bench::applyDocument(*page, document);
    page->pageId = app::PageId::Settings;
    QCoreApplication::processEvents();
    auto* dialog = new app::SpeakingModeDialog(*page);
    dialog->show();
    QCoreApplication::processEvents();
    QSlider* duck = dialog->sliders()[0]->slider();
    std::vector<double> stepMs, buildMs, restartMs;
    for (int run = 0; run < 20; ++run) {
        const int step = run % 2 ? 6 : 7;
        // CPU time of the UI thread: the machine is shared, preemption is not the step's cost.
        const double cpuStart = threadCpuMs();
        duck->setValue(step * app::SpeakingSettingSlider::kUnitsPerStep);
        stepMs.push_back(threadCpuMs() - cpuStart);
        QElapsedTimer timer;
        // Let the save and its restart finish before the next step.
        testing_support::waitUntil([&] { return page->desktopLibraryStore.idle() && !play.speakingPolling; }, 30000);
        timer.start();
        const app::DesktopLibraryData built = page->buildDesktopLibraryData();
        buildMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        auto restarting = play.updateSpeakingModeMonitoring();
        restartMs.push_back(timer.nsecsElapsed() / 1e6);
        testing_support::runTask(std::move(restarting), 30000);
        testing_support::waitUntil([&] { return !play.speakingPolling; }, 30000);
    }
    std::printf("slider step with 20,000 tracks (copy, dialog rebuild, save started), UI-thread CPU: first %.3f ms, then median "
                "%.3f ms, max %.3f ms (target <= 5 with the restart); of it the store's document build median "
                "%.3f ms; the restart median %.3f ms\n",
                stepMs.front(), bench::median({stepMs.begin() + 1, stepMs.end()}),
                *std::max_element(stepMs.begin() + 1, stepMs.end()), bench::median(buildMs), bench::median(restartMs));

    // A quick drag over all 17 steps, no event-loop turn in between: how many writes reach the disk.
    duck->setValue(0);
    testing_support::waitUntil([&] { return page->desktopLibraryStore.idle() && !play.speakingPolling; }, 30000);
    const int writesBefore = page->desktopLibraryStore.writeCount();
    QElapsedTimer dragTimer;
    dragTimer.start();
    for (int step = 1; step <= 17; ++step)
        duck->setValue(step * app::SpeakingSettingSlider::kUnitsPerStep);
    const double dragMs = dragTimer.nsecsElapsed() / 1e6;
    testing_support::waitUntil([&] { return page->desktopLibraryStore.idle() && !play.speakingPolling; }, 60000);
    std::printf("17-step drag: %.2f ms on the UI thread for the steps, %d document writes for 17 saves, last "
                "saved duck %d %%\n",
                dragMs, page->desktopLibraryStore.writeCount() - writesBefore, play.speakingModeSettings.duckPercent);
    delete dialog;
    testing_support::runTask(page->dispose(), 30000);
    return 0;
}
