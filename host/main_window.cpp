#include "main_window.h"

#include "core/app_identity.h"
#include "core/task.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>

namespace host {

std::unique_ptr<QMainWindow> createMainWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(app::productName());
    window->resize(1280, 720);
    window->move(10, 10);
    return window;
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
