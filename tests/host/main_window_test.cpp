#include "main_window.h"

#include "core/method_channel.h"
#include "shell/app_entry.h"
#include "ui/theme.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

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
// Stands in for the application's shutdown; records that it ran.
struct ShutdownProbe {
    static inline int runs = 0;
    static QCoro::Task<> run()
    {
        ++runs;
        co_return;
    }
};
} // namespace

TEST(MainWindow, CloseHidesTheWindowAndAwaitsShutdownBeforeQuitting)
{
    auto window = host::createMainWindow();
    new host::CloseGuard(*window, &ShutdownProbe::run);
    window->show();
    ShutdownProbe::runs = 0;

    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);

    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ShutdownProbe::runs, 1);
}

TEST(TolvaneProgram, KeepsRunningAfterStart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QLatin1String(name)));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TOLVANE_PATH), {QStringLiteral("--some-argument")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Not a timing test: it catches a program that crashes while starting.
    EXPECT_FALSE(program.waitForFinished(3000)) << "exit code " << program.exitCode();
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}
