#pragma once

#include "app_export.h"

#include <QByteArrayView>

namespace app {

// Feeds any bytes, as a whole MP3 file, to both pure tag writers and reads their output
// back; aborts when a written file does not walk cleanly or reads back other values.
// The fuzz target and the seed replay test call it.
APP_EXPORT void feedMp3TagWriters(QByteArrayView input);

} // namespace app
