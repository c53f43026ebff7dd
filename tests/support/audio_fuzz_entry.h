#pragma once

#include <QByteArrayView>

namespace testing_support {

// Feeds any bytes to every pure reader of audio files (tag walk and its values, rating,
// picture, ID3v1, the three bitrate headers, FFmpeg output) and aborts when a result
// points outside its input. The fuzz target and the seed replay test call it.
void feedAudioByteReaders(QByteArrayView input);

} // namespace testing_support
