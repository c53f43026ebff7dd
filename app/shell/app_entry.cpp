#include "shell/app_entry.h"

#include "core/numeric_locale.h"
#include "core/qt_translations.h"
#include "core/run_in_pool.h"
#include "shell/main_frame.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"
#include "shell/ui_error_log.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>
#include <QPointer>

namespace app {

namespace {
QCoro::Task<> finishAtOnce() { co_return; }
} // namespace

ShutdownTask start(QMainWindow& window, ChannelRegistry& channels, const QStringList& arguments)
{
    Q_UNUSED(arguments);
    installErrorHooks();
    useCNumericLocale();
    installQtTranslations();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        applyTheme(*application);
        installWheelGuard(*application);
    }

    // Reading the system's fonts takes a while; the window's first frame has no text, so the
    // pool reads them meanwhile (the font database is thread-safe).
    workPool().start([] { (void)QFontDatabase::families(); });

    // The page state lives as long as the window.
    auto* state = new SyncPageState(&channels, &window);
    // The window's first frame shows before its parts are built.
    window.setCentralWidget(new SyncPage(*state, FrameBuild::inSteps, &window));
    state->initialize();

    const QPointer<SyncPageState> page(state);
    return [page]() -> QCoro::Task<> { return page ? page->dispose() : finishAtOnce(); };
}

} // namespace app
