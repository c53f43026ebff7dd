#include "library/library_state.h"

#include "shell/desktop_library_data.h"

namespace app {

LibraryState::LibraryState(SyncPageState& page) : libraryMenuOrder(libraryMenuPageIds()), page_(page)
{
    librarySearchDebounce.setSingleShot(true);
    librarySearchDebounce.setInterval(180);
}

} // namespace app
