/*
 * Builds the window and the two channels, puts the speaking host on its channel, then lets the
 * entry fill the window and hand back its shutdown task. The taskbar host, the close guard and
 * show() follow only when the entry succeeds; a failed start returns 1 before that.
 */
#include "host_run.h"

#include "main_window.h"
#include "speaking_mode_host.h"
#include "taskbar_player_host.h"

#include "core/app_identity.h"
#include "core/method_channel.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <exception>

#ifdef Q_OS_WIN
#include "win/native_window.h"
#else
#include "linux/mpris_player.h"
#endif

namespace host {

int runHost(QApplication& application, const HostEntry& entry, int shutdownLimitMs)
{
    app::setApplicationIdentity(application);
    // Otherwise Qt would end the event loop as soon as the window closes, before the shutdown task
    // had its time to finish.
    application.setQuitOnLastWindowClosed(false);

    auto window = createMainWindow();
    if (!window)
        return 1;

    // The host ends answer for the window's lifetime.
    app::ChannelRegistry channels;
    app::MethodChannel* taskbar = channels.create(QStringLiteral("zorviks/taskbar_player"));
    app::MethodChannel* speaking = channels.create(QStringLiteral("zorviks/speaking_mode"));
    new SpeakingModeHost(speaking->hostEnd(), SpeakingModeHost::platformProbe(), window.get());

    app::ShutdownTask shutdown;
    try {
        // mid(1) drops the program's own path, so the entry gets only the arguments.
        shutdown = entry(*window, channels, application.arguments().mid(1));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The application could not start: %s\n", error.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "The application could not start.\n");
        return 1;
    }

    // The entry's first calls are answered on the loop's first turn, after this.
#ifdef Q_OS_WIN
    win::prepareNativeWindow(*window);
    new TaskbarPlayerHost(taskbar->hostEnd(), win::createTaskbarPresenter(*window), window.get());
#else
    new TaskbarPlayerHost(taskbar->hostEnd(), std::make_unique<mpris::MprisPlayer>(), window.get());
#endif
    // Takes over the shutdown task and stands ready before show(), when the user can first close
    // the window.
    new CloseGuard(*window, std::move(shutdown), shutdownLimitMs);
    window->show();
#ifndef Q_OS_WIN
    // The Windows form places the native window inside the work area itself.
    fitIntoScreen(*window);
#endif
    application.exec();
    return 0;
}

} // namespace host
