/*
 * Creates the main window, fits it into its screen and turns its closing into an orderly shutdown.
 * CloseGuard filters the window's events: the first close hides the window and starts the shutdown
 * coroutine, and either its end or the time limit quits the event loop.
 */
#include "main_window.h"

#include "core/app_identity.h"
#include "core/task.h"
#include "window_geometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QScreen>

namespace host {

std::unique_ptr<QMainWindow> createMainWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(app::productName());
    window->resize(1280, 720);
    window->move(10, 10);
    return window;
}

void fitIntoScreen(QMainWindow& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    // For a frame of 1300 x 760 around a client area of 1280 x 720, fitted to 1300 x 700, the
    // client height becomes 720 - (760 - 700) = 660.
    const WindowGeometry fitted = fitIntoArea({frame.x(), frame.y(), frame.width(), frame.height()},
                                              {area.x(), area.y(), area.width(), area.height()});
    if (fitted == WindowGeometry{frame.x(), frame.y(), frame.width(), frame.height()})
        return;
    // The frame keeps its margins: the client area shrinks by what the frame must.
    window.resize(inner.width() - (frame.width() - fitted.width), inner.height() - (frame.height() - fitted.height));
    window.move(fitted.x, fitted.y);
}

CloseGuard::CloseGuard(QMainWindow& window, std::function<QCoro::Task<>()> shutdown, int limitMs)
    : QObject(&window), window_(window), shutdown_(std::move(shutdown))
{
    // A shutdown that hangs must not keep the program alive.
    limit_.setSingleShot(true);
    limit_.setTimerType(Qt::PreciseTimer);
    limit_.setInterval(limitMs);
    connect(&limit_, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    window_.installEventFilter(this);
}

bool CloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &window_ || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    event->ignore();
    // Further close events are swallowed, so the shutdown starts only once.
    if (!closing_) {
        closing_ = true;
        window_.hide();
        app::detach(shutDown());
    }
    return true;
}

QCoro::Task<> CloseGuard::shutDown()
{
    limit_.start();
    // The guard is the window's child and can be destroyed while the shutdown is awaited; after
    // that no member may be touched.
    QPointer<CloseGuard> self(this);
    if (shutdown_)
        co_await shutdown_();
    if (!self)
        co_return;
    limit_.stop();
    QCoreApplication::quit();
}

} // namespace host

#include "moc_main_window.cpp"
