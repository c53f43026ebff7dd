#pragma once

#include "app_export.h"

#include <QByteArrayView>

namespace app {

// Feeds any bytes to the HTTP request parser whole and in pieces (the first byte picks
// their size) and aborts when the two disagree or a request breaks a limit. The fuzz
// target and the seed replay test call it.
APP_EXPORT void feedHttpRequestParser(QByteArrayView input);

} // namespace app
