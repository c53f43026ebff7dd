#include "core/heap_trim.h"

#include "core/run_in_pool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace app {

namespace {

std::atomic<bool> returned{true};

#if defined(__GLIBC__)
std::atomic<int> requests{0};
std::mutex trimming;
std::atomic<bool> queued{false};
// A large job ends in a burst of releases on the pool: the trim waits until they have settled.
constexpr int kSettleMs = 250;

void queueTrim()
{
    if (queued.exchange(true))
        return;
    // Below the default priority: the releases queued before it run first.
    workPool().start(
        [] {
            QThread::yieldCurrentThread();
            queued.store(false);
            returnFreedHeap();
        },
        -1);
}
#endif

} // namespace

void returnFreedHeap()
{
#if defined(__GLIBC__)
    if (!returned.load(std::memory_order_relaxed))
        return;
    requests.fetch_add(1);
    // One trim at a time: a request made during it makes it go round once more, so what was
    // freed just before the request goes back too.
    std::unique_lock lock(trimming, std::try_to_lock);
    while (lock.owns_lock()) {
        while (requests.exchange(0) > 0)
            malloc_trim(0);
        lock.unlock();
        if (requests.load() > 0)
            lock.try_lock();
    }
#endif
}

void returnFreedHeapSoon()
{
#if defined(__GLIBC__)
    if (!returned.load(std::memory_order_relaxed))
        return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        queueTrim();
        return;
    }
    static QPointer<QTimer> settle;
    if (!settle) {
        settle = new QTimer(application);
        settle->setSingleShot(true);
        settle->setInterval(kSettleMs);
        QObject::connect(settle, &QTimer::timeout, [] { queueTrim(); });
    }
    settle->start();
#endif
}

void setFreedHeapReturned(bool on) { returned.store(on, std::memory_order_relaxed); }

} // namespace app
