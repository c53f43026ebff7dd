#pragma once

#include <QByteArrayView>

namespace testing_support {

// Feeds any bytes, as a whole MP3 file, to both pure tag writers and reads their output
// back; aborts when a written file does not walk cleanly or reads back other values.
// The writer's fuzz target and the seed replay test call it.
void feedMp3TagWriters(QByteArrayView input);

} // namespace testing_support
