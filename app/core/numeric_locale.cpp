/*
 * Sets the process-wide LC_NUMERIC category to "C" and leaves the other categories alone.
 */
#include "core/numeric_locale.h"

#include <clocale>

namespace app {

void useCNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

} // namespace app
