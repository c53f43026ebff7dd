#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

#include <memory>

class QWidget;

namespace app {

class PageContext;
struct ToolCounts;

// The card "Meta-Vervollständigung": the run's progress while it goes on, else the buttons
// for all or the selected tracks with the shared counts.
APP_EXPORT QWidget* metadataEnrichmentCard(PageContext& page, const std::shared_ptr<ToolCounts>& counts,
                                           SettingsRefreshers& refreshers);

} // namespace app
