#pragma once

#include "app_export.h"

#include "core/own_error.h"

namespace app {

// A failure found by our own sync code (not by the platform).
class APP_EXPORT SyncError : public OwnError {
public:
    using OwnError::OwnError;
};

// The phone turned down the trust pair a request carried without a PIN: it no longer knows
// this PC's pairing. Names the device whose pair it was.
class APP_EXPORT TrustRefusedError : public SyncError {
public:
    TrustRefusedError(const QString& message, const QString& deviceId) : SyncError(message), deviceId_(deviceId) {}
    const QString& deviceId() const { return deviceId_; }

private:
    QString deviceId_;
};

} // namespace app
