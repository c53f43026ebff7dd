#pragma once

#include "app_export.h"

#include <QString>

#include <memory>

namespace app {

class HttpClient;

// Ends a running exchange, or a series of them on one client after another, at once: the
// client watched is closed, and the caller reads the reason. UI thread only.
class APP_EXPORT HttpCancel {
public:
    void cancel(const QString& reason = {});
    bool cancelled() const { return cancelled_; }
    // Empty for a plain stop.
    const QString& reason() const { return reason_; }
    // The client a cancel closes from now on; closed at once when the cancel came first.
    void watch(const std::shared_ptr<HttpClient>& client);

private:
    bool cancelled_ = false;
    QString reason_;
    std::weak_ptr<HttpClient> client_;
};

} // namespace app
