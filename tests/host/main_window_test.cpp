/*
 * Checks the main window, the page placed in it, the guard that turns a close into an awaited
 * shutdown, and the built program as a separate process. The guard's test drives a real event
 * loop, since its result is an order of steps. The program's test only watches that the executable
 * stays up for a while, then ends it.
 */
#include "main_window.h"

#include "core/method_channel.h"
#include "shell/app_entry.h"
#include "support/test_support.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTimer>

using testing_support::waitUntil;

TEST(MainWindow, HasTitleSizeAndPositionInDeviceIndependentPixels)
{
    auto window = host::createMainWindow();
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvik's Music Player"));
    EXPECT_EQ(window->size(), QSize(1280, 720));
    // Offscreen adds frame margins to geometry(), so the frame position is what counts.
    EXPECT_EQ(window->pos(), QPoint(10, 10));
}

TEST(MainWindow, EntryFillsTheWindowWithThePageBackground)
{
    auto window = host::createMainWindow();
    app::ChannelRegistry channels;
    auto shutdown = app::start(*window, channels, {QStringLiteral("--ignored")});
    ASSERT_NE(window->centralWidget(), nullptr);
    EXPECT_EQ(window->centralWidget()->palette().color(QPalette::Window), QColor(0x0F, 0x10, 0x18));
    EXPECT_EQ(app::themeColors().pageBackground, QColor(0x0F, 0x10, 0x18));
    EXPECT_TRUE(bool(shutdown));
}

namespace {
// Stands in for the application's shutdown: it completes a few event-loop turns after it
// started, and records both steps.
struct ShutdownProbe {
    // Static because run is passed as a plain function pointer and has no object to write to; a
    // test has to clear it first.
    static inline QStringList steps;
    static QCoro::Task<> run()
    {
        steps.append(QStringLiteral("shutdown started"));
        // Lives in the coroutine frame, so it survives each co_await. The extra turns give a guard
        // that doesn't wait the time to quit too early and be caught.
        QTimer later;
        later.setSingleShot(true);
        for (int turn = 0; turn < 3; ++turn) {
            later.start(0);
            co_await later;
        }
        steps.append(QStringLiteral("shutdown completed"));
    }
};
} // namespace

TEST(MainWindow, CloseHidesTheWindowAndAwaitsShutdownBeforeQuitting)
{
    auto window = host::createMainWindow();
    new host::CloseGuard(*window, &ShutdownProbe::run);
    window->show();
    ShutdownProbe::steps.clear();

    // Closed inside the application's event loop, so a quit ends it.
    QCloseEvent close;
    QTimer::singleShot(0, window.get(), [&] {
        // sendEvent delivers at once, so "close handled" lands after the shutdown's first step but
        // before its end. An event object of the test's own keeps the accepted flag readable after
        // the loop.
        QCoreApplication::sendEvent(window.get(), &close);
        ShutdownProbe::steps.append(QStringLiteral("close handled"));
    });
    // Ends a loop that nothing quits, so a broken guard fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    watchdog.start(30000);
    QCoreApplication::exec();
    ShutdownProbe::steps.append(QStringLiteral("quit"));

    // The close itself is refused and the window only hidden: an accepted close of the last window
    // could end the application before the shutdown is done.
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ShutdownProbe::steps, (QStringList{QStringLiteral("shutdown started"), QStringLiteral("close handled"),
                                                 QStringLiteral("shutdown completed"), QStringLiteral("quit")}));
}

TEST(TolvaneProgram, KeepsRunningAfterStart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points the program's data, settings and cache into the temporary folder, so the run neither
    // reads nor changes those of the user.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QLatin1String(name)));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TOLVANE_PATH), {QStringLiteral("--some-argument")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Not a timing test: it catches a program that crashes while starting.
    EXPECT_FALSE(program.waitForFinished(3000)) << "exit code " << program.exitCode();
    // waitForFinished gives false when its 3000 ms run out, which is the wanted result here; the
    // state rules out other reasons for false.
    EXPECT_EQ(program.state(), QProcess::Running);
    // Asks first and kills after 5 s, so the process is gone before its QProcess and its folder
    // are destroyed.
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}
