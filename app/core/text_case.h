#pragma once

#include "app_export.h"

#include <QString>
#include <QStringView>
#include <QVarLengthArray>

namespace app {

// The language-independent lower case of a text, the same as QString::toLower but several
// times faster on the common case (Latin letters, umlauts): sorting and searching a large
// library lower-case every title. A text without upper-case letters is returned shared.
APP_EXPORT QString lowerCased(const QString& text);
// Writes the lower case to `out`, which has room for text.size() units, and returns the
// units written; -1 where the lower case is longer than the text (then `out` holds junk).
APP_EXPORT qsizetype writeLowerCased(char16_t* out, const QString& text);

// A buffer for lowerCasedInto, big enough for most names and paths.
using LowerCaseBuffer = QVarLengthArray<char16_t, 256>;
// lowerCased(text) without a heap copy where it fits: written into `buffer`, or into `longer`
// when the lower case is longer than the text. The view lives as long as both.
APP_EXPORT QStringView lowerCasedInto(const QString& text, LowerCaseBuffer& buffer, QString& longer);

} // namespace app
