#include "core/app_support_writes.h"

#include <QCoreApplication>

namespace app {

AppSupportWrites& appSupportWrites()
{
    static AppSupportWrites gate;
    return gate;
}

AppSupportWrites::Pass& AppSupportWrites::Pass::operator=(Pass&& other) noexcept
{
    if (this != &other) {
        if (gate_)
            gate_->leave();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

AppSupportWrites::Pass::~Pass()
{
    if (gate_)
        gate_->leave();
}

void AppSupportWrites::wake(std::vector<std::coroutine_handle<>>& list)
{
    // A turn later: never inside the caller's own step.
    for (const std::coroutine_handle<> waiter : std::exchange(list, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<AppSupportWrites::Pass> AppSupportWrites::enter()
{
    while (!open_) {
        Wait wait{entering_, false};
        co_await wait;
    }
    ++inProgress_;
    co_return Pass(this);
}

QCoro::Task<> AppSupportWrites::close()
{
    open_ = false;
    while (inProgress_ > 0) {
        Wait wait{closing_, false};
        co_await wait;
    }
}

void AppSupportWrites::open()
{
    open_ = true;
    wake(entering_);
}

void AppSupportWrites::leave()
{
    --inProgress_;
    if (inProgress_ == 0)
        wake(closing_);
}

} // namespace app
