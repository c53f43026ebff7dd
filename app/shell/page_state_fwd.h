#pragma once

#include <QPointer>

namespace app {

class SyncPageState;

// Every coroutine of the page state checks this after each wait: a page that is gone or
// no longer shown drops the result.
bool stillShown(const QPointer<SyncPageState>& page);

} // namespace app
