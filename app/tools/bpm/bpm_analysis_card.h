#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

#include <memory>

class QWidget;

namespace app {

class PageContext;
struct ToolCounts;

// The card "BPM automatisch ermitteln": the run's progress while it goes on (its stop ends a
// running decoder at once), else the buttons with the shared counts and the uncertain results.
APP_EXPORT QWidget* bpmAnalysisCard(PageContext& page, const std::shared_ptr<ToolCounts>& counts,
                                    SettingsRefreshers& refreshers);

} // namespace app
