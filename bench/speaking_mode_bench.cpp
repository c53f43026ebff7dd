// Speaking Mode against the in-process fake host (answering at once) with the real engine
// (audio output "null"): the UI thread's CPU time per poll, the page refreshes that polls
// cause with the settings page hidden, and one refresh of the shown settings page while the
// levels move every poll. Run by hand from the release build: bin/speaking_mode_bench
#include "core/app_identity.h"
#include "core/method_channel.h"
#include "core/numeric_locale.h"
#include "playback/media_player.h"
#include "playback/playback_state.h"
#include "shell/settings_page.h"
#include "shell/sync_page_state.h"
#include "support/fake_speaking_host.h"
#include "support/test_support.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using app::PlaybackState;
using testing_support::FakeSpeakingHost;

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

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
        QElapsedTimer timer;
        timer.start();
        settings->refresh();
        refreshMs.push_back(timer.nsecsElapsed() / 1e6);
    });
    std::vector<double> shownPollMs;
    for (int poll = 0; poll < 200; ++poll) {
        host.levelsAfter = app::ChannelReply::success(movingLevels(poll));
        page->clock().advance(180);
        shownPollMs.push_back(timedPoll(play));
        // The coalesced change of this poll.
        QCoreApplication::processEvents();
    }
    std::printf("settings page shown, levels moving every poll: %zu refreshes in %zu polls, refresh median "
                "%.3f ms, max %.3f ms (target <= 3); poll UI-thread CPU median %.3f ms\n",
                refreshMs.size(), shownPollMs.size(), bench::median(refreshMs),
                refreshMs.empty() ? 0.0 : *std::max_element(refreshMs.begin(), refreshMs.end()),
                bench::median(shownPollMs));
    built.reset();
    testing_support::runTask(page->dispose(), 30000);
    return 0;
}
