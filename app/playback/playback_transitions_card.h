#pragma once

#include "app_export.h"

#include "ui/settings_controls.h"

class QWidget;

namespace app {

class PageContext;

// The subtitle of the crossfade choice: off, or the length of the fade.
APP_EXPORT QString crossfadeSubtitle(int seconds);

// The card "Wiedergabe & Übergänge": loudness normalisation, crossfade and gapless playback.
APP_EXPORT QWidget* playbackTransitionsCard(PageContext& page, SettingsRefreshers& refreshers);

} // namespace app
