/*
 * Offers settings operations as free functions that take the page state, so a caller needs no
 * access to the library state or the dialogs behind them. Scan and folder calls go on to
 * page.library(), dialogs start as detached tasks, and the equalizer and speaking mode saves go
 * through the page's background save.
 */
#include "shell/settings_seams.h"

#include "core/task.h"
#include "library/column_layout.h"
#include "library/library_menu.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"

#include <QApplication>
#include <QLabel>
#include <QVariant>

namespace app {

bool libraryScanRunning(const SyncPageState& page) { return page.library().libraryScanRunning; }

void setLibraryScanRunning(SyncPageState& page, bool running)
{
    page.setState([&] { page.library().libraryScanRunning = running; });
}

QCoro::Task<> addMusicLibraryFolder(SyncPageState& page) { return page.library().addMusicLibraryFolder(); }

// Not a coroutine itself: it hands on the library's task and moves the folder into that call.
QCoro::Task<> removeMusicLibraryFolder(SyncPageState& page, QString folder)
{
    return page.library().removeMusicLibraryFolder(std::move(folder));
}

// The second argument selects the overload that returns a task, not this function again. The
// parent is null when no window of the application is active.
void showColumnLayoutDialog(SyncPageState& page) { detach(app::showColumnLayoutDialog(page, QApplication::activeWindow())); }

void showLibraryMenuDialog(SyncPageState& page) { detach(app::showLibraryMenuDialog(page, QApplication::activeWindow())); }

QWidget* libraryStatisticsCard(SyncPageState&) { return nullptr; }

QCoro::Task<> saveAndApplyEqualizer(SyncPageState& page)
{
    // The task ends without awaiting the save, so its completion does not mean that the data is
    // written.
    page.saveDesktopLibraryInBackground();
    co_return;
}

void showEqualizerDialog(SyncPageState&) {}

QCoro::Task<> saveSpeakingModeSettings(SyncPageState& page)
{
    page.saveDesktopLibraryInBackground();
    co_return;
}

QString speakingStatusText(const SyncPageState&) { return {}; }

double speakingMicLevel(const SyncPageState&) { return 0; }

double speakingExternalLevel(const SyncPageState&) { return 0; }

QWidget* speakingLevelRow(SyncPageState&, const QString& label, bool, double, double)
{
    auto* row = new QLabel(label);
    row->setObjectName(QStringLiteral("speakingLevelRow"));
    return row;
}

void showSpeakingProcessDialog(SyncPageState&) {}

void showSpeakingModeDialog(SyncPageState&) {}

QWidget* syncActivityContent(SyncPageState& page) { return page.logCard(); }

QWidget* backupCard(SyncPageState&) { return nullptr; }

} // namespace app
