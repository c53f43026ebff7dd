#include "library/library_state.h"

namespace app {

void LibraryState::showColumnContextMenu(const QPoint& globalPosition)
{
    lastMenuRequest = MenuRequest{QStringLiteral("columns"), {}, globalPosition}; // not built yet
}

} // namespace app
