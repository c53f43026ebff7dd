#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;
class SpeakingLevelRow;
struct SpeakingModeSettings;

// The label of the level row for audio of other programs.
APP_EXPORT QString otherAudioLevelLabel(const SpeakingModeSettings& settings);

// One level meter row of Speaking Mode with its threshold.
APP_EXPORT SpeakingLevelRow* speakingLevelRow(PageContext& page, const QString& label, bool enabled, double level,
                                     double threshold);

// The card "Speaking Mode": the main switch and, while it is on, the levels, the source
// chips and the buttons of the program and behaviour dialogs.
APP_EXPORT QWidget* speakingModeCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
