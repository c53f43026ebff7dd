#pragma once

#include "app_export.h"

#include "maintenance/maintenance_state.h"
#include "ui/settings_controls.h"

#include <QString>

#include <optional>

class QWidget;

namespace app {

class PageContext;

// The card "Programmupdates": the installed version, the last check and the button that
// checks now.
// The card's line about the last check: its time and what it found, or why it failed (then
// the time of the last successful check below).
APP_EXPORT QString updateCheckText(const QString& lastCheckAt,
                                   const std::optional<MaintenanceState::UpdateCheckOutcome>& outcome);
APP_EXPORT QWidget* updatesCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
