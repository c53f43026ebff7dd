#pragma once

#include "app_export.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <type_traits>
#include <utility>

namespace app {

// The pool for the program's long jobs. Qt's raster painter and image scaler split their work
// over the global pool and wait for it, so jobs holding the global pool's threads would hold up
// every repaint of the window.
APP_EXPORT QThreadPool& workPool();

// Awaits a future and takes its result out rather than copying it: the future's result store
// would otherwise free a big result on the UI thread when its watcher goes. Taking empties the
// store, so a future that a pool job reads as well is awaited with awaitSharedResult.
template<typename T>
class PoolResult {
public:
    explicit PoolResult(QFuture<T> future, bool take = true) : future_(std::move(future)), take_(take) {}

    bool await_ready() const noexcept { return future_.isFinished(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(future_);
    }

    T await_resume()
    {
        if constexpr (std::is_void_v<T>)
            future_.waitForFinished(); // rethrows the job's exception
        else if (take_)
            return future_.takeResult();
        else
            return future_.result();
    }

private:
    QFuture<T> future_;
    bool take_;
};

template<typename T>
PoolResult<T> awaitResult(QFuture<T> future)
{
    return PoolResult<T>(std::move(future));
}

// Awaits a future with more than one consumer: each gets its own copy of the result and the
// store keeps it for the others. For results that are cheap to copy, such as a shared pointer.
template<typename T>
PoolResult<T> awaitSharedResult(QFuture<T> future)
{
    static_assert(!std::is_void_v<T>);
    return PoolResult<T>(std::move(future), false);
}

// Runs `job` in `pool`; `co_await` yields its result, moved out of the future. The job is
// moved in, so what it captured is freed in the pool: a copy left in the awaiting frame could
// be the last holder of a big value and free it on the UI thread.
template<typename Job>
auto runInPool(Job&& job, QThreadPool* pool = &workPool())
{
    static_assert(!std::is_lvalue_reference_v<Job>, "move the job in: runInPool(std::move(job))");
    return awaitResult(QtConcurrent::run(pool, std::move(job)));
}

} // namespace app
