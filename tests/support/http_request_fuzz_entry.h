#pragma once

#include <QByteArrayView>

namespace testing_support {

// Feeds any bytes to the HTTP request parser whole and in pieces (the first byte picks
// their size) and aborts when the two disagree or a request breaks a limit. The fuzz
// target and the seed replay test call it.
void feedHttpRequestParser(QByteArrayView input);

} // namespace testing_support
