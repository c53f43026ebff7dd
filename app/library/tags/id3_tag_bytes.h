#pragma once

// The byte readers that the tag walk (id3_tags.cpp) and the value decoding
// (id3_tag_values.cpp) share.

#include <QByteArrayView>
#include <QChar>

namespace app::id3_bytes {

inline quint8 byteAt(QByteArrayView bytes, qint64 at) { return static_cast<quint8>(bytes[at]); }

inline bool isLatin1Space(quint8 c) { return QChar(char16_t(c)).isSpace(); }

} // namespace app::id3_bytes
