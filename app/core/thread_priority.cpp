#include "core/thread_priority.h"

#include <QThread>

#if defined(Q_OS_LINUX)
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace app {

namespace {

#if defined(Q_OS_LINUX)
// The UI thread gets about nine times the share of a thread at this nice value.
constexpr int kPoolNice = 10;
#endif

} // namespace

void lowerCurrentThreadPriority()
{
#if defined(Q_OS_LINUX)
    // Linux keeps a nice value per thread; only raising it needs no privileges.
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current < kPoolNice)
        ::setpriority(PRIO_PROCESS, thread, kPoolNice);
#else
    // Elsewhere the thread priorities of the system are Qt's low one.
    if (QThread* thread = QThread::currentThread(); thread->priority() != QThread::LowPriority)
        thread->setPriority(QThread::LowPriority);
#endif
}

} // namespace app
