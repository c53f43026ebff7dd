#include "library/generated_mix.h"

namespace app {

// not built yet
void openGeneratedMix(LibraryState&, const GeneratedMix&) {}

} // namespace app
