#pragma once

#include "app_export.h"

#include "core/own_error.h"

namespace app {

// A failure found by our own sync code (not by the platform).
class APP_EXPORT SyncError : public OwnError {
public:
    using OwnError::OwnError;
};

} // namespace app
