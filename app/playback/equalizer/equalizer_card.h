#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;
struct EqualizerSettings;

// "<preset> aktiv · Vorverstärkung +0.0 dB" when on, else the note that the preset is kept.
APP_EXPORT QString equalizerSummary(const EqualizerSettings& settings);

// The card "Equalizer": the switch, the summary and the button that opens the dialog.
APP_EXPORT QWidget* equalizerCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
