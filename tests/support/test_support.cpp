/*
 * Gives tests bounded waits on the event loop, timers fired by hand, and folders and files of
 * their own. startPageState() puts the remote control settings in place, then initializes the page
 * and waits through waitUntil() for its library.
 */
#include "test_support.h"

#include "core/app_identity.h"
#include "network/remote/remote_control_settings.h"
#include "shell/sync_page_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

namespace testing_support {

void prepareRemoteControlSettings()
{
    const QString path = app::RemoteControlSettingsStore::file();
    // A file already there is kept, so settings a test wrote beforehand stay in force.
    if (QFileInfo::exists(path))
        return;
    const quint16 port = freeLoopbackPort();
    if (port == 0)
        throw std::runtime_error("no free port for the remote control");
    app::RemoteControlSettings settings = app::RemoteControlSettings::create();
    settings.port = port;
    writeFile(path, settings.toJson());
}

bool startPageState(app::SyncPageState& page, int timeoutMs)
{
    prepareRemoteControlSettings();
    page.initialize();
    return waitUntil([&] { return page.desktopLibraryApplied(); }, timeoutMs);
}

bool librarySaveIdle(app::SyncPageState& page)
{
    // Posted events run first because one of them may start the debounce or a save, which the
    // checks below would otherwise miss.
    QCoreApplication::processEvents();
    return !page.librarySaveDebounce.isActive() && page.desktopLibraryStore.idle();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Sleeps between looks instead of spinning: a spinning wait takes a core from the
    // processes and pool jobs it waits for. The tick wakes it for conditions no event marks.
    QTimer tick;
    // WaitForMoreEvents blocks until something happens, so without the tick a quiet loop would
    // also sleep past the deadline.
    tick.start(2);
    // The condition comes before the deadline: one that already holds succeeds even with a
    // time-out of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void fireTimer(const QTimer& timer)
{
    auto& running = const_cast<QTimer&>(timer);
    if (!running.isActive())
        throw std::runtime_error("fireTimer: the timer is not running");
    // Stopped before the emit, so a handler that starts the timer again leaves it running.
    running.stop();
    // timeout() is a private signal: only the meta-object may emit it from outside.
    QMetaObject::invokeMethod(&running, "timeout", Qt::DirectConnection);
}

QString makeTempFolder()
{
    const QString path = QDir::temp().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(path);
    return path;
}

// previous_ is read before the body sets the override, so the destructor can restore the old
// folder; nested objects must end in reverse order.
FreshAppSupportFolder::FreshAppSupportFolder() : previous_(app::appSupportFolder()), path_(makeTempFolder())
{
    app::setAppSupportFolderOverride(path_);
}

FreshAppSupportFolder::~FreshAppSupportFolder() { app::setAppSupportFolderOverride(previous_); }

QString writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    file.write(content);
    return path;
}

} // namespace testing_support
