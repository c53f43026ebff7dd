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
// would otherwise free a big result on the UI thread when its watcher goes.
template<typename T>
class PoolResult {
public:
    explicit PoolResult(QFuture<T> future) : future_(std::move(future)) {}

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
        else
            return future_.takeResult();
    }

private:
    QFuture<T> future_;
};

template<typename T>
PoolResult<T> awaitResult(QFuture<T> future)
{
    return PoolResult<T>(std::move(future));
}

// Runs `job` in `pool`; `co_await` yields its result, moved out of the future.
template<typename Job>
auto runInPool(Job job, QThreadPool* pool = &workPool())
{
    return awaitResult(QtConcurrent::run(pool, std::move(job)));
}

} // namespace app
