// The builders of the sync pages the frame switches to.
#include "sync/screens/devices_page.h"
#include "sync/screens/overview_page.h"
#include "sync/screens/sources_page.h"
#include "sync/screens/sync_activity_page.h"
#include "sync/screens/sync_run_page.h"
#include "sync/sync_state.h"

namespace app {

// These builders make a new page on each call and keep no pointer to it, so whoever asks for a
// page has to take it over.
QWidget* SyncState::overviewPage() { return new OverviewPage(page_); }

QWidget* SyncState::syncPage() { return new SyncRunPage(page_); }

QWidget* SyncState::sourcesPage() { return new SourcesPage(page_); }

QWidget* SyncState::devicesPage() { return new DevicesPage(page_); }

QWidget* SyncState::activityPage() { return new SyncActivityPage(page_); }

// Hands out what activityContent builds, not a SyncActivityPage.
QWidget* SyncState::syncActivityContent() { return activityContent(page_); }

} // namespace app
