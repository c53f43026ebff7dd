#include "shell/settings_seams.h"

#include "shell/sync_page_state.h"

#include <QLabel>
#include <QVariant>

namespace app {

namespace {
constexpr const char* kScanRunningProperty = "libraryScanRunning";
}

bool libraryScanRunning(const SyncPageState& page) { return page.property(kScanRunningProperty).toBool(); }

void setLibraryScanRunning(SyncPageState& page, bool running)
{
    page.setState([&] { page.setProperty(kScanRunningProperty, running); });
}

QCoro::Task<> addMusicLibraryFolder(SyncPageState&) { co_return; }

QCoro::Task<> removeMusicLibraryFolder(SyncPageState&, QString) { co_return; }

void showColumnLayoutDialog(SyncPageState&) {}

void showLibraryMenuDialog(SyncPageState&) {}

QWidget* libraryStatisticsCard(SyncPageState&) { return nullptr; }

QCoro::Task<> saveAndApplyEqualizer(SyncPageState& page)
{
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
