/*
 * Suspends writers as coroutine handles while the gate is shut and counts the passes held while it
 * is open. enter() parks a writer in entering_, and open() or seal() wakes it to test the state
 * again; close() parks in closing_ until the last pass calls leave(). Woken handles resume through
 * the event loop, so a wake takes effect only once that loop runs.
 */
#include "core/app_support_writes.h"

#include "core/own_error.h"

#include <QCoreApplication>

#include <algorithm>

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

void AppSupportWrites::resumeLater(std::coroutine_handle<> waiter)
{
    // A turn later: never inside the caller's own step.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void AppSupportWrites::wake(std::vector<std::coroutine_handle<>>& list)
{
    // The list is emptied as it is taken, so no handle is queued twice: resuming a coroutine that
    // is not suspended is undefined.
    for (const std::coroutine_handle<> waiter : std::exchange(list, {}))
        resumeLater(waiter);
}

void AppSupportWrites::Stop::stop()
{
    stopped_ = true;
    AppSupportWrites* gate = std::exchange(gate_, nullptr);
    const std::coroutine_handle<> waiter = std::exchange(waiting_, {});
    if (!gate)
        return;
    // Once the gate has opened, the writer is already on its way and sees the stop itself.
    auto& list = gate->entering_;
    const auto found = std::find(list.begin(), list.end(), waiter);
    if (found == list.end())
        return;
    // Erasing the handle keeps a later open() from resuming it a second time.
    list.erase(found);
    resumeLater(waiter);
}

void AppSupportWrites::StoppableWait::await_suspend(std::coroutine_handle<> handle)
{
    gate.entering_.push_back(handle);
    stop.gate_ = &gate;
    stop.waiting_ = handle;
}

QCoro::Task<AppSupportWrites::Pass> AppSupportWrites::enter()
{
    // A loop, since the gate may close again between the wake and the queued resume.
    while (!open_ && !sealed()) {
        Wait wait{entering_, false};
        co_await wait;
    }
    if (sealed())
        throw OwnError(sealReason_);
    // No suspension lies between the last test and this count, so close() cannot slip in between.
    ++inProgress_;
    co_return Pass(this);
}

QCoro::Task<std::optional<AppSupportWrites::Pass>> AppSupportWrites::enter(std::shared_ptr<Stop> stop)
{
    while (!open_ && !stop->stopped() && !sealed()) {
        StoppableWait wait{*this, *stop};
        co_await wait;
        stop->gate_ = nullptr;
        stop->waiting_ = {};
    }
    if (stop->stopped())
        co_return std::nullopt;
    if (sealed())
        throw OwnError(sealReason_);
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
    if (sealed())
        return;
    open_ = true;
    wake(entering_);
}

void AppSupportWrites::seal(const QString& reason)
{
    // sealed() means a non-empty reason, so an empty argument needs a fallback text or the gate
    // would not count as sealed.
    sealReason_ = reason.isEmpty() ? QStringLiteral("Der Datenordner ist gesperrt.") : reason;
    open_ = false;
    // Those held wake to the seal and fail.
    wake(entering_);
}

void AppSupportWrites::unsealForTests()
{
    sealReason_.clear();
    open();
}

void AppSupportWrites::leave()
{
    --inProgress_;
    if (inProgress_ == 0)
        wake(closing_);
}

} // namespace app
