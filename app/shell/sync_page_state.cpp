#include "shell/sync_page_state.h"

#include "core/task.h"
#include "library/library_state.h"
#include "lighting/lighting_state.h"
#include "maintenance/maintenance_state.h"
#include "network/network_state.h"
#include "playback/playback_state.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"

#include <exception>
#include <vector>

namespace app {

bool stillShown(const QPointer<SyncPageState>& page) { return page && page->mounted(); }

SyncPageState::SyncPageState(ChannelRegistry* channels, QObject* parent)
    : QObject(parent),
      channels_(channels),
      library_(std::make_unique<LibraryState>(*this)),
      playback_(std::make_unique<PlaybackState>(*this)),
      sync_(std::make_unique<SyncState>(*this)),
      tools_(std::make_unique<ToolsState>(*this)),
      network_(std::make_unique<NetworkState>(*this)),
      lighting_(std::make_unique<LightingState>(*this)),
      maintenance_(std::make_unique<MaintenanceState>(*this))
{
    lastLogLineTimer_.setSingleShot(true);
    lastLogLineTimer_.setInterval(kStatusLineMs);
    connect(&lastLogLineTimer_, &QTimer::timeout, this, &SyncPageState::clearLastLogLine);
    statusRefreshTimer.setInterval(kStatusRefreshMs);
    librarySaveDebounce.setSingleShot(true);
    librarySaveDebounce.setInterval(2000);
}

SyncPageState::~SyncPageState()
{
    if (mounted_)
        detach(dispose());
}

void SyncPageState::setState(const std::function<void()>& mutation)
{
    mutation();
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(this, &SyncPageState::announceChange, Qt::QueuedConnection);
}

void SyncPageState::announceChange()
{
    changePending_ = false;
    if (mounted_)
        emit changed();
}

QCoro::Task<> SyncPageState::guardStep(QCoro::Task<> task, QString failurePrefix)
{
    QPointer<SyncPageState> self(this);
    QString error;
    try {
        co_await task;
        co_return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Unbekannter Fehler");
    }
    if (self && !failurePrefix.isEmpty())
        self->log(failurePrefix + error);
}

void SyncPageState::runStep(QCoro::Task<> task, const QString& failurePrefix)
{
    detach(guardStep(std::move(task), failurePrefix));
}

void SyncPageState::initialize()
{
    if (mounted_ || disposed_)
        return;
    mounted_ = true;

    // A step whose start throws must not keep the later steps from starting.
    const auto start = [this](const std::function<QCoro::Task<>()>& step, const QString& failurePrefix) {
        try {
            runStep(step(), failurePrefix);
        } catch (const std::exception& e) {
            if (!failurePrefix.isEmpty())
                log(failurePrefix + QString::fromUtf8(e.what()));
        }
    };
    const auto call = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception&) {
            // The step reports its own failures; the start-up goes on.
        }
    };

    start([this] { return maintenance().installStagedUpdater(); }, {});
    call([this] { network().createRemoteControlServer(); });
    lifecycleConnection_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                   &SyncPageState::handleApplicationStateChange);
    start([this] { return playback().configurePlayerLoudness(); },
          QStringLiteral("Lautstärkeverstärkung konnte nicht aktiviert werden: "));
    start([this] { return sync().loadProfiles(); },
          QStringLiteral("Gespeicherte Geräteprofile konnten nicht geladen werden: "));
    start([this] { return loadDesktopLibrary(); }, QStringLiteral("Die lokale Mediathek konnte nicht geladen werden: "));
    start([this] { return maintenance().loadUpdateState(); }, {});
    start([this] { return maintenance().loadBackupState(); }, {});
    start([this] { return maintenance().applyPendingDataMigration(); },
          QStringLiteral("Die lokale Datenprüfung nach dem Update konnte nicht abgeschlossen werden: "));
    start([this] { return maintenance().checkForUpdates(false); }, {});
    start([this] { return network().startRemoteControl(); }, {});
    call([this] { playback().bindTaskbar(); });
    call([this] { playback().listenToAudioPlayer(); });
    call([this] { tools().listenToAudioEditorPlayer(); });
    connect(&statusRefreshTimer, &QTimer::timeout, this, [this] { runStep(sync().refreshStatus()); });
    statusRefreshTimer.start();
}

QCoro::Task<> SyncPageState::dispose()
{
    if (disposed_ || !mounted_) {
        disposed_ = true;
        co_return;
    }
    disposed_ = true;
    QObject::disconnect(lifecycleConnection_);

    // The final save and the asynchronous stops start in order; the host waits for them.
    std::vector<QCoro::Task<>> stops;
    stops.push_back(saveDesktopLibrary());
    mounted_ = false;
    playback().sleepTimer.stop();
    playback().crossfadeTimer.stop();
    lighting().openRgbTimer.stop();
    stops.push_back(lighting().restoreAndCloseOpenRgb());
    statusRefreshTimer.stop();
    sync().trustedDiscoveryTimer.stop();
    lastLogLineTimer_.stop();
    playback().speakingPollTimer.stop();
    library().librarySearchDebounce.stop();
    librarySaveDebounce.stop();
    killProcess(tools().bpmProcess);
    tools().conversionCancelRequested = true;
    killProcess(tools().conversionProcess);
    tools().audioEditorCancelRequested = true;
    killProcess(tools().audioEditorProcess);
    network().liveRadioStartTimer.stop();
    network().liveRadioReadyPollTimer.stop();
    stops.push_back(network().stopLiveRadio());
    stops.push_back(network().stopRemoteControlServer());
    playback().cancelPlayerSubscriptions();
    tools().cancelAudioEditorPositionSubscription();
    stops.push_back(playback().disposePlayers());

    for (QCoro::Task<>& stop : stops) {
        try {
            co_await stop;
        } catch (const std::exception&) {
            // A stop that fails has nothing left to release.
        }
    }
}

void SyncPageState::handleApplicationStateChange(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive || !mounted_)
        return;
    runStep(saveDesktopLibrary());
}

void SyncPageState::log(const QString& text)
{
    if (!mounted_)
        return;
    const QString line = clock_.nowLocal().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
    bool droppedOldest = false;
    setState([&] {
        if (logLines_.size() > kMaxLogLines) {
            logLines_.removeFirst();
            droppedOldest = true;
        }
        logLines_.append(line);
        lastLogLine_ = line;
    });
    emit logLineAppended(line, droppedOldest);
    lastLogLineTimer_.start();
}

void SyncPageState::clearLastLogLine()
{
    if (!mounted_)
        return;
    setState([this] { lastLogLine_.clear(); });
}

void SyncPageState::showSnackBar(const QString& text)
{
    if (mounted_)
        emit snackBarRequested(text);
}

QCoro::Task<> SyncPageState::loadDesktopLibrary()
{
    co_return; // not built yet
}

QCoro::Task<> SyncPageState::saveDesktopLibrary()
{
    co_return; // not built yet
}

} // namespace app
