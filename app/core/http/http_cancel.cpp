/*
 * Closes the watched client on the first cancel, or in watch() if the cancel came earlier; the
 * weak reference keeps no client alive.
 */
#include "core/http/http_cancel.h"

#include "core/http/http_client.h"

namespace app {

void HttpCancel::cancel(const QString& reason)
{
    // The first reason stays.
    if (cancelled_)
        return;
    cancelled_ = true;
    reason_ = reason;
    if (const std::shared_ptr<HttpClient> client = client_.lock())
        client->forceClose();
}

void HttpCancel::watch(const std::shared_ptr<HttpClient>& client)
{
    client_ = client;
    if (cancelled_ && client)
        client->forceClose();
}

} // namespace app
