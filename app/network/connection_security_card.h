#pragma once

#include "app_export.h"

class QWidget;

namespace app {

// The card "Verbindung und Sicherheit": how the PIN and the music stay in the own network.
APP_EXPORT QWidget* connectionSecurityCard();

} // namespace app
