#pragma once

#include "app_export.h"

namespace app {

// libmpv refuses to start unless LC_NUMERIC is "C"; Qt sets the user's locale when the
// application object is constructed, so this runs after that.
APP_EXPORT void useCNumericLocale();

} // namespace app
