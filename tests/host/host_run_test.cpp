/*
 * Runs the host's whole life cycle several times in one process: runHost hands a window to the
 * entry, spins the event loop and ends after the shutdown that the entry returned, or at a time
 * limit. The entries stand in for the application and either throw or have the window closed.
 * Steps and ShowRecorder note what happened for the checks after runHost returns.
 */
#include "host_run.h"

#include "core/method_channel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace {

// The tests need a main that created a QApplication; with another kind of application the cast
// gives null.
QApplication& application() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Notes every show of the window it watches; it outlives the window.
class ShowRecorder : public QObject {
public:
    bool shown = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            shown = true;
        // False passes the event on, so watching doesn't change how the window behaves.
        return false;
    }
};

struct Steps {
    QStringList list;
    QMetaObject::Connection quitting;

    Steps()
    {
        quitting = QObject::connect(&application(), &QCoreApplication::aboutToQuit,
                                    [this] { list.append(QStringLiteral("quit")); });
    }
    // The application outlives this object, so without this a later quit would call into a Steps
    // that is gone.
    ~Steps() { QObject::disconnect(quitting); }
};

// The application's shutdown as the host sees it: started, then finished when the timer fires.
QCoro::Task<> shutdownAfter(QStringList* steps, QTimer* timer)
{
    steps->append(QStringLiteral("shutdown started"));
    co_await *timer;
    steps->append(QStringLiteral("shutdown finished"));
}

// Closes the window as a user would, once the event loop runs.
void closeSoon(QMainWindow& window)
{
    QTimer::singleShot(0, &window, [&window] { window.close(); });
}

} // namespace

TEST(HostRun, AnEntryThatThrowsEndsWithOneAndNeverShowsTheWindow)
{
    ShowRecorder recorder;
    const host::HostEntry entry = [&recorder](QMainWindow& window, app::ChannelRegistry&,
                                              const QStringList&) -> app::ShutdownTask {
        window.installEventFilter(&recorder);
        throw std::runtime_error("no library");
    };
    // The exception has to be caught inside runHost and become the exit code 1; one that got out
    // would fail the test.
    EXPECT_EQ(host::runHost(application(), entry, 5000), 1);
    EXPECT_FALSE(recorder.shown);
}

TEST(HostRun, ACloseQuitsOnlyAfterTheAwaitedShutdownWithZero)
{
    Steps steps;
    ShowRecorder recorder;
    QTimer wait;
    wait.setSingleShot(true);
    QPointer<QMainWindow> host;
    const host::HostEntry entry = [&](QMainWindow& window, app::ChannelRegistry& channels,
                                      const QStringList&) -> app::ShutdownTask {
        // QPointer turns null when the window is destroyed, which the last check reads after
        // runHost.
        host = &window;
        window.installEventFilter(&recorder);
        EXPECT_NE(channels.channel(QStringLiteral("zorviks/taskbar_player")), nullptr);
        EXPECT_NE(channels.channel(QStringLiteral("zorviks/speaking_mode")), nullptr);
        closeSoon(window);
        return [&steps, &wait] {
            // Started before shutdownAfter awaits it, so the quit has to hold back for 100 ms,
            // well within the 5000 ms limit.
            wait.start(100);
            return shutdownAfter(&steps.list, &wait);
        };
    };
    EXPECT_EQ(host::runHost(application(), entry, 5000), 0);
    EXPECT_TRUE(recorder.shown);
    EXPECT_EQ(steps.list, (QStringList{QStringLiteral("shutdown started"), QStringLiteral("shutdown finished"),
                                       QStringLiteral("quit")}));
    EXPECT_TRUE(host.isNull()) << "the window lives only as long as the run";
}

TEST(HostRun, AShutdownThatNeverFinishesEndsWithZeroAtTheLimit)
{
    Steps steps;
    // Started and never stopped: the shutdown waits for a timer that does not fire in the test.
    auto* never = new QTimer(&application());
    never->setSingleShot(true);
    never->start(24 * 3600 * 1000);
    QElapsedTimer elapsed;
    const host::HostEntry entry = [&](QMainWindow& window, app::ChannelRegistry&,
                                      const QStringList&) -> app::ShutdownTask {
        closeSoon(window);
        // Taken before the shutdown starts, so the measured time covers at least the whole 200 ms
        // limit.
        elapsed.start();
        return [&steps, never] { return shutdownAfter(&steps.list, never); };
    };
    EXPECT_EQ(host::runHost(application(), entry, 200), 0);
    EXPECT_GE(elapsed.elapsed(), 200);
    EXPECT_EQ(steps.list, (QStringList{QStringLiteral("shutdown started"), QStringLiteral("quit")}));
}
