#include "maintenance/backup_card.h"

namespace app {

QWidget* backupCard(SyncPageState&)
{
    return nullptr; // not built yet
}

} // namespace app
