// The shutdown of the PC after a clean sync run, and its abort.
#include "core/platform/platform_shutdown.h"
#include "context/page_context.h"
#include "sync/run/shutdown_countdown_dialog.h"
#include "sync/sync_state.h"

#include <QPointer>

namespace app {

QCoro::Task<> SyncState::scheduleShutdownAfterSuccessfulSync()
{
    // The page can go away while this coroutine waits, so each wait below is followed by a check
    // of this pointer before anything else is touched.
    const QPointer<PageContext> page(&page_);
    if (!shutdownAfterSync || !stillShown(page))
        co_return;
    // Set before the question is asked: an abort that succeeds during the countdown clears it, and
    // the check after the wait then ends this run.
    page_.setState([this] { shutdownScheduled = true; });
    page_.log(QStringLiteral("Automatisches Herunterfahren vorbereitet."));
    const std::optional<bool> answer = co_await askShutdownCountdown(phoneApi.timeouts.shutdownCountdownTick);
    if (!stillShown(page) || !shutdownScheduled)
        co_return;
    // Compared with true because the answer is optional: a no and a dialog closed without an
    // answer both cancel.
    if (answer != true) {
        page_.setState([this] { shutdownScheduled = false; });
        page_.log(QStringLiteral("Automatisches Herunterfahren abgebrochen."));
        co_return;
    }
    const QString error = co_await startSystemShutdown();
    // Only the page's existence counts here, so the outcome is still logged and the flag reset on
    // a hidden page; just the snack bar needs a shown one.
    if (!page)
        co_return;
    if (error.isEmpty()) {
        page_.log(QStringLiteral("Windows wird heruntergefahren."));
        co_return;
    }
    page_.setState([this] { shutdownScheduled = false; });
    page_.log(QStringLiteral("Herunterfahren konnte nicht gestartet werden: ") + error);
    if (stillShown(page))
        page_.showSnackBar(QStringLiteral("Herunterfahren fehlgeschlagen: ") + error);
}

QCoro::Task<> SyncState::abortScheduledWindowsShutdown()
{
    const QPointer<PageContext> page(&page_);
    const QString error = co_await abortSystemShutdown();
    if (!page)
        co_return;
    // A failed abort leaves shutdownScheduled set, since the shutdown may still be pending.
    if (!error.isEmpty()) {
        page_.log(QStringLiteral("Herunterfahren konnte nicht abgebrochen werden: ") + error);
        co_return;
    }
    page_.setState([this] { shutdownScheduled = false; });
    page_.log(QStringLiteral("Geplantes Herunterfahren abgebrochen."));
}

} // namespace app
